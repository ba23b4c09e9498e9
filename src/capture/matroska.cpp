/*
 * Builds in memory the bytes that frame raw video as Matroska: stream_header makes what is sent
 * once at the start, and cluster_head makes what precedes the pixels of one frame. Both rest on an
 * id, a coded size and a body, and nested elements are built from the inside out because a size
 * comes before its body. The segment states no size, so clusters can follow the header until the
 * stream closes. A failure in append_size travels up to the caller.
 */
#include "capture/matroska.hpp"

#include <string_view>

#include "capture/i420.hpp"

namespace marbloft::matroska {

namespace {

// Ids carry their own length marker, so their significant bytes go out unchanged, highest first:
// 0x42F7 becomes 42 F7.
void append_id(Bytes& out, std::uint32_t id) {
    int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
}

Result<> element(Bytes& out, std::uint32_t id, const Bytes& body) {
    append_id(out, id);
    MB_TRY_VOID(append_size(out, body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return {};
}

// Uses the fewest big-endian bytes but at least one: 1920 (0x780) becomes 07 80, and 0 a single
// 00.
Result<> uint_element(Bytes& out, std::uint32_t id, std::uint64_t value) {
    Bytes body;
    int bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
    for (int i = bytes - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return element(out, id, body);
}

Result<> string_element(Bytes& out, std::uint32_t id, std::string_view text) {
    return element(out, id, Bytes(text.begin(), text.end()));
}

void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_le16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The 40-byte BITMAPINFOHEADER of a frame: 32-bit uncompressed RGB with a negative height
// (rows top to bottom), or the 12-bit I420 FourCC (always top to bottom).
Bytes bitmap_info_header(std::uint32_t width, std::uint32_t height, StreamPixels pixels) {
    const bool rgb = pixels == StreamPixels::Bgra;
    Bytes h;
    put_le32(h, 40);
    put_le32(h, width);
    // Negated in 64 bits, then cut to 32: 1080 becomes 0xFFFFFBC8, the two's complement of -1080.
    put_le32(h, rgb ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)) : height);
    put_le16(h, 1);
    put_le16(h, rgb ? 32 : 12);
    put_le32(h, rgb ? 0 : 0x30323449);  // "I420"
    put_le32(h, static_cast<std::uint32_t>(frame_bytes(pixels, width, height)));
    // The fields above fill 24 bytes; zeros fill the other 16, to match the 40 declared first.
    h.resize(40, 0);
    return h;
}

}  // namespace

std::size_t frame_bytes(StreamPixels pixels, std::uint32_t width, std::uint32_t height) {
    return pixels == StreamPixels::Bgra ? std::size_t{width} * height * 4 : i420_bytes(width, height);
}

Result<> append_size(Bytes& out, std::uint64_t size) {
    // A length of n bytes holds values up to 2^(7n) - 2; all ones means "unknown".
    for (int n = 1; n <= 8; ++n) {
        // 126 fits one byte as 0xFE; 127 would come out as 0xFF, so it takes two, 0x407F. The bit
        // set at 7n marks the length.
        if (size <= (std::uint64_t{1} << (7 * n)) - 2) {
            const std::uint64_t coded = size | (std::uint64_t{1} << (7 * n));
            for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(coded >> (8 * i)));
            return {};
        }
    }
    return fail("Matroska element is too large");
}

Result<Bytes> stream_header(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                            StreamPixels pixels) {
    Bytes out;
    Bytes ebml;
    MB_TRY_VOID(uint_element(ebml, 0x4286, 1));
    MB_TRY_VOID(uint_element(ebml, 0x42F7, 1));
    MB_TRY_VOID(uint_element(ebml, 0x42F2, 4));
    MB_TRY_VOID(uint_element(ebml, 0x42F3, 8));
    MB_TRY_VOID(uint_element(ebml, 0x4287, 4));
    MB_TRY_VOID(uint_element(ebml, 0x4285, 2));
    MB_TRY_VOID(string_element(ebml, 0x4282, "matroska"));
    MB_TRY_VOID(element(out, 0x1A45DFA3, ebml));

    // Written without element, which would need the finished body to state its size.
    append_id(out, 0x18538067);
    out.push_back(0xFF);  // unknown size: the stream ends when the encoder's input closes

    Bytes info;
    // A tick of 1000000 ns is one millisecond, the unit of cluster_head's timestamps.
    MB_TRY_VOID(uint_element(info, 0x2AD7B1, 1000000));
    MB_TRY_VOID(string_element(info, 0x4D80, "Marbloft"));
    MB_TRY_VOID(string_element(info, 0x5741, "Marbloft"));
    MB_TRY_VOID(element(out, 0x1549A966, info));

    Bytes video;
    MB_TRY_VOID(uint_element(video, 0xB0, width));
    MB_TRY_VOID(uint_element(video, 0xBA, height));
    if (pixels == StreamPixels::I420) {
        // Colour: BT.709 matrix, broadcast (limited) range, BT.709 transfer and primaries.
        Bytes colour;
        MB_TRY_VOID(uint_element(colour, 0x55B1, 1));
        MB_TRY_VOID(uint_element(colour, 0x55B9, 1));
        MB_TRY_VOID(uint_element(colour, 0x55BA, 1));
        MB_TRY_VOID(uint_element(colour, 0x55BB, 1));
        MB_TRY_VOID(element(video, 0x55B0, colour));
    }
    Bytes track;
    MB_TRY_VOID(uint_element(track, 0xD7, 1));
    MB_TRY_VOID(uint_element(track, 0x73C5, 1));
    MB_TRY_VOID(uint_element(track, 0x83, 1));
    // Nanoseconds per frame: 30 fps gives 33333333. An fps of 0 counts as 1, to avoid dividing by
    // zero.
    MB_TRY_VOID(uint_element(track, 0x23E383, 1000000000u / (fps == 0 ? 1 : fps)));
    MB_TRY_VOID(string_element(track, 0x86, "V_MS/VFW/FOURCC"));
    MB_TRY_VOID(element(track, 0x63A2, bitmap_info_header(width, height, pixels)));
    MB_TRY_VOID(element(track, 0xE0, video));
    Bytes tracks;
    MB_TRY_VOID(element(tracks, 0xAE, track));
    MB_TRY_VOID(element(out, 0x1654AE6B, tracks));
    return out;
}

// The caller must send exactly frame_bytes bytes of pixels next, as both sizes written here
// already count them.
Result<Bytes> cluster_head(std::uint64_t timestamp_ms, std::size_t frame_bytes) {
    Bytes block_head;  // SimpleBlock id and size, then track 1, relative time 0, key frame
    block_head.push_back(0xA3);
    MB_TRY_VOID(append_size(block_head, std::uint64_t{frame_bytes} + 4));
    block_head.insert(block_head.end(), {0x81, 0x00, 0x00, 0x80});

    Bytes timestamp;
    MB_TRY_VOID(uint_element(timestamp, 0xE7, timestamp_ms));

    Bytes out;
    append_id(out, 0x1F43B675);
    // For a 1000-byte frame at 40 ms, the timestamp element takes 3 bytes and the block head 7, so
    // the coded size is 1010.
    MB_TRY_VOID(append_size(out, timestamp.size() + block_head.size() + frame_bytes));
    out.insert(out.end(), timestamp.begin(), timestamp.end());
    out.insert(out.end(), block_head.begin(), block_head.end());
    return out;
}

}  // namespace marbloft::matroska
