// The lookup service's answers, apart from HTTP: each request as the HTTP server hands it
// over, and the reply it sends back. Routes:
//   POST /getfipl.php   where else a file can be fetched (protocol.h for the forms)
//   POST /announce      an engine serves a file; "OK ttl=SECONDS\r\n"
//   POST /withdraw      it stops; "OK\r\n"
//   GET  /status        counters as JSON
//   GET  /metrics       the same and more in the Prometheus text form
// /status and /metrics answer only the operator's addresses (loopback unless named).
// A refused request gets its status and a one-line reason: 400 malformed, 403, 404, 405,
// 413 body too large, 429 too many announcements or requests from one address, 503 store
// unavailable or full. Thread-safe: the HTTP server calls Handle from its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lookup/announcement_store.h"
#include "lookup/mirror_list.h"
#include "lookup/protocol.h"

namespace lookup {

struct ServiceSettings {
    std::chrono::seconds ttl{300};
    size_t defaultPeers = 20;  // pc 0
    size_t maxPeers = 50;      // a larger pc is cut to this
    size_t defaultMirrors = 8;
    size_t maxMirrors = 16;
    // The most peer lines of one address (AddressGroup) in one answer.
    size_t peersPerAddress = 4;
    // Connections from these addresses (canonical) name the asker in X-Forwarded-For.
    std::vector<std::string> trustedProxies;
    // Who may read /status and /metrics (canonical addresses); empty: the loopback.
    std::vector<std::string> operatorAddresses;
    // Requests per second from one address (AddressGroup), in bursts of up to twice as
    // many; the operator's pages do not count.
    unsigned requestsPerSecond = 50;
    size_t maxBody = kMaxBodyBytes;  // as the HTTP server has it: for the reason of a 413
};

// A token bucket per address, in bounded memory: when too many addresses are tracked,
// those whose buckets have filled up again are forgotten, and if that is not enough, all.
class RateLimit {
  public:
    explicit RateLimit(unsigned perSecond) : perSecond_(perSecond) {}
    bool Allow(const std::string& group, std::chrono::steady_clock::time_point now);

  private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point last;
    };
    double Refilled(const Bucket& bucket, std::chrono::steady_clock::time_point now) const;

    const unsigned perSecond_;
    std::mutex lock_;
    std::unordered_map<std::string, Bucket> buckets_;  // guarded by lock_
};

// What the HTTP server counts of its connections, shown in /metrics.
struct ConnectionStats {
    std::atomic<uint64_t> open{0};
    std::atomic<uint64_t> refused{0};  // turned away at accept: too many
    std::atomic<uint64_t> cutOff{0};   // closed for a request head past its deadline
};

struct HttpExchange {
    std::string method;
    std::string path;
    std::string connectionAddress;  // canonical
    bool hasForwardedFor = false;
    std::string forwardedFor;  // every X-Forwarded-For header, in order, joined by ", "
    std::string body;
    bool bodyTooLarge = false;  // then `body` is not read
};

struct HttpReply {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::string allow;  // the method to use, with 405
    std::string note;   // for the request log: the reason of a refusal, a forwarded address
};

class LookupService {
  public:
    LookupService(AnnouncementStore& store, MirrorList mirrors, ServiceSettings settings)
        : store_(store),
          mirrors_(std::make_shared<const MirrorList>(std::move(mirrors))),
          settings_(std::move(settings)),
          rate_(settings_.requestsPerSecond) {}

    HttpReply Handle(const HttpExchange& exchange);
    // Lookups already under way finish with the list they started with.
    void ReplaceMirrors(MirrorList mirrors);
    ConnectionStats& connections() { return connections_; }

  private:
    // The asker: the connection's address, or behind a trusted proxy the address that
    // proxy appended (the right-most one not itself a trusted proxy); false when the
    // header has something else there.
    bool ResolveAsker(const HttpExchange& exchange, std::string& asker, bool& forwarded) const;
    bool IsOperator(const std::string& address) const;
    // A store call, timed and counted for /metrics.
    template <typename Call>
    StoreStatus Timed(Call call);
    void Count(const std::string& path, int status);
    HttpReply Lookup(const std::string& body, const std::string& asker);
    HttpReply Announce(const std::string& body, const std::string& asker);
    HttpReply Withdraw(const std::string& body, const std::string& asker);
    HttpReply Status();
    HttpReply Metrics();
    // Finds the announcements of the file a query names; false when the store failed.
    bool FindHolders(const FileQuery& query, const MirroredFile* listed, size_t most,
                     std::vector<Announcement>& found);

    std::shared_ptr<const MirrorList> Mirrors();

    AnnouncementStore& store_;
    std::mutex mirrorsLock_;
    std::shared_ptr<const MirrorList> mirrors_;  // guarded by mirrorsLock_
    const ServiceSettings settings_;
    RateLimit rate_;
    std::atomic<uint64_t> requests_{0}, lookups_{0}, announcements_{0}, withdrawals_{0},
        refused_{0};
    std::atomic<uint64_t> storeCalls_{0}, storeNanoseconds_{0}, storeErrors_{0}, storeFull_{0};
    std::mutex outcomesLock_;
    std::map<std::pair<std::string, int>, uint64_t> outcomes_;  // route, status; by outcomesLock_
    ConnectionStats connections_;
};

}  // namespace lookup
