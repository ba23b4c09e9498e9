// The command line and a second launch reaching the copy that runs from the same folder,
// through the real executable: `serve` without a display, the desktop program under Xvfb.
#include "app/instance_channel.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/folder_lock.hpp"
#include "support/test_support.hpp"
#include "support/x11_test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_text;
using testing::write_text;

// A copy of the program with FFmpeg and all three shortcuts, so no first-run screen comes up.
struct Folder {
    testing::TempDir root;
    fs::path app;

    explicit Folder(const std::string& name = "app") : app(root / name) {
        fs::create_directories(app / "bin");
        fs::copy_file(testing::built_program(), app / "marbloft");
        testing::place_test_ffmpeg(app);
        write_text(app / "config.toml", "[hotkeys]\nstart = \"F7\"\nstop = \"F8\"\npause = \"F9\"\n");
    }

    ProcessOptions options(std::vector<std::string> args, bool display) const {
        ProcessOptions o;
        o.program = app / "marbloft";
        o.args = std::move(args);
        if (!display) o.env = {{"DISPLAY", std::nullopt}};
        return o;
    }
    // Runs to the end; a run that outlives `seconds` is killed and reports 124.
    ProcessOutput run(std::vector<std::string> args, bool display = false, int seconds = 30) const {
        ProcessOptions o = options({}, display);
        o.program = "/usr/bin/timeout";
        o.args = {"-k", "2", std::to_string(seconds), (app / "marbloft").string()};
        o.args.insert(o.args.end(), args.begin(), args.end());
        return run_captured(o).value();
    }
    fs::path socket() const { return app / "temp/instance.sock"; }

    Process serve() const {
        ProcessOptions o = options({"serve"}, false);
        o.out = Stdio::Pipe;
        auto server = Process::spawn(o).value();
        std::string line;
        char c;
        while (server.output()->read(&c, 1) == 1 && c != '\n') line += c;
        EXPECT_TRUE(line.starts_with("serving on ")) << line;
        return server;
    }
};

struct Expect {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
};

void expect_runs(const Folder& f, const std::vector<Expect>& table) {
    for (const auto& e : table) {
        auto r = f.run(e.args);
        const std::string what = ::testing::PrintToString(e.args);
        EXPECT_EQ(r.exit_code, e.code) << what << r.err;
        EXPECT_EQ(r.out, e.out) << what;
        EXPECT_EQ(r.err, e.err) << what;
    }
}

const std::string kStatus = "{\"ffmpeg\":\"ready\",\"needs_first_run\":false}\n";
const std::string kAlreadyOpen = "marbloft: Marbloft is already open from this folder.\n";
const std::string kNotRunning =
    "marbloft: Marbloft is not running from this folder. Start it first (run `marbloft` with no "
    "arguments).\n";

// A peer of our own: sends `bytes` and reads what comes back before the copy closes.
std::string answer_to(const fs::path& socket, const std::string& bytes) {
    auto c = connect_local(socket, 2000ms).value();
    if (!c) return "<nobody listening>";
    if (!bytes.empty()) {
        EXPECT_TRUE(c->write_all(bytes.data(), bytes.size(), 2000ms));
    }
    auto frame = read_frame(*c, 1 << 20, 5000ms);
    return frame ? frame->dump() : "<" + frame.error().to_string() + ">";
}

std::string frame_of(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
}

TEST(RunningCopy, ServeAnswersTheCommandLineAndDropsBadPeers) {
    // Deeper than a socket address can name: the copy still listens in its own folder.
    Folder f(std::string(60, 'd') + "/" + std::string(60, 'e'));
    ASSERT_GT(f.socket().string().size(), 108u);
    auto server = f.serve();
    struct stat st {};
    ASSERT_EQ(::lstat(f.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Output and exit codes as when the command runs alone.
    expect_runs(
        f,
        {
            {{"invoke", "get_status"}, 0, kStatus, ""},
            {{"invoke", "open_url", R"({"url":"ftp://x"})"}, 1, "", "only http/https URLs are supported\n"},
            {{"invoke", "no_such_command"}, 1, "", "unknown command: no_such_command\n"},
            {{"invoke", "get_status", "[1]"}, 1, "", "the arguments of get_status must be a JSON object\n"},
            {{"pause"}, 1, "", "the running Marbloft is not recording\n"},
            {{"toggle", "extra"}, 2, "", "usage: marbloft toggle\n"},
            // Recording and exporting stay with a copy of their own.
            {{"export", "in.mp4", "-o", "out.gif"}, 1, "", kAlreadyOpen},
        });
    // Without a window there is nothing to bring forward.
    EXPECT_EQ(answer_to(f.socket(), frame_of(R"({"request":"raise"})")),
              R"({"error":"Marbloft is already open from this folder without a window.","ok":false})");

    // Peers that break the framing get a reason and are dropped; a silent one within seconds.
    const std::pair<std::string, std::string> bad[] = {
        {"\xff\xff\xff\xff", "over the limit"},
        {frame_of("hello"), "the message is not JSON"},
        {frame_of(R"({"request":7})"), "names no `request`"},
        {frame_of(R"({"request":"invoke","command":["get_status"]})"), "names no `command`"},
        {frame_of(R"({"request":"dance"})"), "unknown request: dance"},
        {std::string("\0\0\0\x64", 4) + "{\"req", "sent nothing"},
        {"", "sent nothing"},
    };
    for (const auto& [bytes, reason] : bad) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = answer_to(f.socket(), bytes);
        EXPECT_NE(answer.find(reason), std::string::npos) << answer;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << reason;
    }
    // A crowd of silent peers and one that leaves without reading its answer do not stop the
    // copy from answering once they are gone.
    std::vector<LocalConnection> crowd;
    for (std::size_t i = 0; i < instance_limits::max_connections + 4; ++i)
        crowd.push_back(std::move(*connect_local(f.socket(), 2000ms).value()));
    {
        auto leaver = connect_local(f.socket(), 2000ms).value();
        const std::string request = frame_of(R"({"request":"invoke","command":"diagnostics_info"})");
        (void)leaver->write_all(request.data(), request.size(), 2000ms);
    }
    EXPECT_TRUE(eventually([&] { return f.run({"invoke", "get_status"}).out == kStatus; }, 100));
    crowd.clear();

    // Killed, the copy leaves its socket behind: that is nobody listening, not an error.
    ::kill(server.pid(), SIGKILL);
    (void)server.wait();
    ASSERT_TRUE(fs::exists(f.socket()));
    expect_runs(f, {{{"toggle"}, 1, "", kNotRunning}, {{"invoke", "get_status"}, 0, kStatus, ""}});
    // The next copy takes the place over; ending normally removes the socket.
    auto next = f.serve();
    expect_runs(f, {{{"invoke", "get_status"}, 0, kStatus, ""}});
    ::kill(next.pid(), SIGTERM);
    EXPECT_EQ(next.wait().value(), 0);
    EXPECT_FALSE(fs::exists(f.socket()));
}

// A copy that has just taken the folder is asked again until it listens, since the command may
// have looked for a listener before the folder was taken; one that never listens (a terminal
// recording) is open from this folder, said after that short wait.
TEST(RunningCopy, TheCommandLineWaitsForACopyThatHoldsTheFolderToListen) {
    Folder f;
    fs::create_directories(f.app / "temp");
    auto held = InstanceLock::try_acquire(f.app / "temp/instance.lock").value();
    ASSERT_EQ(held.first, InstanceLock::Outcome::Locked);

    expect_runs(f, {{{"invoke", "get_status"}, 1, "", kAlreadyOpen}});

    ProcessOptions o = f.options({"invoke", "get_status"}, false);
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto command = Process::spawn(o).value();
    std::this_thread::sleep_for(1s);  // it has found nobody listening, then the folder held
    auto listener = LocalListener::listen(f.socket()).value();
    auto peer = listener.accept(5000ms).value();
    ASSERT_TRUE(peer);
    auto request = read_frame(*peer, 1 << 20, 2000ms).value();
    EXPECT_EQ(request, (nlohmann::json{{"request", "invoke"}, {"command", "get_status"}, {"args", nullptr}}));
    ASSERT_TRUE(write_frame(*peer, R"({"ok":true,"output":"from the copy"})", 2000ms));
    const std::string out = command.output()->read_to_end(), err = command.errors()->read_to_end();
    EXPECT_EQ(command.wait().value(), 0) << err;
    EXPECT_EQ(out, "from the copy\n");
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

ProcessOutput tool(const std::string& program, std::vector<std::string> args) {
    ProcessOptions o;
    o.program = "/usr/bin/timeout";
    o.args = {"10", program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return run_captured(o).value();
}

TEST(RunningCopy, DesktopProgramTakesTheCommandLineAndASecondLaunch) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display";
    Folder f;
    auto desktop = Process::spawn(f.options({}, true)).value();
    // From the moment the program holds the folder, while its windows are still being made, the
    // command line reaches it: a copy that is only starting is never "already open".
    ASSERT_TRUE(eventually([&] { return testing::folder_is_held(f.app); }, 3000));
    const auto first = f.run({"invoke", "get_status"}, true);
    EXPECT_EQ(first.err, "");
    ASSERT_EQ(first.out, kStatus);

    // A terminal command never waits on a dialog: it says why on stderr and fails.
    auto record = f.run({"record", "-o", (f.root / "x.gif").string(), "--seconds", "1"}, true, 20);
    EXPECT_EQ(record.exit_code, 1) << record.err;
    EXPECT_EQ(record.err, kAlreadyOpen);
    EXPECT_FALSE(fs::exists(f.root / "x.gif"));

    // The clipboard is the running program's: a GIF goes there as a file and as an image.
    EXPECT_NE(f.run({"invoke", "get_capabilities"}, true).out.find("\"clipboard\":true"), std::string::npos);
    const std::string gif = std::string("GIF89a\x01\0\x01\0\0\0\0;", 13);
    write_text(f.root / "clip one.gif", gif);
    write_text(f.root / "clip.mp4", "not really a video");
    const std::string gif_uri = "file://" + (f.root / "clip%20one.gif").string();
    const std::string copy_gif = R"({"path":")" + (f.root / "clip one.gif").string() + R"("})";
    ASSERT_EQ(f.run({"invoke", "copy_file_to_clipboard", copy_gif}, true).exit_code, 0);
    const std::string targets = tool("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}).out;
    for (const char* t : {"text/uri-list", "x-special/gnome-copied-files", "image/gif"})
        EXPECT_NE(targets.find(t), std::string::npos) << targets;
    EXPECT_EQ(tool("xclip", {"-selection", "clipboard", "-t", "image/gif", "-o"}).out, gif);
    EXPECT_EQ(tool("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-o"}).out, gif_uri + "\r\n");
    EXPECT_EQ(tool("xclip", {"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"}).out,
              "copy\n" + gif_uri);
    ASSERT_EQ(
        f.run({"invoke", "copy_file_to_clipboard", R"({"path":")" + (f.root / "clip.mp4").string() + R"("})"},
              true)
            .exit_code,
        0);
    EXPECT_EQ(tool("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}).out.find("image/gif"),
              std::string::npos);
    auto missing = f.run({"invoke", "copy_file_to_clipboard", R"({"path":"/no/such.gif"})"}, true);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "there is no file /no/such.gif\n");

    // A second launch brings the minimized window back and leaves quietly.
    // GTK gives its hidden helper windows the title too: the main window is the visible one.
    std::string window = tool("xdotool", {"search", "--onlyvisible", "--name", "^Marbloft$"}).out;
    window = trimmed(window.substr(0, window.find('\n')));
    ASSERT_FALSE(window.empty());
    tool("xdotool", {"windowminimize", "--sync", window});
    auto second = f.run({}, true, 20);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(eventually([&] { return trimmed(tool("xdotool", {"getactivewindow"}).out) == window; }, 200));

    // Start, pause, resume and stop a recording there, as the shortcuts would.
    for (const auto& [args, said] : std::vector<std::pair<std::string, std::string>>{
             {"toggle", "recording started\n"},
             {"pause", "recording paused\n"},
             {"pause", "recording resumed\n"},
             {"toggle", "recording stopped\n"},
         }) {
        auto r = f.run({args}, true, 90);
        EXPECT_EQ(r.exit_code, 0) << args << ": " << r.err;
        EXPECT_EQ(r.out, said) << args;
        std::this_thread::sleep_for(500ms);
    }
    auto no_recording = f.run({"pause"}, true);
    EXPECT_EQ(no_recording.err, "the running Marbloft is not recording\n");

    desktop.terminate();
    (void)desktop.wait();
}

// "Open" and "Show in folder" hand the file to the desktop's default applications, and say so
// when there is none instead of starting a helper that fails unseen.
TEST(DesktopFiles, OpenAndShowInFolderUseTheDefaultApplicationsOrSayThereIsNone) {
    Folder f;
    const fs::path home = f.root / "home";
    write_text(f.root / "out/clip.gif", "GIF89a");
    const std::string gif = (f.root / "out/clip.gif").string();
    auto run = [&](const std::string& command) {
        ProcessOptions o = f.options({"invoke", command, R"({"path":")" + gif + R"("})"}, false);
        o.env.push_back({"XDG_DATA_HOME", (home / "data").string()});
        o.env.push_back({"XDG_CONFIG_HOME", (home / "config").string()});
        o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", std::nullopt});
        o.env.push_back({"XDG_CURRENT_DESKTOP", std::nullopt});
        return run_captured(o).value();
    };
    auto reveal = run("reveal_in_explorer");
    EXPECT_EQ(reveal.exit_code, 1);
    EXPECT_TRUE(reveal.err.starts_with("no file manager is installed to show " + (f.root / "out").string()))
        << reveal.err;
    auto open = run("open_file");
    EXPECT_EQ(open.exit_code, 1);
    EXPECT_EQ(open.err, "no application is set up to open image/gif files (clip.gif)\n");

    // With an application for folders and GIFs, each starts it with the right path.
    const fs::path log = f.root / "opened.txt";
    write_text(home / "viewer.sh", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(home / "viewer.sh", fs::perms::owner_all);
    write_text(home / "data/applications/test-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + (home / "viewer.sh").string() +
                   " %f\nMimeType=inode/directory;image/gif;\n");
    write_text(
        home / "config/mimeapps.list",
        "[Default Applications]\ninode/directory=test-viewer.desktop\nimage/gif=test-viewer.desktop\n");
    EXPECT_EQ(run("open_file").exit_code, 0);
    EXPECT_EQ(run("reveal_in_explorer").exit_code, 0);
    const std::string folder = (f.root / "out").string();
    EXPECT_TRUE(eventually(
        [&] {
            const std::string opened = fs::exists(log) ? read_text(log) : "";
            return opened.find(gif + "\n") != std::string::npos &&
                   opened.find(folder + "\n") != std::string::npos;
        },
        300))
        << (fs::exists(log) ? read_text(log) : "nothing started");
}

}  // namespace
}  // namespace marbloft
