// Test support: a file system that passes everything to the real one and kills the
// process (SIGKILL) just before change number `killAt` (a write, size change, rename,
// removal or new directory, counted over all files); with `killAt` 0 it only records the
// kind of each change. Run the code under test in a forked child with it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace testing_support {

class KillingFileSystem final : public platform::IFileSystem {
  public:
    enum class Change { kWrite, kRename, kRemove, kDirectory };

    explicit KillingFileSystem(uint64_t killAt) : killAt_(killAt) {}
    int Open(const std::string& path, platform::FileOpenMode mode,
             std::unique_ptr<platform::IFile>& out) override {
        std::unique_ptr<platform::IFile> inner;
        if (int e = real().Open(path, mode, inner)) return e;
        out = std::make_unique<File>(*this, std::move(inner));
        return 0;
    }
    int Stat(const std::string& path, uint64_t& size, bool& isDirectory) override {
        return real().Stat(path, size, isDirectory);
    }
    int Rename(const std::string& from, const std::string& to) override {
        Before(Change::kRename);
        return real().Rename(from, to);
    }
    int Remove(const std::string& path) override {
        Before(Change::kRemove);
        return real().Remove(path);
    }
    int CreateDirectory(const std::string& path) override {
        Before(Change::kDirectory);
        return real().CreateDirectory(path);
    }
    int List(const std::string& path, std::vector<platform::NativeDirectoryEntry>& e) override {
        return real().List(path, e);
    }
    int SyncDirectory(const std::string& path) override { return real().SyncDirectory(path); }

    const std::vector<Change>& changes() const { return changes_; }

  private:
    static platform::IFileSystem& real() { return platform::PosixFileSystem(); }
    void Before(Change change) {
        changes_.push_back(change);
        if (changes_.size() == killAt_) kill(getpid(), SIGKILL);
    }
    class File final : public platform::IFile {
      public:
        File(KillingFileSystem& fs, std::unique_ptr<platform::IFile> inner)
            : fs_(fs), inner_(std::move(inner)) {}
        int ReadAt(uint64_t o, void* d, size_t n, size_t& got) override {
            return inner_->ReadAt(o, d, n, got);
        }
        int WriteAt(uint64_t o, const void* d, size_t n) override {
            fs_.Before(Change::kWrite);
            return inner_->WriteAt(o, d, n);
        }
        int GetSize(uint64_t& size) override { return inner_->GetSize(size); }
        int SetSize(uint64_t size) override {
            fs_.Before(Change::kWrite);
            return inner_->SetSize(size);
        }
        int Sync() override { return inner_->Sync(); }
        int Close() override { return inner_->Close(); }

      private:
        KillingFileSystem& fs_;
        std::unique_ptr<platform::IFile> inner_;
    };
    uint64_t killAt_;
    std::vector<Change> changes_;
};

}  // namespace testing_support
