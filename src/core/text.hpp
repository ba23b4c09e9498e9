// Small text helpers: lenient UTF-8, lines and tokens of program output, whole-text numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marbloft {

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, every invalid sequence replaced with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string ascii_lower(std::string_view text);
std::string_view trim(std::string_view text);
// Lines split at "\n" with a trailing "\r" removed; a final empty line after the last "\n" is
// not a line.
std::vector<std::string_view> lines(std::string_view text);
// Whitespace-separated tokens.
std::vector<std::string_view> tokens(std::string_view text);

// A whole text read as a 64-bit float ("+1.5", "1e3", "inf" and "nan" included); nullopt when
// the text is empty or has anything left over.
std::optional<double> parse_f64(std::string_view text);
// A whole text read as an unsigned 32-bit decimal number, a leading "+" accepted.
std::optional<std::uint32_t> parse_u32(std::string_view text);

bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace marbloft
