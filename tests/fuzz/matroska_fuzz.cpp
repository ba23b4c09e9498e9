// The Matroska writer's inputs: any frame size, rate, timestamp and frame length a capture may
// hand it. What it writes must read back as well-formed EBML carrying exactly those values.
#include <optional>

#include "capture/matroska.hpp"
#include "fuzz_input.hpp"

namespace {

using marbloft::fuzz::broken;
using Bytes = marbloft::matroska::Bytes;

// Reads EBML elements from a byte range.
struct Reader {
    const Bytes& bytes;
    std::size_t pos;
    std::size_t end;

    bool done() const { return pos >= end; }

    // An element id keeps its length marker: 1 to 4 bytes.
    std::uint32_t id() {
        if (pos >= end) broken("element id past the end");
        const std::uint8_t first = bytes[pos];
        const int length = first & 0x80 ? 1 : first & 0x40 ? 2 : first & 0x20 ? 3 : first & 0x10 ? 4 : 0;
        if (length == 0 || pos + length > end) broken("bad element id");
        std::uint32_t v = 0;
        for (int i = 0; i < length; ++i) v = (v << 8) | bytes[pos++];
        return v;
    }

    // A size; nullopt for "unknown".
    std::optional<std::uint64_t> size() {
        if (pos >= end) broken("element size past the end");
        const std::uint8_t first = bytes[pos];
        int length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
        if (length > 8 || pos + length > end) broken("bad element size");
        std::uint64_t v = first & (0xFF >> length);
        bool all_ones = v == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            all_ones = all_ones && bytes[pos + i] == 0xFF;
            v = (v << 8) | bytes[pos + i];
        }
        pos += length;
        if (all_ones) return std::nullopt;
        return v;
    }

    std::uint64_t uint(std::uint64_t length) {
        if (length > 8 || pos + length > end) broken("bad unsigned element");
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < length; ++i) v = (v << 8) | bytes[pos++];
        return v;
    }
};

bool is_master(std::uint32_t id) {
    return id == 0x1A45DFA3 || id == 0x1549A966 || id == 0x1654AE6B || id == 0xAE || id == 0xE0;
}

// Walks every element below [pos, end), checking that children fill their parent exactly;
// records the video size on the way.
void walk(Reader r, std::uint64_t& width, std::uint64_t& height) {
    while (!r.done()) {
        const std::uint32_t id = r.id();
        const auto size = r.size();
        if (!size || *size > r.end - r.pos) broken("element larger than its parent");
        if (is_master(id)) {
            walk(Reader{r.bytes, r.pos, r.pos + *size}, width, height);
            r.pos += *size;
        } else if (id == 0xB0) {
            width = r.uint(*size);
        } else if (id == 0xBA) {
            height = r.uint(*size);
        } else {
            r.pos += *size;
        }
    }
}

void check_header(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    auto header = marbloft::matroska::stream_header(width, height, fps);
    if (!header) broken("no stream header for a valid size");
    Reader r{*header, 0, header->size()};
    if (r.id() != 0x1A45DFA3) broken("stream does not start with the EBML header");
    const auto ebml = r.size();
    if (!ebml || *ebml > r.end - r.pos) broken("EBML header size");
    r.pos += *ebml;
    if (r.id() != 0x18538067 || r.size()) broken("segment of unknown size expected");
    std::uint64_t w = ~0ull, h = ~0ull;
    walk(r, w, h);
    if (w != width || h != height) broken("the written frame size differs");
}

void check_cluster(std::uint64_t timestamp_ms, std::size_t frame_bytes) {
    auto head = marbloft::matroska::cluster_head(timestamp_ms, frame_bytes);
    if (!head) return;  // too large for Matroska sizes
    Reader r{*head, 0, head->size()};
    if (r.id() != 0x1F43B675) broken("cluster id");
    const auto cluster = r.size();
    if (!cluster || *cluster != (head->size() - r.pos) + frame_bytes) broken("cluster size");
    if (r.id() != 0xE7) broken("timestamp id");
    const auto ts_size = r.size();
    if (!ts_size || r.uint(*ts_size) != timestamp_ms) broken("timestamp value");
    if (r.id() != 0xA3) broken("block id");
    const auto block = r.size();
    if (!block || *block != std::uint64_t{frame_bytes} + 4 || r.end - r.pos != 4) broken("block size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marbloft::fuzz::Input in(data, size);
    const auto width = in.take<std::uint32_t>();
    const auto height = in.take<std::uint32_t>();
    const auto fps = in.take<std::uint32_t>();
    const auto timestamp = in.take<std::uint64_t>();
    // A frame is at most 4 bytes for each of 2^32 x 2^32 pixels less what Matroska can size.
    const auto frame_bytes = in.take<std::uint64_t>() & ((std::uint64_t{1} << 60) - 1);
    check_header(width, height, fps);
    check_cluster(timestamp, frame_bytes);
    Bytes out;
    if (marbloft::matroska::append_size(out, timestamp)) {
        Reader r{out, 0, out.size()};
        const auto read = r.size();
        if (!read || *read != timestamp || !r.done()) broken("a size does not read back");
    } else if (timestamp < (std::uint64_t{1} << 56) - 1) {
        broken("a size Matroska can hold was refused");
    }
    return 0;
}
