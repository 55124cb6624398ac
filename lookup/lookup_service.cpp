#include "lookup/lookup_service.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include "platform/ip_address.h"

namespace lookup {
namespace {

// The most digests a URL is followed to: a URL whose content changed now and then.
constexpr size_t kMaxDigestsPerUrl = 4;
// The most addresses whose request rates are kept at once.
constexpr size_t kMaxRateBuckets = 100000;

HttpReply Text(int status, std::string body, std::string note = "") {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.note = std::move(note);
    return reply;
}

HttpReply Refusal(int status, const std::string& reason) {
    return Text(status, reason + "\r\n", reason);
}

HttpReply WrongMethod(const char* allowed) {
    HttpReply reply = Refusal(405, std::string("use ") + allowed);
    reply.allow = allowed;
    return reply;
}

HttpReply StoreFailure(StoreStatus status) {
    switch (status) {
        case StoreStatus::TooMany:
            return Refusal(429, "too many announcements from this address");
        case StoreStatus::Full:
            return Refusal(503, "announcements full");
        default:
            return Refusal(503, "store unavailable");
    }
}

std::mt19937_64& Random() {
    thread_local std::mt19937_64 random(std::random_device{}());
    return random;
}

size_t Wanted(uint64_t asked, size_t byDefault, size_t most) {
    return asked == 0 ? byDefault : static_cast<size_t>(std::min<uint64_t>(asked, most));
}

// What the announcements say the file is, when the operator does not: the length most
// addresses agree on, then the digest most of those addresses name. Each address
// (AddressGroup) has one vote however many engines it announces, so that one host cannot
// outvote the others; and an announcement without a digest votes on the length too, so
// that one with a made-up digest does not win over many without.
int64_t ChooseLength(const std::vector<Announcement>& found) {
    std::map<int64_t, std::set<std::string>> votes;
    for (const Announcement& a : found) votes[a.length].insert(AddressGroup(a.address));
    // Most votes; then the longer file, so that every service given the same
    // announcements chooses alike.
    auto best = votes.end();
    for (auto it = votes.begin(); it != votes.end(); ++it) {
        if (best == votes.end() || it->second.size() >= best->second.size()) best = it;
    }
    return best == votes.end() ? 0 : best->first;
}

void ChooseIdentity(const std::vector<Announcement>& found, FileAnswer& answer) {
    answer.length = ChooseLength(found);
    std::map<std::string, std::set<std::string>> votes;
    for (const Announcement& a : found) {
        if (!a.md5.empty() && a.length == answer.length) {
            votes[a.md5].insert(AddressGroup(a.address));
        }
    }
    // Most votes; then the smaller digest.
    size_t most = 0;
    for (const auto& [md5, addresses] : votes) {
        if (addresses.size() > most) {
            most = addresses.size();
            answer.md5 = md5;
        }
    }
}

// The digests announcements with this URL name, those named by most addresses first.
std::vector<std::string> DigestsByAddresses(const std::vector<Announcement>& found) {
    std::map<std::string, std::set<std::string>> named;
    for (const Announcement& a : found) {
        if (!a.md5.empty()) named[a.md5].insert(AddressGroup(a.address));
    }
    std::vector<std::pair<size_t, std::string>> byVotes;
    for (const auto& [md5, addresses] : named) byVotes.emplace_back(addresses.size(), md5);
    std::sort(byVotes.begin(), byVotes.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    std::vector<std::string> digests;
    for (const auto& vote : byVotes) digests.push_back(vote.second);
    return digests;
}

bool IsLoopback(const std::string& address) {
    return address == "::1" || address.compare(0, 4, "127.") == 0;
}

std::string Trim(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return "";
    const size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end - start + 1));
}

std::string RouteName(const std::string& path) {
    for (const char* route : {"/getfipl.php", "/announce", "/withdraw", "/status", "/metrics"}) {
        if (path == route) return route + 1;
    }
    return "other";
}

// The operator's line for the file a query names; with a known digest, only a line that
// agrees with it.
const MirroredFile* ListedFile(const MirrorList& mirrors, const FileQuery& query) {
    if (query.knownMd5.empty()) {
        return query.url.empty() ? mirrors.ByMd5(query.md5) : mirrors.ByUrl(query.url);
    }
    if (const MirroredFile* byMd5 = mirrors.ByMd5(query.knownMd5)) return byMd5;
    const MirroredFile* byUrl = query.url.empty() ? nullptr : mirrors.ByUrl(query.url);
    return byUrl && (byUrl->md5.empty() || byUrl->md5 == query.knownMd5) ? byUrl : nullptr;
}

}  // namespace

void LookupService::ReplaceMirrors(MirrorList mirrors) {
    auto replacement = std::make_shared<const MirrorList>(std::move(mirrors));
    std::lock_guard<std::mutex> guard(mirrorsLock_);
    mirrors_.swap(replacement);
}

std::shared_ptr<const MirrorList> LookupService::Mirrors() {
    std::lock_guard<std::mutex> guard(mirrorsLock_);
    return mirrors_;
}

double RateLimit::Refilled(const Bucket& bucket, std::chrono::steady_clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.last).count();
    return std::min(2.0 * perSecond_, bucket.tokens + seconds * perSecond_);
}

bool RateLimit::Allow(const std::string& group, std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (buckets_.size() >= kMaxRateBuckets && !buckets_.count(group)) {
        std::erase_if(buckets_, [&](const auto& entry) {
            return Refilled(entry.second, now) >= 2.0 * perSecond_;
        });
        if (buckets_.size() >= kMaxRateBuckets) buckets_.clear();
    }
    Bucket& bucket = buckets_.try_emplace(group, Bucket{2.0 * perSecond_, now}).first->second;
    bucket.tokens = Refilled(bucket, now);
    bucket.last = now;
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

bool LookupService::ResolveAsker(const HttpExchange& exchange, std::string& asker,
                                 bool& forwarded) const {
    const auto trusted = [this](const std::string& address) {
        return std::find(settings_.trustedProxies.begin(), settings_.trustedProxies.end(),
                         address) != settings_.trustedProxies.end();
    };
    asker = exchange.connectionAddress;
    forwarded = exchange.hasForwardedFor && trusted(asker);
    if (!forwarded) return true;
    // The client writes the header's beginning; each proxy appends the address it was
    // reached from. Walking back from the end past the proxies trusted here, the first
    // address is the one the nearest trusted proxy saw.
    std::string_view rest = exchange.forwardedFor;
    for (;;) {
        const size_t comma = rest.rfind(',');
        const std::string_view item =
            comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        const std::optional<std::string> address = platform::CanonicalIpAddress(Trim(item));
        if (!address) return false;
        asker = *address;
        if (comma == std::string_view::npos || !trusted(asker)) return true;
        rest = rest.substr(0, comma);
    }
}

bool LookupService::IsOperator(const std::string& address) const {
    if (settings_.operatorAddresses.empty()) return IsLoopback(address);
    return std::find(settings_.operatorAddresses.begin(), settings_.operatorAddresses.end(),
                     address) != settings_.operatorAddresses.end();
}

template <typename Call>
StoreStatus LookupService::Timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    const StoreStatus status = call();
    storeNanoseconds_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count());
    ++storeCalls_;
    if (status == StoreStatus::Unavailable) ++storeErrors_;
    if (status == StoreStatus::Full) ++storeFull_;
    return status;
}

void LookupService::Count(const std::string& path, int status) {
    std::lock_guard<std::mutex> guard(outcomesLock_);
    ++outcomes_[{RouteName(path), status}];
}

HttpReply LookupService::Handle(const HttpExchange& exchange) {
    ++requests_;
    const bool post = exchange.method == "POST";
    HttpReply reply;
    std::string asker;
    bool forwarded = false;
    if (!ResolveAsker(exchange, asker, forwarded)) {
        ++refused_;
        Count(exchange.path, 400);
        return Refusal(400, "X-Forwarded-For does not end with addresses");
    }

    const std::string& path = exchange.path;
    const bool known = path == "/getfipl.php" || path == "/announce" || path == "/withdraw";
    const bool operatorPage = path == "/status" || path == "/metrics";
    if (!operatorPage && !rate_.Allow(AddressGroup(asker), std::chrono::steady_clock::now())) {
        reply = Refusal(429, "too many requests from this address");
    } else if (operatorPage) {
        if (exchange.method != "GET") {
            reply = WrongMethod("GET");
        } else if (!IsOperator(asker)) {
            reply = Refusal(403, "for the operator only");
        } else {
            reply = path == "/status" ? Status() : Metrics();
        }
    } else if (!known) {
        reply = Refusal(404, "no such page");
    } else if (!post) {
        reply = WrongMethod("POST");
    } else if (exchange.bodyTooLarge) {
        reply = Refusal(413, "body larger than " + std::to_string(settings_.maxBody) + " bytes");
    } else if (path == "/getfipl.php") {
        reply = Lookup(exchange.body, asker);
    } else if (path == "/announce") {
        reply = Announce(exchange.body, asker);
    } else {
        reply = Withdraw(exchange.body, asker);
    }
    if (reply.status >= 400) ++refused_;
    Count(path, reply.status);
    if (forwarded) reply.note = "for " + asker + (reply.note.empty() ? "" : ": " + reply.note);
    return reply;
}

bool LookupService::FindHolders(const FileQuery& query, const MirroredFile* listed, size_t most,
                                std::vector<Announcement>& found) {
    const auto byMd5 = [&](const std::string& md5) {
        return Timed([&] { return store_.HoldersByMd5(md5, most, found); }) == StoreStatus::Ok;
    };
    // An asker that knows the file's digest is told of nothing else.
    if (!query.knownMd5.empty()) return byMd5(query.knownMd5);
    if (query.url.empty()) return byMd5(query.md5);
    if (Timed([&] { return store_.HoldersByUrl(query.url, most, found); }) != StoreStatus::Ok) {
        return false;
    }
    // The URL leads to digests: the operator's, then those most addresses name.
    std::vector<std::string> digests;
    if (listed && !listed->md5.empty()) digests.push_back(listed->md5);
    for (const std::string& md5 : DigestsByAddresses(found)) {
        if (std::find(digests.begin(), digests.end(), md5) == digests.end()) digests.push_back(md5);
    }
    if (digests.size() > kMaxDigestsPerUrl) digests.resize(kMaxDigestsPerUrl);
    for (const std::string& md5 : digests) {
        if (!byMd5(md5)) return false;
    }
    return true;
}

HttpReply LookupService::Lookup(const std::string& body, const std::string& asker) {
    FileQuery query;
    std::string reason;
    if (!ParseFileQuery(body, query, reason)) return Refusal(400, reason);
    ++lookups_;
    const size_t peersWanted =
        Wanted(query.peersWanted, settings_.defaultPeers, settings_.maxPeers);
    const size_t mirrorsWanted =
        Wanted(query.mirrorsWanted, settings_.defaultMirrors, settings_.maxMirrors);
    const std::shared_ptr<const MirrorList> mirrors = Mirrors();
    const MirroredFile* listed = ListedFile(*mirrors, query);

    // A pick larger than the answer, so that the asker and mismatches leave enough.
    std::vector<Announcement> found;
    if (!FindHolders(query, listed, peersWanted * 2 + 8, found)) {
        return StoreFailure(StoreStatus::Unavailable);
    }
    if (!listed && found.empty()) return Text(200, std::string(kUnknownFileAnswer), "unknown file");

    FileAnswer answer;
    if (listed) {
        answer.md5 = listed->md5;
        answer.length = listed->length;
        for (const std::string& url : listed->urls) {
            if (url != query.url) answer.mirrors.push_back(url);
        }
        std::shuffle(answer.mirrors.begin(), answer.mirrors.end(), Random());
        if (answer.mirrors.size() > mirrorsWanted) answer.mirrors.resize(mirrorsWanted);
    } else if (!query.knownMd5.empty()) {
        answer.length = ChooseLength(found);
    } else {
        ChooseIdentity(found, answer);
    }
    if (!query.knownMd5.empty()) answer.md5 = query.knownMd5;
    std::shuffle(found.begin(), found.end(), Random());
    std::set<std::pair<std::string, uint16_t>> listedPeers;
    std::map<std::string, size_t> linesPerAddress;
    for (const Announcement& a : found) {
        if (answer.peers.size() == peersWanted) break;
        const bool self = a.address == asker && a.port == query.askerPort;
        const bool sameFile = a.length == answer.length &&
                              (a.md5.empty() || answer.md5.empty() || a.md5 == answer.md5);
        if (self || !sameFile || a.held == 0 || !listedPeers.emplace(a.address, a.port).second) {
            continue;
        }
        if (++linesPerAddress[AddressGroup(a.address)] > settings_.peersPerAddress) continue;
        answer.peers.push_back({a.address, a.port, a.key});
    }
    return Text(200, FormatAnswer(answer));
}

HttpReply LookupService::Announce(const std::string& body, const std::string& asker) {
    Announcement a;
    std::string reason;
    if (!ParseAnnouncement(body, a, reason)) return Refusal(400, reason);
    a.address = asker;
    const StoreStatus status = Timed([&] {
        return store_.Announce(
            a, std::chrono::duration_cast<std::chrono::milliseconds>(settings_.ttl));
    });
    if (status != StoreStatus::Ok) return StoreFailure(status);
    ++announcements_;
    return Text(200, "OK ttl=" + std::to_string(settings_.ttl.count()) + "\r\n");
}

HttpReply LookupService::Withdraw(const std::string& body, const std::string& asker) {
    Withdrawal w;
    std::string reason;
    if (!ParseWithdrawal(body, w, reason)) return Refusal(400, reason);
    size_t removed = 0;
    const StoreStatus status =
        Timed([&] { return store_.Withdraw(asker, w.port, w.key, removed); });
    if (status != StoreStatus::Ok) return StoreFailure(status);
    ++withdrawals_;
    return Text(200, "OK\r\n", "removed " + std::to_string(removed));
}

HttpReply LookupService::Status() {
    StoreCounts counts;
    const bool available = Timed([&] { return store_.Counts(counts); }) == StoreStatus::Ok;
    HttpReply reply;
    reply.contentType = "application/json";
    reply.body = "{\"requests\":" + std::to_string(requests_.load()) +
                 ",\"lookups\":" + std::to_string(lookups_.load()) +
                 ",\"announcements\":" + std::to_string(announcements_.load()) +
                 ",\"withdrawals\":" + std::to_string(withdrawals_.load()) +
                 ",\"refused\":" + std::to_string(refused_.load()) +
                 ",\"peers_known\":" + (available ? std::to_string(counts.peers) : "null") +
                 ",\"files_known\":" + (available ? std::to_string(counts.files) : "null") +
                 ",\"entries\":" + (available ? std::to_string(counts.entries) : "null") +
                 ",\"mirrored_files\":" + std::to_string(Mirrors()->size()) + ",\"store\":\"" +
                 store_.kind() + "\",\"store_available\":" + (available ? "true" : "false") + "}\n";
    return reply;
}

HttpReply LookupService::Metrics() {
    StoreCounts counts;
    const bool available = Timed([&] { return store_.Counts(counts); }) == StoreStatus::Ok;
    std::string out;
    const auto metric = [&out](const char* name, const char* type, const char* help,
                               const std::vector<std::pair<std::string, uint64_t>>& samples) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
        for (const auto& [labels, value] : samples) {
            out += name + labels + " " + std::to_string(value) + "\n";
        }
    };
    std::vector<std::pair<std::string, uint64_t>> outcomes;
    {
        std::lock_guard<std::mutex> guard(outcomesLock_);
        for (const auto& [key, count] : outcomes_) {
            outcomes.emplace_back(
                "{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) + "\"}",
                count);
        }
    }
    metric("qg_lookup_requests_total", "counter", "Requests answered, by route and status.",
           outcomes);
    metric("qg_lookup_store_available", "gauge", "1 while the store answers.",
           {{"", available ? 1 : 0}});
    if (available) {
        metric("qg_lookup_entries", "gauge", "Live announcements in the store.",
               {{"", counts.entries}});
        metric("qg_lookup_entry_bytes", "gauge",
               "Memory the announcements take, as estimated (0: a store that does not tell).",
               {{"", counts.bytes}});
        metric("qg_lookup_peers", "gauge", "Engines with a live announcement.",
               {{"", counts.peers}});
        metric("qg_lookup_files", "gauge", "Files with a live announcement.", {{"", counts.files}});
    }
    metric("qg_lookup_store_full_total", "counter",
           "Announcements refused because the store holds as many as it may.",
           {{"", storeFull_.load()}});
    metric("qg_lookup_store_errors_total", "counter", "Store calls that got no answer in time.",
           {{"", storeErrors_.load()}});
    out +=
        "# HELP qg_lookup_store_seconds Time spent in store calls.\n"
        "# TYPE qg_lookup_store_seconds summary\n";
    char sum[64];
    std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(storeNanoseconds_.load()) / 1e9);
    out += std::string("qg_lookup_store_seconds_sum ") + sum + "\n";
    out += "qg_lookup_store_seconds_count " + std::to_string(storeCalls_.load()) + "\n";
    metric("qg_lookup_connections", "gauge", "Open client connections.",
           {{"", connections_.open.load()}});
    metric("qg_lookup_connections_refused_total", "counter",
           "Connections turned away at once: too many in all or from one address.",
           {{"", connections_.refused.load()}});
    metric("qg_lookup_requests_cut_off_total", "counter",
           "Connections closed because a request took longer than its deadline.",
           {{"", connections_.cutOff.load()}});
    metric("qg_lookup_mirrored_files", "gauge", "Files in the operator's mirrors file.",
           {{"", Mirrors()->size()}});
    HttpReply reply;
    reply.contentType = "text/plain; version=0.0.4";
    reply.body = std::move(out);
    return reply;
}

}  // namespace lookup
