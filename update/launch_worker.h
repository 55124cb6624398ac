// The update pipeline: on a thread of its own it checks free disk space, fetches the
// patch-information file, plans the patch chain, replaces the launcher when a newer one
// is published, downloads and applies the patch packages and fetches the server list.
// It reports every step to the main window by synchronous messages (update/launch_messages.h)
// and leaves a result that the window reads when WM_LAUNCH_DONE arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/auto_download.h"
#include "platform/messages.h"
#include "update/client_work_gate.h"
#include "update/launch_messages.h"
#include "update/launcher_config.h"
#include "update/patch_info.h"
#include "update/release_trust.h"
#include "update/signature.h"
#include "update/version.h"
#include "update/worker_channel.h"
#include "update/worker_fetch.h"
#include "update/worker_progress_window.h"

namespace AXP {
class IUpdater;
}

namespace update {

inline constexpr const char* kLaunchCommandWindowClass = "LAUNCH_CMD_WINDOW_CLASS";
// Less than this many free bytes (or exactly this many) stops the update.
inline constexpr uint64_t kRequiredFreeBytes = 104857600;
// Caps of the files that are small by nature; a longer answer is refused (patch packages
// have none). Each leaves a wide margin over any real file.
inline constexpr int64_t kPatchInfoMaxBytes = 16ll << 20;
inline constexpr int64_t kServerListMaxBytes = 4ll << 20;
inline constexpr int64_t kLauncherArchiveMaxBytes = 256ll << 20;
// The self-update's launcher archive, as it is kept in the download folder.
inline constexpr const char* kLauncherArchiveName = "quillgate.zip";

class CLaunchWorker {
  public:
    // Hooks to the parts of the launcher around the pipeline; each may be empty.
    struct Hooks {
        // Runs the start-up command-line check again; false refuses, with the text.
        std::function<bool(std::string& errorText)> commandLineCheck;
        // Shows a modal message (a refused command line).
        std::function<void(const std::string& text)> showMessage;
        // Asks the user to close a running game; true means cancelled (stop the update).
        std::function<bool()> checkGameRunning;
        // Free bytes for the launcher's drive; empty asks the file system.
        std::function<std::optional<uint64_t>()> freeDiskBytes;
        // Configures each new downloader (tests shorten time-outs).
        std::function<void(download::CAutoDownload&)> configureDownloader;
        // Makes the downloader; empty makes the HTTP one (tests wrap it).
        DownloaderMaker createDownloader;
        // Makes the download engine's downloader when the configuration turns the engine on;
        // empty makes the usual one. None means no engine: packages come over HTTP.
        DownloaderMaker createEngineDownloader;
        // False in a launcher restarted by a self-update of this run: it never replaces
        // itself again, so a faulty publication cannot restart launchers without end.
        bool selfUpdateAllowed = true;
        // The running launcher's own version, compared with the newest published one.
        std::string launcherVersion = kLauncherVersionText;
        // Called on the pipeline thread as its very last step, whatever the result.
        std::function<void()> finished;
        // Called on the caller's thread once the configuration is loaded, before the
        // downloaders are made (the launcher sets the download engine up from it).
        std::function<void(const LauncherConfig&)> configured;
    };

    CLaunchWorker();
    ~CLaunchWorker();  // waits for the thread
    CLaunchWorker(const CLaunchWorker&) = delete;
    CLaunchWorker& operator=(const CLaunchWorker&) = delete;

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Loads the configuration (on the caller's thread, which owns `dialog`), creates the
    // downloader and starts the pipeline thread. When the configuration cannot be loaded
    // it sends WM_LAUNCH_ERROR with MessageId::kConfigLoadFailed and starts nothing (false);
    // so it does when another writer holds the client (the process's ClientWorkGate, whose
    // pass the thread holds until it ends, and marks the client up to date on result 2).
    bool Start(platform::WindowHandle dialog, AXP::IUpdater* updater, const char* configFileName);

    // Waits for the pipeline thread to end (if it was started).
    void Join();

    int result() const { return channel_.result(); }
    const LauncherConfig& config() const { return config_; }

  private:
    void Run();
    // Once the client is up to date: the packages and the download engine's resume files
    // in the download folder, which no later run needs.
    void RemoveUpdateLeftovers();
    bool CheckDiskSpace();
    bool FetchPatchInfo();
    bool PlanUpdate();
    uint32_t SelfUpdate();
    bool FetchPatches();
    bool ApplyPatches();
    bool FetchServerList();
    // The file at `url`, then the same object on each backup server.
    FetchSource Everywhere(const std::string& url) const;
    bool signedSite() const { return publicKey_.has_value(); }
    bool CheckSerial();
    // Refuses a server list older than the newest one seen and keeps its serial.
    bool CheckServerListSerial(uint64_t serial);
    bool InstallLauncher(const std::string& image);
    bool CheckInstalledVersion();
    static void ApplyProgress(void* context, const char* packName, const char* entryName,
                              uint32_t operation);

    Hooks hooks_;
    LauncherConfig config_;
    AXP::IUpdater* updater_ = nullptr;
    // The HTTP downloader, and the download engine's for the packages (none when the
    // engine is off); the command window shows the progress of the one whose transfer runs.
    WorkerFetcher fetch_;
    // The main window hears of every step here, and of each download's progress.
    WorkerChannel channel_{WorkerChannel::kUpdate};
    WorkerProgressWindow progressWindow_{kLaunchCommandWindowClass,
                                         {&WorkerChannel::Progress, &WorkerChannel::Detail, false}};
    std::thread thread_;
    ClientWorkGate::Pass pass_;  // held by the pipeline thread until its end

    std::string configFileName_;
    std::string installedRaw_;
    VersionNumber installedVersion_;
    PatchInfo info_;
    std::string newLauncherZipPath_;
    std::vector<PatchStep> chain_;
    uint32_t applyTotal_ = 0;
    uint32_t applyCounter_ = 0;
    std::optional<PublicKey> publicKey_;
    std::string verifiedPatchInfo_;  // the bytes whose signature verified
};

}  // namespace update
