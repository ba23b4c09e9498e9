// The one place that starts FFmpeg for a job: runs a prepared command to its end, keeps its
// error output, turns a failure into a short message for the user, reports progress and lets
// the job be cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "ffmpeg/progress.hpp"

namespace marbloft {

// The executable and its arguments, each handed to the child as one argument (no shell).
struct FfmpegCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// Runs the command to its end; standard output goes to the null device. Success when FFmpeg
// exits with 0, otherwise the error of ffmpeg_failure_message(). `label` names the step in the
// log and in error texts ("pass 1", "gif encode", ...).
Result<> run_ffmpeg(const FfmpegCommand& command, std::string_view label);

// How far one run has come: its output time against `duration_secs` or, when the run knows how
// many frames it writes, its frame count against `frames`, whichever is further (an encoder's
// analysis pass writes frames but no output time). `span` places the run on its job's bar.
struct RunMeasure {
    double duration_secs = 0;
    double frames = 0;  // 0: unknown
    ProgressSpan span;
};

// Like run_ffmpeg, with "-progress" "pipe:1" appended after the last argument. Every progress
// block FFmpeg writes becomes one EncodeProgress on `sink`.
// Setting `cancel` ends the child within a poll interval and fails with "export cancelled".
Result<> run_ffmpeg_with_progress(const FfmpegCommand& command, std::string_view label, std::uint8_t pass,
                                  std::uint8_t total_passes, RunMeasure measure,
                                  std::optional<ProgressSender> sink, std::optional<CancelToken> cancel);

// The user's message for a failed run, built from what FFmpeg wrote to its error stream.
std::string ffmpeg_failure_message(std::string_view label, int exit_code, std::string_view error_output);

// Reads the key=value lines of FFmpeg's "-progress" output. Each "progress=" line (the end of
// a block) yields one message for the output time and frame count seen last; a run's percent
// never goes back.
class ProgressParser {
  public:
    ProgressParser(std::uint8_t pass, std::uint8_t total_passes, RunMeasure measure);
    std::optional<EncodeProgress> feed_line(std::string_view line);

  private:
    std::uint8_t pass_;
    std::uint8_t total_passes_;
    double duration_us_;
    double frames_;
    ProgressSpan span_;
    double out_time_us_ = 0;
    double frame_ = 0;
    double fraction_ = 0;
};

}  // namespace marbloft
