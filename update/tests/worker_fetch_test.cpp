// The workers' one fetch against a downloader whose every server answers as scripted:
// which servers it asks, and what its result says happened.
#include "update/worker_fetch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace update {

namespace {

// What a server does with a request.
struct Answer {
    uint32_t state = download::DOWNLOAD_FINISHED;
    int localErrno = 0;
    std::string body;  // written to the local path when the download finishes
};

class ScriptedDownloader : public download::CAutoDownload {
  public:
    explicit ScriptedDownloader(std::map<std::string, Answer> answers)
        : answers_(std::move(answers)) {}
    std::vector<std::string> asked;

    uint32_t GetKind() override { return 0; }
    uint32_t GetState() override { return state_; }
    bool GetProgress(int64_t&, int64_t&) override { return false; }
    uint32_t GetSpeed() override { return 0; }
    bool SetTask(const char* url, const char* localPath, platform::WindowHandle,
                 uint32_t) override {
        url_ = url;
        path_ = localPath;
        return true;
    }
    void Reset() override { state_ = download::DOWNLOAD_IDLE; }
    void Start() override {
        asked.push_back(url_);
        const Answer& answer = answers_[url_];
        state_ = answer.state;
        if (answer.state == download::DOWNLOAD_FINISHED)
            testing_support::WriteFile(path_, answer.body);
    }
    void Stop() override {}
    bool Wait(bool) override { return true; }
    int GetLocalError() override { return answers_[url_].localErrno; }

  private:
    std::map<std::string, Answer> answers_;
    std::string url_, path_;
    uint32_t state_ = download::DOWNLOAD_IDLE;
};

const Answer kGood{download::DOWNLOAD_FINISHED, 0, "published"};
const Answer kForged{download::DOWNLOAD_FINISHED, 0, "forged!!!"};
const Answer kRefused{download::DOWNLOAD_FAILED, 0, ""};
const Answer kDiskFull{download::DOWNLOAD_FAILED_COPY, ENOSPC, ""};
const Answer kTooLong{download::DOWNLOAD_FAILED_TOO_LARGE, 0, ""};

struct Case {
    const char* name;
    std::vector<Answer> servers;  // a, b, c in turn
    bool expected;                // the published "published" is expected
    size_t attempts;
    std::vector<std::string> asked;
    FetchResult result;
};

TEST(WorkerFetch, AsksServerAfterServerAndSaysWhatEachAttemptMet) {
    const size_t all = FetchLimits{}.attempts;
    const Case cases[] = {
        {"first server", {kGood, kGood}, false, all, {"a"}, {true, 0, false, false}},
        {"next server after a refusal", {kRefused, kGood}, false, all, {"a", "b"}, {true}},
        {"no server after a full disk",
         {kDiskFull, kGood},
         false,
         all,
         {"a"},
         {false, ENOSPC, false, false}},
        {"a capped body, then none",
         {kTooLong, kRefused},
         false,
         all,
         {"a", "b"},
         {false, 0, false, true}},
        {"a forged body stays known",
         {kForged, kRefused, kRefused},
         true,
         all,
         {"a", "b", "c"},
         {false, 0, true, false}},
        {"past the published size is not the file",
         {kTooLong, kRefused},
         true,
         all,
         {"a", "b"},
         {false, 0, true, true}},
        {"the published body after a forged one",
         {kForged, kGood},
         true,
         all,
         {"a", "b"},
         {true, 0, true, false}},
        {"one attempt only", {kRefused, kGood}, false, 1, {"a"}, {false}},
    };
    const PublishedFile published{9, Sha256Of("published")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        std::map<std::string, Answer> answers;
        FetchSource from;
        for (size_t i = 0; i < c.servers.size(); ++i) {
            const std::string url(1, static_cast<char>('a' + i));
            answers[url] = c.servers[i];
            from.urls.push_back(url);
        }
        auto downloader = std::make_unique<ScriptedDownloader>(answers);
        ScriptedDownloader& script = *downloader;
        WorkerFetcher fetcher;
        fetcher.SetHttp(std::move(downloader));
        const std::string path = dir / "file";
        const FetchResult got =
            fetcher.Fetch(from, path, {0, c.attempts}, c.expected ? &published : nullptr);
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(got.done, c.result.done);
        EXPECT_EQ(got.localErrno, c.result.localErrno);
        EXPECT_EQ(got.mismatch, c.result.mismatch);
        EXPECT_EQ(got.cap, c.result.cap);
        // Only the published bytes are kept when they are expected.
        if (c.expected) {
            EXPECT_EQ(std::filesystem::exists(path), got.done);
        }
    }
}

}  // namespace

}  // namespace update
