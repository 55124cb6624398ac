#include "update/repair_worker.h"

#include <chrono>
#include <string_view>

#include "axp/catalogue.h"
#include "axp/compress.h"
#include "axp/crc.h"
#include "axp/error.h"
#include "axp/pack_file.h"
#include "axp/stream.h"
#include "axp/updater.h"
#include "axp/zip_reader.h"
#include "download/part_files.h"
#include "download/progress_format.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/text_encoding.h"
#include "platform/text_file.h"
#include "update/message_table.h"
#include "update/release_trust.h"
#include "update/url.h"
#include "update/version_files.h"
#include "update/worker_support.h"

namespace update {

namespace {

constexpr const char* kLocalPatchExtension = ".patch";
constexpr const char* kConvertedExtension = ".~patch";
// A pack is repaired in a copy under this suffix, which replaces it once complete.
constexpr const char* kRepairCopySuffix = ".~repair";
// Where earlier versions kept an unreadable pack while they rebuilt it.
constexpr const char* kSetAsideSuffix = ".~unreadable";

// The last component of a GBK path ("\" or "/" separated).
std::string FileNameOf(const std::string& path) {
    const std::string unified = NormalisePath(path, false, true);
    const size_t slash = unified.rfind('/');
    return slash == std::string::npos ? unified : unified.substr(slash + 1);
}

// The folder part of a GBK path, empty when it has none.
std::string FolderOf(const std::string& path) {
    const std::string unified = NormalisePath(path, false, true);
    const size_t slash = unified.rfind('/');
    return slash == std::string::npos ? std::string() : unified.substr(0, slash);
}

bool HasExtensionNoCase(const std::string& name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    for (size_t i = 0; i < extension.size(); ++i) {
        char c = name[name.size() - extension.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != extension[i]) return false;
    }
    return true;
}

uint32_t RoundedPercent(uint64_t part, uint64_t whole) {
    if (whole == 0) return 100;  // nothing to weigh: every check is complete
    return static_cast<uint32_t>(static_cast<double>(part) * 100.0 / static_cast<double>(whole) +
                                 0.5);
}

// A file the system would run: an ELF image or a script. A restored file that was missing
// gets the run bit only then; one that existed keeps the mode it had.
bool LooksRunnable(const std::string& path) {
    std::string head;
    if (!platform::ReadFirstLine(path, 4, head)) return false;
    return head ==
               "\x7f"
               "ELF" ||
           head.rfind("#!", 0) == 0;
}

// Whether the library's refusal of an entry means the entry is damaged or absent (restore
// it) rather than that this machine failed to read it.
bool EntryItselfIsBad(uint32_t code) {
    return code == AXP::kErrNotFound || code == AXP::kErrCorrupt ||
           code == AXP::kErrUnknownCompress || code == AXP::kErrCodec;
}

}  // namespace

CRepairWorker::CRepairWorker() = default;

CRepairWorker::~CRepairWorker() {
    SignalStop();
    Join();
}

void CRepairWorker::Join() {
    if (!thread_.joinable()) return;
    // The thread may be inside a send to a window of this thread: handle it meanwhile.
    platform::WaitHandlingSends(ended_);
    thread_.join();
}

bool CRepairWorker::Start(platform::WindowHandle dialog, AXP::IUpdater* updater,
                          const LauncherConfig& config) {
    if (running_.load() || config.repairUrl.empty() || updater == nullptr) return false;
    Join();
    pass_ = ClientWorkGate::OfProcess().Enter(ClientWorkGate::Work::Repair);
    if (!pass_) return false;  // another writer holds the client's packs
    channel_.SetWindow(dialog);
    updater_ = updater;
    repairUrl_ = config.repairUrl;
    backupServers_ = config.backupServers;
    workDir_ = config.downloadDir;
    cacheDir_ = workDir_ + "cache\\";
    publicKey_.reset();
    publicKeyBad_ = false;
    if (!config.publicKey.empty()) {
        PublicKey key;
        // A key that does not parse must not leave the list unchecked.
        if (ParsePublicKeyHex(config.publicKey, key))
            publicKey_ = key;
        else
            publicKeyBad_ = true;
    }
    platform::CreateDirectoryIfMissing(workDir_);
    platform::CreateDirectoryIfMissing(cacheDir_);
    if (!fetch_.http()) {
        std::unique_ptr<download::CAutoDownload> http = MakeDownloader(hooks_.createDownloader, 0);
        if (http && hooks_.configureDownloader) hooks_.configureDownloader(*http);
        fetch_.SetHttp(std::move(http));
    }
    fetch_.SetConfigure(hooks_.configureDownloader);
    if (!config.engine.enabled)
        fetch_.SetEngine(nullptr);
    else if (!fetch_.engine())  // none in a program without the engine: HTTP then
        fetch_.SetEngine(MakeDownloader(hooks_.createEngineDownloader, 1));
    stopEvent_.Reset();
    ended_.Reset();
    channel_.SetResult(kResultRunning);
    repairedCount_ = 0;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

bool CRepairWorker::Stopped() { return stopEvent_.TryWait(); }

void CRepairWorker::SignalStop() {
    stopEvent_.Set();
    progressWindow_.PostStop();
}

void CRepairWorker::Run() {
    [&] {
        if (hooks_.checkGameRunning && hooks_.checkGameRunning()) {
            channel_.Error(FormatMessage<MessageId::kGameRunning>());
            return;
        }
        progressWindow_.Open(fetch_, channel_);
        // A stop asked for before the window existed still counts: each step looks first.
        // Part files of a killed run are never resumed: they only take space.
        download::RemoveStalePartFiles(cacheDir_);
        if (LoadFileList() && CheckLooseFiles() && CheckPackFiles()) {
            channel_.Done(kRepairCompleted);
        }
        progressWindow_.Close();
    }();
    // Converted packages are of no use to a later run, which converts afresh.
    for (const auto& [time, patch] : localPatches_)
        if (!patch.converted.empty()) platform::DeleteFileAt(patch.converted);
    localPatches_.clear();
    pass_.Leave();
    running_ = false;
    if (hooks_.finished) hooks_.finished();
    ended_.Set();
}

bool CRepairWorker::LoadFileList() {
    list_ = RepairList();
    checkedVolume_ = 0;
    examined_ = 0;
    repairedCount_ = 0;
    localPatches_.clear();
    channel_.Detail(FormatMessage<MessageId::kAnalysingLocalFiles>());
    channel_.Status("");
    channel_.Progress(0);
    channel_.TotalProgress(0);

    std::vector<platform::DirectoryEntry> entries;
    platform::ListDirectory(workDir_, entries);
    for (const platform::DirectoryEntry& e : entries) {
        if (e.isDirectory || e.gbkName.empty() || e.gbkName[0] == '.' ||
            !HasExtensionNoCase(e.gbkName, kLocalPatchExtension))
            continue;
        platform::FileFacts facts;
        if (!platform::GetFileFacts(workDir_ + e.gbkName, facts)) continue;
        localPatches_.emplace(facts.lastWriteNs, LocalPatch{workDir_ + e.gbkName, "", false});
    }

    installedRaw_.clear();
    installedVersion_.reset();
    if (ReadVersionFileText(kLocalVersionFile, installedRaw_)) {
        const VersionNumber version = ParseVersion(installedRaw_);
        if (!version.number.empty()) installedVersion_ = version;
    }

    const std::string listPath = workDir_ + kRepairListName;
    if (publicKeyBad_) {
        channel_.Error(FormatMessage<MessageId::kConfigBad>() + " " +
                       FormatMessage<MessageId::kPublicKeyBad>());
        return false;
    }
    if (!RepairDownload(kRepairListName, listPath, kRepairListMaxBytes)) {
        if (Stopped()) return false;
        channel_.Error(FormatMessage<MessageId::kPatchInfoBad>());
        return false;
    }
    std::string text;
    const bool read = platform::ReadWholeFile(listPath, text).ok();
    platform::DeleteFileAt(listPath);
    if (!read) return RefuseList("");
    RepairDigests digests;
    if (publicKey_ && !LoadDigests(digests)) return false;
    if (ParseRepairList(text, list_) != RepairListResult::Ok ||
        (publicKey_ && !AttachRepairDigests(text, digests, list_))) {
        list_ = RepairList();
        return RefuseList("");
    }
    return true;
}

bool CRepairWorker::RefuseList(const std::string& reason) {
    channel_.Error(FormatMessage<MessageId::kLocalVersionFileBad>() +
                   (reason.empty() ? "" : " " + reason));
    channel_.Detail(FormatMessage<MessageId::kGoToOperatorSite>());
    return false;
}

bool CRepairWorker::LoadDigests(RepairDigests& digests) {
    // Quietly: only the site itself, and no text of its own in the window.
    FetchSource from;
    from.urls = {repairUrl_ + EscapeUrl(kRepairDigestsName)};
    const std::string localPath = workDir_ + FileNameOf(kRepairDigestsName);
    std::string text;
    const bool verified = fetch_
                              .FetchSigned(SignedRole::RepairList, *publicKey_, from, localPath,
                                           {kRepairDigestsMaxBytes}, text)
                              .outcome == SignedOutcome::Verified;
    platform::DeleteFileAt(localPath);
    if (Stopped()) return false;
    if (!verified) return RefuseList(FormatMessage<MessageId::kSignatureBad>(kRepairDigestsName));
    if (!ParseRepairDigests(text, digests)) return RefuseList("");
    // Bound to its release: an older release's list, validly signed as it is, must not
    // take the client back.
    const uint64_t seen = ReadSeenSerial();
    if (digests.serial < seen)
        return RefuseList(FormatMessage<MessageId::kSerialReplayed>(std::to_string(digests.serial),
                                                                    std::to_string(seen)));
    if (installedVersion_) {
        const CompareResult order =
            CompareVersion(ParseVersion(digests.version), *installedVersion_);
        if (order != CompareResult::Same && order != CompareResult::Newer)
            return RefuseList(FormatMessage<MessageId::kVersions>(digests.version, installedRaw_));
    }
    return true;
}

void CRepairWorker::ShowChecking() {
    ++examined_;
    channel_.Detail(FormatMessage<MessageId::kCheckingFiles>(static_cast<int>(examined_),
                                                             static_cast<int>(list_.entryCount)));
}

void CRepairWorker::FailFile(const std::string& path) {
    channel_.Error(FormatMessage<MessageId::kRepairFailed>(Shown(path)) +
                   (failReason_.empty() ? "" : " " + failReason_));
    failReason_.clear();
    channel_.Detail(FormatMessage<MessageId::kGoToOperatorSite>());
}

void CRepairWorker::FailWithCode() {
    channel_.Error(FormatMessage<MessageId::kRepairFailedCode>(
        static_cast<int>(AXP::GetLastErrorCode()), Shown(AXP::GetLastErrorText())));
    channel_.Detail(FormatMessage<MessageId::kGoToOperatorSite>());
}

bool CRepairWorker::CheckLooseFiles() {
    for (const RepairEntry& entry : list_.looseFiles) {
        if (Stopped()) return false;
        ShowChecking();
        platform::FileFacts facts;
        uint32_t crc = 0;
        // The size first: a file of the wrong length is not read at all.
        const bool good = platform::GetFileFacts(entry.path, facts) && facts.size == entry.size &&
                          updater_->ComputeFileCrc(entry.path, crc, false) && crc == entry.crc;
        if (good && entry.mode && (facts.mode & 0777) != AXP::InstalledFileMode(*entry.mode)) {
            // Sound bytes under another mode (a script that lost its run bit) get the
            // published one.
            failReason_.clear();
            if (!platform::SetFileMode(entry.path, AXP::InstalledFileMode(*entry.mode))) {
                FailFile(entry.path);
                return false;
            }
            ++repairedCount_;
        } else if (!good) {
            failReason_.clear();
            if (!RestoreFile(entry)) {
                if (!Stopped()) FailFile(entry.path);
                return false;
            }
            ++repairedCount_;
        }
        AddCheckedVolume(entry.size);
    }
    return true;
}

bool CRepairWorker::RestoreFile(const RepairEntry& entry) {
    const std::string folder = FolderOf(entry.path);
    if (!folder.empty() && !AXP::CreateDirectoryChain(folder)) return false;
    platform::FileFacts replaced;
    const bool existed = platform::GetFileFacts(entry.path, replaced).ok();
    const std::string temp = cacheDir_ + FileNameOf(entry.path);
    if (entry.size == 0) {
        if (!platform::WriteFileReplacing(temp, "")) return false;
    } else if (!FetchContent(entry, "", temp)) {
        return false;
    }
    // A restored file gets the mode the list publishes; without one it keeps the mode of
    // the one it replaces: a game binary or script must still run.
    const uint32_t mode = entry.mode            ? AXP::InstalledFileMode(*entry.mode)
                          : existed             ? replaced.mode
                          : LooksRunnable(temp) ? 0755
                                                : 0644;
    // Written beside the destination and renamed over it: never half a file.
    const bool restored = !TakesVersionBack(entry, temp) &&
                          platform::SetFileMode(temp, mode).ok() &&
                          platform::CopyFileOver(temp, entry.path).ok();
    platform::DeleteFileAt(temp);
    return restored;
}

bool CRepairWorker::TakesVersionBack(const RepairEntry& entry, const std::string& temp) {
    if (!installedVersion_ ||
        RepairEntryKey("", entry.path) != RepairEntryKey("", kLocalVersionFile))
        return false;
    std::string raw;
    ReadVersionFileText(temp, raw);
    const CompareResult order = CompareVersion(ParseVersion(raw), *installedVersion_);
    if (order == CompareResult::Same || order == CompareResult::Newer) return false;
    failReason_ = FormatMessage<MessageId::kVersions>(Shown(raw), Shown(installedRaw_));
    return true;
}

bool CRepairWorker::IsPublishedContent(const std::string& path, const RepairEntry& entry) {
    platform::FileFacts facts;
    uint32_t crc = 0;
    // The size first: a file of the wrong length is not read at all.
    if (!platform::GetFileFacts(path, facts) || facts.size != entry.size ||
        !updater_->ComputeFileCrc(path, crc, false) || crc != entry.crc)
        return false;
    if (!entry.sha256) return true;
    // The CRC is linear: anyone can give a file the listed size and CRC. A signed site's
    // SHA-256 cannot be met so.
    Sha256Digest digest;
    uint64_t size = 0;
    if (Sha256OfFile(path, digest, size) && size == entry.size && digest == *entry.sha256)
        return true;
    failReason_ = GetMessageText(MessageId::kDigestMismatch);
    return false;
}

bool CRepairWorker::FetchContent(const RepairEntry& entry, const std::string& packName,
                                 const std::string& temp) {
    if (RestoreFromLocalPatches(entry, packName, temp)) {
        failReason_.clear();
        return true;
    }
    // Published under "/" separators, whichever the list or the pack's catalogue uses.
    const std::string relative =
        NormalisePath(packName.empty() ? entry.path : packName + "/" + entry.path, false, true);
    // The list gives the size: a longer answer is not the file.
    if (!RepairDownload(relative, temp, static_cast<int64_t>(entry.size), true)) return false;
    if (IsPublishedContent(temp, entry)) {
        failReason_.clear();
        return true;
    }
    platform::DeleteFileAt(temp);
    return false;
}

bool CRepairWorker::RestoreFromLocalPatches(const RepairEntry& entry, const std::string& packName,
                                            const std::string& temp) {
    if (localPatches_.empty()) return false;
    channel_.Detail(GetMessageText(MessageId::kRepairSpinnerFirst));
    channel_.Marquee(true);
    const std::string member =
        NormalisePath(packName.empty() ? entry.path : packName + "/" + entry.path, false, true);
    // Packages made by the diff name a pack's members by entry name alone.
    const std::string bareMember = NormalisePath(entry.path, false, true);
    bool found = false;
    for (auto& [time, patch] : localPatches_) {
        if (patch.conversionFailed) continue;
        if (patch.converted.empty()) {
            std::string name = FileNameOf(patch.path);
            name = name.substr(0, name.size() - std::string_view(kLocalPatchExtension).size());
            const std::string converted = cacheDir_ + name + kConvertedExtension;
            // Each package is converted once per run, whatever the outcome.
            if (!updater_->ConvertPackageForm(patch.path, converted)) {
                patch.conversionFailed = true;
                platform::DeleteFileAt(converted);
                continue;
            }
            patch.converted = converted;
        }
        // Copied out in chunks: a member may be as large as the list allows.
        AXP::ZipMemberResult read =
            AXP::ExtractZipMember(patch.converted, member, entry.size, temp);
        if (read == AXP::ZipMemberResult::kNoMember && !packName.empty())
            read = AXP::ExtractZipMember(patch.converted, bareMember, entry.size, temp);
        if (read == AXP::ZipMemberResult::kOk && IsPublishedContent(temp, entry)) {
            found = true;
            break;
        }
        platform::DeleteFileAt(temp);
    }
    channel_.Detail("");
    channel_.Marquee(false);
    return found;
}

bool CRepairWorker::RepairDownload(const std::string& relativePath, const std::string& localPath,
                                   int64_t sizeLimit, bool viaEngine) {
    if ((viaEngine && fetch_.engine() ? fetch_.engine() : fetch_.http()) == nullptr) return false;
    // Only the relative part is escaped: the site's own address is used as configured.
    const std::string url = repairUrl_ + EscapeUrl(relativePath);
    channel_.Detail(FormatMessage<MessageId::kFetchingFromServer>(Shown(relativePath)));
    // One attempt: over HTTP from the repair site alone, through the engine from it and the
    // same path on every backup server at once.
    FetchSource from;
    from.urls = UrlOnEveryServer(url, backupServers_);
    from.viaEngine = viaEngine;
    const bool ok = fetch_.Fetch(from, localPath, {sizeLimit, 1}).done;
    if (!ok && !Stopped()) channel_.Error(FormatMessage<MessageId::kPatchInfoFetchFailed>());
    return ok;
}

bool CRepairWorker::CheckPackFiles() {
    for (const auto& [packName, entries] : list_.packFiles) {
        if (Stopped()) return false;
        if (!CheckPack(packName, entries)) return false;
    }
    return true;
}

bool CRepairWorker::CheckPack(const std::string& packName,
                              const std::vector<RepairEntry>& entries) {
    platform::IFileSystem& files =
        hooks_.packFileSystem != nullptr ? *hooks_.packFileSystem : platform::PosixFileSystem();
    // Entries are restored into a copy beside the pack, which takes the pack's place in one
    // rename once it is closed with its catalogue: a repair that fails, is stopped or is
    // killed at any instant leaves the pack as it found it or whole. In place, a killed
    // writer leaves the pack's editing flag set, and the catalogue and the entries it names
    // could not both be in place at every instant.
    const std::string copyName = packName + kRepairCopySuffix;
    std::string nativePack, nativeCopy;
    if (!platform::NativePath(packName, nativePack) ||
        !platform::NativePath(copyName, nativeCopy)) {
        AXP::SetLastError(AXP::kErrOpen, "File=%s", packName.c_str());
        FailWithCode();
        return false;
    }
    // What a killed run left: its unfinished copy, or the copy's copy under way.
    files.Remove(nativeCopy);
    files.Remove(nativeCopy + ".part");
    // Earlier versions set an unreadable pack aside under this name while they rebuilt it;
    // one killed between the two left no pack under its name.
    const std::string setAside = packName + kSetAsideSuffix;
    if (platform::PathExists(setAside) && !platform::PathExists(packName))
        platform::RenamePath(setAside, packName);

    // Examined read-only: a repair killed while it only reads leaves the pack untouched.
    AXP::PackFile pack(hooks_.packFileSystem);
    bool readable = pack.Open(packName, true);
    if (!readable && AXP::GetLastErrorCode() == AXP::kErrNotClosed) {
        // A writer was killed: opening it for writing and closing it again tidies it.
        readable = pack.Open(packName, false) && pack.Close() && pack.Open(packName, true);
    }
    if (!readable) pack.Close();
    AXP::PackFile copy(hooks_.packFileSystem);
    bool copying = false;
    auto discardCopy = [&] {
        copy.Close();
        files.Remove(nativeCopy);
    };
    auto abandon = [&] {
        pack.Close();
        discardCopy();
        return false;
    };
    // The copy of a readable pack holds its entries; an unreadable one is rebuilt whole.
    auto beginCopy = [&] {
        const std::string folder = FolderOf(packName);
        if (readable) {
            if (const platform::SysStatus s = platform::CopyFileOver(packName, copyName, files);
                !s) {
                AXP::SetLastError(AXP::kErrWrite, "File=%s, errno=%d", copyName.c_str(), s.error);
                return false;
            }
            platform::MakeWritable(copyName);  // a read-only pack is repaired all the same
            return copy.Open(copyName, false);
        }
        return (folder.empty() || AXP::CreateDirectoryChain(folder)) && copy.Create(copyName);
    };
    std::vector<const RepairEntry*> restored;
    for (const RepairEntry& entry : entries) {
        if (Stopped()) return abandon();
        ShowChecking();
        switch (readable ? ExamineEntry(pack, entry) : EntryState::Restore) {
            case EntryState::Good:
                break;
            case EntryState::Failed:
                FailWithCode();
                return abandon();
            case EntryState::Restore:
                if (!copying && !(copying = beginCopy())) {
                    FailWithCode();
                    return abandon();
                }
                failReason_.clear();
                if (!RestorePackEntry(copy, packName, entry)) {
                    if (!Stopped()) FailFile(packName + "/" + entry.path);
                    return abandon();
                }
                restored.push_back(&entry);
                ++repairedCount_;
                break;
        }
        AddCheckedVolume(entry.size);
    }
    pack.Close();
    if (copying) {
        // A copy whose header could not be written back is not the repaired pack.
        if (!KeepCatalogue(copy, entries, restored) || !copy.Close()) {
            FailWithCode();
            return abandon();
        }
        if (int e = files.Rename(nativeCopy, nativePack)) {
            AXP::SetLastError(AXP::kErrWrite, "File=%s, errno=%d", packName.c_str(), e);
            FailWithCode();
            return abandon();
        }
    }
    if (platform::PathExists(setAside)) platform::DeleteFileAt(setAside);
    return true;
}

bool CRepairWorker::KeepCatalogue(AXP::PackFile& pack, const std::vector<RepairEntry>& entries,
                                  const std::vector<const RepairEntry*>& restored) {
    if (restored.empty()) return true;
    // A list that restores the catalogue itself has the published one, which stands.
    for (const RepairEntry& entry : entries)
        if (NormalisePath(entry.path, true, true) == AXP::kListFileName) return true;
    const bool hadCatalogue = pack.Exists(AXP::kListFileName);
    AXP::Catalogue catalogue;
    if (!AXP::ReadCatalogue(pack, catalogue)) return false;
    // Names as the catalogue writes them, by the entry each one is.
    std::map<std::string, std::string> written;
    for (const auto& [name, listed] : catalogue) written[NormalisePath(name, true, true)] = name;
    bool changed = false;
    auto name = [&](const RepairEntry& entry) {
        const auto it = written.find(NormalisePath(entry.path, true, true));
        AXP::CatalogueEntry& listed = catalogue[it == written.end() ? entry.path : it->second];
        if (listed.size == entry.size && listed.crc == entry.crc && it != written.end()) return;
        listed = {entry.size, entry.crc};
        changed = true;
    };
    // A pack without a catalogue gets one naming every entry the list checked in it.
    if (hadCatalogue) {
        for (const RepairEntry* entry : restored) name(*entry);
    } else {
        for (const RepairEntry& entry : entries) name(entry);
    }
    return !changed || AXP::WriteCatalogue(pack, catalogue);
}

CRepairWorker::EntryState CRepairWorker::ExamineEntry(AXP::PackFile& pack,
                                                      const RepairEntry& entry) {
    AXP::SetLastError(AXP::kErrNone);
    // The size first: an entry of the wrong length is not decoded at all.
    if (pack.Exists(entry.path) && pack.GetFileSize(entry.path, false) != entry.size)
        return EntryState::Restore;
    AXP::IStream* stream = pack.OpenFile(entry.path);
    if (stream == nullptr)
        return EntryItselfIsBad(AXP::GetLastErrorCode()) ? EntryState::Restore : EntryState::Failed;
    AXP::SetLastError(AXP::kErrNone);
    const uint32_t crc = stream->GetCrc();
    const uint32_t code = AXP::GetLastErrorCode();
    stream->Release();
    if (code != AXP::kErrNone)
        return EntryItselfIsBad(code) ? EntryState::Restore : EntryState::Failed;
    return crc == entry.crc ? EntryState::Good : EntryState::Restore;
}

bool CRepairWorker::RestorePackEntry(AXP::PackFile& pack, const std::string& packName,
                                     const RepairEntry& entry) {
    const std::string temp = cacheDir_ + FileNameOf(entry.path);
    if (entry.size == 0) {
        if (!platform::WriteFileReplacing(temp, "")) return false;
    } else if (!FetchContent(entry, packName, temp)) {
        return false;
    }
    bool added = false;
    if (entry.compressType == 0) {
        added = pack.AddFile(temp.c_str(), 0, entry.path, false, true, 0, entry.size);
    } else if (entry.compressType > 0 && entry.compressType <= 0xFF) {
        AXP::ICompressMgr& codecs = AXP::GetCompressManager();
        AXP::ICompress* codec = codecs.GetByType(static_cast<uint8_t>(entry.compressType));
        uint32_t unpacked = 0, compressed = 0;
        added = codec != nullptr &&
                codecs.CompressFile(codec, temp, temp, unpacked, nullptr, 0, false, compressed) &&
                unpacked == entry.size &&
                pack.AddFile(temp.c_str(), 0, entry.path, false, true,
                             static_cast<uint8_t>(entry.compressType), unpacked);
    }
    platform::DeleteFileAt(temp);
    return added;
}

void CRepairWorker::AddCheckedVolume(uint32_t size) {
    const uint32_t before = RoundedPercent(checkedVolume_, list_.totalVolume);
    checkedVolume_ += size;
    const uint32_t after = RoundedPercent(checkedVolume_, list_.totalVolume);
    if (after == before) return;
    channel_.Status(FormatMessage<MessageId::kRepairProgress>(
        download::FormatByteSize(static_cast<int64_t>(checkedVolume_)),
        download::FormatByteSize(static_cast<int64_t>(list_.totalVolume)), repairedCount_.load()));
    channel_.Progress(after);
}

}  // namespace update
