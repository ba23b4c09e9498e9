// What the default output device plays, read back as packets of samples.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.hpp"

namespace marbloft {

enum class SampleFormat { S16, S32, F32 };  // little-endian, interleaved

struct MixFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

struct AudioPacket {
    std::span<const std::uint8_t> data;  // frames x channels samples of the mix format
    std::uint32_t frames = 0;
    bool silent = false;  // the data is to be taken as silence
};

// A loopback stream of the default output device. Errors name the step that failed
// ("GetNextPacketSize: ...").
class LoopbackStream {
  public:
    virtual ~LoopbackStream() = default;
    virtual MixFormat format() const = 0;
    virtual Result<> start() = 0;
    // Frames in the next waiting packet; 0 when none is waiting. Never blocks.
    virtual Result<std::uint32_t> next_packet_size() = 0;
    // The next packet; valid until release_buffer().
    virtual Result<AudioPacket> get_buffer() = 0;
    virtual Result<> release_buffer(std::uint32_t frames) = 0;
    // Stops delivering; packets already waiting can still be read.
    virtual Result<> stop() = 0;
};

// The parts of a WAVEFORMATEX (WAVEFORMATEXTENSIBLE) that decide the sample format.
struct WaveFormat {
    std::uint16_t tag = 0;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t bits = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    bool float_sub_format = false;  // extensible only: KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
};
// The mix format a device reports, or "unsupported audio mix format" / "unsupported
// WAVEFORMATEX format tag: N".
Result<MixFormat> mix_format_of(const WaveFormat& format);

class AudioLoopback {
  public:
    virtual ~AudioLoopback() = default;
    // Finds the default output device and reads its mix format; the stream is not started.
    virtual Result<std::unique_ptr<LoopbackStream>> open() = 0;
};

}  // namespace marbloft
