#include "app/http_bridge.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/commands.hpp"
#include "core/byte_ranges.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "shell/assets.hpp"

namespace marbloft {

namespace fs = std::filesystem;

std::string random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

bool same_token(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

namespace {

// Events waiting to be written to one /events connection.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> items;
    bool closed = false;

    void push(std::string item) {
        {
            std::lock_guard lock(mutex);
            if (items.size() > 10000) items.pop_front();  // a client that stopped reading loses old events
            items.push_back(std::move(item));
        }
        cv.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        cv.notify_all();
    }
};

std::string error_body(const std::string& text) {
    return Json{{"error", text}}.dump();
}

}  // namespace

struct HttpBridge::Impl {
    explicit Impl(App& a) : app(a) {}
    App& app;
    httplib::Server server;
    std::mutex queues_mutex;
    std::vector<std::shared_ptr<EventQueue>> queues;
    std::atomic<bool> stopping{false};
    int subscription = 0;
};

HttpBridge::HttpBridge(App& app, HttpRoutes routes)
    : impl_(std::make_unique<Impl>(app)), token_(random_token()) {
    Impl& impl = *impl_;
    auto& server = impl.server;

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The pages themselves are the same for everyone; everything that acts or reads a file
        // needs the token.
        const bool guarded = req.path.starts_with("/invoke/") || req.path == "/events" ||
                             req.path == "/emit" || req.path == "/file";
        if (!guarded) return httplib::Server::HandlerResponse::Unhandled;
        std::string given =
            req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Marbloft-Token");
        if (!same_token(given, token_)) {
            res.status = 403;
            res.set_content(error_body("missing or wrong token"), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/file", [&impl](const httplib::Request& req, httplib::Response& res) {
        auto real = resolve_local_file(impl.app.state.app_dir, req.get_param_value("path"));
        std::error_code ec;
        const auto size = real ? fs::file_size(*real, ec) : 0;
        auto file = real && !ec ? std::make_shared<std::ifstream>(*real, std::ios::binary) : nullptr;
        if (!file || !*file) {
            res.status = 404;
            res.set_content(error_body(real ? std::string("file cannot be read") : real.error().to_string()),
                            "application/json");
            return;
        }
        // The server cuts the ranges out of what the provider below streams, as asked: one past
        // the end would end the connection half way through the answer.
        if (!ranges_within(std::vector<ByteRange>(req.ranges.begin(), req.ranges.end()), size)) {
            res.status = 416;
            res.set_header("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        // Streamed by the requested range: a player asks for many ranges of a long recording,
        // and none of them should read the whole file.
        res.set_content_provider(
            size, content_type_for(path_text(real->filename())),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[64 * 1024];
                file->clear();
                file->seekg(static_cast<std::streamoff>(offset));
                while (length > 0 && *file) {
                    file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                    const auto got = static_cast<std::size_t>(file->gcount());
                    if (got == 0 || !sink.write(buffer, got)) return false;
                    length -= got;
                }
                return length == 0;
            });
    });
    if (routes == HttpRoutes::FilesOnly) return;

    server.Post(R"(/invoke/([A-Za-z0-9_]+))", [&impl](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        nlohmann::json args = nullptr;
        if (!req.body.empty()) {
            try {
                args = nlohmann::json::parse(req.body);
            } catch (const nlohmann::json::parse_error& e) {
                res.status = 400;
                res.set_content(error_body(fmt::format("the arguments are not valid JSON: {}", e.what())),
                                "application/json");
                return;
            }
        }
        auto result = invoke_command(impl.app, name, args);
        if (result && result->is_binary()) {
            const auto& bytes = result->get_binary();
            res.status = 200;
            res.set_content(std::string(bytes.begin(), bytes.end()), "image/jpeg");
        } else if (result) {
            res.status = 200;
            res.set_content(result->dump(), "application/json");
        } else {
            res.status = 400;
            res.set_content(error_body(result.error().to_string()), "application/json");
        }
    });

    server.Post("/emit", [&impl](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body;
        try {
            body = nlohmann::json::parse(req.body);
        } catch (const nlohmann::json::parse_error& e) {
            res.status = 400;
            res.set_content(error_body(fmt::format("the event is not valid JSON: {}", e.what())),
                            "application/json");
            return;
        }
        if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
            res.status = 400;
            res.set_content(error_body("missing field `event`"), "application/json");
            return;
        }
        impl.app.events.emit(body["event"].get<std::string>(),
                             Json(body.value("payload", nlohmann::json(nullptr))));
        res.set_content("null", "application/json");
    });

    impl.subscription = impl.app.events.subscribe([&impl](const std::string& name, const Json& payload) {
        std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, payload.dump());
        std::lock_guard lock(impl.queues_mutex);
        for (auto& q : impl.queues) q->push(frame);
    });

    server.Get("/events", [&impl](const httplib::Request&, httplib::Response& res) {
        auto queue = std::make_shared<EventQueue>();
        {
            std::lock_guard lock(impl.queues_mutex);
            impl.queues.push_back(queue);
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [queue, &impl](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(queue->mutex);
                queue->cv.wait_for(lock, std::chrono::seconds(15),
                                   [&] { return queue->closed || !queue->items.empty(); });
                if (queue->closed || impl.stopping) return false;
                std::deque<std::string> batch;
                batch.swap(queue->items);
                lock.unlock();
                if (batch.empty()) return sink.write(": keep-alive\n\n", 14);
                for (const auto& frame : batch)
                    if (!sink.write(frame.data(), frame.size())) return false;
                return true;
            },
            [queue, &impl](bool) {
                std::lock_guard lock(impl.queues_mutex);
                std::erase(impl.queues, queue);
            });
    });

    // Last, so the routes above take precedence.
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        auto served = serve_asset(packed_assets(), req.path);
        if (!served) {
            res.status = 404;
            res.set_content(served.error().to_string(), "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::move(served->body), served->content_type);
    });
}

HttpBridge::~HttpBridge() {
    stop();
    impl_->app.events.unsubscribe(impl_->subscription);
}

Result<int> HttpBridge::bind(int port) {
    if (port == 0) {
        port_ = impl_->server.bind_to_any_port("127.0.0.1");
        if (port_ < 0) return fail("could not listen on 127.0.0.1");
    } else {
        if (!impl_->server.bind_to_port("127.0.0.1", port))
            return fail("could not listen on 127.0.0.1:{}", port);
        port_ = port;
    }
    return port_;
}

void HttpBridge::run() {
    impl_->server.listen_after_bind();
}

bool HttpBridge::running() const {
    return impl_->server.is_running();
}

void HttpBridge::stop() {
    impl_->stopping = true;
    {
        std::lock_guard lock(impl_->queues_mutex);
        for (auto& q : impl_->queues) q->close();
    }
    impl_->server.stop();
}

std::string HttpBridge::file_base() const {
    return fmt::format("http://127.0.0.1:{}/file?token={}&path=", port_, token_);
}

std::string HttpBridge::address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_);
}

}  // namespace marbloft
