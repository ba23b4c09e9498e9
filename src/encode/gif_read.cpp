/*
 * Parses GIF bytes into frames of colour indices and decodes their LZW data. A Reader moves one
 * position forward through the bytes: opening it consumes the header and the global colour table,
 * then each call for a frame gathers the extensions up to the next image, joins the image's
 * sub-blocks, decodes them, checks the indices against the palette and puts interlaced rows in
 * order. Reading a whole picture repeats that until the trailer and keeps the frames. Measuring
 * frame sizes walks the same blocks separately, without a Reader and without decoding.
 */
#include "encode/gif_read.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace marbloft::gif {

namespace {

// A code of at most 12 bits is at most 4095, so a code read from the data stays inside the
// dictionary's arrays.
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

// Low byte first, as GIF stores its numbers. The caller makes sure that two bytes are there.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The LZW dictionary of the decoder: each code is a prefix code plus one index; its length lets a
// string be written back to front straight into the picture.
struct Dictionary {
    std::array<std::uint16_t, kTableSize> prefix;
    std::array<std::uint8_t, kTableSize> suffix;
    // The first index of each string, kept so that a new entry needs no walk down the prefix
    // chain.
    std::array<std::uint8_t, kTableSize> first;
    std::array<std::uint16_t, kTableSize> length;
};

}  // namespace

// Decoding stops once `out` is full, so an end code or bytes after the last pixel are not looked
// at, and an empty `out` succeeds without reading data. Data that runs out, or an end code, before
// that point is an error.
Result<> lzw_decode(std::span<const std::uint8_t> data, int min_code_size, std::span<std::uint8_t> out) {
    if (min_code_size < 2 || min_code_size > 8)
        return fail("LZW minimum code size {} is not 2 to 8", min_code_size);
    auto dict = std::make_unique<Dictionary>();
    // With a minimum code size of 2, the codes 0 to 3 stand for themselves, 4 clears, 5 ends, 6 is
    // the first free entry and codes start 3 bits wide.
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    for (int c = 0; c < clear; ++c) {
        dict->prefix[c] = 0;
        dict->suffix[c] = static_cast<std::uint8_t>(c);
        dict->first[c] = static_cast<std::uint8_t>(c);
        dict->length[c] = 1;
    }
    int width = min_code_size + 1;
    int next = end + 1;
    // -1 means no string came before: at the start and after a clear code. The next code must then
    // be a plain index, and it adds no entry.
    int prev = -1;
    std::uint32_t bits = 0;
    int bit_count = 0;
    std::size_t in = 0;
    std::size_t filled = 0;
    const std::size_t total = out.size();
    while (filled < total) {
        // Codes are packed from the lowest bit up. A byte is added only while fewer than 12 bits
        // are held, so at most 19 of the 32 are in use.
        while (bit_count < width) {
            if (in == data.size()) return fail("image data ends after {} of {} pixels", filled, total);
            bits |= static_cast<std::uint32_t>(data[in++]) << bit_count;
            bit_count += 8;
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        bit_count -= width;
        if (code == clear) {
            width = min_code_size + 1;
            next = end + 1;
            prev = -1;
            continue;
        }
        if (code == end) return fail("image data ends after {} of {} pixels", filled, total);
        // A code may name an existing entry or the very next one, and the latter only when there
        // is a previous string to build it from. Anything else would read entries that were not
        // filled since the last clear.
        if (code > next || (code == next && prev < 0) || (prev < 0 && code > end)) {
            return fail("bad LZW code {} at pixel {} (next free code {})", code, filled, next);
        }
        // The string of the code read; for the code not yet in the table (KwKwK) it is the
        // previous string and that string's first index.
        const bool known = code < next;
        const int string_code = known ? code : prev;
        const std::size_t len = dict->length[string_code] + (known ? 0u : 1u);
        const std::uint8_t lead = dict->first[string_code];
        // Writes the string back to front; what lies past the picture is dropped.
        std::size_t pos = filled + len;
        // With a minimum code size of 2, the codes 4, 1, 6 give three pixels of index 1: 6 is
        // still free when it arrives, so it is the previous string (1) followed by its first index
        // (1).
        if (!known) {
            if (pos - 1 < total) out[pos - 1] = lead;
            --pos;
        }
        for (int c = string_code; pos > filled; c = dict->prefix[c]) {
            --pos;
            if (pos < total) out[pos] = dict->suffix[c];
        }
        filled += len;
        // The new entry is the previous string plus the first index of this one. With 4096 entries
        // the table stays as it is, at 12-bit codes, until a clear code.
        if (prev >= 0 && next < kTableSize) {
            dict->prefix[next] = static_cast<std::uint16_t>(prev);
            dict->suffix[next] = lead;
            dict->first[next] = dict->first[prev];
            dict->length[next] = static_cast<std::uint16_t>(dict->length[prev] + 1);
            ++next;
            // The width grows as soon as the next free code needs another bit: from 3-bit codes,
            // adding entry 7 makes `next` 8, and the following code is read with 4 bits.
            if (next == (1 << width) && width < kMaxCodeBits) ++width;
        }
        prev = code;
    }
    return {};
}

// Extensions count towards the image that follows them. Those between the last image and the
// trailer belong to no frame and are left out. The signature and the pixel data are not checked.
Result<std::vector<std::size_t>> frame_sizes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 13) return fail("not a GIF: {} bytes is too short for a header", bytes.size());
    std::size_t pos = head_size(bytes);
    // Past a run of data sub-blocks and its terminator; false where the bytes end first.
    const auto skip_sub_blocks = [&] {
        // `pos` may jump past the end on a truncated block; the loop condition catches that before
        // another byte is read.
        while (pos < bytes.size()) {
            const std::size_t n = bytes[pos];
            pos += 1 + n;
            if (n == 0) return true;
        }
        return false;
    };
    std::vector<std::size_t> sizes;
    std::size_t start = pos;
    while (pos < bytes.size()) {
        const std::uint8_t tag = bytes[pos];
        if (tag == 0x3B) return sizes;
        if (tag == 0x21) {
            pos += 2;
            if (!skip_sub_blocks()) break;
        } else if (tag == 0x2C) {
            // The tag, the 9 descriptor bytes and the minimum code size make 11 bytes that must be
            // present.
            if (bytes.size() - pos < 11) break;
            const std::uint8_t packed = bytes[pos + 9];
            pos += 10;
            if (packed & 0x80) pos += 3 * (std::size_t{2} << (packed & 7));
            ++pos;  // the LZW minimum code size
            if (!skip_sub_blocks()) break;
            sizes.push_back(pos - start);
            start = pos;
        } else {
            return fail("GIF block {:#04x} at byte {} is neither an image nor an extension", tag, pos);
        }
    }
    return fail("GIF ends inside a block");
}

Result<Reader> Reader::open(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    if (bytes.size() < 13) return fail("not a GIF: {} bytes is too short for a header", bytes.size());
    const std::string_view magic(reinterpret_cast<const char*>(bytes.data()), 6);
    if (magic != "GIF89a" && magic != "GIF87a") return fail("not a GIF: the file does not start with GIF89a");
    Screen& s = r.screen_;
    s.width = le16(&bytes[6]);
    s.height = le16(&bytes[8]);
    const std::uint8_t packed = bytes[10];
    s.color_resolution = (packed >> 4) & 7;
    s.background = bytes[11];
    s.aspect = bytes[12];
    if (s.width == 0 || s.height == 0) return fail("GIF logical screen {}x{} is empty", s.width, s.height);
    // This bound also limits the memory of one frame, since a frame's rectangle must lie inside
    // the screen.
    if (std::uint64_t{s.width} * s.height > kMaxScreenPixels) {
        return fail("GIF logical screen {}x{} is larger than this program handles", s.width, s.height);
    }
    r.pos_ = 13;
    if (packed & 0x80) {
        const std::size_t entries = std::size_t{2} << (packed & 7);
        // The size is checked before the table is allocated and copied. The copy relies on Rgb
        // being exactly three bytes in file order.
        if (bytes.size() - r.pos_ < entries * 3) return fail("GIF ends inside the global colour table");
        s.global.resize(entries);
        std::memcpy(s.global.data(), &bytes[r.pos_], entries * 3);
        r.pos_ += entries * 3;
    }
    return r;
}

// The control fields are reset first because the caller passes the same frame again, and a frame
// without a graphic control must not inherit the delay or transparency of the one before.
Result<bool> Reader::next(Frame& frame) {
    frame.delay_cs = 0;
    frame.disposal = Disposal::Unspecified;
    frame.transparent.reset();
    frame.has_control = false;
    while (true) {
        if (pos_ >= bytes_.size()) return fail("GIF ends before its trailer (after {} frames)", frames_);
        const std::uint8_t introducer = bytes_[pos_++];
        if (introducer == 0x3B) return false;
        if (introducer == 0x21) {
            MB_TRY_VOID(read_extension(frame));
        } else if (introducer == 0x2C) {
            if (frames_ == kMaxFrames) return fail("GIF has more than {} frames", kMaxFrames);
            MB_TRY_VOID(context(read_image(frame), fmt::format("frame {}", frames_ + 1)));
            ++frames_;
            return true;
        } else {
            return fail("unknown GIF block 0x{:02X} at byte {}", introducer, pos_ - 1);
        }
    }
}

Result<> Reader::read_extension(Frame& frame) {
    if (pos_ >= bytes_.size()) return fail("GIF ends inside an extension");
    const std::uint8_t label = bytes_[pos_++];
    // The extension's sub-blocks, the first kept for the ones read here.
    std::span<const std::uint8_t> first_block;
    bool first = true;
    while (true) {
        if (pos_ >= bytes_.size()) return fail("GIF ends inside an extension");
        const std::size_t size = bytes_[pos_++];
        if (size == 0) break;
        if (bytes_.size() - pos_ < size) return fail("GIF ends inside an extension");
        if (first) first_block = bytes_.subspan(pos_, size);
        first = false;
        pos_ += size;
    }
    if (label == 0xF9) {
        if (first_block.size() < 4) return fail("graphic control extension of {} bytes", first_block.size());
        // Bits 2 to 4 hold the disposal and bit 0 says whether the fourth byte is a transparent
        // index: 0x09 gives Background with transparency. Disposals 4 to 7 have no enumerator and
        // become Unspecified.
        const std::uint8_t packed = first_block[0];
        frame.has_control = true;
        frame.disposal = static_cast<Disposal>((packed >> 2) & 7);
        if (static_cast<int>(frame.disposal) > 3) frame.disposal = Disposal::Unspecified;
        frame.delay_cs = le16(&first_block[1]);
        if (packed & 1) frame.transparent = first_block[3];
    } else if (label == 0xFF && first_block.size() == 11) {
        const std::string_view app(reinterpret_cast<const char*>(first_block.data()), 11);
        // The loop count follows in the second sub-block: 1, then a 16-bit count.
        const std::size_t after = static_cast<std::size_t>(first_block.data() + 11 - bytes_.data());
        if ((app == "NETSCAPE2.0" || app == "ANIMEXTS1.0") && after + 4 <= bytes_.size() &&
            bytes_[after] >= 3 && bytes_[after + 1] == 1) {
            screen_.loops = le16(&bytes_[after + 2]);
        }
    }
    return {};
}

Result<> Reader::read_image(Frame& frame) {
    if (bytes_.size() - pos_ < 9) return fail("GIF ends inside an image descriptor");
    const std::uint8_t* d = &bytes_[pos_];
    frame.left = le16(d);
    frame.top = le16(d + 2);
    frame.width = le16(d + 4);
    frame.height = le16(d + 6);
    const std::uint8_t packed = d[8];
    pos_ += 9;
    // Code that draws frames onto a screen-sized canvas relies on this check, as it computes
    // offsets from the rectangle without testing them.
    if (std::uint32_t{frame.left} + frame.width > screen_.width ||
        std::uint32_t{frame.top} + frame.height > screen_.height) {
        return fail("rectangle {}x{} at {},{} lies outside the {}x{} screen", frame.width, frame.height,
                    frame.left, frame.top, screen_.width, screen_.height);
    }
    // An empty local table selects the global one, so the table of the previous frame has to go
    // before the palette is looked up.
    frame.local.clear();
    if (packed & 0x80) {
        const std::size_t entries = std::size_t{2} << (packed & 7);
        if (bytes_.size() - pos_ < entries * 3) return fail("GIF ends inside a local colour table");
        frame.local.resize(entries);
        std::memcpy(frame.local.data(), &bytes_[pos_], entries * 3);
        pos_ += entries * 3;
    }
    const std::size_t colors = frame.palette(screen_).size();
    if (colors == 0) return fail("no colour table (neither global nor local)");
    if (pos_ >= bytes_.size()) return fail("GIF ends before the image data");
    const int min_code_size = bytes_[pos_++];
    // A code can straddle two sub-blocks, so they are joined before decoding.
    lzw_.clear();
    while (true) {
        if (pos_ >= bytes_.size()) return fail("GIF ends inside the image data");
        const std::size_t size = bytes_[pos_++];
        if (size == 0) break;
        if (bytes_.size() - pos_ < size) return fail("GIF ends inside the image data");
        lzw_.insert(lzw_.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
        pos_ += size;
    }
    const std::size_t area = std::size_t{frame.width} * frame.height;
    frame.indices.resize(area);
    MB_TRY_VOID(lzw_decode(lzw_, min_code_size, frame.indices));
    const int transparent = frame.transparent ? *frame.transparent : -1;
    // The transparent index is allowed to lie outside the colour table, as it needs no colour. Any
    // other index can afterwards be looked up in the palette without a test.
    for (std::size_t i = 0; i < area; ++i) {
        const std::uint8_t v = frame.indices[i];
        if (v >= colors && v != transparent) {
            return fail("pixel index {} is outside the colour table of {} colours", v, colors);
        }
    }
    if (packed & 0x40) {
        // Interlaced rows come in four passes: every 8th row from 0, every 8th from 4, every
        // 4th from 2, every 2nd from 1.
        std::vector<std::uint8_t> ordered(area);
        std::size_t source_row = 0;
        const std::size_t w = frame.width;
        constexpr std::array<std::pair<std::size_t, std::size_t>, 4> kPasses{
            {{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
        for (const auto& [start, step] : kPasses) {
            // For 10 rows the passes fill rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, while
            // `source_row` counts straight from 0 to 9.
            for (std::size_t y = start; y < frame.height; y += step, ++source_row) {
                std::memcpy(&ordered[y * w], &frame.indices[source_row * w], w);
            }
        }
        frame.indices.swap(ordered);
    }
    return {};
}

Result<Picture> read_picture(std::span<const std::uint8_t> bytes) {
    // Every frame is kept: a bound on their sum keeps a small file from asking for a lot of memory.
    constexpr std::uint64_t kMaxTotalPixels = std::uint64_t{1} << 28;
    Picture picture;
    auto reader = MB_TRY(Reader::open(bytes));
    std::uint64_t total = 0;
    Frame frame;
    while (MB_TRY(reader.next(frame))) {
        // The sum is tested after a frame is decoded but before it is kept. Four frames of the
        // largest screen, 2^26 pixels each, just fit.
        total += frame.indices.size();
        if (total > kMaxTotalPixels)
            return fail("GIF frames hold more than {} pixels together", kMaxTotalPixels);
        picture.frames.push_back(frame);
    }
    // Taken after the last frame, because the loop count enters the screen only when its extension
    // is read.
    picture.screen = reader.screen();
    return picture;
}

}  // namespace marbloft::gif
