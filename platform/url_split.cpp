#include "platform/url_split.h"

namespace platform {

bool ParsePortText(std::string_view digits, uint16_t& port) {
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool SplitUrlText(std::string_view url, UrlSplit& out, std::string_view authorityEnd) {
    out = UrlSplit{};
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const UrlSchemeInfo* scheme = FindUrlScheme(url.substr(0, colon));
    if (scheme == nullptr) return false;
    UrlSplit split;
    split.scheme = scheme;
    split.port = scheme->defaultPort;

    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") {
        split.object = rest;
        out = split;
        return true;
    }
    rest.remove_prefix(2);
    split.hasAuthority = true;
    const size_t end = rest.find_first_of(authorityEnd);
    std::string_view authority = rest.substr(0, end);
    if (end != std::string_view::npos) split.object = rest.substr(end);

    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view login = authority.substr(0, at);
        const size_t loginColon = login.find(':');
        split.user = login.substr(0, loginColon);
        if (loginColon != std::string_view::npos) split.password = login.substr(loginColon + 1);
        authority.remove_prefix(at + 1);
    }
    split.host = authority;
    const size_t portColon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (portColon != std::string_view::npos &&
        (bracket == std::string_view::npos || portColon > bracket)) {
        split.host = authority.substr(0, portColon);
        if (!ParsePortText(authority.substr(portColon + 1), split.port)) return false;
    }
    out = split;
    return true;
}

}  // namespace platform
