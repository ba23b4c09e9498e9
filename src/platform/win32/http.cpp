// HTTP through WinHTTP, and web addresses through its URL cracker.
#include "platform/http.hpp"

#include "win32.hpp"
// after windows.h
#include <fmt/format.h>
#include <winhttp.h>

#include <charconv>
#include <memory>
#include <optional>

#include "core/text.hpp"
#include "platform/url.hpp"

namespace marbloft {

namespace {

// Fetches addresses with blocking WinHTTP calls and takes web addresses apart for comparison,
// display and redirects. A download cracks its address, opens session, connection and request in
// that order, then hands the head and the body's chunks to the caller's callbacks. The address
// functions share the same cracking step but first find the scheme by hand, so that addresses
// other than http and https, and relative ones, never reach WinHTTP's cracker there. Failures come
// back as error results, with WinHTTP's codes turned into text.
struct InternetDeleter {
    void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// WinHTTP's own codes (12001-12192) have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error(DWORD code) {
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence LocalFree below, which accepts null. IGNORE_INSERTS is needed because no
    // arguments are passed for placeholders. An empty or missing text falls back to the bare
    // number.
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* text = nullptr;
        const DWORD n = ::FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
            ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string out =
            n && text ? std::string(trim(win32::utf8(std::wstring_view(text, n)))) : std::string();
        ::LocalFree(text);
        if (!out.empty()) return out;
        return fmt::format("WinHTTP error {}", code);
    }
    return win32::system_error(code).to_string();
}

// An address split by WinHTTP; the views point into `text`.
struct CrackedUrl {
    // Must not change or move once cracked, since the component pointers refer to its buffer.
    std::wstring text;
    URL_COMPONENTS parts{};
    std::wstring_view part(const wchar_t* p, DWORD n) const {
        return p ? std::wstring_view(p, n) : std::wstring_view();
    }
    std::wstring_view scheme() const { return part(parts.lpszScheme, parts.dwSchemeLength); }
    std::wstring_view host() const { return part(parts.lpszHostName, parts.dwHostNameLength); }
    std::wstring_view path() const { return part(parts.lpszUrlPath, parts.dwUrlPathLength); }
    std::wstring_view extra() const { return part(parts.lpszExtraInfo, parts.dwExtraInfoLength); }
    // Reads only the lengths that cracking filled in; before that they say nothing about the
    // address.
    bool has_credentials() const { return parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0; }
};

// Returned on the heap so that the views stay valid: moving a short wstring by value would copy
// its characters to a new place and leave the pointers behind.
Result<std::unique_ptr<CrackedUrl>> crack(std::string_view url) {
    auto c = std::make_unique<CrackedUrl>();
    c->text = win32::wide(url);
    c->parts.dwStructSize = sizeof(URL_COMPONENTS);
    // -1: point into the text instead of copying.
    c->parts.dwSchemeLength = c->parts.dwHostNameLength = c->parts.dwUrlPathLength =
        c->parts.dwExtraInfoLength = c->parts.dwUserNameLength = c->parts.dwPasswordLength =
            static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(c->text.c_str(), static_cast<DWORD>(c->text.size()), 0, &c->parts))
        return fail(winhttp_error(::GetLastError()));
    if (c->host().empty()) return fail("the address names no host");
    return c;
}

// The scheme of an absolute address ("scheme:" at its start), in lower case; empty for none.
std::string scheme_of(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view scheme = text.substr(0, colon);
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(scheme.front())) return {};
    for (char c : scheme)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
    return ascii_lower(scheme);
}

// Asks twice: first without a buffer to learn the size, then for the value. A header that is
// absent gives a different error from "insufficient buffer" and so ends as nullopt.
std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // The first size counts the terminating null, the second does not. For "1234" that is 10
    // bytes, then 8, so the string shrinks from 5 characters to 4.
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

}  // namespace

// An HTTP error status is not a failure here: a 404 is delivered like any other response, and the
// caller must look at the status. The head is returned only after the whole body has been read.
Result<HttpHead> http_get(const HttpGet& request) {
    // Adds the address to errors from this function's own steps; errors from the callbacks do not
    // pass through it.
    auto failed = [&](std::string reason) {
        return fail("error sending request for url ({}): {}", request.url, reason);
    };
    auto url = crack(request.url);
    if (!url) return failed(url.error().to_string());
    const bool secure = (*url)->parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && (*url)->parts.nScheme != INTERNET_SCHEME_HTTP)
        return failed("only http and https are supported");

    // Session, connection and request are declared in this order so that they close in reverse,
    // each child handle before its parent.
    Internet session(::WinHttpOpen(win32::wide(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed(winhttp_error(::GetLastError()));
    // Connection time-out, and a read time-out: a transfer that stalls for a minute ends.
    ::WinHttpSetTimeouts(session.get(), 30000, 30000, 60000, 60000);
    // The view ends inside the address text without a null, and WinHttpConnect needs a terminated
    // string, so the host is copied.
    const std::wstring host((*url)->host());
    Internet connection(::WinHttpConnect(session.get(), host.c_str(), (*url)->parts.nPort, 0));
    if (!connection) return failed(winhttp_error(::GetLastError()));
    std::wstring target((*url)->path());
    target += (*url)->extra();
    if (target.empty()) target = L"/";
    Internet req(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return failed(winhttp_error(::GetLastError()));
    // With redirects disabled a 3xx answer arrives as an ordinary response, and its target is
    // passed on in the head's location.
    if (!request.follow_redirects) {
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    } else {
        // A chain longer than ten redirects makes the request fail.
        DWORD most = 10;
        ::WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
    }
    // Header lines are joined with CRLF; the length of -1 below lets WinHTTP measure the
    // terminated string itself.
    std::wstring headers;
    for (const auto& h : request.headers) headers += win32::wide(h) + L"\r\n";
    if (!::WinHttpSendRequest(req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
                              0) ||
        !::WinHttpReceiveResponse(req.get(), nullptr))
        return failed(winhttp_error(::GetLastError()));

    HttpHead head;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failed(winhttp_error(::GetLastError()));
    head.status = static_cast<long>(status);
    // Read as text because WinHTTP's plain number flag yields 32 bits, too few for bodies of 4 GiB
    // and more. A value that is not entirely digits, such as "12a", leaves the length unset.
    if (auto length = query_header(req.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
        const std::string text(trim(win32::utf8(*length)));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size()) head.content_length = n;
    }
    if (is_redirect_status(head.status))
        if (auto location = query_header(req.get(), WINHTTP_QUERY_LOCATION))
            head.location = std::string(trim(win32::utf8(*location)));
    // Runs before any of the body is read, so an error from the callback stops the transfer at
    // that point.
    if (request.on_head) MB_TRY_VOID(request.on_head(head));

    // Reused for successive reads: the view given to on_chunk holds only until that call returns.
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(req.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return failed(winhttp_error(::GetLastError()));
        // A successful read of zero bytes marks the end of the body.
        if (got == 0) break;
        if (request.on_chunk) MB_TRY_VOID(request.on_chunk(std::string_view(buffer.data(), got)));
    }
    return head;
}

Result<std::string> resolve_location(std::string_view base, std::string_view location) {
    // An absolute location is returned unchanged whatever its scheme, and the base is not examined
    // at all.
    if (!scheme_of(location).empty()) return std::string(location);
    const auto url = MB_TRY(crack(base));
    const std::string scheme = ascii_lower(win32::utf8(url->scheme()));
    if (location.starts_with("//")) return scheme + ":" + std::string(location);
    // The origin as written, up to the path.
    const std::string whole(base);
    const std::string path = win32::utf8(url->path());
    const std::string extra = win32::utf8(url->extra());
    const std::string origin = whole.substr(0, whole.size() - path.size() - extra.size());
    if (location.starts_with('/')) return origin + std::string(location);
    if (location.empty()) return origin + path + extra;
    if (location.starts_with('?')) return origin + path + std::string(location);
    if (location.starts_with('#'))
        return origin + path + extra.substr(0, extra.find('#')) + std::string(location);
    const auto slash = path.rfind('/');
    return origin + (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) +
           std::string(location);
}

// Builds a normalized form for http and https from the cracked pieces. Scheme and host are
// lowered, while path and query keep their case.
Result<ParsedUrl> parse_url(std::string_view text) {
    // Leading and trailing blanks are not part of an address.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    ParsedUrl parsed;
    parsed.scheme = scheme_of(text);
    if (parsed.scheme.empty()) return fail("the address has no scheme");
    if (parsed.scheme != "http" && parsed.scheme != "https") {
        // Other schemes are named, not opened.
        parsed.normalized = std::string(text);
        return parsed;
    }
    const auto url = MB_TRY(crack(text));
    parsed.host = ascii_lower(win32::utf8(url->host()));
    const bool default_port = url->parts.nPort == (parsed.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT
                                                                            : INTERNET_DEFAULT_HTTP_PORT);
    std::string path = win32::utf8(url->path());
    if (path.empty()) path = "/";
    // A user name or password in the address is not carried over into this form.
    parsed.normalized = parsed.scheme + "://" + parsed.host +
                        (default_port ? std::string() : fmt::format(":{}", url->parts.nPort)) + path +
                        win32::utf8(url->extra());
    // Blanks inside are encoded, as a browser would.
    for (auto at = parsed.normalized.find(' '); at != std::string::npos;
         at = parsed.normalized.find(' ', at + 3))
        parsed.normalized.replace(at, 1, "%20");
    return parsed;
}

Result<UrlParts> url_parts(std::string_view text) {
    UrlParts parts;
    parts.scheme = scheme_of(text);
    if (parts.scheme.empty()) return fail("the address has no scheme");
    if (parts.scheme != "http" && parts.scheme != "https") return parts;  // no host or port to compare
    const auto url = MB_TRY(crack(text));
    parts.host = ascii_lower(win32::utf8(url->host()));
    parts.port = url->parts.nPort;
    parts.has_credentials = url->has_credentials();
    return parts;
}

}  // namespace marbloft
