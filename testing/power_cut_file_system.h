// Test support: a file system over a real folder that records every change made through
// it, in order, and can tell what the disk would hold had the power gone after any change.
// A killed process (testing/killing_file_system.h) loses nothing the kernel was given; a
// power cut loses everything the disk was not told to keep, so code that must survive one
// is checked here: run it through the wrapper, then look at each state a cut could leave.
//
// Recorded, each as one operation: a file's creation (Open with kCreateReadWrite of a new
// name; of an existing one it is a truncation to 0 bytes), a write (offset and bytes), a
// size change (SetSize), a file sync, a rename, a removal, a directory's creation and a
// directory sync. Reads, Stat, List and modes pass to the disk unrecorded (modes are not
// modelled: the files of a state get the default mode). A call that fails is not recorded.
// Every path must lie under the root folder (relative ones are taken from the current
// directory); others fail with EXDEV. Files and folders under the root when the wrapper is
// made count as durable; so does a file found there later that was made behind its back.
//
// What a power cut after operation N keeps (the strict model, what POSIX promises):
//  - A file's writes and size changes up to its last Sync stay: fdatasync returns only once
//    the data and the size are on the disk.
//  - Those after it may be lost in whole or in part: the disk writes cached pages back in
//    any order and at any time. The model keeps a prefix of them (none, some or all, a
//    choice per file); an unsynced size change is one of them, so it may be undone too.
//  - A creation, rename or removal stays only once the directory holding the name was
//    synced after it (SyncDirectory), and for a rename between two directories both: the
//    names live in the directory's own blocks, which a file's fdatasync does not write.
//    Until then each may be undone (a choice per operation): a new file vanishes, a renamed
//    one is back under its old name and the target holds what it held before, a removed
//    one comes back. A new directory is a name in its parent like any other.
//  - Names are replayed in order, keeping the durable and the chosen ones; one that no
//    longer applies (its source or parent is gone because an earlier one was undone) is
//    dropped with it, as the disk never held it either.
// Real file systems keep more (ext4 orders data before a rename over a file, for one):
// code that holds under this model holds on them; the reverse is not true.
//
// The state is written into a fresh folder, never in place, so that one recording gives
// every cut. Choices come from a PowerCutChoice: the worst case (lose everything allowed),
// the best (lose nothing: what the process saw), or a seed (the same seed, the same state).
// AllPowerCutStates lists every state a cut may leave, for small histories.
//
// Thread safe: operations from several threads are recorded in the order they happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace testing_support {

// What a power cut left: the files (path relative to the root, "/" separators, and their
// bytes) and the directories (the root itself not listed).
struct PowerCutState {
    std::map<std::string, std::string> files;
    std::set<std::string> directories;

    bool operator==(const PowerCutState&) const = default;
    bool operator<(const PowerCutState& o) const {
        return files != o.files ? files < o.files : directories < o.directories;
    }
    // Creates `folder` (which must not exist) and writes the state into it. Returns 0 or
    // the errno value of the failure.
    int WriteTo(const std::string& folder) const;
};

// Which of the losses a model allows are taken.
class PowerCutChoice {
  public:
    static PowerCutChoice Worst() { return PowerCutChoice(Kind::kWorst, 0); }
    static PowerCutChoice Best() { return PowerCutChoice(Kind::kBest, 0); }
    static PowerCutChoice Seeded(uint64_t seed) { return PowerCutChoice(Kind::kSeeded, seed); }

  private:
    friend class PowerCutFileSystem;
    enum class Kind { kWorst, kBest, kSeeded };
    PowerCutChoice(Kind kind, uint64_t seed) : kind_(kind), seed_(seed) {}
    Kind kind_;
    uint64_t seed_;
};

class PowerCutFileSystem final : public platform::IFileSystem {
  public:
    enum class Kind {
        kCreate,           // path, file
        kWrite,            // file, offset, bytes
        kSetSize,          // file, size (also an existing file opened with kCreateReadWrite)
        kSync,             // file
        kRename,           // path, toPath
        kRemove,           // path
        kCreateDirectory,  // path
        kSyncDirectory     // path
    };
    struct Operation {
        Kind kind;
        std::string path;    // relative to the root; "" is the root
        std::string toPath;  // kRename
        size_t file = 0;     // the file's number: stays with it through renames
        uint64_t offset = 0;
        uint64_t size = 0;
        std::string bytes;
    };

    // Records the files and folders now under `rootNativePath` as durable.
    explicit PowerCutFileSystem(const std::string& rootNativePath);

    // The recording so far; a cut "after operation N" keeps the first N of them.
    std::vector<Operation> operations() const;
    size_t operationCount() const;
    // The cut points after each file sync, directory sync and rename, in order.
    std::vector<size_t> SyncAndRenamePoints() const;

    // The state a power cut right after the first `count` operations leaves.
    PowerCutState StateAfter(size_t count, const PowerCutChoice& choice) const;
    // Every state such a cut may leave, each once, in order; at most `limit` combinations
    // of choices are tried (returns false when there were more).
    bool AllStatesAfter(size_t count, std::set<PowerCutState>& states,
                        size_t limit = 1 << 16) const;

    int Open(const std::string& nativePath, platform::FileOpenMode mode,
             std::unique_ptr<platform::IFile>& out) override;
    int Stat(const std::string& nativePath, uint64_t& size, bool& isDirectory) override;
    int Rename(const std::string& fromNativePath, const std::string& toNativePath) override;
    int Remove(const std::string& nativePath) override;
    int CreateDirectory(const std::string& nativePath) override;
    int List(const std::string& nativePath,
             std::vector<platform::NativeDirectoryEntry>& entries) override;
    int SyncDirectory(const std::string& nativePath) override;

    class Decider;  // picks, for each loss the model allows, how much of it happens

  private:
    class File;

    // The path below the root, or false for one outside it.
    bool Relative(const std::string& nativePath, std::string& relative) const;
    void Record(Operation op);
    // Passes a change of one path to the disk and records it.
    int PassPathChange(const std::string& nativePath, Kind kind,
                       int (platform::IFileSystem::*call)(const std::string&));
    // The number of the file now at `relative`, adopting one made behind the wrapper's back.
    size_t FileAt(const std::string& relative);
    PowerCutState Replay(size_t count, Decider& decider) const;

    std::string root_;
    mutable std::mutex mutex_;
    std::vector<Operation> operations_;
    // The durable start: files and directories under the root when they were first seen.
    std::map<std::string, size_t> initialFiles_;
    std::set<std::string> initialDirectories_;
    std::vector<std::string> initialBytes_;  // by file number; "" for files made here
    // What the process sees now: path to file number.
    std::map<std::string, size_t> liveFiles_;
};

}  // namespace testing_support
