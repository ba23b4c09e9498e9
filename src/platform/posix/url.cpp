/*
 * Takes URLs apart with libcurl's URL parser. Both functions load the text into a CURLU handle,
 * accept schemes that libcurl cannot fetch, and copy the parts into strings of their own.
 * parse_url trims blanks, encodes characters where needed and returns the rebuilt URL; url_parts
 * does none of that, but lower-cases scheme and host and reports the port and any credentials.
 */
#include "platform/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "core/text.hpp"

namespace marbloft {

Result<ParsedUrl> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail("out of memory");
    // Leading and trailing blanks are not part of an address.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // libcurl needs a terminating null, which a string_view does not promise.
    std::string owned(text);
    CURLUcode rc =
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));

    // A part that the URL lacks comes back as an empty string.
    auto part = [&](CURLUPart which) -> std::string {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return {};
        std::string out(value);
        curl_free(value);
        return out;
    };
    ParsedUrl parsed;
    parsed.scheme = part(CURLUPART_SCHEME);
    parsed.host = part(CURLUPART_HOST);
    parsed.normalized = part(CURLUPART_URL);
    return parsed;
}

Result<UrlParts> url_parts(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail("out of memory");
    std::string owned(text);
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    // Returns whether the part is present and leaves out unchanged if it is not.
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
    // The flag fills in the scheme's default, so an https URL without a port gives 443.
    if (get(CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parts.port);
        if (ec != std::errc() || end != port.data() + port.size()) parts.port = 0;
    }
    // Either part is enough; the text itself is thrown away.
    parts.has_credentials = get(CURLUPART_USER, 0, ignored) || get(CURLUPART_PASSWORD, 0, ignored);
    parts.scheme = ascii_lower(parts.scheme);
    parts.host = ascii_lower(parts.host);
    return parts;
}

}  // namespace marbloft
