#include "app/http_bridge.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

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

}  // namespace
}  // namespace marbloft
