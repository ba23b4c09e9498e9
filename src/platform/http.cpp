/*
 * Sorts HTTP statuses into redirects and errors, and gathers a streamed body into one string;
 * http_get_text() does not check the status itself, so its callers pass the head to
 * check_http_status().
 */
#include "platform/http.hpp"

namespace marbloft {

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<> check_http_status(const HttpHead& head, std::string_view url) {
    if (head.status >= 400 && head.status <= 599)
        return fail("HTTP status {} for url ({})", head.status, url);
    return {};
}

Result<HttpText> http_get_text(std::string url, std::vector<std::string> headers, std::size_t limit) {
    HttpText out;
    HttpGet get;
    get.url = std::move(url);
    get.headers = std::move(headers);
    get.on_chunk = [&](std::string_view chunk) -> Result<> {
        // Checked before appending, so the body never grows past the limit; exactly `limit` bytes
        // still pass.
        if (out.body.size() + chunk.size() > limit) return fail("response body larger than {} bytes", limit);
        out.body.append(chunk);
        return {};
    };
    out.head = MB_TRY(http_get(get));
    return out;
}

}  // namespace marbloft
