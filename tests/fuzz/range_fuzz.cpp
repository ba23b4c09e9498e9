// The Range header of a request to the loopback file route. cpp-httplib reads the header into
// (first, last) pairs; the route serves them only when ranges_within() says the file has those
// bytes, and the server then cuts each range out of the file as below. Whatever the header, what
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
    const std::vector<ByteRange> ranges(parsed.begin(), parsed.end());
    if (!ranges_within(ranges, file_size)) return 0;
    for (auto [first, last] : ranges) {
        // The server's reading of one range against the content length.
        const auto length = static_cast<std::int64_t>(file_size);
        if (first == -1) {
            first = std::max<std::int64_t>(0, length - last);
            last = length - 1;
        }
        if (last == -1) last = length - 1;
        if (first < 0 || last < first || last >= length) fuzz::broken("a range outside the file is served");
    }
    return 0;
}
