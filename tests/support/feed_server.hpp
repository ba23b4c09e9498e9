// A release feed on 127.0.0.1: fixed answers per path, with the requests it received.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/local_server.hpp"

namespace marbloft::testing {

// One prepared answer. The modifiers change the object and return it, so they can be chained:
// Served("abc").announcing(10) promises ten bytes and delivers three.
struct Served {
    Served() = default;
    explicit Served(std::string bytes) : body(std::move(bytes)) {}
    static Served redirect(std::string to) {
        Served s;
        s.status = 302;
        s.location = std::move(to);
        return s;
    }
    static Served error(int code) {
        Served s;
        s.status = code;
        return s;
    }
    // Takes precedence over announcing(): with both set, no length is sent.
    Served& without_length() {
        chunked = true;
        return *this;
    }
    Served& announcing(std::size_t size) {
        announced_size = size;
        return *this;
    }
    // The hook runs on the server's thread that handles the request, so what it touches must be
    // safe to share with the test's thread.
    Served& holding(std::function<void()> hook) {
        before = std::move(hook);
        return *this;
    }

    int status = 200;
    std::string body;
    std::string location;                      // sent as Location when set
    bool chunked = false;                      // no Content-Length
    std::optional<std::size_t> announced_size;  // a Content-Length other than the body's
    std::function<void()> before;              // runs before the answer (to hold a request)
};

class FeedServer {
public:
    FeedServer()
        : server_([this](httplib::Server& s) {
              // One route catches every GET, so paths can be added or changed while the server
              // runs.
              s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          }) {}

    void serve(const std::string& path, Served served) {
        std::lock_guard lock(mutex_);
        // Replaces an earlier answer for the path. A request already being answered keeps the copy
        // it took.
        answers_[path] = std::move(served);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string base() const { return server_.base(); }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        Served served;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup and before any hook, so requests() also shows paths
            // answered with 404 and requests still being held.
            requests_.push_back(req.path);
            auto it = answers_.find(req.path);
            if (it == answers_.end()) {
                res.status = 404;
                return;
            }
            // Copied so that the lock is released before the hook runs. A held request would
            // otherwise block serve(), requests() and every other request.
            served = it->second;
        }
        if (served.before) served.before();
        res.status = served.status;
        if (!served.location.empty()) res.set_header("Location", served.location);
        // The providers below run after this method has returned and served is gone, so they share
        // ownership of the bytes.
        auto body = std::make_shared<std::string>(served.body);
        if (served.chunked) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [body](std::size_t offset, httplib::DataSink& sink) {
                                                 // Called again with the count of bytes sent so far:
                                                 // the whole body goes out at offset 0, and the next
                                                 // call ends the answer. An empty body ends at once.
                                                 if (offset < body->size())
                                                     sink.write(body->data() + offset, body->size() - offset);
                                                 else
                                                     sink.done();
                                                 return true;
                                             });
        } else if (served.announced_size) {
            res.set_content_provider(*served.announced_size, "application/octet-stream",
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // With 3 bytes of body and 10 announced, the first call
                                         // writes the 3 and the second, at offset 3, fails, so the
                                         // client sees a transfer cut short.
                                         if (offset >= body->size()) return false;  // cut the connection
                                         sink.write(body->data() + offset, body->size() - offset);
                                         return true;
                                     });
        } else {
            res.set_content(*body, "application/octet-stream");
        }
    }

    mutable std::mutex mutex_;
    std::map<std::string, Served> answers_;
    std::vector<std::string> requests_;
    // Must stay the last member: its thread uses the others through answer(), so it has to start
    // after they are built and be joined before they are destroyed.
    LocalServer server_;
};

}  // namespace marbloft::testing
