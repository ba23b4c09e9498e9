#include "capture/segment.hpp"

#include <gtest/gtest.h>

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
