// The program's own release feed: a Gitea forge and the account that publishes marbloft.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

struct UpdateFeed {
    // Scheme, host and (optional) port of the forge, such as "https://git.example.org".
    std::string base;
    std::string owner;
};

// The forge fixed in this build. For local trials the variable MARBLOFT_UPDATE_FEED may name a
// feed on this machine ("http://127.0.0.1:<port>"); any other value is ignored with a warning.
UpdateFeed default_update_feed();

// The latest-release endpoint: <base>/api/v1/repos/<owner>/marbloft/releases/latest.
std::string release_endpoint(const UpdateFeed& feed);

// The origin updates may come from.
struct TrustedOrigin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};

TrustedOrigin trusted_origin(const UpdateFeed& feed);

// True when `url` parses and has exactly the origin's scheme, host and port (explicit or by
// default) and no user name or password. Parse failures are errors.
Result<bool> is_trusted_url(std::string_view url, const TrustedOrigin& origin);

}  // namespace marbloft
