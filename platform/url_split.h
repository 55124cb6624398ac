// Splitting a URL into its scheme, login, host, port and object, for the two readers that
// take URLs apart by hand: the update pipeline's URL helpers, which rebuild a URL on each
// backup server, and the download engine's FTP source, which needs the login. (The HTTP
// downloader's URLs go through libcurl's parser, platform/http_url.h.)
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/url_scheme.h"

namespace platform {

// Views into the URL that was split: valid as long as its text is.
struct UrlSplit {
    const UrlSchemeInfo* scheme = nullptr;
    bool hasAuthority = false;  // "scheme://host..." rather than "scheme:object"
    std::string_view user;      // the login before its first ":"; empty without a login
    std::string_view password;  // the login after its first ":"
    std::string_view host;      // may be empty; an IPv6 address keeps its brackets
    uint16_t port = 0;          // the URL's port, or the scheme's default (0: none)
    std::string_view object;    // the rest, from the byte that ends the authority; may be empty
};

// Splits `url` as it is written: no spaces trimmed, no %-escapes decoded. The authority
// ends at the first byte of `authorityEnd`: "/", "?" or "#" as URLs are written, or "/"
// alone for a reader that lets a login hold "?" or "#" unescaped. The login is what comes
// before the authority's last "@"; the port follows its last ":" outside "[...]". False
// when the scheme is not one of platform/url_scheme.h or the port is not a number from 1
// to 65535.
bool SplitUrlText(std::string_view url, UrlSplit& out, std::string_view authorityEnd = "/?#");

// A port as URLs and "host:port" texts write it: one to five decimal digits, 1 to 65535.
bool ParsePortText(std::string_view digits, uint16_t& port);

}  // namespace platform
