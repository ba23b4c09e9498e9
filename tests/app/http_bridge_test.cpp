#include "app/http_bridge.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json_fields.hpp"
#include "platform/fake/desktop_state.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

using testing::TestApp;

struct Served {
    TestApp t;
    HttpBridge bridge{*t.app};
    int port = bridge.bind(0).value();
    std::thread server{[this] { bridge.run(); }};
    ~Served() {
        bridge.stop();
        server.join();
    }
    std::string with_token(const std::string& path) const { return path + "?token=" + bridge.token(); }
};

TEST(HttpBridge, InvokesCommandsBehindTheToken) {
    Served s;
    httplib::Client client("127.0.0.1", s.port);
    EXPECT_EQ(client.Post("/invoke/get_status", "{}", "application/json")->status, 403);
    EXPECT_EQ(client.Post("/invoke/get_status?token=wrong", "{}", "application/json")->status, 403);

    httplib::Headers header{{"X-Marbloft-Token", s.bridge.token()}};
    auto ok = client.Post("/invoke/get_status", header, "{}", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ffmpeg":"missing","needs_first_run":true})");

    const std::pair<const char*, const char*> failures[] = {
        {"/invoke/open_url", R"({"url":"ftp://x"})"},
        {"/invoke/open_url", R"({"url":)"},
        {"/invoke/open_url", R"("just text")"},
        {"/invoke/nope", "{}"},
    };
    for (auto [path, body] : failures) {
        auto r = client.Post(s.with_token(path).c_str(), body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << path << " " << body;
        EXPECT_TRUE(nlohmann::json::parse(r->body).contains("error")) << r->body;
    }
    EXPECT_EQ(
        nlohmann::json::parse(
            client.Post(s.with_token("/invoke/open_url").c_str(), R"({"url":"ftp://x"})", "application/json")
                ->body)["error"],
        "only http/https URLs are supported");
}

TEST(HttpBridge, StreamsEventsToEveryListener) {
    Served s;
    std::string received[2];
    std::thread listeners[2];
    for (int i = 0; i < 2; ++i) {
        listeners[i] = std::thread([&, i] {
            httplib::Client client("127.0.0.1", s.port);
            client.Get(s.with_token("/events").c_str(), [&, i](const char* data, std::size_t n) {
                received[i].append(data, n);
                return received[i].find("event: hotkey") == std::string::npos;
            });
        });
    }
    // Emit until both listeners have connected and seen the event.
    for (int tries = 0; tries < 200; ++tries) {
        s.t.app->events.emit("hotkey", "start");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (received[0].find("hotkey") != std::string::npos &&
            received[1].find("hotkey") != std::string::npos)
            break;
    }
    for (auto& l : listeners) l.join();
    for (auto& r : received) EXPECT_NE(r.find("event: hotkey\ndata: \"start\"\n\n"), std::string::npos) << r;
}

// A connection that sends the start of a request and then one more byte whenever asked, never
// finishing it.
class SlowClient {
  public:
    explicit SlowClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            send(fd_, start.data(), start.size(), MSG_NOSIGNAL);
        }
    }
    ~SlowClient() { close(fd_); }
    SlowClient(const SlowClient&) = delete;
    SlowClient& operator=(const SlowClient&) = delete;

    void send_byte() { send(fd_, "X", 1, MSG_NOSIGNAL); }
    // True once the server has closed the connection; false if it is still open after 10 s.
    bool closed_by_server() {
        char buffer[512];
        for (;;) {
            const auto n = recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

  private:
    int fd_;
};

// One /events stream, read on a thread of its own until the test drops it or the server ends it.
class EventStream {
  public:
    EventStream(int port, const std::string& path)
        : client_("127.0.0.1", port), thread_([this, path] {
              client_.set_read_timeout(60, 0);
              client_.Get(path.c_str(), [this](const char* data, std::size_t n) {
                  std::lock_guard lock(mutex_);
                  text_.append(data, n);
                  return true;
              });
              ended_ = true;
          }) {}
    ~EventStream() {
        while (!ended_) {
            client_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread_.join();
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    bool saw(const std::string& text) {
        std::lock_guard lock(mutex_);
        return text_.find(text) != std::string::npos;
    }

  private:
    httplib::Client client_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

bool is_error_answer(const httplib::Result& r, int status) {
    if (!r || r->status != status) return false;
    auto body = json_fields::parse_text(r->body);
    return body && body->is_object() && body->contains("error") && (*body)["error"].is_string();
}

std::string show(const httplib::Result& r) {
    return r ? fmt::format("{} {}", r->status, r->body.substr(0, 300)) : httplib::to_string(r.error());
}

// Open event streams keep their threads; requests are still answered beside as many streams as
// are allowed, one more stream is refused, and a stream that ends makes room for another.
TEST(HttpBridge, EventStreamsLeaveThreadsForRequests) {
    Served s;
    std::vector<std::unique_ptr<EventStream>> streams;
    for (std::size_t i = 0; i < http_limits::max_event_streams; ++i)
        streams.push_back(std::make_unique<EventStream>(s.port, s.with_token("/events")));
    auto all_connected = [&] {
        return std::ranges::all_of(streams, [](auto& e) { return e->saw("event: hotkey"); });
    };
    for (int tries = 0; tries < 200 && !all_connected(); ++tries) {
        s.t.app->events.emit("hotkey", "start");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(all_connected());

    httplib::Client client("127.0.0.1", s.port);
    client.set_read_timeout(5, 0);
    auto status = client.Post(s.with_token("/invoke/get_status").c_str(), "{}", "application/json");
    EXPECT_TRUE(status && status->status == 200) << show(status);
    auto refused = client.Get(s.with_token("/events").c_str());
    EXPECT_TRUE(is_error_answer(refused, 503)) << show(refused);

    streams.pop_back();
    int reopened = 503;
    for (int tries = 0; tries < 200 && reopened == 503; ++tries) {
        s.t.app->events.emit("hotkey", "start");  // the server notices a dropped stream when it writes
        reopened = 0;
        client.Get(
            s.with_token("/events").c_str(),
            [&](const httplib::Response& r) {
                reopened = r.status;
                return false;
            },
            [](const char*, std::size_t) { return false; });
        if (reopened == 503) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(reopened, 200);
}

// Clients that send a request a byte at a time, more of them than the server has threads, are
// dropped once they fall silent for longer than the read timeout; the others are answered.
TEST(HttpBridge, DropsClientsThatSendRequestsTooSlowly) {
    Served s;
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (std::size_t i = 0; i < http_limits::max_event_streams + http_limits::request_threads + 4; ++i)
        slow.push_back(std::make_unique<SlowClient>(s.port));
    // A byte every 3 s: slower than the server's read timeout, yet often enough to keep a
    // connection open under the library's default of 5 s.
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread trickle([&] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::seconds(3), [&] { return done; }))
            for (auto& c : slow) c->send_byte();
    });

    httplib::Client client("127.0.0.1", s.port);
    client.set_read_timeout(10, 0);
    auto status = client.Post(s.with_token("/invoke/get_status").c_str(), "{}", "application/json");
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_all();
    trickle.join();
    EXPECT_TRUE(status && status->status == 200) << show(status);
    for (auto& c : slow) EXPECT_TRUE(c->closed_by_server());
}

// Bodies up to the limit are read, whether sent with a length or in chunks; longer ones are
// answered 413 with the usual error body.
TEST(HttpBridge, RefusesBodiesOverTheLimit) {
    Served s;
    httplib::Client client("127.0.0.1", s.port);
    client.set_read_timeout(10, 0);
    client.set_write_timeout(10, 0);
    auto event_of = [](std::size_t size) {
        const std::string head = R"({"event":"big","payload":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    const std::string within = event_of(http_limits::max_body_bytes);
    const std::string over = event_of(http_limits::max_body_bytes + 1);
    auto post = [&](const char* path, const std::string& body, bool chunked) {
        if (!chunked) return client.Post(s.with_token(path).c_str(), body, "application/json");
        std::size_t sent = 0;
        return client.Post(
            s.with_token(path).c_str(),
            [&](std::size_t, httplib::DataSink& sink) {
                const std::size_t n = std::min<std::size_t>(64 * 1024, body.size() - sent);
                if (n == 0) {
                    sink.done();
                    return true;
                }
                sent += n;
                return sink.write(body.data() + sent - n, n);
            },
            "application/json");
    };
    for (const char* path : {"/emit", "/invoke/get_status"}) {
        for (bool chunked : {false, true}) {
            auto ok = post(path, within, chunked);
            EXPECT_TRUE(ok && ok->status == 200) << path << " chunked=" << chunked << ": " << show(ok);
            auto refused = post(path, over, chunked);
            EXPECT_TRUE(is_error_answer(refused, 413))
                << path << " chunked=" << chunked << ": " << show(refused);
        }
    }
}

// JSON that is nested too deeply, holds a number no double can hold or is not UTF-8 is answered
// 400 with a readable error body, and the server carries on.
TEST(HttpBridge, AnswersBadJsonBodiesWithAnError) {
    Served s;
    httplib::Client client("127.0.0.1", s.port);
    client.set_read_timeout(10, 0);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::pair<const char*, std::string> cases[] = {
        {"/invoke/get_status", deep},
        {"/invoke/get_status", R"({"n":1e400})"},
        {"/invoke/open_url", "{\"url\":\"http://caf\xE9\"}"},
        {"/emit", R"({"event":"x","payload":)" + deep + "}"},
        {"/emit", R"({"event":"x","payload":1e400})"},
        {"/emit", "{\"event\":\"x\",\"payload\":\"caf\xE9\"}"},
    };
    for (const auto& [path, body] : cases) {
        auto r = client.Post(s.with_token(path).c_str(), body, "application/json");
        EXPECT_TRUE(is_error_answer(r, 400)) << path << " " << body.substr(0, 40) << ": " << show(r);
    }
    auto status = client.Post(s.with_token("/invoke/get_status").c_str(), "{}", "application/json");
    EXPECT_TRUE(status && status->status == 200) << show(status);
}

// A command result holding bytes that are not UTF-8 (here a window title from a desktop that
// did not clean it) is still answered, the bytes replaced.
TEST(HttpBridge, AnswersResultsThatAreNotUtf8) {
    Served s;
    auto* windows = static_cast<FakeTopLevelWindows*>(s.t.app->platform.top_level.get());
    windows->set({TopLevel{.handle = 1,
                           .title = "caf\xE9",
                           .visible = true,
                           .bounds = WindowRect{.left = 0, .top = 0, .right = 400, .bottom = 300}}});
    httplib::Client client("127.0.0.1", s.port);
    auto r = client.Post(s.with_token("/invoke/list_windows").c_str(), "{}", "application/json");
    ASSERT_TRUE(r && r->status == 200) << show(r);
    auto listed = json_fields::parse_text(r->body);
    ASSERT_TRUE(listed) << r->body;
    EXPECT_EQ((*listed)[0]["title"], "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace marbloft
