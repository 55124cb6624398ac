#include "update/worker_fetch.h"

#include <algorithm>

#include "download/create_downloader.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/hex_text.h"
#include "platform/text_file.h"

namespace update {

std::unique_ptr<download::CAutoDownload> MakeDownloader(const DownloaderMaker& hook,
                                                        uint32_t kind) {
    return hook ? hook() : download::CreateDownloader(kind);
}

bool FileMatchesPublished(const std::string& path, const PublishedFile& published) {
    Sha256Digest digest;
    uint64_t size = 0;
    return Sha256OfFile(path, digest, size) && MatchesPublished(published, size, digest);
}

WorkerFetcher::~WorkerFetcher() {
    engine_.reset();
    http_.reset();
}

FetchResult WorkerFetcher::Attempt(download::CAutoDownload& downloader, const std::string& url,
                                   const std::vector<std::string>& mirrors, const FetchSource& from,
                                   const std::string& path, const PublishedFile* expected) {
    FetchResult result;
    DigestingObserver digest;
    // Hashed as it streams to disk when the downloader shows its bytes; read back otherwise.
    const bool observed = expected != nullptr && downloader.SetBodyObserver(&digest);
    downloader.SetTask(url.c_str(), path.c_str(), notifyWindow_, from.tag);
    if (!mirrors.empty()) downloader.SetMirrors(mirrors);
    if (from.blockList) downloader.SetBlockListSha256(platform::LowerHex(*from.blockList));
    active_ = &downloader;
    downloader.Start();
    downloader.Wait(true);
    active_ = nullptr;
    if (observed) downloader.SetBodyObserver(nullptr);
    const uint32_t state = downloader.GetState();
    result.done = (state & download::kDownloadPhaseMask) == download::kDownloadPhaseFinished;
    if (!result.done) result.localErrno = downloader.GetLocalError();
    if (state == download::DOWNLOAD_FAILED_TOO_LARGE) {
        result.cap = true;
        // A body longer than the published size is cut at the cap: it is not the file either.
        result.mismatch = expected != nullptr;
    }
    if (result.done && expected != nullptr) {
        bool matches = false;
        if (observed) {
            const uint64_t bytes = digest.bytes();  // before Finish starts a new digest
            matches = MatchesPublished(*expected, bytes, digest.Finish());
        } else {
            matches = FileMatchesPublished(path, *expected);
        }
        if (!matches) {
            result.mismatch = true;
            platform::MakeWritable(path);
            platform::DeleteFileAt(path);
            result.done = false;
        }
    }
    // A package whose SHA-256 is the published one is the operator's file to the byte: the
    // trailer check would read it all again for nothing.
    if (result.done && from.isPackage && expected == nullptr)
        result.done = packageCheck_ && packageCheck_(path);
    downloader.Reset();
    if (&downloader == http_.get() && configure_) configure_(downloader);
    return result;
}

FetchResult WorkerFetcher::Fetch(const FetchSource& from, const std::string& path,
                                 const FetchLimits& limits, const PublishedFile* expected) {
    FetchResult result;
    download::CAutoDownload* downloader = from.viaEngine && engine_ ? engine_.get() : http_.get();
    if (downloader == nullptr) return result;
    const size_t attempts = std::min(limits.attempts, from.urls.size());
    for (size_t i = 0; i < attempts; ++i) {
        downloader->SetSizeLimit(limits.maxBytes);
        // Through the engine every attempt fetches from all servers at once; a later one
        // only puts another server first, whose block list then counts.
        std::vector<std::string> mirrors;
        if (downloader == engine_.get())
            for (size_t j = 0; j < from.urls.size(); ++j)
                if (j != i) mirrors.push_back(from.urls[j]);
        const FetchResult attempt =
            Attempt(*downloader, from.urls[i], mirrors, from, path, expected);
        result.done = attempt.done;
        result.localErrno = attempt.localErrno;
        result.mismatch = result.mismatch || attempt.mismatch;
        result.cap = result.cap || attempt.cap;
        // Another server cannot mend a full or unwritable disk.
        if (result.done || result.localErrno != 0) break;
    }
    return result;
}

SignedFetchResult WorkerFetcher::FetchSigned(SignedRole role, const PublicKey& key,
                                             const FetchSource& from, const std::string& path,
                                             const FetchLimits& limits, std::string& data,
                                             uint64_t* serial) {
    SignedFetchResult result;
    if (http_ == nullptr) return result;
    const std::string signaturePath = path + kSignatureSuffix;
    bool anyFetched = false;
    const size_t attempts = std::min(limits.attempts, from.urls.size());
    for (size_t i = 0; i < attempts; ++i) {
        FetchSource one;
        one.urls = {from.urls[i]};
        one.tag = from.tag;
        const FetchResult file = Fetch(one, path, {limits.maxBytes, 1});
        if (!file.done) {
            result.localErrno = file.localErrno;
            if (file.localErrno != 0) return result;
            continue;
        }
        anyFetched = true;
        one.urls = {SignatureUrl(from.urls[i])};
        const FetchResult signature = Fetch(one, signaturePath, {kSignatureMaxBytes, 1});
        result.localErrno = signature.localErrno;
        const bool verified = signature.done && platform::ReadWholeFile(path, data) &&
                              SignatureFileVerifies(role, data, signaturePath, key, serial);
        platform::DeleteFileAt(signaturePath);
        if (verified) {
            result.outcome = SignedOutcome::Verified;
            return result;
        }
        data.clear();
        platform::DeleteFileAt(path);
        if (result.localErrno != 0) return result;
    }
    result.outcome = anyFetched ? SignedOutcome::NotVerified : SignedOutcome::NotFetched;
    return result;
}

}  // namespace update
