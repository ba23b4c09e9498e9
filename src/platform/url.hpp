// Web addresses: those accepted from the pages, and the parts of a release feed's addresses.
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

// The parts of an address that decide whom it reaches, as they are written (no characters
// encoded on the way): scheme and host in lower case, the port (the scheme's own when none is
// given).
struct UrlParts {
    std::string scheme;
    std::string host;
    long port = 0;
    bool has_credentials = false;
};
Result<UrlParts> url_parts(std::string_view text);

}  // namespace marbloft
