// The update pipeline end to end in one process: a real update site on 127.0.0.1, real
// packages, the real updater, and a recording stand-in for the main window.
#include "update/launch_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "axp/error.h"
#include "axp/pack_file.h"
#include "axp/package_form.h"
#include "axp/stream.h"
#include "axp/updater.h"
#include "axp/zip_writer.h"
#include "download/create_downloader.h"
#include "download/part_files.h"
#include "platform/messages.h"
#include "platform/process_output.h"
#include "testing/package_builder.h"
#include "testing/python_server.h"
#include "testing/temp_dir.h"
#include "update/launch_messages.h"
#include "update/message_table.h"
#include "update/position_key.h"
#include "update/tests/worker_site_fixture.h"

namespace update {

namespace {

using namespace worker_test;

// The HTTP downloader with a log of every task and the size cap it ran under; it can
// also fail the downloads of URLs that contain a text as a full disk would.
class RecordingDownloader : public download::CAutoDownload {
  public:
    struct Task {
        std::string url;
        int64_t sizeLimit;
    };
    RecordingDownloader(std::vector<Task>* log, std::string diskFullFor)
        : inner_(download::CreateDownloader(0)), log_(log), diskFullFor_(std::move(diskFullFor)) {}

    uint32_t GetKind() override { return inner_->GetKind(); }
    uint32_t GetState() override {
        return diskFull_ ? download::DOWNLOAD_FAILED : inner_->GetState();
    }
    bool GetProgress(int64_t& total, int64_t& done) override {
        return inner_->GetProgress(total, done);
    }
    uint32_t GetSpeed() override { return inner_->GetSpeed(); }
    bool SetTask(const char* url, const char* localPath, platform::WindowHandle window,
                 uint32_t tag) override {
        log_->push_back({url, limit_});
        diskFull_ =
            !diskFullFor_.empty() && std::string(url).find(diskFullFor_) != std::string::npos;
        return inner_->SetTask(url, localPath, window, tag);
    }
    void Reset() override { inner_->Reset(); }
    void Start() override {
        if (!diskFull_) inner_->Start();
    }
    void Stop() override { inner_->Stop(); }
    bool Wait(bool pump) override { return inner_->Wait(pump); }
    void SetSizeLimit(int64_t maxBytes) override {
        limit_ = maxBytes;
        inner_->SetSizeLimit(maxBytes);
    }
    int GetLocalError() override { return diskFull_ ? ENOSPC : inner_->GetLocalError(); }

  private:
    std::unique_ptr<download::CAutoDownload> inner_;
    std::vector<Task>* log_;
    std::string diskFullFor_;
    bool diskFull_ = false;
    int64_t limit_ = 0;
};

// The real updater, except that adding packages or applying them meets a full disk.
class FullDiskUpdater : public AXP::IUpdater {
  public:
    explicit FullDiskUpdater(bool whileAdding) : whileAdding_(whileAdding) {}
    bool VerifyPackageFile(std::string_view path) override {
        return inner_.VerifyPackageFile(path);
    }
    bool AddPatchPackage(std::string_view path, std::string_view extension) override {
        if (whileAdding_) return Full();
        return inner_.AddPatchPackage(path, extension);
    }
    uint32_t GetPendingCount() override { return inner_.GetPendingCount(); }
    bool SetTempDirectory(std::string_view path) override { return inner_.SetTempDirectory(path); }
    bool ApplyPatches(std::string_view, std::string_view, std::string_view,
                      AXP::UpdateProgressCallback) override {
        return Full();
    }
    bool ApplyPatches(std::string_view, std::string_view, std::string_view,
                      AXP::UpdateProgressContextCallback, void*) override {
        return Full();
    }
    bool ComputeFileCrc(std::string_view path, uint32_t& crc, bool skipTrailer) override {
        return inner_.ComputeFileCrc(path, crc, skipTrailer);
    }
    bool ConvertPackageForm(std::string_view from, std::string_view to) override {
        return inner_.ConvertPackageForm(from, to);
    }

  private:
    static bool Full() {
        AXP::SetLastError(AXP::kErrNoSpace, "sealed package cannot be decoded");
        return false;
    }
    AXP::Updater inner_;
    bool whileAdding_;
};

class LaunchWorkerTest : public worker_test::WorkerSiteTest {};

TEST_F(LaunchWorkerTest, ChainOfSealedAndScrambledPackagesWithABackupServer) {
    {
        AXP::PackFile pack;
        fs::create_directories("data");
        ASSERT_TRUE(pack.Create("data/ui.pak"));
        ASSERT_TRUE(pack.AddFile("old", 3, "a.tga", true, true, 0, 0));
        ASSERT_TRUE(pack.AddFile("gone", 4, "b.tga", true, true, 0, 0));
    }
    MakePackage(
        backup_ / "patch/p1.jzq",
        {"0||readme.txt|0|00000005\r\n0|data/ui.pak|a.tga|2|00000008\r\n0||.ver|0|00000008\r\n",
         {{"readme.txt", "hello"}, {"a.tga", "new a v2"}, {".ver", "CN.1.0.1"}}},
        /*sealed=*/true);
    MakePackage(
        site_ / "patch/p2.pkg",
        {"1|data/ui.pak|b.tga|0|00000000\r\n0||.ver|0|00000008\r\n", {{".ver", "CN.1.0.2"}}},
        /*sealed=*/false);
    WritePatchInfo("CN.1.0.2", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq") +
                                   PatchSection("patch_2", "CN.1.0.1", "CN.1.0.2", "p2.pkg"));

    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_TRUE(recorder_.Texts(WM_LAUNCH_ERROR).empty()) << recorder_.Texts(WM_LAUNCH_ERROR)[0];
    EXPECT_EQ(ReadFile(".ver"), "CN.1.0.2");
    EXPECT_EQ(ReadFile("readme.txt"), "hello");
    EXPECT_EQ(PackEntry("data/ui.pak", "a.tga"), "new a v2");
    EXPECT_EQ(PackEntry("data/ui.pak", "b.tga"), "(no entry)");
    // The server list is stored scrambled for the game.
    std::string list = ReadFile("download/server.lst");
    ScrambleBuffer(list.data(), list.size());
    EXPECT_EQ(list, ReadFile(site_ / "server.lst"));
    // Two WM_LAUNCH_DONE: the server-list step's own while running, then the verdict.
    std::vector<int> doneResults;
    for (const Recorded& r : recorder_.messages)
        if (r.message == WM_LAUNCH_DONE) doneResults.push_back(r.result);
    EXPECT_EQ(doneResults, (std::vector<int>{kResultRunning, kResultUpToDate}));
    EXPECT_TRUE(recorder_.HasStatus(GetMessageText(MessageId::kUpdateSucceeded)));
    EXPECT_EQ(recorder_.Texts(WM_LAUNCH_TOTAL_PROGRESS).back(), "100");
}

// An update keeps the run bit of the game script it replaces, and a new script arrives
// with the mode its package records: the game still starts.
TEST_F(LaunchWorkerTest, UpdatedGameScriptsStillRun) {
    const std::string script = "#!/bin/sh\necho game 1.0.1\n";
    fs::create_directories("bin");
    WriteFile("bin/game.sh", "#!/bin/sh\necho game 1.0.0\n");
    fs::permissions("bin/game.sh", fs::perms(0755));
    // The replacement's member records nothing, as a package made on Windows.
    ASSERT_TRUE(axp_test::WritePackage(
        site_ / "patch/p1.jzq", AXP::PackageForm::kSealed,
        "0||bin/game.sh|0|0000001A\r\n"
        "0||bin/tool.sh|0|0000001A\r\n"
        "0||.ver|0|00000008\r\n",
        {{"bin/game.sh", script}, {"bin/tool.sh", script, 0755}, {".ver", "CN.1.0.1"}}));
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
    ASSERT_EQ(Run(), kResultUpToDate);
    for (const char* name : {"bin/game.sh", "bin/tool.sh"}) {
        EXPECT_EQ(fs::status(name).permissions(), fs::perms(0755)) << name;
        std::string out;
        int exitCode = -1;
        EXPECT_EQ(platform::RunForOutput(std::string("./") + name, {}, 30000, 1024, out, exitCode),
                  platform::RunOutcome::Exited)
            << name;
        EXPECT_EQ(exitCode, 0) << name;
        EXPECT_EQ(out, "game 1.0.1\n") << name;
    }
}

// Each worker hears the progress of its own apply, even while another worker exists (a
// second launcher window, a test's idle worker): the progress is never routed through a
// process-wide "current worker".
TEST_F(LaunchWorkerTest, ApplyProgressReachesItsOwnWorker) {
    MakePackage(site_ / "patch/p1.jzq",
                {"0||a.txt|0|00000001\r\n0||b.txt|0|00000001\r\n0||.ver|0|00000008\r\n",
                 {{"a.txt", "a"}, {"b.txt", "b"}, {".ver", "CN.1.0.1"}}},
                true);
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
    std::optional<CLaunchWorker> bystander;
    CLaunchWorker::Hooks hooks;
    // Asked just before the apply starts: the bystander is the newest worker from here on.
    hooks.checkGameRunning = [&] {
        bystander.emplace();
        return false;
    };
    EXPECT_EQ(Run(hooks), kResultUpToDate);
    int updatingFiles = 0;
    for (const std::string& status : recorder_.Texts(WM_LAUNCH_STATUS))
        updatingFiles += status == GetMessageText(MessageId::kUpdatingFiles);
    EXPECT_EQ(updatingFiles, 3);  // one per entry of the plan
    const std::vector<std::string> total = recorder_.Texts(WM_LAUNCH_TOTAL_PROGRESS);
    EXPECT_NE(std::find(total.begin(), total.end(), "33"), total.end());
    EXPECT_NE(std::find(total.begin(), total.end(), "67"), total.end());
}

TEST_F(LaunchWorkerTest, CachedPackagesAreReusedAndDamagedOnesFetchedAgain) {
    MakePackage(site_ / "patch/p1.jzq",
                Versioned({"0||note.txt|0|00000002\r\n", {{"note.txt", "v1"}}}, "CN.1.0.2"), true);
    fs::create_directories("download");
    // A sound package in the cache that no server has any more is used as it is.
    MakePackage(Cached("CN.1.0.0", "CN.1.0.1", "p0.jzq"),
                Versioned({"0||cached.txt|0|00000002\r\n", {{"cached.txt", "ok"}}}, "CN.1.0.1"),
                true);
    // A damaged one is deleted and fetched again.
    WriteFile(Cached("CN.1.0.1", "CN.1.0.2", "p1.jzq"), "JZQ1 truncated and damaged");
    WritePatchInfo("CN.1.0.2", PatchSection("patch_0", "CN.1.0.0", "CN.1.0.1", "p0.jzq") +
                                   PatchSection("patch_1", "CN.1.0.1", "CN.1.0.2", "p1.jzq"));
    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_EQ(ReadFile("cached.txt"), "ok");
    EXPECT_EQ(ReadFile("note.txt"), "v1");
}

TEST_F(LaunchWorkerTest, EmptyChainStillFetchesTheServerList) {
    WritePatchInfo("CN.1.0.0", "");
    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_TRUE(fs::exists("download/server.lst"));
    EXPECT_EQ(ReadFile(".ver"), "CN.1.0.0|first release\r\n");
}

TEST_F(LaunchWorkerTest, SelfUpdateReplacesTheInstalledLauncher) {
    WriteFile("quillgate.exe", "old launcher");
    const std::string next = ReadFile(QG_NEXT_LAUNCHER_BINARY);
    PublishLauncherArchive(next);
    WritePatchInfo("CN.1.0.0", "", "CN.9.1");
    EXPECT_EQ(Run(), kResultLauncherReplaced);
    EXPECT_TRUE(ReadFile("quillgate.exe") == next);
    EXPECT_FALSE(fs::exists("download/launcher-check"));
    EXPECT_EQ(recorder_.Count(WM_LAUNCH_DONE), 1);
    EXPECT_TRUE(recorder_.HasStatus(GetMessageText(MessageId::kLauncherFetched)));
    EXPECT_NE(fs::status("quillgate.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The installed launcher itself starts.
    std::string out;
    int exitCode = -1;
    EXPECT_EQ(platform::RunForOutput("./quillgate.exe", {"--version"}, 30000, 4096, out, exitCode),
              platform::RunOutcome::Exited);
    EXPECT_EQ(exitCode, 0);
}

TEST_F(LaunchWorkerTest, SelfUpdateFailuresLetTheUpdateGoOn) {
    WriteFile("quillgate.exe", "old launcher");
    WritePatchInfo("CN.1.0.0", "", "CN.9.5");
    // No archive on any server: a status line only.
    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_TRUE(recorder_.HasStatus(GetMessageText(MessageId::kLauncherFetchFailed)));

    // An archive without the launcher: message 19, and the update still completes.
    recorder_.messages.clear();
    AXP::ZipWriter zip;
    ASSERT_TRUE(zip.Create(site_ / "quillgate.zip"));
    ASSERT_TRUE(zip.Add("readme.txt", "x", 1, false));
    ASSERT_TRUE(zip.Finish());
    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_EQ(
        recorder_.Texts(WM_LAUNCH_ERROR),
        std::vector<std::string>{FormatMessage<MessageId::kPatchFileBad>("newquillgate.zip", "")});
    EXPECT_EQ(ReadFile("quillgate.exe"), "old launcher");
}

TEST_F(LaunchWorkerTest, FailuresShowTheirMessageAndResult) {
    struct Case {
        const char* name;
        std::function<void(LaunchWorkerTest&)> arrange;
        MessageId message;  // the error shown
        int result;
    } cases[] = {
        {"verinfo missing on every server",
         [](LaunchWorkerTest& t) { fs::remove(t.site_ / "patchinfo.txt"); },
         MessageId::kPatchInfoFetchFailed, kResultFailed},
        {"patchinfo without latest",
         [](LaunchWorkerTest& t) {
             WriteFile(t.site_ / "patchinfo.txt", "[latest]\r\nquillgate=CN.9\r\n");
         },
         MessageId::kPatchInfoBad, kResultFailed},
        {"installed version of another tag",
         [](LaunchWorkerTest&) { WriteFile(".ver", "KR.1.0.0"); }, MessageId::kNoWayToLatest,
         kResultFailed},
        {"no way forward", [](LaunchWorkerTest& t) { t.WritePatchInfo("CN.1.0.5", ""); },
         MessageId::kNoWayToLatest, kResultFailed},
        {"no .ver", [](LaunchWorkerTest&) { fs::remove(".ver"); }, MessageId::kLocalVersionFileBad,
         kResultFailed},
        {"patch on no server",
         [](LaunchWorkerTest& t) {
             t.WritePatchInfo("CN.1.0.1",
                              t.PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
         },
         MessageId::kDownloadFailed, kResultFailed},
        {"patch url without a file name",
         [](LaunchWorkerTest& t) {
             t.WritePatchInfo("CN.1.0.1", "[patch_1]\r\nfrom=CN.1.0.0\r\nto=CN.1.0.1\r\nurl=" +
                                              t.primary_.Url("/") + "\r\n");
         },
         MessageId::kDownloadUrlBad, kResultFailed},
        {"no server list", [](LaunchWorkerTest& t) { fs::remove(t.site_ / "server.lst"); },
         MessageId::kServerListUnavailable, kResultFailed},
        {"no serverlist key",
         [](LaunchWorkerTest& t) {
             WriteFile("quillgate.cfg",
                       "[quillgate]\r\nverinfo=" + t.primary_.Url("/patchinfo.txt") + "\r\n");
         },
         MessageId::kServerListUnavailable, kResultFailed},
        {"apply fails",
         [](LaunchWorkerTest& t) {
             MakePackage(t.site_ / "patch/bad.jzq",
                         {"0|absent.pak|x.txt|0|00000001\r\n", {{"x.txt", "x"}}}, true);
             t.WritePatchInfo("CN.1.0.1",
                              t.PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "bad.jzq"));
         },
         MessageId::kUpdateFailedCode, kResultApplyFailed},
        {"a package whose version file lags behind its step",
         [](LaunchWorkerTest& t) {
             MakePackage(t.site_ / "patch/p5.jzq",
                         {"0||.ver|0|00000008\r\n", {{".ver", "CN.1.0.4"}}}, true);
             t.WritePatchInfo("CN.1.0.5",
                              t.PatchSection("patch_1", "CN.1.0.0", "CN.1.0.5", "p5.jzq"));
         },
         MessageId::kUpdateFailed, kResultApplyFailed},
        {"empty quillgate.cfg", [](LaunchWorkerTest&) { WriteFile("quillgate.cfg", ""); },
         MessageId::kConfigBad, kResultFailed},
        {"binary quillgate.cfg",
         [](LaunchWorkerTest&) {
             WriteFile("quillgate.cfg", std::string("\x7f\0\x01\xfe\xff\x80", 6));
         },
         MessageId::kConfigBad, kResultFailed},
        {"over-long verinfo URL",
         [](LaunchWorkerTest& t) {
             WriteFile("quillgate.cfg", "[quillgate]\r\nverinfo=" +
                                            t.primary_.Url("/" + std::string(2100, 'a')) + "\r\n");
         },
         MessageId::kDownloadUrlBad, kResultFailed},
        {"no download folder can be made",
         [](LaunchWorkerTest&) { WriteFile("download", "a file in the way"); },
         MessageId::kAccessError, kResultFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.messages.clear();
        fs::remove_all("download");
        WriteFile(".ver", "CN.1.0.0");
        WriteConfig("");
        WritePatchInfo("CN.1.0.0", "");
        WriteFile(site_ / "server.lst", "SERVER_BEGIN\r\n");
        c.arrange(*this);
        EXPECT_EQ(Run(), c.result);
        const std::vector<std::string> errors = recorder_.Texts(WM_LAUNCH_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        const std::string format = GetMessageText(c.message);
        const std::string start = format.substr(0, format.find('%'));
        EXPECT_EQ(errors[0].substr(0, start.size()), start);
        EXPECT_EQ(recorder_.Count(WM_LAUNCH_DONE), 0);
        EXPECT_EQ(recorder_.Count(WM_LAUNCH_MANUAL_DOWNLOAD),
                  c.message == MessageId::kDownloadFailed ? 1 : 0);
    }
}

TEST_F(LaunchWorkerTest, DiskSpaceGameCheckAndConfiguration) {
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
    MakePackage(site_ / "patch/p1.jzq", {"0||x.txt|0|00000001\r\n", {{"x.txt", "x"}}}, true);

    CLaunchWorker::Hooks exactly100MiB;
    exactly100MiB.freeDiskBytes = [] { return std::optional<uint64_t>(kRequiredFreeBytes); };
    EXPECT_EQ(Run(exactly100MiB), kResultNoDiskSpace);
    EXPECT_EQ(recorder_.Texts(WM_LAUNCH_ERROR),
              std::vector<std::string>{GetMessageText(MessageId::kNoDiskSpace)});

    recorder_.messages.clear();
    CLaunchWorker::Hooks gameRuns;
    gameRuns.checkGameRunning = [] { return true; };  // the user cancels
    EXPECT_EQ(Run(gameRuns), kResultApplyFailed);
    EXPECT_EQ(recorder_.Texts(WM_LAUNCH_ERROR),
              std::vector<std::string>{GetMessageText(MessageId::kGameRunning)});
    EXPECT_FALSE(fs::exists("x.txt"));

    recorder_.messages.clear();
    fs::remove("quillgate.cfg");
    EXPECT_EQ(Run(), kResultNotStarted);
    EXPECT_EQ(recorder_.Texts(WM_LAUNCH_ERROR),
              std::vector<std::string>{GetMessageText(MessageId::kConfigLoadFailed)});
}

TEST_F(LaunchWorkerTest, SelfUpdateRefusesALauncherThatCannotServe) {
    const std::string next = ReadFile(QG_NEXT_LAUNCHER_BINARY);
    std::string otherMachine = next;
    otherMachine[18] = static_cast<char>(otherMachine[18] ^ 0x7F);  // e_machine
    struct Case {
        const char* name;
        std::string image;
        const char* published;
    } cases[] = {
        {"empty member", "", "CN.9.1"},
        {"text file", "#!/bin/sh\necho CN.9.1\n", "CN.9.1"},
        {"truncated binary", next.substr(0, next.size() / 2), "CN.9.1"},
        {"another machine", otherMachine, "CN.9.1"},
        // A launcher whose built-in version is older than the published one would find
        // itself outdated again after the restart, and restart without end.
        {"claims another version", next, "CN.9.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.messages.clear();
        WriteFile("quillgate.exe", "old launcher");
        PublishLauncherArchive(c.image);
        WritePatchInfo("CN.1.0.0", "", c.published);
        EXPECT_EQ(Run(), kResultUpToDate);
        EXPECT_EQ(recorder_.Texts(WM_LAUNCH_ERROR),
                  std::vector<std::string>{"Access error: quillgate.exe"});
        EXPECT_EQ(ReadFile("quillgate.exe"), "old launcher");
        EXPECT_FALSE(fs::exists("download/launcher-check"));
    }
}

TEST_F(LaunchWorkerTest, ARestartedLauncherDoesNotReplaceItselfAgain) {
    WriteFile("quillgate.exe", "old launcher");
    PublishLauncherArchive(ReadFile(QG_NEXT_LAUNCHER_BINARY));
    WritePatchInfo("CN.1.0.0", "", "CN.9.1");
    CLaunchWorker::Hooks restarted;
    restarted.selfUpdateAllowed = false;
    EXPECT_EQ(Run(restarted), kResultUpToDate);
    EXPECT_FALSE(recorder_.HasStatus(GetMessageText(MessageId::kFetchingLauncher)));
    EXPECT_FALSE(fs::exists("download/quillgate.zip"));
    EXPECT_EQ(ReadFile("quillgate.exe"), "old launcher");
}

TEST_F(LaunchWorkerTest, StepsWhosePackagesShareAFileNameAreEachApplied) {
    fs::create_directories(site_.path() / "patch/a");
    fs::create_directories(site_.path() / "patch/b");
    MakePackage(
        site_ / "patch/a/patch.zip",
        {"0||a.txt|0|00000001\r\n0||.ver|0|00000008\r\n", {{"a.txt", "a"}, {".ver", "CN.1.0.1"}}},
        true);
    MakePackage(
        site_ / "patch/b/patch.zip",
        {"0||b.txt|0|00000001\r\n0||.ver|0|00000008\r\n", {{"b.txt", "b"}, {".ver", "CN.1.0.2"}}},
        true);
    WritePatchInfo("CN.1.0.2", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "a/patch.zip") +
                                   PatchSection("patch_2", "CN.1.0.1", "CN.1.0.2", "b/patch.zip"));
    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_EQ(ReadFile("a.txt"), "a");
    EXPECT_EQ(ReadFile("b.txt"), "b");
    EXPECT_EQ(ReadFile(".ver"), "CN.1.0.2");
}

TEST_F(LaunchWorkerTest, ACachedPackageRefusedAsBadIsFetchedAgainByTheNextRun) {
    MakePackage(site_ / "patch/p1.jzq",
                Versioned({"0||note.txt|0|00000002\r\n", {{"note.txt", "v1"}}}, "CN.1.0.1"), true);
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
    // A copy whose trailer is sound but whose script leaves the client folder.
    fs::create_directories("download");
    const std::string cached = Cached("CN.1.0.0", "CN.1.0.1", "p1.jzq");
    MakePackage(cached, {"0||../escape.txt|0|00000001\r\n", {{"../escape.txt", "x"}}}, true);
    ASSERT_TRUE(AXP::Updater().VerifyPackageFile(cached));

    EXPECT_EQ(Run(), kResultFailed);
    ASSERT_EQ(recorder_.Count(WM_LAUNCH_ERROR), 1);
    EXPECT_FALSE(fs::exists(cached));
    recorder_.messages.clear();
    WriteFile(".ver", "CN.1.0.0");
    EXPECT_EQ(Run(), kResultUpToDate);
    EXPECT_EQ(ReadFile("note.txt"), "v1");
}

TEST_F(LaunchWorkerTest, AFailedServerListKeepsTheLastGoodOne) {
    WritePatchInfo("CN.1.0.0", "");
    fs::create_directories("download");
    WriteFile("download/server.lst", "last good list");
    fs::remove(site_ / "server.lst");
    EXPECT_EQ(Run(), kResultFailed);
    EXPECT_EQ(ReadFile("download/server.lst"), "last good list");

    // An empty answer is no list either.
    recorder_.messages.clear();
    WriteFile(site_ / "server.lst", "");
    WritePatchInfo("CN.1.0.0", "");
    EXPECT_EQ(Run(), kResultFailed);
    EXPECT_EQ(ReadFile("download/server.lst"), "last good list");

    // The list arrives but cannot be stored: the step fails instead of passing.
    recorder_.messages.clear();
    WriteFile(site_ / "server.lst", "SERVER_BEGIN\r\n");
    WritePatchInfo("CN.1.0.0", "");
    fs::create_directories("download/server.lst.part/taken");
    EXPECT_EQ(Run(), kResultFailed);
    EXPECT_EQ(ReadFile("download/server.lst"), "last good list");
    EXPECT_EQ(recorder_.Count(WM_LAUNCH_DONE), 0);
}

TEST_F(LaunchWorkerTest, SmallFilesAreFetchedUnderACapPackagesWithout) {
    MakePackage(site_ / "patch/p1.jzq",
                Versioned({"0||x.txt|0|00000001\r\n", {{"x.txt", "x"}}}, "CN.1.0.1"), true);
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"),
                   "CN.9.5");  // no archive published: its download is tried and fails
    std::vector<RecordingDownloader::Task> tasks;
    CLaunchWorker::Hooks hooks;
    hooks.createDownloader = [&] { return std::make_unique<RecordingDownloader>(&tasks, ""); };
    EXPECT_EQ(Run(hooks), kResultUpToDate);
    std::map<std::string, int64_t> capByFile;
    for (const auto& t : tasks) capByFile[t.url.substr(t.url.rfind('/') + 1)] = t.sizeLimit;
    EXPECT_EQ(capByFile,
              (std::map<std::string, int64_t>{{"patchinfo.txt", kPatchInfoMaxBytes},
                                              {"quillgate.zip", kLauncherArchiveMaxBytes},
                                              {"p1.jzq", 0},
                                              {"server.lst", kServerListMaxBytes}}));
}

TEST_F(LaunchWorkerTest, AFullDiskIsNamedAndSendsNobodyToTheWebsite) {
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
    std::vector<RecordingDownloader::Task> tasks;
    CLaunchWorker::Hooks hooks;
    hooks.createDownloader = [&] {
        return std::make_unique<RecordingDownloader>(&tasks, "p1.jzq");
    };
    EXPECT_EQ(Run(hooks), kResultFailed);
    EXPECT_EQ(recorder_.Texts(WM_LAUNCH_ERROR),
              std::vector<std::string>{GetMessageText(MessageId::kNoDiskSpace)});
    EXPECT_EQ(recorder_.Count(WM_LAUNCH_MANUAL_DOWNLOAD), 0);
    // Nor does a full disk while the package is unpacked or applied blame the package.
    MakePackage(site_ / "patch/p1.jzq",
                Versioned({"0||x.txt|0|00000001\r\n", {{"x.txt", "x"}}}, "CN.1.0.1"), true);
    for (const bool whileAdding : {true, false}) {
        recorder_.messages.clear();
        FullDiskUpdater full(whileAdding);
        EXPECT_EQ(Run({}, &full), whileAdding ? kResultFailed : kResultApplyFailed);
        EXPECT_EQ(recorder_.Texts(WM_LAUNCH_ERROR),
                  std::vector<std::string>{GetMessageText(MessageId::kNoDiskSpace)});
    }
    // No backup server can mend a full disk.
    EXPECT_EQ(
        std::count_if(tasks.begin(), tasks.end(),
                      [](const auto& t) { return t.url.find("p1.jzq") != std::string::npos; }),
        1);
}

// Once the client is up to date the download folder keeps nothing an update downloaded:
// the packages of this run and of earlier ones and the download engine's resume files go,
// whether the engine is on or not. A run that fails keeps them for the next one.
TEST_F(LaunchWorkerTest, AnUpToDateClientKeepsNoPackagesOrResumeFilesInTheDownloadFolder) {
    MakePackage(site_ / "patch/p1.jzq",
                Versioned({"0||note.txt|0|00000002\r\n", {{"note.txt", "v1"}}}, "CN.1.0.1"), true);
    WritePatchInfo("CN.1.0.1", PatchSection("patch_1", "CN.1.0.0", "CN.1.0.1", "p1.jzq"));
    auto filesOfDownloadFolder = [] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator("download"))
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        return names;
    };
    const std::string pending = Cached("CN.1.0.0", "CN.1.0.1", "p1.jzq");
    const std::set<std::string> leftovers = {
        fs::path(Cached("CN.0.9.0", "CN.1.0.0", "p0.jzq")).filename().string(),
        fs::path(pending).filename().string() + ".$p4p$",
        fs::path(pending).filename().string() + ".$finfo$",
        fs::path(pending).filename().string() + ".$fmap$",
        "old.pkg.$p4p$",
        "quillgate.zip"};  // an earlier self-update's launcher archive
    // The player's own package (the repair's local source) and files of no update's.
    const std::set<std::string> others = {"mine.patch", "notes-v2.txt", "a-b-c.txt"};
    fs::create_directories("download");
    for (const std::set<std::string>& names : {leftovers, others})
        for (const std::string& name : names) WriteFile("download/" + name, "kept?");

    // The package is not on the site: the run fails and keeps everything.
    fs::rename(site_ / "patch/p1.jzq", site_ / "patch/later.jzq");
    ASSERT_EQ(Run(), kResultFailed);
    std::set<std::string> after = filesOfDownloadFolder();
    for (const std::set<std::string>& names : {leftovers, others})
        for (const std::string& name : names) EXPECT_EQ(after.count(name), 1u) << name;

    fs::rename(site_ / "patch/later.jzq", site_ / "patch/p1.jzq");
    recorder_.messages.clear();
    ASSERT_EQ(Run(), kResultUpToDate);
    EXPECT_EQ(ReadFile("note.txt"), "v1");
    after = filesOfDownloadFolder();
    for (const std::string& name : leftovers) EXPECT_EQ(after.count(name), 0u) << name;
    EXPECT_EQ(after.count(fs::path(pending).filename().string()), 0u) << "the applied package";
    for (const std::string& name : others) EXPECT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.count("server.lst"), 1u) << "the game's server list";
}

TEST_F(LaunchWorkerTest, PartFilesOfAKilledRunAreRemoved) {
    {
        TempDir probe("qg_part_probe");
        WriteFile(probe / (std::string("x") + download::kDownloadPartSuffix), "partial");
        if (download::RemoveStalePartFiles(probe.path().string()) == 0)
            GTEST_SKIP() << "this downloader does not remove part files yet";
    }
    WritePatchInfo("CN.1.0.0", "");
    fs::create_directories("download/cache");
    const std::string suffix = download::kDownloadPartSuffix;
    const std::vector<std::string> parts = {"download/p1.jzq" + suffix, "download/cache/x" + suffix,
                                            "readme.txt" + suffix};
    for (const std::string& p : parts) WriteFile(p, "partial");
    WriteFile("download/keep.txt", "kept");
    EXPECT_EQ(Run(), kResultUpToDate);
    for (const std::string& p : parts) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(ReadFile("download/keep.txt"), "kept");
}

}  // namespace

}  // namespace update
