// The Redis store behind Sentinel, against real servers on 127.0.0.1: a master, a replica
// and three sentinels (down after 1 s). The master is killed under load from several
// threads, or demoted under kept connections; the store follows the fail-over by itself.
#include <gtest/gtest.h>
#include <hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "lookup/redis_store.h"
#include "testing/hang_guard.h"
#include "testing/program_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace {

using lookup::Announcement;
using lookup::StoreStatus;
using testing_support::FreePort;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

const std::string kMaster = "qgtest";
const std::string kMd5(32, 'c');

struct ReplyFree {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// One command to 127.0.0.1:port; null when nothing answers.
Reply Ask(int port, const std::vector<std::string>& command) {
    timeval limit{2, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, limit);
    if (!c || c->err) {
        if (c) redisFree(c);
        return nullptr;
    }
    redisSetTimeout(c, limit);
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& part : command) {
        argv.push_back(part.data());
        lengths.push_back(part.size());
    }
    Reply reply(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    redisFree(c);
    return reply;
}

std::string Text(const redisReply* r) {
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
               ? std::string(r->str, r->len)
               : "";
}

size_t Elements(const Reply& r) { return r && r->type == REDIS_REPLY_ARRAY ? r->elements : 0; }

// The master's port as a sentinel names it; 0 when it does not answer.
int MasterPort(int sentinel) {
    const Reply r = Ask(sentinel, {"SENTINEL", "get-master-addr-by-name", kMaster});
    return Elements(r) == 2 ? std::atoi(Text(r->element[1]).c_str()) : 0;
}

std::string Role(int port) {
    const Reply r = Ask(port, {"ROLE"});
    return Elements(r) > 0 ? Text(r->element[0]) : "";
}

Announcement Make(uint16_t port) {
    Announcement a;
    a.address = "10.0.0.1";
    a.port = port;
    a.key = std::string(32, '1');
    a.md5 = kMd5;
    a.length = 100;
    a.held = 100;
    a.complete = true;
    return a;
}

class SentinelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = FreePort();
        replica_ = FreePort();
        StartRedis(master_, {});
        StartRedis(replica_, {"--replicaof", "127.0.0.1", std::to_string(master_)});
        for (int i = 0; i < 3; ++i) {
            const int port = FreePort();
            const std::string config = dir_ / ("sentinel" + std::to_string(i) + ".conf");
            std::ofstream(config) << "port " << port << "\nbind 127.0.0.1\ndir " << dir_.path()
                                  << "\nsentinel monitor " << kMaster << " 127.0.0.1 " << master_
                                  << " 2\nsentinel down-after-milliseconds " << kMaster
                                  << " 1000\nsentinel failover-timeout " << kMaster
                                  << " 5000\nlogfile " << (dir_ / "sentinels.log") << "\n";
            pids_.push_back(testing_support::SpawnProgram(
                "redis-sentinel", {config, "--loglevel", "warning"}, dir_ / "sentinels.log"));
            sentinels_.push_back(port);
        }
        // A fail-over needs every sentinel to know the replica and the other two.
        for (const int s : sentinels_) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return Elements(Ask(s, {"SENTINEL", "replicas", kMaster})) == 1 &&
                           Elements(Ask(s, {"SENTINEL", "sentinels", kMaster})) == 2;
                },
                testing_support::kStepLimit, 50ms))
                << "sentinel on " << s << " did not see the others";
        }
    }

    void TearDown() override {
        for (const pid_t pid : pids_) Kill(pid);
    }

    void StartRedis(int port, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--port",       std::to_string(port),
                                         "--bind",       "127.0.0.1",
                                         "--save",       "",
                                         "--appendonly", "no",
                                         "--dir",        dir_.path().string(),
                                         "--loglevel",   "warning",
                                         "--logfile",    dir_ / "redis.log"};
        args.insert(args.end(), extra.begin(), extra.end());
        pids_.push_back(testing_support::SpawnProgram("redis-server", args, dir_ / "redis.log"));
        ASSERT_TRUE(
            WaitUntil([&] { return !Role(port).empty(); }, testing_support::kStepLimit, 20ms))
            << "redis-server on " << port << " did not start";
    }

    static void Kill(pid_t pid) {
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }

    lookup::RedisOptions Options() const {
        lookup::RedisOptions o;
        // The first one named is not there: the store asks the next.
        o.sentinels.push_back({"127.0.0.1", static_cast<uint16_t>(FreePort())});
        for (const int s : sentinels_)
            o.sentinels.push_back({"127.0.0.1", static_cast<uint16_t>(s)});
        o.masterName = kMaster;
        o.prefix = "st:";
        // Every load thread announces from one address: the caps are not what is tested.
        o.maxPerAddress = o.maxPerFileFromAddress = 1u << 20;
        return o;
    }

    // Whether the announcement is in the Redis on `port` (asked directly).
    bool Holds(int port, const Announcement& a) {
        const Reply r =
            Ask(port, {"EXISTS", "st:a:" + a.address + "|" + std::to_string(a.port) + "|" + a.key});
        return r && r->type == REDIS_REPLY_INTEGER && r->integer == 1;
    }

    testing_support::TempDir dir_{"qg_sentinel"};
    int master_ = 0, replica_ = 0;
    std::vector<int> sentinels_;
    std::vector<pid_t> pids_;  // master first
};

TEST_F(SentinelTest, AKilledMasterUnderLoadIsFollowedToThePromotedReplica) {
    lookup::RedisStore store(Options());
    ASSERT_EQ(store.Announce(Make(1), 60s), StoreStatus::Ok);
    EXPECT_TRUE(Holds(master_, Make(1)));

    // Four threads announce and look up without pause while the master dies.
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, unavailable{0}, wrong{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 4; ++t) {
        load.emplace_back([&, t] {
            for (uint16_t i = 0; !stop; ++i) {
                std::vector<Announcement> found;
                for (const StoreStatus s :
                     {store.Announce(Make(static_cast<uint16_t>(1000 + t * 100 + i % 100)), 60s),
                      store.HoldersByMd5(kMd5, 5, found)}) {
                    (s == StoreStatus::Ok            ? ok
                     : s == StoreStatus::Unavailable ? unavailable
                                                     : wrong)++;
                    // An engine would go to its other sources; the machine is shared.
                    if (s == StoreStatus::Unavailable) std::this_thread::sleep_for(1ms);
                }
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return ok > 100; }));
    {
        testing_support::HangGuard guard("the fail-over under load", 120s);
        Kill(pids_[0]);
        pids_[0] = -1;
        // Calls go on while the sentinels agree that the master is down and promote the
        // replica: they are answered Unavailable, and nothing waits on the dead master.
        EXPECT_TRUE(WaitUntil([&] { return MasterPort(sentinels_[0]) == replica_; }))
            << "no fail-over";
        const int afterFailOver = ok;
        EXPECT_TRUE(WaitUntil([&] { return ok > afterFailOver + 100; }))
            << "the store did not come back on the new master";
        stop = true;
        for (std::thread& t : load) t.join();
    }
    EXPECT_GT(unavailable, 0) << "the gap went unnoticed";
    EXPECT_EQ(wrong, 0);
    std::printf("calls: %d answered, %d unavailable\n", ok.load(), unavailable.load());

    // New announcements reach the new master, and a store made afresh (the service
    // restarted) finds them there.
    ASSERT_EQ(store.Announce(Make(2), 60s), StoreStatus::Ok);
    EXPECT_TRUE(Holds(replica_, Make(2)));
    EXPECT_EQ(Role(replica_), "master");
    lookup::RedisStore restarted(Options());
    std::vector<Announcement> found;
    ASSERT_EQ(restarted.HoldersByMd5(kMd5, 500, found), StoreStatus::Ok);
    EXPECT_TRUE(
        std::any_of(found.begin(), found.end(), [](const Announcement& a) { return a.port == 2; }));
}

TEST_F(SentinelTest, KeptConnectionsToADemotedMasterAreLeftForTheNewOne) {
    lookup::RedisStore store(Options());
    // Several kept connections to the master.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_EQ(store.Announce(Make(static_cast<uint16_t>(10 + t)), 60s), StoreStatus::Ok);
        });
    }
    for (std::thread& t : threads) t.join();

    // A fail-over asked of a sentinel: the master lives on, as a replica.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Text(Ask(sentinels_[0], {"SENTINEL", "failover", kMaster}).get()) == "OK";
        },
        testing_support::kStepLimit, 200ms));
    ASSERT_TRUE(WaitUntil([&] { return MasterPort(sentinels_[0]) == replica_; }));
    // The sentinels would demote it at their next look (up to 10 s); done here at once.
    Ask(master_, {"REPLICAOF", "127.0.0.1", std::to_string(replica_)});
    ASSERT_TRUE(WaitUntil([&] { return Role(master_) == "slave"; }));

    // The kept connection answers READONLY; the call is made again on the new master.
    EXPECT_EQ(store.Announce(Make(3), 60s), StoreStatus::Ok);
    EXPECT_TRUE(Holds(replica_, Make(3)));
    std::vector<Announcement> found;
    EXPECT_EQ(store.HoldersByMd5(kMd5, 10, found), StoreStatus::Ok);
    EXPECT_EQ(store.Announce(Make(4), 60s), StoreStatus::Ok);
    EXPECT_TRUE(Holds(replica_, Make(4)));
}

TEST(RedisSentinels, Lists) {
    std::vector<lookup::RedisAddress> got;
    ASSERT_TRUE(lookup::ParseSentinels("127.0.0.1:26379,[::1]:26380,sentinel.example:1", got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].host, "::1");
    EXPECT_EQ(got[1].port, 26380);
    EXPECT_EQ(got[2].host, "sentinel.example");
    std::string many;
    for (int i = 0; i < 17; ++i) many += (i ? ",h:" : "h:") + std::to_string(i + 1);
    for (const std::string& bad :
         {std::string(), std::string("h"), std::string("h:1,"), std::string(",h:1"),
          std::string("h:0"), std::string("h:1,,h:2"), std::string("::1:5"), std::string("a b:1"),
          std::string("h\n:1"), many}) {
        EXPECT_FALSE(lookup::ParseSentinels(bad, got)) << bad;
    }
    EXPECT_TRUE(lookup::IsMasterName("mymaster"));
    EXPECT_TRUE(lookup::IsMasterName("qg-lookup.main_1"));
    for (const std::string& bad :
         {std::string(), std::string("a b"), std::string("a\r\nb"), std::string(65, 'm')}) {
        EXPECT_FALSE(lookup::IsMasterName(bad)) << bad;
    }
}

}  // namespace
