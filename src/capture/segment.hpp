// One recording segment: frames of a monitor streamed to a capture encoder that writes the
// segment's MP4 file, from StartSegment to StopSegment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_encoder.hpp"
#include "capture/geometry.hpp"
#include "capture/matroska.hpp"
#include "core/error.hpp"
#include "platform/frame_source.hpp"

namespace marbloft {

using Clock = std::chrono::steady_clock;

// A set-once instant: unset while frames are accepted, set by pause or stop.
class StopClock {
  public:
    // Only the first call has an effect.
    void set(Clock::time_point when);
    std::optional<Clock::time_point> get() const;

  private:
    std::atomic<std::int64_t> ns_{kUnset};
    static constexpr std::int64_t kUnset = INT64_MIN;
};

// A set-once error text: the first one recorded wins.
class ErrorSlot {
  public:
    void set(std::string text);
    std::optional<std::string> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// The frame handler: turns frames into the timestamped clusters of the stream (in the stream's
// pixel layout) and, at the end, repeats the last frame at the stop time. `write` receives the
// bytes in order. Frames are kept in two buffers used in turn, each brought up to date only
// where the screen changed since it was last written.
class FrameWriter {
  public:
    using Write = std::function<Result<>(std::span<const std::uint8_t>)>;

    FrameWriter(Write write, Size stream_size, std::uint32_t pipe_fps, Clock::time_point segment_start,
                std::shared_ptr<const StopClock> stop,
                matroska::StreamPixels pixels = matroska::StreamPixels::Bgra);

    // Frames of more than `capacity` bytes go out through `lend` instead of `write` (in order with
    // the rest), which may leave them where they are until a later frame has gone: see
    // PipeWriter::lend_all.
    void lend_frames(Write lend, std::size_t capacity);

    // Writes one frame (or skips it: after the stop unless it is the first, or when its timestamp
    // does not advance).
    // An error ends the capture.
    Result<> on_frame(const FrameView& frame, Clock::time_point now);
    // The first half of the finaliser: after a stop, the last frame again at the stop time
    // minus one frame interval, when that is later than the last written frame.
    Result<> write_final_frame();
    // The last frame again at `now`, for a source that sends frames only on change (nothing
    // after the stop, before the first frame, or when `now` is not later than the last frame).
    Result<> repeat_last_frame(Clock::time_point now);

    std::uint64_t frames_written() const { return frames_written_; }
    std::optional<std::uint64_t> last_timestamp() const { return last_ms_; }

  private:
    // One frame in the stream's layout, and the parts of it older than the screen.
    struct Buffer {
        std::vector<std::uint8_t> bytes;
        std::vector<CaptureRect> stale;
        bool all_stale = true;
    };
    void note_changes(const FrameView& frame);
    void refresh(Buffer& buffer, const FrameView& frame) const;
    Result<> write_frame(std::uint64_t timestamp_ms);

    Write write_, lend_;
    std::size_t lend_above_ = 0;
    Size size_;
    matroska::StreamPixels pixels_;
    std::uint64_t interval_ms_;
    Clock::time_point start_;
    std::shared_ptr<const StopClock> stop_;
    Buffer buffers_[2];
    int last_ = 1;  // the buffer written last (the first frame goes to buffers_[0])
    std::optional<std::pair<std::int64_t, std::uint64_t>> first_ticks_;  // (ticks, ms)
    std::optional<std::uint64_t> last_ms_;
    Size seen_size_;
    std::uint64_t frames_written_ = 0;
};

struct SegmentParams {
    std::filesystem::path segment_path;
    std::filesystem::path encoder_path;
    Monitor monitor;
    std::optional<CaptureRect> region;  // relative to the monitor
    Size output;
    bool capture_cursor = true;
    bool fps_limited = false;
    std::uint32_t fps_cap = 30;
    // The frames cross the pipe as I420 (a third of the bytes, and the encoder has no
    // conversion left to do); BGRA keeps the screen's own bytes.
    matroska::StreamPixels pixels = matroska::StreamPixels::I420;
    // How long to wait for a source's first frame.
    std::chrono::milliseconds first_frame_wait{5000};
};

// A segment being recorded.
struct ActiveCapture {
    std::filesystem::path segment_path;
    Clock::time_point started;
    std::shared_ptr<StopClock> stop_clock = std::make_shared<StopClock>();
    std::shared_ptr<ErrorSlot> errors = std::make_shared<ErrorSlot>();
    std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    std::optional<CaptureRect> region;
    Size output;
    std::uint32_t pipe_fps = 0;
    // Frames written to the encoder, for the benchmark and the logs.
    std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The encoder's process id while it runs (0 otherwise).

    ActiveCapture() = default;
    ActiveCapture(const ActiveCapture&) = delete;
    ActiveCapture& operator=(const ActiveCapture&) = delete;
    // A segment dropped without StopSegment is stopped and joined here.
    ~ActiveCapture();
};

// Starts the capture thread and returns once it reports that frames flow, or its failure
// ("capture start: ...").
Result<std::shared_ptr<ActiveCapture>> start_segment(FrameSource& source, const SegmentParams& params);

// Ends the capture thread (the caller has set the stop clock) and checks the segment file.
Result<std::filesystem::path> stop_segment(ActiveCapture& capture);

}  // namespace marbloft
