#include "core/json_fields.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace marbloft {
namespace {

std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Each case: a text and a piece of the error it gives (null when it parses). Every failure is
// an error value whose text is UTF-8, never an exception.
TEST(ParseJsonBody, RefusesDeepNestingAndReportsEveryFailure) {
    const std::pair<std::string, const char*> cases[] = {
        {nested(64), nullptr},
        {R"({"a":)" + nested(63) + "}", nullptr},
        {nested(65), "deeper than 64 levels"},
        {R"({"a":)" + nested(64) + "}", "deeper than 64 levels"},
        {nested(100000), "deeper than 64 levels"},
        // Brackets inside strings are text, an escaped quote does not end a string, an escaped
        // backslash before the quote does.
        {"\"" + std::string(100, '[') + "\"", nullptr},
        {R"(["\")" + std::string(100, '{') + R"("])", nullptr},
        {R"(["\\",)" + nested(70) + "]", "deeper than 64 levels"},
        {"1e400", "number overflow"},
        {"[1, 2", "parse error"},
        {"", "parse error"},
        {"\"caf\xE9\"", "parse error"},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = json_fields::parse_json_body(text);
        if (!error) {
            EXPECT_TRUE(parsed) << text.substr(0, 80) << ": " << parsed.error().to_string();
            continue;
        }
        ASSERT_FALSE(parsed) << text.substr(0, 80);
        EXPECT_NE(parsed.error().to_string().find(error), std::string::npos) << parsed.error().to_string();
        EXPECT_TRUE(is_valid_utf8(parsed.error().to_string())) << parsed.error().to_string();
    }
}

}  // namespace
}  // namespace marbloft
