// The one way both workers fetch a file: from the servers that publish it, one after the
// other (or, through the download engine, from all of them at once), optionally checked
// against the file a signed site describes, or together with its signature. What happened
// comes back as a result; nothing is left in the fetcher for the caller to read later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/auto_download.h"
#include "platform/messages.h"
#include "update/release_trust.h"
#include "update/sha256.h"
#include "update/signature.h"

namespace update {

// The tag the workers give an ordinary file's download.
inline constexpr uint32_t kFetchTagFile = 1;

// Where a file comes from.
struct FetchSource {
    // The same object on every server that publishes it, the one to try first first.
    std::vector<std::string> urls;
    // Through the download engine when there is one: every attempt fetches from all the
    // URLs at once, its own first.
    bool viaEngine = false;
    // With the engine: the digest of the block list published beside the file, against
    // which every block is checked.
    std::optional<Sha256Digest> blockList;
    // A fetched file is also checked as a patch package (its trailer) when nothing is
    // expected of it: one that fails counts as not fetched.
    bool isPackage = false;
    uint32_t tag = kFetchTagFile;
};

struct FetchLimits {
    // A longer body fails the attempt and nothing is kept; 0: no cap.
    int64_t maxBytes = 0;
    // How many of the URLs are tried, one after the other.
    size_t attempts = std::numeric_limits<size_t>::max();
};

// What a fetch came to. Of a fetch that failed, each field tells what some attempt met.
struct FetchResult {
    bool done = false;      // the file is complete at the path (the published one, if expected)
    int localErrno = 0;     // this machine could not store it: no further server was tried
    bool mismatch = false;  // a body differed from the published size or SHA-256 (or passed
                            // the cap that size set); nothing kept
    bool cap = false;       // a body passed the size cap; nothing kept
};

enum class SignedOutcome { Verified, NotFetched, NotVerified };

struct SignedFetchResult {
    SignedOutcome outcome = SignedOutcome::NotFetched;
    int localErrno = 0;  // with NotFetched, when this machine could not store a file
};

// Whether the file at `path` is the one `published` describes.
bool FileMatchesPublished(const std::string& path, const PublishedFile& published);

// A worker's hook that makes one of its downloaders (tests and front ends wrap the usual).
using DownloaderMaker = std::function<std::unique_ptr<download::CAutoDownload>()>;

// The hook's downloader, or `download::CreateDownloader(kind)`'s when the hook is empty.
std::unique_ptr<download::CAutoDownload> MakeDownloader(const DownloaderMaker& hook, uint32_t kind);

class WorkerFetcher {
  public:
    WorkerFetcher() = default;
    ~WorkerFetcher();  // the engine's downloader goes first
    WorkerFetcher(const WorkerFetcher&) = delete;
    WorkerFetcher& operator=(const WorkerFetcher&) = delete;

    // The HTTP downloader of every file, and the download engine's (none when it is off).
    void SetHttp(std::unique_ptr<download::CAutoDownload> http) { http_ = std::move(http); }
    void SetEngine(std::unique_ptr<download::CAutoDownload> engine) { engine_ = std::move(engine); }
    download::CAutoDownload* http() const { return http_.get(); }
    download::CAutoDownload* engine() const { return engine_.get(); }
    // Applied to the HTTP downloader again after each of its downloads (its Reset forgets
    // what tests set on it).
    void SetConfigure(std::function<void(download::CAutoDownload&)> configure) {
        configure_ = std::move(configure);
    }
    // The trailer check of a package fetched without a published description.
    void SetPackageCheck(std::function<bool(const std::string& path)> check) {
        packageCheck_ = std::move(check);
    }
    // The window the downloads report to; it belongs to the fetching thread.
    void SetNotifyWindow(platform::WindowHandle window) { notifyWindow_ = window; }

    // The downloader whose transfer runs now, else the HTTP one. Any thread.
    download::CAutoDownload* Active() const {
        download::CAutoDownload* active = active_.load();
        return active != nullptr ? active : http_.get();
    }

    // Fetches the file to `path` (GBK), trying the URLs in turn. With `expected` only its
    // published bytes are kept.
    FetchResult Fetch(const FetchSource& from, const std::string& path, const FetchLimits& limits,
                      const PublishedFile* expected = nullptr);

    // Fetches the file and its signature from one server after the other (over HTTP) until
    // a copy whose signature verifies for `role` arrives; its bytes stay at `path` and in
    // `data`, the serial its signature carries (a role with one) in `serial`. The signature
    // comes from the server that gave the file: a mirror that serves a forged file cannot
    // borrow another server's genuine signature for it.
    SignedFetchResult FetchSigned(SignedRole role, const PublicKey& key, const FetchSource& from,
                                  const std::string& path, const FetchLimits& limits,
                                  std::string& data, uint64_t* serial = nullptr);

  private:
    FetchResult Attempt(download::CAutoDownload& downloader, const std::string& url,
                        const std::vector<std::string>& mirrors, const FetchSource& from,
                        const std::string& path, const PublishedFile* expected);

    std::unique_ptr<download::CAutoDownload> http_;
    std::unique_ptr<download::CAutoDownload> engine_;
    std::atomic<download::CAutoDownload*> active_{nullptr};
    std::function<void(download::CAutoDownload&)> configure_;
    std::function<bool(const std::string&)> packageCheck_;
    platform::WindowHandle notifyWindow_ = platform::kNoWindow;
};

}  // namespace update
