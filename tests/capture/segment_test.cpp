#include "capture/segment.hpp"

#include <gtest/gtest.h>

#include <random>

#include "capture/i420.hpp"

namespace marbloft {
namespace {

using std::chrono::milliseconds;

// A frame writer that records the timestamps of the clusters it writes.
struct WriterFixture {
    std::vector<std::uint64_t> stamps;
    std::shared_ptr<StopClock> stop = std::make_shared<StopClock>();
    Clock::time_point start = Clock::now();
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(4 * 2 * 4, 0);
    FrameWriter writer{[this](std::span<const std::uint8_t> b) {
                           // Cluster heads start with the Cluster id; the timestamp follows its size byte.
                           if (b.size() > 6 && b[0] == 0x1F && b[1] == 0x43) {
                               std::uint64_t v = 0;
                               const int len = b[6] & 0x7F;
                               for (int i = 0; i < len; ++i) v = (v << 8) | b[7 + i];
                               stamps.push_back(v);
                           }
                           return Result<>{};
                       },
                       Size{4, 2}, 50, start, stop};

    Result<> frame(int at_ms, std::optional<std::int64_t> ticks, std::uint32_t w = 4, std::uint32_t h = 2) {
        pixels.resize(std::size_t{w} * h * 4);
        return writer.on_frame(FrameView{pixels.data(), w, h, std::size_t{w} * 4, ticks},
                               start + milliseconds(at_ms));
    }
};

TEST(FrameWriter, TimestampsFollowCaptureTimesAndNeverGoBack) {
    WriterFixture f;
    ASSERT_TRUE(f.frame(40, 1'000'000));            // first frame: 0 whatever the clock says
    ASSERT_TRUE(f.frame(90, 1'000'000 + 500'000));  // 40 ms (remembered e) + 50 ms of capture time
    ASSERT_TRUE(f.frame(95, 1'000'000 + 500'000));  // same capture time: not later, skipped
    ASSERT_TRUE(
        f.frame(120, 1'000'000 - 20'000));    // capture time far before the first: remembered e, skipped
    ASSERT_TRUE(f.frame(130, std::nullopt));  // no capture time: the wall clock
    EXPECT_EQ(f.stamps, (std::vector<std::uint64_t>{0, 90, 130}));
    EXPECT_EQ(f.writer.frames_written(), 3u);
}

TEST(FrameWriter, FinalFrameRepeatsTheLastAtTheStopMinusOneInterval) {
    WriterFixture f;
    ASSERT_TRUE(f.frame(5, std::nullopt));
    ASSERT_TRUE(f.writer.write_final_frame());  // no stop yet: nothing
    f.stop->set(f.start + milliseconds(2000));
    ASSERT_TRUE(f.frame(1500, std::nullopt));  // after the stop: dropped
    ASSERT_TRUE(f.writer.write_final_frame());
    EXPECT_EQ(f.stamps, (std::vector<std::uint64_t>{0, 1980}));  // 2000 - 1000/50

    WriterFixture early;  // a stop within one interval of the last frame adds nothing
    ASSERT_TRUE(early.frame(0, std::nullopt));
    early.stop->set(early.start + milliseconds(15));
    ASSERT_TRUE(early.writer.write_final_frame());
    EXPECT_EQ(early.stamps, (std::vector<std::uint64_t>{0}));
}

TEST(FrameWriter, RepeatedFramesKeepTheRateOnlyBetweenTheFirstFrameAndTheStop) {
    WriterFixture f;
    ASSERT_TRUE(f.writer.repeat_last_frame(f.start + milliseconds(10)));  // no picture yet: nothing
    ASSERT_TRUE(f.frame(0, std::nullopt));
    ASSERT_TRUE(f.writer.repeat_last_frame(f.start + milliseconds(20)));
    ASSERT_TRUE(f.writer.repeat_last_frame(f.start + milliseconds(20)));  // not later: nothing
    f.stop->set(f.start + milliseconds(30));
    ASSERT_TRUE(f.writer.repeat_last_frame(f.start + milliseconds(40)));  // after the stop: nothing
    EXPECT_EQ(f.stamps, (std::vector<std::uint64_t>{0, 20}));
}

TEST(FrameWriter, AFrameOfAnotherSizeEndsTheCapture) {
    WriterFixture f;
    ASSERT_TRUE(f.frame(0, std::nullopt));
    auto changed = f.frame(50, std::nullopt, 8, 2);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().to_string(), "display dimensions changed during capture");
}

// A screen that changes in parts, told to the writer (or not told: all may have changed), with
// frames skipped for not advancing in time and repeated at the end: every frame written holds
// exactly the screen of its moment, in both layouts, copied or lent. A lent frame stays as it
// was until the next one is lent.
TEST(FrameWriter, FramesBuiltFromTheChangedPartsHoldTheWholeScreen) {
    struct Case {
        matroska::StreamPixels pixels;
        std::optional<std::size_t> lend_above;
    };
    const Case cases[] = {{matroska::StreamPixels::Bgra, std::nullopt},
                          {matroska::StreamPixels::I420, std::nullopt},
                          {matroska::StreamPixels::I420, 0},
                          {matroska::StreamPixels::Bgra, 1u << 20}};
    const std::uint32_t w = 37, h = 21;
    const std::size_t stride = w * 4 + 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pixels == matroska::StreamPixels::I420 ? "I420" : "BGRA")
                                        << " lent above " << c.lend_above.value_or(0));
        std::mt19937 rng(3);
        std::vector<std::uint8_t> screen(stride * h);
        for (auto& b : screen) b = static_cast<std::uint8_t>(rng());
        auto expected = [&] {
            std::vector<std::uint8_t> out(matroska::frame_bytes(c.pixels, w, h));
            if (c.pixels == matroska::StreamPixels::I420) {
                bgra_to_i420(screen.data(), stride, w, h, out.data());
            } else {
                for (std::uint32_t y = 0; y < h; ++y)
                    std::copy_n(screen.begin() + y * stride, w * 4, out.begin() + y * w * 4);
            }
            return out;
        };

        std::vector<std::vector<std::uint8_t>> frames;
        bool head_next = true, lent_any = false;
        std::span<const std::uint8_t> lent;
        std::vector<std::uint8_t> lent_copy;
        auto check_lent = [&] {
            if (!lent.empty()) {
                EXPECT_TRUE(std::equal(lent.begin(), lent.end(), lent_copy.begin()))
                    << "a lent frame changed";
            }
        };
        auto stream = [&](std::span<const std::uint8_t> b) {
            check_lent();
            if (!head_next) frames.emplace_back(b.begin(), b.end());
            head_next = !head_next;
            return Result<>{};
        };
        auto stop = std::make_shared<StopClock>();
        const auto start = Clock::now();
        FrameWriter writer(stream, Size{w, h}, 50, start, stop, c.pixels);
        if (c.lend_above)
            writer.lend_frames(
                [&](std::span<const std::uint8_t> b) {
                    check_lent();
                    lent_any = true;
                    lent = b;
                    lent_copy.assign(b.begin(), b.end());
                    frames.emplace_back(b.begin(), b.end());
                    head_next = true;
                    return Result<>{};
                },
                *c.lend_above);

        std::vector<std::vector<std::uint8_t>> want;
        int at_ms = 0;
        CaptureRect last_part{};
        for (int step = 0; step < 40; ++step) {
            std::vector<CaptureRect> parts;
            const bool told = step % 7 != 3;
            for (int n = rng() % 3; n >= 0; --n) {
                // Some parts reach past the frame, some are empty, some change again (or around
                // the last part).
                CaptureRect r{int(rng() % (w + 6)) - 3, int(rng() % (h + 6)) - 3, std::uint32_t(rng() % 14),
                              std::uint32_t(rng() % 9)};
                if (step % 3 == 1) r = last_part;
                if (step % 3 == 2)
                    r = {last_part.x - 2, last_part.y - 1, last_part.width + 4, last_part.height + 2};
                last_part = r;
                parts.push_back(r);
                const std::int64_t right = std::int64_t{r.x} + r.width, bottom = std::int64_t{r.y} + r.height;
                for (std::int64_t y = std::max(r.y, 0); y < std::min<std::int64_t>(bottom, h); ++y)
                    for (std::int64_t x = std::max(r.x, 0); x < std::min<std::int64_t>(right, w); ++x)
                        for (int ch = 0; ch < 4; ++ch) screen[y * stride + x * 4 + ch] = std::uint8_t(rng());
            }
            if (!told) screen[rng() % screen.size()] ^= 0x5A;  // a change nobody reports
            const bool skipped = step % 5 == 2;                // same time as the frame before
            if (!skipped) at_ms += 20;
            FrameView view{screen.data(), w, h, stride, std::nullopt};
            if (told) view.changed = std::span<const CaptureRect>(parts);
            ASSERT_TRUE(writer.on_frame(view, start + milliseconds(at_ms)));
            if (!skipped || step == 0) want.push_back(expected());
        }
        ASSERT_TRUE(writer.repeat_last_frame(start + milliseconds(at_ms + 20)));
        want.push_back(want.back());
        ASSERT_EQ(frames.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(frames[i] == want[i])
                << "frame " << i << " differs from byte "
                << std::mismatch(frames[i].begin(), frames[i].end(), want[i].begin()).first -
                       frames[i].begin();
        EXPECT_EQ(lent_any, c.lend_above == std::size_t{0});
    }
}

TEST(SetOnceCells, FirstValueWins) {
    StopClock clock;
    EXPECT_FALSE(clock.get());
    const auto t = Clock::now();
    clock.set(t);
    clock.set(t + milliseconds(5));
    EXPECT_EQ(clock.get(), t);
    ErrorSlot slot;
    slot.set("first");
    slot.set("second");
    EXPECT_EQ(slot.get(), "first");
}

}  // namespace
}  // namespace marbloft
