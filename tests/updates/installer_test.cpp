/*
 * Exercises applying an update at several levels: the app's refusal, the installer command's
 * contents, the shell script run over temporary folders, and a full update of a copied program
 * from a local feed. run_script calls the installer directly with made-up files, so a rollback can
 * be forced, while UpdatingCopy goes through the program's own commands: check, download, pending,
 * apply. The steps meet in files beside the program: the active file, marbloft.update-ready, a
 * backup named after a process id, and logs/update-apply.log. The installer can finish after the
 * command that launched it, so the full updates poll those files through eventually.
 */
#include "updates/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/commands.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/feed_server.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::Served;
using testing::TempDir;

// Waits (up to a minute) for the installer, which runs on its own, to reach a state.
template <typename Condition>
bool eventually(Condition done) {
    // 600 sleeps of 100 ms make the minute. The condition is evaluated again after the loop, which
    // catches a change during the last sleep, so it must be repeatable and free of side effects.
    for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
}

TEST(ApplyUpdate, RefusedWhileARecordingOrAnOutputIsUnfinished) {
    struct Case {
        const char* state;
        // Puts a fresh app into the named state; it runs on the test's own thread, which matters
        // for the case that takes a lock.
        std::function<void(AppState&)> enter;
    } cases[] = {
        {"recording (capture operation running)", [](AppState& s) { s.capture_op.lock(); }},
        {"recording or paused (session present)",
         [](AppState& s) {
             // The pointer aliases an empty shared_ptr, so it is non-null but owns nothing and
             // deletes nothing. That is enough for a presence check, but there is no
             // CaptureSession behind it and it must not be dereferenced. The marker is static so
             // that its address outlives the lambda.
             static int marker = 0;
             s.session.set(std::shared_ptr<CaptureSession>(std::shared_ptr<int>(),
                                                           reinterpret_cast<CaptureSession*>(&marker)));
         }},
        {"exporting", [](AppState& s) { s.output_job.set(CancelToken()); }},
        {"unsaved clip", [](AppState& s) { s.clip_unsaved = true; }},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        c.enter(t.app->state);
        // From another thread, as a command would run while this one holds the state.
        auto r = std::async(std::launch::async, [&] {
                     return invoke_command(*t.app, "apply_update", nullptr);
                 }).get();
        ASSERT_FALSE(r) << c.state;
        EXPECT_EQ(r.error().to_string(), "finish or discard the current recording before applying the update")
            << c.state;
        // The prefix with the parenthesis matches the first case but not "recording or paused",
        // which takes no lock. The unlock has to happen on the thread that locked, before the app
        // is destroyed at the end of the iteration.
        if (std::string_view(c.state).starts_with("recording (")) t.app->state.capture_op.unlock();
    }
    // An app with nothing unfinished gets past that refusal and fails for a different reason,
    // which shows that the errors above came from the states entered.
    testing::TestApp idle;
    auto r = invoke_command(*idle.app, "apply_update", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "no usable pending update");
}

TEST(InstallerCommand, CarriesItsDataOnlyInTheEnvironment) {
    // The folder name holds a space, both kinds of quote and a command substitution, so a path
    // pasted into the script text would break it or be run by the shell.
    const UpdateFiles files = update_files("/apps/it's \"here\"; $(rm -rf)", 42);
    auto command = installer_command(files, "/apps/it's \"here\"; $(rm -rf)/marbloft", 42);
    EXPECT_EQ(command.program, "/bin/sh");
    // Asserted rather than expected because the next line indexes args[1].
    ASSERT_EQ(command.args.size(), 3u);
    // Equality with the fixed script text proves that neither the path nor the process id was
    // spliced into it.
    EXPECT_EQ(command.args[1], posix_installer_script());
    // This compares an ordered list, so adding, dropping or reordering a variable fails here too.
    // The process id 42 appears both on its own and inside the backup's name.
    EXPECT_EQ(command.env,
              (std::vector<std::pair<std::string, std::string>>{
                  {"MARBLOFT_UPDATE_PID", "42"},
                  {"MARBLOFT_UPDATE_ACTIVE", "/apps/it's \"here\"; $(rm -rf)/marbloft"},
                  {"MARBLOFT_UPDATE_REPLACEMENT", "/apps/it's \"here\"; $(rm -rf)/marbloft.update-ready"},
                  {"MARBLOFT_UPDATE_BACKUP", "/apps/it's \"here\"; $(rm -rf)/marbloft.42.update-backup"},
                  {"MARBLOFT_UPDATE_LOG", "/apps/it's \"here\"; $(rm -rf)/logs/update-apply.log"},
                  {"MARBLOFT_UPDATE_ANSWER_SECONDS", "30"},
              }));
    // The PowerShell script: a line feed, then 47 lines each ending in a line feed.
    auto ps = powershell_installer_script();
    EXPECT_TRUE(ps.starts_with("\n$ErrorActionPreference = 'Stop'\n"));
    EXPECT_EQ(std::count(ps.begin(), ps.end(), '\n'), 48);
    EXPECT_TRUE(ps.ends_with("Remove-Item -LiteralPath $backup -ErrorAction SilentlyContinue\n"));
}

// Runs the installer script over files in `dir`, for a program that has already ended.
ProcessOutput run_script(const fs::path& dir, const fs::path& replacement,
                         const char* answer_seconds = "30") {
    // The id 7 fixes the backup's name as marbloft.7.update-backup, which the tests below look
    // for.
    auto files = update_files(dir, 7);
    // The replacement is the caller's, so a test can name a file that does not exist. The process
    // id 0 is a placeholder that the loop below overrides.
    auto command = installer_command({replacement, files.part, files.backup, files.log}, dir / "marbloft", 0);
    ProcessOptions options;
    options.program = command.program;
    options.args = command.args;
    for (auto& [k, v] : command.env) {
        // Linux process ids stay far below this number, so it names no running process for the
        // installer to wait for.
        if (k == "MARBLOFT_UPDATE_PID")
            options.env.emplace_back(k, "999999999");
        else
            options.env.emplace_back(k, k == "MARBLOFT_UPDATE_ANSWER_SECONDS" ? answer_seconds : v);
    }
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    // A script that exits with a failure still yields a value here; callers judge it by exit_code.
    return run_captured(options).value();
}

TEST(InstallerScript, SwapsStartsTheNewProgramInItsFolderAndRollsBack) {
    TempDir dir;
    const fs::path active = dir / "marbloft";
    testing::write_text(active, "old program");
    // The new program answers its version, and records the folder it was started in.
    const std::string program =
        "#!/bin/sh\n[ \"$1\" = --version ] && echo 'Marbloft 0.2.0' && exit\npwd > started-in\n";
    // Asked for --version, this program prints and exits before reaching pwd, so started-in
    // appears only after a start without that argument. The file's path is relative, so it lands
    // in whichever folder the program was started in.
    testing::write_text(dir / "marbloft.update-ready", program);
    ::chmod((dir / "marbloft.update-ready").c_str(), 0755);

    auto done = run_script(dir.path(), dir / "marbloft.update-ready");
    EXPECT_EQ(done.exit_code, 0) << done.err;
    // The started program runs independently of the script, so its file may appear after
    // run_script has returned.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started-in"); }));
    EXPECT_EQ(testing::read_text(dir / "started-in"), dir.path().string() + "\n");
    EXPECT_EQ(testing::read_text(active), program);
    EXPECT_FALSE(fs::exists(dir / "marbloft.7.update-backup"));
    EXPECT_FALSE(fs::exists(dir / "marbloft.update-ready"));

    // A replacement that cannot start: the old program comes back and the reason is logged.
    testing::write_text(active, "old program");
    // The first run consumed the earlier replacement, so this is a new file, and it deliberately
    // gets no chmod: the missing execute permission is what makes the start fail.
    testing::write_text(dir / "marbloft.update-ready", "not executable");
    auto failed = run_script(dir.path(), dir / "marbloft.update-ready");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(testing::read_text(active), "old program");
    EXPECT_FALSE(fs::exists(dir / "marbloft.7.update-backup"));
    EXPECT_FALSE(fs::exists(dir / "marbloft.update-ready"));
    EXPECT_EQ(testing::read_text(dir / "logs" / "update-apply.log"),
              "cannot start " + active.string() + ": not an executable file\n");

    // A missing replacement: nothing changes but the log.
    auto missing = run_script(dir.path(), dir / "absent");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(testing::read_text(active), "old program");
    EXPECT_FALSE(fs::exists(dir / "marbloft.7.update-backup"));
}

// The new program is swapped in but does not work: the old one must come back and run.
TEST(InstallerScript, PutsTheOldProgramBackWhenTheNewOneDoesNotAnswer) {
    const std::string working = testing::read_text(testing::built_program());
    struct Case {
        const char* what;
        std::string replacement;
        // A prefix is compared because the truncated case's message goes on with text that this
        // test does not pin down.
        std::string logged;  // the start of the log
    } cases[] = {
        {"a truncated download", working.substr(0, 100), "the new program did not start (exit status 126): "},
        {"a program that fails", "#!/bin/sh\necho 'Marbloft 0.2.0'\nexit 3\n",
         "the new program failed (exit status 3): Marbloft 0.2.0\n"},
        {"something else", "#!/bin/sh\necho hello\n",
         "the new program did not start (exit status 0): hello\n"},
        {"a program that hangs", "#!/bin/sh\nexec sleep 60\n",
         "the new program did not answer within 2 seconds\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path active = dir / "marbloft";
        fs::copy_file(testing::built_program(), active);
        testing::write_text(dir / "marbloft.update-ready", c.replacement);
        ::chmod((dir / "marbloft.update-ready").c_str(), 0755);

        // Two seconds keeps the hanging case short, and the number recurs in that case's expected
        // log text, so change both together.
        auto failed = run_script(dir.path(), dir / "marbloft.update-ready", "2");
        EXPECT_EQ(failed.exit_code, 1) << c.what;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binaries, as
        // EXPECT_EQ would.
        EXPECT_TRUE(testing::read_text(active) == working) << c.what;
        for (const char* gone :
             {"marbloft.7.update-backup", "marbloft.7.update-backup.answer", "marbloft.update-ready"})
            EXPECT_FALSE(fs::exists(dir / gone)) << c.what << ": " << gone;
        EXPECT_TRUE(testing::read_text(dir / "logs" / "update-apply.log").starts_with(c.logged))
            << c.what << ": " << testing::read_text(dir / "logs" / "update-apply.log");

        // Matching bytes do not prove that the restored file kept its execute permission, so it is
        // also run.
        ProcessOptions version;
        version.program = active;
        version.args = {"--version"};
        version.out = Stdio::Pipe;
        auto ran = run_captured(version);
        ASSERT_TRUE(ran) << c.what;
        EXPECT_EQ(ran->exit_code, 0) << c.what;
        EXPECT_EQ(ran->out, "Marbloft " MARBLOFT_VERSION "\n") << c.what;
    }
}

// A copy of the built program in a folder of its own, asking `feed` for updates.
struct UpdatingCopy {
    TempDir dir;
    // Initialized from dir, so it must stay declared after it.
    fs::path exe = dir / "marbloft";
    std::string feed_base;
    explicit UpdatingCopy(std::string base) : feed_base(std::move(base)) {
        fs::copy_file(testing::built_program(), exe);
    }
    // Each call is a separate process, so whatever download_update leaves for pending_update and
    // apply_update must outlive the process that made it. A failing exit is reported with the
    // program's error output, and the text is still returned.
    std::string invoke(std::vector<std::string> args) const {
        ProcessOptions options;
        options.program = exe;
        options.args = {"invoke"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"MARBLOFT_UPDATE_FEED", feed_base}, {"DISPLAY", std::nullopt}};
        options.out = Stdio::Pipe;
        options.err = Stdio::Pipe;
        auto out = run_captured(options).value();
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    }
    // Checks, downloads and applies the update the feed offers; true once the program file holds
    // `newer` and the installer has cleaned up after itself.
    bool update_to(const std::string& newer, const std::string& download_url) const {
        auto info = Json::parse(invoke({"check_for_updates"}));
        EXPECT_EQ(info["download_url"], download_url);
        EXPECT_EQ(info["download_size"], newer.size());
        EXPECT_EQ(invoke({"download_update",
                          Json({{"url", info["download_url"]}, {"size", info["download_size"]}}).dump()}),
                  "null\n");
        EXPECT_EQ(invoke({"pending_update"}), "true\n");
        EXPECT_EQ(invoke({"apply_update"}), "null\n");
        // apply_update may answer before the swap has happened, so the file itself is polled.
        // Without the swap the later checks would mean nothing, hence the early return.
        if (!eventually([&] { return testing::read_text(exe) == newer; })) return false;
        // The new bytes are in place before the installer has finished trying them out, and the
        // backup is kept until then, so the cleanup needs its own wait. The backup is found by its
        // suffix because its name contains a process id unknown here.
        EXPECT_TRUE(eventually([&] {
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename().string().ends_with(".update-backup")) return false;
            return !fs::exists(dir / "marbloft.update-ready");
        }));
        EXPECT_FALSE(fs::exists(dir / "logs" / "update-apply.log"));
        // A download carries no file mode, so the update has to set the execute permission itself.
        EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        return true;
    }
};

TEST(SelfUpdate, ACopyOfTheProgramUpdatesItselfFromALocalFeed) {
    // The newer build: the same program with a marker appended (an ELF file runs with trailing bytes).
    const std::string newer = testing::read_text(testing::built_program()) + "\nmarbloft test build 0.2.0\n";

    testing::FeedServer feed;
    feed.serve("/api/v1/repos/marbloft/marbloft/releases/latest",
               Served(Json({{"tag_name", "v0.2.0"},
                            {"html_url", feed.url("/releases/v0.2.0")},
                            {"assets",
                             {{{"name", "marbloft-linux-x86_64"},
                               {"browser_download_url", feed.url("/download/marbloft-linux-x86_64")},
                               {"size", newer.size()}}}}})
                          .dump()));
    // These are the same bytes whose size the release entry states, and update_to compares the
    // two.
    feed.serve("/download/marbloft-linux-x86_64", Served(newer));
    UpdatingCopy copy(feed.base());
    EXPECT_TRUE(copy.update_to(newer, feed.url("/download/marbloft-linux-x86_64")));
}

// The folder scripts/release made, published as the next release: its release.json is what the
// update check reads, and an older copy becomes the released program.
TEST(SelfUpdate, TheReleaseFolderPublishedUpdatesAnOlderCopy) {
    const auto folder = environment_variable("MARBLOFT_RELEASE_DIR");
    if (!folder || folder->empty())
        GTEST_SKIP() << "MARBLOFT_RELEASE_DIR is not set (scripts/test makes a release)";
    const fs::path released(*folder);
    Json release = Json::parse(testing::read_text(released / "release.json"));
    // Drops the leading "v", so "v0.2.0" gives "0.2.0". It must be read before the tag is
    // overwritten below, since the released program still reports this version.
    const std::string version = release["tag_name"].get<std::string>().substr(1);
    // Published at the feed's address, as the version after this build's.
    testing::FeedServer feed;
    release["tag_name"] = "v99.0.0";
    // The addresses are redirected but the sizes stay as release.json gave them, so update_to also
    // checks the recorded size against the real file.
    for (auto& asset : release["assets"])
        asset["browser_download_url"] = feed.url("/download/" + asset["name"].get<std::string>());
    feed.serve("/api/v1/repos/marbloft/marbloft/releases/latest", Served(release.dump()));
    const std::string program = testing::read_text(released / "marbloft-linux-x86_64");
    feed.serve("/download/marbloft-linux-x86_64", Served(program));

    UpdatingCopy copy(feed.base());
    // Asserted because the version check below would otherwise question the old copy.
    ASSERT_TRUE(copy.update_to(program, feed.url("/download/marbloft-linux-x86_64")));
    ProcessOptions o;
    o.program = copy.exe;
    o.args = {"--version"};
    auto out = run_captured(o).value();
    // The expected version is the one saved from release.json, not the 99.0.0 it was published
    // under.
    EXPECT_EQ(out.out, "Marbloft " + version + "\n");
}

}  // namespace
}  // namespace marbloft
