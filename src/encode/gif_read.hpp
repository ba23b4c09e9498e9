// GIF files as pictures: the logical screen, its colour tables and each frame's indices with the
// graphic control that belongs to it. Reads GIF87a and GIF89a; keeps the loop count and drops
// every other extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marbloft::gif {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour table: 2 to 256 entries, a power of two.
using Palette = std::vector<Rgb>;

// What happens to a frame's rectangle before the next frame is drawn.
enum class Disposal : std::uint8_t {
    Unspecified = 0,  // treated like Keep
    Keep = 1,
    Background = 2,  // the rectangle becomes transparent
    Previous = 3,    // the rectangle returns to what it was before the frame
};

struct Screen {
    std::uint16_t width = 0, height = 0;
    Palette global;  // empty when the file has no global table
    std::uint8_t color_resolution = 7;
    std::uint8_t background = 0;
    std::uint8_t aspect = 0;
    std::optional<std::uint16_t> loops;  // the loop count of the application extension; 0 = forever
};

struct Frame {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    Palette local;  // empty: the global table
    std::uint16_t delay_cs = 0;
    Disposal disposal = Disposal::Unspecified;
    std::optional<std::uint8_t> transparent;
    bool has_control = false;  // whether a graphic control extension came with the frame
    // width x height indices, rows from the top (an interlaced frame is put in order).
    std::vector<std::uint8_t> indices;

    const Palette& palette(const Screen& screen) const { return local.empty() ? screen.global : local; }
};

// What the reader accepts: larger pictures and longer files are refused before anything is
// allocated for them.
inline constexpr std::uint64_t kMaxScreenPixels = std::uint64_t{1} << 26;
inline constexpr std::size_t kMaxFrames = 100000;

// The bytes of a GIF read into text.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes the header, the logical screen and the global colour table take at the start of a GIF
// (`bytes` holds at least the 13 of the header and the screen).
inline std::size_t head_size(std::span<const std::uint8_t> bytes) {
    return 13 + (bytes[10] & 0x80 ? 3 * (std::size_t{2} << (bytes[10] & 7)) : 0);
}

// The bytes each frame of a GIF takes (the extensions before it, its descriptor, colour table and
// data), in order, found by walking the blocks without decoding them.
Result<std::vector<std::size_t>> frame_sizes(std::span<const std::uint8_t> bytes);

// Reads a GIF one frame at a time. The bytes must outlive the reader.
class Reader {
  public:
    // Reads the header, the logical screen and the global colour table.
    static Result<Reader> open(std::span<const std::uint8_t> bytes);

    // The loop count shows here once its extension has been read (usually before the first frame).
    const Screen& screen() const { return screen_; }
    // The next frame into `frame` (its buffers are reused); false after the trailer.
    Result<bool> next(Frame& frame);
    std::size_t frames_read() const { return frames_; }

  private:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    Result<> read_extension(Frame& frame);
    Result<> read_image(Frame& frame);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    Screen screen_;
    std::size_t frames_ = 0;
    std::vector<std::uint8_t> lzw_;  // the current frame's joined data sub-blocks
};

// A whole file in memory.
struct Picture {
    Screen screen;
    std::vector<Frame> frames;
};
Result<Picture> read_picture(std::span<const std::uint8_t> bytes);

// Decodes GIF LZW data (the sub-blocks joined) into exactly `out.size()` indices.
Result<> lzw_decode(std::span<const std::uint8_t> data, int min_code_size, std::span<std::uint8_t> out);

}  // namespace marbloft::gif
