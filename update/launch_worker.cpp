#include "update/launch_worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "axp/error.h"
#include "axp/updater.h"
#include "download/part_files.h"
#include "platform/ascii_text.h"
#include "platform/directory_tree.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "platform/text_file.h"
#include "update/launch_messages.h"
#include "update/launcher_archive.h"
#include "update/launcher_check.h"
#include "update/message_table.h"
#include "update/release_trust.h"
#include "update/server_list.h"
#include "update/url.h"
#include "update/version_files.h"
#include "update/worker_support.h"

namespace update {

namespace {

constexpr uint32_t kTagLauncher = 3;
constexpr const char* kPackExtension = ".pak";
constexpr const char* kInstalledLauncherName = "quillgate.exe";
// The new launcher waits in this folder of the download folder for its trial run before
// it is renamed into place.
constexpr const char* kLauncherTrialFolder = "launcher-check";
constexpr const char* kCandidateLauncherName = "quillgate.new";
// URLs are held in buffers of 2084 bytes.
constexpr size_t kMaxUrlLength = 2083;

// The file name at the end of a URL's object: what a package is saved as. Empty when the
// object has none, or when it would name something other than a plain file in the
// download directory.
std::string PackageFileName(const std::string& object) {
    const size_t slash = object.rfind('/');
    std::string name = slash == std::string::npos ? object : object.substr(slash + 1);
    if (name == object || name.empty() || name == "." || name == "..") return std::string();
    std::string utf8;
    if (!platform::GbkToUtf8(name, utf8) || utf8.find('\\') != std::string::npos)
        return std::string();
    return name;
}

// A URL the downloader can be given: within the buffer and of a known scheme.
bool UsableUrl(const std::string& url) {
    UrlParts parts;
    return !url.empty() && url.size() <= kMaxUrlLength && SplitUrl(url, parts) &&
           SchemeText(parts.type) != nullptr;
}

// Whether the pack library refused a package for what the package holds (as opposed to
// this machine failing to write it out): such a copy is worth nothing in the cache.
bool PackageItselfIsBad(uint32_t code) {
    switch (code) {
        case AXP::kErrCorrupt:
        case AXP::kErrZip:
        case AXP::kErrCodec:
        case AXP::kErrInvalidArg:
        case AXP::kErrUnknownCompress:
            return true;
        default:
            return false;
    }
}

// The cache file of one step of the chain: the step's versions and the URL's file name,
// so that two steps never share a file even when their URLs end alike.
std::string StepCacheName(const PatchStep& step, const std::string& fileName) {
    // Tags come from the server: only letters, digits and dots reach a file name.
    auto plain = [](const VersionNumber& v) {
        std::string text = v.tag + "." + v.number;
        for (char& c : text) {
            const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '.';
            if (!keep) c = '_';
        }
        return text;
    };
    return plain(step.from) + "-" + plain(step.to) + "-" + fileName;
}

// Whether a file of the download folder is what an earlier update left and no later run
// needs once the client is up to date: a package (named as StepCacheName names it,
// "FROM-TO-FILE" with versions of letters, digits and dots) or a resume file of the
// download engine's transfer (TARGET.$p4p$, .$finfo$, .$fmap$: engine/resume_state.h), or
// the launcher archive of a self-update: a run that ends up to date runs the published
// launcher, and a later self-update fetches the archive it needs afresh.
bool IsUpdateLeftover(const std::string& name) {
    if (platform::EqualsIgnoringAsciiCase(name, kLauncherArchiveName)) return true;
    for (const std::string_view suffix : {".$p4p$", ".$finfo$", ".$fmap$"})
        if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    auto version = [](std::string_view text) {
        if (text.find('.') == std::string_view::npos) return false;
        for (char c : text) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '.';
            if (!plain) return false;
        }
        return true;
    };
    const size_t first = name.find('-');
    const size_t second = first == std::string::npos ? first : name.find('-', first + 1);
    return second != std::string::npos && second + 1 < name.size() &&
           version(std::string_view(name).substr(0, first)) &&
           version(std::string_view(name).substr(first + 1, second - first - 1));
}

// The error text of a download that failed on this machine's side (a full disk, a file
// that cannot be written), or empty when the failure lay elsewhere.
std::string LocalFailureText(int localErrno, const std::string& localPath) {
    if (localErrno == 0) return std::string();
    if (localErrno == ENOSPC || localErrno == EDQUOT)
        return FormatMessage<MessageId::kNoDiskSpace>();
    return FormatMessage<MessageId::kAccessErrorBecause>(Shown(localPath),
                                                         std::strerror(localErrno));
}

}  // namespace

CLaunchWorker::CLaunchWorker() = default;

CLaunchWorker::~CLaunchWorker() { Join(); }

void CLaunchWorker::Join() {
    if (thread_.joinable()) thread_.join();
}

bool CLaunchWorker::Start(platform::WindowHandle dialog, AXP::IUpdater* updater,
                          const char* configFileName) {
    channel_.SetWindow(dialog);
    configFileName_ = configFileName;
    if (!LoadLauncherConfig(configFileName, config_)) {
        channel_.Error(FormatMessage<MessageId::kConfigLoadFailed>());
        return false;
    }
    if (hooks_.configured) hooks_.configured(config_);
    std::unique_ptr<download::CAutoDownload> http = MakeDownloader(hooks_.createDownloader, 0);
    if (http && hooks_.configureDownloader) hooks_.configureDownloader(*http);
    fetch_.SetHttp(std::move(http));
    fetch_.SetConfigure(hooks_.configureDownloader);
    // A program without the engine fetches its packages over HTTP like every other file.
    if (config_.engine.enabled) fetch_.SetEngine(MakeDownloader(hooks_.createEngineDownloader, 1));
    fetch_.SetPackageCheck([updater](const std::string& path) {
        return platform::FileSizeAtLeast(path, 5) && updater->VerifyPackageFile(path.c_str());
    });
    updater_ = updater;
    pass_ = ClientWorkGate::OfProcess().Enter(ClientWorkGate::Work::Update);
    if (!pass_) {
        channel_.Error(FormatMessage<MessageId::kUpdateStartFailed>(
            std::string(GetMessageText(MessageId::kClientBusy))));
        return false;
    }
    channel_.SetResult(kResultRunning);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CLaunchWorker::Run() {
    channel_.SetResult(kResultRunning);
    progressWindow_.Open(fetch_, channel_);

    // Part files of a killed run are never resumed: they only take space.
    download::RemoveStalePartFiles(config_.downloadDir);
    download::RemoveStalePartFiles(config_.downloadDir + "cache");
    download::RemoveStalePartFiles(".");

    [&] {
        if (!CheckDiskSpace()) {
            channel_.SetResult(kResultNoDiskSpace);
            return;
        }
        if (!FetchPatchInfo() || !PlanUpdate()) {
            channel_.SetResult(kResultFailed);
            return;
        }
        const uint32_t selfUpdate = SelfUpdate();
        if (selfUpdate == 2) {
            channel_.Done(kResultLauncherReplaced);
            return;
        }
        if (selfUpdate != 1 && hooks_.commandLineCheck) {
            std::string refusal;
            if (!hooks_.commandLineCheck(refusal)) {
                if (hooks_.showMessage) hooks_.showMessage(refusal);
                channel_.AskClose();
                return;
            }
        }
        if (!FetchPatches()) {
            channel_.SetResult(kResultFailed);
            return;
        }
        if (!ApplyPatches() || !CheckInstalledVersion()) {
            channel_.SetResult(kResultApplyFailed);
            return;
        }
        if (!FetchServerList()) {
            channel_.SetResult(kResultFailed);
            return;
        }
        channel_.Progress(100);
        channel_.TotalProgress(100);
        channel_.Done(kResultUpToDate);
    }();

    progressWindow_.Close();
    if (channel_.result() == kResultUpToDate) {
        RemoveUpdateLeftovers();
        pass_.MarkClientUpToDate();
    }
    pass_.Leave();
    if (hooks_.finished) hooks_.finished();
}

void CLaunchWorker::RemoveUpdateLeftovers() {
    // A run that did not finish keeps them: its packages and the engine's partial
    // downloads are what the next run carries on from.
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(config_.downloadDir, entries)) return;
    // The engine goes on serving this run's packages while the launcher runs: they stay
    // until the next run that ends up to date.
    std::vector<std::string> served;
    if (fetch_.engine() != nullptr && config_.engine.seed) {
        for (const PatchStep& step : chain_) {
            UrlParts parts;
            if (SplitUrl(step.url, parts))
                served.push_back(StepCacheName(step, PackageFileName(parts.object)));
        }
    }
    auto isServed = [&](const std::string& name) {
        for (const std::string& package : served)
            if (name.rfind(package, 0) == 0) return true;  // the package or its resume files
        return false;
    };
    for (const platform::DirectoryEntry& e : entries) {
        if (e.isDirectory || !IsUpdateLeftover(e.gbkName) || isServed(e.gbkName)) continue;
        const std::string path = config_.downloadDir + e.gbkName;
        platform::MakeWritable(path);
        platform::DeleteFileAt(path);
    }
}

bool CLaunchWorker::CheckDiskSpace() {
    std::optional<uint64_t> free;
    if (hooks_.freeDiskBytes) {
        free = hooks_.freeDiskBytes();
    } else {
        std::string exe = platform::GetExecutablePath();
        const size_t slash = exe.rfind('/');
        uint64_t bytes = 0;
        if (slash != std::string::npos &&
            platform::AvailableDiskSpace(platform::Utf8ToGbkLossy(exe.substr(0, slash + 1)), bytes))
            free = bytes;
    }
    if (free && *free <= kRequiredFreeBytes) {
        channel_.Error(FormatMessage<MessageId::kNoDiskSpace>());
        return false;
    }
    return true;  // a failed query lets the update go on
}

bool CLaunchWorker::FetchPatchInfo() {
    channel_.Status(FormatMessage<MessageId::kFetchingPatchInfo>());
    // A configuration without a source, or with one no downloader takes, is not a
    // network problem: say which it is.
    if (config_.verInfoUrl.empty()) {
        channel_.Error(FormatMessage<MessageId::kConfigBad>());
        return false;
    }
    if (!UsableUrl(config_.verInfoUrl)) {
        channel_.Error(FormatMessage<MessageId::kDownloadUrlBad>());
        return false;
    }
    if (!platform::CreateDirectoryIfMissing(config_.downloadDir)) {
        channel_.Error(FormatMessage<MessageId::kAccessError>(Shown(config_.downloadDir)));
        return false;
    }
    if (!config_.publicKey.empty()) {
        PublicKey key;
        // A key that does not parse must not leave the site unchecked.
        if (!ParsePublicKeyHex(config_.publicKey, key)) {
            channel_.Error(FormatMessage<MessageId::kConfigBad>() + " " +
                           FormatMessage<MessageId::kPublicKeyBad>());
            return false;
        }
        publicKey_ = key;
    }
    bool fetched = false;
    int localErrno = 0;
    if (signedSite()) {
        const SignedFetchResult got =
            fetch_.FetchSigned(SignedRole::PatchInfo, *publicKey_, Everywhere(config_.verInfoUrl),
                               config_.patchInfoPath, {kPatchInfoMaxBytes}, verifiedPatchInfo_);
        localErrno = got.localErrno;
        switch (got.outcome) {
            case SignedOutcome::Verified:
                fetched = true;
                break;
            case SignedOutcome::NotFetched:
                break;
            case SignedOutcome::NotVerified:
                channel_.Error(FormatMessage<MessageId::kPatchInfoBad>() + " " +
                               FormatMessage<MessageId::kSignatureBad>("patchinfo.txt"));
                return false;
        }
    } else {
        const FetchResult got = fetch_.Fetch(Everywhere(config_.verInfoUrl), config_.patchInfoPath,
                                             {kPatchInfoMaxBytes});
        fetched = got.done;
        localErrno = got.localErrno;
    }
    if (!fetched) {
        const std::string local = LocalFailureText(localErrno, config_.patchInfoPath);
        channel_.Error(local.empty() ? FormatMessage<MessageId::kPatchInfoFetchFailed>() : local);
        return false;
    }
    channel_.Status(FormatMessage<MessageId::kPatchInfoFetched>());
    return true;
}

bool CLaunchWorker::CheckSerial() {
    if (!info_.serial) {
        channel_.Error(FormatMessage<MessageId::kPatchInfoBad>());
        return false;
    }
    const uint64_t seen = ReadSeenSerial();
    if (*info_.serial < seen) {
        channel_.Error(FormatMessage<MessageId::kPatchInfoBad>() + " " +
                       FormatMessage<MessageId::kSerialReplayed>(std::to_string(*info_.serial),
                                                                 std::to_string(seen)));
        return false;
    }
    // Kept as soon as it verified: even a run that fails later has seen this release.
    if (*info_.serial > seen && !StoreSeenSerial(*info_.serial)) {
        channel_.Error(FormatMessage<MessageId::kAccessError>(kSeenSerialFile));
        return false;
    }
    return true;
}

bool CLaunchWorker::CheckServerListSerial(uint64_t serial) {
    const uint64_t seen = ReadSeenSerial(kSeenServerListSerialFile);
    if (serial < seen) {
        channel_.Error(FormatMessage<MessageId::kServerListUnavailable>() + " " +
                       FormatMessage<MessageId::kSerialReplayed>(std::to_string(serial),
                                                                 std::to_string(seen)));
        return false;
    }
    if (serial > seen && !StoreSeenSerial(serial, kSeenServerListSerialFile)) {
        channel_.Error(FormatMessage<MessageId::kAccessError>(kSeenServerListSerialFile));
        return false;
    }
    return true;
}

bool CLaunchWorker::PlanUpdate() {
    if (!ReadVersionFileText(kLocalVersionFile, installedRaw_)) {
        channel_.Error(FormatMessage<MessageId::kLocalVersionFileBad>());
        return false;
    }
    installedVersion_ = ParseVersion(installedRaw_);
    const bool parsed = signedSite() ? ParsePatchInfo(verifiedPatchInfo_, info_)
                                     : ReadPatchInfoFile(config_.patchInfoPath, info_);
    if (signedSite()) platform::DeleteFileAt(config_.patchInfoPath);
    if (!parsed) {
        channel_.Error(FormatMessage<MessageId::kPatchInfoBad>());
        return false;
    }
    if (signedSite() && !CheckSerial()) return false;
    newLauncherZipPath_ = config_.downloadDir + kLauncherArchiveName;
    if (ChooseChain(installedVersion_, info_.latestVersion, info_.patches, chain_) !=
        ChainResult::Ok) {
        channel_.Error(FormatMessage<MessageId::kNoWayToLatest>());
        return false;
    }
    channel_.Extra(
        FormatMessage<MessageId::kVersions>(Shown(info_.latestRaw), Shown(installedRaw_)), "");
    return true;
}

uint32_t CLaunchWorker::SelfUpdate() {
    const CompareResult own =
        CompareVersion(ParseVersion(hooks_.launcherVersion), info_.launcherLatest);
    if (own == CompareResult::Same || own == CompareResult::Newer) return 0;
    if (!hooks_.selfUpdateAllowed) return 0;  // this run replaced the launcher already
    channel_.Status(FormatMessage<MessageId::kFetchingLauncher>());
    const PublishedFile* expected = signedSite() ? &info_.launcherArchive : nullptr;
    if (expected && !expected->complete()) {
        channel_.Error(FormatMessage<MessageId::kPatchFileBad>(
            "newquillgate.zip", GetMessageText(MessageId::kDigestUnpublished)));
        return 1;
    }
    // A signed archive cannot be longer than published (a size of 0 is no cap: make it 1).
    const int64_t cap =
        expected ? std::min<int64_t>(kLauncherArchiveMaxBytes,
                                     std::max<int64_t>(1, static_cast<int64_t>(*expected->size)))
                 : kLauncherArchiveMaxBytes;
    FetchSource from = Everywhere(info_.newLauncherUrl);
    from.tag = kTagLauncher;
    const FetchResult got = fetch_.Fetch(from, newLauncherZipPath_, {cap}, expected);
    if (!got.done) {
        if (got.mismatch) {
            channel_.Error(FormatMessage<MessageId::kPatchFileBad>(
                "newquillgate.zip", GetMessageText(MessageId::kDigestMismatch)));
        } else {
            channel_.Status(FormatMessage<MessageId::kLauncherFetchFailed>());
        }
        return 1;
    }
    channel_.Status(FormatMessage<MessageId::kLauncherDownloaded>());
    std::string launcher;
    switch (ReadArchiveMember(newLauncherZipPath_, kInstalledLauncherName, launcher)) {
        case ArchiveResult::Ok:
            break;
        case ArchiveResult::CannotOpenArchive:
            channel_.Error(FormatMessage<MessageId::kNoPatchFile>("New"));
            return 1;
        case ArchiveResult::NoMember:
            channel_.Error(FormatMessage<MessageId::kPatchFileBad>("newquillgate.zip", ""));
            return 1;
        case ArchiveResult::ReadFailed:
            channel_.Error(FormatMessage<MessageId::kLauncherAccessError>());
            return 1;
    }
    if (!InstallLauncher(launcher)) {
        channel_.Error(FormatMessage<MessageId::kLauncherAccessError>());
        return 1;
    }
    channel_.Status(FormatMessage<MessageId::kLauncherFetched>());
    return 2;
}

bool CLaunchWorker::InstallLauncher(const std::string& image) {
    // Whatever the archive holds replaces the launcher only once it has shown that it
    // starts here and is the version published: a broken launcher would end every later
    // start of the client, and one that claims an older version would restart forever.
    if (!IsNativeExecutableImage(image)) return false;
    // The trial runs in a folder of its own: a launcher that does not know "--version"
    // (an older build) finds no client there to update, and nothing it leaves stays.
    const std::string trialDir = config_.downloadDir + kLauncherTrialFolder;
    const std::string candidate = trialDir + "\\" + kCandidateLauncherName;
    platform::RemoveDirectoryTree(trialDir);
    std::string nativeDir, nativeCandidate, nativeInstalled, reported;
    bool works =
        platform::CreateDirectoryIfMissing(trialDir) &&
        platform::WriteFileReplacing(candidate, image, /*executable=*/true) &&
        platform::NativePath(trialDir, nativeDir) &&
        platform::NativePath(candidate, nativeCandidate) &&
        platform::NativePath(kInstalledLauncherName, nativeInstalled) &&
        AskLauncherVersion(std::string("./") + kCandidateLauncherName, reported, nativeDir) &&
        CompareVersion(ParseVersion(reported), info_.launcherLatest) == CompareResult::Same;
    // Renamed over the old launcher: a failure keeps the old one whole.
    works = works && platform::PosixFileSystem().Rename(nativeCandidate, nativeInstalled) == 0;
    platform::RemoveDirectoryTree(trialDir);
    return works;
}

bool CLaunchWorker::FetchPatches() {
    auto finish = [&] {
        channel_.Progress(100);
        channel_.Status(FormatMessage<MessageId::kDownloadsFinished>());
        channel_.Detail("");
    };
    if (chain_.empty()) {
        finish();
        return true;
    }
    const std::string cacheDir = config_.downloadDir + "cache";
    platform::CreateDirectoryIfMissing(cacheDir);
    if (!updater_->SetTempDirectory(cacheDir.c_str())) {
        channel_.Error(FormatMessage<MessageId::kCacheFolderFailed>());
        return false;
    }
    const int n = static_cast<int>(chain_.size());
    for (int k = 1; k <= n; ++k) {
        const PatchStep& step = chain_[static_cast<size_t>(k - 1)];
        UrlParts parts;
        const std::string name = SplitUrl(step.url, parts) ? PackageFileName(parts.object) : "";
        if (name.empty()) {
            channel_.Error(FormatMessage<MessageId::kDownloadUrlBad>());
            return false;
        }
        channel_.Status(FormatMessage<MessageId::kDownloadingStep>(n, k));
        const std::string local = config_.downloadDir + StepCacheName(step, name);
        const PublishedFile* expected = signedSite() ? &step.package : nullptr;
        if (expected && !expected->complete()) {
            channel_.Error(FormatMessage<MessageId::kPackageRefused>(
                Shown(local), -1, GetMessageText(MessageId::kDigestUnpublished)));
            return false;
        }
        if (platform::PathExists(local)) {
            // On a signed site only the published bytes are reused: the digest stands in
            // for the trailer check, which only catches damage.
            const bool reusable = expected ? FileMatchesPublished(local, *expected)
                                           : platform::FileSizeAtLeast(local, 4) &&
                                                 updater_->VerifyPackageFile(local.c_str());
            if (!reusable) {
                platform::MakeWritable(local);
                if (!platform::DeleteFileAt(local)) {
                    channel_.Error(FormatMessage<MessageId::kDeleteFailed>(Shown(local)));
                    return false;
                }
            }
        }
        if (!platform::PathExists(local)) {
            // A signed package cannot be longer than published (0 would mean no cap).
            const int64_t cap =
                expected ? std::max<int64_t>(1, static_cast<int64_t>(*expected->size)) : 0;
            // Through the download engine when it is on, from every server at once.
            FetchSource from = Everywhere(step.url);
            from.viaEngine = true;
            from.isPackage = true;
            // Only a signed site vouches for the package's block list.
            if (signedSite()) from.blockList = step.blockListSha256;
            const FetchResult got = fetch_.Fetch(from, local, {cap}, expected);
            if (!got.done) {
                // The website cannot help when this machine could not store the file.
                const std::string localFailure = LocalFailureText(got.localErrno, local);
                if (!localFailure.empty()) {
                    channel_.Error(localFailure);
                    return false;
                }
                if (got.mismatch) {
                    channel_.Error(FormatMessage<MessageId::kPackageRefused>(
                        Shown(local), -1, GetMessageText(MessageId::kDigestMismatch)));
                    return false;
                }
                channel_.Error(FormatMessage<MessageId::kDownloadFailed>(Shown(name)));
                channel_.OfferManualDownload();
                return false;
            }
            channel_.Status(FormatMessage<MessageId::kDownloaded>(Shown(name)));
        }
        if (!updater_->AddPatchPackage(local.c_str(), kPackExtension)) {
            const uint32_t code = AXP::GetLastErrorCode();
            if (code == AXP::kErrNoSpace) {
                channel_.Error(FormatMessage<MessageId::kNoDiskSpace>());
                return false;
            }
            channel_.Error(FormatMessage<MessageId::kPackageRefused>(
                Shown(local), static_cast<int>(code), Shown(AXP::GetLastErrorText())));
            // A bad copy would be refused again on every later run: fetch it anew then.
            if (PackageItselfIsBad(code)) {
                platform::MakeWritable(local);
                platform::DeleteFileAt(local);
            }
            return false;
        }
    }
    // No pause here or before applying: they only gave another system time to release
    // file handles, and cost a whole run a tenth of its time.
    finish();
    return true;
}

bool CLaunchWorker::ApplyPatches() {
    if (chain_.empty()) {
        channel_.Status(FormatMessage<MessageId::kUpdateSucceeded>());
        channel_.TotalProgress(100);
        return true;
    }
    applyTotal_ = updater_->GetPendingCount();
    applyCounter_ = 0;
    if (hooks_.checkGameRunning && hooks_.checkGameRunning()) {
        channel_.Error(FormatMessage<MessageId::kGameRunning>());
        return false;
    }
    channel_.Status(FormatMessage<MessageId::kUpdateStarting>());
    channel_.Detail("");
    channel_.AllowClose(false);
    if (!updater_->ApplyPatches(".", kPackExtension, kLocalVersionFile, &ApplyProgress, this)) {
        const uint32_t code = AXP::GetLastErrorCode();
        channel_.Error(code == AXP::kErrNoSpace
                           ? FormatMessage<MessageId::kNoDiskSpace>()
                           : FormatMessage<MessageId::kUpdateFailedCode>(
                                 static_cast<int>(code), Shown(AXP::GetLastErrorText())));
        channel_.TotalProgress(0);
        channel_.AllowClose(true);
        return false;
    }
    channel_.Status(FormatMessage<MessageId::kUpdateSucceeded>());
    channel_.TotalProgress(100);
    channel_.AllowClose(true);
    channel_.Extra(
        FormatMessage<MessageId::kVersions>(Shown(info_.latestRaw), Shown(info_.latestRaw)), "");
    return true;
}

bool CLaunchWorker::CheckInstalledVersion() {
    // The packages' own ".ver" has the last word: a run ends "up to date" only when the
    // client now says it is the version the chain leads to (the newest, or past it).
    const VersionNumber planned = chain_.empty() ? installedVersion_ : chain_.back().to;
    std::string nowRaw;
    const bool readable = ReadVersionFileText(kLocalVersionFile, nowRaw);
    const VersionNumber now = ParseVersion(nowRaw);
    if (readable && CompareVersion(now, planned) == CompareResult::Same &&
        CompareVersion(now, info_.latestVersion) != CompareResult::Older)
        return true;
    channel_.Error(FormatMessage<MessageId::kUpdateFailed>() + " " +
                   FormatMessage<MessageId::kVersions>(Shown(info_.latestRaw),
                                                       Shown(readable ? nowRaw : "?")));
    return false;
}

void CLaunchWorker::ApplyProgress(void* context, const char*, const char*, uint32_t) {
    auto* self = static_cast<CLaunchWorker*>(context);
    // An empty plan reports no steps; never divide by it.
    const uint32_t total = self->applyTotal_ == 0 ? 1 : self->applyTotal_;
    uint32_t percent = static_cast<uint32_t>(self->applyCounter_ * 100.0 / total + 0.5);
    if (percent > 100) percent = 100;
    ++self->applyCounter_;
    self->channel_.Status(FormatMessage<MessageId::kUpdatingFiles>());
    self->channel_.TotalProgress(percent);
}

bool CLaunchWorker::FetchServerList() {
    channel_.Status(FormatMessage<MessageId::kPreparingGame>());
    // The configuration is read again: the section may name another list than at start.
    LauncherConfig fresh;
    if (!LoadLauncherConfig(configFileName_, fresh)) {
        channel_.Error(FormatMessage<MessageId::kConfigLoadFailed>());
        return false;
    }
    config_.serverListUrl = fresh.serverListUrl;
    config_.serverListPath = fresh.serverListPath;
    // Fetched beside the list and put in place only when sound: a failed fetch keeps the
    // last good list for the game.
    const std::string fetched = config_.serverListPath + ".new";
    bool listFetched = false;
    int localErrno = 0;
    if (config_.serverListUrl.empty()) {
    } else if (signedSite()) {
        std::string data;
        uint64_t serial = 0;
        const SignedFetchResult got = fetch_.FetchSigned(SignedRole::ServerList, *publicKey_,
                                                         Everywhere(config_.serverListUrl), fetched,
                                                         {kServerListMaxBytes}, data, &serial);
        localErrno = got.localErrno;
        switch (got.outcome) {
            case SignedOutcome::Verified:
                if (!CheckServerListSerial(serial)) {
                    platform::DeleteFileAt(fetched);
                    return false;
                }
                listFetched = true;
                break;
            case SignedOutcome::NotFetched:
                break;
            case SignedOutcome::NotVerified:
                channel_.Error(FormatMessage<MessageId::kServerListUnavailable>() + " " +
                               FormatMessage<MessageId::kSignatureBad>("server.lst"));
                return false;
        }
    } else {
        const FetchResult got =
            fetch_.Fetch(Everywhere(config_.serverListUrl), fetched, {kServerListMaxBytes});
        listFetched = got.done;
        localErrno = got.localErrno;
    }
    if (!listFetched) {
        const std::string local = LocalFailureText(localErrno, fetched);
        channel_.Error(local.empty() ? FormatMessage<MessageId::kServerListUnavailable>() : local);
        return false;
    }
    switch (StoreServerList(fetched, config_.serverListPath)) {
        case ServerListStore::Stored:
            break;
        case ServerListStore::NoList:
            channel_.Error(FormatMessage<MessageId::kServerListUnavailable>());
            return false;
        case ServerListStore::CannotWrite:
            channel_.Error(
                FormatMessage<MessageId::kServerListUnavailable>() + " " +
                FormatMessage<MessageId::kAccessErrorParenthesised>(Shown(config_.serverListPath)));
            return false;
    }
    channel_.Status(FormatMessage<MessageId::kServerListFetched>());
    channel_.Detail("");
    // The list is in place: the window hears it now, the run's result at the run's end.
    channel_.Done(kResultRunning);
    return true;
}

FetchSource CLaunchWorker::Everywhere(const std::string& url) const {
    FetchSource from;
    from.urls = UrlOnEveryServer(url, config_.backupServers);
    return from;
}

}  // namespace update
