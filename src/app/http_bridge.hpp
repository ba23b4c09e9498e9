// The command table and the events over loopback HTTP: `POST /invoke/<command>` and
// `GET /events` (server-sent events), each guarded by a random token.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "state/app_state.hpp"

namespace marbloft {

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
