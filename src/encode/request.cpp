/*
 * Turns export requests into JSON and back, and holds the limits that requests must keep.
 * export_request_from_json decodes the fields and then calls check_request_bounds, so a request it
 * returns is within those limits; one built in code has to be checked separately. The limits are
 * fixed numbers that need no clip, so the checks for frame rate, target size and colors also serve
 * the GIF estimates.
 */
#include "encode/request.hpp"

#include <cmath>

#include "core/json_fields.hpp"

namespace marbloft {

Result<> check_export_fps(std::uint32_t fps) {
    if (fps < 1 || fps > kMaxExportFps)
        return fail("choose an export frame rate from 1 to {} fps (got {})", kMaxExportFps, fps);
    return {};
}

// Both ends are allowed. The message spells the limits out as text, so it has to change together
// with kMinTargetBytes and kMaxTargetBytes.
Result<> check_target_bytes(std::uint64_t bytes) {
    if (bytes < kMinTargetBytes || bytes > kMaxTargetBytes)
        return fail("choose a target size from 1 KiB to 4 GiB (got {} bytes)", bytes);
    return {};
}

Result<> check_gif_colors(std::uint16_t colors) {
    if (colors < kMinGifColors || colors > kMaxGifColors)
        return fail("choose a GIF palette of {} to {} colors (got {})", kMinGifColors, kMaxGifColors, colors);
    return {};
}

// Tests the crop against the largest side allowed, not against a clip. An edge that lands exactly
// on kMaxVideoSide is still inside, while a width or height of 0 is refused.
Result<> check_crop_bounds(const CaptureRect& c) {
    // 64-bit sums, so that no edge wraps around.
    const bool inside = c.x >= 0 && c.y >= 0 && c.width >= 1 && c.height >= 1 &&
                        std::int64_t(c.x) + c.width <= kMaxVideoSide &&
                        std::int64_t(c.y) + c.height <= kMaxVideoSide;
    if (!inside)
        return fail(
            "choose a crop inside {0} x {0} pixels, at least 1 pixel wide and high (got {1} x {2} at {3}, "
            "{4})",
            kMaxVideoSide, c.width, c.height, c.x, c.y);
    return {};
}

namespace {

bool is_time(double secs) {
    return std::isfinite(secs) && secs >= 0;
}

}  // namespace

// Returns the first violation found. Trim times are tested one by one and not against each other,
// and removed ranges aren't compared with their neighbours.
Result<> check_request_bounds(const ExportRequest& r) {
    MB_TRY_VOID(check_export_fps(r.fps));
    MB_TRY_VOID(check_target_bytes(r.target_bytes));
    if (r.gif_colors) MB_TRY_VOID(check_gif_colors(*r.gif_colors));
    for (auto [name, secs] :
         {std::pair{"trim_start_secs", r.trim_start_secs}, std::pair{"trim_end_secs", r.trim_end_secs}})
        if (secs && !is_time(*secs))
            return fail("choose trim times of 0 seconds or more (`{}` is {})", name, *secs);
    for (std::size_t i = 0; i < r.gif_removed_ranges.size(); ++i) {
        const SourceRange& range = r.gif_removed_ranges[i];
        // Start and end may not be equal: 2 to 2.5 passes, 2 to 2 is refused as an empty range.
        if (!is_time(range.start_secs) || !is_time(range.end_secs) || !(range.start_secs < range.end_secs))
            return fail(
                "choose removed ranges of 0 seconds or more that end after they start "
                "(`gif_removed_ranges[{}]` is {} to {})",
                i, range.start_secs, range.end_secs);
    }
    if (r.crop) MB_TRY_VOID(check_crop_bounds(*r.crop));
    return {};
}

nlohmann::ordered_json source_range_to_json(const SourceRange& range) {
    return {{"start_secs", range.start_secs}, {"end_secs", range.end_secs}};
}

nlohmann::ordered_json gif_color_key_to_json(const GifColorKey& key) {
    return {{"rgb", key.rgb}, {"tolerance", key.tolerance}};
}

// Fills a local value and copies it on success, so out keeps its old content when a field is
// missing or has the wrong type. The lambda gathers both field errors, so one call to context adds
// the name to either.
Result<> read_value(const nlohmann::json& v, SourceRange& out, std::string_view name) {
    MB_TRY_VOID(json_fields::expect_object(v, name));
    SourceRange range;
    auto read = [&]() -> Result<> {
        MB_TRY_VOID(json_fields::required(v, "start_secs", range.start_secs));
        return json_fields::required(v, "end_secs", range.end_secs);
    };
    MB_TRY_VOID(context(read(), std::string(name)));
    out = range;
    return {};
}

// Works as for SourceRange: out changes only once rgb and tolerance have both been read.
Result<> read_value(const nlohmann::json& v, GifColorKey& out, std::string_view name) {
    MB_TRY_VOID(json_fields::expect_object(v, name));
    GifColorKey key;
    auto read = [&]() -> Result<> {
        MB_TRY_VOID(json_fields::required(v, "rgb", key.rgb));
        return json_fields::required(v, "tolerance", key.tolerance);
    };
    MB_TRY_VOID(context(read(), std::string(name)));
    out = key;
    return {};
}

namespace {

template <typename E>
auto enum_parser() {
    return [](std::string_view text) { return enum_from_text<E>(text); };
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

// Writes every key, and in a fixed order, because ordered_json keeps insertion order. gif_cost_key
// builds its key from the dumped text, so equal requests must give equal text. The keys are the
// ones export_request_from_json reads; a new field has to be added to both.
nlohmann::ordered_json export_request_to_json(const ExportRequest& r) {
    nlohmann::ordered_json out;
    out["format"] = std::string(to_text(r.format));
    out["target_bytes"] = r.target_bytes;
    out["fps"] = r.fps;
    out["keep_audio"] = r.keep_audio;
    out["deleted_frame_indices"] = r.deleted_frame_indices;
    auto ranges = nlohmann::ordered_json::array();
    for (const auto& range : r.gif_removed_ranges) ranges.push_back(source_range_to_json(range));
    out["gif_removed_ranges"] = std::move(ranges);
    out["trim_start_secs"] = optional_json(r.trim_start_secs);
    out["trim_end_secs"] = optional_json(r.trim_end_secs);
    out["output_path"] = optional_json(r.output_path);
    out["overwrite"] = r.overwrite;
    out["crop"] = r.crop ? json_fields::capture_rect_to_json(*r.crop) : nullptr;
    out["gif_budget_mode"] = std::string(to_text(r.gif_budget_mode));
    // The explicit JSON type matters: with a bare std::string in one arm, nullptr in the other
    // would be converted to a string and not to null.
    out["gif_dither"] = r.gif_dither ? nlohmann::ordered_json(std::string(to_text(*r.gif_dither))) : nullptr;
    out["gif_colors"] = optional_json(r.gif_colors);
    out["gif_color_key"] = r.gif_color_key ? gif_color_key_to_json(*r.gif_color_key) : nullptr;
    return out;
}

// Needs format, target_bytes, fps and keep_audio; the other fields may be absent. Keys it doesn't
// know are not looked at.
Result<ExportRequest> export_request_from_json(const nlohmann::json& json) {
    using json_fields::optional;
    using json_fields::required;
    if (!json.is_object()) return fail("invalid type: expected object");
    ExportRequest r;

    auto format = json.find("format");
    if (format == json.end()) return fail("missing field `format`");
    MB_TRY_VOID(json_fields::read_enum(*format, r.format, "format", enum_parser<ExportFormat>(),
                                       enum_choices_quoted<ExportFormat>()));
    MB_TRY_VOID(required(json, "target_bytes", r.target_bytes));
    MB_TRY_VOID(required(json, "fps", r.fps));
    MB_TRY_VOID(required(json, "keep_audio", r.keep_audio));
    MB_TRY_VOID(optional(json, "deleted_frame_indices", r.deleted_frame_indices));
    MB_TRY_VOID(optional(json, "gif_removed_ranges", r.gif_removed_ranges));
    MB_TRY_VOID(optional(json, "trim_start_secs", r.trim_start_secs));
    MB_TRY_VOID(optional(json, "trim_end_secs", r.trim_end_secs));
    MB_TRY_VOID(optional(json, "output_path", r.output_path));
    MB_TRY_VOID(optional(json, "overwrite", r.overwrite));
    MB_TRY_VOID(optional(json, "crop", r.crop));
    if (auto it = json.find("gif_budget_mode"); it != json.end() && !it->is_null()) {
        MB_TRY_VOID(json_fields::read_enum(*it, r.gif_budget_mode, "gif_budget_mode",
                                           enum_parser<GifBudgetMode>(),
                                           enum_choices_quoted<GifBudgetMode>()));
    }
    if (auto it = json.find("gif_dither"); it != json.end() && !it->is_null()) {
        // read_enum fills a plain enum, so a local one is needed; the optional field stays empty
        // when the key is absent or null.
        GifDither dither{};
        MB_TRY_VOID(json_fields::read_enum(*it, dither, "gif_dither", enum_parser<GifDither>(),
                                           enum_choices_quoted<GifDither>()));
        r.gif_dither = dither;
    }
    MB_TRY_VOID(optional(json, "gif_colors", r.gif_colors));
    MB_TRY_VOID(optional(json, "gif_color_key", r.gif_color_key));
    // Runs last, so a wrong type is reported before a value out of range.
    MB_TRY_VOID(check_request_bounds(r));
    return r;
}

}  // namespace marbloft
