// Bad input through the real front doors: a copy of the built program serving its commands over
// HTTP, and `invoke` run once per call. Every command of the table gets a valid argument object
// and then each of its members broken in turn (wrong types, absent, huge, negative, fractional,
// deeply nested, NUL characters, a megabyte of text, system paths, folders where a file belongs),
// plus bodies that are not JSON objects at all. Every call must answer (a result, or the usual
// error answer) within ten seconds, and a call that fails must leave the application folder as it
// was. Commands whose success reaches outside the program (opening programs, the network,
// recording the screen) only get input that must be refused while decoding.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/commands.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Used in three places: as the HTTP client's timeouts, as the bound on the measured time in
// answer_fault, and as the deadline after which run_limited ends an `invoke` run.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// ---- the arguments of every command ------------------------------------------------------------

enum class Type { Bool, U8, U16, U32, U64, I32, F64, Text, Path, Enum, Record, Options, List };
// Required: absent or null is refused. Optional: may be absent, null is refused. Nullable: may be
// absent or null.
enum class Need { Required, Optional, Nullable };

// One member of a command's argument object. The pointer is a JSON pointer such as
// `/request/crop/x`. The example may lack the member, as with `/config/hotkeys/area`: body_with
// then adds it when it sets a value, and removing it changes nothing.
struct Arg {
    std::string pointer;  // into the example
    Type type;
    Need need;
};

struct CommandCase {
    std::string name;
    json example;  // a valid argument object
    std::vector<Arg> args;
    // When set, inputs_for drops each input that decoding need not refuse, the valid example
    // included, so the command is never carried out by the test.
    bool outside = false;  // success acts outside the program
};

std::vector<Arg> operator+(std::vector<Arg> a, const std::vector<Arg>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `need` applies to the rectangle as a whole. Once a rectangle is present its four members are
// required, even where the rectangle itself may be null.
std::vector<Arg> rect_args(const std::string& base, Need need) {
    return {{base, Type::Record, need},
            {base + "/x", Type::I32, Need::Required},
            {base + "/y", Type::I32, Need::Required},
            {base + "/width", Type::U32, Need::Required},
            {base + "/height", Type::U32, Need::Required}};
}

json rect_example() {
    return {{"x", 0}, {"y", 0}, {"width", 64}, {"height", 48}};
}

// The capture table of the settings, as save_config and start_capture read it.
json capture_example() {
    return {{"default_fps", 30},
            {"capture_cursor", true},
            {"capture_audio", false},
            {"capture_quality", "auto"},
            {"limit_capture_fps", false}};
}
// The entry for the table itself must stay first, because config_args changes the need of element
// 0. `hide_while_recording` is listed here but not in the example, so it arrives only through
// body_with.
std::vector<Arg> capture_args(const std::string& base) {
    return {{base, Type::Options, Need::Nullable},
            {base + "/default_fps", Type::U32, Need::Optional},
            {base + "/capture_cursor", Type::Bool, Need::Optional},
            {base + "/capture_audio", Type::Bool, Need::Optional},
            {base + "/capture_quality", Type::Enum, Need::Optional},
            {base + "/limit_capture_fps", Type::Bool, Need::Optional},
            {base + "/hide_while_recording", Type::Bool, Need::Optional}};
}

json config_example() {
    return {
        {"export",
         {{"default_format", "gif"}, {"gif_dither", "bayer"}, {"webm_codec", "vp9"}, {"mp4_codec", "h264"}}},
        {"capture", capture_example()},
        {"hotkeys", {{"start", "F7"}, {"stop", "F8"}, {"pause", "F9"}}},
        {"updates", {{"check_on_launch", false}}},
        {"output_dir", nullptr},
        {"theme", "dark"}};
}
// Mirrors config_example, plus the `area` hotkey that the example leaves out. Hotkeys and the
// output folder may be null; the other members may be left out but not set to null.
std::vector<Arg> config_args() {
    std::vector<Arg> args{{"/config", Type::Options, Need::Required},
                          {"/config/export", Type::Options, Need::Optional},
                          {"/config/hotkeys", Type::Options, Need::Optional},
                          {"/config/updates", Type::Options, Need::Optional},
                          {"/config/updates/check_on_launch", Type::Bool, Need::Optional},
                          {"/config/output_dir", Type::Path, Need::Nullable},
                          {"/config/theme", Type::Enum, Need::Optional}};
    for (const char* key : {"default_format", "gif_dither", "webm_codec", "mp4_codec"})
        args.push_back({std::string("/config/export/") + key, Type::Enum, Need::Optional});
    for (const char* key : {"start", "stop", "pause", "area"})
        args.push_back({std::string("/config/hotkeys/") + key, Type::Text, Need::Nullable});
    // The capture table is optional here, but its members are refused as null like the others.
    auto capture = capture_args("/config/capture");
    // Element 0 is the entry for the table itself; its members keep the needs that capture_args
    // gave them.
    capture[0].need = Need::Optional;
    return args + capture;
}

// Both lists hold at least one element, so that the pointers ending in `/0` in export_request_args
// name something real to break or remove.
json export_request_example() {
    return {{"format", "gif"},
            {"target_bytes", 2'000'000},
            {"fps", 15},
            {"keep_audio", false},
            {"deleted_frame_indices", {1, 2}},
            {"gif_removed_ranges", {{{"start_secs", 0.5}, {"end_secs", 1.0}}}},
            {"trim_start_secs", 0.0},
            {"trim_end_secs", 2.0},
            {"output_path", "robust-clip.gif"},
            {"overwrite", false},
            {"crop", rect_example()},
            {"gif_budget_mode", "balanced"},
            {"gif_dither", "none"},
            {"gif_colors", 128},
            {"gif_color_key", {{"rgb", 0x00ff00}, {"tolerance", 10}}}};
}
// An element of a list is Optional: taking it out leaves a shorter list that is still valid, as
// [1,2] becomes [2], while null in its place is refused. The members of a range or of the colour
// key are required once that record is there.
std::vector<Arg> export_request_args() {
    return std::vector<Arg>{{"/request", Type::Record, Need::Required},
                            {"/request/format", Type::Enum, Need::Required},
                            {"/request/target_bytes", Type::U64, Need::Required},
                            {"/request/fps", Type::U32, Need::Required},
                            {"/request/keep_audio", Type::Bool, Need::Required},
                            {"/request/deleted_frame_indices", Type::List, Need::Nullable},
                            {"/request/deleted_frame_indices/0", Type::U32, Need::Optional},
                            {"/request/gif_removed_ranges", Type::List, Need::Nullable},
                            {"/request/gif_removed_ranges/0", Type::Record, Need::Optional},
                            {"/request/gif_removed_ranges/0/start_secs", Type::F64, Need::Required},
                            {"/request/gif_removed_ranges/0/end_secs", Type::F64, Need::Required},
                            {"/request/trim_start_secs", Type::F64, Need::Nullable},
                            {"/request/trim_end_secs", Type::F64, Need::Nullable},
                            {"/request/output_path", Type::Path, Need::Nullable},
                            {"/request/overwrite", Type::Bool, Need::Nullable},
                            {"/request/gif_budget_mode", Type::Enum, Need::Nullable},
                            {"/request/gif_dither", Type::Enum, Need::Nullable},
                            {"/request/gif_colors", Type::U16, Need::Nullable},
                            {"/request/gif_color_key", Type::Record, Need::Nullable},
                            {"/request/gif_color_key/rgb", Type::U32, Need::Required},
                            {"/request/gif_color_key/tolerance", Type::U8, Need::Required}} +
           rect_args("/request/crop", Need::Nullable);
}

// The two estimate commands share these members. With `with_format` the list also has the format
// and target size that the example of `estimate_gif_params` carries; the row for
// `estimate_gif_params_table` goes without them.
std::vector<Arg> gif_estimate_args(bool with_format) {
    std::vector<Arg> args{{"/request", Type::Record, Need::Required},
                          {"/request/fps", Type::U32, Need::Required},
                          {"/request/gif_budget_mode", Type::Enum, Need::Nullable},
                          {"/request/gif_colors", Type::U16, Need::Nullable},
                          {"/request/clip_width", Type::U32, Need::Nullable},
                          {"/request/clip_height", Type::U32, Need::Nullable},
                          {"/request/duration_secs", Type::F64, Need::Nullable}};
    if (with_format) {
        args.push_back({"/request/format", Type::Enum, Need::Required});
        args.push_back({"/request/target_bytes", Type::U64, Need::Required});
    }
    return args;
}

// One row per command, kept equal to the program's own table by TableCoversEveryCommand. The HTTP
// test sends the rows in this order to one running server. Types are per command: `target_bytes`
// is U32 for `remember_export` but U64 in an export request, so 4294967296 must be refused by the
// first and may pass the second.
std::vector<CommandCase> command_cases() {
    const json none = json::object();
    const json gif_estimate = {{"fps", 12},          {"gif_budget_mode", "framerate"},
                               {"gif_colors", 64},   {"clip_width", 1280},
                               {"clip_height", 720}, {"duration_secs", 4.5}};
    // A copy with two more members, so the shared example stays valid for the command that does
    // not list them.
    json preview_estimate = gif_estimate;
    preview_estimate["format"] = "gif";
    preview_estimate["target_bytes"] = 1'000'000;

    std::vector<CommandCase> cases{
        {"get_status", none, {}},
        {"get_capabilities", none, {}},
        {"get_config", none, {}},
        {"save_config", {{"config", config_example()}}, config_args()},
        {"remember_export",
         {{"format", "webm"}, {"target_bytes", 3'000'000}, {"gif_budget_mode", "framerate"}},
         {{"/format", Type::Enum, Need::Nullable},
          {"/target_bytes", Type::U32, Need::Nullable},
          {"/gif_budget_mode", Type::Enum, Need::Nullable}}},
        {"open_url", {{"url", "https://example.org/"}}, {{"/url", Type::Text, Need::Required}}, true},
        {"reveal_in_explorer", {{"path", "/tmp"}}, {{"/path", Type::Path, Need::Required}}, true},
        {"open_file", {{"path", "/tmp"}}, {{"/path", Type::Path, Need::Required}}, true},
        {"copy_file_to_clipboard", {{"path", "/tmp"}}, {{"/path", Type::Path, Need::Required}}, true},
        {"open_log_dir", none, {}, true},
        {"diagnostics_info", none, {}},
        {"show_overlay", none, {}},
        {"hide_overlay", none, {}},
        {"get_overlay_rect", none, {}},
        {"set_overlay_size",
         {{"width", 320}, {"height", 240}},
         {{"/width", Type::U32, Need::Required}, {"/height", Type::U32, Need::Required}}},
        {"set_overlay_to_window",
         {{"x", 10}, {"y", 20}, {"width", 320}, {"height", 240}},
         {{"/x", Type::I32, Need::Required},
          {"/y", Type::I32, Need::Required},
          {"/width", Type::U32, Need::Required},
          {"/height", Type::U32, Need::Required}}},
        {"set_overlay_aspect", {{"ratio", 1.5}}, {{"/ratio", Type::F64, Need::Nullable}}},
        {"get_overlay_aspect", none, {}},
        {"enforce_overlay_aspect", none, {}},
        {"open_window_picker", none, {}},
        {"close_window_picker", none, {}},
        {"list_windows", none, {}},
        {"open_area_selection", none, {}},
        {"conceal_main_window", none, {}},
        {"restore_main_window", none, {}},
        {"codec_availability", none, {}},
        {"download_ffmpeg", {{"source", "download"}}, {{"/source", Type::Enum, Need::Nullable}}, true},
        {"find_ffmpeg", none, {}},
        {"check_for_updates", none, {}, true},
        {"download_update",
         {{"url", "https://example.org/marbloft.tar.xz"}},
         {{"/url", Type::Text, Need::Required}},
         true},
        {"pending_update", none, {}},
        {"apply_update", none, {}, true},
        {"start_capture",
         {{"request", {{"crop", rect_example()}, {"options", capture_example()}}}},
         std::vector<Arg>{{"/request", Type::Options, Need::Nullable}} +
             rect_args("/request/crop", Need::Nullable) + capture_args("/request/options"),
         true},
        {"pause_capture", none, {}, true},
        {"resume_capture", none, {}, true},
        {"stop_capture", none, {}, true},
        {"discard_clip", none, {}, true},
        {"restart_audio_capture", none, {}, true},
        {"export", {{"request", export_request_example()}}, export_request_args()},
        {"estimate_gif_export", {{"request", export_request_example()}}, export_request_args()},
        {"cancel_export", none, {}},
        {"default_output_path", {{"format", "webm"}}, {{"/format", Type::Enum, Need::Required}}},
        {"export_destination",
         {{"format", "mp4"}, {"path", "robust-clip.mp4"}},
         {{"/format", Type::Enum, Need::Required}, {"/path", Type::Path, Need::Required}}},
        {"render_output_preview", {{"request", export_request_example()}}, export_request_args()},
        {"open_output_preview",
         {{"previewId", "output-review-1-0.gif"}},
         {{"/previewId", Type::Text, Need::Required}},
         true},
        {"save_output_preview",
         {{"previewId", "output-review-1-0.gif"}, {"outputPath", "robust-clip.gif"}, {"overwrite", false}},
         {{"/previewId", Type::Text, Need::Required},
          {"/outputPath", Type::Path, Need::Nullable},
          {"/overwrite", Type::Bool, Need::Nullable}}},
        {"extract_thumbnails",
         {{"fps", 10}, {"start", 0}},
         {{"/fps", Type::U32, Need::Required}, {"/start", Type::U32, Need::Required}}},
        {"timeline_thumbnails", none, {}},
        {"preview_display",
         {{"x", 0}, {"y", 0}},
         {{"/x", Type::I32, Need::Required}, {"/y", Type::I32, Need::Required}}},
        {"shared_screen_still", none, {}},
        {"sample_gif_key_color",
         {{"x", 1}, {"y", 2}, {"seconds", 0.5}},
         {{"/x", Type::I32, Need::Required},
          {"/y", Type::I32, Need::Required},
          {"/seconds", Type::F64, Need::Required}}},
        {"estimate_gif_params", {{"request", preview_estimate}}, gif_estimate_args(true)},
        {"estimate_gif_params_table", {{"request", gif_estimate}}, gif_estimate_args(false)},
    };
    return cases;
}

// ---- broken values -----------------------------------------------------------------------------

// One input: a family name (for the counts) and a body, with whether decoding must refuse it.
struct Input {
    std::string family;
    std::string label;
    std::string body;
    // False does not demand success: a result and the usual error answer are then both fine. True
    // makes a result a fault.
    bool must_fail = false;
};

// A value as JSON text, so numbers beyond what a double or an integer holds arrive as written.
struct Value {
    std::string family;
    std::string text;
};

// nested(2, '[', ']', "1") gives [[1]]. An opening brace brings the key "a" along, since an object
// needs one: {"a":{"a":1}}.
std::string nested(int depth, char open, char close, const std::string& inner) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
}

// F64 belongs here, so it gets the same huge, negative and fractional numbers as the integers;
// must_refuse then lets it keep them.
bool is_number_type(Type t) {
    return t == Type::U8 || t == Type::U16 || t == Type::U32 || t == Type::U64 || t == Type::I32 ||
           t == Type::F64;
}
// Enum counts as text and so also gets the NUL and megabyte strings, but not the paths, which
// values_for keeps for Text and Path.
bool is_text_type(Type t) {
    return t == Type::Text || t == Type::Path || t == Type::Enum;
}

// Collects values by type without judging them; whether one must be refused is decided later by
// must_refuse. So the same number can be fine for one type and wrong for another: 256 is too big
// for U8 but not for U16.
std::vector<Value> values_for(Type type, const fs::path& app_dir) {
    std::vector<Value> out;
    // `own` says that the value is of the member's own kind. It would then not be a wrong type,
    // and is left out.
    auto wrong = [&](bool own, const char* text) {
        if (!own) out.push_back({"wrong type", text});
    };
    // An Enum gets the string although it is text, because "text" is none of its choices.
    wrong(is_text_type(type) && type != Type::Enum, "\"text\"");
    wrong(is_number_type(type), "7");
    wrong(type == Type::Bool, "true");
    wrong(type == Type::List, "[]");
    wrong(type == Type::Record || type == Type::Options, "{}");
    // Added for every type, as null depends on the member's need and not on its type.
    out.push_back({"wrong type", "null"});
    out.push_back({"deep", nested(50, '[', ']', "1")});
    out.push_back({"deep", nested(50, '{', '}', "1")});
    // The limits are crossed by one: 18446744073709551616 is one past U64, 2147483648 one past
    // I32, 4294967296, 65536 and 256 one past U32, U16 and U8. On the other side -2147483649 is
    // one below I32, while -1 is a legal I32.
    if (is_number_type(type)) {
        for (const char* n :
             {"1e300", "-1e300", "18446744073709551616", "2147483648", "4294967296", "65536", "256"})
            out.push_back({"huge", n});
        for (const char* n : {"-1", "-2147483649"}) out.push_back({"negative", n});
        // 1.0 is a whole number but parses as floating point, so the integer types must refuse it
        // as they do 1.5.
        for (const char* n : {"1.5", "0.5", "1.0"}) out.push_back({"fractional", n});
    }
    if (is_text_type(type)) {
        out.push_back({"NUL", R"("clip\u0000.gif")"});
        out.push_back({"NUL", R"("\u0000")"});
        // 1 << 20 is 1048576 characters between the quotes.
        out.push_back({"long", '"' + std::string(1 << 20, 'a') + '"'});
    }
    // Text members get the paths too: some of them, such as a preview's id, are no path by type.
    if (type == Type::Text || type == Type::Path) {
        for (const char* p : {"/etc/passwd", "/dev/zero", "/proc/self/mem", "/", "../../../../etc/passwd"})
            out.push_back({"system path", json(p).dump()});
        // The application folder by its full path, then the working folder, a folder named
        // relative to it, and one outside.
        for (const auto& d : {app_dir.string(), std::string("."), std::string("logs"), std::string("/tmp")})
            out.push_back({"directory", json(d).dump()});
        out.push_back({"new folder", R"("robust-new/inner/clip.gif")"});
    }
    return out;
}

// Whether a parsed number is an integer within the range of `type`. Numbers past 64 bits, such as
// 18446744073709551616, were already turned into floating point by the parser and fail the first
// check.
bool fits_integer(const json& v, Type type) {
    if (!v.is_number_integer()) return false;
    if (type == Type::I32) {
        // Values stored unsigned are compared as unsigned. Read as signed, one above the signed
        // 64-bit range would wrap to a negative number and could pass.
        if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 2147483647u;
        const auto n = v.get<std::int64_t>();
        return n >= -2147483648LL && n <= 2147483647LL;
    }
    // Negative values must go before the unsigned read below: -1 would become 18446744073709551615
    // and be accepted as a U64.
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return false;
    const auto n = v.get<std::uint64_t>();
    switch (type) {
        case Type::U8:
            return n <= 0xff;
        case Type::U16:
            return n <= 0xffff;
        case Type::U32:
            return n <= 0xffffffffu;
        // Left for U64, where any value that got this far fits.
        default:
            return true;
    }
}

// Whether decoding must refuse `value` (nullopt: the member is absent) for `arg`.
bool must_refuse(const Arg& arg, const std::optional<json>& value) {
    // Absence and null are settled by the need alone, before the type is looked at. For an
    // Optional member absence is fine and null is refused; for a Nullable one both are fine.
    if (!value) return arg.need == Need::Required;
    if (value->is_null()) return arg.need != Need::Nullable;
    switch (arg.type) {
        case Type::Bool:
            return !value->is_boolean();
        case Type::F64:
            return !value->is_number();
        case Type::Text:
        case Type::Path:
            // Any string passes here, even one with a NUL or a system path. Refusing its content
            // is up to the command, so such inputs are allowed to succeed or fail.
            return !value->is_string();
        case Type::Enum:
            return true;  // no broken value is one of the choices
        case Type::Record:
            // An object with members, such as the deeply nested one, gives false, which leaves
            // both outcomes open.
            return !value->is_object() || value->empty();  // {} lacks the required members
        case Type::Options:
            return !value->is_object();
        case Type::List:
            return !value->is_array() || !value->empty();  // the only full arrays are nested ones
        default:
            return !fits_integer(*value, arg.type);
    }
}

// `example` with the member at `pointer` replaced by `text` (or removed), as a body.
std::string body_with(const json& example, const std::string& pointer,
                      const std::optional<std::string>& text) {
    // Works on a copy, so one example serves for all the inputs of its command.
    json doc = example;
    const json::json_pointer where(pointer);
    if (!text) {
        // The pointer's last part is a key in an object but a position in an array: for
        // `/request/deleted_frame_indices/0` the text "0" is turned into a number, and the
        // elements behind it move up.
        json& parent = doc[where.parent_pointer()];
        if (parent.is_array())
            parent.erase(std::stoul(where.back()));
        else
            parent.erase(where.back());
        return doc.dump();
    }
    // The value is spliced in as text after dumping. Passed through the JSON type,
    // 18446744073709551616 would be written back as a rounded floating-point number, and the bad
    // bytes from whole_body_inputs would make dump() throw. The control characters keep the mark
    // from matching anything in the examples.
    static const std::string kMark = "\x01value\x01";
    doc[where] = kMark;
    std::string body = doc.dump();
    // dump() escapes the control characters, so the search is for the escaped form with its
    // quotes, and the quotes are replaced as well.
    const std::string quoted = json(kMark).dump();
    body.replace(body.find(quoted), quoted.size(), *text);
    return body;
}

// Every input for one command.
std::vector<Input> inputs_for(const CommandCase& c, const fs::path& app_dir) {
    std::vector<Input> out;
    // Comes first, so the sample in the invoke test also begins with the valid object.
    if (!c.outside) out.push_back({"valid", "valid", c.example.dump(), false});
    // The one filter for commands that act outside the program: an input that might be carried out
    // is dropped here. Everything below must go through `add` for that to hold.
    auto add = [&](Input in) {
        if (!c.outside || in.must_fail) out.push_back(std::move(in));
    };
    for (const auto& arg : c.args) {
        add({"missing", arg.pointer + " absent", body_with(c.example, arg.pointer, std::nullopt),
             must_refuse(arg, std::nullopt)});
        for (const auto& v : values_for(arg.type, app_dir)) {
            // The texts from values_for must parse, or this throws. 1e400 is beyond a double and
            // would, so it is sent from whole_body_inputs instead.
            const json parsed = json::parse(v.text);
            // The label keeps 40 characters of the value, so that a megabyte string does not end
            // up in the report. The body carries it in full.
            add({v.family, arg.pointer + " = " + v.text.substr(0, 40),
                 body_with(c.example, arg.pointer, v.text), must_refuse(arg, parsed)});
        }
    }
    // An unknown member beside the known ones, at the top and in every record.
    std::vector<std::string> objects{""};
    for (const auto& arg : c.args)
        if (arg.type == Type::Record || arg.type == Type::Options) objects.push_back(arg.pointer);
    for (const auto& o : objects) {
        json doc = c.example;
        doc[json::json_pointer(o)]["unexpected_member"] = {{"x", 1}};
        // Not required to fail, so for commands marked `outside` these inputs are dropped by
        // `add`.
        add({"extra key", o + "/unexpected_member", doc.dump(), false});
    }
    return out;
}

// Bodies that are not a JSON object of arguments; only the empty body and `null` may run the
// command (with no arguments).
std::vector<Input> whole_body_inputs(const CommandCase& c) {
    // These inputs do not pass through the filter of inputs_for. Those pushed without a condition
    // must all be refused; the ones that might run the command stand behind the check of `outside`
    // below.
    std::vector<Input> out;
    std::string first_text;  // a string member to carry bad bytes, when there is one
    for (const auto& a : c.args)
        if (a.type == Type::Text || a.type == Type::Path) {
            first_text = a.pointer;
            break;
        }
    // Where the command has a string member, the bytes go into it and the rest of the body stays
    // valid, so the bytes are the sole reason to refuse it. Otherwise a made-up member `x` carries
    // them. 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte character that the quote
    // cuts off.
    const std::string bad_utf8 = first_text.empty() ? R"({"x":")"
                                                      "\xff\xfe\xc3"
                                                      R"("})"
                                                    : body_with(c.example, first_text, "\"a\xff\xfe\xc3\"");
    out.push_back({"invalid UTF-8", "invalid UTF-8", bad_utf8, true});
    // 0xc0 0x80 spells NUL in two bytes, a form UTF-8 forbids. A lenient decoder would let a NUL
    // in this way.
    out.push_back({"invalid UTF-8", "overlong NUL",
                   R"({"x":")"
                   "\xc0\x80"
                   R"("})",
                   true});
    // Sent as raw text: the number is valid JSON grammar but larger than a double can hold.
    out.push_back({"1e400", "1e400 member", R"({"x":1e400})", true});
    out.push_back({"1e400", "1e400 body", "1e400", true});
    // The last two are an object cut short and a whole object followed by a stray brace; a reader
    // that stops at the first complete value would accept the latter.
    for (const char* body : {"[]", "[1,2]", "\"text\"", "42", "true", "{", "{\"a\":1}}"})
        out.push_back({"non-object", std::string("body ") + body, body, true});
    if (!c.outside) {
        // Free to succeed or fail: a command with required members may refuse to run without them.
        out.push_back({"empty body", "empty body", "", false});
        out.push_back({"non-object", "body null", "null", false});
        out.push_back(
            {"non-object", "byte order mark", "\xef\xbb\xbf{}", false});  // JSON readers may skip it
    }
    return out;
}

// ---- the application folder ----------------------------------------------------------------------

// A copy of the built program in its own folder with the system's FFmpeg, run without a display.
struct Installed {
    // Each instance has a folder of its own, so tests cannot see each other's configuration. It
    // must outlive any Server made from it, which keeps a reference.
    TempDir dir;
    Installed() {
        fs::copy_file(testing::built_program(), dir / "marbloft");
        fs::create_directories(dir / "bin");
        testing::place_test_ffmpeg(dir.path());
    }
    // Both doors start the program through here, so `serve` and `invoke` run the same copy with
    // the same environment changes.
    ProcessOptions options(std::vector<std::string> args) const {
        ProcessOptions o;
        o.program = dir / "marbloft";
        o.args = std::move(args);
        o.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"MARBLOFT_UPDATE_FEED", std::nullopt}};
        return o;
    }
};

// Everything in the folder but the logs and scratch files: type, size and time of each entry,
// and the whole configuration.
using Snapshot = std::map<std::string, std::string>;

// Two snapshots are equal when no entry came, went or changed. The map is keyed by the path
// relative to the folder, which lets differences() match entries by name.
Snapshot snapshot(const fs::path& dir) {
    Snapshot out;
    std::error_code ec;
    // Errors go into `ec` and end the walk instead of throwing, since a running server may remove
    // an entry meanwhile.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // The whole relative path is compared, so this skips the two folders at the top and not
        // one of the same name deeper down. Without disable_recursion_pending the walk would still
        // enter them.
        if (rel == "logs" || rel == "temp") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code e;
        // symlink_status looks at a link itself, so a link is recorded as a link and not as its
        // target.
        const auto status = it->symlink_status(e);
        std::string what = std::to_string(static_cast<int>(status.type()));
        // Other entries are recorded by type alone. A folder's own time is left out, so a file
        // created and removed again within it does not count as a change.
        if (status.type() == fs::file_type::regular) {
            what += " " + std::to_string(it->file_size(e)) + " " +
                    std::to_string(it->last_write_time(e).time_since_epoch().count());
        }
        out[rel] = what;
    }
    // The space keeps this key apart from the entry of the file itself. With the text included, a
    // changed value shows even if size and time stay the same.
    out["config.toml contents"] = read_text(dir / "config.toml");
    return out;
}

// Gives one entry per difference, such as ` added robust-new; changed config.toml;`, and an empty
// string when both are equal. The callers append it straight after a colon, hence the leading
// space.
std::string differences(const Snapshot& before, const Snapshot& after) {
    std::string out;
    for (const auto& [k, v] : after)
        if (!before.contains(k))
            out += " added " + k + ";";
        else if (before.at(k) != v)
            out += " changed " + k + ";";
    for (const auto& [k, v] : before)
        if (!after.contains(k)) out += " removed " + k + ";";
    return out;
}

// The system folders the inputs name, which nothing may touch.
std::string system_state() {
    // The contents of one file and the names in two folders. Entries below /etc are compared by
    // name, not by content.
    std::string out = read_text("/etc/passwd");
    for (const char* dir : {"/", "/etc"}) {
        // A directory is listed in no fixed order; the set sorts the names so that two listings of
        // an unchanged folder are equal.
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
        for (const auto& n : names) out += "\n" + std::string(dir) + " " + n;
    }
    return out;
}

// ---- faults --------------------------------------------------------------------------------------

// What one front door was sent, and what went wrong.
struct Report {
    // Faults are collected as text and turned into test failures at the end, so one bad answer
    // does not keep the remaining inputs from being tried.
    explicit Report(std::string door_name) : door(std::move(door_name)) {}

    std::string door;                  // "http", "file" or "invoke"
    std::map<std::string, int> tried;  // per family
    std::vector<std::string> faults;

    void fault(const std::string& command, const std::string& label, const std::string& what) {
        faults.push_back(door + " " + command + " [" + label + "]: " + what);
    }

    void print() const {
        std::printf("%s: inputs tried per family\n", door.c_str());
        int total = 0;
        for (const auto& [family, n] : tried) {
            std::printf("  %-16s %5d\n", family.c_str(), n);
            total += n;
        }
        std::printf("  %-16s %5d\n", "total", total);
        for (const auto& f : faults) std::printf("  FAULT: %s\n", f.c_str());
        std::fflush(stdout);
    }
};

// ---- the HTTP door -------------------------------------------------------------------------------

class Server {
  public:
    // Returns once the program has announced its address, so the caller can send at once.
    explicit Server(const Installed& app) : app_(app) { start(); }

    // Also called after a crash. The port and token are read afresh from the new process, and the
    // client is rebuilt for them.
    void start() {
        auto o = app_.options({"serve"});
        o.out = Stdio::Pipe;
        process_ = std::make_unique<Process>(Process::spawn(o).value());
        // Reads a byte at a time, to stop right behind the first line. The loop also ends when the
        // output closes early; the check below then throws with whatever was said.
        std::string line;
        char ch;
        while (process_->output()->read(&ch, 1) == 1 && ch != '\n') line += ch;
        if (!line.starts_with("serving on http://127.0.0.1:"))
            throw std::runtime_error("serve said: " + line);
        // The port follows the last colon, and stoi stops at the first character that is no digit.
        // The token runs from behind `token=`, 6 characters long, to the end of the line, so it
        // has to come last.
        port_ = std::stoi(line.substr(line.rfind(':') + 1));
        token_ = line.substr(line.find("token=") + 6);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // One connection carries the many small requests, and without the no-delay option each
        // could be held back for a moment.
        client_->set_keep_alive(true);
        client_->set_tcp_nodelay(true);
        // The limits apply to connecting, reading and writing separately, so an answer can take
        // longer in total. That is why the callers also measure the time.
        client_->set_connection_timeout(kAnswerLimit);
        client_->set_read_timeout(kAnswerLimit);
        client_->set_write_timeout(kAnswerLimit);
    }

    // The exit code when the server has ended.
    std::optional<int> ended() { return process_->try_wait().value_or(std::nullopt); }

    void stop() {
        // An ended process gets no signal, as its number may have been given to another one.
        // wait() is called either way.
        if (!ended()) ::kill(process_->pid(), SIGTERM);
        process_->wait();
    }

    httplib::Result post(const std::string& command, const std::string& body) {
        return client_->Post(("/invoke/" + command + "?token=" + token_).c_str(), body, "application/json");
    }
    // A page of the user interface: no token needed.
    httplib::Result page(const std::string& path, const httplib::Headers& headers) {
        return client_->Get(path.c_str(), headers);
    }
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        // The path may already have a query, as `/file?path=...` does; the token then joins it
        // with `&` instead of opening a second one.
        return client_->Get(
            (path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_).c_str(), headers);
    }

  private:
    const Installed& app_;
    std::unique_ptr<Process> process_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    std::string token_;
};

// What is wrong with an HTTP answer ("" when it is a proper one).
std::string answer_fault(const httplib::Result& r, Clock::duration took, bool must_fail) {
    // Checked first, because the status and body below exist only when there is an answer.
    if (!r) return "no answer (" + httplib::to_string(r.error()) + ")";
    if (took > kAnswerLimit) return "answered after the time limit";
    if (r->status == 200) {
        if (must_fail) return "accepted input that must be refused: " + r->body.substr(0, 200);
        // Image answers are raw bytes and are exempt from the JSON check.
        if (r->get_header_value("Content-Type") == "image/jpeg") return "";
        if (!json::accept(r->body)) return "result is not JSON: " + r->body.substr(0, 200);
        return "";
    }
    // The refusal wanted for broken input. `must_fail` plays no part here, since an input that
    // need not fail may still be refused.
    if (r->status == 400) {
        // Parsing without exceptions yields a discarded value for bad text. That is no object, so
        // it ends up as a fault like the others.
        const json j = json::parse(r->body, nullptr, false);
        if (!j.is_object() || !j.contains("error") || !j["error"].is_string())
            return "error answer without an error text: " + r->body.substr(0, 200);
        return "";
    }
    // Any status but 200 and 400 is a fault, even for broken input. The HTTP library may put the
    // text of an escaped exception into the EXCEPTION_WHAT header, which is added to help find the
    // cause.
    return "HTTP " + std::to_string(r->status) + " " + r->body.substr(0, 200) +
           (r->has_header("EXCEPTION_WHAT") ? " (exception: " + r->get_header_value("EXCEPTION_WHAT") + ")"
                                            : "");
}

TEST(Robustness, HttpCommandsAnswerBadInputAndChangeNothing) {
    Installed app;
    Server server(app);
    const auto cases = command_cases();
    // Taken before the first request and compared once at the end, so a change shows up without
    // naming the input that caused it.
    const std::string system_before = system_state();
    const std::string valid_config = json{{"config", config_example()}}.dump();
    // Gives the server known settings before the first snapshot.
    ASSERT_EQ(server.post("save_config", valid_config)->status, 200);
    Report report{"http"};

    // Sends one input and checks it in full: snapshot, timed call, verdict on the answer, then a
    // second snapshot if the call failed. A successful call may change the folder, so it is not
    // compared.
    auto send = [&](const std::string& command, const Input& in) {
        const Snapshot before = snapshot(app.dir.path());
        // The clock runs around the call alone, which keeps the walk through the folder out of the
        // answer time.
        const auto started = Clock::now();
        auto r = server.post(command, in.body);
        const auto took = Clock::now() - started;
        ++report.tried[in.family];
        std::string what = answer_fault(r, took, in.must_fail);
        if (!r) {
            // Without an answer the server may have crashed or may just be slow; a new one is
            // started only if the old one has ended.
            if (auto code = server.ended()) {
                what += "; serve ended with " + std::to_string(*code);
                server.start();  // so one crash does not hide the next
            }
        }
        if (!what.empty()) report.fault(command, in.label, what);
        // A refusal with status 400 counts as failed too, and is the usual way into the comparison
        // below.
        const bool failed = !r || r->status != 200;
        if (failed) {
            const auto changed = differences(before, snapshot(app.dir.path()));
            if (!changed.empty()) report.fault(command, in.label, "failed and changed the folder:" + changed);
        }
        // A saved configuration is put back, so later inputs meet the same settings.
        if (command == "save_config" && r && r->status == 200) server.post("save_config", valid_config);
    };

    for (const auto& c : cases) {
        for (const auto& in : inputs_for(c, app.dir.path())) send(c.name, in);
        for (const auto& in : whole_body_inputs(c)) send(c.name, in);
    }
    // A name that is not in the table must be refused like broken arguments.
    send("no_such_command", {"unknown command", "unknown command", "{}", true});

    server.stop();
    report.print();
    EXPECT_EQ(system_state(), system_before) << "a system folder changed";
    for (const auto& f : report.faults) ADD_FAILURE() << f;
}

// The loopback file route the desktop pages play recordings from: a path and a byte range, both
// outside input.
TEST(Robustness, HttpFileRouteAnswersBadPathsAndRanges) {
    Installed app;
    Server server(app);
    Report report{"file"};
    // Read once the server is up, for comparison with what the route returns. The size check makes
    // sure that ranges such as 3-5 lie within the file.
    const std::string config = read_text(app.dir / "config.toml");
    ASSERT_GT(config.size(), 10u);
    // Encodes each byte, so `/` becomes %2F and a NUL becomes %00, and nothing in the path can be
    // taken for part of the URL. The unsigned type keeps bytes above 0x7f from turning negative.
    auto path_param = [](const std::string& p) {
        std::string out = "/file?path=";
        for (unsigned char ch : p) out += fmt::format("%{:02X}", ch);
        return out;
    };

    struct FileCase {
        std::string family;
        std::string path;
        std::string range;  // empty: no Range header
        // 0 means that no single status is expected; the answer is then judged by the range checks
        // further down.
        int status;         // expected
    };
    const std::string in_folder = (app.dir / "config.toml").string();
    // The path with a NUL is given its length of 16, 11 + 1 + 4, as it would otherwise end at
    // `config.toml` and name the real file. The 65536 letters become three times as many
    // characters once encoded.
    std::vector<FileCase> file_cases{
        {"file path", "config.toml", "", 200},
        {"file path", in_folder, "", 200},
        {"file path", "/etc/passwd", "", 404},
        {"file path", "../../../../etc/passwd", "", 404},
        {"file path", "/proc/self/mem", "", 404},
        {"file path", "/dev/zero", "", 404},
        {"file path", "/", "", 404},
        {"file path", app.dir.path().string(), "", 404},
        {"file path", "logs", "", 404},
        {"file path", "bin/ffmpeg", "", 404},  // a link out of the folder
        {"file path", std::string("config.toml\0.png", 16), "", 404},
        {"file path", std::string(1 << 16, 'a'), "", 414},  // longer than a request line may be
        {"file path", "", "", 404},
    };
    // The last valid position is the size minus one. `bytes=0-` with the size as its end thus asks
    // for one byte too many, and the size followed by `-` starts just past the end.
    const std::string n = std::to_string(config.size());
    for (const std::string& range : std::vector<std::string>{
             "bytes=0-0", "bytes=0-", "bytes=-1", "bytes=3-5", "bytes=0-" + n, "bytes=5-3",
             "bytes=" + n + "-", "bytes=1000000-", "bytes=1000000-2000000", "bytes=-1000000",
             "bytes=0-18446744073709551616", "bytes=99999999999999999999-", "bytes=0-1,2-3,4-5", "bytes=a-b",
             "bytes=", "bytes=-", "items=0-1", "bytes=0-1," + std::string(4000, ',')}) {
        file_cases.push_back({"file range", "config.toml", range, 0});
    }
    for (const auto& fc : file_cases) {
        httplib::Headers headers;
        if (!fc.range.empty()) headers.emplace("Range", fc.range);
        const auto started = Clock::now();
        auto r = server.get(path_param(fc.path), headers);
        const auto took = Clock::now() - started;
        ++report.tried[fc.family];
        const std::string label =
            fc.path.substr(0, 40) + (fc.range.empty() ? "" : " Range: " + fc.range.substr(0, 40));
        // Nothing more can be checked without an answer, so the loop moves on after starting a new
        // server if the old one ended.
        if (!r) {
            std::string what = "no answer (" + httplib::to_string(r.error()) + ")";
            if (auto code = server.ended()) {
                what += "; serve ended with " + std::to_string(*code);
                server.start();
            }
            report.fault("/file", label, what);
            continue;
        }
        if (took > kAnswerLimit) report.fault("/file", label, "answered after the time limit");
        if (fc.status != 0 && r->status != fc.status)
            report.fault("/file", label,
                         "HTTP " + std::to_string(r->status) + ", expected " + std::to_string(fc.status));
        if (fc.status == 200 && r->body != config) report.fault("/file", label, "wrong contents");
        if (fc.status == 0) {
            // A range answer holds bytes of the file at the offset its Content-Range names, or is
            // refused as unsatisfiable; never more bytes than the file has.
            if (r->status == 206) {
                const std::string cr = r->get_header_value("Content-Range");
                unsigned long long first = 0, last = 0, total = 0;
                // `bytes 3-5/200` reads as first 3, last 5, total 200. Both ends are inclusive, so
                // the body must be the 5 - 3 + 1 = 3 bytes from position 3. The bounds are tested
                // before substr, which throws when the start lies beyond the end.
                if (std::sscanf(cr.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) != 3 ||
                    total != config.size() || first > last || last >= config.size() ||
                    r->body != config.substr(first, last - first + 1)) {
                    // An answer with several ranges names each range inside its body instead of in
                    // one header, so the scan above fails for it. It is accepted as it is.
                    if (r->get_header_value("Content-Type").starts_with("multipart/byteranges")) continue;
                    report.fault("/file", label,
                                 "206 with Content-Range `" + cr + "` and " + std::to_string(r->body.size()) +
                                     " bytes");
                }
            } else if (r->status == 200) {
                // A server may ignore the range, but then it has to send the whole file.
                if (r->body != config) report.fault("/file", label, "200 with wrong contents");
            } else if (r->status != 416 && r->status != 400) {
                report.fault("/file", label, "HTTP " + std::to_string(r->status));
            }
        }
    }
    // The pages need no token, and the server reads a Range header before any route does. Pages
    // are answered whole (a server may ignore Range), so any of these answers will do: what
    // counts is that the server answers and stays up.
    for (const std::string& range :
         std::vector<std::string>{"bytes=0-0", "bytes=100000000-", "bytes=0-18446744073709551616"}) {
        auto r = server.page("/index.html", {{"Range", range}});
        ++report.tried["page range"];
        // A proper answer needs no report; the lines below deal with faults alone.
        if (r && (r->status == 200 || r->status == 206 || r->status == 416)) continue;
        std::string what =
            r ? "HTTP " + std::to_string(r->status) : "no answer (" + httplib::to_string(r.error()) + ")";
        if (auto code = server.ended()) {
            what += "; serve ended with " + std::to_string(*code);
            server.start();
        }
        report.fault("/index.html", "Range: " + range, what);
    }
    server.stop();
    report.print();
    for (const auto& f : report.faults) ADD_FAILURE() << f;
}

// ---- the invoke door -------------------------------------------------------------------------------

struct Ran {
    std::optional<int> exit_code;  // none: still running at the limit (then killed)
    std::string out, err;
};

// Runs the program to its end or to the time limit. Both streams are piped whatever `o` says,
// since the caller judges the result by them.
Ran run_limited(const ProcessOptions& o) {
    ProcessOptions opts = o;
    opts.out = opts.err = Stdio::Pipe;
    auto child = Process::spawn(opts).value();
    Ran ran;
    // Each stream has its own reader while the child runs. A child that fills a pipe nobody
    // empties would block, and would look as if it had not answered.
    std::thread out_reader([&] { ran.out = child.output()->read_to_end(); });
    std::thread err_reader([&] { ran.err = child.errors()->read_to_end(); });
    const auto deadline = Clock::now() + kAnswerLimit;
    // Polls every 5 ms. The assignment in the condition stores the exit code as soon as there is
    // one.
    while (!(ran.exit_code = child.try_wait().value_or(std::nullopt)) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // exit_code stays empty after this, which is how the caller tells a timeout from an exit.
    if (!ran.exit_code) child.terminate();
    child.wait();
    // The readers finish when the child's ends of the pipes close. They write into `ran`, so they
    // must be joined before it is returned.
    out_reader.join();
    err_reader.join();
    return ran;
}

TEST(Robustness, InvokeAnswersBadInputAndChangesNothing) {
    Installed app;
    ASSERT_EQ(run_limited(app.options({"invoke", "get_status"})).exit_code, 0);  // sets the folder up
    Report report{"invoke"};

    // A sample: for each command its valid object, and the first input of each family.
    std::vector<std::pair<std::string, Input>> calls;
    // Each call starts a process, so the sample stays small. Of a family spread over several
    // members, such as `wrong type`, the first input stands for all. The megabyte strings are left
    // out, as Linux does not take a single argument of that length.
    for (const auto& c : command_cases()) {
        std::set<std::string> seen;
        for (const auto& in : inputs_for(c, app.dir.path()))
            if (seen.insert(in.family).second && in.family != "long") calls.emplace_back(c.name, in);
    }
    // Whole arguments that are no object, to a command without members and to one that must
    // refuse them before it opens anything.
    for (const auto& c : command_cases())
        if (c.name == "get_status" || c.name == "open_url")
            for (const auto& in : whole_body_inputs(c)) calls.emplace_back(c.name, in);

    for (const auto& [command, in] : calls) {
        const Snapshot before = snapshot(app.dir.path());
        std::vector<std::string> args{"invoke", command};
        // An empty body is sent by leaving the argument out.
        if (!in.body.empty()) args.push_back(in.body);
        const Ran ran = run_limited(app.options(args));
        ++report.tried[in.family];
        std::string what;
        // Exit code 0 must come with JSON on the output and 1 with a message on the error stream.
        // Any other code, as after a crash, is a fault, even for input that had to be refused.
        if (!ran.exit_code)
            what = "no answer within the time limit";
        else if (*ran.exit_code == 0 && in.must_fail)
            what = "accepted input that must be refused: " + ran.out.substr(0, 200);
        else if (*ran.exit_code == 0 && !json::accept(ran.out))
            what = "result is not JSON: " + ran.out.substr(0, 200);
        else if (*ran.exit_code == 1 && ran.err.empty())
            what = "failed without a message";
        else if (*ran.exit_code != 0 && *ran.exit_code != 1)
            what = "exit code " + std::to_string(*ran.exit_code) + ": " + ran.err.substr(0, 300);
        if (!what.empty()) report.fault(command, in.label, what);
        // An empty exit code also differs from 0, so a run that was stopped at the limit has its
        // folder compared as well.
        if (ran.exit_code != 0) {
            const auto changed = differences(before, snapshot(app.dir.path()));
            if (!changed.empty()) report.fault(command, in.label, "failed and changed the folder:" + changed);
        }
        // Puts the example configuration back after a successful save, so later calls start from
        // the same settings.
        if (command == "save_config" && ran.exit_code == 0)
            run_limited(app.options({"invoke", "save_config", json{{"config", config_example()}}.dump()}));
    }
    report.print();
    for (const auto& f : report.faults) ADD_FAILURE() << f;
}

// The table above covers every command the program has: a new command gets its row here.
TEST(Robustness, TableCoversEveryCommand) {
    const std::string source = read_text(testing::source_folder() / "src/app/commands.cpp");
    // Takes the names from the source text, so it finds rows written as `Command{"name"` with
    // lower-case letters and underscores. A row written in another way would go unseen here.
    const std::regex row(R"re(Command\{"([a-z_]+)")re");
    std::set<std::string> in_program, in_table;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), row); it != std::sregex_iterator();
         ++it)
        in_program.insert((*it)[1]);
    for (const auto& c : command_cases()) {
        in_table.insert(c.name);
        // The name must also be known to the table linked into this test, and not just appear in
        // the source text.
        EXPECT_NE(find_command(c.name), nullptr) << c.name;
    }
    // Tells a pattern that no longer matches anything apart from a row that is missing.
    EXPECT_FALSE(in_program.empty());
    // Compared as sets, so a command without a row and a row without a command both fail, whatever
    // the order.
    EXPECT_EQ(in_table, in_program);
}

}  // namespace
}  // namespace marbloft
