#include "update/url.h"

#include <cctype>
#include <cstdio>

#include "platform/text_encoding.h"
#include "platform/url_split.h"

namespace update {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

bool SplitUrl(std::string_view url, UrlParts& parts) {
    parts = UrlParts{};
    platform::UrlSplit split;
    if (!platform::SplitUrlText(Trim(url), split)) return false;
    // Only schemes without a server ("mailto:x@y") may omit the "//".
    if (split.scheme->needsServer && (!split.hasAuthority || split.host.empty())) return false;
    parts.type = split.scheme->scheme;
    parts.server.assign(split.host);
    parts.object = split.object.empty() || split.object[0] != '/' ? "/" + std::string(split.object)
                                                                  : std::string(split.object);
    parts.port = split.port;
    return true;
}

const char* SchemeText(ServiceType type) {
    switch (type) {
        case ServiceType::Http:
            return "http";
        case ServiceType::Https:
            return "https";
        case ServiceType::Ftp:
            return "ftp";
        case ServiceType::Gopher:
            return "gopher";
        case ServiceType::File:
            return "file";
        case ServiceType::Mailto:
            return "mailto";
        case ServiceType::Nntp:
            return "nntp";
        default:
            return nullptr;
    }
}

std::string RebuildUrl(std::string_view scheme, std::string_view server, std::string_view object) {
    std::string url;
    url.reserve(scheme.size() + 3 + server.size() + object.size());
    url.append(scheme).append("://").append(server).append(object);
    return url;
}

std::vector<std::string> UrlOnEveryServer(const std::string& url,
                                          const std::vector<std::string>& backupServers) {
    std::vector<std::string> urls{url};
    UrlParts parts;
    SplitUrl(url, parts);
    const char* scheme = SchemeText(parts.type);
    if (scheme == nullptr) return urls;
    for (const std::string& server : backupServers)
        urls.push_back(RebuildUrl(scheme, server, parts.object));
    return urls;
}

std::string EscapeUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == ':' || c == '\\' || c == '/' || c == '.' || c == '?' || c == '&' ||
                    c == '#' || c == '@';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out.append(hex);
        }
    }
    return out;
}

std::string NormalisePath(std::string_view text, bool toLower, bool toForwardSlash) {
    std::string out(text);
    if (out.empty() || (!toLower && !toForwardSlash)) return out;
    size_t i = 0;
    while (i < out.size()) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (toLower && c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
            ++i;
        } else if (c == '\\' && toForwardSlash) {
            out[i] = '/';
            ++i;
        } else if (platform::IsGbkLeadByte(c)) {
            i += 2;  // the trail byte may look like "\" or a letter: leave it
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace update
