#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "platform/files.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
    ProcessOptions o;
    o.program = "/usr/bin/printf";
    o.args = {"%s|", "a b", "$(echo no)", "'q'", ";ls"};
    auto out = run_captured(o);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "a b|$(echo no)|'q'|;ls|");
    EXPECT_EQ(out->exit_code, 0);
}

TEST(Process, EnvironmentStdinAndExitCodes) {
    ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "cat; echo \"$MB_X|${MB_GONE-unset}\" >&2; exit 3"};
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    ::setenv("MB_GONE", "present", 1);
    o.env = {{"MB_X", "set"}, {"MB_GONE", std::nullopt}};
    auto p = Process::spawn(o).value();
    ::unsetenv("MB_GONE");
    ASSERT_TRUE(p.input()->write_all("hello"));
    p.close_input();
    EXPECT_EQ(p.output()->read_to_end(), "hello");
    EXPECT_EQ(p.errors()->read_to_end(), "set|unset\n");
    EXPECT_EQ(p.wait().value(), 3);
}

TEST(Process, PollAndTerminate) {
    ProcessOptions o;
    o.program = "/bin/sleep";
    o.args = {"30"};
    auto p = Process::spawn(o).value();
    EXPECT_EQ(p.try_wait().value(), std::nullopt);
    p.terminate();
    EXPECT_EQ(p.wait().value(), 128 + 9);

    o.program = "/nonexistent/program";
    auto missing = Process::spawn(o);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No such file or directory");
}

TEST(Files, AtomicReplaceKeepsOldContentOnFailure) {
    testing::TempDir dir;
    testing::write_text(dir / "a.txt", "old");
    ASSERT_TRUE(atomic_replace(dir / "a.txt", "new"));
    EXPECT_EQ(testing::read_text(dir / "a.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.part"));

    std::filesystem::create_directory(dir / "busy");  // a folder cannot be replaced by a file
    testing::write_text(dir / "busy/inside", "x");
    EXPECT_FALSE(atomic_replace(dir / "busy", "data"));
    EXPECT_FALSE(std::filesystem::exists(dir / "busy.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "busy/inside"));
}

}  // namespace
}  // namespace marbloft
