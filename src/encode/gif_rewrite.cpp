/*
 * Re-encodes a GIF frame by frame, either exactly or with colours bent within a limit to make the
 * LZW data smaller. Each frame read is compared with the picture shown so far; one that changes
 * nothing can be dropped and its delay added to the frame before, the others are encoded and drawn
 * onto the canvases. The canvases then apply the frame's disposal, so that the next frame meets
 * the picture a viewer would show. After the last frame the delays may be evened out and the file
 * is written. The text and path overloads wrap the one that takes bytes.
 */
#include "encode/gif_rewrite.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "encode/gif_read.hpp"
#include "encode/gif_write.hpp"
#include "platform/files.hpp"

namespace marbloft {

namespace {

using gif::Pixel;

// Tells whether a frame's picture is still showing when the next frame is drawn.
bool keeps_picture(gif::Disposal d) {
    return d == gif::Disposal::Unspecified || d == gif::Disposal::Keep;
}

// The pictures shown so far: the input's, and in lossy mode the output's, which stays within the
// lossy threshold of the input's at every pixel (and is transparent exactly where the input's is).
// In exact mode the output shows the input's picture.
class Canvases {
  public:
    // An empty `out_` is what marks exact mode. That works because the reader refuses a screen
    // without pixels, so a lossy canvas has at least one.
    Canvases(std::size_t width, std::size_t height, bool lossy)
        : width_(width), in_(width * height, 0), out_(lossy ? width * height : 0, 0) {}

    // Calls fn(canvas offset, rectangle offset) for each pixel of a frame's rectangle.
    template <typename F>
    void each(const gif::Frame& f, F&& fn) const {
        // On a screen 10 pixels wide, a frame 4 wide at left 3, top 2 has its second pixel of the
        // second row at canvas offset 34 and rectangle offset 5. The offsets are not tested here;
        // the reader has refused rectangles outside the screen.
        std::size_t i = 0;
        for (std::size_t y = 0; y < f.height; ++y) {
            const std::size_t row = (f.top + y) * width_ + f.left;
            for (std::size_t x = 0; x < f.width; ++x, ++i) fn(row + x, i);
        }
    }

    const std::vector<Pixel>& in() const { return in_; }
    const std::vector<Pixel>& out() const { return lossy() ? out_ : in_; }

    // Before drawing a frame whose disposal is Previous.
    void save(const gif::Frame& f) {
        saved_in_.resize(f.indices.size());
        saved_out_.resize(lossy() ? f.indices.size() : 0);
        each(f, [&](std::size_t at, std::size_t i) {
            saved_in_[i] = in_[at];
            if (lossy()) saved_out_[i] = out_[at];
        });
    }

    // Draws the input's frame (as its composited picture `want`) and the indices written,
    // which leave the output's picture as it is where they are `transparent`.
    void draw(const gif::Frame& f, std::span<const Pixel> want, std::span<const std::uint8_t> written,
              int transparent, const std::array<Pixel, 256>& colors) {
        // Only for lossy mode, as `out_` has no pixels otherwise. The input's canvas takes the
        // true colours and the output's takes those written, so later frames are still measured
        // against the input and errors do not add up over time.
        each(f, [&](std::size_t at, std::size_t i) {
            in_[at] = want[i];
            if (written[i] != transparent) out_[at] = colors[written[i]];
        });
    }
    // Draws the frame's indices as they are (exact mode).
    void draw_exact(const gif::Frame& f, int transparent, const std::array<Pixel, 256>& colors) {
        each(f, [&](std::size_t at, std::size_t i) {
            if (f.indices[i] != transparent) in_[at] = colors[f.indices[i]];
        });
    }
    // Draws the input's frame only: the output leaves the frame out.
    void draw_input(const gif::Frame& f, std::span<const Pixel> want) {
        // The input's canvas moves on even though nothing is written, so a slow drift of small
        // changes is noticed once it exceeds the limit against the output's older picture.
        each(f, [&](std::size_t at, std::size_t i) { in_[at] = want[i]; });
    }

    // Called after each frame, dropped ones included. For Previous it needs the rectangle that
    // save() stored before this same frame was drawn.
    void dispose(const gif::Frame& f) {
        if (f.disposal == gif::Disposal::Background) {
            each(f, [&](std::size_t at, std::size_t) {
                in_[at] = 0;
                if (lossy()) out_[at] = 0;
            });
        } else if (f.disposal == gif::Disposal::Previous) {
            each(f, [&](std::size_t at, std::size_t i) {
                in_[at] = saved_in_[i];
                if (lossy()) out_[at] = saved_out_[i];
            });
        }
    }

  private:
    bool lossy() const { return !out_.empty(); }

    std::size_t width_;
    std::vector<Pixel> in_, out_;
    std::vector<Pixel> saved_in_, saved_out_;  // a frame's rectangle, for the Previous disposal
};

// Replaces each index of `indices` by the most used index of the frame whose colour lies within
// `limit` of its own (itself where none does), trying the most used colours first.
void merge_close_colors(std::vector<std::uint8_t>& indices, const std::array<Pixel, 256>& colors,
                        std::size_t count, int transparent, int limit) {
    std::array<std::uint32_t, 256> uses{};
    for (const auto index : indices) ++uses[index];
    std::array<std::uint8_t, 256> order{};
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = static_cast<std::uint8_t>(c);
    // The stable sort gives equally used colours their index order, so the same input merges the
    // same way on each run.
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return uses[a] > uses[b]; });
    std::array<std::uint8_t, 256> to{};
    std::array<bool, 256> placed{};
    bool merged = false;
    for (const auto rep : order) {
        // Unused colours sort to the end, so the first one met ends the search.
        if (uses[rep] == 0) break;
        if (placed[rep] || rep == transparent || rep >= count) continue;
        for (const auto other : order) {
            if (uses[other] == 0) break;
            if (placed[other] || other == transparent || other >= count) continue;
            // A colour already merged cannot become a target. If B is merged into A, and C is
            // close to B but not to A, C stays itself, so each index moves at most once and ends
            // within `limit` of its own colour.
            if (other != rep && gif::color_distance(colors[other], colors[rep]) > limit) continue;
            placed[other] = true;
            to[other] = rep;
            merged = merged || other != rep;
        }
    }
    if (!merged) return;
    for (auto& index : indices)
        if (placed[index]) index = to[index];
}

}  // namespace

int gif_lossy_limit(int lossy) {
    // A weighted distance of `step` in every channel for lossy / 4 steps of 255.
    const int step = lossy / 4;
    // Level 80 gives 20 steps and 9 * 400 + 9 = 3609. Levels 1 to 3 round to no step but still get
    // 9, while level 0 allows no difference.
    return 9 * step * step + (lossy > 0 ? 9 : 0);
}

// Lifts delays below 2 hundredths of a second to 2 by moving frame starts, keeping the total time:
// 1, 5, 3 becomes 2, 4, 3. With a single frame, or too little time for 2 per frame, the delays
// come back as they are.
std::vector<std::uint16_t> spaced_gif_delays(std::span<const std::uint16_t> delays) {
    constexpr std::uint64_t kShortest = 2;
    std::vector<std::uint16_t> spaced(delays.begin(), delays.end());
    const std::uint64_t n = delays.size();
    std::uint64_t total = 0;
    for (const auto d : delays) total += d;
    if (n < 2 || total < kShortest * n) return spaced;
    // Start times: each at least kShortest after the one before and early enough to leave
    // kShortest for every frame after it.
    std::uint64_t original_start = 0, start = 0;
    for (std::uint64_t k = 0; k + 1 < n; ++k) {
        original_start += delays[k];
        // The later bound takes time from a long frame when short ones follow: 4, 1 has a total of
        // 5, so the second start moves from 4 to 3 and the delays become 3, 2. As the total is at
        // least 2 per frame, this bound never falls below `start + kShortest`.
        const std::uint64_t next =
            std::min(std::max(original_start, start + kShortest), total - kShortest * (n - k - 1));
        spaced[k] = static_cast<std::uint16_t>(std::min<std::uint64_t>(next - start, 0xFFFF));
        start += spaced[k];
    }
    spaced[n - 1] = static_cast<std::uint16_t>(std::min<std::uint64_t>(total - start, 0xFFFF));
    return spaced;
}

Result<GifRewrite> rewrite_gif(std::span<const std::uint8_t> bytes, const GifRewriteOptions& options,
                               const CancelToken& cancel) {
    if (options.lossy < 0 || options.lossy > 200)
        return fail("lossy level {} is not 0 to 200", options.lossy);
    auto reader = MB_TRY(gif::Reader::open(bytes));
    const bool lossy = options.lossy > 0;
    Canvases canvas(reader.screen().width, reader.screen().height, lossy);
    gif::LossyMatch match;
    match.limit = gif_lossy_limit(options.lossy);
    match.carry_sixteenths = options.tuning.carry_sixteenths;
    match.prefer_transparent = options.tuning.prefer_transparent;
    match.max_candidates = options.tuning.max_candidates;
    std::vector<Pixel> want, through;
    std::vector<std::uint8_t> chosen;
    std::vector<gif::CodedFrame> coded;
    gif::LzwEncoder lzw;
    gif::Frame frame;
    while (MB_TRY(context(reader.next(frame), "reading the GIF"))) {
        if (cancel.cancelled()) return fail("GIF rewrite cancelled");
        const gif::Palette& palette = frame.palette(reader.screen());
        // The array is shared by all frames, so colours left from a larger palette are cleared.
        match.colors.fill(0);
        for (std::size_t c = 0; c < palette.size(); ++c) match.colors[c] = gif::opaque(palette[c]);
        const int transparent = frame.transparent ? *frame.transparent : -1;
        match.transparent = transparent;
        const std::size_t area = frame.indices.size();
        if (lossy) {
            want.resize(area);
            canvas.each(frame, [&](std::size_t at, std::size_t i) {
                const std::uint8_t index = frame.indices[i];
                // The input's picture after this frame: a transparent pixel keeps what its canvas
                // shows. It is taken before the canvas is drawn on and before close colours are
                // merged.
                want[i] = index == transparent ? canvas.in()[at] : match.colors[index];
            });
        }
        // Needed even if the frame is dropped below, since dispose() restores this rectangle in
        // either case.
        if (frame.disposal == gif::Disposal::Previous) canvas.save(frame);
        // A frame that leaves the shown picture as it is goes, and its time with the one before.
        bool unchanged = options.merge_unchanged_frames && !coded.empty() &&
                         keeps_picture(coded.back().disposal) &&
                         frame.disposal != gif::Disposal::Background &&
                         std::uint32_t{coded.back().delay_cs} + frame.delay_cs <= 0xFFFF;
        canvas.each(frame, [&](std::size_t at, std::size_t i) {
            const std::uint8_t index = frame.indices[i];
            unchanged = unchanged && (lossy ? gif::within(canvas.out()[at], want[i], match.limit)
                                            : index == transparent || match.colors[index] == canvas.in()[at]);
        });
        if (unchanged) {
            coded.back().delay_cs = static_cast<std::uint16_t>(coded.back().delay_cs + frame.delay_cs);
            // In exact mode the canvas already holds this picture, so there is nothing to draw.
            if (lossy) canvas.draw_input(frame, want);
        } else {
            gif::CodedFrame& out = coded.emplace_back(gif::coded_head(frame));
            // The transparent index may lie beyond the palette: with 4 colours and transparent
            // index 200 the code size must cover 201 values. Without transparency the second
            // operand is 0.
            const int code_size =
                gif::min_code_size_for(std::max<std::size_t>(palette.size(), transparent + 1));
            if (lossy) {
                // Only the indices change here; `want` keeps the input's colours, so the matching
                // below is still held to the original picture.
                if (options.tuning.merge_close_colors)
                    merge_close_colors(frame.indices, match.colors, palette.size(), transparent, match.limit);
                through.resize(area);
                // What the output shows where this frame is left transparent, copied before the
                // frame is drawn.
                canvas.each(frame, [&](std::size_t at, std::size_t i) { through[i] = canvas.out()[at]; });
                match.want = want;
                match.through = through;
                chosen.resize(area);
                lzw.encode_lossy(frame.indices, match, code_size, chosen, out.data);
                // `chosen` holds the indices the encoder settled on, which may differ from the
                // frame's own, so the output canvas follows what the file will show.
                canvas.draw(frame, want, chosen, transparent, match.colors);
            } else {
                lzw.encode(frame.indices, code_size, out.data);
                canvas.draw_exact(frame, transparent, match.colors);
            }
        }
        canvas.dispose(frame);
    }
    if (cancel.cancelled()) return fail("GIF rewrite cancelled");
    if (options.merge_unchanged_frames) {
        std::vector<std::uint16_t> delays;
        for (const auto& f : coded) delays.push_back(f.delay_cs);
        // Runs after merging, when the delays are final. Without merging, the input's delays are
        // kept as they are.
        delays = spaced_gif_delays(delays);
        for (std::size_t k = 0; k < coded.size(); ++k) coded[k].delay_cs = delays[k];
    }
    GifRewrite result;
    // The screen is read here rather than before the loop, as its loop count is known only once
    // the reader has passed that extension.
    result.bytes = gif::write_gif(reader.screen(), coded);
    result.stats.bytes_in = bytes.size();
    result.stats.bytes_out = result.bytes.size();
    result.stats.frames_in = reader.frames_read();
    result.stats.frames_out = coded.size();
    return result;
}

Result<GifRewrite> rewrite_gif(std::string_view gif, const GifRewriteOptions& options,
                               const CancelToken& cancel) {
    return rewrite_gif(gif::bytes_of(gif), options, cancel);
}

Result<GifRewriteStats> rewrite_gif(const std::filesystem::path& in, const std::filesystem::path& out,
                                    const GifRewriteOptions& options, const CancelToken& cancel) {
    // The input is read and rewritten in full before the output is touched, so a failure or a
    // cancellation up to then leaves the output as it was.
    const std::string input = MB_TRY(context(read_regular_file(in), fmt::format("reading {}", in.string())));
    auto rewritten = MB_TRY(context(rewrite_gif(std::string_view(input), options, cancel), in.string()));
    if (cancel.cancelled()) return fail("GIF rewrite cancelled");
    const std::string_view output(reinterpret_cast<const char*>(rewritten.bytes.data()),
                                  rewritten.bytes.size());
    MB_TRY_VOID(context(atomic_replace(out, output), fmt::format("writing {}", out.string())));
    return rewritten.stats;
}

}  // namespace marbloft
