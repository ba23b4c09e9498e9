#include "capture/i420.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace marbloft {
namespace {

// The BT.709 limited-range equations in floating point, with each chroma sample the mean of the
// pixels of its 2 x 2 block that exist.
std::vector<double> reference(const std::vector<std::uint8_t>& bgra, std::size_t stride, std::uint32_t w,
                              std::uint32_t h) {
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return double(bgra[y * stride + x * 4 + c]); };
    auto yp = [&](std::uint32_t x, std::uint32_t y) {
        return kr * at(x, y, 2) + kg * at(x, y, 1) + kb * at(x, y, 0);
    };
    std::vector<double> out;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) out.push_back(16 + 219.0 / 255 * yp(x, y));
    std::vector<double> u, v;
    for (std::uint32_t y = 0; y < h; y += 2)
        for (std::uint32_t x = 0; x < w; x += 2) {
            double su = 0, sv = 0;
            int n = 0;
            for (std::uint32_t yy = y; yy < std::min(y + 2, h); ++yy)
                for (std::uint32_t xx = x; xx < std::min(x + 2, w); ++xx, ++n) {
                    su += (at(xx, yy, 0) - yp(xx, yy)) / (2 * (1 - kb));
                    sv += (at(xx, yy, 2) - yp(xx, yy)) / (2 * (1 - kr));
                }
            u.push_back(128 + 224.0 / 255 * su / n);
            v.push_back(128 + 224.0 / 255 * sv / n);
        }
    out.insert(out.end(), u.begin(), u.end());
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Random pictures of sizes that exercise the 32- and 16-pixel blocks (AVX2, SSE2), the columns
// after them, odd last rows and columns and padded rows.
TEST(I420, MatchesTheBt709LimitedRangeEquationsAtEverySize) {
    struct Case {
        std::uint32_t w, h, pad;
    };
    const Case cases[] = {{1, 1, 0},   {2, 1, 0},   {3, 3, 4},  {16, 2, 0},
                          {17, 5, 12}, {37, 23, 8}, {50, 4, 4}, {64, 48, 0}};
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        const std::size_t stride = std::size_t{c.w} * 4 + c.pad;
        std::vector<std::uint8_t> bgra(stride * c.h);
        for (auto& b : bgra) b = static_cast<std::uint8_t>(rng());
        // Pure white, black, red, green and blue in the first pixels.
        const std::uint8_t extremes[][3] = {
            {255, 255, 255}, {0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
        for (std::size_t i = 0; i < std::size(extremes) && i < c.w; ++i)
            std::copy(extremes[i], extremes[i] + 3, bgra.begin() + i * 4);
        std::vector<std::uint8_t> out(i420_bytes(c.w, c.h) + 1, 0xAB);
        bgra_to_i420(bgra.data(), stride, c.w, c.h, out.data());
        EXPECT_EQ(out.back(), 0xAB) << "written past the picture at " << c.w << "x" << c.h;
        const auto want = reference(bgra, stride, c.w, c.h);
        ASSERT_EQ(want.size(), out.size() - 1);
        int off = 0;
        for (std::size_t i = 0; i < want.size(); ++i) off += std::abs(out[i] - want[i]) > 1.0;
        EXPECT_EQ(off, 0) << c.w << "x" << c.h << ": samples more than one step from the equations";
    }
}

// A picture changed inside one rectangle: converting only that rectangle over the conversion of
// the picture before gives exactly the conversion of the whole new picture (odd edges, odd
// pictures, rectangles reaching past the picture, empty ones).
TEST(I420, ARectangleConvertedOverTheOldPictureEqualsTheWholeNewOne) {
    struct Case {
        std::uint32_t w, h;
        CaptureRect rect;
    };
    const Case cases[] = {{64, 48, {0, 0, 64, 48}},   {64, 48, {5, 7, 1, 1}},   {64, 48, {3, 1, 40, 9}},
                          {64, 48, {33, 20, 31, 28}}, {37, 23, {36, 22, 1, 1}}, {37, 23, {-4, -3, 9, 8}},
                          {37, 23, {17, 9, 50, 50}},  {37, 23, {10, 10, 0, 5}}, {1, 1, {0, 0, 1, 1}},
                          {50, 4, {15, 1, 34, 2}},    {50, 4, {60, 0, 4, 4}}};
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        const std::size_t stride = std::size_t{c.w} * 4 + 8;
        std::vector<std::uint8_t> before(stride * c.h);
        for (auto& b : before) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> after = before;
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const bool inside =
                    std::int64_t{x} >= c.rect.x && std::int64_t{x} < c.rect.x + std::int64_t{c.rect.width} &&
                    std::int64_t{y} >= c.rect.y && std::int64_t{y} < c.rect.y + std::int64_t{c.rect.height};
                if (inside)
                    for (int ch = 0; ch < 4; ++ch)
                        after[y * stride + x * 4 + ch] = static_cast<std::uint8_t>(rng());
            }
        std::vector<std::uint8_t> out(i420_bytes(c.w, c.h) + 1, 0xAB), want(i420_bytes(c.w, c.h));
        bgra_to_i420(before.data(), stride, c.w, c.h, out.data());
        bgra_to_i420(after.data(), stride, c.w, c.h, c.rect, out.data());
        bgra_to_i420(after.data(), stride, c.w, c.h, want.data());
        EXPECT_EQ(out.back(), 0xAB) << "written past the picture at " << c.w << "x" << c.h;
        out.pop_back();
        EXPECT_EQ(out, want) << c.w << "x" << c.h << " rect " << c.rect.x << "," << c.rect.y << " "
                             << c.rect.width << "x" << c.rect.height;
    }
}

TEST(I420, ExtremeColoursLandOnTheEndsOfTheRanges) {
    // Y, U, V of a 2x2 picture of one colour.
    auto yuv = [](std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 4; ++i) px.insert(px.end(), {b, g, r, 0});
        std::vector<std::uint8_t> out(i420_bytes(2, 2));
        bgra_to_i420(px.data(), 8, 2, 2, out.data());
        return std::vector<int>{out[0], out[4], out[5]};
    };
    EXPECT_EQ(yuv(0, 0, 0), (std::vector<int>{16, 128, 128}));
    EXPECT_EQ(yuv(255, 255, 255), (std::vector<int>{235, 128, 128}));
    EXPECT_EQ(yuv(0, 0, 255), (std::vector<int>{63, 102, 240}));  // red, as BT.709 has it (BT.601: 81, 90)
    EXPECT_EQ(yuv(255, 0, 0), (std::vector<int>{32, 240, 118}));
}

}  // namespace
}  // namespace marbloft
