// The desktop portal's answers that the headless desktop's own portal never gives: shortcuts
// bound through GlobalShortcuts, a desktop without that interface, and a refused screen cast. A
// private session bus carries a portal whose backend is the fake of support/fake_portal_backend.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/process.hpp"
#include "support/program_folder.hpp"
#include "support/test_support.hpp"
#include "support/wayland_stack.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.marbloft_test";

// xdg-desktop-portal on a session bus of its own, with the fake backend offering `interfaces`.
class PrivatePortal {
  public:
    PrivatePortal(const std::string& interfaces, std::vector<std::string> backend_args = {}) {
        fs::create_directories(dir_ / "portals");
        testing::write_text(
            dir_ / "portals/fake.portal",
            fmt::format("[portal]\nDBusName={}\nInterfaces={}\nUseIn=sway;\n", kBackendName, interfaces));
        env_ = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "bus").string()},
                {"XDG_DESKTOP_PORTAL_DIR", (dir_ / "portals").string()},
                {"XDG_CURRENT_DESKTOP", "sway"}};
        start("/usr/bin/dbus-daemon",
              {"--session", "--address=unix:path=" + (dir_ / "bus").string(), "--nofork", "--nopidfile"});
        EXPECT_TRUE(eventually([&] { return fs::exists(dir_ / "bus"); }, 10s));
        backend_args.insert(backend_args.begin(), kBackendName);
        start(testing::fake_portal_backend(), backend_args);
        EXPECT_TRUE(eventually([&] { return has_owner(kBackendName); }, 10s)) << "the fake backend";
        start("/usr/libexec/xdg-desktop-portal", {"--replace"});
        EXPECT_TRUE(eventually([&] { return has_owner("org.freedesktop.portal.Desktop"); }, 20s))
            << "the portal";
    }
    ~PrivatePortal() {
        for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
            it->terminate();
            (void)it->wait();
        }
    }

    const Env& env() const { return env_; }

    ProcessOutput gdbus(std::vector<std::string> args) const {
        ProcessOptions o;
        o.program = "/usr/bin/gdbus";
        o.args = std::move(args);
        o.env = env_;
        o.out = Stdio::Pipe;
        o.err = Stdio::Pipe;
        auto out = run_captured(o);
        return out ? *out : ProcessOutput{-1, "", out.error().to_string()};
    }

  private:
    void start(const fs::path& program, std::vector<std::string> args) {
        ProcessOptions o;
        o.program = program;
        o.args = std::move(args);
        o.env = env_;
        auto spawned = Process::spawn(o);
        ASSERT_TRUE(spawned) << spawned.error().to_string();
        running_.push_back(std::move(*spawned));
    }

    bool has_owner(const std::string& name) const {
        return gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                      "org.freedesktop.DBus.NameHasOwner", name})
                   .out.find("true") != std::string::npos;
    }

    testing::TempDir dir_;
    Env env_;
    std::vector<Process> running_;
};

const std::string kShortcuts =
    "[hotkeys]\nstart = \"Ctrl+Shift+1\"\nstop = \"Ctrl+Shift+2\"\npause = \"Ctrl+Shift+3\"\n";

// `marbloft serve` in `folder` on the portal's bus: its address, and its capabilities' answer.
struct Serving {
    Process process;
    int port = 0;
    std::string token;
};

Serving serve(const testing::ProgramFolder& folder, const Env& env) {
    testing::write_text(folder.app / "config.toml", kShortcuts);
    ProcessOptions o;
    o.program = folder.app / "marbloft";
    o.args = {"serve"};
    o.cwd = folder.work;
    o.env = env;
    o.out = Stdio::Pipe;
    Serving s{Process::spawn(o).value(), 0, {}};
    std::string line;
    char c;
    while (s.process.output()->read(&c, 1) == 1 && c != '\n') line += c;
    EXPECT_TRUE(line.starts_with("serving on http://127.0.0.1:")) << line;
    const auto colon = line.rfind(':');
    s.port = std::atoi(line.c_str() + colon + 1);
    s.token = line.substr(line.find("token=") + 6);
    return s;
}

std::string capabilities(const Serving& s) {
    httplib::Client client("127.0.0.1", s.port);
    auto r = client.Post(("/invoke/get_capabilities?token=" + s.token).c_str(), "{}", "application/json");
    return r ? r->body : "no answer";
}

// Shortcuts bound through the portal: a press the desktop reports becomes the `hotkey` event of
// the shortcut's action, and the pages hear that shortcuts work in the background.
TEST(WaylandStack, ThePortalsShortcutsReachTheHotkeyEvent) {
    REQUIRE_WAYLAND_STACK();
    PrivatePortal portal("org.freedesktop.impl.portal.GlobalShortcuts;");
    testing::ProgramFolder folder;
    auto s = serve(folder, portal.env());
    EXPECT_NE(capabilities(s).find(R"("background_shortcuts":true)"), std::string::npos) << capabilities(s);

    std::promise<std::string> heard;
    std::thread listener([&] {
        httplib::Client client("127.0.0.1", s.port);
        client.set_read_timeout(20, 0);
        std::string seen;
        bool done = false;
        client.Get(("/events?token=" + s.token).c_str(), [&](const char* data, std::size_t n) {
            seen.append(data, n);
            if (seen.find("event: hotkey\n") == std::string::npos) return true;
            if (!done) heard.set_value(seen);
            done = true;
            return false;
        });
        if (!done) heard.set_value(seen);
    });
    std::this_thread::sleep_for(500ms);  // the event stream open
    auto pressed =
        portal.gdbus({"call", "--session", "-d", kBackendName, "-o", "/org/freedesktop/portal/desktop", "-m",
                      "org.marbloft.FakePortal.Press", "Ctrl+Shift+2"});
    EXPECT_EQ(pressed.exit_code, 0) << pressed.err;
    auto events = heard.get_future();
    ASSERT_EQ(events.wait_for(25s), std::future_status::ready);
    EXPECT_NE(events.get().find("event: hotkey\ndata: \"stop\"\n"), std::string::npos);
    s.process.terminate();
    (void)s.process.wait();
    listener.join();
}

// Without the interface the shortcuts stay inside the program: set-up goes on, saving shortcuts
// works, and the pages hear they do not reach the background.
TEST(WaylandStack, WithoutTheShortcutsPortalShortcutsStayInsideTheProgram) {
    REQUIRE_WAYLAND_STACK();
    PrivatePortal portal("org.freedesktop.impl.portal.ScreenCast;");
    testing::ProgramFolder folder;
    auto s = serve(folder, portal.env());
    EXPECT_NE(capabilities(s).find(R"("background_shortcuts":false)"), std::string::npos) << capabilities(s);
    httplib::Client client("127.0.0.1", s.port);
    auto config = client.Post(("/invoke/get_config?token=" + s.token).c_str(), "{}", "application/json");
    ASSERT_TRUE(config && config->status == 200);
    auto saved = client.Post(("/invoke/save_config?token=" + s.token).c_str(),
                             "{\"config\":" + config->body + "}", "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    ::kill(s.process.pid(), SIGTERM);  // ends as a user's Ctrl-C would
    EXPECT_EQ(s.process.wait().value_or(-1), 0);
}

// A refusal in the desktop's dialog, or a failure behind it: the recording fails with the reason
// and leaves no clip.
TEST(WaylandStack, ARefusedScreenCastGivesItsReasonAndNoClip) {
    REQUIRE_WAYLAND_STACK();
    const std::pair<const char*, const char*> cases[] = {
        {"1", "screen sharing was cancelled in the desktop's dialog"},
        {"2", "the desktop refused to share the screen (Start failed)"},
    };
    for (const auto& [answer, reason] : cases) {
        PrivatePortal portal("org.freedesktop.impl.portal.ScreenCast;", {"--refuse-cast", answer});
        testing::ProgramFolder folder;
        auto out = folder.run({"record", "-o", "clip.mp4", "--seconds", "1"}, portal.env());
        EXPECT_EQ(out.exit_code, 1) << answer;
        EXPECT_NE(out.err.find(reason), std::string::npos) << out.err;
        EXPECT_FALSE(fs::exists(folder.work / "clip.mp4")) << answer;
    }
}

}  // namespace
}  // namespace marbloft
