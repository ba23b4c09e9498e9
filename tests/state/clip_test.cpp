/*
 * Checks the JSON form of a recorded clip in three ways: against exact text, by a round trip, and
 * by damaging one field of valid JSON at a time and matching the error message.
 */
#include "state/clip.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

TEST(RecordedClipJson, WritesKeysInOrderAndReadsBack) {
    RecordedClip clip;
    clip.temp_path = "/app/temp/recording-1700000000123.mp4";
    clip.duration_secs = 4.25;
    clip.width = 1920;
    clip.height = 960;
    clip.monitor_width = 2560;
    clip.monitor_height = 1440;
    clip.clicks = {{0.5, -3, 7, MouseButton::Left}, {1.25, 100, 200, MouseButton::Middle}};

    // Compared as text, so the key order counts, and an empty crop has to be written as null
    // rather than left out.
    EXPECT_EQ(recorded_clip_to_json(clip).dump(),
              R"({"temp_path":"/app/temp/recording-1700000000123.mp4","duration_secs":4.25,"width":1920,)"
              R"("height":960,"monitor_width":2560,"monitor_height":1440,"crop":null,"clicks":[)"
              R"({"time_secs":0.5,"x":-3,"y":7,"button":"Left"},)"
              R"({"time_secs":1.25,"x":100,"y":200,"button":"Middle"}]})");

    for (auto crop :
         {std::optional<CaptureRect>{}, std::optional<CaptureRect>{CaptureRect{-10, 20, 640, 480}}}) {
        clip.crop = crop;
        // Parsing into plain nlohmann::json sorts the keys by name, so reading back cannot depend
        // on the order they were written in.
        auto back = recorded_clip_from_json(nlohmann::json::parse(recorded_clip_to_json(clip).dump()));
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, clip);
    }
}

TEST(RecordedClipJson, RejectsMalformedClicksAndMissingKeys) {
    RecordedClip clip;
    clip.clicks = {{0.5, 1, 2, MouseButton::Right}};
    auto base = nlohmann::json::parse(recorded_clip_to_json(clip).dump());

    auto wrong_button = base;
    // Button names are case-sensitive. The error starts with the index of the click, so a bad
    // entry can be found in a long list.
    wrong_button["clicks"][0]["button"] = "left";
    EXPECT_EQ(
        recorded_clip_from_json(wrong_button).error().to_string(),
        "clicks[0]: invalid value for `button`: `left`, expected one of \"Left\", \"Right\", \"Middle\"");

    auto no_crop = base;
    // A null crop is valid but an absent key is not, so the reader tells the two apart.
    no_crop.erase("crop");
    EXPECT_EQ(recorded_clip_from_json(no_crop).error().to_string(), "missing field `crop`");

    auto no_time = base;
    no_time["clicks"][0].erase("time_secs");
    EXPECT_EQ(recorded_clip_from_json(no_time).error().to_string(), "clicks[0]: missing field `time_secs`");

    EXPECT_EQ(
        click_event_from_json(nlohmann::json{{"time_secs", 1}, {"x", 1}, {"y", 2.5}, {"button", "Left"}})
            .error()
            .to_string(),
        "invalid type for `y`: expected integer");
}

}  // namespace
}  // namespace marbloft
