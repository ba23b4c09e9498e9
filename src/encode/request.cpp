#include "encode/request.hpp"

#include "core/json_fields.hpp"

namespace marbloft {

nlohmann::ordered_json source_range_to_json(const SourceRange& range) {
    return {{"start_secs", range.start_secs}, {"end_secs", range.end_secs}};
}

nlohmann::ordered_json gif_color_key_to_json(const GifColorKey& key) {
    return {{"rgb", key.rgb}, {"tolerance", key.tolerance}};
}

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
    out["gif_dither"] = r.gif_dither ? nlohmann::ordered_json(std::string(to_text(*r.gif_dither))) : nullptr;
    out["gif_colors"] = optional_json(r.gif_colors);
    out["gif_color_key"] = r.gif_color_key ? gif_color_key_to_json(*r.gif_color_key) : nullptr;
    return out;
}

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
        GifDither dither{};
        MB_TRY_VOID(json_fields::read_enum(*it, dither, "gif_dither", enum_parser<GifDither>(),
                                           enum_choices_quoted<GifDither>()));
        r.gif_dither = dither;
    }
    MB_TRY_VOID(optional(json, "gif_colors", r.gif_colors));
    MB_TRY_VOID(optional(json, "gif_color_key", r.gif_color_key));
    return r;
}

}  // namespace marbloft
