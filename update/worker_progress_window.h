// The message window on a worker's thread that its downloads report to: it shows their
// progress in the main window, and stops the one under way when another thread asks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/messages.h"
#include "update/worker_channel.h"
#include "update/worker_fetch.h"

namespace update {

class WorkerProgressWindow {
  public:
    // Which of the worker's messages show a download.
    struct Display {
        // The transfer's percentage, when its length is known.
        void (WorkerChannel::*bar)(uint32_t percent);
        // Its bytes and speed, at most once a second.
        void (WorkerChannel::*text)(const std::string& text);
        bool stateMovesBar;  // a transfer starting puts the bar at 0, one finishing at 100
    };

    WorkerProgressWindow(const char* className, Display display)
        : className_(className), display_(display) {}
    WorkerProgressWindow(const WorkerProgressWindow&) = delete;
    WorkerProgressWindow& operator=(const WorkerProgressWindow&) = delete;

    // On the worker's thread: makes the window, which `fetch` then reports to and which
    // shows the progress through `channel`; Close destroys it.
    void Open(WorkerFetcher& fetch, WorkerChannel& channel);
    void Close();
    // Any thread: stops the download under way; nothing when the window is closed.
    void PostStop();

  private:
    static intptr_t Proc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam);
    void ShowProgress(download::CAutoDownload& downloader);

    const char* className_;
    Display display_;
    WorkerFetcher* fetch_ = nullptr;
    WorkerChannel* channel_ = nullptr;
    std::atomic<platform::WindowHandle> window_{platform::kNoWindow};
    // Kept from one run to the next: the texts of every run of this worker share one clock.
    uint64_t lastTextTick_ = 0;
};

}  // namespace update
