/*
 * Checks the path from a device's sound format to the raw audio file of a recording. The first
 * tests cover the two pure steps: choosing a sample format from the device's description, and
 * turning samples into 32-bit floats. The fixture then runs whole captures with a fake tone
 * device, where start_audio writes to a file in the background and stop_audio returns the piece
 * with its place on the time line. Success and failure of the device are observed as events, in
 * the order they were sent.
 */
#include "audio/audio_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/fake/capture_devices.hpp"
#include "support/test_app.hpp"

namespace marbloft {
namespace {

using namespace std::chrono_literals;

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    // Copying avoids reading a byte buffer through a float pointer, which alignment and aliasing
    // rules forbid. Bytes beyond a multiple of 4 are dropped.
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST(AudioConversion, IntegersBecomeFloatsInMinusOneToOne) {
    std::vector<std::uint8_t> out;
    const std::int16_t s16[] = {-32768, 0, 16384};
    // The divisor is the size of the negative range: -32768 / 32768 gives -1 and 16384 / 32768
    // gives 0.5. The largest positive sample therefore stays just below 1.
    append_as_f32(SampleFormat::S16, {reinterpret_cast<const std::uint8_t*>(s16), sizeof s16}, out);
    EXPECT_EQ(floats(out), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
    // The conversion adds to the end of the buffer, so it is emptied before the next format is
    // tried.
    out.clear();
    const std::int32_t s32[] = {INT32_MIN, 1 << 30};
    append_as_f32(SampleFormat::S32, {reinterpret_cast<const std::uint8_t*>(s32), sizeof s32}, out);
    EXPECT_EQ(floats(out), (std::vector<float>{-1.0f, 0.5f}));
    out.clear();
    const float f32[] = {0.25f, -0.75f};
    append_as_f32(SampleFormat::F32, {reinterpret_cast<const std::uint8_t*>(f32), sizeof f32}, out);
    EXPECT_EQ(floats(out), (std::vector<float>{0.25f, -0.75f}));
}

TEST(AudioConversion, MixFormatsOfTheDeviceAreReadOrNamedAsUnsupported) {
    struct Case {
        WaveFormat in;
        std::optional<SampleFormat> out;
        std::string error;
    };
    // The columns are tag, bits, sample rate, channels and a flag for float samples. The flag
    // matters for tag 0xFFFE, where 32 bits mean F32 with it and S32 without it. A rate or channel
    // count of 0 is refused even if the rest fits, and an unknown tag is named in its own message.
    const Case cases[] = {
        {{1, 16, 48000, 2, false}, SampleFormat::S16, ""},
        {{1, 32, 44100, 1, false}, SampleFormat::S32, ""},
        {{3, 32, 48000, 2, false}, SampleFormat::F32, ""},
        {{0xFFFE, 32, 48000, 6, true}, SampleFormat::F32, ""},
        {{0xFFFE, 32, 48000, 2, false}, SampleFormat::S32, ""},
        {{0xFFFE, 16, 48000, 2, false}, SampleFormat::S16, ""},
        {{1, 24, 48000, 2, false}, std::nullopt, "unsupported audio mix format"},
        {{3, 64, 48000, 2, false}, std::nullopt, "unsupported audio mix format"},
        {{0xFFFE, 16, 48000, 2, true}, std::nullopt, "unsupported audio mix format"},
        {{1, 16, 0, 2, false}, std::nullopt, "unsupported audio mix format"},
        {{3, 32, 48000, 0, false}, std::nullopt, "unsupported audio mix format"},
        {{2, 16, 48000, 2, false}, std::nullopt, "unsupported WAVEFORMATEX format tag: 2"},
    };
    for (const auto& c : cases) {
        auto r = mix_format_of(c.in);
        const auto what = ::testing::Message() << "tag " << c.in.tag << ", " << c.in.bits << " bits";
        if (c.out) {
            ASSERT_TRUE(r) << what << ": " << r.error().to_string();
            EXPECT_EQ(r->format, *c.out) << what;
            EXPECT_EQ(r->sample_rate, c.in.sample_rate);
            EXPECT_EQ(r->channels, c.in.channels);
        } else {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error().to_string(), c.error) << what;
        }
    }
}

struct AudioFixture : ::testing::Test {
    testing::TestApp t;
    // Members are initialised in the order they are declared, so t has to stay above tone and
    // path, which both read from it. The cast relies on TestApp supplying a ToneLoopback as its
    // audio device.
    ToneLoopback& tone = static_cast<ToneLoopback&>(*t.app->platform.audio);
    std::filesystem::path path = t.dir / "audio-001.pcm";

    std::shared_ptr<AudioCapture> start(double session_secs = 0) {
        return start_audio(t.app->state, tone, t.app->events, path, std::chrono::steady_clock::now(),
                           session_secs);
    }
    std::optional<AudioSegment> stop(std::shared_ptr<AudioCapture> capture, double end) {
        // stop_audio takes the running capture from the shared state, so it has to be stored there
        // first.
        t.app->state.audio_capture.set(std::move(capture));
        return stop_audio(t.app->state, end);
    }
};

TEST_F(AudioFixture, RecordsThePiecesFormatAndPlacesItOnTheTimeLine) {
    for (auto format : {SampleFormat::F32, SampleFormat::S16}) {
        t.events->clear();
        tone.configure({MixFormat{48000, 2, format}});
        auto capture = start(2.5);
        ASSERT_TRUE(capture);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(*t.events, (std::vector<std::string>{"audio-recovered null"}));
        auto piece = stop(capture, 2.8);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->sample_rate, 48000u);
        EXPECT_EQ(piece->channels, 2);
        // The recording's clock already stood at 2.5 s when the capture began, so the piece starts
        // there, with up to 0.1 s allowed for the device to open. Its end is the value passed to
        // stop.
        EXPECT_GE(piece->start_secs, 2.5);
        EXPECT_LT(piece->start_secs, 2.6);
        EXPECT_EQ(piece->end_secs, 2.8);
        // 8 bytes per sample frame whatever the device format; roughly 0.3 s of it.
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(size % 8, 0u);
        // Two float channels at 48000 Hz make 48000 * 2 * 4 = 384000 bytes per second. The limits
        // are 76800 and 230400 bytes around the ideal 115200 for 0.3 s, which leaves room for a
        // busy machine.
        EXPECT_GT(size, 384000u * 2 / 10);
        EXPECT_LT(size, 384000u * 6 / 10);
    }
    EXPECT_FALSE(stop_audio(t.app->state, 1.0));  // nothing running
}

TEST_F(AudioFixture, FailuresBecomeEventsAndNeverThrow) {
    tone.configure({.open_error = Error("Connection refused").context("GetDefaultAudioEndpoint")});
    // A device that cannot be opened yields an empty pointer and one event, whose text joins the
    // contexts from the outermost to the cause.
    EXPECT_FALSE(start());
    EXPECT_EQ(
        *t.events,
        (std::vector<std::string>{
            R"(audio-failed "audio capture initialization failed: GetDefaultAudioEndpoint: Connection refused")"}));

    t.events->clear();
    tone.configure({.read_error = Error("Connection terminated"), .fail_after_packets = 5});
    auto capture = start();
    ASSERT_TRUE(capture);
    // The failure arises while the capture runs in the background, so the test polls for the
    // second event for about 1 second instead of sleeping a fixed time.
    for (int i = 0; i < 100 && t.events->size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*t.events,
              (std::vector<std::string>{
                  "audio-recovered null",
                  R"(audio-failed "audio capture stopped: GetNextPacketSize: Connection terminated")"}));
    auto piece = stop(capture, 1.0);  // the piece keeps what was written before the failure
    ASSERT_TRUE(piece);
    // Five packets of 480 frames at 8 bytes per frame give 19200 bytes, so no packet is lost or
    // written in part.
    EXPECT_EQ(std::filesystem::file_size(path), 5u * 480 * 8);
}

TEST_F(AudioFixture, SilentPacketsAreWrittenAsZeros) {
    tone.configure({.silent = true});
    auto capture = start();
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(stop(capture, 0.1));
    auto bytes = testing::read_text(path);
    // An empty file would also contain no byte other than zero, so there must be data before the
    // next check means anything.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace marbloft
