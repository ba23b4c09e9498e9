#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/http_bridge.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

struct Served {
    explicit Served(HttpRoutes routes = HttpRoutes::All) : bridge(*t.app, routes) {}
    testing::TestApp t;
    HttpBridge bridge;
    int port = bridge.bind(0).value();
    std::thread server{[this] { bridge.run(); }};
    httplib::Client client{"127.0.0.1", port};
    ~Served() {
        bridge.stop();
        server.join();
    }
};

TEST(HttpPages, ServesThePagesWithoutTheToken) {
    Served s;
    const std::pair<const char*, const char*> pages[] = {{"/", R"(id="app")"},
                                                         {"/index.html", R"(id="app")"},
                                                         {"/overlay", R"(id="overlay")"},
                                                         {"/picker.html", R"(id="picker")"},
                                                         {"/unknown/path", R"(id="app")"}};
    for (auto [path, mount] : pages) {
        auto r = s.client.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(r->body.find(mount), std::string::npos) << path;
    }
}

TEST(HttpPages, LocalFilesNeedTheTokenAndStayInTheFolder) {
    Served s;
    testing::TempDir outside;
    testing::write_text(outside / "secret.txt", "secret");
    fs::create_directories(s.t.dir / "temp");
    testing::write_text(s.t.dir / "temp" / "clip.mp4", "clip");
    fs::create_symlink(outside / "secret.txt", s.t.dir / "temp" / "link.mp4");

    auto get = [&](const fs::path& p, bool token) {
        httplib::Params params{{"path", p.string()}};
        if (token) params.emplace("token", s.bridge.token());
        return s.client.Get("/file", params, httplib::Headers{});
    };
    EXPECT_EQ(get(s.t.dir / "temp" / "clip.mp4", false)->status, 403);
    auto ok = get(s.t.dir / "temp" / "clip.mp4", true);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "clip");
    EXPECT_EQ(ok->get_header_value("Content-Type"), "video/mp4");
    for (const fs::path& refused :
         {outside / "secret.txt", s.t.dir / "temp" / "link.mp4",
          s.t.dir / "temp" / ".." / ".." / outside.path().filename() / "secret.txt"}) {
        auto r = get(refused, true);
        EXPECT_EQ(r->status, 404) << refused;
        EXPECT_EQ(r->body.find("secret"), std::string::npos);
    }
}

// The desktop program's media server: local files by token and range, and nothing else.
TEST(HttpPages, FileServerAnswersOnlyLocalFiles) {
    Served s(HttpRoutes::FilesOnly);
    fs::create_directories(s.t.dir / "temp");
    testing::write_text(s.t.dir / "temp" / "clip.mp4", "0123456789");
    const std::string base = s.bridge.file_base();
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    const std::string path = base.substr(base.find("/file"));
    auto ranged =
        s.client.Get(path + httplib::detail::encode_query_param((s.t.dir / "temp" / "clip.mp4").string()),
                     httplib::Headers{{"Range", "bytes=2-5"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(ranged->body, "2345");
    EXPECT_EQ(s.client.Get("/index.html")->status, 404);
    EXPECT_EQ(s.client.Post("/invoke/get_status?token=" + s.bridge.token(), "{}", "application/json")->status,
              404);
}

TEST(HttpPages, PagesEmitEventsToEveryListener) {
    Served s;
    httplib::Headers token{{"X-Marbloft-Token", s.bridge.token()}};
    EXPECT_EQ(s.client.Post("/emit", R"({"event":"overlay-closed"})", "application/json")->status, 403);
    EXPECT_EQ(s.client.Post("/emit", token, R"({"payload":1})", "application/json")->status, 400);
    ASSERT_EQ(
        s.client.Post("/emit", token, R"({"event":"overlay-rect","payload":{"x":1}})", "application/json")
            ->status,
        200);
    EXPECT_EQ(s.t.events->back(), R"(overlay-rect {"x":1})");
}

}  // namespace
}  // namespace marbloft
