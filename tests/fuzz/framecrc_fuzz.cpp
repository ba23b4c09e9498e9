// FFmpeg's framecrc listing of a rendered file, as any FFmpeg build may print it.
#include "encode/output_details.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    auto details = parse_framecrc(std::string_view(reinterpret_cast<const char*>(data), size));
    if (details && !(details->duration_secs >= 0.0 && details->fps >= 0.0))
        fuzz::broken("negative or undefined duration or rate");
    return 0;
}
