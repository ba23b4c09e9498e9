// System audio pieces: what the default output device plays, written as raw 32-bit float PCM
// beside each video segment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"
#include "platform/audio_loopback.hpp"

namespace marbloft {

struct AppState;

// A finished piece, placed on the session's time line.
struct AudioSegment {
    std::filesystem::path path;
    double start_secs = 0;
    double end_secs = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    friend bool operator==(const AudioSegment&, const AudioSegment&) = default;
};

struct AudioThreadState;

// A running piece.
struct AudioCapture {
    std::filesystem::path path;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<AudioThreadState> shared;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    double start_secs = 0;

    AudioCapture() = default;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    // A piece dropped without StopAudio is stopped and joined here.
    ~AudioCapture();
};

// Starts a piece. Waits up to 3 seconds for the audio thread to report that it records;
// on failure emits `audio-failed` and returns nothing.
// A thread that does not report in time is left to the state's `abandoned_work`.
std::shared_ptr<AudioCapture> start_audio(AppState& state, AudioLoopback& loopback, const EventSink& events,
                                          const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point segment_start,
                                          double session_secs_at_segment_start);

// Takes the running piece out of `audio_capture`, stops it and returns it ending at `end_secs`.
std::optional<AudioSegment> stop_audio(AppState& state, double end_secs);

// Appends the samples of a packet as little-endian 32-bit floats (16-bit integers x 2^-15,
// 32-bit integers x 2^-31, floats as they are).
void append_as_f32(SampleFormat format, std::span<const std::uint8_t> samples,
                   std::vector<std::uint8_t>& out);

}  // namespace marbloft
