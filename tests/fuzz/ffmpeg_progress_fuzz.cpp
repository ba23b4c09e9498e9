// FFmpeg's "-progress" lines and error output, as a build of FFmpeg may write them: every
// progress message stays within 0 to 100 percent.
#include <cmath>

#include "ffmpeg/ffmpeg_runner.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    fuzz::Input in(data, size);
    const auto pass = in.take<std::uint8_t>();
    const auto total = in.take<std::uint8_t>();
    // Any eight bytes are accepted, so the duration may be zero, negative, infinite or not a
    // number.
    const auto duration = in.take<double>();
    const std::string_view text = in.rest();
    ProgressParser parser(pass, total, {duration, 0, {}});
    std::size_t start = 0;
    // With <= the text after the last newline is fed too, even when empty: "a\n" gives "a" and "".
    // The step past the end then stops the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto p = parser.feed_line(text.substr(start, end - start))) {
            // Negating the whole range also catches NaN, for which both comparisons are false.
            if (!(p->percent >= 0.0 && p->percent <= 100.0))
                fuzz::broken("progress outside 0 to 100 percent");
            if (p->pass != pass || p->total_passes != total) fuzz::broken("progress of another pass");
        }
        start = end + 1;
    }
    (void)ffmpeg_failure_message("pass 1", static_cast<int>(pass) - 128, text);
    return 0;
}
