// The session commands on the fake screen, sound and mouse, with the real FFmpeg encoding.
#include "capture/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "capture/segment.hpp"
#include "config/paths.hpp"
#include "platform/fake/capture_devices.hpp"
#include "platform/process.hpp"
#include "state/guards.hpp"
#include "support/media_probe.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs commands by name against an app whose devices are fakes. The casts are unchecked and hold
// only while TestApp installs these fake types. The references are bound in declaration order, so
// t must stay first and app second.
struct SessionFixture : ::testing::Test {
    testing::TestApp t;
    App& app = *t.app;
    FakeDisplays& displays = static_cast<FakeDisplays&>(*app.platform.displays);
    SyntheticFrames& frames = static_cast<SyntheticFrames&>(*app.platform.frames);
    ToneLoopback& tone = static_cast<ToneLoopback&>(*app.platform.audio);
    ScriptedInput& input = static_cast<ScriptedInput&>(*app.platform.input);

    SessionFixture() {
        // A small screen keeps the encoder quick.
        Monitor m;
        m.name = "FAKE-1";
        // The odd size is deliberate input: the clips are expected at 320x240, each side rounded
        // down to an even number.
        m.bounds = {0, 0, 321, 241};
        m.refresh_hz = 60;
        m.primary = true;
        displays.set_monitors({m});
        fs::create_directories(t.dir / "bin");
        testing::place_test_ffmpeg(t.dir.path());
    }

    Result<Json> call(std::string_view name, const nlohmann::json& args = nullptr) {
        return invoke_command(app, name, args);
    }
    // Folds both outcomes into one string, so a command that unexpectedly works shows up as
    // "succeeded" in the failure message. It also lets a test expect success through the same
    // comparison.
    std::string error_of(std::string_view name, const nlohmann::json& args = nullptr) {
        auto r = call(name, args);
        return r ? "succeeded" : r.error().to_string();
    }
    // Builds the arguments for start_capture. Only the audio and cursor keys are given; the other
    // options take their defaults.
    static nlohmann::json options(bool audio, bool cursor = true) {
        return {{"request", {{"options", {{"capture_audio", audio}, {"capture_cursor", cursor}}}}}};
    }
};

std::string probe_streams(const fs::path& file) {
    return testing::probe_media(file).stream_lines();
}

TEST_F(SessionFixture, CommandsThatDoNotFitTheStateFailWithTheirTexts) {
    EXPECT_EQ(error_of("pause_capture"), "no capture in progress");
    EXPECT_EQ(error_of("resume_capture"), "no session to resume");
    EXPECT_EQ(error_of("stop_capture"), "no session to stop");
    EXPECT_EQ(error_of("restart_audio_capture"), "resume recording before retrying audio");
    // The corner lies inside the monitor, so it is the width of 1 that makes this region unusable.
    EXPECT_EQ(error_of("start_capture",
                       {{"request", {{"crop", {{"x", 5}, {"y", 5}, {"width", 1}, {"height", 50}}}}}}),
              "the capture region is outside the selected monitor or too small");
    EXPECT_EQ(error_of("start_capture", {{"request", {{"crop", {{"x", 5}}}}}}), "crop: missing field `y`");
    {
        // Holds the lock a running capture command would hold. The commands must fail at once
        // instead of waiting: this same thread owns the lock, so a wait would never end.
        std::unique_lock held(app.state.capture_op);
        EXPECT_EQ(error_of("start_capture"), "a capture operation is already in progress");
        EXPECT_EQ(error_of("discard_clip"), "a capture operation is already in progress");
    }
    // A token in this slot stands for a preview or export in progress. It is cleared again below,
    // otherwise it could hide the thumbnail check that follows.
    app.state.output_job.set(CancelToken{});
    EXPECT_EQ(error_of("start_capture"), "wait for the current output operation");
    EXPECT_EQ(error_of("discard_clip"), "wait for the current preview or export");
    app.state.output_job.set(std::nullopt);
    {
        std::unique_lock held(app.state.thumbnails_op);
        EXPECT_EQ(error_of("start_capture"), "wait for thumbnail generation to finish");
    }
    fs::remove(paths::ffmpeg(t.dir.path()));
    EXPECT_EQ(error_of("start_capture"), busy::ffmpeg_missing_text());
    // Discarding needs neither a clip nor the encoder, which has just been removed.
    EXPECT_EQ(error_of("discard_clip"), "succeeded");
}

TEST_F(SessionFixture, PausedTimeIsLeftOutAndClicksMoveToSessionTime) {
    // How long the segments can have lasted at most: each from before the command that opens it
    // to after the one that closes it. (A segment's time includes the start of its encoder, which
    // takes a few milliseconds here and a few hundred under a busy Wine.)
    Clock::duration recorded{};
    auto opened = Clock::now();
    ASSERT_TRUE(call("start_capture", options(true)));
    EXPECT_EQ(error_of("start_capture"), "a capture is already running");
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(call("pause_capture"));
    recorded += Clock::now() - opened;
    EXPECT_EQ(error_of("pause_capture"), "no capture in progress");
    EXPECT_EQ(error_of("restart_audio_capture"), "resume recording before retrying audio");
    std::this_thread::sleep_for(500ms);  // paused: not counted

    opened = Clock::now();
    ASSERT_TRUE(call("resume_capture"));
    EXPECT_EQ(error_of("resume_capture"), "a capture is already running");
    input.click(40, 30);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(input.drained());
    ASSERT_TRUE(call("pause_capture"));
    recorded += Clock::now() - opened;
    opened = Clock::now();
    ASSERT_TRUE(call("resume_capture"));
    std::this_thread::sleep_for(300ms);

    auto session = app.state.session.get();
    ASSERT_TRUE(session);
    std::vector<std::string> names;
    for (const auto& s : session->segments) names.push_back(s.filename().string());
    for (const auto& a : session->audio_segments) names.push_back(a.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"segment-001.mp4", "segment-002.mp4", "audio-001.pcm",
                                               "audio-002.pcm"}));
    const double first_segment = session->segment_ends.at(1);

    auto clip = call("stop_capture");
    recorded += Clock::now() - opened;
    ASSERT_TRUE(clip) << clip.error().to_string();
    EXPECT_FALSE(app.state.session.get());
    EXPECT_TRUE(app.state.clip.get());
    EXPECT_TRUE(app.state.clip_unsaved);
    // Three segments of at least 0.4, 0.3 and 0.3 s; a clock that went on through the 0.5 s
    // pause would pass the most the segments can have lasted.
    const double duration = (*clip)["duration_secs"];
    EXPECT_GE(duration, 1.0);
    EXPECT_LE(duration, std::chrono::duration<double>(recorded).count());
    EXPECT_EQ((*clip)["width"], 320);
    EXPECT_EQ((*clip)["height"], 240);
    EXPECT_EQ((*clip)["monitor_width"], 320);
    EXPECT_TRUE((*clip)["crop"].is_null());
    ASSERT_EQ((*clip)["clicks"].size(), 1u);
    const auto& click = (*clip)["clicks"][0];
    EXPECT_EQ(click["x"], 40);
    EXPECT_EQ(click["button"], "Left");
    EXPECT_GE(click["time_secs"].get<double>(), first_segment);
    EXPECT_LT(click["time_secs"].get<double>(), first_segment + 0.3);

    const fs::path file = (*clip)["temp_path"].get<std::string>();
    EXPECT_EQ(probe_streams(file), "video,320,240\naudio\n");
    for (const char* gone : {"segment-001.mp4", "segment-003.mp4", "audio-001.pcm", "video-concat.mp4"})
        EXPECT_FALSE(fs::exists(t.dir / "temp" / gone)) << gone;

    EXPECT_TRUE(call("discard_clip"));
    EXPECT_FALSE(app.state.clip.get());
    EXPECT_FALSE(app.state.clip_unsaved);
}

// A pause pressed at once after a resume still ends a segment the encoder can finish: an
// encoder that was given no picture fails, and the pause with it.
TEST_F(SessionFixture, APauseAtOnceAfterAResumeSucceeds) {
    // Each round gives the pause a new chance to arrive before the first picture. Only the first
    // round starts a recording; the later ones resume it, so the clip is joined from eight very
    // short segments.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(call(i == 0 ? "start_capture" : "resume_capture", options(false, false)));
        auto paused = call("pause_capture");
        ASSERT_TRUE(paused) << "pause " << i << ": " << paused.error().to_string();
    }
    // Stopping while paused has no running segment to end and builds the clip from the finished
    // ones.
    auto clip = call("stop_capture");
    ASSERT_TRUE(clip) << clip.error().to_string();
    EXPECT_EQ(probe_streams((*clip)["temp_path"].get<std::string>()), "video,320,240\n");
}

TEST_F(SessionFixture, StartWhilePausedDropsThePausedRecording) {
    ASSERT_TRUE(call("start_capture", options(false, false)));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(call("pause_capture"));
    EXPECT_TRUE(fs::exists(t.dir / "temp/segment-001.mp4"));
    EXPECT_EQ(error_of("restart_audio_capture"), "resume recording before retrying audio");

    // No resume comes first: the paused session is dropped and a new one begins. Audio is not
    // mentioned, so it is off by default, which gives the audio restart below a different refusal
    // from the paused one.
    ASSERT_TRUE(call("start_capture", {{"request",
                                        {{"crop", {{"x", 100}, {"y", 50}, {"width", 101}, {"height", 61}}},
                                         {"options", {{"capture_cursor", false}}}}}}));
    EXPECT_EQ(error_of("restart_audio_capture"), "audio is not enabled for this recording");
    input.click(1, 1);
    std::this_thread::sleep_for(200ms);
    auto clip = call("stop_capture");
    ASSERT_TRUE(clip) << clip.error().to_string();
    EXPECT_LT((*clip)["duration_secs"].get<double>(), 1.0);  // only the new recording
    // The clip reports the region as it was requested, 101x61, while the video itself is 100x60
    // because its sides are rounded down to even numbers.
    EXPECT_EQ((*clip)["crop"].dump(), R"({"x":100,"y":50,"width":101,"height":61})");
    EXPECT_EQ((*clip)["width"], 100);
    EXPECT_EQ((*clip)["clicks"], nlohmann::json::array());  // cursor off: no clicks
    EXPECT_EQ(probe_streams((*clip)["temp_path"].get<std::string>()), "video,100,60\n");
    EXPECT_EQ(error_of("stop_capture"), "no session to stop");
}

TEST_F(SessionFixture, AudioFailuresNeverFailTheRecording) {
    // Opening the sound device fails, yet the start must succeed. The failure reaches the user as
    // an event, and clearing the setting before the restart lets the retry work.
    tone.configure({.open_error = Error("no sink").context("GetDefaultAudioEndpoint")});
    ASSERT_TRUE(call("start_capture", options(true)));
    tone.configure({});
    ASSERT_TRUE(call("restart_audio_capture"));  // retried: the next piece number
    std::this_thread::sleep_for(300ms);
    auto session = app.state.session.get();
    // The failed attempt used up number 1 and the retry took 2, so the next piece is 3. Numbers
    // are not handed out again after a failure.
    EXPECT_EQ(session->next_audio_index, 3u);
    auto clip = call("stop_capture");
    ASSERT_TRUE(clip) << clip.error().to_string();
    EXPECT_EQ(probe_streams((*clip)["temp_path"].get<std::string>()), "video,320,240\naudio\n");
    EXPECT_EQ(t.events->front(),
              R"(audio-failed "audio capture initialization failed: GetDefaultAudioEndpoint: no sink")");
    EXPECT_EQ(t.events->back(), "audio-recovered null");
}

TEST_F(SessionFixture, FrameSourceFailures) {
    frames.configure({.open_error = Error("cannot open the X display :9")});
    EXPECT_EQ(error_of("start_capture"), "capture start: cannot open the X display :9");
    EXPECT_FALSE(app.state.session.get());

    // The screen changes size mid-segment: the segment keeps the frames before the change.
    frames.configure({.size_after_change = std::pair{640u, 480u}, .change_after_frames = 5});
    ASSERT_TRUE(call("start_capture", options(false)));
    std::this_thread::sleep_for(500ms);
    auto clip = call("stop_capture");
    ASSERT_TRUE(clip) << clip.error().to_string();

    // A screen that stops changing: few frames, but the segment lasts until the stop.
    frames.configure({.static_after_frames = 2});
    ASSERT_TRUE(call("start_capture", options(false)));
    std::this_thread::sleep_for(800ms);
    auto still = call("stop_capture");
    ASSERT_TRUE(still) << still.error().to_string();
    const fs::path still_file = (*still)["temp_path"].get<std::string>();
    EXPECT_EQ(testing::video_packet_times(still_file).size(),
              3u);  // two frames and the last again at the stop
    EXPECT_GT(testing::probe_media(still_file).duration_secs, 0.7);

    // A source that sends pictures only on change (a screen-cast stream): while the screen rests
    // the last picture is repeated whenever a frame of the stream's rate is due.
    frames.configure({.static_after_frames = 2, .only_on_change = true});
    ASSERT_TRUE(call("start_capture", options(false)));
    std::this_thread::sleep_for(800ms);
    auto resting = call("stop_capture");
    ASSERT_TRUE(resting) << resting.error().to_string();
    // 60 a second asked, 2 sent, and the last one at the stop: in between, the loop repeats the
    // picture whenever one is due, as often as its waits let it. It waits up to 20 ms for a new
    // picture (about 50 a second), and a busy machine wakes it later (about 25 a second in a
    // full parallel run under Wine, 16 at the worst seen). Without repeats there are none.
    const auto times = testing::video_packet_times((*resting)["temp_path"].get<std::string>());
    ASSERT_GE(times.size(), 3u);
    const double rested = times.back() - times[1];
    EXPECT_GT(rested, 0.4);
    EXPECT_GE(static_cast<double>(times.size() - 3), rested * 10)
        << times.size() << " packets, resting for " << rested << " s";

    // One that never sends a picture ends the recording after a bounded wait.
    frames.configure({.static_after_frames = 0, .only_on_change = true});
    ASSERT_TRUE(call("start_capture", options(false)));
    std::this_thread::sleep_for(5500ms);
    EXPECT_THAT(error_of("stop_capture"), ::testing::HasSubstr("the screen sent no picture to record"));
}

TEST(SessionRequest, OptionsTakeDefaultsForMissingKeys) {
    auto r = start_request_from_json({{"options", {{"capture_audio", true}}}});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->crop);
    ASSERT_TRUE(r->options);
    EXPECT_EQ(r->options->default_fps, 30u);
    EXPECT_TRUE(r->options->capture_audio);
    EXPECT_TRUE(r->options->capture_cursor);
    // Defaults are for missing keys only. A present key with a value that does not fit, or options
    // that are not an object, fails the whole request.
    EXPECT_FALSE(start_request_from_json({{"options", {{"capture_quality", "best"}}}}));
    EXPECT_FALSE(start_request_from_json({{"options", 5}}));
    // No request at all is valid and leaves the options unset, which differs from an empty set of
    // options filled with defaults.
    auto empty = start_request_from_json(nullptr);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->options);
}

}  // namespace
}  // namespace marbloft
