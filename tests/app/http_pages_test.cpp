/*
 * Runs a real HttpBridge on the loopback address and sends it requests through an httplib client,
 * checking which routes answer without a token, which need one, and what a files-only bridge
 * leaves out. Each test builds its own Served, which binds the port, serves from a background
 * thread and shuts down when the test ends. Results are read from the response or, for posted
 * events, from the event list of the TestApp behind the bridge. The token travels either as a
 * query parameter or in the X-Marbloft-Token header.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/http_bridge.hpp"
#include "core/json_fields.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

// Members are initialized in declaration order, and that order matters: the bridge needs the app,
// the thread must not run the bridge before it is bound, and the client needs the port number.
struct Served {
    explicit Served(HttpRoutes routes = HttpRoutes::All) : bridge(*t.app, routes) {}
    testing::TestApp t;
    HttpBridge bridge;
    // Port 0 makes the system pick a free port, so tests running side by side do not collide.
    int port = bridge.bind(0).value();
    std::thread server{[this] { bridge.run(); }};
    httplib::Client client{"127.0.0.1", port};
    ~Served() {
        // Stopping comes first because join waits for run() to return. Without the join,
        // destroying a thread that is still joinable would terminate the test program.
        bridge.stop();
        server.join();
    }
};

TEST(HttpPages, ServesThePagesWithoutTheToken) {
    Served s;
    // Each page is recognized by the id of its mount element. The last row shows that an unknown
    // path gets the main page with status 200, not a 404.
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
    // The link has an ordinary clip name inside the folder but points outside it, so a check of
    // the name alone would let it through.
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
    // Three ways out of the folder: a direct path, a link, and a path that climbs with "..". The
    // token is valid in each request, so the 404 comes from the location of the file.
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
    // The client already holds the host and port, so only the part from /file on is kept. The
    // encoded file path is appended directly, which means the base has to end where that value
    // begins.
    const std::string path = base.substr(base.find("/file"));
    // Both ends of a byte range are inclusive, so 2-5 of the ten digits is the four bytes "2345".
    auto ranged =
        s.client.Get(path + httplib::detail::encode_query_param((s.t.dir / "temp" / "clip.mp4").string()),
                     httplib::Headers{{"Range", "bytes=2-5"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(ranged->body, "2345");
    EXPECT_EQ(s.client.Get("/index.html")->status, 404);
    // The token is valid here, so 404 rather than 403 shows that the command route does not exist
    // in this mode.
    EXPECT_EQ(s.client.Post("/invoke/get_status?token=" + s.bridge.token(), "{}", "application/json")->status,
              404);
}

TEST(HttpPages, PagesEmitEventsToEveryListener) {
    Served s;
    httplib::Headers token{{"X-Marbloft-Token", s.bridge.token()}};
    // The body is well formed and only the token is absent; the next request has the token but no
    // event name.
    EXPECT_EQ(s.client.Post("/emit", R"({"event":"overlay-closed"})", "application/json")->status, 403);
    EXPECT_EQ(s.client.Post("/emit", token, R"({"payload":1})", "application/json")->status, 400);
    ASSERT_EQ(
        s.client.Post("/emit", token, R"({"event":"overlay-rect","payload":{"x":1}})", "application/json")
            ->status,
        200);
    EXPECT_EQ(s.t.events->back(), R"(overlay-rect {"x":1})");
}

// Event names are written into the event stream as they are, so a name that could end its line
// (and let the rest pose as another event) is refused.
TEST(HttpPages, EmitRefusesEventNamesThatCouldBreakTheStream) {
    Served s;
    httplib::Headers token{{"X-Marbloft-Token", s.bridge.token()}};
    // The two long names fix the length limit: 64 characters pass and 65 do not. The last row
    // shows that letters outside ASCII are refused as well.
    const std::pair<std::string, int> names[] = {
        {"overlay-rect", 200},
        {"a:b.c_d-9", 200},
        {std::string(64, 'n'), 200},
        {"", 400},
        {std::string(65, 'n'), 400},
        {"a\nb", 400},
        {"x\r\ndata: 1\n\nevent: hotkey", 400},
        {"with space", 400},
        {"caf\u00e9", 400},
    };
    for (const auto& [name, status] : names) {
        const auto before = s.t.events->size();
        // dump() escapes line breaks, so the request is valid JSON and the refusal concerns the
        // decoded name, not a broken body.
        auto r = s.client.Post("/emit", token, nlohmann::json{{"event", name}}.dump(), "application/json");
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, status) << name << ": " << r->body;
        // The count must grow by exactly one for an accepted name and stay put for a refused one,
        // so a 400 also means nothing was emitted.
        EXPECT_EQ(s.t.events->size(), before + (status == 200 ? 1 : 0)) << name;
    }
}

// Ranges of a local file are cut at its end, and one that starts past the end is not
// satisfiable; everything but local files is answered whole whatever the Range header says.
TEST(HttpPages, RangesStopAtTheEndOfTheFile) {
    Served s;
    fs::create_directories(s.t.dir / "temp");
    testing::write_text(s.t.dir / "temp" / "clip.mp4", "0123456789");
    const std::string file = "/file?token=" + s.bridge.token() + "&path=" +
                             httplib::detail::encode_query_param((s.t.dir / "temp" / "clip.mp4").string());
    struct Case {
        const char* range;
        int status;
        const char* body;  // null: an error body
        // Empty when the response has no Content-Range header.
        const char* content_range;
    };
    // The file has ten bytes, so its last offset is 9: 5-100 is cut to 5-9, and the last 100 bytes
    // are the whole file, still sent as 206. A suffix of zero bytes selects nothing and gives 416.
    // The reversed range 5-2 also gives 416, but without the file size in a header.
    const Case cases[] = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"}, {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=9-", 206, "9", "bytes 9-9/10"},     {"bytes=-100", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=10-", 416, nullptr, "bytes */10"},  {"bytes=20-30", 416, nullptr, "bytes */10"},
        {"bytes=-0", 416, nullptr, "bytes */10"},   {"bytes=5-2", 416, nullptr, ""},
    };
    for (const auto& c : cases) {
        auto r = s.client.Get(file, httplib::Headers{{"Range", c.range}});
        if (!r) {
            ADD_FAILURE() << c.range << ": " << httplib::to_string(r.error());
            continue;
        }
        EXPECT_EQ(r->status, c.status) << c.range;
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.range;
        if (c.body) {
            EXPECT_EQ(r->body, c.body) << c.range;
        } else {
            auto body = json_fields::parse_text(r->body);
            EXPECT_TRUE(body && body->contains("error")) << c.range << ": " << r->body;
        }
    }

    // This start lies far past the end of both answers below, so applying the range would give 416
    // instead of 200.
    const httplib::Headers past_the_end{{"Range", "bytes=100000-"}};
    auto page = s.client.Get("/", past_the_end);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(R"(id="app")"), std::string::npos);
    auto status =
        s.client.Post("/invoke/get_status?token=" + s.bridge.token(), past_the_end, "{}", "application/json");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->body, R"({"ffmpeg":"missing","needs_first_run":true})");
}

}  // namespace
}  // namespace marbloft
