#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
    Installed() { fs::copy_file(MARBLOFT_EXE, dir / "marbloft"); }

    ProcessOptions options(std::vector<std::string> args) const {
        ProcessOptions o;
        o.program = dir / "marbloft";
        o.args = std::move(args);
        o.env = {{"DISPLAY", std::nullopt}};
        return o;
    }
    ProcessOutput run(std::vector<std::string> args) const {
        return run_captured(options(std::move(args))).value();
    }
};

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

    write_text(app.dir / "bin/ffmpeg", "");
    write_text(app.dir / "config.toml", "[hotkeys]\nstart = \"F7\"\nstop = \"F8\"\npause = \"F9\"\n");
    out = app.run({"invoke", "get_status"});
    EXPECT_EQ(out.out, "{\"ffmpeg\":\"ready\",\"needs_first_run\":false}\n");

    out = app.run({"invoke", "open_url", "{\"url\": \"ftp://x\"}"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "only http/https URLs are supported\n");
    out = app.run({"invoke", "get_status", "{not json"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.err.starts_with("the arguments are not valid JSON")) << out.err;
}

TEST(Startup, SecondCopyInSameFolderLeavesTheFirstAlone) {
    Installed first;
    auto serve_opts = first.options({"serve"});
    serve_opts.out = Stdio::Pipe;
    auto server = Process::spawn(serve_opts).value();
    std::string line;
    char c;
    while (server.output()->read(&c, 1) == 1 && c != '\n') line += c;
    ASSERT_TRUE(line.starts_with("serving on http://127.0.0.1:")) << line;
    write_text(first.dir / "temp/segment-7.mp4", "recording in progress");

    auto second = first.run({"invoke", "get_status"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("Marbloft is already open from this folder."), std::string::npos) << second.err;
    EXPECT_TRUE(fs::exists(first.dir / "temp/segment-7.mp4"));

    Installed elsewhere;  // another folder is not blocked
    EXPECT_EQ(elsewhere.run({"invoke", "get_status"}).exit_code, 0);

    // The token guards every request.
    auto port = std::stoi(line.substr(line.rfind(':') + 1));
    auto token = line.substr(line.find("token=") + 6);
    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(client.Post("/invoke/get_status", "{}", "application/json")->status, 403);
    auto ok = client.Post(("/invoke/get_status?token=" + token).c_str(), "{}", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ffmpeg":"missing","needs_first_run":true})");

    ::kill(server.pid(), SIGTERM);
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
        for (auto& [k, v] : saved) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    }
};

TEST(Startup, ChildrenGetTempFolderAndExitCleansUp) {
    TempDir dir;
    SavedTempVars saved;

    auto outcome = start_up(dir.path(), make_fake_platform());
    ASSERT_TRUE(outcome.running);
    ProcessOptions env;
    env.program = "/usr/bin/env";
    auto out = run_captured(env).value().out;
    const std::string temp = fs::absolute(dir / "temp").string();
    for (const char* v : {"TEMP=", "TMP=", "TMPDIR="})
        EXPECT_NE(out.find("\n" + std::string(v) + temp + "\n"), std::string::npos) << v;

    write_text(dir / "temp/preview.png", "x");
    on_exit(outcome.running->app.get());
    EXPECT_TRUE(outcome.running->app->state.shutdown->load());
    EXPECT_FALSE(fs::exists(dir / "temp/preview.png"));
}

TEST(Startup, UnusableFolderIsReported) {
    TempDir dir;
    write_text(dir / "temp", "a file where the folder should be");
    Platform p = make_fake_platform();
    auto* desktop = static_cast<RecordingDesktopShell*>(p.desktop.get());
    auto outcome = start_up(dir.path(), std::move(p));  // kept by the caller on failure
    EXPECT_FALSE(outcome.running);
    EXPECT_EQ(outcome.exit_code, 0);
    ASSERT_EQ(desktop->calls().size(), 1u);
    EXPECT_TRUE(desktop->calls()[0].argument.starts_with("Could not open the Marbloft working folder: "));
}

TEST(CloseGuard, RefusesDuringWorkAndAsksAboutUnsavedClip) {
    TestApp t;
    {
        std::lock_guard busy(t.app->state.thumbnails_op);
        EXPECT_FALSE(main_window_may_close(*t.app));
    }
    t.app->state.output_job.set(CancelToken{});
    EXPECT_FALSE(main_window_may_close(*t.app));
    t.app->state.output_job.set(std::nullopt);
    ASSERT_EQ(t.desktop->calls().size(), 2u);
    EXPECT_EQ(t.desktop->calls()[0].argument,
              "Stop recording or wait for the current export, preview, or frame thumbnails before closing.");
    EXPECT_TRUE(main_window_may_close(*t.app));
    EXPECT_EQ(t.desktop->calls().size(), 2u) << "no question without an unsaved clip";
}

TEST(LogFormat, OneUtcLinePerRecordAndDailyFiles) {
    using namespace std::chrono;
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
