#include "testing/power_cut_file_system.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace testing_support {

namespace fs = std::filesystem;

// For each loss the model allows, Pick gets the number of ways it can go and answers one:
// 0 loses the most, count - 1 nothing.
class PowerCutFileSystem::Decider {
  public:
    virtual ~Decider() = default;
    virtual size_t Pick(size_t count) = 0;
};

namespace {

class FixedDecider final : public PowerCutFileSystem::Decider {
  public:
    explicit FixedDecider(bool keep) : keep_(keep) {}
    size_t Pick(size_t count) override { return keep_ ? count - 1 : 0; }

  private:
    bool keep_;
};

// splitmix64: the same numbers on every platform and library, unlike the distributions of
// <random>.
class SeededDecider final : public PowerCutFileSystem::Decider {
  public:
    explicit SeededDecider(uint64_t seed) : state_(seed) {}
    size_t Pick(size_t count) override {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<size_t>((z ^ (z >> 31)) % count);
    }

  private:
    uint64_t state_;
};

// Walks every combination of answers like an odometer. The questions a replay asks depend
// only on the recording, so each run asks the same ones.
class EveryDecider final : public PowerCutFileSystem::Decider {
  public:
    size_t Pick(size_t count) override {
        if (next_ == digits_.size()) {
            digits_.push_back(0);
            counts_.push_back(count);
        }
        return digits_[next_++];
    }
    // Moves to the next combination; false after the last.
    bool Advance() {
        next_ = 0;
        for (size_t i = digits_.size(); i-- > 0;) {
            if (++digits_[i] < counts_[i]) return true;
            digits_[i] = 0;
        }
        return false;
    }

  private:
    std::vector<size_t> digits_, counts_;
    size_t next_ = 0;
};

bool Exists(const std::string& nativePath, bool* isDirectory) {
    uint64_t size = 0;
    bool directory = false;
    if (platform::PosixFileSystem().Stat(nativePath, size, directory) != 0) return false;
    if (isDirectory != nullptr) *isDirectory = directory;
    return true;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Under(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// Moves every key equal to `from` or below it to the same place below `to`.
std::string& KeyOf(std::set<std::string>::node_type& node) { return node.value(); }
std::string& KeyOf(std::map<std::string, size_t>::node_type& node) { return node.key(); }

template <typename Container>
void MoveTree(Container& c, const std::string& from, const std::string& to) {
    Container moved;
    for (auto it = c.begin(); it != c.end();) {
        auto next = std::next(it);
        auto node = c.extract(it);
        std::string& key = KeyOf(node);
        if (key == from || Under(key, from)) {
            key = to + key.substr(from.size());
            moved.insert(std::move(node));
        } else {
            c.insert(std::move(node));
        }
        it = next;
    }
    c.merge(moved);
}

void ApplyData(std::string& bytes, const PowerCutFileSystem::Operation& op) {
    if (op.kind == PowerCutFileSystem::Kind::kSetSize) {
        bytes.resize(op.size, '\0');
        return;
    }
    if (bytes.size() < op.offset + op.bytes.size()) bytes.resize(op.offset + op.bytes.size());
    bytes.replace(op.offset, op.bytes.size(), op.bytes);
}

}  // namespace

class PowerCutFileSystem::File final : public platform::IFile {
  public:
    File(PowerCutFileSystem& fs, size_t number, std::unique_ptr<platform::IFile> inner)
        : fs_(fs), number_(number), inner_(std::move(inner)) {}
    int ReadAt(uint64_t offset, void* data, size_t size, size_t& got) override {
        return inner_->ReadAt(offset, data, size, got);
    }
    int WriteAt(uint64_t offset, const void* data, size_t size) override {
        std::lock_guard lock(fs_.mutex_);
        if (int e = inner_->WriteAt(offset, data, size)) return e;
        Operation op{Kind::kWrite, {}, {}, number_, offset};
        op.bytes.assign(static_cast<const char*>(data), size);
        fs_.Record(std::move(op));
        return 0;
    }
    int GetSize(uint64_t& size) override { return inner_->GetSize(size); }
    int SetSize(uint64_t size) override {
        std::lock_guard lock(fs_.mutex_);
        if (int e = inner_->SetSize(size)) return e;
        fs_.Record({Kind::kSetSize, {}, {}, number_, 0, size});
        return 0;
    }
    int Sync() override {
        std::lock_guard lock(fs_.mutex_);
        if (int e = inner_->Sync()) return e;
        fs_.Record({Kind::kSync, {}, {}, number_});
        return 0;
    }
    int Close() override { return inner_->Close(); }

  private:
    PowerCutFileSystem& fs_;
    size_t number_;
    std::unique_ptr<platform::IFile> inner_;
};

int PowerCutState::WriteTo(const std::string& folder) const {
    std::error_code error;
    if (!fs::create_directory(folder, error)) return error ? error.value() : EEXIST;
    // A set sorts a directory before everything below it.
    for (const std::string& dir : directories) {
        if (!fs::create_directory(fs::path(folder) / dir, error)) return error.value();
    }
    for (const auto& [path, bytes] : files) {
        std::ofstream out(fs::path(folder) / path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return EIO;
    }
    return 0;
}

PowerCutFileSystem::PowerCutFileSystem(const std::string& rootNativePath)
    : root_(fs::absolute(rootNativePath).lexically_normal().string()) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = it->path().lexically_relative(root_).generic_string();
        if (it->is_directory(error)) {
            initialDirectories_.insert(relative);
        } else if (it->is_regular_file(error)) {
            FileAt(relative);
        }
    }
}

bool PowerCutFileSystem::Relative(const std::string& nativePath, std::string& relative) const {
    const fs::path path = fs::absolute(nativePath).lexically_normal();
    const std::string r = path.lexically_relative(root_).generic_string();
    if (r.empty() || r == ".." || r.compare(0, 3, "../") == 0) return false;
    relative = r == "." ? std::string() : r;
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    return true;
}

void PowerCutFileSystem::Record(Operation op) { operations_.push_back(std::move(op)); }

size_t PowerCutFileSystem::FileAt(const std::string& relative) {
    if (auto it = liveFiles_.find(relative); it != liveFiles_.end()) return it->second;
    std::ifstream in(fs::path(root_) / relative, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t number = initialBytes_.size();
    initialBytes_.push_back(std::move(bytes));
    initialFiles_[relative] = number;
    liveFiles_[relative] = number;
    return number;
}

std::vector<PowerCutFileSystem::Operation> PowerCutFileSystem::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

size_t PowerCutFileSystem::operationCount() const {
    std::lock_guard lock(mutex_);
    return operations_.size();
}

std::vector<size_t> PowerCutFileSystem::SyncAndRenamePoints() const {
    std::lock_guard lock(mutex_);
    std::vector<size_t> points;
    for (size_t i = 0; i < operations_.size(); ++i) {
        const Kind k = operations_[i].kind;
        if (k == Kind::kSync || k == Kind::kSyncDirectory || k == Kind::kRename) {
            points.push_back(i + 1);
        }
    }
    return points;
}

int PowerCutFileSystem::Open(const std::string& nativePath, platform::FileOpenMode mode,
                             std::unique_ptr<platform::IFile>& out) {
    out.reset();
    std::string relative;
    if (!Relative(nativePath, relative)) return EXDEV;
    std::lock_guard lock(mutex_);
    const bool existed = Exists(nativePath, nullptr);
    std::unique_ptr<platform::IFile> inner;
    if (int e = platform::PosixFileSystem().Open(nativePath, mode, inner)) return e;
    size_t number;
    if (existed) {
        number = FileAt(relative);
        if (mode == platform::FileOpenMode::kCreateReadWrite) {
            Record({Kind::kSetSize, {}, {}, number, 0, 0});
        }
    } else {
        number = initialBytes_.size();
        initialBytes_.emplace_back();
        liveFiles_[relative] = number;
        Record({Kind::kCreate, relative, {}, number});
    }
    out = std::make_unique<File>(*this, number, std::move(inner));
    return 0;
}

int PowerCutFileSystem::Stat(const std::string& nativePath, uint64_t& size, bool& isDirectory) {
    return platform::PosixFileSystem().Stat(nativePath, size, isDirectory);
}

int PowerCutFileSystem::List(const std::string& nativePath,
                             std::vector<platform::NativeDirectoryEntry>& entries) {
    return platform::PosixFileSystem().List(nativePath, entries);
}

int PowerCutFileSystem::Rename(const std::string& fromNativePath, const std::string& toNativePath) {
    std::string from, to;
    if (!Relative(fromNativePath, from) || !Relative(toNativePath, to)) return EXDEV;
    std::lock_guard lock(mutex_);
    if (bool isDirectory = false; Exists(fromNativePath, &isDirectory) && !isDirectory) {
        FileAt(from);
    }
    if (int e = platform::PosixFileSystem().Rename(fromNativePath, toNativePath)) return e;
    if (from == to) return 0;
    liveFiles_.erase(to);
    MoveTree(liveFiles_, from, to);
    Record({Kind::kRename, from, to});
    return 0;
}

int PowerCutFileSystem::Remove(const std::string& nativePath) {
    return PassPathChange(nativePath, Kind::kRemove, &platform::IFileSystem::Remove);
}

int PowerCutFileSystem::CreateDirectory(const std::string& nativePath) {
    std::string relative;
    if (!Relative(nativePath, relative)) return EXDEV;
    std::lock_guard lock(mutex_);
    const bool existed = Exists(nativePath, nullptr);
    if (int e = platform::PosixFileSystem().CreateDirectory(nativePath)) return e;
    if (!existed) Record({Kind::kCreateDirectory, relative});
    return 0;
}

int PowerCutFileSystem::SyncDirectory(const std::string& nativePath) {
    return PassPathChange(nativePath, Kind::kSyncDirectory, &platform::IFileSystem::SyncDirectory);
}

int PowerCutFileSystem::PassPathChange(const std::string& nativePath, Kind kind,
                                       int (platform::IFileSystem::*call)(const std::string&)) {
    std::string relative;
    if (!Relative(nativePath, relative)) return EXDEV;
    std::lock_guard lock(mutex_);
    if (int e = (platform::PosixFileSystem().*call)(nativePath)) return e;
    if (kind == Kind::kRemove) liveFiles_.erase(relative);
    Record({kind, relative});
    return 0;
}

PowerCutState PowerCutFileSystem::StateAfter(size_t count, const PowerCutChoice& choice) const {
    std::lock_guard lock(mutex_);
    if (choice.kind_ == PowerCutChoice::Kind::kSeeded) {
        SeededDecider decider(choice.seed_);
        return Replay(count, decider);
    }
    FixedDecider decider(choice.kind_ == PowerCutChoice::Kind::kBest);
    return Replay(count, decider);
}

bool PowerCutFileSystem::AllStatesAfter(size_t count, std::set<PowerCutState>& states,
                                        size_t limit) const {
    std::lock_guard lock(mutex_);
    states.clear();
    EveryDecider decider;
    for (size_t tried = 0; tried < limit; ++tried) {
        states.insert(Replay(count, decider));
        if (!decider.Advance()) return true;
    }
    return false;
}

PowerCutState PowerCutFileSystem::Replay(size_t count, Decider& decider) const {
    if (count > operations_.size()) count = operations_.size();

    // The bytes of each file: up to its last sync for sure, then a chosen prefix of the rest.
    std::vector<std::string> bytes = initialBytes_;
    std::vector<std::vector<size_t>> dataOps(bytes.size());
    std::vector<size_t> synced(bytes.size(), 0);
    std::map<std::string, size_t> lastDirectorySync;  // the index of the last sync, plus 1
    for (size_t i = 0; i < count; ++i) {
        const Operation& op = operations_[i];
        if (op.kind == Kind::kWrite || op.kind == Kind::kSetSize) dataOps[op.file].push_back(i);
        if (op.kind == Kind::kSync) synced[op.file] = dataOps[op.file].size();
        if (op.kind == Kind::kSyncDirectory) lastDirectorySync[op.path] = i + 1;
    }
    for (size_t f = 0; f < bytes.size(); ++f) {
        size_t keep = synced[f];
        if (const size_t unsynced = dataOps[f].size() - synced[f]; unsynced > 0) {
            keep += decider.Pick(unsynced + 1);
        }
        for (size_t k = 0; k < keep; ++k) ApplyData(bytes[f], operations_[dataOps[f][k]]);
    }

    // The names, replayed in order, each kept when durable or when chosen.
    auto syncedAfter = [&](const std::string& dir, size_t i) {
        auto it = lastDirectorySync.find(dir);
        return it != lastDirectorySync.end() && it->second > i + 1;
    };
    std::map<std::string, size_t> files = initialFiles_;
    std::set<std::string> dirs = initialDirectories_;
    auto isDir = [&](const std::string& path) { return path.empty() || dirs.count(path) > 0; };
    for (size_t i = 0; i < count; ++i) {
        const Operation& op = operations_[i];
        bool durable = syncedAfter(Parent(op.path), i);
        switch (op.kind) {
            case Kind::kRename:
                durable = durable && syncedAfter(Parent(op.toPath), i);
                break;
            case Kind::kCreate:
            case Kind::kRemove:
            case Kind::kCreateDirectory:
                break;
            default:
                continue;
        }
        if (!durable && decider.Pick(2) == 0) continue;
        switch (op.kind) {
            case Kind::kCreate:
                if (isDir(Parent(op.path)) && !isDir(op.path)) files[op.path] = op.file;
                break;
            case Kind::kRemove:
                files.erase(op.path);
                break;
            case Kind::kCreateDirectory:
                if (isDir(Parent(op.path)) && files.count(op.path) == 0) dirs.insert(op.path);
                break;
            case Kind::kRename:
                if (!isDir(Parent(op.toPath))) break;
                if (auto it = files.find(op.path); it != files.end()) {
                    if (isDir(op.toPath)) break;
                    const size_t file = it->second;
                    files.erase(it);
                    files[op.toPath] = file;
                } else if (dirs.count(op.path) && files.count(op.toPath) == 0 &&
                           !Under(op.toPath, op.path)) {
                    MoveTree(files, op.path, op.toPath);
                    MoveTree(dirs, op.path, op.toPath);
                }
                break;
            default:
                break;
        }
    }

    PowerCutState state;
    state.directories = std::move(dirs);
    for (const auto& [path, file] : files) state.files[path] = bytes[file];
    return state;
}

}  // namespace testing_support
