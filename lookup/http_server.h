// The lookup service's HTTP side, on libmicrohttpd: a pool of threads, each polling its
// connections; a cap on connections, on connections per address (an IPv6 /64 counts as
// one), on the time a connection may stay silent, on the time a whole request may take to
// arrive however it dribbles, on header memory and on request bodies. The last tenth of
// the connections is kept for addresses that have none open. Each request goes to the
// handler once its body is in (or once it is known to be too large), and each one leaves
// a line in the request log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "lookup/lookup_service.h"

struct MHD_Daemon;

namespace lookup {

struct HttpServerSettings {
    std::string address = "127.0.0.1";  // a literal IPv4 or IPv6 address
    uint16_t port = 0;                  // 0: any free one
    unsigned threads = 4;
    unsigned connectionLimit = 1024;
    unsigned perAddressLimit = 64;
    unsigned timeoutSeconds = 10;  // a connection idle this long is closed
    // A request (head and body) not in this long after its first byte could come (the
    // connection's start, or the end of the answer before) closes its connection.
    unsigned requestTimeoutSeconds = 10;
    size_t maxBody = kMaxBodyBytes;
    // Header memory per connection: a request head larger than this is refused.
    size_t maxHead = 32 * 1024;
    ConnectionStats* stats = nullptr;  // counted into when set
};

class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpExchange&)>;
    using Log = std::function<void(const std::string& line)>;

    HttpServer() = default;
    ~HttpServer() { Stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens and serves on threads of its own; false with a reason when it cannot.
    bool Start(const HttpServerSettings& settings, Handler handler, Log log, std::string& error);
    uint16_t port() const { return port_; }
    // Stops listening, closes every connection and waits for the threads.
    void Stop();

    // What a request carries into the handler and the log (public for the callbacks).
    struct Request;
    void Finish(Request& request, const HttpReply& reply, const char* method, const char* path);
    const HttpServerSettings& settings() const { return settings_; }
    const Handler& handler() const { return handler_; }

    // One open connection, from its accept to its close (public for the callbacks).
    struct Connection {
        int fd = -1;
        std::string group;                            // AddressGroup of its address
        std::chrono::steady_clock::time_point since;  // when its request may begin
        bool cut = false;
    };
    bool Admit(const std::string& group);
    Connection* Opened(int fd, const std::string& group);
    void Closed(Connection* connection);
    // The answer is out: the next request on the connection has its own deadline.
    void Answered(Connection* connection);

  private:
    void WatchRequests();

    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    HttpServerSettings settings_;
    Handler handler_;
    Log log_;
    std::mutex connectionsLock_;
    std::set<Connection*> connections_;       // guarded by connectionsLock_
    std::map<std::string, unsigned> groups_;  // open connections by group; connectionsLock_
    std::condition_variable stopWatch_;
    bool stopping_ = false;  // guarded by connectionsLock_
    std::thread watch_;
};

}  // namespace lookup
