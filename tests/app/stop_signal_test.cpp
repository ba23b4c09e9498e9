// Ctrl+C through the real executable: a recording stops and is saved, an export is cancelled and
// leaves nothing at its destination.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "encode/ffmpeg_fixtures.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

// A copy of the program with FFmpeg beside it and a working folder, run as from a terminal.
struct Terminal {
    testing::TempDir dir;
    Terminal() {
        fs::create_directories(dir / "app/bin");
        fs::create_directories(dir / "work");
        fs::copy_file(MARBLOFT_EXE, dir / "app/marbloft");
        fs::create_symlink(testing::kSystemFfmpeg, dir / "app/bin/ffmpeg");
    }

    // Starts the program, waits until its error stream shows `ready`, presses Ctrl+C, and
    // returns the exit code and everything it wrote to standard error.
    std::pair<int, std::string> interrupt_after(std::vector<std::string> args, std::string_view ready) {
        ProcessOptions o;
        o.program = dir / "app/marbloft";
        o.args = std::move(args);
        o.cwd = dir / "work";
        o.out = Stdio::Null;
        o.err = Stdio::Pipe;
        auto child = Process::spawn(o).value();
        std::string err;
        char buf[512];
        while (err.find(ready) == std::string::npos)
            if (std::size_t n = child.errors()->read(buf, sizeof buf))
                err.append(buf, n);
            else
                break;
        ::kill(child.pid(), SIGINT);
        err += child.errors()->read_to_end();
        return {child.wait().value(), err};
    }

    std::vector<std::string> work_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "work"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(StopSignal, CtrlCCancelsAnExportAndLeavesNoFile) {
    Terminal t;
    testing::make_media(t.dir / "work/clip.mp4", "testsrc2=size=1280x720:rate=30:duration=20", false);
    auto [code, err] =
        t.interrupt_after({"export", "clip.mp4", "-o", "out.webm", "--target", "2MiB"}, "pass 1/");
    EXPECT_NE(code, 0) << err;
    EXPECT_NE(err.find("cancelling..."), std::string::npos) << err;
    EXPECT_NE(err.find("export cancelled"), std::string::npos) << err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"clip.mp4"}));
}

TEST(StopSignal, CtrlCEndsARecordingAndSavesIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    Terminal t;
    auto [code, err] =
        t.interrupt_after({"record", "-o", "rec.mp4", "--region", "0,0,320,240"}, "recording 1 s");
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"rec.mp4"}));
    EXPECT_GT(fs::file_size(t.dir / "work/rec.mp4"), 0u);

    // Ctrl+C during the export that follows the recording cancels that export.
    auto [gif_code, gif_err] = t.interrupt_after(
        {"record", "-o", "rec.webm", "--region", "0,0,640,480", "--seconds", "3", "--target", "1MiB"},
        "pass 1/");
    EXPECT_NE(gif_code, 0) << gif_err;
    EXPECT_NE(gif_err.find("export cancelled"), std::string::npos) << gif_err;
    EXPECT_EQ(t.work_files(), (std::vector<std::string>{"rec.mp4"}));
}

}  // namespace
}  // namespace marbloft
