// Writing GIF files: LZW coding of a frame's indices, exact or with colours allowed to stray a
// little so that dictionary strings run longer, and the file around the coded frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encode/gif_read.hpp"

namespace marbloft::gif {

// A colour as shown: 0 is transparent (nothing drawn), otherwise 0xFF000000 | r << 16 | g << 8 | b.
using Pixel = std::uint32_t;

inline Pixel opaque(Rgb c) {
    return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
}

// The weighted squared distance of two opaque colours: 2 dr^2 + 4 dg^2 + 3 db^2.
inline int color_distance(Pixel a, Pixel b) {
    const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
    const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
    const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// The distance of two shown colours that may be transparent: a transparent and an opaque colour
// are never close.
inline bool within(Pixel shown, Pixel want, int limit) {
    if ((shown ^ want) >> 24) return false;
    return want == 0 || color_distance(shown, want) <= limit;
}

// What a lossy frame may show instead of the wanted picture.
struct LossyMatch {
    std::span<const Pixel> want;      // the picture wanted at each pixel of the frame's rectangle
    std::span<const Pixel> through;   // what the transparent index shows at each pixel
    std::array<Pixel, 256> colors{};  // the colour table as shown (opaque)
    int transparent = -1;             // the transparent index, -1 for none
    int limit = 0;                    // the largest color_distance allowed
    // The share of a pixel's colour error carried to the next pixel of the same string, in 1/16.
    int carry_sixteenths = 16;
    // Start a new string with the transparent index where it shows a close enough colour.
    bool prefer_transparent = true;
    int max_candidates = 48;  // dictionary children tried for a pixel without an exact child
};

// LZW coder for GIF image data. Keeps its tables between frames to spare allocations.
class LzwEncoder {
  public:
    LzwEncoder();
    // Appends the minimum code size and the data sub-blocks (with their terminator) for
    // `indices` (each below 2^min_code_size).
    void encode(std::span<const std::uint8_t> indices, int min_code_size, std::vector<std::uint8_t>& out);
    // Like encode, but a pixel may take another index whose colour `match` allows. `indices`
    // holds the frame's own indices, always allowed; `chosen` receives those written.
    void encode_lossy(std::span<const std::uint8_t> indices, const LossyMatch& match, int min_code_size,
                      std::span<std::uint8_t> chosen, std::vector<std::uint8_t>& out);

  private:
    template <bool Lossy>
    void run(std::span<const std::uint8_t> indices, const LossyMatch* match, int min_code_size,
             std::uint8_t* chosen, std::vector<std::uint8_t>& out);
    void reset(int clear);
    int find(int prefix, int index) const;
    void add(int prefix, int index, int code);

    static constexpr int kCodes = 4096;
    static constexpr int kSlots = 16384;  // hash slots for (prefix, index) -> code
    static std::uint32_t first_slot(std::uint32_t key);
    std::vector<std::uint32_t> slots_;
    std::array<std::int16_t, kCodes> first_child_{};
    std::array<std::int16_t, kCodes> sibling_{};
    std::array<std::uint8_t, kCodes> suffix_{};
};

// The smallest LZW minimum code size (2 to 8) for a colour table of `colors` entries.
int min_code_size_for(std::size_t colors);

// A frame ready to be written: its place, colours and control, and its coded data.
struct CodedFrame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    Palette local;
    std::uint16_t delay_cs = 0;
    Disposal disposal = Disposal::Unspecified;
    std::optional<std::uint8_t> transparent;
    bool has_control = false;
    std::vector<std::uint8_t> data;  // minimum code size, sub-blocks and terminator
};

// A frame's place, colours and control, without data.
CodedFrame coded_head(const Frame& frame);

// A GIF89a file of `screen` and `frames` (frames are written without interlace).
std::vector<std::uint8_t> write_gif(const Screen& screen, std::span<const CodedFrame> frames);

// One GIF from the files of encodes that each coded a stretch of the same frames with the same
// palette and settings, every one after the first starting a frame early: at the last frame of the
// stretch before, which its own first frame is then coded against as in a single encode. That
// frame is dropped, and the delay the later encode gave it (from the frame after it) replaces the
// one the encode before could only guess for its last frame. Parts are added in order.
class RunJoin {
  public:
    Result<> add(std::span<const std::uint8_t> part);
    // The joined file; an error where no part was added.
    Result<std::vector<std::uint8_t>> finish();

  private:
    std::vector<std::uint8_t> out_;
    std::size_t head_ = 0;                   // the header, screen and global table at the start of out_
    std::optional<std::size_t> last_delay_;  // where the delay of the last frame added sits in out_
};

}  // namespace marbloft::gif
