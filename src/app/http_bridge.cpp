#include "app/http_bridge.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/commands.hpp"
#include "core/byte_ranges.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"
#include "shell/assets.hpp"

namespace marbloft {

namespace fs = std::filesystem;

std::string random_token() {
    unsigned char bytes[16];
    if (!secure_random(bytes, sizeof bytes)) {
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
    return json_text(Json{{"error", text}});
}

// cpp-httplib cuts whatever body an answer carries to the ranges of the request, without
// checking them against a content provider's length. Only the local-file route answers ranges,
// and it settles them first (settle_ranges); every other answer is whole. The request is the
// library's own object, handed to handlers as const.
httplib::Ranges& ranges_of(const httplib::Request& req) {
    return const_cast<httplib::Request&>(req).ranges;
}

// The file route's ranges, settled against a file of `size` bytes (settle_byte_ranges).
bool settle_ranges(const httplib::Request& req, std::uint64_t size) {
    auto& ranges = ranges_of(req);
    std::vector<ByteRange> settled(ranges.begin(), ranges.end());
    const bool any = settle_byte_ranges(settled, size);
    ranges.assign(settled.begin(), settled.end());
    return any;
}

// The error answer of every route: {"error": text}.
void answer_error(const httplib::Request& req, httplib::Response& res, int status, const std::string& text) {
    ranges_of(req).clear();
    res.status = status;
    res.set_content(error_body(text), "application/json");
}

// The text of an error answer that cpp-httplib gives by itself.
std::string status_text(int status) {
    switch (status) {
        case 400:
            return "the request is malformed";
        case 404:
            return "nothing is served at this address";
        case 413:
            return fmt::format("the request body is larger than {} bytes", http_limits::max_body_bytes);
        case 414:
            return "the request address is too long";
        case 416:
            return "the requested range cannot be served";
        default:
            return fmt::format("the request failed with HTTP status {}", status);
    }
}

// A body of at most http_limits::max_body_bytes, sent with a length or in chunks. A longer one
// is still read, and dropped, up to four times the limit so that its sender gets the 413; past
// that the connection is closed. Answers the error and returns nothing when the body is refused.
std::optional<std::string> read_body(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    constexpr std::size_t limit = http_limits::max_body_bytes;
    std::string body;
    std::size_t received = 0;
    const bool complete = reader([&](const char* data, std::size_t n) {
        received += n;
        if (received <= limit) body.append(data, n);
        return received <= 4 * limit;
    });
    // cpp-httplib answers 413 itself, without calling the receiver, when the stated length is over
    // the limit (set_payload_max_length).
    if (received > limit || res.status == 413) {
        answer_error(req, res, 413, status_text(413));
        return std::nullopt;
    }
    if (!complete) {
        answer_error(req, res, 400, "the request body could not be read");
        return std::nullopt;
    }
    return body;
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

    // Event streams keep their threads, so the pool has room for every stream allowed and for
    // the requests besides them.
    server.new_task_queue = [] {
        return new httplib::ThreadPool(http_limits::max_event_streams + http_limits::request_threads);
    };
    server.set_read_timeout(http_limits::read_timeout_seconds, 0);
    server.set_write_timeout(http_limits::write_timeout_seconds, 0);
    server.set_keep_alive_timeout(http_limits::keep_alive_seconds);
    server.set_keep_alive_max_count(http_limits::keep_alive_requests);
    server.set_payload_max_length(http_limits::max_body_bytes);

    // Answers that cpp-httplib gives by itself (a malformed request, an unknown route, a body over
    // the limit) carry the same error body as the routes' own.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            answer_error(req, res, res.status, status_text(res.status));
            // Handled lets the library add the length of the new body.
            return httplib::Server::HandlerResponse::Handled;
        }));
    // A route that throws still answers with an error body, not an empty 500.
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr thrown) {
            std::string what = "unknown exception";
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
                what = utf8_lossy(e.what());
            } catch (...) {
            }
            log::app()->error("answering {} {} failed: {}", req.method, utf8_lossy(req.path), what);
            answer_error(req, res, 500, fmt::format("the request failed: {}", what));
        });

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/file") ranges_of(req).clear();
        // The pages themselves are the same for everyone; everything that acts or reads a file
        // needs the token.
        const bool guarded = req.path.starts_with("/invoke/") || req.path == "/events" ||
                             req.path == "/emit" || req.path == "/file";
        if (!guarded) return httplib::Server::HandlerResponse::Unhandled;
        std::string given =
            req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Marbloft-Token");
        if (!same_token(given, token_)) {
            answer_error(req, res, 403, "missing or wrong token");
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
            answer_error(req, res, 404, real ? std::string("file cannot be read") : real.error().to_string());
            return;
        }
        if (!settle_ranges(req, size)) {
            answer_error(req, res, 416,
                         fmt::format("the requested range is outside the file ({} bytes)", size));
            res.set_header("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        // Pages of another origin (the desktop program's own scheme) may read the pixels of a
        // clip, for the key colour preview; the token in the address still gates every file.
        res.set_header("Access-Control-Allow-Origin", "*");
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

    server.Post(R"(/invoke/([A-Za-z0-9_]+))", [&impl](const httplib::Request& req, httplib::Response& res,
                                                      const httplib::ContentReader& reader) {
        auto text = read_body(req, res, reader);
        if (!text) return;
        const std::string name = req.matches[1];
        nlohmann::json args = nullptr;
        if (!text->empty()) {
            auto parsed = json_fields::parse_json_body(*text);
            if (!parsed) {
                answer_error(req, res, 400,
                             fmt::format("the arguments are not valid JSON: {}", parsed.error()));
                return;
            }
            args = std::move(*parsed);
        }
        auto result = invoke_command(impl.app, name, args);
        if (result && result->is_binary()) {
            const auto& bytes = result->get_binary();
            res.status = 200;
            res.set_content(std::string(bytes.begin(), bytes.end()), "image/jpeg");
        } else if (result) {
            res.status = 200;
            res.set_content(json_text(*result), "application/json");
        } else {
            answer_error(req, res, 400, result.error().to_string());
        }
    });

    server.Post("/emit", [&impl](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        auto text = read_body(req, res, reader);
        if (!text) return;
        auto body = json_fields::parse_json_body(*text);
        if (!body) {
            answer_error(req, res, 400, fmt::format("the event is not valid JSON: {}", body.error()));
            return;
        }
        if (!body->is_object() || !body->contains("event") || !(*body)["event"].is_string()) {
            answer_error(req, res, 400, "missing field `event`");
            return;
        }
        const auto& name = (*body)["event"].get_ref<const std::string&>();
        if (!is_event_name(name)) {
            answer_error(req, res, 400,
                         "invalid value for `event`: expected 1 to 64 letters, digits, `_`, `:`, `.` or `-`");
            return;
        }
        impl.app.events.emit(name, Json(body->value("payload", nlohmann::json(nullptr))));
        res.set_content("null", "application/json");
    });

    impl.subscription = impl.app.events.subscribe([&impl](const std::string& name, const Json& payload) {
        // A name that could end its line early would let the rest pose as other events.
        if (!is_event_name(name)) return;
        std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, json_text(payload));
        std::lock_guard lock(impl.queues_mutex);
        for (auto& q : impl.queues) q->push(frame);
    });

    server.Get("/events", [&impl](const httplib::Request& req, httplib::Response& res) {
        auto queue = std::make_shared<EventQueue>();
        {
            std::lock_guard lock(impl.queues_mutex);
            if (impl.queues.size() >= http_limits::max_event_streams) {
                answer_error(req, res, 503,
                             fmt::format("too many event streams are open (at most {})",
                                         http_limits::max_event_streams));
                return;
            }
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
            answer_error(req, res, 404, served.error().to_string());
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
