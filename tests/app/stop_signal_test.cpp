// Ctrl+C through the real executable: a recording stops and is saved, an export is cancelled and
// leaves nothing at its destination.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "encode/ffmpeg_fixtures.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

// A copy of the program with FFmpeg beside it and a working folder, run as from a terminal.
struct Terminal {
    testing::TempDir dir;
    // The program's own files go under app and the commands run in work, so a listing of work
    // shows just the test's input and what a command produced.
    Terminal() {
        fs::create_directories(dir / "app/bin");
        fs::create_directories(dir / "work");
        fs::copy_file(testing::built_program(), dir / "app/marbloft");
        testing::place_test_ffmpeg(dir / "app");
    }

    // Starts the program and reads its error stream until it shows `ready` (or ends).
    Process launch(std::vector<std::string> args, std::string_view ready, std::string& err) {
        ProcessOptions o;
        o.program = dir / "app/marbloft";
        o.args = std::move(args);
        o.cwd = dir / "work";
        o.err = Stdio::Pipe;
        auto child = Process::spawn(o).value();
        char buf[512];
        // The whole collected text is searched after each read, since the awaited words may arrive
        // split over two reads. A read of 0 bytes means the stream has ended, so a program that
        // fails early does not leave the test waiting; the caller then finds its message in err.
        while (err.find(ready) == std::string::npos)
            if (std::size_t n = child.errors()->read(buf, sizeof buf))
                err.append(buf, n);
            else
                break;
        return child;
    }

    // Presses Ctrl+C once `ready` shows; the exit code and everything written to standard error.
    std::pair<int, std::string> interrupt_after(std::vector<std::string> args, std::string_view ready) {
        std::string err;
        auto child = launch(std::move(args), ready, err);
        ::kill(child.pid(), SIGINT);
        // The stream is drained before waiting for the exit. A child that fills the pipe while
        // nobody reads would block on writing and not finish.
        err += child.errors()->read_to_end();
        return {child.wait().value(), err};
    }

    std::vector<std::string> work_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "work"))
            names.push_back(e.path().filename().string());
        // The order of a directory listing is unspecified, so it is sorted to make comparisons
        // with a fixed list work.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(StopSignal, CtrlCCancelsAnExportAndLeavesNoFile) {
    Terminal t;
    // Twenty seconds at 30 frames per second are 600 frames, enough work for the interrupt to
    // arrive while the first pass is still running.
    testing::make_media(t.dir / "work/clip.mp4", "testsrc2=size=1280x720:rate=30:duration=20", false);
    auto [code, err] =
        t.interrupt_after({"export", "clip.mp4", "-o", "out.webm", "--target", "2MiB"}, "pass 1/");
    EXPECT_NE(code, 0) << err;
    EXPECT_NE(err.find("cancelling..."), std::string::npos) << err;
    EXPECT_NE(err.find("export cancelled"), std::string::npos) << err;
    // The input alone may remain: neither out.webm nor a partial file under another name is
    // accepted.
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"clip.mp4"}));
}

// The processes whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text) {
    std::vector<int> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Processes appear in /proc as folders named by their number; entries such as "self" or
        // "meminfo" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        // The arguments in cmdline are separated by zero bytes, so a search works within one
        // argument but not across two. If a process ends in the meantime the text stays empty and
        // does not match.
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

TEST(StopSignal, AKilledProgramTakesItsFfmpegWithIt) {
    Terminal t;
    testing::make_media(t.dir / "work/long.mp4", "testsrc2=size=1280x720:rate=30:duration=30", false);
    std::string err;
    auto child = t.launch({"export", "long.mp4", "-o", "out.webm", "--target", "2MiB"}, "pass 1/", err);
    // The program is started with the relative name long.mp4 and lives under app, so its own
    // command line does not contain this path. A match is therefore a child that was given the
    // full path.
    const std::string marker = (t.dir / "work").string();
    ASSERT_FALSE(processes_mentioning(marker).empty()) << err;  // FFmpeg reads from there
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
    // SIGKILL cannot be handled, so the program has no chance to stop its children itself. Their
    // end may take a moment to show, and the loop allows up to 100 times 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && !processes_mentioning(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processes_mentioning(marker).empty());
}

TEST(FaultInjection, FfmpegKilledOrOutOfSpaceMidExportLeavesNoFile) {
    Terminal t;
    testing::make_media(t.dir / "work/long.mp4", "testsrc2=size=1280x720:rate=30:duration=30", false);
    const std::string marker = (t.dir / "work").string();

    // FFmpeg killed while it encodes.
    std::string err;
    auto child = t.launch({"export", "long.mp4", "-o", "out.webm", "--target", "2MiB"}, "pass 1/", err);
    // Searching for the input's full path picks out the encoder. The comparison with the child's
    // number makes sure that the program under test survives to report the failure.
    for (int pid : processes_mentioning(marker + "/long.mp4"))
        if (pid != child.pid()) ::kill(pid, SIGKILL);
    err += child.errors()->read_to_end();
    EXPECT_EQ(child.wait().value(), 1) << err;
    EXPECT_NE(err.find("ffmpeg"), std::string::npos) << err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"long.mp4"}));

    // The disk fills up (a file-size limit the encoder inherits).
    ProcessOptions full;
    full.program = "/bin/sh";
    // The shell passes its file-size limit on to the program and from there to FFmpeg. "$0" is the
    // first argument after the script, here the path of the program, and exec replaces the shell
    // so that the exit code seen is the program's own.
    full.args = {"-c", "ulimit -f 200; exec \"$0\" export long.mp4 -o out.gif --target 4MiB",
                 (t.dir / "app/marbloft").string()};
    full.cwd = t.dir / "work";
    auto out = run_captured(full).value();
    EXPECT_NE(out.exit_code, 0) << out.err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"long.mp4"})) << out.err;
    EXPECT_TRUE(processes_mentioning(marker).empty());
}

TEST(FaultInjection, AKilledRecordingLeavesNothingRunningAndTheNextStartCleansUp) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    Terminal t;
    std::string err;
    auto child = t.launch({"record", "-o", "rec.mp4", "--region", "0,0,320,240"}, "recording 1 s", err);
    // The capture encoder is recognised by the temp folder in its command line, since the
    // destination rec.mp4 is not where it writes during the recording.
    const std::string temp = (t.dir / "app/temp").string();
    ASSERT_FALSE(processes_mentioning(temp).empty()) << err;  // the capture encoder
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
    for (int i = 0; i < 100 && !processes_mentioning(temp).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processes_mentioning(temp).empty());
    EXPECT_TRUE(t.work_files().empty());  // nothing at the destination

    bool segment_left = false;
    for (const auto& e : fs::directory_iterator(t.dir / "app/temp"))
        segment_left |= e.path().filename().string().starts_with("segment-");
    // The leftover segment is required here. Without it the check after the next start would pass
    // even if that start cleaned nothing.
    EXPECT_TRUE(segment_left);
    ProcessOptions next;
    next.program = t.dir / "app/marbloft";
    next.args = {"invoke", "get_status"};
    // A short command is enough to trigger the cleaning, and it must have finished before the
    // folder is listed again.
    ASSERT_EQ(run_captured(next).value().exit_code, 0);
    for (const auto& e : fs::directory_iterator(t.dir / "app/temp"))
        EXPECT_FALSE(e.path().filename().string().starts_with("segment-")) << e.path();
}

TEST(StopSignal, CtrlCEndsARecordingAndSavesIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    Terminal t;
    auto [code, err] =
        t.interrupt_after({"record", "-o", "rec.mp4", "--region", "0,0,320,240"}, "recording 1 s");
    // For a recording Ctrl+C is the normal way to finish, so the exit code is 0, unlike for an
    // interrupted export.
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"rec.mp4"}));
    EXPECT_GT(fs::file_size(t.dir / "work/rec.mp4"), 0u);

    // Ctrl+C during the export that follows the recording cancels that export.
    auto [gif_code, gif_err] = t.interrupt_after(
        {"record", "-o", "rec.webm", "--region", "0,0,640,480", "--seconds", "3", "--target", "1MiB"},
        "pass 1/");
    // The recording ends by itself after 3 seconds, and "pass 1/" shows that the export has begun,
    // so the interrupt hits the export. The rec.mp4 in the list comes from the first half of this
    // test.
    EXPECT_NE(gif_code, 0) << gif_err;
    EXPECT_NE(gif_err.find("export cancelled"), std::string::npos) << gif_err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"rec.mp4"}));
}

}  // namespace
}  // namespace marbloft
