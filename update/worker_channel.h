// What a worker tells the main window, by the synchronous messages of launch_messages.h.
// Each message is built here alone: texts are UTF-8 and live through the send, a bar
// position is a percentage, never one of the marquee codes the same message carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/messages.h"
#include "update/launch_messages.h"

namespace update {

class WorkerChannel {
  public:
    // One worker's message ids; 0 for a message it does not have.
    struct Ids {
        uint32_t status;
        uint32_t extra;
        uint32_t detail;
        uint32_t progress;
        uint32_t totalProgress;
        uint32_t error;
        uint32_t done;
        uint32_t enableClose;
        uint32_t disableClose;
        uint32_t manualDownload;
    };
    static constexpr Ids kUpdate{WM_LAUNCH_STATUS,         WM_LAUNCH_STATUS2,
                                 WM_LAUNCH_DETAIL,         WM_LAUNCH_PROGRESS,
                                 WM_LAUNCH_TOTAL_PROGRESS, WM_LAUNCH_ERROR,
                                 WM_LAUNCH_DONE,           WM_LAUNCH_ENABLE_CLOSE,
                                 WM_LAUNCH_DISABLE_CLOSE,  WM_LAUNCH_MANUAL_DOWNLOAD};
    static constexpr Ids kRepair{WM_REPAIR_STATUS,
                                 0,
                                 WM_REPAIR_DETAIL,
                                 WM_REPAIR_PROGRESS,
                                 WM_REPAIR_TOTAL_PROGRESS,
                                 WM_REPAIR_ERROR,
                                 WM_REPAIR_DONE,
                                 0,
                                 0,
                                 0};

    explicit WorkerChannel(const Ids& ids) : ids_(ids) {}
    WorkerChannel(const WorkerChannel&) = delete;
    WorkerChannel& operator=(const WorkerChannel&) = delete;

    // The main window; set before the first message.
    void SetWindow(platform::WindowHandle window) { window_ = window; }

    void Status(const std::string& text);
    void Detail(const std::string& text);
    // The extra line: `first` followed by `second`; the detail line shows `first`.
    void Extra(const std::string& first, const std::string& second);
    // The upper bar at `percent` (more than 100 shows as 100).
    void Progress(uint32_t percent);
    // The upper bar running as a marquee, or back at 0.
    void Marquee(bool on);
    // The lower bar at `percent` (more than 100 shows as 100).
    void TotalProgress(uint32_t percent);
    void Error(const std::string& text);
    // Whether the window may be closed (the update forbids it while it writes the client).
    void AllowClose(bool allowed);
    // Asks the window to offer the manual download (posted: the worker does not wait).
    void OfferManualDownload();
    // Asks the window to close (posted).
    void AskClose();

    // The result the window reads when the worker says it is done.
    int result() const { return result_.load(); }
    void SetResult(int result) { result_ = result; }
    // Stores `result`, then tells the window.
    void Done(int result);

  private:
    void SendText(uint32_t message, const std::string& text);
    void SendValue(uint32_t message, uintptr_t value);

    const Ids ids_;
    platform::WindowHandle window_ = platform::kNoWindow;
    std::atomic<int> result_{kResultNotStarted};
};

}  // namespace update
