/*
 * Checks how the encoders offered by an FFmpeg executable are listed, cached and turned into a
 * codec choice, and how the scale filter's colour options are detected. The parser and the
 * choosing functions get text or sets directly, while the listing, availability and colour option
 * checks run an executable. That is either the real FFmpeg of the tests or a small program in a
 * TempDir which prints prepared text. The file such a program appends to on each run tells a fresh
 * run from a cached answer.
 */
#include "ffmpeg/encoders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "encode/ffmpeg_fixtures.hpp"
#include "platform/system.hpp"
#include "support/test_support.hpp"

namespace marbloft {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::kTestFfmpeg;
using testing::read_text;
using testing::TempDir;
using testing::write_program;
namespace step = testing::step;

// A stand-in that counts its runs in `runs` and prints `listing`.
fs::path listing_program(const fs::path& path, const fs::path& runs, const std::string& listing) {
    // The append step leaves one "run\n" in `runs` for each start, so two starts read back as
    // "run\nrun\n".
    return write_program(path, {step::append(runs, "run\n"), step::out(listing)});
}

TEST(EncoderList, TakesTheNameAfterEachEncoderFlagColumn) {
    // A row counts only with a full flag column of six characters and a name after it: " VF" is
    // too short and the last row has no name. The three legend rows yield a single "=", the names
    // come back sorted, and the "\r\n" must not cling to a name.
    const char* listing =
        "Encoders:\n"
        " V..... = Video\n"
        " A..... = Audio\n"
        " .F.... = Frame-level multithreading\n"
        " ------\n"
        " V....D libx264              libx264 H.264 / AVC (codec h264)\n"
        " A....D aac                  AAC (Advanced Audio Coding)\r\n"
        " S..... ass                  ASS (Advanced SubStation Alpha) subtitle\n"
        " VF     short-flags\n"
        " V.....\n";
    // The legend lines add "=", which names no encoder and does no harm.
    EXPECT_THAT(parse_encoder_list(listing), ElementsAre("=", "aac", "ass", "libx264"));
}

TEST(EncoderList, RealFfmpegListsTheEncodersWeUse) {
    auto encoders = list_encoders(kTestFfmpeg);
    ASSERT_TRUE(encoders) << encoders.error().to_string();
    // The Windows FFmpeg of the tests has only the encoders the tests run
    // (scripts/setup-windows-ffmpeg); Debian's has every one the program may choose.
    std::vector<std::string_view> names{"libx264", "libvpx-vp9", "aac", "libopus", "mjpeg"};
    if (this_os() == OsFamily::Linux) names.insert(names.end(), {"libx265", "libsvtav1", "libvorbis"});
    for (auto name : names) EXPECT_TRUE(encoders->contains(name)) << name;
}

TEST(EncoderList, IsCachedUntilTheExecutableChanges) {
    TempDir dir;
    auto runs = dir / "runs";
    auto ffmpeg = listing_program(dir / "ffmpeg", runs, " V..... libx264 x\n");
    auto first = list_encoders(ffmpeg);
    ASSERT_TRUE(first);
    EXPECT_THAT(*first, ElementsAre("libx264"));
    // The second call must be answered from the cache: `runs` still holds one line afterwards.
    EXPECT_THAT(*list_encoders(ffmpeg), ElementsAre("libx264"));
    EXPECT_EQ(read_text(runs), "run\n");

    // A replaced executable has another modification time and is asked again.
    auto modified = fs::last_write_time(ffmpeg);
    listing_program(ffmpeg, runs, " V..... libx265 x\n");
    // Set explicitly, because two writes in quick succession may get the same time on a coarse
    // file clock, and the cached libx264 could then come back.
    fs::last_write_time(ffmpeg, modified + std::chrono::seconds(5));
    EXPECT_THAT(*list_encoders(ffmpeg), ElementsAre("libx265"));
    EXPECT_EQ(read_text(runs), "run\nrun\n");
}

TEST(EncoderList, FailsWhenFfmpegCannotStart) {
    TempDir dir;
    // Nothing was written at this path, so the start fails and the error carries the system's
    // reason behind the name of the step.
    auto r = list_encoders(dir / "ffmpeg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "listing ffmpeg encoders: " + testing::missing_program_reason());
}

TEST(EncoderChoice, PicksTheConfiguredCodecAndTheFirstAudioEncoderPresent) {
    const EncoderSet full{"libx264", "libx265",    "libvpx-vp9", "libsvtav1",
                          "aac",     "libfdk_aac", "libopus",    "libvorbis"};
    EXPECT_EQ(*mp4_video_encoder(Mp4Codec::H264, full), "libx264");
    EXPECT_EQ(*mp4_video_encoder(Mp4Codec::H265, full), "libx265");
    EXPECT_EQ(*webm_video_encoder(WebmCodec::Vp9, full), "libvpx-vp9");
    EXPECT_EQ(*webm_video_encoder(WebmCodec::Av1, full), "libsvtav1");
    // Both candidates are in `full`, so these two lines fix the preference: aac before libfdk_aac,
    // libopus before libvorbis. The one-element sets below reach the second candidate.
    EXPECT_EQ(*mp4_audio_encoder(full), "aac");
    EXPECT_EQ(*webm_audio_encoder(full), "libopus");
    EXPECT_EQ(*mp4_audio_encoder({"libfdk_aac"}), "libfdk_aac");
    EXPECT_EQ(*webm_audio_encoder({"libvorbis"}), "libvorbis");
}

TEST(EncoderChoice, NamesWhatIsMissing) {
    // The set is not empty but holds no candidate. A video error names the one encoder the codec
    // needs, an audio error lists the names tried in their order.
    const EncoderSet none{"mjpeg"};
    EXPECT_EQ(mp4_video_encoder(Mp4Codec::H265, none).error().to_string(),
              "MP4 codec unavailable: ffmpeg does not include libx265");
    EXPECT_EQ(webm_video_encoder(WebmCodec::Av1, none).error().to_string(),
              "WebM codec unavailable: ffmpeg does not include libsvtav1");
    EXPECT_EQ(mp4_audio_encoder(none).error().to_string(),
              "no audio encoder available - tried aac, libfdk_aac");
    EXPECT_EQ(webm_audio_encoder(none).error().to_string(),
              "no audio encoder available - tried libopus, libvorbis");
}

TEST(CodecAvailability, AssumesEverythingUntilFfmpegSaysOtherwise) {
    // Compared as dumped text, so the names of the keys and their order count too.
    const std::string all_true = R"({"h264":true,"h265":true,"vp9":true,"av1":true})";
    TempDir app;
    EXPECT_EQ(codec_availability(app.path()).dump(), all_true);  // not installed yet

    fs::create_directories(app / "bin");
    testing::write_text(paths::ffmpeg(app.path()), "not a program");  // cannot be started
    EXPECT_EQ(codec_availability(app.path()).dump(), all_true);

    fs::remove(paths::ffmpeg(app.path()));
    listing_program(paths::ffmpeg(app.path()), app / "runs", " V..... libx264 x\n V..... libvpx-vp9 x\n");
    // With a readable listing each key follows its encoder: libx265 and libsvtav1 are not listed,
    // so h265 and av1 turn false.
    EXPECT_EQ(codec_availability(app.path()).dump(), R"({"h264":true,"h265":false,"vp9":true,"av1":false})");
}

TEST(ScaleColorOptions, ReadsTheFilterHelp) {
    TempDir dir;
    EXPECT_FALSE(scale_has_color_options(kTestFfmpeg));  // Debian's FFmpeg 5.1 lacks them
    // A program that cannot be started counts as lacking the options.
    EXPECT_FALSE(scale_has_color_options(dir / "missing"));

    const std::string help =
        "Filter scale\n"
        "scale AVOptions:\n"
        "   in_primaries      <int>        ..FV.....T. Override input color primaries\n"
        "     bt709           1            ..FV.....T.\n"
        "   out_primaries     <int>        ..FV.....T. Override output color primaries\n"
        "   in_transfer       <int>        ..FV.....T. Override input transfer characteristics\n"
        "   out_transfer      <int>        ..FV.....T. Override output transfer characteristics\n";
    EXPECT_TRUE(scale_has_color_options(write_program(dir / "new-ffmpeg", {step::out(help)})));

    // An option name seen only as a value of another option does not count.
    std::string partial = help;
    // The deeper indent and the 1 in place of <int> give the row the shape of bt709 above, a
    // value. The other three options stay, so one missing option is enough for the answer no.
    partial.replace(partial.find("   out_transfer      <int>"), 26, "     out_transfer      1   ");
    EXPECT_FALSE(scale_has_color_options(write_program(dir / "other-ffmpeg", {step::out(partial)})));
}

}  // namespace
}  // namespace marbloft
