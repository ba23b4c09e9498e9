/*
 * Starts a small helper program and judges the process code by what that child reports back: its
 * arguments on standard output, a variable on standard error, and its exit code. The remaining
 * tests work on files in a temporary folder of their own and check both the result and what is
 * left behind after a refusal, since a failed replace, move or copy must not damage what was
 * there. The lock test takes the same lock file repeatedly within one process.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

ProcessOptions child_options(std::vector<std::string> args) {
    ProcessOptions o;
    o.program = testing::child_program();
    o.args = std::move(args);
    return o;
}

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
    // Blanks, quotes, shell syntax and backslashes (before a quote and at the end, where the
    // Windows command line escapes them) arrive unchanged; so does an empty argument.
    const std::vector<std::string> args = {"%s",  "a b",        "$(echo no)", "'q'",
                                           ";ls", "say \"hi\"", R"(C:\dir\)", R"(back\"slash)",
                                           "",    "tab\there",  "x&y|z"};
    auto out = run_captured(child_options(args));
    ASSERT_TRUE(out) << out.error().to_string();
    std::string expected;
    // The child ends each argument with a bar, so an empty argument still shows: "a", "", "b"
    // would come back as "a||b|".
    for (const auto& a : args) expected += a + "|";
    EXPECT_EQ(out->out, expected);
    EXPECT_EQ(out->exit_code, 0);
}

TEST(Process, EnvironmentStdinAndExitCodes) {
    ProcessOptions o = child_options({});
    o.in = Stdio::Pipe;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    // Set in the test process itself, so the child can only get it by inheritance: o.env below
    // names MB_EXIT alone, which shows that env amends the inherited environment instead of
    // replacing it.
    set_environment_variable("MB_X", "inherited");
    o.env = {{"MB_EXIT", "3"}};
    {
        auto p = Process::spawn(o).value();
        ASSERT_TRUE(p.input()->write_all("hello"));
        // The child sees the end of its input only once this end of the pipe is closed; reading
        // its output to the end before that could wait forever.
        p.close_input();
        // Draining one stream fully before the other works because both texts are a few bytes; a
        // child that filled the error pipe meanwhile would block.
        EXPECT_EQ(p.output()->read_to_end(), "hello");
        EXPECT_EQ(p.errors()->read_to_end(), "inherited");
        EXPECT_EQ(p.wait().value(), 3);
    }
    // The assignment drops MB_EXIT as well, so only MB_X differs from the inherited environment.
    o.env = {{"MB_X", "set"}};
    auto changed = run_captured(o);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->err, "set");
    // nullopt removes the variable for the child, which is different from setting it to an empty
    // text.
    o.env = {{"MB_X", std::nullopt}};
    auto removed = run_captured(o);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->err, "unset");
}

TEST(Process, OutputEndsWithItsChildWhileOtherThreadsStartChildren) {
    // A child started on another thread at the same moment must not be handed a copy of this
    // child's pipe: the read would then wait for the other child instead of ending.
    std::atomic<bool> done{false};
    std::thread starter([&] {
        ProcessOptions sleeper = child_options({"--sleep"});
        sleeper.in = Stdio::Pipe;
        sleeper.out = Stdio::Pipe;
        std::vector<Process> sleepers;
        while (!done.load() && sleepers.size() < 20) sleepers.push_back(Process::spawn(sleeper).value());
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    for (int i = 0; i < 10; ++i) {
        auto out = run_captured(child_options({std::to_string(i)}));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->out, std::to_string(i) + "|");
    }
    // Must come before the join: the starter thread keeps its sleepers and loops until it sees
    // this flag.
    done.store(true);
    starter.join();
}

TEST(Process, PollAndTerminate) {
    auto p = Process::spawn(child_options({"--sleep"})).value();
    // An empty result means the child has not ended yet; it is not an error.
    EXPECT_EQ(p.try_wait().value(), std::nullopt);
    EXPECT_TRUE(p.running());
    p.terminate();
    // A child ended by a signal is reported as 128 plus the signal number, so SIGKILL gives 137;
    // under Windows the exit code is 1.
    const int killed = this_os() == OsFamily::Windows ? 1 : 128 + 9;
    EXPECT_EQ(p.wait().value(), killed);
    EXPECT_FALSE(p.running());

    ProcessOptions o;
    o.program = std::filesystem::path("nonexistent") / executable_file_name("program");
    // A program that cannot be started is an error of spawn itself, not a child with a failing
    // exit code.
    auto missing = Process::spawn(o);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().to_string().empty());
}

TEST(Files, AtomicReplaceKeepsOldContentOnFailure) {
    testing::TempDir dir;
    testing::write_text(dir / "a.txt", "old");
    ASSERT_TRUE(atomic_replace(dir / "a.txt", "new"));
    EXPECT_EQ(testing::read_text(dir / "a.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.part"));

    std::filesystem::create_directory(dir / "busy");  // a folder cannot be replaced by a file
    // The file inside would reveal a replace that cleared the folder away before failing.
    testing::write_text(dir / "busy/inside", "x");
    EXPECT_FALSE(atomic_replace(dir / "busy", "data"));
    EXPECT_FALSE(std::filesystem::exists(dir / "busy.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "busy/inside"));
}

TEST(Files, MovesReplaceOrRefuseAsAsked) {
    testing::TempDir dir;
    testing::write_text(dir / "a", "A");
    testing::write_text(dir / "b", "B");
    EXPECT_FALSE(move_to_new_name(dir / "a", dir / "b"));  // the name is taken
    EXPECT_EQ(testing::read_text(dir / "a"), "A");
    EXPECT_EQ(testing::read_text(dir / "b"), "B");
    ASSERT_TRUE(move_to_new_name(dir / "a", dir / "c"));
    // "A" has travelled from a to c and now takes the place of "B"; unlike move_to_new_name,
    // replace_file accepts a name that is taken.
    ASSERT_TRUE(replace_file(dir / "c", dir / "b"));
    EXPECT_EQ(testing::read_text(dir / "b"), "A");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

TEST(Files, ReplacesAFileThatIsOpenForReading) {
    // A page may be showing the file an export replaces: the replacement goes through, and the
    // reader keeps the bytes it opened (on Windows only if files are opened sharing deletion).
    testing::TempDir dir;
    testing::write_text(dir / "shown", "old");
    testing::write_text(dir / "new", "new");
    auto reader = File::open(dir / "shown", FileMode::Read).value();
    ASSERT_TRUE(replace_file(dir / "new", dir / "shown"));
    EXPECT_EQ(testing::read_text(dir / "shown"), "new");
    char three[3];
    ASSERT_TRUE(reader.read_exact_at(0, three, 3));
    EXPECT_EQ(std::string(three, 3), "old");
}

TEST(Files, CopiesOverAFileThatIsThere) {
    testing::TempDir dir;
    testing::write_text(dir / "from", "abc");
    // Longer than the source on purpose: a copy that did not cut the old content would leave
    // "abc3456789".
    testing::write_text(dir / "to", "0123456789");
    ASSERT_TRUE(copy_file_over(dir / "from", dir / "to"));
    EXPECT_EQ(testing::read_text(dir / "to"), "abc");
    ASSERT_TRUE(copy_file_over(dir / "from", dir / "new"));
    EXPECT_EQ(testing::read_text(dir / "new"), "abc");
    // A source that is not there leaves the destination as it was.
    EXPECT_FALSE(copy_file_over(dir / "missing", dir / "to"));
    EXPECT_EQ(testing::read_text(dir / "to"), "abc");
}

TEST(Files, ReadsRegularFilesOnly) {
    testing::TempDir dir;
    testing::write_text(dir / "f", std::string(40000, 'z'));
    EXPECT_EQ(read_regular_file(dir / "f").value(), std::string(40000, 'z'));
    auto folder = read_regular_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "it is a folder, not a file");
    EXPECT_FALSE(read_regular_file(dir / "missing"));
    // The null device can be opened and reads as empty, so it has to be refused for its kind, not
    // for a failed read.
    EXPECT_FALSE(read_regular_file(null_device_path()));
}

TEST(Files, WrittenFilesReadBackAtOffsets) {
    testing::TempDir dir;
    auto file = File::open(dir / "f", FileMode::CreateNew).value();
    ASSERT_TRUE(file.write_all("0123456789"));
    ASSERT_TRUE(file.sync_and_close());
    EXPECT_FALSE(File::open(dir / "f", FileMode::CreateNew));  // already there
    auto in = File::open(dir / "f", FileMode::Read).value();
    char four[4];
    // Bytes 6 to 9 end exactly at the file's size of 10, which is still a full read.
    ASSERT_TRUE(in.read_exact_at(6, four, 4));
    EXPECT_EQ(std::string(four, 4), "6789");
    // Only two bytes remain from offset 8, and a partial read counts as failure.
    EXPECT_FALSE(in.read_exact_at(8, four, 4));  // the file ends first
}

TEST(InstanceLock, OneHolderAtATime) {
    testing::TempDir dir;
    auto first = InstanceLock::try_acquire(dir / "instance.lock").value();
    EXPECT_EQ(first.first, InstanceLock::Outcome::Locked);
    // A lock that is held is an outcome, not an error, so value() is valid here; first must stay
    // alive until its release for this to be seen.
    auto second = InstanceLock::try_acquire(dir / "instance.lock").value();
    EXPECT_EQ(second.first, InstanceLock::Outcome::HeldElsewhere);
    first.second.release();
    EXPECT_EQ(InstanceLock::try_acquire(dir / "instance.lock").value().first, InstanceLock::Outcome::Locked);
}

}  // namespace
}  // namespace marbloft
