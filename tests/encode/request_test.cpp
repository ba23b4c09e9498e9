#include "encode/request.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

using nlohmann::json;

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
    EXPECT_EQ(r->colors(), 256);
    EXPECT_EQ(r->dither_or(GifDither::Bayer), GifDither::Bayer);

    // Null stands for an absent optional member.
    json with_nulls = minimal();
    for (const char* key :
         {"deleted_frame_indices", "gif_removed_ranges", "trim_start_secs", "trim_end_secs", "output_path",
          "overwrite", "crop", "gif_budget_mode", "gif_dither", "gif_colors", "gif_color_key"}) {
        with_nulls[key] = nullptr;
    }
    auto n = export_request_from_json(with_nulls);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, *r);
}

TEST(ExportRequestJson, FullRequestRoundTripsInDeclarationOrder) {
    json in = json::parse(R"({
        "format": "webm", "target_bytes": 18446744073709551615, "fps": 30, "keep_audio": true,
        "deleted_frame_indices": [3, 4], "gif_removed_ranges": [{"start_secs": 1, "end_secs": 2.5}],
        "trim_start_secs": 0.5, "trim_end_secs": 9, "output_path": "/tmp/out.webm", "overwrite": true,
        "crop": {"x": -2, "y": 4, "width": 100, "height": 60}, "gif_budget_mode": "framerate",
        "gif_dither": "none", "gif_colors": 64, "gif_color_key": {"rgb": 16777215, "tolerance": 12},
        "unknown_member": "ignored"
    })");
    auto r = export_request_from_json(in);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->format, ExportFormat::Webm);
    EXPECT_EQ(r->target_bytes, 18446744073709551615ull);
    EXPECT_EQ(r->deleted_frame_indices, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(r->gif_removed_ranges, (std::vector<SourceRange>{{1, 2.5}}));
    EXPECT_EQ(r->trim_end_secs, 9.0);
    EXPECT_EQ(r->crop, (CaptureRect{-2, 4, 100, 60}));
    EXPECT_EQ(r->gif_budget_mode, GifBudgetMode::Framerate);
    EXPECT_EQ(r->dither_or(GifDither::FloydSteinberg), GifDither::None);
    EXPECT_EQ(r->colors(), 64);
    EXPECT_EQ(r->gif_color_key, (GifColorKey{0xFFFFFF, 12}));

    auto out = export_request_to_json(*r);
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "format", "target_bytes", "fps", "keep_audio", "deleted_frame_indices",
                        "gif_removed_ranges", "trim_start_secs", "trim_end_secs", "output_path", "overwrite",
                        "crop", "gif_budget_mode", "gif_dither", "gif_colors", "gif_color_key"}));
    auto back = export_request_from_json(json::parse(out.dump()));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, *r);
    EXPECT_EQ(out["gif_color_key"].dump(), R"({"rgb":16777215,"tolerance":12})");
}

TEST(ExportRequestJson, RejectsMissingAndMistypedMembers) {
    struct Case {
        const char* key;
        json value;  // null with `remove` set drops the key
        bool remove;
        const char* error;
    };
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
    EXPECT_EQ(export_request_from_json(json::array()).error().to_string(), "invalid type: expected object");
}

}  // namespace
}  // namespace marbloft
