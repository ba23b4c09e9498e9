// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace marbloft {

bool is_valid_utf8(std::string_view text);
// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool ends_with_ci(std::string_view text, std::string_view suffix);

}  // namespace marbloft
