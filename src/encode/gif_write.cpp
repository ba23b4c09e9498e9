/*
 * Codes frame indices as LZW data, writes a GIF89a file around coded frames, and joins separately
 * encoded stretches into one file. coded_head leaves a frame's data empty for an LzwEncoder to
 * append to, and write_gif copies those bytes as they are. Exact and lossy coding share one loop,
 * which has to stay in step with the decoder: both sides derive code numbers and widths from the
 * count of dictionary entries since the last clear. RunJoin works on finished files instead,
 * copying whole frames and patching delay bytes in place.
 */
#include "encode/gif_write.hpp"

#include <algorithm>
#include <cstring>

namespace marbloft::gif {

namespace {

// Code 4095 is the last that fits, so the dictionary is cleared as soon as that code has been
// assigned.
constexpr int kMaxCodeBits = 12;

// Packs codes least significant bit first into data sub-blocks of up to 255 bytes.
class CodeSink {
  public:
    // A block begins as a zero length byte that byte() counts up in place, so nothing else may
    // append to `out` between construction and finish().
    explicit CodeSink(std::vector<std::uint8_t>& out) : out_(out) { open_block(); }

    void put(int code, int width) {
        // Fewer than 8 bits remain from the call before, so codes of up to 12 bits never hold more
        // than 19 here. Code 4 and then code 1, both 3 bits wide, give 4 | 1 << 3 = 12, which
        // waits for two more bits.
        bits_ |= std::uint64_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            byte(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    // Writes the last bits and the terminator.
    void finish() {
        // The unused high bits of this last byte are zero.
        if (count_ > 0) byte(static_cast<std::uint8_t>(bits_));
        // An empty open block is the terminator itself.
        if (out_[block_] != 0) out_.push_back(0);
    }

  private:
    void open_block() {
        block_ = out_.size();
        out_.push_back(0);
    }
    void byte(std::uint8_t b) {
        // A full block is closed when another byte arrives, not before, so data that ends exactly
        // at 255 bytes leaves no empty block behind and finish() adds the terminator.
        if (out_[block_] == 255) open_block();
        out_.push_back(b);
        ++out_[block_];
    }

    std::vector<std::uint8_t>& out_;
    std::size_t block_ = 0;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

int channel(Pixel p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

// The colour error a string carries from pixel to pixel.
struct Carry {
    int r = 0, g = 0, b = 0;

    // The distance of `shown` from `want` with this error added to `want`.
    int distance(Pixel shown, Pixel want) const {
        // With 100 wanted, 6 carried and 104 shown, dr is 2 and adds 8 to the distance. The sum of
        // wanted and carried is not clamped to 0..255.
        const int dr = channel(want, 16) + r - channel(shown, 16);
        const int dg = channel(want, 8) + g - channel(shown, 8);
        const int db = channel(want, 0) + b - channel(shown, 0);
        return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    }
    // Takes on the part `sixteenths` of the error left after showing `shown` for `want`.
    void update(Pixel shown, Pixel want, int sixteenths) {
        // A transparent pixel has no colour to be off from, so the error does not pass through it.
        if (want == 0) {
            r = g = b = 0;
            return;
        }
        // Division truncates towards zero: a leftover of 3 at 8 sixteenths carries 1, and -3
        // carries -1.
        r = (channel(want, 16) + r - channel(shown, 16)) * sixteenths / 16;
        g = (channel(want, 8) + g - channel(shown, 8)) * sixteenths / 16;
        b = (channel(want, 0) + b - channel(shown, 0)) * sixteenths / 16;
    }
};

}  // namespace

int min_code_size_for(std::size_t colors) {
    // Starts at 2, the smallest size GIF allows, even for one colour; 5 colours need 3 bits, and
    // 256 or more give 8.
    int bits = 2;
    while (bits < 8 && (std::size_t{1} << bits) < colors) ++bits;
    return bits;
}

LzwEncoder::LzwEncoder() : slots_(kSlots) {}

void LzwEncoder::reset(int clear) {
    std::fill(slots_.begin(), slots_.end(), 0u);
    // Just the single-index roots need clearing, as add() sets the child, sibling and suffix
    // entries of a longer string's code when it assigns that code.
    std::fill(first_child_.begin(), first_child_.begin() + clear, std::int16_t{-1});
}

// A slot holds (prefix << 8 | index) << 12 | code; codes of strings are above 257, so 0 is free.
std::uint32_t LzwEncoder::first_slot(std::uint32_t key) {
    // The product wraps at 32 bits and its top 14 bits pick one of the 16384 slots, so the shift
    // has to change together with kSlots.
    return (key * 2654435761u) >> 18;
}

int LzwEncoder::find(int prefix, int index) const {
    const std::uint32_t key = (std::uint32_t(prefix) << 8) | std::uint32_t(index);
    // Linear probing ends at a free slot. There is one, because a clear comes before 4096 entries
    // are made and the table has four times as many slots.
    for (std::uint32_t slot = first_slot(key);; slot = (slot + 1) & (kSlots - 1)) {
        const std::uint32_t entry = slots_[slot];
        if (entry == 0) return -1;
        if ((entry >> 12) == key) return static_cast<int>(entry & 0xFFF);
    }
}

void LzwEncoder::add(int prefix, int index, int code) {
    const std::uint32_t key = (std::uint32_t(prefix) << 8) | std::uint32_t(index);
    std::uint32_t slot = first_slot(key);
    while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    // The key takes at most 20 bits (12 of prefix, 8 of index), which leaves exactly 12 for the
    // code.
    slots_[slot] = (key << 12) | std::uint32_t(code);
    suffix_[code] = static_cast<std::uint8_t>(index);
    first_child_[code] = -1;
    // New children go to the front of the prefix's list, so the lossy search meets the latest
    // strings first.
    sibling_[code] = first_child_[prefix];
    first_child_[prefix] = static_cast<std::int16_t>(code);
}

// Greedy LZW: `cur` is the code of the string matched so far. It grows while a child fits the next
// pixel; otherwise it is written, the string plus the next index becomes a new entry, and a new
// string starts at that pixel. The exact instance gets null for `match` and `chosen` and must not
// touch them.
template <bool Lossy>
void LzwEncoder::run(std::span<const std::uint8_t> indices, const LossyMatch* match, int min_code_size,
                     std::uint8_t* chosen, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(min_code_size));
    CodeSink sink(out);
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    // One bit more than the indices need, to make room for the clear and end codes. For a minimum
    // size of 2, clear is 4, end is 5, the first string gets 6 and codes start 3 bits wide.
    int width = min_code_size + 1;
    int next = end + 1;
    reset(clear);
    sink.put(clear, width);
    const std::size_t n = indices.size();
    if (n == 0) {
        sink.put(end, width);
        sink.finish();
        return;
    }
    // What a candidate index shows at pixel i.
    const auto shown = [match](int index, std::size_t i) {
        return index == match->transparent ? match->through[i] : match->colors[index];
    };
    Carry carry;
    // The index that starts a string at pixel i.
    const auto start = [&](std::size_t i) {
        int k = indices[i];
        if constexpr (Lossy) {
            const Pixel want = match->want[i];
            // This test takes no account of carried error, as a new string begins without any.
            if (match->prefer_transparent && match->transparent >= 0 &&
                within(match->through[i], want, match->limit)) {
                k = match->transparent;
            }
            carry = Carry{};
            carry.update(shown(k, i), want, match->carry_sixteenths);
            chosen[i] = static_cast<std::uint8_t>(k);
        }
        return k;
    };
    int cur = start(0);
    for (std::size_t i = 1; i < n; ++i) {
        const int k = indices[i];
        // An exact child is taken at once in a lossy run too, without comparing other candidates
        // or weighing the carried error.
        int child = find(cur, k);
        if constexpr (Lossy) {
            const Pixel want = match->want[i];
            if (child < 0) {
                // The closest child of the string that shows an allowed colour.
                int best = match->limit + 1;
                int tries = match->max_candidates;
                for (int c = first_child_[cur]; c >= 0 && tries > 0; c = sibling_[c], --tries) {
                    const Pixel p = shown(suffix_[c], i);
                    // A candidate has to pass twice: its own colour within the limit here, and its
                    // distance with the carried error below limit + 1 further down. The first
                    // keeps carried error from justifying a colour that is too far off by itself.
                    if (!within(p, want, match->limit)) continue;
                    const int d = want == 0 ? 0 : carry.distance(p, want);
                    if (d < best) {
                        best = d;
                        child = c;
                    }
                }
            }
            if (child >= 0) {
                const int index = suffix_[child];
                chosen[i] = static_cast<std::uint8_t>(index);
                carry.update(shown(index, i), want, match->carry_sixteenths);
            }
        }
        if (child >= 0) {
            cur = child;
            continue;
        }
        // The order matters: the code goes out at the current width before the new entry may widen
        // it.
        sink.put(cur, width);
        const int k_start = start(i);
        // The decoder builds this entry from the first index of the next string, so it must hold
        // the index actually chosen. In a lossy run the same string may exist already, passed over
        // for its carried error or the candidate limit; it still takes a new code, as the decoder
        // assigns one too.
        add(cur, Lossy ? k_start : k, next);
        ++next;
        // The decoder's table is one entry behind, so the width grows one entry after the codes
        // run out. At 3 bits, assigning 7 makes next 8 and keeps the width; assigning 8 makes next
        // 9 and widens to 4.
        if (next > (1 << width) && width < kMaxCodeBits) ++width;
        if (next == (1 << kMaxCodeBits)) {
            // The clear itself is still written at 12 bits; the decoder returns to the starting
            // width after reading it. The pending string in `cur` is a single index, which stays
            // valid in the emptied dictionary.
            sink.put(clear, width);
            reset(clear);
            width = min_code_size + 1;
            next = end + 1;
        }
        cur = k_start;
    }
    sink.put(cur, width);
    // The decoder adds an entry on reading that code, which may widen the end code.
    if (next > end + 1 && next + 1 > (1 << width) && width < kMaxCodeBits) ++width;
    sink.put(end, width);
    sink.finish();
}

void LzwEncoder::encode(std::span<const std::uint8_t> indices, int min_code_size,
                        std::vector<std::uint8_t>& out) {
    run<false>(indices, nullptr, min_code_size, nullptr, out);
}

void LzwEncoder::encode_lossy(std::span<const std::uint8_t> indices, const LossyMatch& match,
                              int min_code_size, std::span<std::uint8_t> chosen,
                              std::vector<std::uint8_t>& out) {
    run<true>(indices, &match, min_code_size, chosen.data(), out);
}

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The size field of a colour table: 2^(field + 1) entries.
std::uint8_t table_size_field(std::size_t entries) {
    // 5 colours give field 2, a table of 8 entries; one colour still gives a table of 2.
    std::uint8_t field = 0;
    while ((std::size_t{2} << field) < entries) ++field;
    return field;
}

void put_table(std::vector<std::uint8_t>& out, const Palette& table) {
    const std::size_t entries = std::size_t{2} << table_size_field(table.size());
    for (std::size_t i = 0; i < entries; ++i) {
        // The table's size is a power of two, so missing entries are padded to keep the bytes that
        // follow in place.
        const Rgb c = i < table.size() ? table[i] : Rgb{};
        out.insert(out.end(), {c.r, c.g, c.b});
    }
}

}  // namespace

CodedFrame coded_head(const Frame& frame) {
    CodedFrame out;
    out.left = frame.left;
    out.top = frame.top;
    out.width = frame.width;
    out.height = frame.height;
    out.local = frame.local;
    out.delay_cs = frame.delay_cs;
    out.disposal = frame.disposal;
    out.transparent = frame.transparent;
    out.has_control = frame.has_control;
    return out;
}

std::vector<std::uint8_t> write_gif(const Screen& screen, std::span<const CodedFrame> frames) {
    std::vector<std::uint8_t> out;
    std::size_t data_bytes = 0;
    // A reservation, not a limit: 18 of the 20 bytes cover a frame's control block and image
    // descriptor.
    for (const CodedFrame& f : frames) data_bytes += f.data.size() + f.local.size() * 3 + 20;
    out.reserve(data_bytes + screen.global.size() * 3 + 64);
    const char* magic = "GIF89a";
    out.insert(out.end(), magic, magic + 6);
    put16(out, screen.width);
    put16(out, screen.height);
    std::uint8_t packed = static_cast<std::uint8_t>((screen.color_resolution & 7) << 4);
    if (!screen.global.empty()) packed |= 0x80 | table_size_field(screen.global.size());
    out.push_back(packed);
    out.push_back(screen.background);
    out.push_back(screen.aspect);
    if (!screen.global.empty()) put_table(out, screen.global);
    if (screen.loops) {
        const char* app = "NETSCAPE2.0";
        // The loop count sits in an application extension ahead of the first frame; without
        // `loops` the block is left out.
        out.insert(out.end(), {0x21, 0xFF, 11});
        out.insert(out.end(), app, app + 11);
        out.insert(out.end(), {3, 1});
        put16(out, *screen.loops);
        out.push_back(0);
    }
    for (const CodedFrame& f : frames) {
        // A frame built without has_control still gets the block when it has a delay, transparency
        // or disposal to state.
        if (f.has_control || f.delay_cs != 0 || f.transparent || f.disposal != Disposal::Unspecified) {
            out.insert(out.end(), {0x21, 0xF9, 4});
            out.push_back(
                static_cast<std::uint8_t>((static_cast<int>(f.disposal) << 2) | (f.transparent ? 1 : 0)));
            put16(out, f.delay_cs);
            out.push_back(f.transparent.value_or(0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        put16(out, f.left);
        put16(out, f.top);
        put16(out, f.width);
        put16(out, f.height);
        out.push_back(f.local.empty() ? 0
                                      : static_cast<std::uint8_t>(0x80 | table_size_field(f.local.size())));
        if (!f.local.empty()) put_table(out, f.local);
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    out.push_back(0x3B);
    return out;
}

namespace {

// Where the delay of the graphic control among the extensions of a frame (the bytes from its
// first extension to its end) sits, if it has one.
std::optional<std::size_t> delay_offset(std::span<const std::uint8_t> frame) {
    std::size_t pos = 0;
    while (pos + 2 < frame.size() && frame[pos] == 0x21) {
        // The delay follows the introducer, label, size and flags, hence offset 4; its two bytes
        // must lie inside the frame.
        if (frame[pos + 1] == 0xF9 && frame[pos + 2] == 4 && pos + 6 < frame.size()) return pos + 4;
        // Skips the introducer and label, then hops from length byte to length byte up to the zero
        // that ends the extension.
        pos += 2;
        while (pos < frame.size() && frame[pos] != 0) pos += 1 + std::size_t{frame[pos]};
        ++pos;
    }
    return std::nullopt;
}

}  // namespace

// Takes the first part whole apart from its ending, and of each later part the frames after its
// first. A later part that fails a check leaves out_ as it was, since the checks come before
// anything is written.
Result<> RunJoin::add(std::span<const std::uint8_t> part) {
    const auto sizes = MB_TRY(frame_sizes(part));
    const std::size_t head = head_size(part);
    const bool first = out_.empty();
    if (first) {
        out_.assign(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(head));
        head_ = head;
    } else if (head != head_ ||
               !std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(head), out_.begin())) {
        return fail("the parts of a GIF differ in their screen or colour table");
    }
    std::size_t pos = head;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto frame = part.subspan(pos, sizes[i]);
        pos += sizes[i];
        const auto delay = delay_offset(frame);
        if (!first && i == 0) {
            // Both delays must exist, because the two bytes are overwritten in place and no
            // control block can be inserted here.
            if (!last_delay_ || !delay) return fail("a part of a GIF has no frame delay to carry over");
            std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(*delay), 2,
                        out_.begin() + static_cast<std::ptrdiff_t>(*last_delay_));
            // last_delay_ stays on the frame already in out_, so a part with this one frame still
            // leaves the right delay for the next part to replace.
            continue;
        }
        if (delay)
            last_delay_ = out_.size() + *delay;
        else
            last_delay_.reset();
        out_.insert(out_.end(), frame.begin(), frame.end());
    }
    return {};
}

Result<std::vector<std::uint8_t>> RunJoin::finish() {
    if (out_.empty()) return fail("no part of the GIF was made");
    // add() copies heads and frames but no trailer, so the single one is written here. The buffer
    // is moved out, which ends the join.
    out_.push_back(0x3B);
    return std::move(out_);
}

}  // namespace marbloft::gif
