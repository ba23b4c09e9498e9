// The checks with which commands refuse to start during conflicting work.
#pragma once

#include <mutex>
#include <string>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace marbloft::busy {

inline constexpr const char* kCaptureOp = "a capture operation is already in progress";
inline constexpr const char* kCaptureRunning = "a capture is already running";
inline constexpr const char* kOutputBeforeCapture = "wait for the current output operation";
inline constexpr const char* kOutputBeforeDiscard = "wait for the current preview or export";
inline constexpr const char* kOutputRunning = "an export or preview is already running";
inline constexpr const char* kSessionPresent = "finish recording before preparing output";
inline constexpr const char* kThumbnails = "wait for thumbnail generation to finish";
inline constexpr const char* kUpdateBlocked =
    "finish or discard the current recording before applying the update";
inline constexpr const char* kUpdateBusy = "another update operation is in progress";

// Takes `capture_op` without waiting.
Result<std::unique_lock<std::mutex>> try_capture_op(AppState& state);

// Says that the application folder lacks its FFmpeg, under the file's real name, and how to get it.
std::string ffmpeg_missing_text();

// Fails with ffmpeg_missing_text() unless the application folder holds its FFmpeg.
Result<> require_ffmpeg(const AppState& state);

// A running export, preview render or preview save. Empties `output_job` when it goes away.
class OutputJob {
  public:
    OutputJob(AppState& state, CancelToken token) : state_(&state), token_(std::move(token)) {}
    OutputJob(OutputJob&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), token_(other.token_) {}
    OutputJob& operator=(OutputJob&&) = delete;
    OutputJob(const OutputJob&) = delete;
    ~OutputJob();
    const CancelToken& token() const { return token_; }

  private:
    AppState* state_;
    CancelToken token_;
};

// The shared start of every output job: capture_op free, no session, no other output job.
Result<OutputJob> begin_output_job(AppState& state);

}  // namespace marbloft::busy
