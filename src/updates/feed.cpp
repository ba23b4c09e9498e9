/*
 * Names the server that releases come from and tests whether a URL belongs to it.
 * default_update_feed starts from the https host fixed at build time and may swap in a loopback
 * address from the environment. The endpoint and the origin are both derived from that one feed
 * value, so they name the same server.
 */
#include "updates/feed.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"
#include "platform/url.hpp"

#ifndef MARBLOFT_FORGE_HOST
#define MARBLOFT_FORGE_HOST "git.marbloft.org"
#endif
#ifndef MARBLOFT_FORGE_OWNER
#define MARBLOFT_FORGE_OWNER "marbloft"
#endif

namespace marbloft {

namespace {

// A loopback feed for local trials: http://127.0.0.1:<port> and nothing else.
bool is_loopback_feed(std::string_view base) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!base.starts_with(prefix) || base.size() == prefix.size() || base.size() > prefix.size() + 5)
        return false;
    for (char c : base.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

UpdateFeed default_update_feed() {
    UpdateFeed feed{std::string("https://") + MARBLOFT_FORGE_HOST, MARBLOFT_FORGE_OWNER};
    if (const auto local = environment_variable("MARBLOFT_UPDATE_FEED"); local && !local->empty()) {
        if (is_loopback_feed(*local))
            feed.base = *local;
        else
            log::updates()->warn("ignoring MARBLOFT_UPDATE_FEED={}: only http://127.0.0.1:<port> is accepted",
                                 *local);
    }
    return feed;
}

std::string release_endpoint(const UpdateFeed& feed) {
    return fmt::format("{}/api/v1/repos/{}/marbloft/releases/latest", feed.base, feed.owner);
}

TrustedOrigin trusted_origin(const UpdateFeed& feed) {
    auto parts = url_parts(feed.base);
    if (!parts) return {};  // trusts nothing
    return {parts->scheme, parts->host, static_cast<std::uint16_t>(parts->port)};
}

Result<bool> is_trusted_url(std::string_view url, const TrustedOrigin& origin) {
    auto parts = MB_TRY(url_parts(url));
    // An unparsable feed leaves the origin's scheme empty, and the first test then refuses every
    // URL.
    return !origin.scheme.empty() && parts.scheme == origin.scheme && parts.host == origin.host &&
           parts.port == origin.port && !parts.has_credentials;
}

}  // namespace marbloft
