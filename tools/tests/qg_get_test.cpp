// qg-get as a process: killed at random moments and run again, the file comes out whole;
// its exit status says whether it did; a second one fetches from the first one's block server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "engine/resume_state.h"
#include "platform/http_transfer.h"
#include "testing/http_reply.h"
#include "testing/mirror_log.h"
#include "testing/program_server.h"
#include "testing/python_server.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"

namespace {

using testing_support::Md5Hex;
using testing_support::MirrorLog;
using testing_support::MirrorSentBytes;
using testing_support::PythonServer;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::SpawnProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile) {
    return SpawnProgram(QG_GET_BINARY, args, errFile);
}

int ExitCode(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class QgGetTest : public ::testing::Test {
  protected:
    std::string Site(const std::string& name, const std::string& data) {
        std::filesystem::create_directories(dir_.path() / "site");
        std::ofstream(dir_ / ("site/" + name), std::ios::binary) << data;
        return dir_ / "site";
    }
    // A mirror of its own in DIR/NAME/site: its logs go to DIR/NAME. With a gate its bodies
    // wait until that file exists.
    std::unique_ptr<PythonServer> MirrorIn(const char* name, const std::string& data,
                                           const char* rate, bool withBlockList = false,
                                           const std::string& gate = "") {
        const std::filesystem::path site = dir_.path() / name / "site";
        std::filesystem::create_directories(site);
        std::ofstream(site / "f.bin", std::ios::binary) << data;
        if (withBlockList) {
            EXPECT_EQ(ExitCode(Spawn({"--make-blocks", site / "f.bin"}, dir_ / "make.log")), 0)
                << ReadFile(dir_ / "make.log");
        }
        std::vector<std::string> args = {site.string(), "good", rate};
        if (!gate.empty()) args.push_back(gate);
        return std::make_unique<PythonServer>(QG_MIRROR_SERVER, args);
    }
    TempDir dir_{"qg_get"};
};

TEST_F(QgGetTest, KilledRunsResumeToTheRightFile) {
    const std::string data = RandomBytes(3 << 20, 11);
    PythonServer server(QG_MIRROR_SERVER, {Site("f.bin", data), "good", "1000000"});
    const std::string out = dir_ / "out.bin";
    const std::string err = dir_ / "stderr.log";
    std::mt19937 random(std::random_device{}());
    for (int kill = 0; kill < 3; ++kill) {
        const pid_t child = Spawn({server.Url("/f.bin"), "-o", out}, err);
        // A random moment of the run: while it starts, mid-way, or near the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1200));
        ::kill(child, SIGKILL);
        ExitCode(child);
        if (std::filesystem::exists(out)) break;  // finished before the kill
    }
    if (!std::filesystem::exists(out)) {
        EXPECT_EQ(ExitCode(Spawn({server.Url("/f.bin"), "-o", out}, err)), 0) << ReadFile(err);
    }
    EXPECT_TRUE(ReadFile(out) == data);
    // Some later run asked for the rest only, not the whole file again.
    const std::string asked = ReadFile(MirrorLog(dir_.path(), "good", server.port(), ".count"));
    EXPECT_NE(asked.find("bytes="), std::string::npos) << asked;
    for (const char* suffix : {".$p4p$", ".$finfo$", ".$fmap$"}) {
        EXPECT_FALSE(std::filesystem::exists(out + suffix)) << suffix;
    }
}

TEST_F(QgGetTest, ExitStatusSaysWhetherTheFileIsComplete) {
    const std::string data = RandomBytes(200000, 12);
    PythonServer server(QG_MIRROR_SERVER, {Site("f.bin", data), "good"});
    const std::string err = dir_ / "stderr.log";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "-o OUT" follows when `out` is set
        std::string out;
        int exit;
    };
    const std::string good = server.Url("/f.bin"), bad = server.Url("/nope");
    const Case cases[] = {
        {"complete", {good}, "a", 0},
        {"second mirror", {bad, good}, "b", 0},
        {"missing", {bad}, "c", 1},
        {"digest matches", {good, "--md5", Md5Hex(data)}, "m", 0},
        {"digest differs", {good, "--md5", Md5Hex("x")}, "w", 1},
        {"no output", {good}, "", 2},
        {"no url", {"-o", dir_ / "d"}, "", 2},
        {"bad digest", {good, "--md5", "xyz"}, "e", 2},
        {"bad count", {good, "--connections", "0"}, "e", 2},
        {"unknown option", {good, "--fast"}, "e", 2},
        {"file over the size limit", {good, "--max-size", "100000"}, "l", 1},
        {"bad size limit", {good, "--max-size", "0"}, "e", 2},
        // A list digest given: the list beside the file must be there and match.
        {"no block list to match", {good, "--blocks-sha256", std::string(64, '0')}, "s", 1},
        {"bad list digest", {good, "--blocks-sha256", "xyz"}, "e", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        const std::string out = c.out.empty() ? "" : dir_ / c.out;
        if (!out.empty()) args.insert(args.end(), {"-o", out});
        EXPECT_EQ(ExitCode(Spawn(args, err)), c.exit) << ReadFile(err);
        if (c.exit == 0) {
            EXPECT_TRUE(ReadFile(out) == data);
        } else if (!out.empty()) {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST_F(QgGetTest, EveryUrlIsAMirrorFetchedFromAtOnce) {
    const std::string data = RandomBytes(4 << 20, 13);
    std::vector<std::unique_ptr<PythonServer>> mirrors;
    std::vector<std::string> args;
    for (const char* name : {"a", "b"}) {
        mirrors.push_back(MirrorIn(name, data, "1000000"));
        args.push_back(mirrors.back()->Url("/f.bin"));
    }
    const std::string out = dir_ / "out.bin";
    args.insert(args.end(), {"-o", out});
    const std::string err = dir_ / "stderr.log";
    ASSERT_EQ(ExitCode(Spawn(args, err)), 0) << ReadFile(err);
    EXPECT_TRUE(ReadFile(out) == data);
    for (size_t i = 0; i < mirrors.size(); ++i) {
        const std::filesystem::path root = dir_.path() / (i == 0 ? "a" : "b");
        EXPECT_NE(ReadFile(MirrorLog(root, "good", mirrors[i]->port(), ".count")).find("bytes="),
                  std::string::npos)
            << root << " was not asked for a range";
    }
}

// A state that claims more than any file could hold (one-byte blocks of 2^50 bytes would
// be 2^50 bits of block flags) is not trusted: the download starts afresh and completes.
TEST_F(QgGetTest, HostileResumeStateStartsAfresh) {
    const std::string data = RandomBytes(300000, 15);
    PythonServer server(QG_MIRROR_SERVER, {Site("f.bin", data), "good"});
    const std::string url = server.Url("/f.bin");
    const std::string err = dir_ / "stderr.log";
    const std::string openRegion =
        "[FileInfo]\r\nRegionCompleted=0\r\nRegionUnCompleted=1\r\n"
        "[UnCompleted.0]\r\nStart=0\r\nLength=1\r\n";
    struct Case {
        const char* name;
        std::string blockSize, length;
    } cases[] = {
        {"one-byte blocks of 2^50 bytes", "1", "1125899906842624"},
        {"2^31-1-byte blocks of 2^63-1 bytes", "2147483647", "9223372036854775807"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ / ("out" + std::to_string(n++));
        WriteFile(out + ".$finfo$", "[FileInfo]\r\nBlockSize=" + c.blockSize + "\r\nLength=" +
                                        c.length + "\r\nDlMode=0\r\nURL=" + url + "\r\n");
        WriteFile(out + ".$fmap$", openRegion);
        WriteFile(out + ".$p4p$", "");
        EXPECT_EQ(ExitCode(Spawn({url, "-o", out}, err)), 0) << ReadFile(err);
        EXPECT_TRUE(ReadFile(out) == data);
        EXPECT_FALSE(std::filesystem::exists(out + ".$finfo$"));
    }
}

// Polls `ready` until it holds or the child ends; the time-out is only a safety net.
bool WaitWhileRunning(pid_t child, const std::function<bool()>& ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (ready()) return true;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The port `child` names in its log `errFile` after `prefix`, waited for while it runs; 0
// when it ends without naming one.
unsigned PortNamedIn(pid_t child, const std::string& errFile, const std::string& prefix) {
    unsigned port = 0;
    WaitWhileRunning(child, [&] {
        const std::string log = ReadFile(errFile);
        const size_t line = log.find(prefix);
        if (line != std::string::npos) std::sscanf(log.c_str() + line + prefix.size(), "%u", &port);
        return port != 0;
    });
    return port;
}

// Leaves the state of an interrupted download of `data` from `url` at `target`, whose back
// half has arrived.
void LeaveBackHalfHeld(const std::string& target, const std::string& url, const std::string& data,
                       const std::string& md5) {
    constexpr int32_t kBlock = 256 * 1024;
    const int32_t blocks = static_cast<int32_t>(data.size() / kBlock), half = blocks / 2;
    engine::ResumeFiles files(target);
    engine::FileDescription d;
    d.blockSize = kBlock;
    d.length = static_cast<int64_t>(data.size());
    d.url = url;
    d.md5 = md5;
    ASSERT_TRUE(files.OpenData());
    const int64_t from = int64_t{half} * kBlock;
    ASSERT_EQ(files.WriteData(from, data.data() + from, data.size() - from),
              static_cast<int64_t>(data.size() - from));
    files.CloseData();
    ASSERT_TRUE(files.SaveDescription(d));
    ASSERT_TRUE(files.SaveRegionMap({{half, blocks - half, blocks, engine::RegionState::Confirmed},
                                     {0, half, 0, engine::RegionState::Unscheduled}}));
}

TEST_F(QgGetTest, SecondEngineFetchesFromTheFirstOnesBlockServer) {
    const std::string data = RandomBytes(4 << 20, 14);
    const std::string md5 = Md5Hex(data);
    // A mirror for each engine, so that each log tells what went to whom. Each publishes
    // the file's block list beside it: an engine serves only bytes that passed their hash.
    std::vector<std::unique_ptr<PythonServer>> mirrors;
    mirrors.push_back(MirrorIn("a", data, "200000", true));
    mirrors.push_back(MirrorIn("b", data, "400000", true));
    // The first engine resumes a download whose back half it holds and fetches the front
    // with one slow connection, for seconds. The first range the second engine asks a peer
    // for is the back half of the file, so the first has it to give from its start.
    const std::string firstOut = dir_ / "first.bin";
    LeaveBackHalfHeld(firstOut, mirrors[0]->Url("/f.bin"), data, md5);
    // An engine publishes what it holds only with a lookup server; this one knows nothing.
    WriteFile(dir_ / "nothing", "FAILED");
    PythonServer firstLookup(QG_LOOKUP_SERVER, {dir_ / "nothing", dir_ / "first.request"});
    const std::string firstErr = dir_ / "first.log";
    const pid_t first = Spawn({mirrors[0]->Url("/f.bin"), "-o", firstOut, "--md5", md5, "--lookup",
                               firstLookup.host(), "--connections", "1"},
                              firstErr);
    const unsigned port = PortNamedIn(first, firstErr, "block server port ");
    const bool serving = port != 0;
    if (!serving) ::kill(first, SIGKILL);
    ASSERT_TRUE(serving) << ReadFile(firstErr);

    // The second engine's lookup names the first one's block server, under the file's key.
    WriteFile(dir_ / "peer", "Length=" + std::to_string(data.size()) + "\r\n\r\nhttp://127.0.0.1:" +
                                 std::to_string(port) + "/" + md5 + "\tkind=peer\r\n");
    PythonServer secondLookup(QG_LOOKUP_SERVER, {dir_ / "peer", dir_ / "second.request"});
    const std::string secondErr = dir_ / "second.log";
    const std::string out = dir_ / "second.bin";
    // One connection to its mirror: the peer joins once the length is known, and finds the
    // back half of the file still open then.
    EXPECT_EQ(ExitCode(Spawn({mirrors[1]->Url("/f.bin"), "-o", out, "--md5", md5, "--lookup",
                              secondLookup.host(), "--connections", "1"},
                             secondErr)),
              0)
        << ReadFile(secondErr);
    EXPECT_EQ(ExitCode(first), 0) << ReadFile(firstErr);
    EXPECT_TRUE(ReadFile(out) == data);
    EXPECT_TRUE(ReadFile(firstOut) == data);
    // Its own mirror sent the second engine less than the file: the rest came from the first.
    EXPECT_LT(MirrorSentBytes(dir_.path() / "b", "good", mirrors[1]->port()),
              static_cast<int64_t>(data.size()));
}

// A seeded file changed in place on disk, its size and modification time put back: the
// changed block never leaves. With the file's block list each block is hashed as it is read,
// so the others are still served; without one the changed file is not served at all.
TEST_F(QgGetTest, ASeededFileChangedOnDiskIsNotServed) {
    const std::string data = RandomBytes(1 << 20, 17);
    const std::string md5 = Md5Hex(data);
    constexpr int64_t kBlock = 256 * 1024;
    WriteFile(dir_ / "nothing", "FAILED");
    PythonServer lookup(QG_LOOKUP_SERVER, {dir_ / "nothing", dir_ / "lookup.request"});
    struct Case {
        const char* name;
        bool blocks;
        long untouchedBlock;  // the status of a request for block 0
    } cases[] = {{"block list", true, 206}, {"whole-file digest only", false, 416}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mirror = MirrorIn(c.blocks ? "listed" : "unlisted", data, "0", c.blocks);
        const std::string out = dir_ / (std::string(c.name) + ".bin");
        const std::string err = dir_ / (std::string(c.name) + ".log");
        const pid_t child = Spawn({mirror->Url("/f.bin"), "-o", out, "--md5", md5, "--lookup",
                                   lookup.host(), "--seed", "120"},
                                  err);
        const unsigned port = PortNamedIn(child, err, "qg-get: seeding on port ");
        const bool seeding = port != 0;
        auto get = [&](int64_t first, int64_t last) {
            platform::HttpRequest request;
            request.url = "http://127.0.0.1:" + std::to_string(port) + "/" + md5;
            request.extraHeaders.push_back("Range: bytes=" + std::to_string(first) + "-" +
                                           std::to_string(last));
            testing_support::HttpReply reply;
            platform::HttpGet(request, reply);
            return reply;
        };
        if (seeding) {
            EXPECT_EQ(get(2 * kBlock, 2 * kBlock + 99).body, data.substr(2 * kBlock, 100));
            const auto stamp = std::filesystem::last_write_time(out);
            {
                std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(kBlock);
                file << "TAMPERED";
            }
            std::filesystem::last_write_time(out, stamp);
            ASSERT_EQ(std::filesystem::file_size(out), data.size());
            const testing_support::HttpReply changed = get(kBlock, 2 * kBlock - 1);
            EXPECT_EQ(changed.status, 416);
            EXPECT_EQ(changed.body, "");
            const testing_support::HttpReply untouched = get(0, 99);
            EXPECT_EQ(untouched.status, c.untouchedBlock);
            if (untouched.status == 206) {
                EXPECT_EQ(untouched.body, data.substr(0, 100));
            }
        }
        ::kill(child, SIGKILL);
        ExitCode(child);
        ASSERT_TRUE(seeding) << ReadFile(err);
    }
}

// --json: stdout carries the transfer as JSON lines, read here with Python's json module
// (testing/json_lines_summary.py): progress with its figures, then the end and its cause,
// then the seeding when there is one.
TEST_F(QgGetTest, JsonLinesTellTheProgressTheEndAndTheSeeding) {
    const std::string data = RandomBytes(3 << 20, 12);
    PythonServer server(QG_MIRROR_SERVER, {Site("f.bin", data), "good", "1000000"});
    auto run = [&](const std::string& url, const std::string& out, const std::string& more = "") {
        const std::string script = dir_ / "run.sh";
        WriteFile(script, std::string(QG_GET_BINARY) + " " + url + " -o " + out + more +
                              " --json 2>/dev/null | " + QG_SYSTEM_PYTHON + " " + QG_JSON_SUMMARY +
                              "\necho ${PIPESTATUS[0]} ${PIPESTATUS[1]}\n");
        std::string summary;
        FILE* pipe = popen(("bash " + script).c_str(), "r");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            summary.append(buffer, n);
        pclose(pipe);
        return summary;
    };
    const std::string summary = run(server.Url("/f.bin"), dir_ / "out.bin");
    EXPECT_NE(summary.find("progress bytes="), std::string::npos) << summary;
    EXPECT_NE(summary.find(" size=3145728 speed="), std::string::npos) << summary;
    EXPECT_NE(summary.find(" sources="), std::string::npos) << summary;
    const std::string end = "end complete=true cause=\"complete\" state=2 dropped=0\n0 0\n";
    EXPECT_EQ(summary.substr(summary.size() - std::min(summary.size(), end.size())), end)
        << summary;
    EXPECT_TRUE(ReadFile(dir_ / "out.bin") == data);

    const std::string missing = run(server.Url("/missing.bin"), dir_ / "missing.bin");
    const std::string failed = "end complete=false cause=\"no-source\" state=4 dropped=0\n1 0\n";
    EXPECT_EQ(missing.substr(missing.size() - std::min(missing.size(), failed.size())), failed)
        << missing;

    // A seeding run says on which port it serves the file, for how long, and when that ends
    // (sharing needs a lookup server, and a file checked whole).
    PythonServer lookup(QG_LOOKUP_SERVER, {dir_ / "nothing", dir_ / "lookup.request"});
    const std::string seeded =
        run(server.Url("/f.bin"), dir_ / "seeded.bin",
            " --md5 " + Md5Hex(data) + " --lookup " + lookup.host() + " --seed 1");
    const size_t ended = seeded.find("end complete=true cause=\"complete\"");
    ASSERT_NE(ended, std::string::npos) << seeded;
    const size_t seeding = seeded.find("\nseeding port=", ended);
    ASSERT_NE(seeding, std::string::npos) << seeded;
    EXPECT_EQ(seeded.find("port=0 ", seeding), std::string::npos) << seeded;
    EXPECT_NE(seeded.find(" seconds=1\nseeded\n0 0\n", seeding), std::string::npos) << seeded;
}

// A source named by a lookup, or a mirror of the caller's own, that sends other bytes: the
// file comes out exact all the same, from the caller's URL alone when nothing checks the
// others, and the hostile source is dropped and named when something does.
TEST_F(QgGetTest, HostileSourcesNeverDecideTheBytes) {
    const std::string data = RandomBytes(3 << 20, 15);
    struct Case {
        const char* name;
        bool hostileInLookup;  // else among the caller's URLs
        bool md5, blocks;
        bool blamed;  // the hostile sources asked and dropped
    };
    const Case cases[] = {
        {"lookup, nothing to check against", true, false, false, false},
        {"lookup, the caller's digest", true, true, false, true},
        {"lookup, a block list beside the file", true, false, true, true},
        {"caller's own mirror, the caller's digest", false, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = "case" + std::to_string(n++);
        // Where the hostile sources are to be caught, the caller's URL holds back its bodies
        // until the hostile mirror has been asked: the lookup answers beside the transfer,
        // and a caller's URL that delivered the whole file first would leave them unasked
        // (no fault, but nothing to catch).
        const std::string gate = c.blamed ? dir_ / (root + "/gate") : "";
        auto caller = MirrorIn((root + "/caller").c_str(), data, "1000000", false, gate);
        if (c.blocks) {
            const std::string file = dir_ / (root + "/caller/site/f.bin");
            ASSERT_EQ(
                ExitCode(SpawnProgram(QGPATCH_BINARY, {"blocks", file}, dir_ / "qgpatch.log")), 0)
                << ReadFile(dir_ / "qgpatch.log");
        }
        const std::filesystem::path hostileRoot = dir_.path() / root / "hostile";
        std::filesystem::create_directories(hostileRoot / "site");
        WriteFile(hostileRoot / "site/f.bin", data);
        PythonServer mirror(QG_MIRROR_SERVER, {hostileRoot / "site", "wrong"});
        const std::filesystem::path peerRoot = dir_.path() / root / "peer";
        std::filesystem::create_directories(peerRoot / "site");
        WriteFile(peerRoot / "site/f.bin", data);
        PythonServer peer(QG_MIRROR_SERVER, {peerRoot / "site", "wrong"});
        // The lookup tells the right length and digest: neither makes its sources trusted.
        const std::string answer = dir_ / (root + "/answer");
        WriteFile(answer, "Length=" + std::to_string(data.size()) +
                              "\r\nX=1\r\nMD5=" + Md5Hex(data) + "\r\n\r\n" + mirror.Url("/f.bin") +
                              "\tkind=mirror\r\n" + peer.Url("/f.bin") + "\tkind=peer\r\n");
        PythonServer lookup(QG_LOOKUP_SERVER, {answer, dir_ / (root + "/request")});

        const std::string out = dir_ / (root + "/out.bin");
        std::vector<std::string> args = {caller->Url("/f.bin"), "-o", out};
        if (c.hostileInLookup) {
            args.insert(args.end(), {"--lookup", lookup.host()});
        } else {
            args.push_back(mirror.Url("/f.bin"));
        }
        if (c.md5) args.insert(args.end(), {"--md5", Md5Hex(data)});
        const std::string err = dir_ / (root + "/stderr.log");
        const pid_t child = Spawn(args, err);
        const std::string askedLog = MirrorLog(hostileRoot, "wrong", mirror.port(), ".count");
        if (c.blamed) {
            WaitWhileRunning(child, [&] { return !ReadFile(askedLog).empty(); });
            WriteFile(gate, "");
        }
        EXPECT_EQ(ExitCode(child), 0) << ReadFile(err);
        EXPECT_TRUE(ReadFile(out) == data);
        const std::string asked = ReadFile(askedLog);
        if (c.blamed) {
            EXPECT_FALSE(asked.empty());
            EXPECT_NE(ReadFile(err).find("dropped for wrong bytes"), std::string::npos)
                << ReadFile(err);
        } else {
            // Nothing could check their bytes: they were never asked.
            EXPECT_EQ(asked, "");
            EXPECT_EQ(ReadFile(MirrorLog(peerRoot, "wrong", peer.port(), ".count")), "");
        }
    }
}

// With a block list published by qgpatch, a wrong block never reaches the data file: a run
// killed after the hostile mirror answered holds none of its bytes, and a full run names it.
TEST_F(QgGetTest, AWrongBlockIsNeverWritten) {
    const std::string data = RandomBytes(3 << 20, 16);
    auto good = MirrorIn("good", data, "500000");
    ASSERT_EQ(ExitCode(SpawnProgram(QGPATCH_BINARY, {"blocks", dir_ / "good/site/f.bin"},
                                    dir_ / "qgpatch.log")),
              0)
        << ReadFile(dir_ / "qgpatch.log");
    std::filesystem::create_directories(dir_.path() / "bad/site");
    WriteFile(dir_ / "bad/site/f.bin", data);
    PythonServer bad(QG_MIRROR_SERVER, {dir_ / "bad/site", "wrong"});
    const std::string out = dir_ / "out.bin";
    const std::vector<std::string> args = {good->Url("/f.bin"), bad.Url("/f.bin"), "-o", out};
    const std::string err = dir_ / "stderr.log";
    const std::string sent = MirrorLog(dir_.path() / "bad", "wrong", bad.port(), ".sent");
    const pid_t first = Spawn(args, err);
    const bool answered = WaitWhileRunning(first, [&] { return !ReadFile(sent).empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(first, SIGKILL);
    ExitCode(first);
    ASSERT_TRUE(answered) << ReadFile(err);
    // No block of the data file holds the hostile mirror's (inverted) bytes.
    const std::string held = ReadFile(out + ".$p4p$");
    constexpr size_t kBlock = 256 * 1024;
    for (size_t at = 0; at < held.size(); at += kBlock) {
        const std::string block = held.substr(at, kBlock);
        std::string inverted = data.substr(at, block.size());
        for (char& ch : inverted) ch = static_cast<char>(~ch);
        EXPECT_FALSE(block == inverted) << "block at " << at;
    }
    EXPECT_EQ(ExitCode(Spawn(args, err)), 0) << ReadFile(err);
    EXPECT_TRUE(ReadFile(out) == data);
    EXPECT_NE(ReadFile(err).find("dropped for wrong bytes, the last: " + bad.Url("/f.bin")),
              std::string::npos)
        << ReadFile(err);

    // A mirror wrong in one block only, or only from its second answer on, as the only
    // source, so that it is asked for every block: it is named, the run fails, and the data
    // file holds each block right or not at all. The good mirror then completes it.
    const std::string list = dir_ / "good/site/f.bin.blocks";
    for (const char* mode : {"oneblock", "later"}) {
        SCOPED_TRACE(mode);
        const std::filesystem::path root = dir_.path() / mode;
        std::filesystem::create_directories(root / "site");
        WriteFile(root / "site/f.bin", data);
        PythonServer alone(QG_MIRROR_SERVER, {root / "site", mode});
        const std::string target = dir_ / (std::string(mode) + ".bin");
        EXPECT_EQ(ExitCode(Spawn({alone.Url("/f.bin"), "-o", target, "--blocks", list}, err)), 1)
            << ReadFile(err);
        EXPECT_NE(ReadFile(err).find("dropped for wrong bytes, the last: " + alone.Url("/f.bin")),
                  std::string::npos)
            << ReadFile(err);
        const std::string kept = ReadFile(target + ".$p4p$");
        for (size_t at = 0; at < kept.size(); at += kBlock) {
            const std::string block = kept.substr(at, kBlock);
            EXPECT_TRUE(block == data.substr(at, block.size()) ||
                        block == std::string(block.size(), '\0'))
                << "block at " << at;
        }
        EXPECT_EQ(
            ExitCode(Spawn(
                {good->Url("/f.bin"), alone.Url("/f.bin"), "-o", target, "--blocks", list}, err)),
            0)
            << ReadFile(err);
        EXPECT_TRUE(ReadFile(target) == data);
    }
}

TEST_F(QgGetTest, AnAnswerWithoutLengthEndsAtTheSizeLimit) {
    std::filesystem::create_directories(dir_.path() / "site");
    PythonServer endless(QG_MIRROR_SERVER, {dir_ / "site", "endless"});
    const std::string out = dir_ / "out.bin";
    const std::string err = dir_ / "stderr.log";
    EXPECT_EQ(ExitCode(Spawn({endless.Url("/f.bin"), "-o", out, "--max-size", "3000000"}, err)), 1);
    EXPECT_NE(ReadFile(err).find("size limit"), std::string::npos) << ReadFile(err);
    for (const char* suffix : {"", ".$p4p$", ".$finfo$", ".$fmap$"}) {
        EXPECT_FALSE(std::filesystem::exists(out + suffix)) << suffix;
    }
}

}  // namespace
