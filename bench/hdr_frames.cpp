// What an HDR frame costs to bring down to BGRA on the processor, against what an SDR frame
// costs (a plain copy of its rows), both measured here on the same frame size. Also the per-pixel
// curve without the table of every half, to show what the table saves.
//   hdr_frames [repeats]      prints milliseconds per frame (median) and the ratios
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/hdr_pixels.hpp"

namespace {

using namespace marbloft;

double median_ms(int repeats, const std::function<void()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    struct Size {
        const char* name;
        std::size_t width, height;
    };
    std::printf("%-10s %10s %10s %12s %10s %12s\n", "frame", "SDR copy", "HDR table", "HDR formula",
                "table/SDR", "formula/table");
    for (const Size s : {Size{"1920x1080", 1920, 1080}, Size{"3840x2160", 3840, 2160}}) {
        // Values as an HDR desktop gives them: mostly 0..2.5 (SDR content), some highlights to 12.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::vector<std::uint16_t> halves(s.width * s.height * 4);
        for (auto& h : halves) {
            float v = value(random);
            v = v < 0.9f ? v * 2.5f : v * 12.0f;
            // A half near v: exponent and ten fraction bits.
            int exponent = 0;
            const float m = std::frexp(v, &exponent);
            h = v < 6.2e-5f ? 0
                            : static_cast<std::uint16_t>(((exponent + 14) << 10) |
                                                         (static_cast<int>((m * 2 - 1) * 1024) & 0x3FF));
        }
        std::vector<std::uint8_t> sdr(s.width * s.height * 4), out(s.width * s.height * 4);
        const std::size_t row = s.width * 4;
        const double copy = median_ms(repeats, [&] {
            for (std::size_t y = 0; y < s.height; ++y)
                std::memcpy(out.data() + y * row, sdr.data() + y * row, row);
        });
        const double table = median_ms(repeats, [&] {
            for (std::size_t y = 0; y < s.height; ++y)
                hdr::hdr_row_to_bgra(halves.data() + y * s.width * 4, s.width, out.data() + y * row);
        });
        const double formula = median_ms(std::max(1, repeats / 5), [&] {
            for (std::size_t i = 0; i < s.width * s.height; ++i)
                for (int c = 0; c < 3; ++c)
                    out[i * 4 + 2 - c] = hdr::hdr_channel_to_byte(hdr::half_to_float(halves[i * 4 + c]));
        });
        std::printf("%-10s %8.2fms %8.2fms %10.2fms %10.1fx %12.1fx\n", s.name, copy, table, formula,
                    table / copy, formula / table);
    }
    return 0;
}
