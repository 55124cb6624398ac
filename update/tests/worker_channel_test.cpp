// What the workers' channel puts on the wire, as the main window receives it.
#include "update/worker_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace update {

namespace {

// One message as the window got it, with the channel's result at that moment.
struct Received {
    uint32_t message;
    uintptr_t value;
    std::string text;
    int result;
};

class Window {
  public:
    std::vector<Received> received;
    const WorkerChannel* channel = nullptr;

    static intptr_t Proc(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
        if (auto* self = reinterpret_cast<Window*>(platform::GetWindowUserData(w)))
            return self->Take(m, wp, lp);
        return platform::DefWindowProc(w, m, wp, lp);
    }

  private:
    intptr_t Take(uint32_t m, uintptr_t wp, intptr_t lp) {
        const bool oneText = m == WM_LAUNCH_STATUS || m == WM_LAUNCH_DETAIL || m == WM_LAUNCH_ERROR;
        std::string text =
            oneText || m == WM_LAUNCH_STATUS2 ? reinterpret_cast<const char*>(wp) : "";
        // Only the extra line carries a second text; the others leave lParam 0.
        if (m == WM_LAUNCH_STATUS2) text += std::string("|") + reinterpret_cast<const char*>(lp);
        if (oneText) {
            EXPECT_EQ(lp, 0);
        }
        received.push_back({m, wp, text, channel->result()});
        return 0;
    }
};

class WorkerChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::RegisterWindowClass("TEST_CHANNEL_WINDOW", &Window::Proc);
        handle_ = platform::CreateMessageWindow("TEST_CHANNEL_WINDOW");
        platform::SetWindowUserData(handle_, reinterpret_cast<intptr_t>(&window_));
    }
    void TearDown() override { platform::DestroyMessageWindow(handle_); }

    Window window_;
    platform::WindowHandle handle_ = platform::kNoWindow;
};

// A position past the end must never reach the window as one of the marquee codes that
// the same message carries.
TEST_F(WorkerChannelTest, BarPositionsStayPercentages) {
    WorkerChannel channel(WorkerChannel::kUpdate);
    window_.channel = &channel;
    channel.SetWindow(handle_);
    const struct {
        uint32_t sent;
        bool total;
        uintptr_t shown;
    } cases[] = {
        {0, false, 0},       {37, false, 37},     {100, false, 100},  {101, false, 100},
        {10001, false, 100}, {10002, false, 100}, {10001, true, 100}, {64, true, 64},
    };
    for (const auto& c : cases) {
        window_.received.clear();
        if (c.total)
            channel.TotalProgress(c.sent);
        else
            channel.Progress(c.sent);
        ASSERT_EQ(window_.received.size(), 1u);
        EXPECT_EQ(window_.received[0].message,
                  c.total ? WM_LAUNCH_TOTAL_PROGRESS : WM_LAUNCH_PROGRESS)
            << c.sent;
        EXPECT_EQ(window_.received[0].value, c.shown) << c.sent;
    }
    window_.received.clear();
    channel.Marquee(true);
    channel.Marquee(false);
    ASSERT_EQ(window_.received.size(), 2u);
    EXPECT_EQ(window_.received[0].value, MARQUEE_ON);
    EXPECT_EQ(window_.received[1].value, MARQUEE_OFF);
}

TEST_F(WorkerChannelTest, EachWorkerSendsItsOwnMessagesAndTheResultBeforeDone) {
    WorkerChannel update(WorkerChannel::kUpdate);
    window_.channel = &update;
    update.SetWindow(handle_);
    update.SetResult(kResultRunning);
    update.Status("s");
    update.Extra("a", "b");
    update.Detail("");
    update.Error("e");
    update.Done(kResultUpToDate);
    ASSERT_EQ(window_.received.size(), 5u);
    EXPECT_EQ(window_.received[0].text, "s");
    EXPECT_EQ(window_.received[1].text, "a|b");
    EXPECT_EQ(window_.received[2].message, WM_LAUNCH_DETAIL);
    EXPECT_EQ(window_.received[3].message, WM_LAUNCH_ERROR);
    EXPECT_EQ(window_.received[4].message, WM_LAUNCH_DONE);
    // The window reads the result when it hears the worker is done.
    EXPECT_EQ(window_.received[4].result, kResultUpToDate);

    window_.received.clear();
    WorkerChannel repair(WorkerChannel::kRepair);
    window_.channel = &repair;
    repair.SetWindow(handle_);
    repair.Status("s");
    repair.Extra("a", "b");  // the repair has no extra line
    repair.AllowClose(false);
    repair.TotalProgress(5);
    repair.Done(1);
    ASSERT_EQ(window_.received.size(), 3u);
    EXPECT_EQ(window_.received[0].message, WM_REPAIR_STATUS);
    EXPECT_EQ(window_.received[1].message, WM_REPAIR_TOTAL_PROGRESS);
    EXPECT_EQ(window_.received[2].message, WM_REPAIR_DONE);
    EXPECT_EQ(window_.received[2].result, 1);
}

}  // namespace

}  // namespace update
