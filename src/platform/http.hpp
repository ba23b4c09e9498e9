// HTTP GET with TLS through this system's client (libcurl on Linux): streamed bodies, a user
// agent, and either the client's own redirect handling or none, so that callers can check every
// hop themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marbloft {

inline constexpr const char* kUserAgent = "Marbloft/" MARBLOFT_VERSION;

// The status line and headers of the response whose body follows.
struct HttpHead {
    long status = 0;
    // Content-Length when the server sent one.
    std::optional<std::uint64_t> content_length;
    // Location of a redirect that was not followed (empty otherwise).
    std::string location;
};

struct HttpGet {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    // true: redirects are followed by the client; false: a redirect is the response.
    bool follow_redirects = true;
    // Called once the headers of the final response are in, before any body byte. An error stops the
    // transfer and becomes the result.
    std::function<Result<>(const HttpHead&)> on_head;
    // Called for every chunk of the final response's body as it arrives; an error stops the transfer.
    std::function<Result<>(std::string_view)> on_chunk;
};

// Reports a transfer: bytes received so far and the announced length, when there is one.
using TransferProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// Runs one GET. A transport error reads "error sending request for url (<url>): <reason>".
Result<HttpHead> http_get(const HttpGet& request);

// Fails with "HTTP status <code> for url (<url>)" when the status is 400 through 599.
Result<> check_http_status(const HttpHead& head, std::string_view url);

struct HttpText {
    HttpHead head;
    std::string body;
};

// A GET whose body is collected in memory (bodies above `limit` bytes fail).
Result<HttpText> http_get_text(std::string url, std::vector<std::string> headers = {},
                               std::size_t limit = 16 * 1024 * 1024);

// True for the statuses that carry a redirect (301, 302, 303, 307, 308).
bool is_redirect_status(long status);

// Resolves a Location value against the address it came from.
Result<std::string> resolve_location(std::string_view base, std::string_view location);

}  // namespace marbloft
