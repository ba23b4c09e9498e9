// The settings record stored in config.toml.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

enum class ExportFormat { Gif, Webm, Mp4 };
enum class GifDither { FloydSteinberg, Bayer, None };
enum class WebmCodec { Vp9, Av1 };
enum class Mp4Codec { H264, H265 };
enum class CaptureQuality { Auto, Full };
enum class Theme { Dark, Light };

// Enumeration texts as stored and sent to the pages ("gif", "floyd_steinberg", ...).
std::string_view to_text(ExportFormat v);
std::string_view to_text(GifDither v);
std::string_view to_text(WebmCodec v);
std::string_view to_text(Mp4Codec v);
std::string_view to_text(CaptureQuality v);
std::string_view to_text(Theme v);
// Parses an enumeration text; nullopt when the text is not one of the listed values.
template <typename E>
std::optional<E> enum_from_text(std::string_view text);

struct ExportSettings {
    ExportFormat default_format = ExportFormat::Gif;
    GifDither gif_dither = GifDither::FloydSteinberg;
    WebmCodec webm_codec = WebmCodec::Vp9;
    Mp4Codec mp4_codec = Mp4Codec::H264;
    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

struct CaptureSettings {
    std::uint32_t default_fps = 30;
    bool capture_cursor = true;
    bool capture_audio = false;
    CaptureQuality capture_quality = CaptureQuality::Auto;
    bool limit_capture_fps = false;
    friend bool operator==(const CaptureSettings&, const CaptureSettings&) = default;
};

struct HotkeySettings {
    std::optional<std::string> start;
    std::optional<std::string> stop;
    std::optional<std::string> pause;
    friend bool operator==(const HotkeySettings&, const HotkeySettings&) = default;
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
// (after copying it aside) with the defaults.
Result<Config> load_or_create_config(const std::filesystem::path& path);
// Writes through config.toml.part and moves it over the file.
Result<> save_config_file(const Config& config, const std::filesystem::path& path);

}  // namespace marbloft
