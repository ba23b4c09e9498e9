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

// Like run_ffmpeg, with "-progress" "pipe:1" appended after the last argument. Every progress
// block FFmpeg writes becomes one EncodeProgress on `sink` (percent of `duration_secs`).
// Setting `cancel` ends the child within a poll interval and fails with "export cancelled".
Result<> run_ffmpeg_with_progress(const FfmpegCommand& command, std::string_view label, std::uint8_t pass,
                                  std::uint8_t total_passes, double duration_secs,
                                  std::optional<ProgressSender> sink, std::optional<CancelToken> cancel);

// The user's message for a failed run, built from what FFmpeg wrote to its error stream.
std::string ffmpeg_failure_message(std::string_view label, int exit_code, std::string_view error_output);

// Reads the key=value lines of FFmpeg's "-progress" output. Each "progress=" line (the end of
// a block) yields one message for the output time seen last.
class ProgressParser {
  public:
    ProgressParser(std::uint8_t pass, std::uint8_t total_passes, double duration_secs);
    std::optional<EncodeProgress> feed_line(std::string_view line);

  private:
    std::uint8_t pass_;
    std::uint8_t total_passes_;
    double duration_us_;
    double out_time_us_ = 0;
};

}  // namespace marbloft
