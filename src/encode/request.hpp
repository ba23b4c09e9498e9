// The export request the page sends and the resolved job the encoders run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/rect.hpp"
#include "ffmpeg/progress.hpp"
#include "state/clip.hpp"

namespace marbloft {

// What a GIF export gives up first to fit its size.
enum class GifBudgetMode { Balanced, Resolution, Framerate };

template <>
struct EnumNames<GifBudgetMode> {
    static constexpr std::array<std::pair<GifBudgetMode, std::string_view>, 3> values{
        {{GifBudgetMode::Balanced, "balanced"},
         {GifBudgetMode::Resolution, "resolution"},
         {GifBudgetMode::Framerate, "framerate"}}};
};

// A time range of the clip in seconds from its start.
struct SourceRange {
    double start_secs = 0;
    double end_secs = 0;
    friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

// A colour made transparent in a GIF.
struct GifColorKey {
    std::uint32_t rgb = 0;       // 0xRRGGBB
    std::uint8_t tolerance = 0;  // percent, 1 to 100
    friend bool operator==(const GifColorKey&, const GifColorKey&) = default;
};

inline constexpr std::uint16_t kDefaultGifColors = 256;

// The bounds of the numbers an export takes. Anything outside is refused before FFmpeg runs:
// a frame rate of two billion would have it write without end.
inline constexpr std::uint32_t kMaxExportFps = 120;
inline constexpr std::uint64_t kMinTargetBytes = 1024;                       // 1 KiB
inline constexpr std::uint64_t kMaxTargetBytes = 4ull * 1024 * 1024 * 1024;  // 4 GiB
inline constexpr std::uint16_t kMinGifColors = 2;
inline constexpr std::uint16_t kMaxGifColors = 256;
inline constexpr std::uint32_t kMaxVideoSide = 16384;  // pixels, for a crop and a clip size

// Each fails with a text that names the bound and the value given.
Result<> check_export_fps(std::uint32_t fps);
Result<> check_target_bytes(std::uint64_t bytes);
Result<> check_gif_colors(std::uint16_t colors);
// A crop inside kMaxVideoSide square, at least one pixel each way.
Result<> check_crop_bounds(const CaptureRect& crop);

struct ExportRequest {
    ExportFormat format = ExportFormat::Gif;
    std::uint64_t target_bytes = 0;
    std::uint32_t fps = 0;
    bool keep_audio = false;
    std::vector<std::uint32_t> deleted_frame_indices;  // counted at `fps` from the clip's start
    std::vector<SourceRange> gif_removed_ranges;
    std::optional<double> trim_start_secs;
    std::optional<double> trim_end_secs;
    std::optional<std::string> output_path;  // none: the default destination
    bool overwrite = false;
    std::optional<CaptureRect> crop;  // in pixels of the recorded video
    GifBudgetMode gif_budget_mode = GifBudgetMode::Balanced;
    std::optional<GifDither> gif_dither;  // none: the configured dither
    std::optional<std::uint16_t> gif_colors;
    std::optional<GifColorKey> gif_color_key;
    friend bool operator==(const ExportRequest&, const ExportRequest&) = default;

    std::uint16_t colors() const { return gif_colors.value_or(kDefaultGifColors); }
    GifDither dither_or(GifDither configured) const { return gif_dither.value_or(configured); }
};

// Members in declaration order; absent optional members as null.
nlohmann::ordered_json export_request_to_json(const ExportRequest& request);
// Strict about types; `format`, `target_bytes`, `fps` and `keep_audio` are required, the rest
// may be absent or null. The numbers must lie within the bounds above (check_request_bounds).
Result<ExportRequest> export_request_from_json(const nlohmann::json& json);

// The checks that need no clip: frame rate, target size, palette, trim times and removed
// ranges (finite, not negative), and the crop.
Result<> check_request_bounds(const ExportRequest& request);

nlohmann::ordered_json source_range_to_json(const SourceRange& range);
nlohmann::ordered_json gif_color_key_to_json(const GifColorKey& key);
// Member readers for the JSON field helpers (type checks only; value ranges are checked when the
// request is validated against the clip).
Result<> read_value(const nlohmann::json& v, SourceRange& out, std::string_view name);
Result<> read_value(const nlohmann::json& v, GifColorKey& out, std::string_view name);

// A checked request resolved against the clip and the configuration, as the encoders run it.
struct EncodeJob {
    std::filesystem::path clip_file;    // the recording
    std::filesystem::path output_file;  // staging or review file
    std::filesystem::path scratch_dir;
    std::optional<double> trim_start_secs;
    std::optional<double> trim_end_secs;
    std::vector<SourceRange> removed_ranges;  // normalised; GIF only
    std::optional<CaptureRect> crop;
    std::vector<ClickEvent> clicks;  // in clip time and pixels of the recorded video
    std::uint64_t target_bytes = 0;
    double duration_secs = 0;  // seconds of output
    CancelToken cancel;
    std::optional<ProgressSender> progress;  // set when the job is started
    std::optional<GifColorKey> color_key;    // GIF only
    std::uint32_t fps = 0;
    std::uint32_t video_width = 0;
    std::uint32_t video_height = 0;
    std::uint16_t colors = kDefaultGifColors;
    bool keep_audio = false;
    WebmCodec webm_codec = WebmCodec::Vp9;
    Mp4Codec mp4_codec = Mp4Codec::H264;
    ExportFormat format = ExportFormat::Gif;
    GifDither dither = GifDither::FloydSteinberg;
    GifBudgetMode budget_mode = GifBudgetMode::Balanced;
    // The decoder threads a GIF pass gives its clip; none: FFmpeg's own count.
    std::optional<unsigned> decoder_threads;
};

// The picture the job's filters start from: the crop, or the recording without one.
inline Size job_picture(const EncodeJob& job) {
    if (job.crop) return {job.crop->width, job.crop->height};
    return {job.video_width, job.video_height};
}

}  // namespace marbloft
