/*
 * Performs blocking HTTP GETs through libcurl and resolves redirect targets against a base URL.
 * http_get keeps a Transfer on its stack and gives its address to libcurl, which calls on_header
 * and on_body while curl_easy_perform runs. on_header gathers one response's headers at a time and
 * decides at the blank line whether that response is the one to report; on_body passes data on
 * only after that decision. An error from a caller's callback is parked in the Transfer and
 * returned by http_get in place of libcurl's own.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace marbloft {

namespace {

// The first request runs libcurl's global set-up; threads that arrive meanwhile wait in call_once
// until it has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrows the request and the curl handle, so both have to outlive the transfer.
struct Transfer {
    const HttpGet* request = nullptr;
    CURL* curl = nullptr;
    HttpHead current;  // the response whose headers are arriving
    HttpHead final_head;
    bool final = false;
    std::optional<Error> stopped;  // the callback error that ended the transfer
};

// Receives one complete header line per call, status line and blank line included. Returning
// anything but n makes libcurl abort the transfer, which is how an error from on_head stops it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // A status line opens a new response, so the headers of a redirect or interim response do not
    // leak into the next head.
    if (line.starts_with("HTTP/")) {
        t->current = HttpHead{};
        return n;
    }
    std::string_view value = trim(line);
    if (!value.empty()) {
        auto colon = value.find(':');
        if (colon == std::string_view::npos) return n;
        std::string name = ascii_lower(trim(value.substr(0, colon)));
        std::string_view content = trim(value.substr(colon + 1));
        // The whole value has to be a number that fits 64 bits: "1024" is stored, while "12x"
        // stops at the x and is ignored.
        if (name == "content-length") {
            std::uint64_t length = 0;
            auto [end, ec] = std::from_chars(content.data(), content.data() + content.size(), length);
            if (ec == std::errc() && end == content.data() + content.size())
                t->current.content_length = length;
        } else if (name == "location") {
            t->current.location = std::string(content);
        }
        return n;
    }
    // The blank line that ends a response's headers.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->current.status = status;
    if (status < 200) return n;  // an interim response; the real one follows
    // A redirect that libcurl follows is not reported, so final stays false. One without a
    // Location cannot be followed and becomes the final head.
    if (t->request->follow_redirects && is_redirect_status(status) && !t->current.location.empty()) return n;
    if (!t->request->follow_redirects && !is_redirect_status(status)) t->current.location.clear();
    t->final = true;
    t->final_head = t->current;
    if (t->request->on_head) {
        if (auto r = t->request->on_head(t->final_head); !r) {
            t->stopped = std::move(r.error());
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->final) return n;  // the body of a redirect the client follows
    if (t->request->on_chunk) {
        if (auto r = t->request->on_chunk(std::string_view(data, n)); !r) {
            t->stopped = std::move(r.error());
            return 0;
        }
    }
    return n;
}

}  // namespace

// An HTTP error status such as 404 is still a successful result; callers check the status
// themselves.
Result<HttpHead> http_get(const HttpGet& request) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return fail("error sending request for url ({}): could not create the HTTP client", request.url);
    // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));

    Transfer t;
    t.request = &request;
    t.curl = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes, so a Location naming a file: URL ends in an error.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Connection time-out, and a read time-out: a transfer that stalls for a minute ends.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // No limit covers the transfer as a whole, so a slow but steady download may take as long as
    // it needs.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, because a callback that returns 0 also makes rc a write error, which
    // would hide the real reason.
    if (t.stopped) return fail(std::move(*t.stopped));
    if (rc != CURLE_OK) {
        std::string reason = errbuf[0] ? std::string(trim(std::string_view(errbuf))) : curl_easy_strerror(rc);
        return fail("error sending request for url ({}): {}", request.url, reason);
    }
    if (!t.final) return fail("error sending request for url ({}): no response", request.url);
    return t.final_head;
}

// The second curl_url_set on the same handle resolves the location against the base: base path
// /a/b with location c gives /a/c. An absolute location replaces the base.
Result<std::string> resolve_location(std::string_view base, std::string_view location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail("out of memory");
    std::string base_text(base), location_text(location);
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0);
    if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, location_text.c_str(), CURLU_URLENCODE);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    char* value = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_URL, &value, 0);
    if (rc != CURLUE_OK || !value) return fail(curl_url_strerror(rc));
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace marbloft
