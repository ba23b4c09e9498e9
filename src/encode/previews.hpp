// Quick answers for the editor that need no export: frame-strip and timeline thumbnails, a
// snapshot of one display, the colour of one recorded pixel, and GIF size estimates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "encode/request.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// Where a thumbnail page starts: FFmpeg seeks `seek_secs` (only when `seek`), then the page's
// first thumbnail is frame `first_frame` of what follows.
struct ThumbnailSeek {
    bool seek = false;
    std::uint32_t seek_secs = 0;
    std::uint64_t first_frame = 0;
};
ThumbnailSeek thumbnail_seek(std::uint32_t fps, std::uint32_t start);

// Whether the page folder `name` stays when the page (fps, start) is extracted: pages of the same
// rate within 160 frames.
bool thumbnail_page_stays(std::string_view name, std::uint32_t fps, std::uint32_t start);

// {"paths", "has_more"}: up to 80 thumbnails at `fps` from frame `start`.
Result<Json> extract_thumbnails(App& app, std::uint32_t fps, std::uint32_t start);
// The paths of up to 8 thumbnails spread over the clip.
Result<Json> timeline_thumbnails(App& app);

// The arguments that grab one frame of the display at (x, y) of size w x h as a JPEG on
// standard output.
std::vector<std::string> display_preview_args(const std::vector<std::string>& still_input);
// A JPEG snapshot of the display whose top-left corner is (x, y).
Result<std::string> preview_display(App& app, std::int32_t x, std::int32_t y);

// "#rrggbb" of the recorded pixel (x, y) at `seconds`, converted as the GIF frames are.
Result<Json> sample_gif_key_color(App& app, std::int32_t x, std::int32_t y, double seconds);

struct PreviewRequest {
    ExportFormat format = ExportFormat::Gif;  // accepted, not used
    std::uint32_t fps = 0;
    std::uint64_t target_bytes = 0;
    GifBudgetMode gif_budget_mode = GifBudgetMode::Balanced;
    std::optional<GifDither> gif_dither;  // accepted, not used
    std::uint16_t gif_colors = kDefaultGifColors;
    std::uint32_t clip_width = 0;
    std::uint32_t clip_height = 0;
    double duration_secs = 0;
};

struct GifTableRequest {
    std::uint32_t fps = 0;
    GifBudgetMode gif_budget_mode = GifBudgetMode::Balanced;
    std::uint16_t gif_colors = kDefaultGifColors;
    std::uint32_t clip_width = 0;
    std::uint32_t clip_height = 0;
    std::optional<double> duration_secs;
};

Result<PreviewRequest> preview_request_from_json(const nlohmann::json& json);
Result<GifTableRequest> gif_table_request_from_json(const nlohmann::json& json);

// The even height of a GIF `width` wide with the clip's aspect (16:9 without a clip height).
std::uint32_t gif_height_for(std::uint32_t width, std::uint32_t clip_width, std::uint32_t clip_height);

// {"width", "fps", "height", "dims_label"}
Json estimate_gif_params(const PreviewRequest& request);
// {"points": [{"target_bytes", "width", "fps", "height"}, ...]} for the fixed table of targets.
Json estimate_gif_params_table(const GifTableRequest& request);

// {"width", "fps", "height", "dims_label"}: what the export of `request` (a GIF of the recorded
// clip) is expected to produce. The clip's cost is measured once on the export's calibration
// sample and kept while only the target changes; estimates run one at a time.
Result<Json> estimate_gif_export(App& app, const ExportRequest& request);

}  // namespace marbloft
