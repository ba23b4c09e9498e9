/*
 * Runs one FFmpeg process to its end and turns its exit code and error text into a Result. Both
 * entry points share one private function, which polls the child from the calling thread while a
 * second thread collects the error output. With progress asked for, a third thread splits the
 * child's standard output into lines, feeds them to ProgressParser and sends the finished reports
 * to the sink. The error text is written by its thread alone, so it may be read only after that
 * thread is joined.
 */
#include "ffmpeg/ffmpeg_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace marbloft {

namespace {

// A cancel or an exit is noticed up to about this much late.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kDetailLines = 12;

// Reads FFmpeg's progress output to its end. Parsing stops at the first line that is not
// UTF-8, but the stream is still drained so FFmpeg never blocks on a full pipe.
void read_progress(PipeReader* pipe, ProgressParser parser, std::optional<ProgressSender> sink,
                   std::optional<CancelToken> cancel) {
    // Holds the unfinished line between reads: after a read ending in "fra" those three bytes
    // stay, and a following "me=10\n" completes "frame=10".
    std::string pending;
    bool parsing = true;
    auto handle_line = [&](std::string_view line) {
        if (!parsing) return;
        if (!is_valid_utf8(line)) {
            parsing = false;
            return;
        }
        auto progress = parser.feed_line(line);
        // Once the job is cancelled, blocks still buffered in the pipe are not reported.
        if (progress && sink && !(cancel && cancel->cancelled())) sink->send(*progress);
    };
    char buf[8192];
    while (const std::size_t n = pipe->read(buf, sizeof buf)) {
        if (!parsing) continue;
        pending.append(buf, n);
        std::size_t start = 0;
        // Takes out the complete lines first and erases them in one go afterwards, so the views
        // handed to handle_line stay valid while they are used.
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            handle_line(std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
    }
    // The stream may end without a newline, which leaves a last line here.
    if (!pending.empty()) handle_line(pending);
}

// The reader threads of one run. Whatever way the run ends, the child is ended before the
// threads are joined, since they read until the child's pipes close.
class RunThreads {
  public:
    explicit RunThreads(Process& child) : child_(child) {}
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;
    // Does nothing once join() has run. On an early return the threads are still joinable, and
    // destroying a joinable std::thread would end the whole program.
    ~RunThreads() {
        if (!error_reader.joinable() && !progress_reader.joinable()) return;
        child_.terminate();
        (void)child_.wait();
        join();
    }
    void join() {
        if (progress_reader.joinable()) progress_reader.join();
        if (error_reader.joinable()) error_reader.join();
    }

    std::thread error_reader;
    std::thread progress_reader;

  private:
    // A reference, so the Process must be declared before this object and outlive it.
    Process& child_;
};

struct ProgressSetup {
    ProgressParser parser;
    std::optional<ProgressSender> sink;
    std::optional<CancelToken> cancel;
};

// Whether `progress` is set decides the extra arguments, the piped standard output, the second
// reader thread and whether the run can be cancelled at all.
Result<> run(const FfmpegCommand& command, std::string_view label, std::optional<ProgressSetup> progress) {
    ProcessOptions options;
    options.program = command.program;
    options.args = command.args;
    if (progress) {
        options.args.push_back("-progress");
        options.args.push_back("pipe:1");
    }

    std::string line = fmt::format("{}: {}", label, options.program.string());
    for (const auto& arg : options.args) line += " " + arg;
    log::encode()->info("{}", line);

    // The child gets no standard input: FFmpeg would otherwise read keys from a terminal.
    options.in = Stdio::Null;
    // Without progress there is no thread to read standard output, so it is not piped.
    options.out = progress ? Stdio::Pipe : Stdio::Null;
    options.err = Stdio::Pipe;
    auto spawned = Process::spawn(options);
    if (!spawned)
        return fail(std::move(spawned.error()).context(fmt::format("spawning ffmpeg for {}", label)));
    Process child = std::move(*spawned);

    // Declared before `threads`: locals are destroyed in reverse order, so the error thread is
    // joined while the string it writes to still exists.
    std::string error_output;
    RunThreads threads(child);
    // Read while the child runs, since FFmpeg would block on a full error pipe and never exit.
    threads.error_reader =
        std::thread([&error_output, pipe = child.errors()] { error_output = pipe->read_to_end(); });
    std::optional<CancelToken> cancel;
    if (progress) {
        cancel = progress->cancel;
        threads.progress_reader = std::thread(read_progress, child.output(), progress->parser,
                                              std::move(progress->sink), progress->cancel);
    }

    int exit_code = 0;
    for (;;) {
        // Tested before the exit status, so a run that ends in the same interval as the cancel
        // still counts as cancelled.
        if (cancel && cancel->cancelled()) {
            child.terminate();
            (void)child.wait();
            threads.join();
            return fail("export cancelled");
        }
        // The outer Result tells whether the query worked; the optional inside is empty while the
        // child runs, hence the double dereference below.
        auto status = child.try_wait();
        if (!status) return fail(std::move(status.error()).context("waiting for ffmpeg"));
        if (*status) {
            exit_code = **status;
            // After this the error text is complete and no further progress of this run reaches
            // the sink.
            threads.join();
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    if (exit_code == 0) return {};
    return fail(ffmpeg_failure_message(label, exit_code, error_output));
}

}  // namespace

Result<> run_ffmpeg(const FfmpegCommand& command, std::string_view label) {
    return run(command, label, std::nullopt);
}

Result<> run_ffmpeg_with_progress(const FfmpegCommand& command, std::string_view label, std::uint8_t pass,
                                  std::uint8_t total_passes, RunMeasure measure,
                                  std::optional<ProgressSender> sink, std::optional<CancelToken> cancel) {
    return run(
        command, label,
        ProgressSetup{ProgressParser(pass, total_passes, measure), std::move(sink), std::move(cancel)});
}

// The details quote only the first kDetailLines lines, but the phrases are searched for in the
// whole text.
std::string ffmpeg_failure_message(std::string_view label, int exit_code, std::string_view error_output) {
    std::string text = utf8_lossy(error_output);
    std::string details;
    auto all_lines = lines(text);
    for (std::size_t i = 0; i < all_lines.size() && i < kDetailLines; ++i) {
        if (i > 0) details += "\n";
        details += all_lines[i];
    }

    struct Reason {
        std::vector<std::string_view> phrases;
        std::string_view reason;
    };
    // The first match in table order wins: a text with both "permission denied" and "invalid
    // argument" is reported as an unwritable output path. Phrases must be lower case, as they are
    // compared with lowered text.
    static const Reason reasons[] = {
        {{"unknown encoder", "error while opening encoder"},
         "selected codec is not available in this ffmpeg build"},
        {{"permission denied"}, "output path is not writable"},
        {{"no such file or directory"}, "input or output path does not exist"},
        {{"invalid data found"}, "input clip could not be read"},
        {{"invalid argument"}, "ffmpeg rejected one of the encode settings"},
    };
    std::string lower = ascii_lower(text);
    for (const auto& r : reasons) {
        for (auto phrase : r.phrases)
            if (lower.find(phrase) != std::string::npos)
                return fmt::format("ffmpeg {} failed: {}. Details: {}", label, r.reason, details);
    }
    return fmt::format("ffmpeg {} exited with {}: {}", label, exit_code, details);
}

// A frame count that is not finite becomes 0, which makes feed_line go by time alone.
ProgressParser::ProgressParser(std::uint8_t pass, std::uint8_t total_passes, RunMeasure measure)
    : pass_(pass),
      total_passes_(total_passes),
      duration_us_(measure.duration_secs * 1'000'000.0),
      frames_(std::isfinite(measure.frames) ? measure.frames : 0.0),
      span_(measure.span) {
    // At least one microsecond, also for a duration that is not a number.
    if (!(duration_us_ >= 1.0)) duration_us_ = 1.0;
}

// Time and frame lines only store their value; the "progress" line that closes a block yields the
// report.
std::optional<EncodeProgress> ProgressParser::feed_line(std::string_view line) {
    line = trim(line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, eq);
    // "N/A" before the first frame; a value that is not a finite number counts as 0.
    auto number = [&] {
        auto value = parse_f64(trim(line.substr(eq + 1)));
        return value && std::isfinite(*value) ? *value : 0.0;
    };
    if (key == "out_time_us") {
        out_time_us_ = number();
        return std::nullopt;
    }
    if (key == "frame") {
        frame_ = number();
        return std::nullopt;
    }
    if (key == "progress") {
        // The further of the two measures counts. With 10 seconds and 300 frames expected,
        // out_time_us=4000000 gives 0.4 and frame=150 gives 0.5, so 50 percent is reported.
        double fraction = out_time_us_ / duration_us_;
        if (frames_ >= 1.0) fraction = std::max(fraction, frame_ / frames_);
        // Never falls within a run: a later block that works out at 0.45 still reports 0.5.
        fraction_ = std::max(fraction_, std::clamp(fraction, 0.0, 1.0));
        return EncodeProgress{pass_, total_passes_, fraction_ * 100.0, span_.at(fraction_)};
    }
    return std::nullopt;
}

}  // namespace marbloft
