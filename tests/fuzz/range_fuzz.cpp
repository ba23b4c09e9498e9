// The Range header of a request to the loopback file route. cpp-httplib reads the header into
// (first, last) pairs; the route settles them against the file (settle_byte_ranges), and the
// server then cuts each settled range out of the file. Whatever the header, what
// is served lies inside the file.
#include <httplib.h>

#include "core/byte_ranges.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    fuzz::Input in(data, size);
    const std::uint64_t file_size = in.take<std::uint16_t>();
    const std::string header(in.rest());
    httplib::Ranges parsed;
    if (!httplib::detail::parse_range_header(header, parsed)) return 0;
    std::vector<ByteRange> ranges(parsed.begin(), parsed.end());
    if (!settle_byte_ranges(ranges, file_size)) return 0;
    const auto length = static_cast<std::int64_t>(file_size);
    for (const auto& [first, last] : ranges)
        if (first < 0 || last < first || last >= length) fuzz::broken("a range outside the file is served");
    return 0;
}
