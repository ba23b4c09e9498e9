/*
 * Refuses work that would conflict instead of waiting for it. begin_output_job takes capture_op
 * through try_capture_op, checks that no session exists, then fills output_job, which the returned
 * OutputJob empties again on destruction.
 */
#include "state/guards.hpp"

#include "config/paths.hpp"

namespace marbloft::busy {

Result<std::unique_lock<std::mutex>> try_capture_op(AppState& state) {
    std::unique_lock lock(state.capture_op, std::try_to_lock);
    if (!lock.owns_lock()) return fail(kCaptureOp);
    return lock;
}

std::string ffmpeg_missing_text() {
    return fmt::format(
        "bin/{} not found - install it on the FFmpeg screen or run: marbloft invoke download_ffmpeg",
        executable_file_name("ffmpeg"));
}

Result<> require_ffmpeg(const AppState& state) {
    if (!paths::ffmpeg_present(state.app_dir)) return fail(ffmpeg_missing_text());
    return {};
}

OutputJob::~OutputJob() {
    // A moved-from OutputJob has a null state_, so only the final owner empties the slot.
    if (state_) state_->output_job.set(std::nullopt);
}

Result<OutputJob> begin_output_job(AppState& state) {
    // Held until the job is installed, so no recording can start in between.
    auto capture_op = MB_TRY(try_capture_op(state));
    if (state.session.get()) return fail(kSessionPresent);
    CancelToken token;
    // Test and fill happen under one lock, so a job that is already installed is never
    // overwritten.
    bool installed = state.output_job.with([&](std::optional<CancelToken>& job) {
        if (job) return false;
        job = token;
        return true;
    });
    if (!installed) return fail(kOutputRunning);
    return OutputJob(state, token);
}

}  // namespace marbloft::busy
