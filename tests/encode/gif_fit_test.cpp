#include "encode/gif_fit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <utility>

#include "encode/filter_graph.hpp"
#include "encode/output_details.hpp"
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

TEST(GifFitSearch, WidthsKeepTheAspectInWholeRows) {
    struct Case {
        std::uint32_t width, source_width, source_height, expected;
    } cases[] = {
        {290, 1280, 720, 288},                           // 16:9 rows are whole at multiples of 16
        {1164, 1280, 720, 1152},                         // never more than the window narrower
        {1280, 1280, 720, 1280},                         // the source's own width
        {288, 1280, 720, 288},   {122, 1280, 720, 122},  // never below the narrowest GIF
        {500, 1366, 768, 498},                           // 279.99 rows
        {300, 1366, 768, 290},  // no whole row in reach: the nearest to one (163.05 rows)
        {640, 0, 0, 640},       // unknown source size
    };
    for (const auto& c : cases) {
        const std::uint32_t w = gif_width_for_aspect(c.width, c.source_width, c.source_height);
        EXPECT_EQ(w, c.expected) << c.width << " of " << c.source_width << "x" << c.source_height;
    }
    // Allowed wider, the nearer whole rows either way.
    struct Wider {
        std::uint32_t width, widest, expected;
    } wider[] = {
        {282, 1280, 288},  // 288 is 6 px up, 272 is 10 down
        {278, 1280, 272},  // 288 is 10 up, 272 is 6 down
        {282, 286, 272},   // 288 is beyond the widest
        {280, 1280, 272},  // a tie stays narrower
        {288, 1280, 288},  // already whole
    };
    for (const auto& c : wider)
        EXPECT_EQ(gif_width_for_aspect(c.width, 1920, 1080, c.widest), c.expected)
            << c.width << " up to " << c.widest;
}

TEST(GifFitSearch, SampleWindowsSpreadOverTheClip) {
    EXPECT_EQ(gif_sample_windows(3, 3, 1), (std::vector<SourceRange>{{0, 3}}));
    const auto w = gif_sample_windows(12, 3, 1);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_DOUBLE_EQ(w[0].start_secs, 1.5);
    EXPECT_DOUBLE_EQ(w[1].start_secs, 5.5);
    EXPECT_DOUBLE_EQ(w[2].end_secs, 10.5);
    // At the nearest key frames: within half the spacing (2 s), after the window before, with room
    // for the window before the clip's end.
    const auto starts = [](const std::vector<double>& keys) {
        std::vector<double> s;
        for (const auto& r : gif_sample_windows(12, 3, 1, keys)) s.push_back(r.start_secs);
        return s;
    };
    EXPECT_EQ(starts({0, 2, 4, 6, 8, 10, 11.5}), (std::vector<double>{2, 6, 10}));
    EXPECT_EQ(starts({0, 4.2, 8.4}), (std::vector<double>{0, 4.2, 8.4}));
    EXPECT_EQ(starts({0, 1.6, 11.5}), (std::vector<double>{1.6, 5.5, 9.5}));
    EXPECT_EQ(starts({3.4, 4.0}), (std::vector<double>{3.4, 5.5, 9.5}));
}

// A 12 s 720p30 clip to fit into 1 MiB, for the planner alone.
EncodeJob planned_job() {
    EncodeJob job;
    job.fps = 30;
    job.video_width = 1280;
    job.video_height = 720;
    job.duration_secs = 12;
    job.target_bytes = 1 << 20;
    return job;
}

// Planner steps against a size model: samples give `sampled` of their settings, encodes `bytes`,
// and every encode's settings are added to `asked`.
GifFitSteps modelled_steps(std::function<double(GifSettings)> bytes,
                           std::function<double(GifSettings)> sampled, std::vector<GifSettings>& asked) {
    GifFitSteps steps;
    steps.sample = [sampled](GifSettings s) -> Result<std::optional<double>> { return sampled(s); };
    steps.encode = [bytes, &asked](GifSettings s, int, int) -> Result<double> {
        asked.push_back(s);
        return bytes(s);
    };
    return steps;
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
        EncodeJob job = planned_job();
        auto bytes = [&](GifSettings s) {
            return c.per_pixel * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * (s.lossy ? c.kept : 1.0) *
                   job.duration_secs;
        };
        std::vector<GifSettings> asked;
        GifFitSteps steps = modelled_steps(bytes, bytes, asked);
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

// The lossy level that brings an encode over target under it, against models of how the bytes
// fall with the level: it fits, lands close where the model allows, and gives up at once where no
// level can fit.
TEST(GifFitSqueeze, FindsALevelCloseUnderTheTarget) {
    const double target = 1'000'000;
    struct Case {
        int from;
        double over;    // the encode's bytes / target
        double keeps;   // share of the bytes kept at kGifSqueezeLevel
        double curve;   // the saving grows as (level share)^curve
        bool fits;      // whether a level is found
        int max_calls;  // rewrites allowed
    } cases[] = {
        {0, 1.08, 0.6, 1.0, true, 5},
        {0, 1.3, 0.6, 0.5, true, 5},
        {0, 1.02, 0.55, 2.0, true, 5},
        {40, 1.1, 0.5, 1.0, true, 5},
        {0, 1.45, 0.75, 1.0, false, 2},
        {0, 2.1, 0.3, 1.0, false, 0},
        {kGifSqueezeLevel, 1.01, 0.5, 1.0, false, 0},
    };
    for (const auto& c : cases) {
        const double bytes = c.over * target;
        int calls = 0;
        auto at = [&](int level) {
            const double share = std::max(level - c.from, 0) / static_cast<double>(kGifSqueezeLevel - c.from);
            return bytes * (1 - (1 - c.keeps) * std::pow(share, c.curve));
        };
        auto r = squeeze_gif_level(c.from, bytes, target, [&](int level) -> Result<double> {
            ++calls;
            EXPECT_GT(level, c.from);
            EXPECT_LE(level, kGifSqueezeLevel);
            return at(level);
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->has_value(), c.fits) << c.over << " " << c.keeps;
        EXPECT_LE(calls, c.max_calls) << c.over << " " << c.keeps;
        if (*r) {
            EXPECT_DOUBLE_EQ((*r)->bytes, at((*r)->lossy));
            EXPECT_LE((*r)->bytes, target);
            EXPECT_GE((*r)->bytes, 0.9 * target) << c.over << " " << c.keeps << " level " << (*r)->lossy;
        }
    }
    // An exact encode a little over target, whose first levels save the most (a busy animation 19 %
    // over took lossy 22), and encodes already lossy at 80 whose levels between 80 and 160 save
    // evenly: the squeeze takes two rounds of rewrites side by side at most (levels announced
    // together are one round, a level asked for alone is one), and lands close under the target.
    // With the levels it may ask for next started beside the first, it takes one.
    struct Round {
        int from;
        double over;
    } rounds_cases[] = {{0, 1.06}, {0, 1.12}, {0, 1.19}, {0, 1.25}, {80, 1.15}, {80, 1.25}, {80, 1.3}};
    for (const auto& c : rounds_cases) {
        const double bytes = c.over * target;
        // Levels of one colour threshold (a quarter of the level) give the same bytes.
        const auto at = [&](int level) {
            const double share = (level / 4 * 4 - c.from) / static_cast<double>(kGifSqueezeLevel - c.from);
            return c.from == 0 ? bytes * (1 - 0.5 * std::sqrt(share)) : bytes * (1 - 0.35 * share);
        };
        for (const bool with_then : {false, true}) {
            std::vector<int> announced;
            int rounds = 0;
            auto r = squeeze_gif_level(
                c.from, bytes, target,
                [&](int level) -> Result<double> {
                    if (std::find(announced.begin(), announced.end(), level) == announced.end()) ++rounds;
                    return at(level);
                },
                [&](const std::vector<int>& first, const std::vector<int>& then) {
                    const bool started = std::all_of(first.begin(), first.end(), [&](int level) {
                        return std::find(announced.begin(), announced.end(), level) != announced.end();
                    });
                    if (!started) ++rounds;
                    announced.insert(announced.end(), first.begin(), first.end());
                    if (with_then) announced.insert(announced.end(), then.begin(), then.end());
                });
            ASSERT_TRUE(r && *r) << c.from << " " << c.over;
            EXPECT_GE((*r)->bytes, 0.95 * target) << c.from << " " << c.over;
            EXPECT_LE(rounds, with_then ? 1 : 2) << c.from << " " << c.over;
        }
    }
    // A failing rewrite stops the search with its error.
    auto failed =
        squeeze_gif_level(0, 1.1 * target, target, [](int) -> Result<double> { return fail("bad"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "bad");
}

// Samples that promise a far cheaper clip than the whole: the first encode comes out over target. With
// a squeeze the search ends there, under and close to the target, in fewer encodes; without one
// it encodes again.
TEST(GifFitPlan, SqueezesAnEncodeOverTargetInsteadOfEncodingAgain) {
    for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Resolution, GifBudgetMode::Framerate}) {
        EncodeJob job = planned_job();
        job.budget_mode = mode;
        auto bytes = [&](GifSettings s) {
            const double kept = s.lossy ? 1 - 0.45 * s.lossy / kGifSqueezeLevel : 1.0;
            return 0.05 * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * kept * job.duration_secs;
        };
        int encodes = 0;
        GifFitSteps steps;
        steps.lossy_level = 0;
        steps.sample = [&](GifSettings s) -> Result<std::optional<double>> { return 0.6 * bytes(s); };
        steps.encode = [&](GifSettings s, int, int) -> Result<double> {
            ++encodes;
            return bytes(s);
        };
        auto plain = plan_gif_fit(job, steps);
        const int plain_encodes = std::exchange(encodes, 0);
        steps.squeeze = [&](GifSettings s, double over) {
            return squeeze_gif_level(s.lossy, over, job.target_bytes, [&](int level) -> Result<double> {
                return bytes({s.width, s.fps, level});
            });
        };
        auto r = plan_gif_fit(job, steps);
        ASSERT_TRUE(r && plain);
        EXPECT_GT(plain_encodes, 1) << static_cast<int>(mode);
        EXPECT_EQ(encodes, 1) << static_cast<int>(mode);
        EXPECT_GT(r->settings.lossy, 0);
        EXPECT_LE(bytes(r->settings), job.target_bytes);
        EXPECT_GE(bytes(r->settings), 0.9 * job.target_bytes) << static_cast<int>(mode);
    }
}

// Samples that understate a text-like clip (the rewrite keeps under half its bytes): the first
// encode, aimed past the target for the squeeze, comes out beyond its reach. The next aims past the
// target again and is squeezed, where aimed under the target it would have kept the sampled level.
TEST(GifFitPlan, AimsPastTheTargetAgainWhereTheSqueezeFellShort) {
    for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Resolution, GifBudgetMode::Framerate}) {
        EncodeJob job = planned_job();
        job.budget_mode = mode;
        auto bytes = [&](GifSettings s) {
            const double kept =
                s.lossy ? 0.45 * (1 - 0.3 * (s.lossy - kGifLossyLevel) / kGifLossyLevel) : 1.0;
            return 0.2 * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * kept * job.duration_secs;
        };
        std::vector<double> encoded;
        GifFitSteps steps;
        steps.sample = [&](GifSettings s) -> Result<std::optional<double>> { return 0.75 * bytes(s); };
        steps.encode = [&](GifSettings s, int, int) -> Result<double> {
            encoded.push_back(bytes(s));
            return encoded.back();
        };
        steps.squeeze = [&](GifSettings s, double over) {
            return squeeze_gif_level(s.lossy, over, job.target_bytes, [&](int level) -> Result<double> {
                return bytes({s.width, s.fps, level});
            });
        };
        auto r = plan_gif_fit(job, steps);
        ASSERT_TRUE(r);
        ASSERT_EQ(encoded.size(), 2u) << static_cast<int>(mode);
        EXPECT_GT(encoded[0] * 0.7, job.target_bytes) << static_cast<int>(mode);
        EXPECT_GT(encoded[1], job.target_bytes) << static_cast<int>(mode);
        EXPECT_GT(r->settings.lossy, kGifLossyLevel) << static_cast<int>(mode);
        EXPECT_LE(bytes(r->settings), job.target_bytes);
        EXPECT_GE(bytes(r->settings), 0.9 * job.target_bytes) << static_cast<int>(mode);
    }
}

// Samples that overstate the clip and how much its frame rate costs: the chosen rate leaves the
// widest picture far under the target. The search goes on with the frame rate and lands close
// under the target.
TEST(GifFitPlan, SpendsWhatTheWidestPictureLeavesOnFrameRate) {
    EncodeJob job = planned_job();
    job.video_width = 640;
    job.video_height = 360;
    const double scale =
        1.5 * job.target_bytes / (std::pow(640, 1.8) * std::pow(30, 0.75) * job.duration_secs);
    auto bytes = [&](GifSettings s) {
        return scale * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * job.duration_secs;
    };
    GifFitSteps steps;
    steps.lossy_level = 0;
    steps.sample = [&](GifSettings s) -> Result<std::optional<double>> {
        return 2.5 * bytes(s) * std::pow(s.fps / 30.0, 0.45);
    };
    steps.encode = [&](GifSettings s, int, int) -> Result<double> { return bytes(s); };
    auto r = plan_gif_fit(job, steps);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->settings.width, 640u);
    EXPECT_LT(r->settings.fps, 30u);
    EXPECT_LE(bytes(r->settings), job.target_bytes);
    EXPECT_GE(bytes(r->settings), 0.88 * job.target_bytes) << r->settings.fps;
}

// Bytes need not grow with width: text at the recording's own width has no scaling blur and can
// come out far smaller than a narrower copy. The search then points back at the widest setting;
// it stops instead of encoding the same settings again until the attempts run out.
// Unscaled text far smaller than any scaled picture: where the samples show the whole picture fits
// at the clip's rate, the first encode is that picture, which the growth between scaled samples
// would never reach.
TEST(GifFitPlan, TakesTheWholePictureWhereItFits) {
    for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Framerate}) {
        EncodeJob job = planned_job();
        job.budget_mode = mode;
        auto bytes = [&](GifSettings s) {
            return (s.width >= 1280 ? 0.01 : 1.0) * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) *
                   job.duration_secs;
        };
        std::vector<GifSettings> asked;
        GifFitSteps steps = modelled_steps(
            bytes, [&](GifSettings s) { return 1.2 * bytes(s); }, asked);
        auto r = plan_gif_fit(job, steps);
        ASSERT_TRUE(r);
        ASSERT_EQ(asked.size(), 1u) << static_cast<int>(mode);
        EXPECT_EQ(asked.front(), (GifSettings{1280, 30, 0})) << static_cast<int>(mode);
        EXPECT_LE(bytes(r->settings), job.target_bytes);
    }
}

TEST(GifFitPlan, NeverEncodesTheSameSettingsTwice) {
    EncodeJob job = planned_job();
    job.budget_mode = GifBudgetMode::Framerate;
    // Just under the target just under the recording's width, far under it at that width.
    const double scale =
        0.8 * job.target_bytes / (std::pow(1280, 1.8) * std::pow(30, 0.75) * job.duration_secs);
    auto scaled = [&](GifSettings s) {
        return scale * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * job.duration_secs;
    };
    auto bytes = [&](GifSettings s) { return (s.width >= 1280 ? 0.05 : 1.0) * scaled(s); };
    std::vector<GifSettings> asked;
    // Samples that miss how small the whole picture is.
    GifFitSteps steps = modelled_steps(
        bytes, [&](GifSettings s) { return 2.0 * scaled(s); }, asked);
    steps.lossy_level = 0;
    auto r = plan_gif_fit(job, steps);
    ASSERT_TRUE(r);
    EXPECT_GE(asked.size(), 2u);
    for (std::size_t i = 0; i < asked.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(asked[i] == asked[j]) << asked[i].width << "x @ " << asked[i].fps;
    EXPECT_EQ(r->attempts, static_cast<int>(asked.size()));
    EXPECT_LE(bytes(r->settings), job.target_bytes);
}

// "Resolution" mode on a clip whose slowest rate at the widest picture is four times the target:
// the samples show it, so the first encode is already at a width that fits close under the target
// instead of a series of full encodes shrinking from the widest picture.
TEST(GifFitPlan, GivesUpWidthWhereTheSlowestRateDoesNotFit) {
    EncodeJob job = planned_job();
    job.budget_mode = GifBudgetMode::Resolution;
    const double scale = 4.0 * job.target_bytes / (std::pow(1280, 1.8) * job.duration_secs);
    auto bytes = [&](GifSettings s) {
        return scale * std::pow(s.width, 1.8) * std::pow(s.fps, 0.75) * job.duration_secs;
    };
    GifFitSteps steps;
    steps.lossy_level = 0;
    steps.sample = [&](GifSettings s) -> Result<std::optional<double>> { return bytes(s); };
    int encodes = 0;
    steps.encode = [&](GifSettings s, int, int) -> Result<double> {
        ++encodes;
        return bytes(s);
    };
    auto r = plan_gif_fit(job, steps);
    ASSERT_TRUE(r);
    EXPECT_EQ(encodes, 1);
    EXPECT_EQ(r->settings.fps, 1u);
    EXPECT_LE(bytes(r->settings), job.target_bytes);
    EXPECT_GE(bytes(r->settings), 0.88 * job.target_bytes) << r->settings.width;
}

// A busy picture whose bytes grow as width^2.4, steeper than the estimate assumes, with a lossy
// rewrite that leaves room to squeeze: in every mode the samples measure the growth and the rewrite's
// reach, so the first encode lands where the squeeze brings it close under the target.
TEST(GifFitPlan, MeasuresHowBytesGrowWithWidth) {
    for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Resolution, GifBudgetMode::Framerate}) {
        EncodeJob job = planned_job();
        job.budget_mode = mode;
        job.duration_secs = 45;
        job.video_width = 1920;
        job.video_height = 1080;
        const double scale = 4.0 * job.target_bytes / (std::pow(1280, 2.4) * job.duration_secs);
        auto bytes = [&](GifSettings s) {
            const double kept = s.lossy ? 1 - 0.45 * s.lossy / kGifSqueezeLevel : 1.0;
            return scale * std::pow(s.width, 2.4) * std::pow(s.fps, 0.9) * kept * job.duration_secs;
        };
        std::vector<GifSettings> encoded;
        GifFitSteps steps = modelled_steps(bytes, bytes, encoded);
        steps.squeeze = [&](GifSettings s, double over) {
            return squeeze_gif_level(s.lossy, over, job.target_bytes, [&](int level) -> Result<double> {
                return bytes({s.width, s.fps, level});
            });
        };
        auto r = plan_gif_fit(job, steps);
        ASSERT_TRUE(r);
        EXPECT_EQ(encoded.size(), 1u)
            << static_cast<int>(mode) << ": " << encoded.front().width << "x @ " << encoded.front().fps
            << " at " << bytes(encoded.front()) / job.target_bytes << "; " << encoded.back().width << "x @ "
            << encoded.back().fps << " came out at " << bytes(encoded.back()) / job.target_bytes
            << " of the target";
        EXPECT_LE(bytes(r->settings), job.target_bytes);
        EXPECT_GE(bytes(r->settings), 0.88 * job.target_bytes) << static_cast<int>(mode);
    }
}

// A picture so busy that even the narrowest width at the full rate is twice the target: the
// balanced and frame-rate modes give up rate for a first encode predicted to fit, where they
// encoded the narrowest picture at the full rate first.
TEST(GifFitPlan, GivesUpRateWhereTheNarrowestPictureIsOver) {
    for (auto mode : {GifBudgetMode::Balanced, GifBudgetMode::Framerate}) {
        EncodeJob job = planned_job();
        job.budget_mode = mode;
        job.duration_secs = 45;
        const double scale = 2.0 * job.target_bytes / (std::pow(120, 1.8) * 30 * job.duration_secs);
        auto bytes = [&](GifSettings s) {
            return scale * std::pow(s.width, 1.8) * s.fps * job.duration_secs;
        };
        std::vector<GifSettings> encoded;
        GifFitSteps steps = modelled_steps(bytes, bytes, encoded);
        steps.lossy_level = 0;
        auto r = plan_gif_fit(job, steps);
        ASSERT_TRUE(r);
        ASSERT_FALSE(encoded.empty());
        EXPECT_LE(bytes(encoded.front()), job.target_bytes)
            << static_cast<int>(mode) << ": " << encoded.front().width << "x @ " << encoded.front().fps;
        EXPECT_LT(r->settings.fps, 30u);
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
            auto r = fit_gif(testing::kTestFfmpeg, f.job, ScaleColorOptions::Unavailable);
            ASSERT_TRUE(r) << r.error().to_string();
            const auto size = fs::file_size(f.job.output_file);
            EXPECT_LE(size, c.target) << c.source << " mode " << static_cast<int>(mode);
            const bool full = r->settings.width >= 480 && r->settings.fps >= 15;
            if (!full) {
                EXPECT_GE(size, c.target * 85 / 100) << c.source << " mode " << static_cast<int>(mode);
            }
            const std::string written = bytes_of(f.job.output_file);
            EXPECT_TRUE(gif::read_picture(testing::as_bytes(written))) << "lossy " << r->settings.lossy;
            EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "out"), fs::directory_iterator{}), 1);
            EXPECT_TRUE(fs::is_empty(f.job.scratch_dir));
        }
}

// A long 1080p recording in balanced mode, cropped: its samples read a cut of the recording made
// once. The file fits close under the target and the cut leaves the scratch folder.
TEST(GifFit, SamplesOfALargeRecordingFitAndLeaveNothingBehind) {
    FitClip f("testsrc2=size=1920x1080:rate=5:duration=12", 12, 150'000);
    f.job.fps = 5;
    f.job.video_width = 1920;
    f.job.video_height = 1080;
    f.job.crop = CaptureRect{0, 0, 1800, 1080};
    auto r = fit_gif(testing::kTestFfmpeg, f.job, ScaleColorOptions::Unavailable);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto size = fs::file_size(f.job.output_file);
    EXPECT_LE(size, 150'000u);
    EXPECT_GE(size, 150'000u * 85 / 100);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "out"), fs::directory_iterator{}), 1);
    EXPECT_TRUE(fs::is_empty(f.job.scratch_dir));
}

// The frames of a picture, as FFmpeg gives them from `input` (with a graph applied, if any).
std::vector<std::string> frame_sums(std::vector<std::string> input) {
    input.insert(input.end(), {"-f", "framemd5", "-"});
    auto out = testing::run_test_ffmpeg(input);
    EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().to_string());
    std::vector<std::string> sums;
    std::istringstream lines(out ? out->out : "");
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

// The cut reads each sample window from the key frame before it: it gives the frames the trimmed,
// cropped recording shows in the windows, a frame held across a window's start included, exactly
// as selecting them frame by frame from the start of the recording does.
TEST(GifSampleCut, GivesTheWindowsFramesFromTheirKeyFrames) {
    testing::TempDir dir;
    // Frames only where the picture changes, one key frame at the start: the window starts at 2.5,
    // 6.5 and 10.5 s fall on frames held from 2.3, 4.7 and 9.6 s.
    const fs::path clip = testing::run_system_ffmpeg(
        {"-f", "lavfi", "-i",
         "testsrc2=size=320x240:rate=10:duration=14,select='eq(n\\,0)+eq(n\\,23)+eq(n\\,47)+eq(n\\,69)+eq("
         "n\\,"
         "96)+eq(n\\,120)'",
         "-vsync", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-g", "300", "-pix_fmt", "yuv420p"},
        dir / "clip.mp4");
    EncodeJob job;
    job.clip_file = clip;
    job.fps = 10;
    job.video_width = 320;
    job.video_height = 240;
    job.trim_start_secs = 1.0;
    job.duration_secs = 12;
    job.crop = CaptureRect{16, 8, 288, 224};
    const GifSampleCut cut = gif_sample_cut(job, dir.path());
    EXPECT_TRUE(cut.raw);
    EXPECT_EQ(cut.width, 288u);
    EXPECT_EQ(cut.height, 224u);
    ASSERT_EQ(cut.runs.size(), 3u);
    for (const auto& args : cut.runs) {
        auto made = testing::run_test_ffmpeg(args);
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().to_string());
    }
    testing::write_text(dir / "cut.ffconcat", cut.list);

    const EncodeJob sample = gif_sample_job(job);
    const auto selected = frame_sums(
        {"-i", clip.string(), "-vf", *crop_filter(job.crop) + "," + gif_time_selection(sample, job.fps)});
    const auto from_cut = frame_sums({"-i", (dir / "cut.ffconcat").string()});
    EXPECT_EQ(selected.size(), 30u);
    EXPECT_EQ(from_cut, selected);
}

// A picture that grows a row at a time, as a terminal prints: each sample window starts with the
// whole picture so far, which the clip shows in full only once. Counted as the clip's other
// frames, the windows' first frames no longer inflate the prediction (scaled as they were, the
// sample stood for far more than the clip's bytes).
TEST(GifSampleShare, CountsTheWindowsFirstFramesAsTheClipsOthers) {
    FitClip f("cellauto=rule=110:s=240x270:rate=15:full=0,trim=duration=15", 15, 1'000'000);
    f.job.video_width = 240;
    const GifSettings s{240, 15};
    const GifPassRun run{1, 1, ScaleColorOptions::Unavailable, std::nullopt, PaletteStage::SameGraph};
    ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, f.job, s, run));
    const double whole = static_cast<double>(fs::file_size(f.job.output_file));

    EncodeJob sample = gif_sample_job(f.job);
    sample.output_file = f.dir / "out/sample.gif";
    ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, sample, s, run));
    const std::string gif = bytes_of(sample.output_file);
    const double scaled = static_cast<double>(gif.size()) * f.job.duration_secs / sample.duration_secs;
    const double share = gif_sample_share(gif, gif_sample_window_secs(sample), s.fps, f.job.duration_secs);
    EXPECT_GT(scaled, 1.5 * whole);
    EXPECT_NEAR(scaled * share / whole, 1.0, 0.15) << scaled / whole;

    // One window, or frames that do not match the windows: nothing to count again.
    EXPECT_EQ(gif_sample_share(gif, {sample.duration_secs}, s.fps, f.job.duration_secs), 1.0);
    EXPECT_EQ(gif_sample_share(gif, gif_sample_window_secs(sample), 10, f.job.duration_secs), 1.0);
    EXPECT_EQ(gif_sample_share(gif.substr(0, gif.size() / 2), gif_sample_window_secs(sample), s.fps,
                               f.job.duration_secs),
              1.0);
}

TEST(GifFit, CancelledExportLeavesNoFile) {
    FitClip f("testsrc2=size=480x270:rate=15:duration=6", 6, 300'000);
    f.job.cancel.cancel();
    auto r = fit_gif(testing::kTestFfmpeg, f.job, ScaleColorOptions::Unavailable);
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
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {240, 10},
                                     {1, 1, ScaleColorOptions::Unavailable, std::nullopt, stage}));
            files[stage == PaletteStage::OwnPass] = bytes_of(job.output_file);
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]) << "keyed " << job.color_key.has_value();
        EXPECT_TRUE(fs::is_empty(job.scratch_dir));
    }
}

// Frames kept by one pass and read by later ones: the same settings give the file the recording
// gives, byte for byte, in both palette stages and with a colour key; a narrower width and a lower
// rate give a GIF of that size and rate. A pass that fails while keeping leaves no frames file.
TEST(GifKeptFrames, ReadBackAsTheRecordingGivesThem) {
    FitClip f("testsrc2=size=480x270:rate=15:duration=2", 2, 1'000'000);
    EncodeJob keyed = f.job;
    keyed.color_key = GifColorKey{0xffffff, 20};
    const fs::path kept = f.job.scratch_dir / "frames.nut";
    const GifFrames frames{kept, 240, 15};
    for (EncodeJob job : {f.job, keyed})
        for (auto stage : {PaletteStage::SameGraph, PaletteStage::OwnPass}) {
            const std::string label =
                fmt::format("keyed {} stage {}", job.color_key.has_value(), static_cast<int>(stage));
            const GifPassRun run{1, 1, ScaleColorOptions::Unavailable, std::nullopt, stage};
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {240, 15}, run));
            const std::string direct = bytes_of(job.output_file);
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {240, 15}, run, {nullptr, kept}));
            EXPECT_EQ(bytes_of(job.output_file), direct) << label;
            ASSERT_TRUE(fs::exists(kept)) << label;

            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {240, 15}, run, {&frames, {}}));
            EXPECT_EQ(bytes_of(job.output_file), direct) << label;
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {120, 5}, run));
            const std::string small_direct = bytes_of(job.output_file);
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {120, 5}, run, {&frames, {}}));
            const std::string small = bytes_of(job.output_file);
            auto expected = gif::read_picture(testing::as_bytes(small_direct));
            auto picture = gif::read_picture(testing::as_bytes(small));
            ASSERT_TRUE(picture && expected) << label;
            EXPECT_EQ(picture->screen.width, 120) << label;
            EXPECT_EQ(picture->screen.height, expected->screen.height) << label;
            EXPECT_EQ(picture->frames.size(), expected->frames.size()) << label;
            fs::remove(kept);
        }

    const fs::path failing = testing::write_program(
        f.dir / "ffmpeg", {testing::step::fill_args(".nut", "partial"), testing::step::exit_with(1)});
    for (auto stage : {PaletteStage::SameGraph, PaletteStage::OwnPass}) {
        const GifPassRun run{1, 1, ScaleColorOptions::Unavailable, std::nullopt, stage};
        EXPECT_FALSE(run_gif_pass(failing, f.job, {240, 15}, run, {nullptr, kept}));
        EXPECT_TRUE(fs::is_empty(f.job.scratch_dir)) << static_cast<int>(stage);
    }
}

// The pass that uses the palette, in parts side by side, makes the file one run makes, byte for
// byte: writing the frames or reading kept ones, at their rate and at a lower one (15 fps has
// delays of 6 and 7 cs, carried across the parts), with a colour key; and it leaves no parts behind.
TEST(GifUsePass, PartsMakeTheFileOfOneRun) {
    FitClip f("testsrc2=size=480x270:rate=30:duration=4", 4, 1'000'000);
    EncodeJob keyed = f.job;
    keyed.color_key = GifColorKey{0xffffff, 20};
    const fs::path kept = f.job.scratch_dir / "frames.nut";
    const GifPassRun one{1, 1, ScaleColorOptions::Unavailable, std::nullopt, PaletteStage::OwnPass};
    GifPassRun parts = one;
    parts.use_runs = 4;
    for (EncodeJob job : {f.job, keyed}) {
        const std::string label = fmt::format("keyed {}", job.color_key.has_value());
        ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {240, 30}, one));
        const std::string direct = bytes_of(job.output_file);
        ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, {240, 30}, parts, {nullptr, kept}));
        EXPECT_EQ(bytes_of(job.output_file), direct) << label;
        const GifFrames frames{kept, 240, 30};
        for (const GifSettings s : {GifSettings{240, 30}, GifSettings{160, 15}}) {
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, s, one, {&frames, {}}));
            const std::string single = bytes_of(job.output_file);
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, s, parts, {&frames, {}}));
            EXPECT_EQ(bytes_of(job.output_file), single) << label << " at " << s.width;
        }
        fs::remove(kept);
        EXPECT_TRUE(fs::is_empty(job.scratch_dir)) << label;
    }
}

// A palette pass that decodes the recording in stretches side by side keeps the frames one run
// keeps, so the file is the one run's byte for byte: on a recording that holds frames (times
// uneven) with key frames at odd times, at rates whose grid falls between its frames and on them
// (5 fps puts a key frame half-way between two), with a colour key, and for a later encode reading
// the kept frames at a narrower width and lower rate. A stretch that cannot be made leaves the
// pass to one run. Nothing is left behind.
TEST(GifPaletteStretches, KeepTheFramesOfOneRun) {
    FitClip f("testsrc2=size=480x270:rate=30:duration=1", 16, 1'000'000);
    f.job.clip_file = testing::run_system_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=30:duration=16", "-vf",
         "select='not(between(n,40,70))*not(between(n,200,260))*not(eq(mod(n,7),3))'", "-fps_mode", "vfr",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "45", "-pix_fmt", "yuv420p"},
        f.dir / "held.mkv");
    const auto keys = key_frame_times(testing::kTestFfmpeg, f.job.clip_file);
    ASSERT_TRUE(keys);
    const auto starts = gif_stretch_starts(f.job, *keys, 3);
    ASSERT_EQ(starts.size(), 3u);
    for (const double t : starts) EXPECT_NE(std::find(keys->begin(), keys->end(), t), keys->end()) << t;
    // Only where the frames are not picked by time, and from a key frame at the start.
    EncodeJob trimmed = f.job;
    trimmed.trim_start_secs = 1;
    EXPECT_TRUE(gif_stretch_starts(trimmed, *keys, 3).empty());
    EXPECT_TRUE(gif_stretch_starts(f.job, {0.5, 6}, 3).empty());

    EncodeJob keyed = f.job;
    keyed.color_key = GifColorKey{0xffffff, 20};
    const fs::path kept = f.job.scratch_dir / "frames.nut";
    const GifPassRun one{1, 1, ScaleColorOptions::Unavailable, std::nullopt, PaletteStage::OwnPass, 2};
    GifPassRun stretched = one;
    stretched.stretch_starts = starts;
    GifPassRun unmade = one;
    unmade.stretch_starts = {0, std::nan("")};
    const auto remove_kept = [&] { remove_gif_kept_frames(kept); };
    for (const auto& [job, s] :
         {std::pair{f.job, GifSettings{240, 5}}, std::pair{f.job, GifSettings{200, 30}},
          std::pair{keyed, GifSettings{240, 7}}}) {
        const std::string label = fmt::format("{} fps, keyed {}", s.fps, job.color_key.has_value());
        ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, s, one, {nullptr, kept}));
        const std::string direct = bytes_of(job.output_file);
        const GifFrames frames{kept, s.width, s.fps};
        const GifSettings later{s.width - 80, std::max(s.fps / 2, 1u)};
        ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, later, one, {&frames, {}}));
        const std::string direct_later = bytes_of(job.output_file);
        remove_kept();
        for (const bool made : {true, false}) {
            ASSERT_TRUE(
                run_gif_pass(testing::kTestFfmpeg, job, s, made ? stretched : unmade, {nullptr, kept}))
                << label;
            EXPECT_EQ(bytes_of(job.output_file), direct) << label;
            EXPECT_EQ(fs::exists(gif_stretch_files(kept)[2]), made) << label;
            ASSERT_TRUE(run_gif_pass(testing::kTestFfmpeg, job, later, one, {&frames, {}})) << label;
            EXPECT_EQ(bytes_of(job.output_file), direct_later) << label;
            remove_kept();
            EXPECT_TRUE(fs::is_empty(job.scratch_dir)) << label;
        }
    }
}

}  // namespace
}  // namespace marbloft
