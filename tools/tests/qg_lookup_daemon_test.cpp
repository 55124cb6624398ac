// qg-lookup as systemd runs it: the readiness and stopping messages on the socket named by
// NOTIFY_SOCKET (a socket of the test's own, as systemd's would be), and the options of
// a Redis behind Sentinel refused when they do not go together.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/program_server.h"
#include "testing/temp_dir.h"

namespace {

// The next datagram on `fd`; empty when none comes within the limit (a safety net).
std::string Receive(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, 60000) != 1) return "";
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(QgLookupDaemon, TellsSystemdWhenReadyAndWhenStopping) {
    testing_support::TempDir dir("qg_notify");
    const std::string path = dir / "notify";
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    testing_support::ProgramServer lookup(QG_LOOKUP_BINARY, {"--listen", "127.0.0.1:0"});
    unsetenv("NOTIFY_SOCKET");
    ASSERT_GT(lookup.port(), 0);
    const std::string ready = Receive(fd);
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=listening on port " + std::to_string(lookup.port())),
              std::string::npos)
        << ready;

    EXPECT_EQ(lookup.Stop(), 0);
    const std::string stopping = Receive(fd);
    EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
    close(fd);
}

TEST(QgLookupDaemon, SentinelOptionsGoTogether) {
    const struct {
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {{"--redis-sentinel", "127.0.0.1:26379"}, 2},
        {{"--redis-master", "main"}, 2},
        {{"--redis-sentinel", "127.0.0.1:26379", "--redis-master", "main", "--store",
          "redis://127.0.0.1:6379"},
         2},
        {{"--redis-sentinel", "127.0.0.1:0", "--redis-master", "main"}, 2},
        {{"--redis-sentinel", "127.0.0.1:26379,", "--redis-master", "main"}, 2},
        {{"--redis-sentinel", "127.0.0.1:26379", "--redis-master", "two words"}, 2},
    };
    for (const auto& c : cases) {
        std::string command = std::string(QG_LOOKUP_BINARY) + " --listen 127.0.0.1:0";
        for (const std::string& a : c.args) command += " '" + a + "'";
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << command;
    }
}

}  // namespace
