// Deterministic stand-ins for the monitors, the screen, the sound output and the mouse, for
// tests and for runs without a desktop.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio_loopback.hpp"
#include "platform/displays.hpp"
#include "platform/frame_source.hpp"
#include "platform/input.hpp"

namespace marbloft {

// Monitors as set by the test; one 1920x1080 primary monitor at 60 Hz by default.
class FakeDisplays final : public Displays {
  public:
    FakeDisplays();
    Result<std::vector<Monitor>> monitors() override;
    void set_monitors(std::vector<Monitor> monitors);
    void set_error(std::optional<Error> error);

  private:
    std::mutex mutex_;
    std::vector<Monitor> monitors_;
    std::optional<Error> error_;
};

// Frames with a moving bar, at a set rate. The size can be changed between frames.
class SyntheticFrames final : public FrameSource {
  public:
    struct Settings {
        double fps = 30;
        // Frames have this size instead of the monitor's (a resolution change).
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size_after_change = std::nullopt;
        int change_after_frames = 0;
        std::optional<Error> open_error = std::nullopt;
        // After this many frames the screen stops changing.
        std::optional<int> static_after_frames = std::nullopt;
        // Frames only when the screen changes, the first one too (as a screen-cast stream sends).
        bool only_on_change = false;
    };
    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) override;
    void configure(Settings settings);
    int opened() const;

  private:
    mutable std::mutex mutex_;
    Settings settings_;
    int opened_ = 0;
};

// A sine tone in the given mix format, delivered in 10 ms packets as time passes.
class ToneLoopback final : public AudioLoopback {
  public:
    struct Settings {
        MixFormat format{48000, 2, SampleFormat::F32};
        std::optional<Error> open_error = std::nullopt;
        // The stream fails with this error after `fail_after_packets` packets.
        std::optional<Error> read_error = std::nullopt;
        int fail_after_packets = 0;
        // Every packet is flagged silent.
        bool silent = false;
    };
    Result<std::unique_ptr<LoopbackStream>> open() override;
    void configure(Settings settings);

  private:
    std::mutex mutex_;
    Settings settings_;
};

// Pointer states played back one per query; the last one repeats.
class ScriptedInput final : public Input {
  public:
    Result<PointerState> pointer() override;
    void push(PointerState state);
    // A press and release of the left button at (x, y), each state held for `polls` queries.
    void click(std::int32_t x, std::int32_t y, int polls = 2);
    bool drained();

  private:
    std::mutex mutex_;
    std::deque<PointerState> queue_;
    PointerState last_;
};

}  // namespace marbloft
