// Small GIFs for the GIF reader and re-encoder tests: built from frames, made by the real FFmpeg,
// and shown as a player composes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "encode/gif_read.hpp"
#include "encode/gif_write.hpp"

namespace marbloft::testing {

// A GIF built from whole frames; codes each frame with the exact LZW coder.
inline std::vector<std::uint8_t> build_gif(const gif::Screen& screen, const std::vector<gif::Frame>& frames) {
    std::vector<gif::CodedFrame> coded;
    gif::LzwEncoder lzw;
    for (const gif::Frame& f : frames) {
        gif::CodedFrame& c = coded.emplace_back(gif::coded_head(f));
        lzw.encode(f.indices, gif::min_code_size_for(f.palette(screen).size()), c.data);
    }
    return gif::write_gif(screen, coded);
}

// The pictures a player shows, one for each frame, as packed pixels (0 = transparent).
inline std::vector<std::vector<gif::Pixel>> compose(const gif::Picture& picture) {
    const auto& s = picture.screen;
    std::vector<gif::Pixel> canvas(std::size_t{s.width} * s.height, 0);
    std::vector<std::vector<gif::Pixel>> shown;
    for (const gif::Frame& f : picture.frames) {
        const auto before = canvas;
        const gif::Palette& palette = f.palette(s);
        for (std::size_t y = 0; y < f.height; ++y) {
            for (std::size_t x = 0; x < f.width; ++x) {
                const std::uint8_t index = f.indices[y * f.width + x];
                if (f.transparent && index == *f.transparent) continue;
                canvas[(f.top + y) * s.width + f.left + x] = gif::opaque(palette[index]);
            }
        }
        shown.push_back(canvas);
        for (std::size_t y = 0; y < f.height; ++y) {
            for (std::size_t x = 0; x < f.width; ++x) {
                const std::size_t at = (f.top + y) * s.width + f.left + x;
                if (f.disposal == gif::Disposal::Background) canvas[at] = 0;
                if (f.disposal == gif::Disposal::Previous) canvas[at] = before[at];
            }
        }
    }
    return shown;
}

// The picture shown in each centisecond.
inline std::vector<std::vector<gif::Pixel>> timeline(const gif::Picture& picture) {
    const auto shown = compose(picture);
    std::vector<std::vector<gif::Pixel>> slots;
    for (std::size_t k = 0; k < shown.size(); ++k)
        slots.insert(slots.end(), picture.frames[k].delay_cs, shown[k]);
    return slots;
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace marbloft::testing
