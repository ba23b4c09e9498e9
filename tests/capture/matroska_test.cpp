/*
 * Checks the Matroska stream written during capture, first as exact bytes and then by having
 * FFmpeg read it. The stream tests put the header into a buffer, let a FrameWriter append its
 * output through a callback, then save the buffer to a temporary folder and probe it. The header
 * has to be in the buffer before the first frame, because the callback only appends.
 */
#include "capture/matroska.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/i420.hpp"
#include "capture/segment.hpp"
#include "platform/process.hpp"
#include "support/media_probe.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

using matroska::Bytes;

Bytes size_bytes(std::uint64_t n) {
    Bytes out;
    EXPECT_TRUE(matroska::append_size(out, n));
    return out;
}

TEST(Matroska, SizesUseTheFewestBytesAndAvoidTheUnknownMarker) {
    EXPECT_EQ(size_bytes(0), (Bytes{0x80}));
    EXPECT_EQ(size_bytes(126), (Bytes{0xFE}));
    EXPECT_EQ(size_bytes(127), (Bytes{0x40, 0x7F}));  // 0xFF would read as "unknown"
    // Two bytes leave 14 bits for the value: 16382 is 0x3FFE, and the length marker 0x4000 makes
    // it 0x7FFE. 16383 would set all 14 bits, the reserved pattern again, so it moves to three
    // bytes.
    EXPECT_EQ(size_bytes(16382), (Bytes{0x7F, 0xFE}));
    EXPECT_EQ(size_bytes(16383), (Bytes{0x20, 0x3F, 0xFF}));
    // Eight bytes hold 56 value bits and all ones is reserved, so 2^56 - 2 is the largest size
    // that fits. One more has no longer form to move to and must be an error.
    EXPECT_EQ(size_bytes((std::uint64_t{1} << 56) - 2).size(), 8u);
    Bytes out;
    auto too_large = matroska::append_size(out, (std::uint64_t{1} << 56) - 1);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().to_string(), "Matroska element is too large");
}

TEST(Matroska, HeaderAndClusterBytes) {
    auto header = matroska::stream_header(4, 2, 30);
    ASSERT_TRUE(header);
    const Bytes ebml{0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81,
                     0x01, 0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x87, 0x81,
                     0x04, 0x42, 0x85, 0x81, 0x02, 0x42, 0x82, 0x88, 'm',  'a',  't',  'r',
                     'o',  's',  'k',  'a',  0x18, 0x53, 0x80, 0x67, 0xFF};
    ASSERT_GE(header->size(), ebml.size());
    EXPECT_EQ(Bytes(header->begin(), header->begin() + ebml.size()), ebml);
    // DefaultDuration 1e9/30 ns, and the BITMAPINFOHEADER with a negative height (top-down rows).
    const Bytes duration{0x23, 0xE3, 0x83, 0x84, 0x01, 0xFC, 0xA0, 0x55};
    // 1e9/30 is 33333333, or 0x01FCA055, stored big-endian in four bytes. Searching for it leaves
    // its position in the header open.
    EXPECT_NE(std::search(header->begin(), header->end(), duration.begin(), duration.end()), header->end());
    // Height -2 is little-endian FE FF FF FF, and the image size is 4 * 2 * 4 = 32 bytes. 0xA8 is
    // the size field for the 40 bytes of the structure.
    const Bytes bih{0x63, 0xA2, 0xA8, 40, 0, 0, 0, 4, 0, 0,  0, 0xFE, 0xFF, 0xFF,
                    0xFF, 1,    0,    32, 0, 0, 0, 0, 0, 32, 0, 0,    0};
    EXPECT_NE(std::search(header->begin(), header->end(), bih.begin(), bih.end()), header->end());

    auto cluster = matroska::cluster_head(300, 32);
    ASSERT_TRUE(cluster);
    // The timestamp 300 is 0x012C. 0xA4 means 36 bytes: four of block header and the 32 of pixels,
    // which the caller sends after the head. 0xAA means 42: the 4-byte timestamp element, 2 bytes
    // of block id and size, and those 36.
    EXPECT_EQ(*cluster, (Bytes{0x1F, 0x43, 0xB6, 0x75, 0xAA, 0xE7, 0x82, 0x01, 0x2C, 0xA3, 0xA4, 0x81, 0x00,
                               0x00, 0x80}));
}

// The stream as the capture thread writes it, read by the real FFmpeg: every written frame
// arrives with its timestamp.
TEST(Matroska, FfmpegReadsTheFrameStream) {
    testing::TempDir dir;
    Bytes stream = matroska::stream_header(64, 48, 30).value();
    auto stop = std::make_shared<StopClock>();
    const auto start = Clock::now();
    FrameWriter writer(
        [&](std::span<const std::uint8_t> b) {
            stream.insert(stream.end(), b.begin(), b.end());
            return Result<>{};
        },
        {64, 48}, 30, start, stop);
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x40);
    for (int i = 0; i < 3; ++i) {
        FrameView f{pixels.data(), 64, 48, 64 * 4, std::nullopt};
        ASSERT_TRUE(writer.on_frame(f, start + std::chrono::milliseconds(100 * i)));
    }
    // The stop has to be set first, since without one write_final_frame writes nothing. The repeat
    // lands one interval before it: 1000 - 1000/30 is 966.67 ms, expected below as 0.967 s.
    stop->set(start + std::chrono::milliseconds(1000));
    ASSERT_TRUE(writer.write_final_frame());
    testing::write_text(dir / "stream.mkv", std::string(stream.begin(), stream.end()));

    const auto media = testing::probe_media(dir / "stream.mkv");
    ASSERT_EQ(media.streams.size(), 1u);
    EXPECT_EQ(media.streams[0].codec, "rawvideo");
    EXPECT_EQ(media.stream_lines(), "video,64,48\n");
    EXPECT_THAT(testing::video_packet_times(dir / "stream.mkv"),
                ::testing::Pointwise(::testing::DoubleNear(1e-9), {0.0, 0.1, 0.2, 0.967}));
}

// Returns FFmpeg's standard output as raw bytes, with its messages kept apart so they cannot mix
// with pixel data. A failed run is recorded without ending the test, so callers check the size of
// what they get.
std::string ffmpeg_out(std::vector<std::string> args) {
    ProcessOptions o;
    o.program = testing::test_ffmpeg();
    o.args = {"-v", "error"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto r = run_captured(o);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().to_string());
    return r ? r->out : "";
}

// An I420 stream of HD colour bars (odd-sized, so the chroma planes round up) is read by FFmpeg
// as BT.709 limited-range yuv420p, with the planes FFmpeg's own BT.709 conversion of the
// picture gives, to within a level on average (the two average chroma differently only at the
// bars' edges).
TEST(Matroska, FfmpegReadsI420AsItsOwnBt709Conversion) {
    testing::TempDir dir;
    const std::uint32_t w = 319, h = 179;
    const std::string size = fmt::format("{}x{}", w, h);
    const std::string picture =
        ffmpeg_out({"-f", "lavfi", "-i", "smptehdbars=size=320x180", "-vf", "format=bgra,crop=319:179:0:0",
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    // The frame view below points straight into this string, so it must hold every row before the
    // writer reads it.
    ASSERT_EQ(picture.size(), std::size_t{w} * h * 4);
    using matroska::StreamPixels;
    Bytes stream = matroska::stream_header(w, h, 30, StreamPixels::I420).value();
    auto stop = std::make_shared<StopClock>();
    FrameWriter writer(
        [&](std::span<const std::uint8_t> b) {
            stream.insert(stream.end(), b.begin(), b.end());
            return Result<>{};
        },
        {w, h}, 30, Clock::now(), stop, StreamPixels::I420);
    FrameView f{reinterpret_cast<const std::uint8_t*>(picture.data()), w, h, std::size_t{w} * 4,
                std::nullopt};
    ASSERT_TRUE(writer.on_frame(f, Clock::now()));
    testing::write_text(dir / "stream.mkv", std::string(stream.begin(), stream.end()));
    testing::write_text(dir / "picture.bgra", picture);

    const auto media = testing::probe_media(dir / "stream.mkv");
    EXPECT_EQ(media.stream_lines(), "video,319,179\n");
    ASSERT_EQ(media.streams.size(), 1u);
    // The range and the colour matrix (FFmpeg adds the primaries and transfer where they differ).
    EXPECT_THAT(media.streams[0].pixels, ::testing::StartsWith("yuv420p(tv, bt709"));

    const std::string ours = ffmpeg_out({"-i", (dir / "stream.mkv").string(), "-f", "rawvideo", "-"});
    const std::string theirs = ffmpeg_out(
        {"-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-i", (dir / "picture.bgra").string(), "-vf",
         "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-f", "rawvideo", "-"});
    ASSERT_EQ(ours.size(), i420_bytes(w, h));
    ASSERT_EQ(theirs.size(), ours.size());
    // Plane boundaries for one frame: 319 * 179 = 57101 bytes of luma, then two chroma planes of
    // 160 * 90 = 14400. Averaging each plane separately keeps a chroma error from being diluted by
    // the larger luma plane.
    const std::size_t planes[] = {0, std::size_t{w} * h, std::size_t{w} * h + 160 * 90, ours.size()};
    for (int p = 0; p < 3; ++p) {
        double sum = 0;
        for (std::size_t i = planes[p]; i < planes[p + 1]; ++i)
            sum += std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(theirs[i])));
        EXPECT_LE(sum / double(planes[p + 1] - planes[p]), 1.0) << "plane " << p;
    }
}

}  // namespace
}  // namespace marbloft
