/*
 * Follows an export request from JSON to the point where an encode would start. The conversion
 * tests call the two JSON functions directly and cover missing members, wrong types and numbers
 * too large for their field. The bounds tests go through invoke_command and cover numbers that
 * convert well but are out of range. The tables of cases change one member of a valid request at a
 * time, so each message can be traced to that member, and the messages are compared in full, so a
 * change of wording has to be made here too.
 */
#include "encode/request.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/commands.hpp"
#include "ffmpeg_fixtures.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The four members a request cannot do without, as the missing-field cases below show. Tests take
// a fresh copy and change that.
json minimal() {
    return {{"format", "gif"}, {"target_bytes", 5000000}, {"fps", 15}, {"keep_audio", false}};
}

TEST(ExportRequestJson, MinimalRequestTakesDefaults) {
    auto r = export_request_from_json(minimal());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->format, ExportFormat::Gif);
    EXPECT_EQ(r->target_bytes, 5000000u);
    EXPECT_EQ(r->fps, 15u);
    EXPECT_TRUE(r->deleted_frame_indices.empty());
    EXPECT_TRUE(r->gif_removed_ranges.empty());
    EXPECT_FALSE(r->trim_start_secs || r->trim_end_secs || r->output_path || r->crop || r->gif_color_key);
    EXPECT_FALSE(r->overwrite);
    EXPECT_EQ(r->gif_budget_mode, GifBudgetMode::Balanced);
    // colors() and dither_or() stand in for absent members: the first gives 256, the second
    // whatever fallback the caller passes.
    EXPECT_EQ(r->colors(), 256);
    EXPECT_EQ(r->dither_or(GifDither::Bayer), GifDither::Bayer);

    // Null stands for an absent optional member.
    json with_nulls = minimal();
    // These are the optional members by name. A new one is covered by this check only once it is
    // added to the list.
    for (const char* key :
         {"deleted_frame_indices", "gif_removed_ranges", "trim_start_secs", "trim_end_secs", "output_path",
          "overwrite", "crop", "gif_budget_mode", "gif_dither", "gif_colors", "gif_color_key"}) {
        with_nulls[key] = nullptr;
    }
    auto n = export_request_from_json(with_nulls);
    ASSERT_TRUE(n) << n.error().to_string();
    // The requests are compared as a whole, so a null that was read as a zero or an empty text
    // instead of as absent would show.
    EXPECT_EQ(*n, *r);
}

TEST(ExportRequestJson, FullRequestRoundTripsInDeclarationOrder) {
    // Some values would show a field that is too narrow: 4294967296 is 2^32 and needs more than 32
    // bits. 16777215 is 0xFFFFFF, the largest 24-bit colour. The member that the reader does not
    // know is passed over without an error.
    json in = json::parse(R"({
        "format": "webm", "target_bytes": 4294967296, "fps": 120, "keep_audio": true,
        "deleted_frame_indices": [3, 4], "gif_removed_ranges": [{"start_secs": 1, "end_secs": 2.5}],
        "trim_start_secs": 0.5, "trim_end_secs": 9, "output_path": "/tmp/out.webm", "overwrite": true,
        "crop": {"x": 16282, "y": 4, "width": 100, "height": 60}, "gif_budget_mode": "framerate",
        "gif_dither": "none", "gif_colors": 2, "gif_color_key": {"rgb": 16777215, "tolerance": 12},
        "unknown_member": "ignored"
    })");
    auto r = export_request_from_json(in);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->format, ExportFormat::Webm);
    EXPECT_EQ(r->target_bytes, 4294967296ull);
    EXPECT_EQ(r->deleted_frame_indices, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(r->gif_removed_ranges, (std::vector<SourceRange>{{1, 2.5}}));
    EXPECT_EQ(r->trim_end_secs, 9.0);
    EXPECT_EQ(r->crop, (CaptureRect{16282, 4, 100, 60}));
    EXPECT_EQ(r->gif_budget_mode, GifBudgetMode::Framerate);
    EXPECT_EQ(r->dither_or(GifDither::FloydSteinberg), GifDither::None);
    EXPECT_EQ(r->colors(), 2);
    EXPECT_EQ(r->gif_color_key, (GifColorKey{0xFFFFFF, 12}));

    auto out = export_request_to_json(*r);
    // The parsed input keeps its keys sorted by name, so the order found here can only come from
    // the writer. A member added to the request has to appear here in its place.
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "format", "target_bytes", "fps", "keep_audio", "deleted_frame_indices",
                        "gif_removed_ranges", "trim_start_secs", "trim_end_secs", "output_path", "overwrite",
                        "crop", "gif_budget_mode", "gif_dither", "gif_colors", "gif_color_key"}));
    // Goes through text, where the keys are sorted again on parsing, so the reader cannot depend
    // on their order. Nothing may be lost on the way there and back.
    auto back = export_request_from_json(json::parse(out.dump()));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, *r);
    // The nested object keeps its order as well, and the colour stays a plain number instead of
    // turning into hex text.
    EXPECT_EQ(out["gif_color_key"].dump(), R"({"rgb":16777215,"tolerance":12})");
}

TEST(ExportRequestJson, RejectsMissingAndMistypedMembers) {
    struct Case {
        const char* key;
        json value;  // null with `remove` set drops the key
        // Dropping a required member and setting it to null are different faults: without fps the
        // message is a missing field, with a null fps it is a wrong type. Only for optional
        // members does null count as absent.
        bool remove;
        const char* error;
    };
    // Number limits are probed one past the largest value: 4294967296 for 32 bits, 65536 for 16,
    // 256 for 8, and 2147483648 for the signed crop position. A wrong type is told apart from a
    // bad value of the right type, so 29.97 and -1 get different messages. Format names are
    // matched with their case, so GIF is refused. Faults inside a list or an object say where they
    // are, as in gif_removed_ranges[0] or crop.
    const Case cases[] = {
        {"format", nullptr, true, "missing field `format`"},
        {"target_bytes", nullptr, true, "missing field `target_bytes`"},
        {"fps", nullptr, true, "missing field `fps`"},
        {"keep_audio", nullptr, true, "missing field `keep_audio`"},
        {"fps", nullptr, false, "invalid type for `fps`: expected unsigned integer"},
        {"fps", "30", false, "invalid type for `fps`: expected unsigned integer"},
        {"fps", 29.97, false, "invalid type for `fps`: expected unsigned integer"},
        {"fps", -1, false, "invalid value for `fps`: -1 is negative, expected unsigned integer"},
        {"fps", 4294967296ull, false,
         "invalid value for `fps`: 4294967296 does not fit an unsigned 32-bit integer"},
        {"keep_audio", 1, false, "invalid type for `keep_audio`: expected boolean"},
        {"format", "avi", false,
         "invalid value for `format`: `avi`, expected one of \"gif\", \"webm\", \"mp4\""},
        {"format", "GIF", false,
         "invalid value for `format`: `GIF`, expected one of \"gif\", \"webm\", \"mp4\""},
        {"gif_dither", "sierra", false,
         "invalid value for `gif_dither`: `sierra`, expected one of \"floyd_steinberg\", \"bayer\", "
         "\"none\""},
        {"gif_budget_mode", 1, false, "invalid type for `gif_budget_mode`: expected string"},
        {"gif_colors", 65536, false,
         "invalid value for `gif_colors`: 65536 does not fit an unsigned 16-bit integer"},
        {"trim_start_secs", "1.5", false, "invalid type for `trim_start_secs`: expected number"},
        {"output_path", 5, false, "invalid type for `output_path`: expected string"},
        {"deleted_frame_indices", json::array({1, "2"}), false,
         "invalid type for `deleted_frame_indices[1]`: expected unsigned integer"},
        {"gif_removed_ranges", json::object(), false,
         "invalid type for `gif_removed_ranges`: expected array"},
        {"gif_removed_ranges", json::array({json{{"start_secs", 1}}}), false,
         "gif_removed_ranges[0]: missing field `end_secs`"},
        {"crop", json{{"x", 0}, {"y", 0}, {"width", -4}, {"height", 2}}, false,
         "crop: invalid value for `width`: -4 is negative, expected unsigned integer"},
        {"crop", json{{"x", 2147483648ll}, {"y", 0}, {"width", 4}, {"height", 2}}, false,
         "crop: invalid value for `x`: 2147483648 does not fit a signed 32-bit integer"},
        {"gif_color_key", json{{"rgb", 0}, {"tolerance", 256}}, false,
         "gif_color_key: invalid value for `tolerance`: 256 does not fit an unsigned 8-bit integer"},
        {"gif_color_key", "#ff00ff", false, "invalid type for `gif_color_key`: expected object"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh request, so no fault carries over into the next one.
        json in = minimal();
        if (c.remove) {
            in.erase(c.key);
        } else {
            in[c.key] = c.value;
        }
        auto r = export_request_from_json(in);
        ASSERT_FALSE(r) << c.key << " " << c.value.dump();
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // Something other than an object is refused as a whole, so this message names no member.
    EXPECT_EQ(export_request_from_json(json::array()).error().to_string(), "invalid type: expected object");
}

// Out-of-range numbers are refused before any encoding starts, by both commands that encode.
// The clip is 2 s at 160x120 and the folder has no FFmpeg, so a request that got through would
// fail differently.
TEST(ExportRequestBounds, RefusedThroughTheCommandsAndNothingIsWritten) {
    testing::TestApp t;
    // The clip is registered in the state only and no file is written at its path. That lets the
    // folder scan below treat every file it finds as one that a command left behind.
    t.app->state.clip.set(testing::recorded_clip(t.dir / "temp/recording-1.mp4", 2, 160, 120));
    const fs::path out = t.dir / "out.gif";
    const std::string crop = "choose a crop inside 16384 x 16384 pixels, at least 1 pixel wide and high";
    const std::string ranges = "choose removed ranges of 0 seconds or more that end after they start";
    auto rect = [](int x, int y, int w, int h) {
        return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    // json::array keeps the outer list an array, here with one object in it, which is the shape
    // that gif_removed_ranges needs.
    auto range = [](double start, double end) {
        return json::array({{{"start_secs", start}, {"end_secs", end}}});
    };
    // Several bounds are probed one step outside: 0 and 121 for 1 to 120 fps, 1023 for 1 KiB,
    // 4294967297 for 4 GiB. A crop is judged by its far edge too: x 16300 plus width 100 is 16400,
    // past 16384. At 10 fps the 2 s clip has 20 frames, numbered 0 to 19, so 20 is the first index
    // outside.
    struct Case {
        const char* key;
        json value;
        std::string error;  // after "invalid `request`: " unless it needs the clip
    } cases[] = {
        {"fps", 0, "choose an export frame rate from 1 to 120 fps (got 0)"},
        {"fps", 121, "choose an export frame rate from 1 to 120 fps (got 121)"},
        {"fps", 2147483647, "choose an export frame rate from 1 to 120 fps (got 2147483647)"},
        {"target_bytes", 1023, "choose a target size from 1 KiB to 4 GiB (got 1023 bytes)"},
        {"target_bytes", 4294967297ull, "choose a target size from 1 KiB to 4 GiB (got 4294967297 bytes)"},
        {"gif_colors", 1, "choose a GIF palette of 2 to 256 colors (got 1)"},
        {"gif_colors", 257, "choose a GIF palette of 2 to 256 colors (got 257)"},
        {"trim_start_secs", -0.5, "choose trim times of 0 seconds or more (`trim_start_secs` is -0.5)"},
        {"trim_end_secs", std::numeric_limits<double>::infinity(),
         "choose trim times of 0 seconds or more (`trim_end_secs` is inf)"},
        {"gif_removed_ranges", range(1.5, 1), ranges + " (`gif_removed_ranges[0]` is 1.5 to 1)"},
        {"gif_removed_ranges", range(-1, 1), ranges + " (`gif_removed_ranges[0]` is -1 to 1)"},
        {"crop", rect(0, 0, 0, 2), crop + " (got 0 x 2 at 0, 0)"},
        {"crop", rect(-2, 4, 100, 60), crop + " (got 100 x 60 at -2, 4)"},
        {"crop", rect(16300, 0, 100, 60), crop + " (got 100 x 60 at 16300, 0)"},
        {"crop", rect(0, 0, 16386, 16384), crop + " (got 16386 x 16384 at 0, 0)"},
        {"deleted_frame_indices", json::array({3, 20}),
         "deleted frame 20 is past the end of the clip (20 frames at 10 fps)"},
        {"deleted_frame_indices", json::array({4294967295u}),
         "deleted frame 4294967295 is past the end of the clip (20 frames at 10 fps)"},
    };
    for (const char* command : {"export", "render_output_preview"}) {
        for (const auto& c : cases) {
            // Valid apart from the member that the case replaces. The rate of 10 also sets the
            // frame count of 20 that the deleted-frame messages name.
            json request = {{"format", "gif"},
                            {"target_bytes", 1048576},
                            {"fps", 10},
                            {"keep_audio", false},
                            {"output_path", out.string()}};
            request[c.key] = c.value;
            // The request is handed over as a JSON value and not as text. This matters for the
            // infinite trim end: written out as text it would turn into null, count as absent and
            // not be refused.
            auto r = invoke_command(*t.app, command, json{{"request", request}});
            ASSERT_FALSE(r) << command << " " << c.key << " " << c.value.dump();
            // Deleted frames can be judged only against the length of the clip, which the request
            // does not carry. The message for them therefore comes without the prefix that marks a
            // fault in the request itself.
            const bool needs_clip = std::string_view(c.key) == "deleted_frame_indices";
            EXPECT_EQ(r.error().to_string(), (needs_clip ? "" : "invalid `request`: ") + c.error)
                << command << " " << c.key;
        }
        // Nothing at the destination, no half-made review or staging file anywhere.
        EXPECT_FALSE(fs::exists(out)) << command;
        // Folders may remain, files may not. The scan runs after all cases of one command, so a
        // failure names the command and the file but not the case.
        for (const auto& e : fs::recursive_directory_iterator(t.dir.path()))
            EXPECT_TRUE(e.is_directory()) << command << " left " << e.path();
    }
}

// These two commands report the broken bound alone, without the prefix that the encoding commands
// put before it. Clip size and length come with the request, so no clip is registered in the
// state.
TEST(ExportRequestBounds, EstimatesTakeTheSameBounds) {
    testing::TestApp t;
    const json estimate = {{"format", "gif"},   {"fps", 10},         {"target_bytes", 1048576},
                           {"gif_colors", 64},  {"clip_width", 640}, {"clip_height", 360},
                           {"duration_secs", 4}};
    struct Case {
        const char* key;
        json value;
        std::string error;
    } cases[] = {
        {"fps", 2147483647, "choose an export frame rate from 1 to 120 fps (got 2147483647)"},
        {"fps", 0, "choose an export frame rate from 1 to 120 fps (got 0)"},
        {"gif_colors", 1, "choose a GIF palette of 2 to 256 colors (got 1)"},
        {"clip_width", 20000, "choose a clip size of at most 16384 x 16384 pixels (got 20000 x 360)"},
        {"duration_secs", -1, "choose a duration of 0 seconds or more (got -1)"},
    };
    for (const char* command : {"estimate_gif_params", "estimate_gif_params_table"}) {
        // The unchanged request has to pass first. Otherwise the refusals below could come from
        // some other member and would prove nothing about the one that was changed.
        ASSERT_TRUE(invoke_command(*t.app, command, json{{"request", estimate}})) << command;
        for (const auto& c : cases) {
            json request = estimate;
            request[c.key] = c.value;
            auto r = invoke_command(*t.app, command, json{{"request", request}});
            ASSERT_FALSE(r) << command << " " << c.key;
            EXPECT_EQ(r.error().to_string(), c.error) << command << " " << c.key;
        }
    }
    // The target size is tried on estimate_gif_params alone, outside the loop, because a table
    // covers a range of targets of its own. Ten bytes are far below the 1 KiB minimum.
    json small_target = estimate;
    small_target["target_bytes"] = 10;
    auto tiny = invoke_command(*t.app, "estimate_gif_params", json{{"request", small_target}});
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().to_string(), "choose a target size from 1 KiB to 4 GiB (got 10 bytes)");
}

}  // namespace
}  // namespace marbloft
