#include "updates/feed.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"

#ifndef MARBLOFT_FORGE_HOST
#define MARBLOFT_FORGE_HOST "git.marbloft.org"
#endif
#ifndef MARBLOFT_FORGE_OWNER
#define MARBLOFT_FORGE_OWNER "marbloft"
#endif

namespace marbloft {

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
    long port = 0;
    bool has_credentials = false;
};

Result<UrlParts> url_parts(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail("out of memory");
    std::string owned(text);
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    auto get = [&](CURLUPart part, unsigned flags, std::string& out) {
        char* value = nullptr;
        CURLUcode got = curl_url_get(url.get(), part, &value, flags);
        if (got == CURLUE_OK && value) out = value;
        curl_free(value);
        return got == CURLUE_OK;
    };
    UrlParts parts;
    std::string port, ignored;
    get(CURLUPART_SCHEME, 0, parts.scheme);
    get(CURLUPART_HOST, 0, parts.host);
    if (get(CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parts.port);
        if (ec != std::errc() || end != port.data() + port.size()) parts.port = 0;
    }
    parts.has_credentials = get(CURLUPART_USER, 0, ignored) || get(CURLUPART_PASSWORD, 0, ignored);
    parts.scheme = ascii_lower(parts.scheme);
    parts.host = ascii_lower(parts.host);
    return parts;
}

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
    return !origin.scheme.empty() && parts.scheme == origin.scheme && parts.host == origin.host &&
           parts.port == origin.port && !parts.has_credentials;
}

}  // namespace marbloft
