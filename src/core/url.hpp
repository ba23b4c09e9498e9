// Web addresses accepted from the pages.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

struct ParsedUrl {
    std::string scheme;      // lower case
    std::string host;        // empty when the address has none
    std::string normalized;  // the full address in normalised form
};

// Parses an absolute URL; the error is the parser's reason.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace marbloft
