// The program as a user's copy of it: run once in an empty folder, then again while another
// copy holds that folder, or while one serves from it. The same on every system.
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

struct Copy {
    testing::TempDir dir;
    fs::path program = dir / executable_file_name("marbloft");
    Copy() { fs::copy_file(testing::built_program(), program); }

    ProcessOutput run(std::vector<std::string> args) const {
        ProcessOptions o;
        o.program = program;
        o.args = std::move(args);
        o.env = {{"DISPLAY", std::nullopt}};
        auto out = run_captured(o).value();
        // Text written on Windows ends its lines with CR LF.
        for (std::string* text : {&out.out, &out.err}) std::erase(*text, '\r');
        return out;
    }
};

TEST(FirstRun, MakesItsFolderThenRefusesASecondCopy) {
    Copy copy;
    auto out = copy.run({"invoke", "get_status"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "{\"ffmpeg\":\"missing\",\"needs_first_run\":true}\n");
    for (const char* p : {"config.toml", "logs", "temp", "temp/instance.lock"})
        EXPECT_TRUE(fs::exists(copy.dir / p)) << p;

    // Another copy holds the folder: nothing runs, and nothing of the holder's is touched.
    auto held = InstanceLock::try_acquire(copy.dir / "temp/instance.lock").value();
    ASSERT_EQ(held.first, InstanceLock::Outcome::Locked);
    testing::write_text(copy.dir / "temp/segment-7.mp4", "recording in progress");
    out = copy.run({"invoke", "get_status"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "marbloft: Marbloft is already open from this folder.\n");
    EXPECT_TRUE(fs::exists(copy.dir / "temp/segment-7.mp4"));
}

TEST(FirstRun, TheCommandLineReachesTheCopyServingFromTheFolder) {
    Copy copy;
    ProcessOptions o;
    o.program = copy.program;
    o.args = {"serve"};
    o.out = Stdio::Pipe;
    auto server = Process::spawn(o).value();
    std::string line;
    char c;
    while (server.output()->read(&c, 1) == 1 && c != '\n') line += c;
    ASSERT_TRUE(line.starts_with("serving on ")) << line;

    // Answered by the running copy, over this system's channel, as when the command runs alone.
    auto out = copy.run({"invoke", "get_status"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "{\"ffmpeg\":\"missing\",\"needs_first_run\":true}\n");
    out = copy.run({"invoke", "no_such_command"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "unknown command: no_such_command\n");
    // Recording stays with a copy of its own.
    out = copy.run({"record", "-o", (copy.dir / "clip.mp4").string(), "--seconds", "1"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "marbloft: Marbloft is already open from this folder.\n");
}

}  // namespace
}  // namespace marbloft
