// The recording session and the commands that drive it: start, pause, resume, stop, discard
// and retrying the system audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "audio/audio_capture.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "core/rect.hpp"
#include "state/app_state.hpp"
#include "state/clip.hpp"

namespace marbloft {

struct CaptureSession {
    std::vector<std::filesystem::path> segments;
    std::vector<AudioSegment> audio_segments;
    std::vector<ClickEvent> clicks;  // in session time
    // Session time at the end of each finished segment, after a leading 0.
    std::vector<double> segment_ends{0.0};
    bool fps_limited = false;
    std::uint32_t fps_cap = 30;
    std::uint64_t next_audio_index = 2;
    double total_secs = 0;
    std::optional<CaptureRect> region;  // virtual-screen pixels
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t monitor_width = 0;
    std::uint32_t monitor_height = 0;
    bool capture_cursor = true;
    bool capture_audio = false;
    CaptureQuality capture_quality = CaptureQuality::Auto;
};

struct StartCaptureRequest {
    std::optional<CaptureRect> crop;
    // Missing keys take their defaults; none means the configuration's capture table.
    std::optional<CaptureSettings> options;
};

// {"crop": CaptureRect | null, "options": CaptureConfig | null}, both keys optional.
Result<StartCaptureRequest> start_request_from_json(const nlohmann::json& json);

Result<> start_capture(App& app, const StartCaptureRequest& request);
Result<> pause_capture(App& app);
Result<> resume_capture(App& app);
Result<RecordedClip> stop_capture(App& app);
Result<> discard_clip(App& app);
Result<> restart_audio_capture(App& app);

// "segment-001.mp4", "audio-012.pcm".
std::string numbered_name(std::string_view stem, std::uint64_t index, std::string_view extension);

}  // namespace marbloft
