// The command table and the events over loopback HTTP: `POST /invoke/<command>` and
// `GET /events` (server-sent events), each guarded by a random token.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "state/app_state.hpp"

namespace marbloft {

// What the server allows one client, so that no client (a page left open, a stuck script, a
// program probing the port) can take it from the others.
namespace http_limits {
// Arguments of a command or an event; a longer body is answered 413.
inline constexpr std::size_t max_body_bytes = 4 * 1024 * 1024;
// Event streams open at once; each keeps a thread for as long as it is open, so one more is
// answered 503.
inline constexpr std::size_t max_event_streams = 8;
// Threads that answer requests while every event stream is open.
inline constexpr std::size_t request_threads = 16;
// A client that sends nothing for this long in the middle of a request is dropped (clients on
// this machine send a request in one go), as is one that takes nothing of an answer for
// write_timeout_seconds.
inline constexpr int read_timeout_seconds = 2;
inline constexpr int write_timeout_seconds = 5;
// A kept-alive connection gives its thread back after this long without a request, and is
// closed after keep_alive_requests requests so that waiting connections get their turn.
inline constexpr int keep_alive_seconds = 2;
inline constexpr std::size_t keep_alive_requests = 20;
}  // namespace http_limits

// Which routes a server answers: everything (`marbloft serve`), or only the local-file route
// (the desktop program's media server: WebKitGTK plays media only from http, not from a
// scheme of the program's own).
enum class HttpRoutes { All, FilesOnly };

class HttpBridge {
  public:
    explicit HttpBridge(App& app, HttpRoutes routes = HttpRoutes::All);
    ~HttpBridge();

    // Binds 127.0.0.1:`port` (0 picks a free port); returns the port.
    Result<int> bind(int port);
    // Serves until stop() is called from another thread.
    void run();
    void stop();
    // True once run() is serving (stop() before that would not reach it).
    bool running() const;

    const std::string& token() const { return token_; }
    std::string address() const;
    // The address of the local-file route, to which a page appends the percent-encoded path.
    std::string file_base() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string token_;
    int port_ = 0;
};

// A random token of 32 hexadecimal digits.
std::string random_token();
// Compares without an early exit, so the time taken says nothing about the token.
bool same_token(const std::string& a, const std::string& b);

}  // namespace marbloft
