// The recorded clip handed from capture to the editor and the exports, and its mouse clicks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"
#include "core/error.hpp"
#include "core/rect.hpp"

namespace marbloft {

enum class MouseButton { Left, Right, Middle };

// "Left", "Right", "Middle".
template <>
struct EnumNames<MouseButton> {
    static constexpr std::array<std::pair<MouseButton, std::string_view>, 3> values{
        {{MouseButton::Left, "Left"}, {MouseButton::Right, "Right"}, {MouseButton::Middle, "Middle"}}};
};

// One mouse press. While recording: session time and virtual-screen pixels; inside an export job:
// clip time and pixels of the recorded video.
struct ClickEvent {
    double time_secs = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    MouseButton button = MouseButton::Left;
    friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

struct RecordedClip {
    std::filesystem::path temp_path;
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t monitor_width = 0;
    std::uint32_t monitor_height = 0;
    // The recorded region in virtual-screen pixels; none when the whole primary monitor was recorded.
    std::optional<CaptureRect> crop;
    std::vector<ClickEvent> clicks;
    friend bool operator==(const RecordedClip&, const RecordedClip&) = default;
};

// {"time_secs", "x", "y", "button"}
nlohmann::ordered_json click_event_to_json(const ClickEvent& click);
// {"temp_path", "duration_secs", "width", "height", "monitor_width", "monitor_height", "crop", "clicks"};
// "crop" is null without a region.
nlohmann::ordered_json recorded_clip_to_json(const RecordedClip& clip);

// Strict: every key is required ("crop" may be null), types must match.
Result<ClickEvent> click_event_from_json(const nlohmann::json& json);
Result<RecordedClip> recorded_clip_from_json(const nlohmann::json& json);

// Reads a click held in the member `name` of a larger record (found by the JSON field readers).
Result<> read_value(const nlohmann::json& v, ClickEvent& out, std::string_view name);

}  // namespace marbloft
