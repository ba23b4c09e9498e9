/*
 * Checks how the program starts, shuts down and treats its data folder, from two sides. Some tests
 * copy the built executable into a temporary folder, run it as a child process and compare its
 * exit code, output streams and files. Others call start_up, on_exit or main_window_may_close
 * inside the test process with a fake platform, whose desktop shell records the messages it is
 * asked to show. The program normally keeps its files beside its executable, so a separate copy
 * gives a test its own configuration, logs and instance lock. The last test compares log file
 * names and record text with fixed times.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/files.hpp"
#include "core/log.hpp"
#include "platform/fake/platform.hpp"
#include "platform/process.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::TestApp;
using testing::write_text;

// A copy of the built program in its own folder, run without a display so messages go to stderr.
struct Installed {
    TempDir dir;
    Installed() { fs::copy_file(testing::built_program(), dir / "marbloft"); }

    ProcessOptions options(std::vector<std::string> args) const {
        ProcessOptions o;
        o.program = dir / "marbloft";
        o.args = std::move(args);
        // std::nullopt stands for a variable that is absent in the child, which is not the same as
        // one set to an empty text.
        o.env = {{"DISPLAY", std::nullopt}};
        return o;
    }
    ProcessOutput run(std::vector<std::string> args) const {
        return run_captured(options(std::move(args))).value();
    }
};

// The runs share one folder on purpose: the first creates the files, and the later ones start from
// what it left there.
TEST(Startup, FreshFolderIsSetUpAndReportsFirstRun) {
    Installed app;
    auto out = app.run({"invoke", "get_status"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "{\"ffmpeg\":\"missing\",\"needs_first_run\":true}\n");
    for (const char* p : {"temp", "temp/webview", "logs", "config.toml", "temp/instance.lock"})
        EXPECT_TRUE(fs::exists(app.dir / p)) << p;
    EXPECT_NE(read_text(app.dir / log::file_name_for(std::chrono::system_clock::now()).insert(0, "logs/"))
                  .find("INFO marbloft_lib: starting Marbloft"),
              std::string::npos);

    // An empty file is enough for "ready", so this answer rests on bin/ffmpeg being present and
    // not on a working encoder. Together with the saved hotkeys it also turns needs_first_run to
    // false.
    write_text(app.dir / "bin/ffmpeg", "");
    write_text(app.dir / "config.toml", "[hotkeys]\nstart = \"F7\"\nstop = \"F8\"\npause = \"F9\"\n");
    out = app.run({"invoke", "get_status"});
    EXPECT_EQ(out.out, "{\"ffmpeg\":\"ready\",\"needs_first_run\":false}\n");

    // A refused command puts its reason on standard error and exits with 1, so a script can tell
    // it from an answer on standard output.
    out = app.run({"invoke", "open_url", "{\"url\": \"ftp://x\"}"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "only http/https URLs are supported\n");
    out = app.run({"invoke", "get_status", "{not json"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.err.starts_with("the arguments are not valid JSON")) << out.err;
    // Valid-looking arguments that do not fit: an answer, not a crash.
    for (const char* args : {R"({"a":1e400})",
                             "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]"
                             "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
        // 1e400 follows the JSON grammar but exceeds the largest double, about 1.8e308. The other
        // text is nested so deeply that a parser or consumer working by recursion is put under
        // strain. The exact message is left open; what counts is exit code 1 and some text.
        out = app.run({"invoke", "get_status", args});
        EXPECT_EQ(out.exit_code, 1) << args;
        EXPECT_FALSE(out.err.empty()) << args;
    }
}

// Installed for everyone (a package under /opt): the folder is not this user's to write, so the
// files go to the user's state folder and the program says so.
TEST(Startup, FolderThisUserCannotWriteKeepsTheFilesInTheStateFolder) {
    Installed app;
    TempDir state;
    // This is mode 0755: other users can enter the folder and start the program but cannot create
    // files in it. User 4711 in the root branch depends on the read and execute bits.
    fs::permissions(app.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    ProcessOptions o = app.options({"invoke", "diagnostics_info"});
    o.env.emplace_back("XDG_STATE_HOME", path_text(state.path()));
    if (geteuid() == 0) {
        // Root may write anywhere: run as another user, who owns only the state folder.
        ASSERT_EQ(chown(state.path().c_str(), 4711, 4711), 0);
        // setpriv takes its own options first and then the command to run, giving "setpriv
        // --reuid=4711 --regid=4711 --clear-groups <folder>/marbloft invoke diagnostics_info". The
        // program path has to be inserted here, before o.program is replaced by setpriv below.
        o.args.insert(o.args.begin(),
                      {"--reuid=4711", "--regid=4711", "--clear-groups", path_text(o.program)});
        o.program = "/usr/bin/setpriv";
    } else {
        // An ordinary user owns the folder, so taking away the owner's write bit is enough to make
        // it unwritable.
        fs::permissions(app.dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    }
    auto out = run_captured(o).value();
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const auto diagnostics = nlohmann::json::parse(out.out);
    EXPECT_EQ(diagnostics["data_dir"], path_text(state / "marbloft"));
    EXPECT_NE(diagnostics["data_dir_note"].get<std::string>().find("not writable"), std::string::npos);
    // Both places are checked: the files must exist in the state folder, and no partial set may be
    // left beside the program.
    for (const char* p : {"config.toml", "logs", "temp"}) {
        EXPECT_TRUE(fs::exists(state / "marbloft" / p)) << p;
        EXPECT_FALSE(fs::exists(app.dir / p)) << p;
    }
    // Deleting entries needs write permission on the folder that holds them, so the bit is
    // restored before the temporary folder is removed.
    fs::permissions(app.dir.path(), fs::perms::owner_write, fs::perm_options::add);
}

TEST(Startup, BrokenConfigFilesAreBackedUpAndTheProgramRunsOnDefaults) {
    // Syntax errors, wrong types, numbers out of range, truncated text and random bytes.
    std::vector<std::string> broken = {
        "theme = \"li\n",
        "a = 1e999\n",
        "a = [\n",
        "= 1\n",
        "x = \"\\q\"\n",
        "[capture\n",
        "[capture]\ndefault_fps = \"fast\"\n",
        "[capture]\ndefault_fps = -3\n",
        "[capture]\ndefault_fps = 99999999999999999999\n",
        "theme = 'dark'\ntheme = 'light'\n",
        "[export]\ndefault_format = \"avi\"\n",
        "[hotkeys]\nstart = 7\n",
        "theme = \"dark\"\n[capture]\ncapture_cursor = tru",
        "[[capture]]\n",
        "x = 1979-05-27T07:32:00Z-\n",
        "k = { a = 1, a = 2 }\n",
        "\xEF\xBB\xBF\xFF\xFE = 1\n",
        "a.b.c = 1\na.b = 2\n",
        std::string("\0\0\0\x01", 4),
    };
    std::string random(700, '\0');
    unsigned seed = 7;
    // A fixed seed gives the same 700 bytes on each run, so a failure can be repeated. Unsigned
    // arithmetic wraps without undefined behaviour, and the shift picks higher bits of the state.
    // From seed 7 the state becomes 3429651764, shifted it is 52332, and its low byte is 108, the
    // letter l.
    for (char& c : random) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    broken.push_back(random);

    for (const std::string& text : broken) {
        // A new copy per text keeps the backup count at one and stops an earlier run's files from
        // affecting the next.
        Installed app;
        write_text(app.dir / "config.toml", text);
        auto out = app.run({"invoke", "get_status"});
        EXPECT_EQ(out.exit_code, 0) << ::testing::PrintToString(text) << out.err;
        EXPECT_EQ(out.out, "{\"ffmpeg\":\"missing\",\"needs_first_run\":true}\n")
            << ::testing::PrintToString(text);
        int backups = 0;
        for (const auto& e : fs::directory_iterator(app.dir.path()))
            if (e.path().filename().string().ends_with(".bak")) {
                ++backups;
                // The backup must hold the user's text byte for byte, since it is what remains of
                // their settings after the fallback to defaults.
                EXPECT_EQ(read_text(e.path()), text);
            }
        EXPECT_EQ(backups, 1) << ::testing::PrintToString(text);
    }
}

TEST(Startup, SecondCopyInSameFolderLeavesTheFirstAlone) {
    Installed first;
    auto serve_opts = first.options({"serve"});
    // The server picks up its port at run time and prints it, so the test has to read standard
    // output while the child is still running.
    serve_opts.out = Stdio::Pipe;
    auto server = Process::spawn(serve_opts).value();
    std::string line;
    // Reading one byte at a time stops right after the first line. Waiting for the end of the
    // stream would hang, because the server keeps it open.
    char c;
    while (server.output()->read(&c, 1) == 1 && c != '\n') line += c;
    ASSERT_TRUE(line.starts_with("serving on http://127.0.0.1:")) << line;
    // This stands in for a recording in progress. A second start that cleaned the temp folder
    // before noticing the first copy would delete it.
    write_text(first.dir / "temp/segment-7.mp4", "recording in progress");

    // Recording and exporting from the command line say so and fail, so scripts see that
    // nothing ran (`invoke` runs in the serving copy instead).
    for (std::vector<std::string> args :
         {std::vector<std::string>{"export", "in.mp4", "-o", "out.gif"},
          {"record", "-o", (first.dir / "r.mp4").string(), "--seconds", "1"}}) {
        auto second = first.run(args);
        EXPECT_EQ(second.exit_code, 1) << args[0];
        EXPECT_EQ(second.out, "") << args[0];
        EXPECT_EQ(second.err, "marbloft: Marbloft is already open from this folder.\n") << args[0];
    }
    EXPECT_TRUE(fs::exists(first.dir / "temp/segment-7.mp4"));

    Installed elsewhere;  // another folder is not blocked
    EXPECT_EQ(elsewhere.run({"invoke", "get_status"}).exit_code, 0);

    // The token guards every request.
    auto port = std::stoi(line.substr(line.rfind(':') + 1));
    // The address line ends with the token, so everything after "token=", which is 6 characters
    // long, belongs to it. The port comes from the digits after the last colon, where std::stoi
    // stops at the first character that is not a digit.
    auto token = line.substr(line.find("token=") + 6);
    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(client.Post("/invoke/get_status", "{}", "application/json")->status, 403);
    auto ok = client.Post(("/invoke/get_status?token=" + token).c_str(), "{}", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ffmpeg":"missing","needs_first_run":true})");

    ::kill(server.pid(), SIGTERM);
    // SIGTERM has to lead to an orderly exit with code 0. Waiting first matters, because the
    // scratch file is removed while the server shuts down.
    EXPECT_EQ(server.wait().value(), 0);
    EXPECT_FALSE(fs::exists(first.dir / "temp/segment-7.mp4")) << "the exit path cleans scratch files";
}

// Puts the temporary-folder variables back as they were, whatever the test did.
struct SavedTempVars {
    std::map<std::string, std::optional<std::string>> saved;
    SavedTempVars() {
        for (const char* v : {"TEMP", "TMP", "TMPDIR"})
            saved[v] = std::getenv(v) ? std::optional(std::string(std::getenv(v))) : std::nullopt;
    }
    ~SavedTempVars() {
        // A variable that was not set before is removed again instead of being left behind as an
        // empty one.
        for (auto& [k, v] : saved) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    }
};

TEST(Startup, AFolderNameThatIsNotUtf8IsRefusedPlainly) {
    TempDir dir;
    // The byte 0xFF cannot occur in UTF-8, yet Linux accepts it in a file name, so such a folder
    // can really exist.
    const fs::path odd = dir / "app\xff";
    fs::create_directories(odd);
    fs::copy_file(testing::built_program(), odd / "marbloft");
    ProcessOptions o;
    o.program = odd / "marbloft";
    o.args = {"invoke", "default_output_path", "{\"format\":\"gif\"}"};
    o.env = {{"DISPLAY", std::nullopt}};
    auto out = run_captured(o).value();
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.err.find("is not valid UTF-8 text"), std::string::npos) << out.err;
}

TEST(Startup, ChildrenGetTempFolderAndExitCleansUp) {
    TempDir dir;
    // start_up changes the environment of the test process itself. Without this guard later tests
    // would inherit a temp folder that has been deleted.
    SavedTempVars saved;

    auto outcome = start_up(dir.path(), make_fake_platform());
    ASSERT_TRUE(outcome.running);
    ProcessOptions env;
    env.program = "/usr/bin/env";
    // The env command prints the variables it inherited, which shows what a child such as FFmpeg
    // would receive.
    auto out = run_captured(env).value().out;
    const std::string temp = fs::absolute(dir / "temp").string();
    for (const char* v : {"TEMP=", "TMP=", "TMPDIR="})
        EXPECT_NE(out.find("\n" + std::string(v) + temp + "\n"), std::string::npos) << v;

    write_text(dir / "temp/preview.png", "x");
    // The test keeps its own handle to the token it stores in the state, so a cancellation made by
    // on_exit can be seen here.
    CancelToken export_job;
    outcome.running->app->state.output_job.set(export_job);
    on_exit(outcome.running->app.get());
    EXPECT_TRUE(outcome.running->app->state.shutdown->load());
    EXPECT_TRUE(export_job.cancelled());  // stopping a front door ends its running export
    EXPECT_FALSE(fs::exists(dir / "temp/preview.png"));
}

// The same failure is reported in two ways. Through the desktop door the message goes to the shell
// and the exit code is 0; with the default options nothing is shown and the code is 1.
TEST(Startup, UnusableFolderIsReported) {
    TempDir dir;
    // A plain file named temp blocks the creation of the folder with that name, and this works for
    // root too, unlike taking away permissions.
    write_text(dir / "temp", "a file where the folder should be");
    Platform p = make_fake_platform();
    auto* desktop = static_cast<RecordingDesktopShell*>(p.desktop.get());
    StartupOptions desktop_door;
    desktop_door.door = FrontDoor::Desktop;
    auto outcome = start_up(dir.path(), std::move(p), desktop_door);  // kept by the caller on failure
    EXPECT_FALSE(outcome.running);
    EXPECT_EQ(outcome.exit_code, 0);
    ASSERT_EQ(desktop->calls().size(), 1u);
    EXPECT_TRUE(desktop->calls()[0].argument.starts_with("Could not open the Marbloft working folder: "));

    // From a terminal: no dialog, the reason on standard error, a failing exit code.
    Platform q = make_fake_platform();
    auto* quiet = static_cast<RecordingDesktopShell*>(q.desktop.get());
    EXPECT_EQ(start_up(dir.path(), std::move(q)).exit_code, 1);
    EXPECT_TRUE(quiet->calls().empty());
}

// The checks are ordered so that one cause of refusal is active at a time: first the thumbnail
// lock, released at the end of its block, then a stored output job.
TEST(CloseGuard, RefusesDuringWorkAndAsksAboutUnsavedClip) {
    TestApp t;
    {
        std::lock_guard busy(t.app->state.thumbnails_op);
        EXPECT_FALSE(main_window_may_close(*t.app));
    }
    t.app->state.output_job.set(CancelToken{});
    EXPECT_FALSE(main_window_may_close(*t.app));
    t.app->state.output_job.set(std::nullopt);
    // Two refusals must have produced two messages. The count stays at 2 after the permitted
    // close, which shows that nothing was asked.
    ASSERT_EQ(t.desktop->calls().size(), 2u);
    EXPECT_EQ(t.desktop->calls()[0].argument,
              "Stop recording or wait for the current export, preview, or frame thumbnails before closing.");
    EXPECT_TRUE(main_window_may_close(*t.app));
    EXPECT_EQ(t.desktop->calls().size(), 2u) << "no question without an unsaved clip";
}

TEST(LogFormat, OneUtcLinePerRecordAndDailyFiles) {
    using namespace std::chrono;
    // The last microsecond of 2026 catches rounding: going up by one would move both the file name
    // and the record into 2027.
    auto before_midnight =
        sys_days{year{2026} / 12 / 31} + hours(23) + minutes(59) + seconds(59) + microseconds(999999);
    auto after_midnight = sys_days{year{2027} / 1 / 1};
    EXPECT_EQ(log::file_name_for(time_point_cast<system_clock::duration>(before_midnight)),
              "marbloft.log.2026-12-31");
    EXPECT_EQ(log::file_name_for(after_midnight), "marbloft.log.2027-01-01");
    EXPECT_EQ(log::format_record(time_point_cast<system_clock::duration>(before_midnight),
                                 spdlog::level::warn, "marbloft_lib::encode", "attempt=2 elapsed_ms=15"),
              "2026-12-31T23:59:59.999999Z  WARN marbloft_lib::encode: attempt=2 elapsed_ms=15\n");
}

}  // namespace
}  // namespace marbloft
