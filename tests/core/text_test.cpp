#include "core/text.hpp"

#include <gtest/gtest.h>

namespace marbloft {
namespace {

// Each case: bytes, whether they are valid UTF-8, and what the lenient reading makes of them.
TEST(Utf8, ValidityAndLossyReadingAgree) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                // U+10FFFF, the last code point
        {"\xC0\xAF", false, r + r},                                    // overlong "/"
        {"\xE0\x80\xAF", false, r + r + r},                            // overlong in three bytes
        {"\xF0\x80\x80\xAF", false, r + r + r + r},                    // overlong in four bytes
        {"\xED\xA0\x80", false, r + r + r},                            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},                    // above U+10FFFF
        {"\xF5\x80\x80\x80", false, r + r + r + r},                    // no such lead byte
        {"ab\xE2\x82", false, "ab" + r},                               // cut short at the end
        {"\xE2\x82z", false, r + "z"},                                 // cut short before ASCII
        {"\x80", false, r},                                            // a lone continuation byte
        {std::string("nul\0ok", 6), true, std::string("nul\0ok", 6)},  // NUL is a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << ::testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    }
}

}  // namespace
}  // namespace marbloft
