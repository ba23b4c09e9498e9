// FFmpeg's framecrc listing of a rendered file, as any FFmpeg build may print it.
#include <cmath>

#include "encode/output_details.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto details = parse_framecrc(text);
    // The comparison is negated as a whole so that NaN, for which >= is false, is caught like a
    // negative number; an infinite value passes here.
    if (details && !(details->duration_secs >= 0.0 && details->fps >= 0.0))
        fuzz::broken("negative or undefined duration or rate");
    if (auto times = parse_framecrc_times(text)) {
        // Equal neighbours pass: 0.0, 0.04, 0.04 is in order, while 0.04, 0.0 is not.
        for (std::size_t i = 0; i < times->size(); ++i)
            if (!std::isfinite((*times)[i]) || (i > 0 && (*times)[i] < (*times)[i - 1]))
                fuzz::broken("frame times undefined or out of order");
    }
    return 0;
}
