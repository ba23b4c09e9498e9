// HDR pictures brought down to 8-bit BGRA, and which outputs show HDR.
#include "platform/hdr_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace marbloft::hdr {
namespace {

TEST(HdrPixels, HalvesDecodeToTheirValues) {
    const struct {
        std::uint16_t half;
        float value;
    } cases[] = {
        {0x0000, 0.0f},
        {0x3C00, 1.0f},
        {0x3800, 0.5f},
        {0x4400, 4.0f},
        {0xC000, -2.0f},
        {0x3555, 0.333251953125f},
        {0x7BFF, 65504.0f},
        {0x0400, 6.103515625e-05f},
        {0x0001, 5.9604644775390625e-08f},
        {0x03FF, 6.0975551605224609e-05f},  // subnormals
    };
    for (const auto& c : cases) EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
    EXPECT_EQ(half_to_float(0x7C00), INFINITY);
    EXPECT_EQ(half_to_float(0xFC00), -INFINITY);
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(HdrPixels, CurvesFollowBt709AndTheFilmicWhitePoint) {
    // The white point 4.0 maps to 1.0: the curve's scale is 1 / f(4.0) = 1.9335260.
    EXPECT_NEAR(tone_map(4.0), 1.0, 1e-12);
    EXPECT_NEAR(tone_map(1.0) / ((0.204 / 0.71 - 0.02 / 0.3)), 1.9335260, 1e-6);
    const struct {
        double linear, encoded;
    } bt709[] = {
        {-1.0, 0.0},        {0.0, 0.0},       {0.01, 0.045},  // the linear part below 0.018
        {0.018, 0.0812479}, {0.5, 0.7055151}, {1.0, 1.0},    {3.0, 1.0},
    };
    for (const auto& c : bt709) EXPECT_NEAR(bt709_encode(c.linear), c.encoded, 1e-6) << c.linear;
    const struct {
        double linear, mapped;
    } filmic[] = {{-0.5, 0.0},      {0.0, 0.0},       {0.5, 0.2411112},
                  {1.0, 0.4266466}, {2.0, 0.6910997}, {8.0, 1.2871301}};
    for (const auto& c : filmic) EXPECT_NEAR(tone_map(c.linear), c.mapped, 1e-6) << c.linear;
}

TEST(HdrPixels, ChannelsBecomeRoundedBytesThatSaturate) {
    const struct {
        double linear;
        int byte;
    } cases[] = {
        {0.0, 0},   {-3.0, 0},  {NAN, 0},   {0.01, 6},    {0.5, 123},      {1.0, 166},
        {2.0, 212}, {4.0, 255}, {8.0, 255}, {65504, 255}, {INFINITY, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(hdr_channel_to_byte(c.linear), c.byte) << c.linear;
}

TEST(HdrPixels, RowsSwapToBgraAndAreOpaque) {
    // R 4.0, G 0, B 1.0, A 0.5; then R NaN, G 2.0, B -1.0, A 0.
    const std::vector<std::uint16_t> row = {0x4400, 0x0000, 0x3C00, 0x3800, 0x7E00, 0x4000, 0xBC00, 0x0000};
    std::vector<std::uint8_t> out(8, 7);
    hdr_row_to_bgra(row.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{166, 0, 255, 255, 0, 212, 0, 255}));
    // Every half goes through the same curve as a single channel.
    for (std::uint32_t h = 0; h < 65536; h += 97) {
        const std::uint16_t px[4] = {static_cast<std::uint16_t>(h), 0, 0, 0x3C00};
        std::uint8_t bgra[4];
        hdr_row_to_bgra(px, 1, bgra);
        ASSERT_EQ(bgra[2], hdr_channel_to_byte(half_to_float(static_cast<std::uint16_t>(h)))) << h;
    }
}

TEST(HdrPixels, AnOutputIsHdrByItsColourSpaceAndUnknownOnesCountAsHdr) {
    const std::vector<OutputColour> outputs = {
        {R"(\\.\DISPLAY1)", 0},   // sRGB
        {R"(\\.\DISPLAY2)", 12},  // PQ, full range
        {R"(\\.\DISPLAY3)", 14},  // PQ, studio range
        {R"(\\.\DISPLAY4)", 1},   // linear scRGB is not HDR10
        {R"(\\.\DISPLAY2)", 0},   // a second output of the same name does not count
    };
    const struct {
        const char* device;
        bool hdr;
    } cases[] = {
        {R"(\\.\DISPLAY1)", false}, {R"(\\.\display1)", false},
        {R"(\\.\DISPLAY2)", true},  {R"(\\.\DISPLAY3)", true},
        {R"(\\.\DISPLAY4)", false}, {R"(\\.\DISPLAY10)", true},  // no output of that name: taken as HDR
        {R"(\\.\DISPLAY)", true},   {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(output_is_hdr(c.device, outputs), c.hdr) << c.device;
    EXPECT_TRUE(output_is_hdr(R"(\\.\DISPLAY1)", {}));
}

}  // namespace
}  // namespace marbloft::hdr
