#include "encode/gif_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "ffmpeg_fixtures.hpp"
#include "gif_fixtures.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GifFitSearch, NextProbeStaysStrictlyInsideTheBracket) {
    using P = std::optional<GifProbe>;
    struct Case {
        P fits, over;
        double aim;
        std::optional<double> expected;  // nullopt: nothing left to try
    } cases[] = {
        // Only a too-large encode: shrink along the default slope (bytes ~ width^2 here).
        {std::nullopt, GifProbe{400, 4'000'000}, 1'000'000, 200},
        // Only a fitting one far under: grow, up to the largest width.
        {GifProbe{400, 100'000}, std::nullopt, 1'000'000, 1264},
        {GifProbe{1000, 100'000}, std::nullopt, 1'000'000, 1280},
        // Both: the slope comes from the two encodes, the result stays between them.
        {GifProbe{400, 800'000}, GifProbe{500, 1'250'000}, 1'000'000, 446},
        // From the encode nearer the aim; a steep slope is capped.
        {GifProbe{400, 500'000}, GifProbe{410, 2'000'000}, 1'900'000, 402},
        // Neighbours: nothing left between them.
        {GifProbe{400, 990'000}, GifProbe{402, 1'010'000}, 1'000'000, std::nullopt},
        // Already at the smallest width and still too large.
        {std::nullopt, GifProbe{120, 2'000'000}, 1'000'000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto next = next_gif_probe(c.fits, c.over, c.aim, 2.0, 120, 1280, 2);
        EXPECT_EQ(next, c.expected) << (c.fits ? c.fits->at : 0) << " " << (c.over ? c.over->at : 0);
        if (next && c.fits) {
            EXPECT_GT(*next, c.fits->at);
        }
        if (next && c.over) {
            EXPECT_LT(*next, c.over->at);
        }
    }
}

TEST(GifFitSearch, SampleWindowsSpreadOverTheClip) {
    EXPECT_EQ(gif_sample_windows(3, 3, 1), (std::vector<SourceRange>{{0, 3}}));
    const auto w = gif_sample_windows(12, 3, 1);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_DOUBLE_EQ(w[0].start_secs, 1.5);
    EXPECT_DOUBLE_EQ(w[1].start_secs, 5.5);
    EXPECT_DOUBLE_EQ(w[2].end_secs, 10.5);
}

// The planner against a size model (bytes ~ width^1.8 x rate^0.75, the lossy rewrite keeping a
// fixed share): lossy LZW is taken where it saves enough and buys a wider picture, left out where
// the whole picture fits without it, and every outcome stays under target.
TEST(GifFitPlan, TakesLossyWhereItBuysWidth) {
    struct Case {
        double per_pixel;  // the model's scale
        double kept;       // share of the bytes the lossy rewrite keeps
        bool lossy;        // whether the outcome is lossy
    } cases[] = {
        {1.0, 0.55, true},   // text-like: the rewrite halves the file
        {1.0, 0.92, false},  // busy: it saves too little to pay for its error
        {1.0, 0.75, false},
        {0.002, 0.55, false},  // nearly still: the full picture fits exactly
    };
    for (const auto& c : cases) {
        EncodeJob job;
        job.fps = 30;
        job.video_width = 1280;
        job.video_height = 720;
        job.duration_secs = 12;
        job.target_bytes = 1 << 20;
        auto bytes = [&](GifSettings s) {
            return c.per_pixel * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * (s.lossy ? c.kept : 1.0) *
                   job.duration_secs;
        };
        GifFitSteps steps;
        std::vector<GifSettings> asked;
        steps.sample = [&](GifSettings s) -> Result<std::optional<double>> { return bytes(s); };
        steps.encode = [&](GifSettings s, int, int) -> Result<double> {
            asked.push_back(s);
            return bytes(s);
        };
        auto plain = plan_gif_fit(job, [&] {
            GifFitSteps exact = steps;
            exact.lossy_level = 0;
            return exact;
        }());
        auto r = plan_gif_fit(job, steps);
        ASSERT_TRUE(r && plain);
        EXPECT_EQ(r->settings.lossy > 0, c.lossy) << c.per_pixel << " " << c.kept;
        EXPECT_LE(bytes(r->settings), job.target_bytes);
        EXPECT_EQ(plain->settings.lossy, 0);
        if (c.lossy) {
            EXPECT_GT(r->settings.width, plain->settings.width * 1.1);
        }
        for (const auto& s : asked) EXPECT_TRUE(s.lossy == 0 || s.lossy == kGifLossyLevel);
    }
}

struct FitClip {
    testing::TempDir dir;
    EncodeJob job;
    FitClip(const std::string& source, double secs, std::uint64_t target) {
        job.clip_file = testing::make_media(dir / "clip.mp4", source);
        job.output_file = dir / "out/a.gif";
        job.scratch_dir = dir / "temp";
        fs::create_directories(dir / "out");
        fs::create_directories(job.scratch_dir);
        job.fps = 15;
        job.video_width = 480;
        job.video_height = 270;
        job.duration_secs = secs;
        job.target_bytes = target;
    }
};

// Every mode, a clip that needs shrinking and one that leaves room to grow: the file is never over
// target, lands close under it when the search can, and leaves nothing behind in the folders.
TEST(GifFit, LandsUnderTargetInEveryMode) {
    struct Case {
        const char* source;
        double secs;
        std::uint64_t target;
    } clips[] = {
        {"testsrc2=size=480x270:rate=15:duration=6,noise=alls=40:allf=t", 6, 400'000},
        {"testsrc2=size=480x270:rate=15:duration=6,drawbox=x=0:y=0:w=480:h=200:color=white:t=fill", 6,
         600'000},
    };
    for (const auto& c : clips)
        for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Resolution, GifBudgetMode::Framerate}) {
            FitClip f(c.source, c.secs, c.target);
            f.job.budget_mode = mode;
            auto r = fit_gif(testing::kSystemFfmpeg, f.job, ScaleColorOptions::Unavailable);
            ASSERT_TRUE(r) << r.error().to_string();
            const auto size = fs::file_size(f.job.output_file);
            EXPECT_LE(size, c.target) << c.source << " mode " << static_cast<int>(mode);
            const bool full = r->settings.width >= 480 && r->settings.fps >= 15;
            if (!full) {
                EXPECT_GE(size, c.target * 6 / 10) << c.source << " mode " << static_cast<int>(mode);
            }
            const std::string written = bytes_of(f.job.output_file);
            EXPECT_TRUE(gif::read_picture(testing::as_bytes(written))) << "lossy " << r->settings.lossy;
            EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "out"), fs::directory_iterator{}), 1);
            EXPECT_TRUE(fs::is_empty(f.job.scratch_dir));
        }
}

TEST(GifFit, CancelledExportLeavesNoFile) {
    FitClip f("testsrc2=size=480x270:rate=15:duration=6", 6, 300'000);
    f.job.cancel.cancel();
    auto r = fit_gif(testing::kSystemFfmpeg, f.job, ScaleColorOptions::Unavailable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "export cancelled");
    EXPECT_TRUE(fs::is_empty(f.dir / "out"));
    EXPECT_TRUE(fs::is_empty(f.job.scratch_dir));
}

// The palette built in a pass of its own is the one the single graph builds, so the GIF is the
// same byte for byte, with and without edits that change the palette stage.
TEST(GifPalettePass, SameFileAsTheSingleGraph) {
    FitClip f("testsrc2=size=480x270:rate=15:duration=2", 2, 1'000'000);
    EncodeJob keyed = f.job;
    keyed.color_key = GifColorKey{0xffffff, 20};
    keyed.trim_start_secs = 0.5;
    for (EncodeJob job : {f.job, keyed}) {
        std::string files[2];
        for (auto stage : {PaletteStage::SameGraph, PaletteStage::OwnPass}) {
            ASSERT_TRUE(run_gif_pass(testing::kSystemFfmpeg, job, {240, 10},
                                     {1, 1, ScaleColorOptions::Unavailable, std::nullopt, stage}));
            files[stage == PaletteStage::OwnPass] = bytes_of(job.output_file);
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]) << "keyed " << job.color_key.has_value();
        EXPECT_TRUE(fs::is_empty(job.scratch_dir));
    }
}

}  // namespace
}  // namespace marbloft
