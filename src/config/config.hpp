// The settings record stored in config.toml.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_text.hpp"
#include "core/error.hpp"

namespace marbloft {

enum class ExportFormat { Gif, Webm, Mp4 };
enum class GifDither { FloydSteinberg, Bayer, None };
enum class WebmCodec { Vp9, Av1 };
enum class Mp4Codec { H264, H265 };
enum class CaptureQuality { Auto, Full };
enum class Theme { Dark, Light };

// Enumeration texts as stored and sent to the pages ("gif", "floyd_steinberg", ...).
template <>
struct EnumNames<ExportFormat> {
    static constexpr std::array<std::pair<ExportFormat, std::string_view>, 3> values{
        {{ExportFormat::Gif, "gif"}, {ExportFormat::Webm, "webm"}, {ExportFormat::Mp4, "mp4"}}};
};
template <>
struct EnumNames<GifDither> {
    static constexpr std::array<std::pair<GifDither, std::string_view>, 3> values{
        {{GifDither::FloydSteinberg, "floyd_steinberg"},
         {GifDither::Bayer, "bayer"},
         {GifDither::None, "none"}}};
};
template <>
struct EnumNames<WebmCodec> {
    static constexpr std::array<std::pair<WebmCodec, std::string_view>, 2> values{
        {{WebmCodec::Vp9, "vp9"}, {WebmCodec::Av1, "av1"}}};
};
template <>
struct EnumNames<Mp4Codec> {
    static constexpr std::array<std::pair<Mp4Codec, std::string_view>, 2> values{
        {{Mp4Codec::H264, "h264"}, {Mp4Codec::H265, "h265"}}};
};
template <>
struct EnumNames<CaptureQuality> {
    static constexpr std::array<std::pair<CaptureQuality, std::string_view>, 2> values{
        {{CaptureQuality::Auto, "auto"}, {CaptureQuality::Full, "full"}}};
};
template <>
struct EnumNames<Theme> {
    static constexpr std::array<std::pair<Theme, std::string_view>, 2> values{
        {{Theme::Dark, "dark"}, {Theme::Light, "light"}}};
};

struct ExportSettings {
    ExportFormat default_format = ExportFormat::Gif;
    GifDither gif_dither = GifDither::FloydSteinberg;
    WebmCodec webm_codec = WebmCodec::Vp9;
    Mp4Codec mp4_codec = Mp4Codec::H264;
    // A new clip starts from the last export choices (LastExport) instead of the defaults.
    bool remember_last = true;
    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// The export panel's last choices; each unset until the user has made it once.
struct LastExport {
    std::optional<ExportFormat> format;
    std::optional<std::uint32_t> target_bytes;
    std::optional<std::string> gif_budget_mode;  // "balanced", "resolution" or "framerate"
    friend bool operator==(const LastExport&, const LastExport&) = default;
};

struct CaptureSettings {
    std::uint32_t default_fps = 30;
    bool capture_cursor = true;
    bool capture_audio = false;
    CaptureQuality capture_quality = CaptureQuality::Auto;
    bool limit_capture_fps = false;
    // Seconds counted down on the frame before a recording starts: 0 (none), 3 or 5.
    std::uint32_t countdown_secs = 0;
    // The main window leaves the screen while the whole display is recorded.
    bool hide_while_recording = true;
    friend bool operator==(const CaptureSettings&, const CaptureSettings&) = default;
};

struct HotkeySettings {
    std::optional<std::string> start;
    std::optional<std::string> stop;
    std::optional<std::string> pause;
    // Opens the area selection.
    std::optional<std::string> area;
    friend bool operator==(const HotkeySettings&, const HotkeySettings&) = default;
};

// What the desktop's screen-sharing portal lets the program record again without asking.
struct ScreenCastSettings {
    std::optional<std::string> restore_token;
    friend bool operator==(const ScreenCastSettings&, const ScreenCastSettings&) = default;
};

struct UpdateSettings {
    bool check_on_launch = true;
    friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

struct Config {
    ExportSettings export_ = {};
    CaptureSettings capture = {};
    HotkeySettings hotkeys = {};
    UpdateSettings updates = {};
    LastExport last_export = {};
    // Kept by the recording itself; not part of what the pages see and save.
    ScreenCastSettings screen_cast = {};
    std::optional<std::filesystem::path> output_dir;
    Theme theme = Theme::Dark;
    friend bool operator==(const Config&, const Config&) = default;
};

// TOML text <-> Config. Parsing fails on duplicate keys, wrong types and unlisted enumeration values.
Result<Config> parse_config_toml(std::string_view text);
Result<std::string> config_to_toml(const Config& config);

// JSON as the pages see it (unset optional keys as null). Parsing is strict about types;
// missing keys take their defaults.
nlohmann::ordered_json config_to_json(const Config& config);
Result<Config> config_from_json(const nlohmann::json& json);

// Start-up: prunes old backups, then loads config.toml, creating it or replacing a broken one
// with the defaults once a complete copy of it is stored aside. When no complete copy can be
// made, the broken file is left untouched and the defaults are returned without being written.
// Fails when something other than a regular file (a folder, a named pipe, a device) is there.
Result<Config> load_or_create_config(const std::filesystem::path& path);
// Writes through config.toml.part and moves it over the file; refuses to replace anything
// other than a regular file.
Result<> save_config_file(const Config& config, const std::filesystem::path& path);

}  // namespace marbloft
