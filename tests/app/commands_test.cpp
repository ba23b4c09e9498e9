#include "app/commands.hpp"

#include <gtest/gtest.h>

#include "app/shell_commands.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "state/guards.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;
using testing::write_text;

// The arguments are JSON text. Text that is not JSON makes the parser throw, so a typo in a test
// stops that test and is not mistaken for a command's refusal.
Result<Json> call(TestApp& t, std::string_view name, const char* args = "{}") {
    return invoke_command(*t.app, name, nlohmann::json::parse(args));
}

TEST(Commands, StatusFollowsFfmpegAndHotkeys) {
    TestApp t;
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(call(t, "get_status")->dump(), R"({"ffmpeg":"missing","needs_first_run":true})");
    // An empty file is enough to turn the status to ready, so the status cannot depend on running
    // the program.
    write_text(paths::ffmpeg(t.dir.path()), "");
    // Pause is left without a key on purpose. Its result is null, not false, and the first run
    // still counts as unfinished until the next save gives all three keys. The area key is absent
    // in both saves and does not hold it back.
    auto saved = call(t, "save_config", R"({"config":{"hotkeys":{"start":"F7","stop":"F8","pause":null}}})");
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->dump(),
              R"({"hotkey_result":{"start_ok":true,"stop_ok":true,"pause_ok":null,"area_ok":null}})");
    EXPECT_EQ(call(t, "get_status")->dump(), R"({"ffmpeg":"ready","needs_first_run":true})");
    ASSERT_TRUE(call(t, "save_config", R"({"config":{"hotkeys":{"start":"F7","stop":"F8","pause":"F9"}}})"));
    EXPECT_EQ(call(t, "get_status")->dump(), R"({"ffmpeg":"ready","needs_first_run":false})");
    // A finished save must not leave its partial file beside the real one.
    EXPECT_FALSE(fs::exists(t.dir / "config.toml.part"));
}

// The export panel's last choices survive a restart and a settings page's older copy of them.
TEST(Commands, LastExportChoicesAreKeptApartFromTheSettings) {
    TestApp t;
    ASSERT_TRUE(call(t, "remember_export",
                     R"({"format":"webm","target_bytes":3145728,"gif_budget_mode":"framerate"})"));
    const auto stored = R"({"format":"webm","target_bytes":3145728,"gif_budget_mode":"framerate"})";
    EXPECT_EQ(call(t, "get_config")->at("last_export").dump(), stored);
    // Saving settings read before the choices were made keeps the choices, and the desktop's
    // screen-sharing permission that the recording keeps.
    t.app->state.config.with([](Config& c) { c.screen_cast.restore_token = "kept"; });
    // The settings sent here carry an outdated export format, gif, which must lose to the stored
    // webm. The theme in the same call must still be taken over, which shows that the save was not
    // simply dropped.
    ASSERT_TRUE(call(t, "save_config", R"({"config":{"theme":"light","last_export":{"format":"gif"}}})"));
    // Reading the file again, and not the state in memory, stands for a restart.
    auto reread = load_or_create_config(t.dir / "config.toml");
    ASSERT_TRUE(reread) << reread.error().to_string();
    EXPECT_EQ(config_to_json(*reread).at("last_export").dump(), stored);
    EXPECT_EQ(reread->screen_cast.restore_token, "kept");
    EXPECT_EQ(reread->theme, Theme::Light);
    // A broken choice changes nothing.
    const auto before = testing::read_text(t.dir / "config.toml");
    // Each call has a single bad field: an unknown format, a text where a number belongs, and an
    // unknown mode. Comparing the whole file afterwards also catches a partly applied choice.
    for (const char* args :
         {R"({"format":"avi"})", R"({"target_bytes":"big"})", R"({"gif_budget_mode":"fast"})"})
        EXPECT_FALSE(call(t, "remember_export", args)) << args;
    EXPECT_EQ(testing::read_text(t.dir / "config.toml"), before);
}

TEST(Commands, FindFfmpegSaysWhereTheProgramsFfmpegGoesAndWhetherItIsThere) {
    TestApp t;
    auto found = call(t, "find_ffmpeg");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->at("install_path"), paths::ffmpeg(t.dir.path()).string());
    EXPECT_EQ(found->at("installed"), false);
    // Only the type of these two values is fixed here, not which way they turn out.
    EXPECT_TRUE(found->at("download").is_boolean());
    EXPECT_TRUE(found->at("searched").is_boolean());
    write_text(paths::ffmpeg(t.dir.path()), "");
    EXPECT_EQ(call(t, "find_ffmpeg")->at("installed"), true);
    // The error quotes the rejected source and lists the accepted ones, so adding a source means
    // changing this text too.
    EXPECT_EQ(call(t, "download_ffmpeg", R"({"source":"nearby"})").error().to_string(),
              R"(unknown FFmpeg source "nearby" (expected "system" or "download"))");
}

TEST(Commands, CapabilitiesFollowThePlatformsOptionalServices) {
    TestApp t;
    EXPECT_EQ(
        call(t, "get_capabilities")->dump(),
        R"({"pointer":true,"window_list":true,"window_placement":true,"source_chooser":"program","clipboard":false,"background_shortcuts":false})");
    // A desktop like Wayland's: no global pointer, no list of others' windows, its own choice.
    t.app->platform.input.reset();
    // Of the two services removed, each clears one flag: input the pointer, top_level the window
    // list. Window placement stays true, so it must not be derived from either.
    t.app->platform.top_level.reset();
    // Having a desktop capture service is what turns the source chooser from "program" to
    // "desktop".
    t.app->platform.desktop_capture =
        std::make_unique<ProgramChosenSource>(*t.app->platform.displays, nullptr);
    EXPECT_EQ(
        call(t, "get_capabilities")->dump(),
        R"({"pointer":false,"window_list":false,"window_placement":true,"source_chooser":"desktop","clipboard":false,"background_shortcuts":false})");
}

TEST(Commands, PathsWithNulAndRevealsOfRelativePathsAreRefused) {
    TestApp t;
    const char* nul = "a path cannot contain a NUL character";
    const char* relative = "reveal needs an absolute path";
    // Each row holds a command, its arguments and the expected error. The NUL is written as a JSON
    // escape, because a real one would end the C string early; the parser turns it into the
    // character. An empty path falls under the rule for relative ones.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"export_destination", R"({"format":"gif","path":"/tmp/nul\u0000evil.gif"})", nul},
        {"reveal_in_explorer", R"({"path":"/tmp/a\u0000b"})", nul},
        {"reveal_in_explorer", R"({"path":""})", relative},
        {"reveal_in_explorer", R"({"path":"relative/file.gif"})", relative},
    };
    for (auto [name, args, expected] : cases) {
        auto r = call(t, name, args);
        ASSERT_FALSE(r) << name << " " << args;
        EXPECT_EQ(r.error().to_string(), expected) << name << " " << args;
    }
    // The calls are counted after all the cases, so one refused path that still reached the
    // desktop fails the test.
    EXPECT_TRUE(t.desktop->calls().empty());  // nothing was revealed
}

TEST(Commands, MalformedCallsFailAndChangeNothing) {
    TestApp t;
    // Saving a theme first puts a known value in the file and in memory, against which any side
    // effect of the bad calls would show.
    ASSERT_TRUE(call(t, "save_config", R"({"config":{"theme":"light"}})"));
    const auto before = testing::read_text(t.dir / "config.toml");
    // The rows cover a missing field, a value of the wrong type at the top and deep inside, an
    // unknown choice, arguments that are not an object, and a command that does not exist.
    const std::pair<const char*, const char*> cases[] = {
        {"save_config", R"({})"},
        {"save_config", R"({"config":"dark"})"},
        {"save_config", R"({"config":{"capture":{"default_fps":"fast"}}})"},
        {"save_config", R"({"config":{"theme":"blue"}})"},
        {"save_config", R"([1,2])"},
        {"open_url", R"({"url":42})"},
        {"open_url", R"({})"},
        {"reveal_in_explorer", R"({"path":null})"},
        {"no_such_command", R"({})"},
    };
    for (auto [name, args] : cases) {
        auto r = call(t, name, args);
        ASSERT_FALSE(r) << name << " " << args;
        EXPECT_FALSE(r.error().to_string().empty());
    }
    EXPECT_EQ(call(t, "no_such_command").error().to_string(), "unknown command: no_such_command");
    EXPECT_EQ(call(t, "open_url", "{}").error().to_string(), "missing field `url`");
    EXPECT_EQ(testing::read_text(t.dir / "config.toml"), before);
    // The file alone would not reveal a failed save that had already changed the settings in
    // memory.
    EXPECT_EQ(t.app->state.config.get().theme, Theme::Light);
    EXPECT_TRUE(t.desktop->calls().empty());
}

TEST(Commands, OpenUrlAcceptsOnlyWebAddresses) {
    TestApp t;
    EXPECT_EQ(call(t, "open_url", R"({"url":"ftp://example.com/file"})").error().to_string(),
              "only http/https URLs are supported");
    // These do not parse as URLs and get the parser's error, whereas the ftp address above parses
    // and is refused for its scheme.
    for (const char* text : {"not a url", "", "http//missing-colon"}) {
        auto r = invoke_command(*t.app, "open_url", Json{{"url", text}});
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().to_string().starts_with("invalid URL: ")) << r.error().to_string();
    }
    EXPECT_FALSE(call(t, "open_url", R"({"url":"mailto:someone@example.com"})"));
    EXPECT_FALSE(call(t, "open_url", R"({"url":"file:///etc/passwd"})"));
    // The scheme is accepted in capitals, and what reaches the desktop is the normalised address,
    // in lower case and with the root path added.
    ASSERT_TRUE(call(t, "open_url", R"({"url":"HTTPS://example.com"})"));
    auto calls = t.desktop->calls();
    // A count of one also proves that none of the refused addresses above was opened.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argument, "https://example.com/");
}

TEST(Commands, RevealAndLogFolder) {
    TestApp t;
    write_text(t.dir / "output/clip.gif", "x");
    // The path takes a detour through "..", and the desktop must receive the resolved one.
    ASSERT_TRUE(invoke_command(*t.app, "reveal_in_explorer",
                               Json{{"path", (t.dir / "output/../output/clip.gif").string()}}));
    ASSERT_TRUE(call(t, "open_log_dir"));
    auto calls = t.desktop->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "reveal_file");
    EXPECT_EQ(calls[0].argument, fs::canonical(t.dir / "output/clip.gif").string());
    EXPECT_EQ(calls[1].what, "open_folder");
    EXPECT_TRUE(fs::is_directory(t.dir / "logs"));
}

TEST(Commands, DiagnosticsTailTheNewestLog) {
    TestApp t;
    auto d = call(t, "diagnostics_info");
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["app_version"], "0.1.0");
    EXPECT_EQ((*d)["ffmpeg_version"], "not installed");
    EXPECT_EQ((*d)["log_tail"], "");

    write_text(t.dir / "logs/marbloft.log.2026-01-01", "old");
    std::string big(10000, 'a');
    // The mark goes to index 10000 - 8192 = 1808, so exactly 8192 characters remain from it to the
    // end. A tail that starts one character early or late would not begin with B.
    big.replace(big.size() - 8192, 1, "B");
    write_text(t.dir / "logs/marbloft.log.2026-01-02", big);
    // The first log is dated two hours back, so the second is newer by time as well as by name.
    fs::last_write_time(t.dir / "logs/marbloft.log.2026-01-01",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Written last and so the newest file in the folder, yet it must be passed over because its
    // name is not that of a log.
    write_text(t.dir / "logs/other.txt", "not a log");
    d = call(t, "diagnostics_info");
    std::string tail = (*d)["log_tail"];
    EXPECT_EQ(tail.size(), 8192u);
    EXPECT_EQ(tail.front(), 'B');
    EXPECT_EQ((*d)["log_dir"], fs::absolute(t.dir / "logs").string());

    // An FFmpeg that prints nothing for -version is present but unreadable.
    testing::write_program(paths::ffmpeg(t.dir.path()), {});
    EXPECT_EQ(call(t, "diagnostics_info").value()["ffmpeg_version"], "ffmpeg present (version unreadable)");
    // The output has two lines, and only the first may appear as the version.
    testing::write_program(paths::ffmpeg(t.dir.path()),
                           {testing::step::out("ffmpeg version 9.9 test\nsecond\n")});
    EXPECT_EQ(call(t, "diagnostics_info").value()["ffmpeg_version"], "ffmpeg version 9.9 test");
}

TEST(BusyGuards, OutputJobsExcludeEachOtherAndRecording) {
    TestApp t;
    auto& s = t.app->state;
    {
        // The job occupies the slot until the end of this block, so the second attempt must fail
        // while it lives.
        auto job = busy::begin_output_job(s);
        ASSERT_TRUE(job);
        EXPECT_EQ(busy::begin_output_job(s).error().to_string(), "an export or preview is already running");
        ASSERT_TRUE(s.output_job.get());
        // Cancelling through the job's token must be visible through the state's slot, which is
        // how other code can see or stop a running job.
        job->token().cancel();
        EXPECT_TRUE(s.output_job.get()->cancelled());
    }
    EXPECT_FALSE(s.output_job.get()) << "the slot is emptied when the job ends";
    {
        // The output slot is empty by now, so the refusal can come only from the capture lock, and
        // its message differs accordingly.
        std::lock_guard capture(s.capture_op);
        EXPECT_EQ(busy::begin_output_job(s).error().to_string(),
                  "a capture operation is already in progress");
    }
    // The file name comes from the helper because executables are named differently on Windows.
    EXPECT_EQ(busy::require_ffmpeg(s).error().to_string(),
              fmt::format("bin/{} not found - install it on the FFmpeg screen or run: marbloft invoke "
                          "download_ffmpeg",
                          executable_file_name("ffmpeg")));
}

}  // namespace
}  // namespace marbloft
