/*
 * Simulates monitors, screen capture, loopback sound and pointer input from settings that can be
 * changed while they are in use. Each device guards its own state with a mutex. The two factories
 * copy their current settings into the grabber or stream they open, so a later configure() affects
 * only those opened afterwards. Grabbers and streams take no lock and pace themselves by the
 * steady clock, so one must not be used from two threads at once. A tone stream is read by calling
 * next_packet_size(), get_buffer() and release_buffer() in turn.
 */
#include "platform/fake/capture_devices.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace marbloft {

using SteadyClock = std::chrono::steady_clock;

FakeDisplays::FakeDisplays() {
    Monitor m;
    m.name = "FAKE-1";
    m.bounds = {0, 0, 1920, 1080};
    // The work area ends 40 rows above the bottom of the monitor, so code that mixes up the two
    // rectangles gets different numbers.
    m.work_area = {0, 0, 1920, 1040};
    m.refresh_hz = 60;
    m.primary = true;
    monitors_.push_back(m);
}

Result<std::vector<Monitor>> FakeDisplays::monitors() {
    std::lock_guard lock(mutex_);
    // A set error wins over the list and stays until set_error() is given an empty optional; the
    // list itself is kept meanwhile.
    if (error_) return fail(*error_);
    return monitors_;
}

void FakeDisplays::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void FakeDisplays::set_error(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

namespace {

class SyntheticGrabber final : public FrameGrabber {
  public:
    SyntheticGrabber(FrameSourceOptions options, SyntheticFrames::Settings settings)
        : options_(std::move(options)), settings_(std::move(settings)) {}

    bool frames_only_on_change() const override { return settings_.only_on_change; }

    Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds wait) override {
        const auto now = SteadyClock::now();
        const bool is_static = settings_.static_after_frames && count_ >= *settings_.static_after_frames;
        // The first frame is normally delivered at once, even with `static_after_frames` at 0.
        // With `only_on_change` that exception is gone, so the same setting yields no frame at
        // all.
        if ((count_ > 0 || settings_.only_on_change) && (is_static || now < due_)) {
            // A static screen uses up the whole wait. Otherwise the sleep ends at the due time or
            // the caller's limit, whichever is earlier, and an empty result means no frame came
            // due.
            auto until = is_static ? now + wait : std::min(due_, now + wait);
            std::this_thread::sleep_until(until);
            if (is_static || SteadyClock::now() < due_) return std::optional<FrameView>{};
        }
        std::uint32_t w = options_.area.width, h = options_.area.height;
        // With `change_after_frames` at 3, frames 0 to 2 have the requested size and the fourth is
        // the first with the new one.
        if (settings_.size_after_change && count_ >= settings_.change_after_frames)
            std::tie(w, h) = *settings_.size_after_change;
        pixels_.assign(std::size_t{w} * h * 4, 0x20);
        // A bright bar moving across the frame.
        const std::uint32_t bar = w ? (count_ * 16) % w : 0;
        // The bar is 16 pixels wide and moves 16 per frame: frame 3 covers columns 48 to 63, and
        // at width 1920 it is back at 0 on frame 120. The min() clips it at the right edge.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = bar; x < std::min(w, bar + 16); ++x)
                std::memset(&pixels_[(std::size_t{y} * w + x) * 4], 0xE0, 4);
        ++count_;
        // Counting from the previous due time keeps the rate from drifting when a call had to
        // sleep. For a late caller `now` is larger, so missed frames are skipped rather than
        // delivered in a burst.
        due_ = std::max(due_, now) + std::chrono::duration_cast<SteadyClock::duration>(
                                         std::chrono::duration<double>(1.0 / settings_.fps));
        // The view points into `pixels_`, which the next delivered frame overwrites.
        return std::optional<FrameView>(
            FrameView{pixels_.data(), w, h, std::size_t{w} * 4, monotonic_ticks(SteadyClock::now())});
    }

  private:
    FrameSourceOptions options_;
    SyntheticFrames::Settings settings_;
    std::vector<std::uint8_t> pixels_;
    int count_ = 0;
    SteadyClock::time_point due_{};
};

class ToneStream final : public LoopbackStream {
  public:
    explicit ToneStream(ToneLoopback::Settings s) : s_(std::move(s)) {}
    MixFormat format() const override { return s_.format; }
    Result<> start() override {
        started_ = SteadyClock::now();
        running_ = true;
        return {};
    }
    Result<std::uint32_t> next_packet_size() override {
        // Only released packets count, so a limit of 0 fails the very first query.
        if (s_.read_error && packets_ >= s_.fail_after_packets) return fail(*s_.read_error);
        // After stop() the clock stands still at `stopped_`, so packets already due can still be
        // drained. Before start() both times are equal and nothing is due.
        const double elapsed =
            std::chrono::duration<double>((running_ ? SteadyClock::now() : stopped_) - started_).count();
        const auto due = static_cast<std::uint64_t>(elapsed * s_.format.sample_rate);
        const std::uint64_t packet = s_.format.sample_rate / 100;
        // At 48000 Hz a packet is 480 frames. After 25 ms 1200 frames are due, so two packets are
        // offered and the third waits until 1440.
        return due >= delivered_ + packet ? static_cast<std::uint32_t>(packet) : 0;
    }
    Result<AudioPacket> get_buffer() override {
        const std::uint32_t frames = s_.format.sample_rate / 100;
        const std::size_t samples = std::size_t{frames} * s_.format.channels;
        const std::size_t width = s_.format.format == SampleFormat::S16 ? 2 : 4;
        data_.assign(samples * width, 0);
        for (std::size_t i = 0; i < samples; ++i) {
            // Samples are interleaved: in stereo, sample 5 belongs to frame 2, and both channels
            // of a frame get the same value. The time follows from `delivered_`, so the sine
            // continues smoothly across packets, and a repeated call before release_buffer()
            // yields the same samples.
            const double t = double(delivered_ + i / s_.format.channels) / s_.format.sample_rate;
            const double v = 0.5 * std::sin(2 * std::numbers::pi * 440 * t);
            if (s_.format.format == SampleFormat::F32) {
                float f = static_cast<float>(v);
                std::memcpy(&data_[i * 4], &f, 4);
            } else if (s_.format.format == SampleFormat::S16) {
                auto x = static_cast<std::int16_t>(v * 32767);
                std::memcpy(&data_[i * 2], &x, 2);
            } else {
                auto x = static_cast<std::int32_t>(v * 2147483647.0);
                std::memcpy(&data_[i * 4], &x, 4);
            }
        }
        // The silent setting changes only the flag; the bytes still hold the tone.
        return AudioPacket{data_, frames, s_.silent};
    }
    Result<> release_buffer(std::uint32_t frames) override {
        delivered_ += frames;
        ++packets_;
        return {};
    }
    Result<> stop() override {
        if (running_) stopped_ = SteadyClock::now();
        running_ = false;
        return {};
    }

  private:
    ToneLoopback::Settings s_;
    std::vector<std::uint8_t> data_;
    SteadyClock::time_point started_, stopped_;
    bool running_ = false;
    std::uint64_t delivered_ = 0;
    int packets_ = 0;
};

}  // namespace

Result<std::unique_ptr<FrameGrabber>> SyntheticFrames::open(const FrameSourceOptions& options) {
    std::lock_guard lock(mutex_);
    // Counted before the error check, so failed attempts are included in opened().
    ++opened_;
    if (settings_.open_error) return fail(*settings_.open_error);
    return std::make_unique<SyntheticGrabber>(options, settings_);
}

void SyntheticFrames::configure(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

int SyntheticFrames::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

Result<std::unique_ptr<LoopbackStream>> ToneLoopback::open() {
    std::lock_guard lock(mutex_);
    if (settings_.open_error) return fail(*settings_.open_error);
    return std::make_unique<ToneStream>(settings_);
}

void ToneLoopback::configure(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

Result<PointerState> ScriptedInput::pointer() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
        // The state is remembered as it leaves the queue, so an empty queue keeps answering with
        // it. Before the first push this is a default PointerState.
        last_ = queue_.front();
        queue_.pop_front();
    }
    return last_;
}

void ScriptedInput::push(PointerState state) {
    std::lock_guard lock(mutex_);
    queue_.push_back(state);
}

void ScriptedInput::click(std::int32_t x, std::int32_t y, int polls) {
    std::lock_guard lock(mutex_);
    // Both loops run under one lock, so no other state can land inside the click. With `polls` at
    // 2 the queue gains down, down, up, up.
    for (int i = 0; i < polls; ++i) queue_.push_back({x, y, true, false, false});
    for (int i = 0; i < polls; ++i) queue_.push_back({x, y, false, false, false});
}

bool ScriptedInput::drained() {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

}  // namespace marbloft
