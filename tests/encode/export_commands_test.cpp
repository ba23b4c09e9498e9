#include "encode/export_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/commands.hpp"
#include "config/paths.hpp"
#include "ffmpeg_fixtures.hpp"
#include "state/guards.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;
using testing::write_text;

// Writes the arguments out as text and parses them into a plain nlohmann::json, so a command sees
// what it would get from parsed JSON text. Passing nullptr as the arguments sends a JSON null.
Result<Json> call(TestApp& t, std::string_view name, const Json& args) {
    return invoke_command(*t.app, name, nlohmann::json::parse(args.dump()));
}

// A success is turned into text as well, so a comparison with an expected error fails with the
// unexpected result in its message instead of reading an error that is not there.
std::string error_of(const Result<Json>& r) {
    return r ? "(success) " + r->dump() : r.error().to_string();
}

// A missing folder gives the same empty list as an empty one, because the iterator's error ends
// the loop. An expected empty list therefore says nothing about whether the folder itself exists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with fixed lists.
    std::sort(out.begin(), out.end());
    return out;
}

// An application folder with bin/ffmpeg and a recorded 2-second 160x120 clip.
struct ExportFixture : ::testing::Test {
    TestApp t;
    fs::path clip_file;

    // FFmpeg has to be in place and the clip recorded before a test body runs; tests that need
    // either one absent take it away themselves.
    void SetUp() override {
        testing::place_test_ffmpeg(t.dir.path());
        fs::create_directories(t.dir / "temp");
        clip_file =
            testing::make_media(t.dir / "temp/recording-1.mp4", "testsrc2=size=160x120:rate=10:duration=2");
        set_clip(clip_file);
    }

    // The length and size are fixed at 2 seconds and 160x120, so a file passed here should have
    // been made with those values. Trim checks depend on them.
    void set_clip(const fs::path& file) { t.app->state.clip.set(testing::recorded_clip(file, 2, 160, 120)); }

    // Replaces bin/ffmpeg with a stand-in that runs the real one, first making `marker` and
    // sleeping when an argument contains `when`.
    void pause_ffmpeg_when(const std::string& when, const fs::path& marker) {
        namespace step = testing::step;
        fs::remove(paths::ffmpeg(t.dir.path()));
        testing::write_program(paths::ffmpeg(t.dir.path()),
                               {step::if_arg(when, step::append(marker, "")),
                                step::if_arg(when, step::sleep_ms(1000)), step::run(testing::kTestFfmpeg)});
    }

    // Leaves out `overwrite`, which the commands then treat as false; tests that want to replace a
    // file add the key themselves.
    static Json request(const char* format, const fs::path& output, std::uint64_t target = 2'000'000) {
        return Json{{"format", format},
                    {"target_bytes", target},
                    {"fps", 10},
                    {"keep_audio", false},
                    {"output_path", output.string()}};
    }
    // The trailing space ends the event name, so an event whose name merely begins the same way is
    // not counted.
    std::size_t progress_events() const {
        return std::count_if(t.events->begin(), t.events->end(),
                             [](const std::string& e) { return e.starts_with("encode-progress "); });
    }
};

TEST_F(ExportFixture, ExportsIntoPlaceAndReportsTheResult) {
    // Set beforehand so that finding it false later shows the export cleared it.
    t.app->state.clip_unsaved = true;
    const fs::path dest = t.dir / "out/clip.gif";
    // The requested name ends in .mov but the format is gif, so the result lands in clip.gif.
    auto r = call(t, "export", {{"request", request("gif", t.dir / "out/clip.mov")}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ((*r)["output_path"], dest.string());
    EXPECT_EQ((*r)["size_bytes"], fs::file_size(dest));
    EXPECT_EQ((*r)["target_bytes"], 2'000'000);
    EXPECT_EQ((*r)["met_target"], true);
    // A staging file left beside the result would show up as a second name here.
    EXPECT_EQ(names_in(t.dir / "out"), std::vector<std::string>{"clip.gif"});
    EXPECT_FALSE(t.app->state.clip_unsaved);
    EXPECT_GT(progress_events(), 0u);
    // The job slot has to be empty again, or the next export would be refused as already running.
    EXPECT_FALSE(t.app->state.output_job.get());

    // Again without overwrite: refused before encoding, nothing left behind; with it: replaced.
    r = call(t, "export", {{"request", request("gif", dest)}});
    EXPECT_EQ(error_of(r), "the output file already exists");
    // The format decides the extension, so this mp4 request for clip.gif is written to clip.mp4
    // and the folder then holds both files.
    Json again = request("mp4", t.dir / "out/clip.gif");
    again["overwrite"] = true;
    r = call(t, "export", {{"request", again}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(names_in(t.dir / "out"), (std::vector<std::string>{"clip.gif", "clip.mp4"}));
}

TEST_F(ExportFixture, ChecksRunInOrderAndLeaveNoStagingFile) {
    // An existing destination and no clip give two reasons to refuse; the error that comes back
    // shows which check runs first.
    write_text(t.dir / "out/taken.gif", "x");
    t.app->state.clip.set(nullptr);
    // The destination is checked before the clip.
    EXPECT_EQ(error_of(call(t, "export", {{"request", request("gif", t.dir / "out/taken.gif")}})),
              "the output file already exists");
    EXPECT_EQ(error_of(call(t, "export", {{"request", request("gif", t.dir / "out/new.gif")}})),
              "no recorded clip available");
    // Folders made for the destination go again when the export fails.
    EXPECT_EQ(error_of(call(t, "export", {{"request", request("gif", t.dir / "out/made/for/it.gif")}})),
              "no recorded clip available");
    // Checking the topmost new folder covers the whole chain made/for, while `out`, which was
    // there before, stays.
    EXPECT_FALSE(fs::exists(t.dir / "out/made"));
    set_clip(clip_file);
    EXPECT_EQ(error_of(call(t, "export", {{"request", request("mp4", clip_file)}})),
              "the output file already exists");
    // Without overwrite the recording is refused just for existing. Allowing overwrite gets past
    // that check and reaches the one that protects the recording.
    Json onto_recording = request("mp4", clip_file);
    onto_recording["overwrite"] = true;
    EXPECT_EQ(error_of(call(t, "export", {{"request", onto_recording}})),
              "choose a destination outside the recording and preview files");
    // The clip lasts 2 seconds, so an end at 3 lies beyond it.
    Json bad_trim = request("gif", t.dir / "out/new.gif");
    bad_trim["trim_end_secs"] = 3;
    EXPECT_EQ(error_of(call(t, "export", {{"request", bad_trim}})), "choose a valid trim range");
    EXPECT_EQ(names_in(t.dir / "out"), std::vector<std::string>{"taken.gif"});

    // Another output job running.
    t.app->state.output_job.set(CancelToken());
    // A token in the slot is all that marks a job as running; no thread is needed. Exports and
    // review renders share the slot, so both are refused.
    EXPECT_EQ(error_of(call(t, "export", {{"request", request("gif", t.dir / "out/new.gif")}})),
              "an export or preview is already running");
    EXPECT_EQ(error_of(call(t, "render_output_preview", {{"request", request("gif", "")}})),
              "an export or preview is already running");
    // Must be emptied again, or the remaining exports would stop at the busy check.
    t.app->state.output_job.set(std::nullopt);

    // A malformed request is refused before any check.
    EXPECT_EQ(error_of(call(t, "export", {{"request", {{"format", "avi"}}}})).rfind("invalid `request`", 0),
              0u);

    // Without FFmpeg the job says which file is missing and how to get it.
    fs::remove(paths::ffmpeg(t.dir.path()));
    auto missing = call(t, "export", {{"request", request("webm", t.dir / "out/new.webm")}});
    EXPECT_EQ(error_of(missing), busy::ffmpeg_missing_text());
    EXPECT_EQ(names_in(t.dir / "out"), std::vector<std::string>{"taken.gif"});
}

TEST_F(ExportFixture, ReviewIsSavedTwiceWithoutEncodingAndReplacedByTheNextOne) {
    // The output path is not used for a review: the file goes into temp under a generated name
    // that is also its id.
    auto review = call(t, "render_output_preview", {{"request", request("gif", "ignored.gif")}});
    ASSERT_TRUE(review) << review.error().to_string();
    const std::string id = (*review)["id"];
    const fs::path review_file = (*review)["path"].get<std::string>();
    EXPECT_EQ(review_file.parent_path(), t.dir / "temp");
    EXPECT_EQ(review_file.filename(), id);
    EXPECT_TRUE(id.starts_with("output-review-"));
    EXPECT_EQ((*review)["format"], "gif");
    EXPECT_EQ((*review)["size_bytes"], fs::file_size(review_file));
    EXPECT_GT((*review)["width"].get<int>(), 0);
    EXPECT_GT((*review)["duration_secs"].get<double>(), 1.5);
    EXPECT_FALSE(fs::exists(t.dir / "ignored.gif"));

    // Taken after the render, so that an unchanged count later proves the two saves did not encode
    // again.
    const auto events_after_render = progress_events();
    const std::string bytes = testing::read_text(review_file);
    // The names have no extension and are relative: each gets .gif from the review's format and
    // lands under the application folder, in a subfolder that does not exist yet.
    for (const char* name : {"a/first", "b/second"}) {
        auto saved =
            call(t, "save_output_preview", {{"previewId", id}, {"outputPath", name}, {"overwrite", false}});
        ASSERT_TRUE(saved) << saved.error().to_string();
        const fs::path dest = t.dir / (std::string(name) + ".gif");
        EXPECT_EQ((*saved)["output_path"], dest.string());
        // Equal bytes show a copy, and the second round shows that the first save left the review
        // file where it was.
        EXPECT_EQ(testing::read_text(dest), bytes);
        EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{dest.filename().string()});
    }
    EXPECT_EQ(progress_events(), events_after_render);
    EXPECT_EQ(error_of(call(t, "save_output_preview", {{"previewId", id}, {"outputPath", "a/first"}})),
              "the output file already exists");
    EXPECT_EQ(error_of(call(t, "save_output_preview",
                            {{"previewId", id}, {"outputPath", review_file.string()}, {"overwrite", true}})),
              "choose a destination outside the recording and preview files");
    ASSERT_TRUE(call(t, "open_output_preview", {{"previewId", id}}));
    EXPECT_EQ(t.desktop->calls().back().what, "open_file");
    EXPECT_EQ(t.desktop->calls().back().argument, review_file.string());

    // A second review replaces the first and its file.
    auto second = call(t, "render_output_preview", {{"request", request("webm", "")}});
    ASSERT_TRUE(second) << second.error().to_string();
    auto reviews = names_in(t.dir / "temp");
    // The temp folder also holds the recording, so only the review files are compared.
    std::erase_if(reviews, [](const std::string& n) { return !n.starts_with("output-review-"); });
    EXPECT_EQ(reviews, std::vector<std::string>{(*second)["id"].get<std::string>()});
    EXPECT_EQ(error_of(call(t, "open_output_preview", {{"previewId", id}})), kPreviewUnavailable);

    // A new recording makes the stored review unusable.
    set_clip(testing::make_media(t.dir / "temp/recording-2.mp4", "testsrc2=size=160x120:rate=10:duration=2"));
    // The review file is still on disk, as the next step asserts; it is refused because the
    // current clip is no longer the one it was rendered from.
    EXPECT_EQ(error_of(call(t, "save_output_preview", {{"previewId", (*second)["id"]}, {"outputPath", "c"}})),
              kPreviewUnavailable);

    // Discarding the clip deletes the stored review file with it.
    const fs::path second_file = (*second)["path"].get<std::string>();
    // Makes sure the file exists before the discard, so its absence afterwards means something.
    ASSERT_TRUE(fs::exists(second_file));
    ASSERT_TRUE(call(t, "discard_clip", nullptr));
    EXPECT_FALSE(fs::exists(second_file));
}

TEST_F(ExportFixture, CancelLeavesNothingBehind) {
    // During the encode: an export and a review render both report the encoder's cancellation.
    const fs::path marker = t.dir / "encoding";
    pause_ffmpeg_when("paletteuse", marker);
    for (const char* command : {"export", "render_output_preview"}) {
        fs::remove(marker);
        // The command does not return until its job ends, so it runs on a second thread while this
        // one waits for the marker.
        auto running = std::async(std::launch::async, [&] {
            return call(t, command, {{"request", request("gif", t.dir / "out/c.gif")}});
        });
        while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(call(t, "cancel_export", Json::object()));
        // Waiting for the result here also ends the job before the next round starts and before
        // the folders are inspected.
        EXPECT_EQ(error_of(running.get()), "export cancelled") << command;
    }
    EXPECT_EQ(names_in(t.dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(names_in(t.dir / "temp"), std::vector<std::string>{"recording-1.mp4"});

    // During the review's inspection: the render finishes, then reports the cancellation.
    fs::remove(marker);
    // Reviews are inspected through FFmpeg's framecrc output. With this trigger the encode runs at
    // full speed and the pause comes after it, which is why the expected text differs from the one
    // above.
    pause_ffmpeg_when("framecrc", marker);
    auto running = std::async(std::launch::async, [&] {
        return call(t, "render_output_preview", {{"request", request("gif", "")}});
    });
    while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel_export(*t.app);
    EXPECT_EQ(error_of(running.get()), "preview cancelled");
    EXPECT_EQ(names_in(t.dir / "temp"), std::vector<std::string>{"recording-1.mp4"});
    // A cancelled review must not be stored, or later commands could name a file that has been
    // deleted.
    EXPECT_FALSE(t.app->state.output_preview.get());
    EXPECT_FALSE(t.app->state.output_job.get());
}

TEST_F(ExportFixture, DestinationQuestions) {
    auto dflt = call(t, "default_output_path", {{"format", "webm"}});
    ASSERT_TRUE(dflt);
    const fs::path p = dflt->get<std::string>();
    EXPECT_EQ(p.parent_path(), t.dir / "output");
    EXPECT_EQ(p.extension(), ".webm");
    write_text(t.dir / "here.mp4", "x");
    // The answer describes the path after the extension is changed: here.mov asked for as mp4
    // becomes here.mp4, which exists, while as gif it becomes here.gif, which does not.
    EXPECT_EQ(call(t, "export_destination", {{"format", "mp4"}, {"path", "here.mov"}})->dump(),
              Json({{"path", (t.dir / "here.mp4").string()}, {"exists", true}}).dump());
    EXPECT_EQ((*call(t, "export_destination", {{"format", "gif"}, {"path", "here.mov"}}))["exists"], false);
    // `temp` is an existing folder, so it cannot serve as a file name.
    EXPECT_EQ(error_of(call(t, "export_destination", {{"format", "gif"}, {"path", "temp"}})),
              "choose a file name for the export");
}

}  // namespace
}  // namespace marbloft
