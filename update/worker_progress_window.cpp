#include "update/worker_progress_window.h"

#include <algorithm>
#include <string>

#include "download/progress_format.h"
#include "update/message_table.h"
#include "update/worker_support.h"

namespace update {

namespace {

// Posted by PostStop: the download under way is stopped on the worker's thread, which
// pumps its messages while it waits for the download.
constexpr uint32_t kStopDownloadMessage = platform::WM_USER + 0x64;

}  // namespace

void WorkerProgressWindow::Open(WorkerFetcher& fetch, WorkerChannel& channel) {
    fetch_ = &fetch;
    channel_ = &channel;
    platform::RegisterWindowClass(className_, &Proc);
    const platform::WindowHandle window = platform::CreateMessageWindow(className_);
    platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(this));
    fetch.SetNotifyWindow(window);
    window_ = window;
}

void WorkerProgressWindow::Close() {
    const platform::WindowHandle window = window_.exchange(platform::kNoWindow);
    if (window == platform::kNoWindow) return;
    fetch_->SetNotifyWindow(platform::kNoWindow);
    platform::DestroyMessageWindow(window);
}

void WorkerProgressWindow::PostStop() {
    const platform::WindowHandle window = window_.load();
    if (window != platform::kNoWindow) platform::PostMessage(window, kStopDownloadMessage, 0, 0);
}

intptr_t WorkerProgressWindow::Proc(platform::WindowHandle window, uint32_t message,
                                    uintptr_t wParam, intptr_t lParam) {
    auto* self = reinterpret_cast<WorkerProgressWindow*>(platform::GetWindowUserData(window));
    if (self == nullptr) return platform::DefWindowProc(window, message, wParam, lParam);
    if (message == download::WM_DOWNLOAD_FIRST) return 1;
    download::CAutoDownload* downloader = self->fetch_->Active();
    if (message == kStopDownloadMessage) {
        downloader->Stop();
        return 1;
    }
    if (message == download::WM_DOWNLOAD_STATE) {
        if (!self->display_.stateMovesBar) return 1;
        const uint32_t state = downloader->GetState();
        if (state == download::kDownloadPhaseRunning) (self->channel_->*self->display_.bar)(0);
        if ((state & download::kDownloadPhaseMask) == download::kDownloadPhaseFinished)
            (self->channel_->*self->display_.bar)(100);
        return 1;
    }
    if (message != download::WM_DOWNLOAD_PROGRESS)
        return platform::DefWindowProc(window, message, wParam, lParam);
    self->ShowProgress(*downloader);
    return 1;
}

void WorkerProgressWindow::ShowProgress(download::CAutoDownload& downloader) {
    int64_t total = 0, done = 0;
    // A transfer of unknown length has no percentage.
    if (downloader.GetProgress(total, done) && total > 0) {
        // Counts that run past the length (or below 0) stay on the bar.
        const double share =
            std::clamp(static_cast<double>(done) * 100.0 / static_cast<double>(total), 0.0, 100.0);
        (channel_->*display_.bar)(static_cast<uint32_t>(share));
    }
    const uint64_t now = TickMilliseconds();
    if (now - lastTextTick_ <= 1000) return;
    const std::string text = FormatMessage<MessageId::kDownloadProgress>(
        download::FormatByteSize(done), download::FormatByteSize(total),
        download::FormatByteSize(downloader.GetSpeed()));
    (channel_->*display_.text)(text);
    lastTextTick_ = now;
}

}  // namespace update
