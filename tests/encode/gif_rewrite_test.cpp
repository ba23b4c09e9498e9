/*
 * Checks the GIF LZW decoder and coder, the reader, the joiner of encoded parts and the rewriter,
 * with GIFs built in memory and GIFs made by FFmpeg. Most rewrite tests take the same path: input
 * bytes go through rewrite_gif, both sides are parsed again and composed as a player would show
 * them, and the pictures are compared pixel by pixel within the lossy limit. Where the exact
 * structure matters, the frames' fields are compared too. FFmpeg serves as a second decoder, so
 * that a mistake shared by this reader and writer still shows. The helpers report a failure and
 * return an empty value, so a test carries on past a failed read.
 */
#include "encode/gif_rewrite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ffmpeg_fixtures.hpp"
#include "gif_fixtures.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using gif::Disposal;
using gif::Frame;
using gif::Pixel;
using testing::as_bytes;
using testing::build_gif;
using testing::compose;
using ::testing::HasSubstr;
using testing::timeline;
using Bytes = std::vector<std::uint8_t>;

// Codes packed least significant bit first, each with its width, in one data sub-block chain.
Bytes pack_codes(const std::vector<std::pair<int, int>>& codes) {
    // Each code goes in above the bits still waiting, and whole bytes leave from the low end. For
    // example, codes 4, 1, 2 of 3 bits give 4 + (1 << 3) + (2 << 6) = 140, so the first byte is
    // 0x8C and one bit waits. Fewer than 8 bits wait between codes, so a 12-bit code fits easily
    // in 32 bits.
    Bytes packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (auto [code, width] : codes) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // The last byte is filled up with zero bits; without this step the end code could be lost.
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
    // The bytes carry no sub-block lengths, which is the form lzw_decode is given throughout these
    // tests.
    return packed;
}

// The frame's pixels as a player shows them, decoded by the real FFmpeg.
std::string ffmpeg_rgba(const fs::path& gif_file) {
    // The output is raw RGBA, four bytes a pixel with the frames back to back and no header, so a
    // caller finds a pixel by arithmetic alone.
    ProcessOptions o;
    o.program = testing::kTestFfmpeg;
    o.args = {"-v", "error", "-nostdin", "-i", gif_file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"};
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto out = run_captured(o);
    EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().to_string());
    // A failed run is already reported above; the empty string then fails the callers' comparison
    // with a good result instead of ending the program.
    return out ? out->out : std::string{};
}

// A GIF made by FFmpeg's palette filters and GIF encoder (frames after the first hold only what
// changed, with the rest transparent).
fs::path ffmpeg_gif(const fs::path& path, const std::string& source) {
    // The source is split because palettegen gives its palette only after seeing the whole stream,
    // while paletteuse needs the same frames again to apply it.
    return testing::run_system_ffmpeg(
        {"-f", "lavfi", "-i", source, "-lavfi",
         "split[a][b];[a]palettegen=stats_mode=diff:reserve_transparent=1[p];[b][p]paletteuse"},
        path);
}

// An unreadable GIF fails the test but still returns a picture, one without frames, so callers
// that index into frames should check the count first.
gif::Picture read(std::span<const std::uint8_t> bytes) {
    auto picture = gif::read_picture(bytes);
    EXPECT_TRUE(picture) << picture.error().to_string();
    return picture ? *picture : gif::Picture{};
}

// Runs the in-memory rewrite with a token that nothing cancels. On an error the test is marked
// failed and the result holds no bytes, which a later read then reports as well.
GifRewrite rewrite(std::span<const std::uint8_t> bytes, int lossy, bool merge) {
    GifRewriteOptions options;
    options.lossy = lossy;
    options.merge_unchanged_frames = merge;
    auto out = rewrite_gif(bytes, options, CancelToken{});
    EXPECT_TRUE(out) << out.error().to_string();
    return out ? *out : GifRewrite{};
}

// Every picture shown within the lossy limit of the input's at every pixel, transparent exactly
// where the input's is. Returns the mean colour distance.
double expect_within(const std::vector<std::vector<Pixel>>& in, const std::vector<std::vector<Pixel>>& out,
                     int limit) {
    // Both lists must come from screens of the same size: the pixel loop is bounded by the input's
    // pictures only. A different number of pictures is reported, and the common ones are still
    // compared.
    EXPECT_EQ(in.size(), out.size());
    double sum = 0;
    // Bad pixels are counted and reported once at the end, since an expectation for each would
    // flood the log.
    std::size_t count = 0, bad = 0;
    for (std::size_t k = 0; k < std::min(in.size(), out.size()); ++k) {
        for (std::size_t i = 0; i < in[k].size(); ++i, ++count) {
            if (!gif::within(out[k][i], in[k][i], limit)) ++bad;
            // A transparent pixel is packed as 0 and has no colour to measure. It adds nothing to
            // the sum but still counts in the divisor, so transparent areas lower the mean.
            if (in[k][i] != 0 && out[k][i] != 0) sum += gif::color_distance(out[k][i], in[k][i]);
        }
    }
    EXPECT_EQ(bad, 0u) << "pixels beyond the limit " << limit;
    return count ? sum / static_cast<double>(count) : 0;
}

// The loop count stays unset unless a test fills it in afterwards.
gif::Screen screen(std::uint16_t w, std::uint16_t h, gif::Palette global) {
    gif::Screen s;
    s.width = w;
    s.height = h;
    s.global = std::move(global);
    return s;
}

// Takes the position, size and delay in centiseconds, then the indices row by row; there must be w
// * h of them, as compose reads that many.
Frame frame(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t delay,
            Bytes indices, std::optional<std::uint8_t> transparent = {}, Disposal disposal = Disposal::Keep) {
    Frame f;
    f.left = x;
    f.top = y;
    f.width = w;
    f.height = h;
    f.delay_cs = delay;
    f.indices = std::move(indices);
    f.transparent = transparent;
    f.disposal = disposal;
    // The delay, transparency and disposal live in the graphic control block, so a frame built
    // here asks for one. The join test clears this flag to get a frame with no delay.
    f.has_control = true;
    return f;
}

// Two frames of 8x4 on a 4-colour table.
Bytes small_gif() {
    // Index 3 is the second frame's transparent colour and fills that whole frame, so it draws
    // nothing. The first frame uses 0, 1 and 2 only, because i * 7 % 3 equals i % 3.
    const auto s = screen(8, 4, {{0, 0, 0}, {255, 255, 255}, {200, 0, 0}, {0, 0, 200}});
    Bytes first(32), second(8, 3);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7 % 3);
    return build_gif(s, {frame(0, 0, 8, 4, 10, first), frame(2, 1, 4, 2, 10, second, 3)});
}

TEST(GifLzw, DecodesEveryCodeCase) {
    // Minimum code size 2: clear is 4, end is 5, the first free code 6.
    struct Case {
        const char* what;
        // Each pair is a code and its width in bits. The widths are written by hand, so they also
        // state when the decoder must widen: after a clear, 1 adds no entry, 2 adds entry 6 and 3
        // adds entry 7. The next free code is then 8, and the following code takes 4 bits.
        std::vector<std::pair<int, int>> codes;
        // Size of the output, which is how the decoder learns how many pixels to produce; data
        // giving fewer is an error, while data beyond it is ignored.
        std::size_t pixels;
        Bytes expected;  // empty: an error containing `error`
        const char* error = "";
    } cases[] = {
        {"literals; the table reaches 8 and the end code is 4 bits",
         {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}},
         3,
         {1, 2, 3}},
        {"a code not yet in the table (KwKwK)", {{4, 3}, {0, 3}, {6, 3}, {6, 3}, {5, 4}}, 5, {0, 0, 0, 0, 0}},
        {"no clear code first", {{1, 3}, {5, 3}}, 1, {1}},
        {"a clear code inside resets the width",
         {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {0, 3}, {5, 3}},
         4,
         {1, 2, 3, 0}},
        {"data past the last pixel is ignored", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}, 2, {1, 2}},
        {"a code past the next free one", {{4, 3}, {0, 3}, {7, 3}}, 3, {}, "bad LZW code 7"},
        {"a string code right after a clear", {{4, 3}, {6, 3}}, 3, {}, "bad LZW code 6"},
        {"an end code before the last pixel",
         {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}},
         4,
         {},
         "ends after 3 of 4 pixels"},
        {"data that stops before the last pixel", {{4, 3}, {1, 3}}, 3, {}, "ends after 1 of 3 pixels"},
    };
    for (const auto& c : cases) {
        Bytes out(c.pixels);
        const auto r = gif::lzw_decode(pack_codes(c.codes), 2, out);
        if (c.expected.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
    // Pixel indices are single bytes, so 8 is the largest minimum code size a GIF can use and 9
    // must be refused.
    Bytes out(1);
    EXPECT_THAT(gif::lzw_decode(pack_codes({{256, 9}}), 9, out).error().to_string(),
                HasSubstr("minimum code size 9"));
}

TEST(GifLzw, FullTableWithoutClearKeepsTwelveBitCodes) {
    // Literals only: every code after the first adds an entry; the width follows the table until
    // it is full at 4096 entries, then stays 12 bits and nothing is added until a clear code.
    std::vector<std::pair<int, int>> codes{{4, 3}};
    // Holds the pixels that the literals stand for; the loop builds it beside the codes.
    Bytes expected;
    int width = 3, next = 6;
    for (int k = 0; k < 5000; ++k) {
        const int literal = k * k % 4;
        codes.emplace_back(literal, width);
        expected.push_back(static_cast<std::uint8_t>(literal));
        // Mirrors the decoder's table. The first literal after a clear adds nothing, so next is 6
        // + k: at k = 2 it reaches 8 and the width becomes 4. At k = 4090 it reaches 4096, and the
        // remaining 909 literals are read against a full table. The test on next comes first so
        // that the count stops there.
        if (k > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
    }
    ASSERT_EQ(width, 12);
    // The clear code is still 12 bits wide, but the codes after it must be back at 3. The literal
    // 2 does not occur earlier, as a square modulo 4 is 0 or 1.
    codes.insert(codes.end(), {{4, 12}, {2, 3}, {5, 3}});
    expected.push_back(2);
    Bytes out(expected.size());
    const auto r = gif::lzw_decode(pack_codes(codes), 2, out);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(out, expected);
}

TEST(GifLzw, ExactCoderRoundTripsThroughTableResets) {
    // Long noisy frames fill the table many times; small tables use the smallest code size.
    for (const std::size_t colors : {2, 4, 16, 256}) {
        Bytes indices(300000);
        std::uint32_t seed = 12345;
        for (auto& v : indices) {
            // A fixed seed gives the same noise in each run. The pixel comes from the high half
            // because the low bits of such a generator repeat after a short period.
            seed = seed * 1103515245 + 12345;
            v = static_cast<std::uint8_t>((seed >> 16) % colors);
        }
        gif::LzwEncoder lzw;
        Bytes data;
        lzw.encode(indices, gif::min_code_size_for(colors), data);
        // The sub-blocks joined.
        Bytes joined;
        // The coder's output starts with the minimum code size at data[0], followed by sub-blocks
        // that each begin with their length, up to a length of 0. A block of 255 bytes at 1 puts
        // the next length at 257. The lengths have to go, since the decoder would read them as
        // codes.
        for (std::size_t at = 1; data[at] != 0; at += data[at] + 1) {
            joined.insert(joined.end(), data.begin() + at + 1, data.begin() + at + 1 + data[at]);
        }
        Bytes out(indices.size());
        const auto r = gif::lzw_decode(joined, data[0], out);
        ASSERT_TRUE(r) << colors << ": " << r.error().to_string();
        EXPECT_EQ(out, indices) << colors;
    }
}

TEST(GifRead, RefusesBrokenFiles) {
    const Bytes good = small_gif();
    ASSERT_TRUE(gif::read_picture(good));
    // Tries every proper prefix, from no bytes at all to a file that lacks only its last byte.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const auto r = gif::read_picture(std::span(good).first(n));
        EXPECT_FALSE(r) << "cut to " << n << " bytes";
    }
    // Overwrites bytes in a fresh copy of the good file, so the cases don't affect one another and
    // the length stays the same.
    const auto changed = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // The first image descriptor follows the header (13), the table (12) and the control (8).
    const std::size_t image = 13 + 12 + 8;
    // Guards the offset above: if the writer put another block before the image, the cases below
    // would damage the wrong bytes.
    ASSERT_EQ(good[image], 0x2C);
    // Two colours still use a minimum code size of 2, whose literals run from 0 to 3. Index 3 can
    // therefore be coded, and only the check against the colour table catches it.
    const auto s = screen(4, 1, {{0, 0, 0}, {9, 9, 9}});
    // Offset 6 is the screen's width, just after the signature, with the height behind it. At
    // image + 1 is the frame's left edge: 7 plus the width of 8 ends at 15 on a screen 8 wide. At
    // image + 10, after the ten descriptor bytes, comes the code size, since this frame has no
    // local table.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"another signature", changed(0, {'G', 'I', 'F', '8', '8', 'a'}), "not a GIF"},
        {"an empty screen", changed(6, {0, 0}), "is empty"},
        {"a huge screen", changed(6, {0xFF, 0xFF, 0xFF, 0xFF}), "larger than this program handles"},
        {"a frame outside the screen", changed(image + 1, {7}), "lies outside the 8x4 screen"},
        {"an unknown block", changed(image, {0x99}), "unknown GIF block 0x99"},
        {"a code size of 12", changed(image + 10, {12}), "minimum code size 12"},
        {"an index past the colour table", build_gif(s, {frame(0, 0, 4, 1, 0, {0, 1, 3, 1})}),
         "pixel index 3 is outside the colour table of 2 colours"},
    };
    for (const auto& c : cases) {
        const auto r = gif::read_picture(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.what;
    }
}

// Parts of one encode join into its frames: each later part's first frame, the last of the part
// before, is dropped and lends that frame its delay. Parts whose screen or colours differ, or that
// give nothing to carry the delay over, are refused.
TEST(GifRunJoin, DropsTheRepeatedFrameAndCarriesItsDelay) {
    auto with_loops = screen(4, 1, {{0, 0, 0}, {9, 9, 9}});
    // In a GIF a loop count of 0 means repeat for ever, which is not the same as having no count,
    // so it must survive the join.
    with_loops.loops = 0;
    // A frame of a single index, so its first pixel is enough to tell which frame it is.
    const auto one = [](std::uint16_t delay, std::uint8_t index) {
        return frame(0, 0, 4, 1, delay, Bytes(4, index));
    };
    const Bytes first = build_gif(with_loops, {one(7, 0), one(6, 1)});
    // The first frame here repeats the last of the part before. It is dropped and its delay of 7
    // replaces that frame's 6 rather than adding to it, giving delays 7, 7, 6, 7 for the indices
    // 0, 1, 0, 1.
    const Bytes second = build_gif(with_loops, {one(7, 1), one(6, 0), one(7, 1)});
    gif::RunJoin join;
    ASSERT_TRUE(join.add(first));
    ASSERT_TRUE(join.add(second));
    const auto joined = join.finish();
    ASSERT_TRUE(joined);
    const auto picture = gif::read_picture(*joined);
    ASSERT_TRUE(picture) << picture.error().to_string();
    EXPECT_EQ(picture->screen.loops, 0);
    std::vector<std::uint16_t> delays;
    std::vector<std::uint8_t> shown;
    for (const auto& f : picture->frames) {
        delays.push_back(f.delay_cs);
        shown.push_back(f.indices.front());
    }
    EXPECT_EQ(delays, (std::vector<std::uint16_t>{7, 7, 6, 7}));
    EXPECT_EQ(shown, (std::vector<std::uint8_t>{0, 1, 0, 1}));

    gif::RunJoin other_colours;
    ASSERT_TRUE(other_colours.add(first));
    const auto refused = other_colours.add(build_gif(screen(4, 1, {{0, 0, 0}, {1, 1, 1}}), {one(7, 1)}));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().to_string(), HasSubstr("differ in their screen or colour table"));
    Frame uncontrolled = one(0, 1);
    uncontrolled.disposal = Disposal::Unspecified;
    // With no control block there is no delay to hand to the frame before, so the join has to
    // refuse the part.
    uncontrolled.has_control = false;
    gif::RunJoin no_delay;
    ASSERT_TRUE(no_delay.add(first));
    EXPECT_FALSE(no_delay.add(build_gif(with_loops, {uncontrolled})));
    // Finishing with no part added is an error, not an empty GIF.
    EXPECT_FALSE(gif::RunJoin{}.finish());
    EXPECT_FALSE(gif::RunJoin{}.add(Bytes{'G', 'I', 'F'}));
}

TEST(GifRewrite, ExactKeepsEveryPixelOfAnFfmpegGif) {
    testing::TempDir dir;
    const fs::path in = ffmpeg_gif(dir / "in.gif", "testsrc2=size=160x120:rate=10:duration=2");
    const fs::path out = dir / "out.gif";
    GifRewriteOptions options;
    // Merging would drop frames and break the frame by frame comparison below.
    options.merge_unchanged_frames = false;
    const auto stats = rewrite_gif(in, out, options, CancelToken{});
    ASSERT_TRUE(stats) << stats.error().to_string();
    // Two seconds at 10 frames a second.
    EXPECT_EQ(stats->frames_in, 20u);
    EXPECT_EQ(stats->frames_out, 20u);
    EXPECT_EQ(stats->bytes_out, fs::file_size(out));

    const auto original = read(as_bytes(testing::read_text(in)));
    const auto rewritten = read(as_bytes(testing::read_text(out)));
    EXPECT_EQ(rewritten.screen.loops, original.screen.loops);
    ASSERT_EQ(rewritten.frames.size(), original.frames.size());
    for (std::size_t k = 0; k < original.frames.size(); ++k) {
        // The colour tables are not part of this comparison; the FFmpeg output below covers the
        // colours.
        const Frame &a = original.frames[k], &b = rewritten.frames[k];
        EXPECT_EQ(
            std::tie(a.left, a.top, a.width, a.height, a.delay_cs, a.disposal, a.transparent, a.indices),
            std::tie(b.left, b.top, b.width, b.height, b.delay_cs, b.disposal, b.transparent, b.indices))
            << "frame " << k;
    }
    // FFmpeg shows the same pictures from both files, and the same as this reader composes.
    const std::string shown = ffmpeg_rgba(in);
    EXPECT_EQ(ffmpeg_rgba(out), shown);
    const auto composed = compose(original);
    ASSERT_EQ(shown.size(), composed.size() * 160 * 120 * 4);
    std::size_t differ = 0;
    for (std::size_t k = 0; k < composed.size(); ++k) {
        for (std::size_t i = 0; i < composed[k].size(); ++i) {
            const auto* p =
                reinterpret_cast<const std::uint8_t*>(shown.data()) + (k * composed[k].size() + i) * 4;
            // A packed pixel is 0xFF, red, green, blue from the top byte down, while FFmpeg writes
            // the bytes in the order red, green, blue, alpha. A pixel left transparent is 0 here,
            // so it would count as different too.
            if (composed[k][i] != (0xFF000000u | (Pixel{p[0]} << 16) | (Pixel{p[1]} << 8) | p[2])) ++differ;
        }
    }
    EXPECT_EQ(differ, 0u);
}

TEST(GifRewrite, LossyShrinksAScreenLikeGifWithinTheColourLimit) {
    testing::TempDir dir;
    // A window moving over a desktop gradient (drawn from a formula: FFmpeg's gradient source is
    // not the same from run to run, whatever its seed).
    const fs::path in = ffmpeg_gif(
        dir / "in.gif",
        "nullsrc=s=320x180:r=10:d=2,geq=r='X*255/320':g='Y*255/180+T*20':b='128+60*sin((X+Y)/40)'[bg];"
        "testsrc2=s=128x80:r=10:d=2[w];"
        "[bg][w]overlay=x='20+t*40':y=50:shortest=1");
    const std::string bytes = testing::read_text(in);
    const auto original = read(as_bytes(bytes));
    // Starts as the input's size and then holds the last level's result, so each level must save
    // at least 3 percent over the one before it.
    std::size_t previous_size = bytes.size();
    for (const int level : {30, 100, 200}) {
        // Frames are not merged, so picture k of the output belongs to picture k of the input.
        const auto out = rewrite(as_bytes(bytes), level, false);
        EXPECT_LT(out.bytes.size(), previous_size * 97 / 100) << level;
        previous_size = out.bytes.size();
        const double mean =
            expect_within(compose(original), compose(read(out.bytes)), gif_lossy_limit(level));
        // Close colours are written as the frame's more used ones, which puts the mean error at
        // about a third of the limit.
        EXPECT_LT(mean, gif_lossy_limit(level) / 2.5) << level;
    }
    EXPECT_LT(previous_size, bytes.size() * 8 / 10);
}

TEST(GifRewrite, LossyKeepsTransparencyAndWhatShowsThrough) {
    // 0 and 1 are close, 2 is far from both, 3 is transparent. The first frame has a hole that shows
    // nothing; the second changes single pixels to far colours inside runs of "unchanged", which a
    // coder that took transparency for any colour would lose.
    const auto s = screen(16, 8, {{100, 100, 100}, {104, 100, 100}, {0, 0, 0}, {0, 0, 0}});
    // The second frame starts as all transparent, so only the pixels set below change the picture.
    Bytes first(128), second(128, 3), third(128);
    for (std::size_t i = 0; i < 128; ++i) {
        first[i] = i % 16 == 5 ? 3 : static_cast<std::uint8_t>(i % 3 == 0);
        if (i % 11 == 4) second[i] = 2;
        // Comes after the line for colour 2 and wins where both apply, as at pixel 26.
        if (i % 13 == 0) second[i] = 1;
        third[i] = i % 16 == 9 ? 3 : static_cast<std::uint8_t>((i / 3) % 2);
    }
    // The third frame's disposal clears the whole screen, and the fourth draws nothing. The last
    // picture is therefore fully transparent, and a coder that wrote a colour for index 3 would
    // fail there.
    const Bytes in = build_gif(
        s, {frame(0, 0, 16, 8, 10, first, 3), frame(0, 0, 16, 8, 10, second, 3),
            frame(0, 0, 16, 8, 10, third, 3, Disposal::Background), frame(4, 2, 8, 4, 10, Bytes(32, 3), 3)});
    for (const int level : {0, 60, 200}) {
        const auto out = rewrite(in, level, false);
        expect_within(compose(read(in)), compose(read(out.bytes)), gif_lossy_limit(level));
    }
}

TEST(GifRewrite, LossyWritesCloseColoursAsTheMoreUsedOne) {
    // At level 60 (limit 2034) colour 1 is close to 0 and to 2, but 2 is not close to 0; 3 is far
    // from all. 0 is the most used, then 1, then 2.
    const auto s = screen(16, 8, {{100, 100, 100}, {120, 100, 100}, {140, 100, 100}, {0, 0, 0}});
    Bytes indices(128);
    // The first condition that holds decides, which gives 81 pixels of colour 0, 24 of colour 1,
    // 15 of colour 2 and 8 of colour 3.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = i % 16 == 15 ? 3 : i % 5 == 1 ? 1 : i % 7 == 3 ? 2 : 0;
    const Bytes in = build_gif(s, {frame(0, 0, 16, 8, 10, indices)});
    const auto shown = [](const Bytes& gif) {
        // A set of the colours really shown, so an entry that stays in the table unused does not
        // count.
        std::set<Pixel> colours;
        for (const auto& picture : compose(read(gif))) colours.insert(picture.begin(), picture.end());
        return colours;
    };
    EXPECT_EQ(shown(rewrite(in, 0, false).bytes).size(), 4u);
    const auto out = rewrite(in, 60, false);
    // Colour 1 is written as 0, while 2 is too far from 0 and stays, as does 3. Replacing 2 by 1
    // and then by 0 would also lower the count, but would go past the limit that the next line
    // checks.
    EXPECT_EQ(shown(out.bytes).size(), 3u);
    expect_within(compose(read(in)), compose(read(out.bytes)), gif_lossy_limit(60));
}

TEST(GifRewrite, UnchangedFramesMergeKeepingTheTimeline) {
    const auto s = screen(4, 2, {{10, 10, 10}, {200, 10, 10}, {12, 10, 10}, {0, 0, 0}});
    const Bytes base{0, 1, 0, 1, 1, 0, 1, 0};
    Bytes slight = base;
    slight[0] = 2;  // close to 0
    Bytes changed = base;
    // Turns a pixel of colour 0 into colour 1, which is far from it, so this frame must stay at
    // both levels.
    changed[7] = 1;
    const Bytes in = build_gif(s, {
                                      frame(0, 0, 4, 2, 10, base),
                                      frame(0, 0, 4, 2, 20, Bytes(8, 3), 3),  // nothing drawn
                                      frame(1, 0, 2, 2, 5, {1, 0, 0, 1}),     // the same colours again
                                      frame(0, 0, 4, 2, 7, slight),
                                      frame(0, 0, 4, 2, 8, changed),
                                      frame(0, 0, 4, 2, 9, changed, {}, Disposal::Background),
                                      frame(0, 0, 4, 2, 4, Bytes(8, 3), 3),
                                  });
    // Exactly, the first three frames show one picture: 10 + 20 + 5 = 35. At level 100 the slight
    // change is within the limit too, giving 42. The frame of 9 shows the same picture as the one
    // before, but it clears the screen afterwards and stays separate. The last frame then shows an
    // empty screen. Both lists add up to the input's 63.
    struct Case {
        int lossy;
        std::vector<std::uint16_t> delays;
    } cases[] = {{0, {35, 7, 8, 9, 4}}, {100, {42, 8, 9, 4}}};
    for (const auto& c : cases) {
        const auto out = rewrite(in, c.lossy, true);
        const auto picture = read(out.bytes);
        std::vector<std::uint16_t> delays;
        for (const auto& f : picture.frames) delays.push_back(f.delay_cs);
        EXPECT_EQ(delays, c.delays) << c.lossy;
        EXPECT_EQ(out.stats.frames_in, 7u);
        EXPECT_EQ(out.stats.frames_out, c.delays.size());
        // The frame counts differ after merging, so the pictures are compared for each centisecond
        // instead of for each frame.
        expect_within(timeline(read(in)), timeline(picture), gif_lossy_limit(c.lossy));
    }
    EXPECT_EQ(rewrite(in, 0, false).stats.frames_out, 7u);
}

TEST(GifRewrite, ShortDelaysAreSpacedWithTheSameTotal) {
    // Delays below 2 are raised to 2 with time taken from a neighbour: in 0, 0, 10 the last gives
    // 4 and keeps 6, and in 10, 0 the earlier one gives 2. The pair 1, 1 stays, as its total of 2
    // cannot hold two delays of 2. The last case has a neighbour already at the 16-bit maximum.
    const std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>> cases[] = {
        {{0, 0, 10}, {2, 2, 6}}, {{3, 1, 4}, {3, 2, 3}}, {{5, 5, 5}, {5, 5, 5}},
        {{1, 1}, {1, 1}},        {{10, 0}, {8, 2}},      {{65535, 1, 3}, {65535, 2, 2}},
    };
    for (const auto& [delays, spaced] : cases) EXPECT_EQ(spaced_gif_delays(delays), spaced) << delays[0];
}

TEST(GifRewrite, KeepsFrameControlLocalTablesAndLoopsAndUndoesInterlace) {
    auto s = screen(8, 8, {{0, 0, 0}, {255, 255, 255}, {0, 90, 0}, {0, 0, 90}});
    s.loops = 3;
    Bytes rows(64);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i / 8 % 2);
    // The interlaced frame's rows in their coded order: 0, 4, 2, 6, 1, 3, 5, 7.
    Bytes coded_rows;
    // The order of GIF interlacing for 8 rows: every eighth row from 0, every eighth from 4, every
    // fourth from 2, then every second from 1.
    for (const int y : {0, 4, 2, 6, 1, 3, 5, 7}) {
        for (int x = 0; x < 8; ++x) coded_rows.push_back(static_cast<std::uint8_t>((y + x) % 3));
    }
    Frame local = frame(2, 2, 4, 4, 25, Bytes(16, 2), {}, Disposal::Previous);
    // The frame's index 2 means 7, 8, 9 in this table but 0, 90, 0 in the global one, so losing
    // the local table would change the colours.
    local.local = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    Bytes in = build_gif(s, {frame(0, 0, 8, 8, 10, rows), local, frame(0, 0, 8, 8, 0, coded_rows, 1),
                             frame(1, 1, 2, 2, 3, {0, 1, 1, 0}, {}, Disposal::Background)});
    // Marks the third frame (the second of the whole screen) interlaced.
    const Bytes descriptor{0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0};
    auto at = std::search(in.begin(), in.end(), descriptor.begin(), descriptor.end());
    ASSERT_NE(at, in.end());
    // Starts one byte later to pass the first frame, whose descriptor has the same bytes.
    at = std::search(at + 1, in.end(), descriptor.begin(), descriptor.end());
    ASSERT_NE(at, in.end());
    // Byte 9 of the descriptor holds its flags, and 0x40 is the interlace bit. The pixel data was
    // already coded in interlaced order, so setting the bit makes the file consistent.
    at[9] = 0x40;
    const auto original = read(in);
    Bytes ordered(64);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ordered[y * 8 + x] = static_cast<std::uint8_t>((y + x) % 3);
    }
    // The reader hands out rows from top to bottom, so code after it need not know about
    // interlacing.
    ASSERT_EQ(original.frames[2].indices, ordered);

    testing::TempDir dir;
    const fs::path in_file = dir / "in.gif";
    testing::write_text(in_file, std::string(in.begin(), in.end()));
    const auto out = rewrite(in, 0, false);
    const auto rewritten = read(out.bytes);
    EXPECT_EQ(rewritten.screen.loops, std::optional<std::uint16_t>(3));
    ASSERT_EQ(rewritten.frames.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const Frame &a = original.frames[k], &b = rewritten.frames[k];
        // The third frame's delay of 0 is compared as well and must come back as 0, not raised to
        // a longer delay.
        EXPECT_EQ(std::tie(a.left, a.top, a.width, a.height, a.delay_cs, a.disposal, a.transparent, a.local,
                           a.indices),
                  std::tie(b.left, b.top, b.width, b.height, b.delay_cs, b.disposal, b.transparent, b.local,
                           b.indices))
            << "frame " << k;
    }
    // FFmpeg reads the interlaced rows the same way.
    const fs::path out_file = dir / "out.gif";
    testing::write_text(out_file, std::string(out.bytes.begin(), out.bytes.end()));
    EXPECT_EQ(ffmpeg_rgba(out_file), ffmpeg_rgba(in_file));
}

TEST(GifRewrite, FailureOrCancelLeavesTheDestinationAlone) {
    testing::TempDir dir;
    const Bytes good = small_gif();
    struct Case {
        const char* what;
        std::string input;
        bool cancel;
        const char* error;
    } cases[] = {
        {"a cut file", std::string(good.begin(), good.end() - 20), false, "ends inside"},
        {"no GIF", "hello", false, "not a GIF"},
        {"a cancelled rewrite", std::string(good.begin(), good.end()), true, "cancelled"},
    };
    for (const auto& c : cases) {
        const fs::path in = dir / "in.gif";
        testing::write_text(in, c.input);
        const fs::path fresh = dir / "fresh.gif", kept = dir / "kept.gif";
        testing::write_text(kept, "before");
        // A new token for each case, cancelled before the rewrite begins, so cancelling one case
        // does not reach another.
        CancelToken token;
        if (c.cancel) token.cancel();
        // One destination does not exist yet and the other holds text, so both creating and
        // replacing a file are covered.
        for (const fs::path& out : {fresh, kept}) {
            const auto r = rewrite_gif(in, out, GifRewriteOptions{}, token);
            ASSERT_FALSE(r) << c.what;
            EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.what;
        }
        EXPECT_FALSE(fs::exists(fresh)) << c.what;
        EXPECT_EQ(testing::read_text(kept), "before") << c.what;
        // Only in.gif and kept.gif may be in the directory, so a temporary file left behind by a
        // failed rewrite would be noticed here.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << c.what;
    }
    GifRewriteOptions options;
    // One above 200, the highest level the other tests use.
    options.lossy = 201;
    EXPECT_THAT(rewrite_gif(good, options, CancelToken{}).error().to_string(), HasSubstr("lossy level 201"));
}

}  // namespace
}  // namespace marbloft
