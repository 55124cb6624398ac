#include "update/worker_channel.h"

#include <algorithm>

namespace update {

void WorkerChannel::SendText(uint32_t message, const std::string& text) {
    platform::SendMessage(window_, message, reinterpret_cast<uintptr_t>(text.c_str()), 0);
}

void WorkerChannel::SendValue(uint32_t message, uintptr_t value) {
    if (message != 0) platform::SendMessage(window_, message, value, 0);
}

void WorkerChannel::Status(const std::string& text) { SendText(ids_.status, text); }

void WorkerChannel::Detail(const std::string& text) { SendText(ids_.detail, text); }

void WorkerChannel::Extra(const std::string& first, const std::string& second) {
    if (ids_.extra == 0) return;
    platform::SendMessage(window_, ids_.extra, reinterpret_cast<uintptr_t>(first.c_str()),
                          reinterpret_cast<intptr_t>(second.c_str()));
}

// A position past the end would otherwise reach the window as a marquee code.
void WorkerChannel::Progress(uint32_t percent) {
    SendValue(ids_.progress, std::min<uint32_t>(percent, 100));
}

void WorkerChannel::Marquee(bool on) { SendValue(ids_.progress, on ? MARQUEE_ON : MARQUEE_OFF); }

void WorkerChannel::TotalProgress(uint32_t percent) {
    SendValue(ids_.totalProgress, std::min<uint32_t>(percent, 100));
}

void WorkerChannel::Error(const std::string& text) { SendText(ids_.error, text); }

void WorkerChannel::AllowClose(bool allowed) {
    SendValue(allowed ? ids_.enableClose : ids_.disableClose, 0);
}

void WorkerChannel::OfferManualDownload() {
    if (ids_.manualDownload != 0) platform::PostMessage(window_, ids_.manualDownload, 0, 0);
}

void WorkerChannel::AskClose() { platform::PostMessage(window_, WM_CLOSE, 0, 0); }

void WorkerChannel::Done(int result) {
    result_ = result;
    SendValue(ids_.done, 0);
}

}  // namespace update
