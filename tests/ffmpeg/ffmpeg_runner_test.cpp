/*
 * Checks the code that runs FFmpeg: the wording of failures, the parsing of progress lines, and
 * whole runs with or without progress and cancelling. The message and parser tests feed text
 * directly, while the run tests start the real FFmpeg or a small program with scripted output. In
 * a run with progress, messages go into a channel's sender and are read from its receiver by
 * `drain` or a ProgressForwarder. Both end only when no sender is left, so a test has to give up
 * `tx` before it reads to the end.
 */
#include "ffmpeg/ffmpeg_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "encode/ffmpeg_fixtures.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kTestFfmpeg;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_program;
namespace step = testing::step;

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace; that is why the unnamed namespace is closed before it and opened again after it. The
// casts make the pass numbers print as digits even where their type is a single byte.
void PrintTo(const EncodeProgress& p, std::ostream* os) {
    *os << "{" << static_cast<int>(p.pass) << ", " << static_cast<int>(p.total_passes) << ", " << p.percent
        << ", " << p.overall << "}";
}

namespace {

// Collects messages until recv returns empty, which happens once the senders are gone. A caller
// that still holds one would wait here without end.
std::vector<EncodeProgress> drain(ProgressReceiver& rx) {
    std::vector<EncodeProgress> out;
    while (auto p = rx.recv()) out.push_back(*p);
    return out;
}

TEST(FfmpegFailureMessage, MapsTheFirstMatchingPhrase) {
    struct Case {
        const char* error_output;
        const char* expected;
    };
    // Besides the order of the table, the rows fix three rules: upper and lower case match alike,
    // the line end after the details is trimmed, and text without a known phrase falls back to the
    // exit code. Empty error output still gives a message, which then ends after the colon.
    const Case cases[] = {
        {"Unknown encoder 'libfoo'\n",
         "ffmpeg pass 1 failed: selected codec is not available in this ffmpeg build. Details: Unknown "
         "encoder "
         "'libfoo'"},
        {"[libx264] ERROR WHILE OPENING ENCODER for output stream #0:0",
         "ffmpeg pass 1 failed: selected codec is not available in this ffmpeg build. Details: [libx264] "
         "ERROR "
         "WHILE OPENING ENCODER for output stream #0:0"},
        // Both a permission and a data problem: the earlier row of the table wins.
        {"in.mp4: Invalid data found when processing input\nout.mp4: Permission denied\n",
         "ffmpeg pass 1 failed: output path is not writable. Details: in.mp4: Invalid data found when "
         "processing "
         "input\nout.mp4: Permission denied"},
        {"x.mp4: No such file or directory",
         "ffmpeg pass 1 failed: input or output path does not exist. Details: x.mp4: No such file or "
         "directory"},
        {"x.mp4: Invalid data found when processing input",
         "ffmpeg pass 1 failed: input clip could not be read. Details: x.mp4: Invalid data found when "
         "processing "
         "input"},
        {"Error setting option crf: Invalid argument\r\n",
         "ffmpeg pass 1 failed: ffmpeg rejected one of the encode settings. Details: Error setting option "
         "crf: "
         "Invalid argument"},
        {"Conversion failed!\n", "ffmpeg pass 1 exited with 1: Conversion failed!"},
        {"", "ffmpeg pass 1 exited with 1: "},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_failure_message("pass 1", 1, c.error_output), c.expected);
}

TEST(FfmpegFailureMessage, KeepsTwelveLinesAndReplacesInvalidBytes) {
    std::string output;
    for (int i = 1; i <= 20; ++i) output += "line " + std::to_string(i) + "\r\n";
    // Put in front, the invalid line makes 21 lines in all.
    output.insert(0, "bad \xff byte\n");
    EXPECT_EQ(
        ffmpeg_failure_message("gif encode", -5, output),
        "ffmpeg gif encode exited with -5: bad \xEF\xBF\xBD byte\nline 1\nline 2\nline 3\nline 4\nline 5\n"
        "line 6\nline 7\nline 8\nline 9\nline 10\nline 11");
}

TEST(ProgressParser, ReportsPercentOfDurationAtTheEndOfEachBlock) {
    // Four seconds long, with no frame count and the default span, so overall equals percent. An
    // N/A time counts as 0, 1000000 microseconds give 25 despite the blanks around the value, and
    // 9000000 would be 225 but is held at 100. Only the three "progress=" lines return a message.
    ProgressParser parser(2, 3, {4.0, 0, {}});
    std::vector<EncodeProgress> seen;
    for (const char* line :
         {"frame=1", "out_time_us=N/A", "progress=continue", "\t out_time_us= 1000000 ", "no equals sign",
          "speed=1x", "progress=continue", "out_time_us=9000000", "progress=end"}) {
        if (auto p = parser.feed_line(line)) seen.push_back(*p);
    }
    EXPECT_THAT(seen, ElementsAre(EncodeProgress{2, 3, 0, 0}, EncodeProgress{2, 3, 25, 25},
                                  EncodeProgress{2, 3, 100, 100}));
}

TEST(ProgressParser, ZeroDurationCountsInMicroseconds) {
    // There is no length to divide by: without a time the result is 0, and a single microsecond
    // already makes it 100.
    ProgressParser parser(1, 1, {0.0, 0, {}});
    EXPECT_EQ(parser.feed_line("progress=continue")->percent, 0);
    parser.feed_line("out_time_us=1");
    EXPECT_EQ(parser.feed_line("progress=continue")->percent, 100);
    parser.feed_line("out_time_us=-50");
    EXPECT_EQ(parser.feed_line("progress=continue")->percent, 100);  // never goes back
}

// An encoder's analysis pass writes frames but no output time; a run's place on its job's bar.
TEST(ProgressParser, CountsFramesWhereTheOutputTimeStandsStill) {
    struct Case {
        RunMeasure measure;
        std::vector<const char*> lines;
        double percent, overall;
    };
    // A measure holds the seconds, the expected frames and the run's span on the bar. 45 of 90
    // frames are 50 percent, and in the span 10 to 50 that is 10 + 40 * 0.5 = 30. In the second
    // row 1.5 of 3 seconds give 50, although 9 frames would give only 10. A frame count of 0
    // leaves frames out, 900 of 90 is held at 100, and frame=N/A keeps the earlier 50.
    const Case cases[] = {
        {{3.0, 90, {10, 50}}, {"frame=45", "out_time_us=0", "progress=continue"}, 50, 30},
        {{3.0, 90, {10, 50}}, {"frame=9", "out_time_us=1500000", "progress=continue"}, 50, 30},
        {{3.0, 0, {0, 100}}, {"frame=45", "out_time_us=0", "progress=continue"}, 0, 0},
        {{3.0, 90, {60, 100}}, {"frame=900", "progress=end"}, 100, 100},
        {{3.0, 90, {0, 100}}, {"frame=45", "progress=continue", "frame=N/A", "progress=continue"}, 50, 50},
    };
    for (const auto& c : cases) {
        ProgressParser parser(1, 2, c.measure);
        std::optional<EncodeProgress> last;
        // Later messages replace earlier ones, so the last row is judged by the block after
        // frame=N/A.
        for (const char* line : c.lines)
            if (auto p = parser.feed_line(line)) last = p;
        ASSERT_TRUE(last);
        EXPECT_DOUBLE_EQ(last->percent, c.percent) << c.lines.front();
        EXPECT_DOUBLE_EQ(last->overall, c.overall) << c.lines.front();
    }
}

TEST(RunFfmpeg, EncodesWithTheRealFfmpeg) {
    TempDir dir;
    auto out = dir / "out.mp4";
    // The lavfi source generates ten frames, so no input file is needed, and -nostdin keeps FFmpeg
    // from reading the input of the test runner.
    FfmpegCommand cmd{kTestFfmpeg,
                      {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                       "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-y", out.string()}};
    auto r = run_ffmpeg(cmd, "pass 1");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_GT(std::filesystem::file_size(out), 0u);
}

TEST(RunFfmpeg, ReportsAnUnknownEncoderAsAMissingCodec) {
    TempDir dir;
    FfmpegCommand cmd{
        kTestFfmpeg,
        {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v",
         "libnotacodec", "-y", (dir / "out.mp4").string()}};
    auto r = run_ffmpeg(cmd, "pass 1");
    ASSERT_FALSE(r);
    // Only the start and the encoder's name are compared, since the text between them is FFmpeg's
    // own wording.
    EXPECT_THAT(
        r.error().to_string(),
        StartsWith("ffmpeg pass 1 failed: selected codec is not available in this ffmpeg build. Details: "));
    EXPECT_THAT(r.error().to_string(), HasSubstr("libnotacodec"));
}

TEST(RunFfmpeg, SpawnFailureKeepsTheSystemReason) {
    TempDir dir;
    auto r = run_ffmpeg({dir / "missing-ffmpeg", {}}, "thumbnail extraction");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "spawning ffmpeg for thumbnail extraction: " + testing::missing_program_reason());
}

TEST(RunFfmpeg, NonZeroExitUsesTheExitCodeAndErrorOutput) {
    TempDir dir;
    // Writes to both streams: the error line reaches the message without its newline, while the
    // text on standard output does not appear in it.
    auto fake = write_program(dir / "ffmpeg",
                              {step::err("something odd\n"), step::out("to stdout\n"), step::exit_with(3)});
    auto r = run_ffmpeg({fake, {"-i", "x"}}, "concat");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "ffmpeg concat exited with 3: something odd");
}

TEST(RunFfmpegWithProgress, AppendsProgressArgumentsAndForwardsEachBlock) {
    TempDir dir;
    auto args_file = dir / "args";
    auto fake = write_program(
        dir / "ffmpeg", {step::args(args_file), step::out("frame=0\nout_time_us=N/A\nprogress=continue\n"),
                         step::out("out_time_us=500000\nprogress=continue\n"),
                         step::out("out_time_us=1000000\nprogress=end\n")});
    EventSink events;
    std::vector<std::string> payloads;
    // The subscriber may be called from another thread while the run is going on. The comparison
    // at the end needs no lock, because join has returned by then.
    std::mutex mutex;
    events.subscribe([&](const std::string& name, const Json& payload) {
        std::lock_guard lock(mutex);
        payloads.push_back(name + " " + payload.dump());
    });
    auto [tx, rx] = progress_channel();
    ProgressForwarder forwarder(events, std::move(rx));
    {
        // Moved into this block so that the sender is destroyed at the closing brace; if it lived
        // on, join would not return.
        auto job_sender = std::move(tx);
        auto r = run_ffmpeg_with_progress({fake, {"-i", "in.mp4", "out.webm"}}, "pass 2", 2, 2, {1.0, 0, {}},
                                          job_sender, std::nullopt);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    forwarder.join();  // ends once the job's sender is gone, after emitting everything
    // The progress arguments come after the caller's own, even after the output name. "pipe:1" is
    // FFmpeg's name for standard output, where the blocks are read.
    EXPECT_EQ(testing::read_text(args_file), "-i\nin.mp4\nout.webm\n-progress\npipe:1\n");
    EXPECT_THAT(
        payloads,
        ElementsAre(R"(encode-progress {"pass":2,"total_passes":2,"percent":0.0,"overall":0.0})",
                    R"(encode-progress {"pass":2,"total_passes":2,"percent":50.0,"overall":50.0})",
                    R"(encode-progress {"pass":2,"total_passes":2,"percent":100.0,"overall":100.0})"));
}

TEST(RunFfmpegWithProgress, RealFfmpegReportsRisingPercentages) {
    TempDir dir;
    auto [tx, rx] = progress_channel();
    FfmpegCommand cmd{
        kTestFfmpeg,
        {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v",
         "libx264", "-y", (dir / "out.mp4").string()}};
    // Nobody reads `rx` during the run, so the messages wait in the channel until `drain` takes
    // them.
    auto r = run_ffmpeg_with_progress(cmd, "pass 1", 1, 2, {1.0, 0, {}}, tx, CancelToken());
    ASSERT_TRUE(r) << r.error().to_string();
    { auto gone = std::move(tx); }
    auto seen = drain(rx);
    // FFmpeg's last block reports the time of the last muxed packet, short of the clip's end.
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back().percent, 0);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].pass, 1);
        EXPECT_EQ(seen[i].total_passes, 2);
        EXPECT_LE(seen[i].percent, 100);
        if (i > 0) {
            // Equal neighbours are allowed, as a block may come before the output time has moved
            // on.
            EXPECT_LE(seen[i - 1].percent, seen[i].percent);
        }
    }
}

TEST(RunFfmpegWithProgress, UnreadableProgressOutputIsStillDrained) {
    // After a line that is not UTF-8 nothing more is parsed, but FFmpeg must not be left
    // blocked on a full pipe: the run still ends on its own.
    TempDir dir;
    // 300000 bytes are more than a pipe usually holds (64 KiB on Linux), so the program can exit
    // only if reading goes on after the FF line.
    auto fake = write_program(
        dir / "ffmpeg",
        {step::out("out_time_us=1\nprogress=continue\n\xff\nprogress=continue\n"), step::zeros(300000)});
    CancelToken watchdog;
    // Turns a hang into a failed check: after 30 seconds the run is cancelled and returns an
    // error. The thread has its own copy of the token and uses no other local, so it may outlive
    // the test after being detached.
    std::thread guard([watchdog] {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        watchdog.cancel();
    });
    guard.detach();
    auto [tx, rx] = progress_channel();
    auto r = run_ffmpeg_with_progress({fake, {}}, "pass 1", 1, 1, {1.0, 0, {}}, tx, watchdog);
    ASSERT_TRUE(r) << r.error().to_string();
    { auto gone = std::move(tx); }
    // The one message comes from the block before the FF line; the "progress=continue" after it is
    // not parsed.
    EXPECT_EQ(drain(rx).size(), 1u);
}

TEST(RunFfmpegWithProgress, CancelEndsTheChildAndReportsNothingAfterwards) {
    TempDir dir;
    // -re reads the input at its own rate, so this run would take a minute.
    FfmpegCommand cmd{
        kTestFfmpeg,
        {"-v", "error", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=60",
         "-c:v", "libx264", "-y", (dir / "out.mp4").string()}};
    auto [tx, rx] = progress_channel();
    CancelToken cancel;
    // The task gets its own copy of the sender but uses `cmd` and `cancel` by reference. They
    // outlive it, because a future from std::async waits for its task when destroyed, and `run` is
    // declared after them.
    auto run = std::async(std::launch::async, [&, sink = tx] {
        return run_ffmpeg_with_progress(cmd, "pass 1", 1, 1, {60.0, 0, {}}, sink, cancel);
    });
    // Waiting for a message first makes sure the cancel meets a working child and not one still
    // starting.
    ASSERT_TRUE(rx.recv().has_value());  // FFmpeg is working
    cancel.cancel();
    // 20 seconds are far below the minute the encode would take, so being ready by then shows that
    // the cancel ended it.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = run.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "export cancelled");
    { auto gone = std::move(tx); }
    // The first message was taken above, so any message here would have been sent after it. The
    // task's sender has to be gone as well, which is why run.get() comes earlier.
    EXPECT_TRUE(drain(rx).empty());
}

}  // namespace
}  // namespace marbloft
