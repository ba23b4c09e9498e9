/*
 * Converts recorded clips and their click events to JSON and back. The writers emit the field
 * names that the readers require, so a written clip can be read again. Both click readers share
 * read_click and differ in how they report a value that is not an object. Reading stops at the
 * first bad field and returns its error in place of a partly filled clip.
 */
#include "state/clip.hpp"

#include "core/json_fields.hpp"

namespace marbloft {

nlohmann::ordered_json click_event_to_json(const ClickEvent& click) {
    return {{"time_secs", click.time_secs},
            {"x", click.x},
            {"y", click.y},
            {"button", std::string(to_text(click.button))}};
}

nlohmann::ordered_json recorded_clip_to_json(const RecordedClip& clip) {
    // The ordered variant keeps the fields in the order in which they are added here.
    nlohmann::ordered_json out;
    out["temp_path"] = clip.temp_path.string();
    out["duration_secs"] = clip.duration_secs;
    out["width"] = clip.width;
    out["height"] = clip.height;
    out["monitor_width"] = clip.monitor_width;
    out["monitor_height"] = clip.monitor_height;
    // The key is written even without a crop, as null, because recorded_clip_from_json refuses a
    // clip that lacks it.
    out["crop"] = clip.crop ? json_fields::capture_rect_to_json(*clip.crop) : nullptr;
    auto clicks = nlohmann::ordered_json::array();
    for (const auto& c : clip.clicks) clicks.push_back(click_event_to_json(c));
    out["clicks"] = std::move(clicks);
    return out;
}

namespace {

Result<> read_click(const nlohmann::json& v, ClickEvent& click) {
    MB_TRY_VOID(json_fields::required(v, "time_secs", click.time_secs));
    MB_TRY_VOID(json_fields::required(v, "x", click.x));
    MB_TRY_VOID(json_fields::required(v, "y", click.y));
    auto it = v.find("button");
    // Checked by hand because the enum reader needs an existing value to work on.
    if (it == v.end()) return fail("missing field `button`");
    return json_fields::read_enum(*it, click.button, "button", enum_from_text<MouseButton>,
                                  "\"Left\", \"Right\", \"Middle\"");
}

}  // namespace

Result<> read_value(const nlohmann::json& v, ClickEvent& out, std::string_view name) {
    MB_TRY_VOID(json_fields::expect_object(v, name));
    // Filled as a local and copied out only after every field was read, so a failure leaves the
    // caller's value untouched. The given name is added to the error as context.
    ClickEvent click;
    MB_TRY_VOID(context(read_click(v, click), std::string(name)));
    out = click;
    return {};
}

Result<ClickEvent> click_event_from_json(const nlohmann::json& json) {
    if (!json.is_object()) return fail("invalid type: expected object");
    ClickEvent click;
    MB_TRY_VOID(read_click(json, click));
    return click;
}

Result<RecordedClip> recorded_clip_from_json(const nlohmann::json& json) {
    using namespace json_fields;
    if (!json.is_object()) return fail("invalid type: expected object");
    RecordedClip clip;
    std::string path;
    MB_TRY_VOID(required(json, "temp_path", path));
    // Read as a string first and then converted to the path the clip stores.
    clip.temp_path = path;
    MB_TRY_VOID(required(json, "duration_secs", clip.duration_secs));
    MB_TRY_VOID(required(json, "width", clip.width));
    MB_TRY_VOID(required(json, "height", clip.height));
    MB_TRY_VOID(required(json, "monitor_width", clip.monitor_width));
    MB_TRY_VOID(required(json, "monitor_height", clip.monitor_height));
    // Tells a missing key from a null one: null means no crop, while a missing key is an error.
    if (!json.contains("crop")) return fail("missing field `crop`");
    MB_TRY_VOID(optional(json, "crop", clip.crop));
    MB_TRY_VOID(required(json, "clicks", clip.clicks));
    return clip;
}

}  // namespace marbloft
