/*
 * Checks number_text on exact strings: doubles become plain decimals without an exponent, integers
 * of both signs plain digits.
 */
#include "core/number_text.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

TEST(NumberText, DoublesAreShortestPlainDecimal) {
    // Zero loses its sign, and 0.1 + 0.2 keeps seventeen digits because fewer would name another
    // double.
    const std::pair<double, const char*> cases[] = {
        {2.0, "2"},
        {0.5, "0.5"},
        {0.0000001, "0.0000001"},
        {-1.25, "-1.25"},
        {1e21, "1000000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {0.0, "0"},
        {-0.0, "0"},
        {29.97002997002997, "29.97002997002997"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
}

TEST(NumberText, IntegersArePlain) {
    EXPECT_EQ(number_text(std::int64_t{-42}), "-42");
    // The largest unsigned 64-bit value would not fit a signed conversion.
    EXPECT_EQ(number_text(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
}

}  // namespace
}  // namespace marbloft
