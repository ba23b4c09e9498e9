// Screen frames of one monitor, delivered when the screen changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/rect.hpp"
#include "platform/displays.hpp"

namespace marbloft {

struct FrameSourceOptions {
    Monitor monitor;
    // The part of the monitor read, relative to its top-left corner.
    CaptureRect area;
    // Draw the mouse cursor into the frames.
    bool cursor = true;
};

// One frame: 8-bit B, G, R, A, rows top to bottom, `stride` bytes from one row to the next.
struct FrameView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    // When the frame was read, in 100-nanosecond ticks of the monotonic clock; none when unknown.
    std::optional<std::int64_t> time_ticks;
    // The parts that may differ from the grabber's previous frame, relative to this one (they may
    // overlap); none when unknown, and then all of it may.
    std::optional<std::span<const CaptureRect>> changed = std::nullopt;
};

// Reads frames on the thread that opened it.
class FrameGrabber {
  public:
    virtual ~FrameGrabber() = default;
    // Waits at most `wait` for the screen or the cursor to change, then reads the frame. Nothing
    // when nothing changed; an error ends the capture. The view stays valid until the next call.
    virtual Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds wait) = 0;
    // Whether frames come only when the screen changes, the first one too (a desktop's screen-cast
    // stream): the frame handler then repeats the last frame to keep the stream's rate.
    virtual bool frames_only_on_change() const { return false; }
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Opens a capture of the monitor; called on the thread that will read the frames. Unless the
    // grabber says its frames come only on change, the first call of next_frame() delivers a
    // frame whether or not anything changed.
    virtual Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) = 0;
};

// 100-nanosecond ticks of the monotonic clock, the time base of FrameView::time_ticks.
inline std::int64_t monotonic_ticks(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}

}  // namespace marbloft
