/*
 * Reduces a device's reported wave format to one of three sample formats, or refuses it with an
 * error.
 */
#include "platform/audio_loopback.hpp"

namespace marbloft {

Result<MixFormat> mix_format_of(const WaveFormat& wf) {
    constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
    const auto unsupported = [] { return fail("unsupported audio mix format"); };
    if (wf.sample_rate == 0 || wf.channels == 0) return unsupported();
    if (wf.tag != kPcm && wf.tag != kFloat && wf.tag != kExtensible)
        return fail("unsupported WAVEFORMATEX format tag: {}", wf.tag);
    MixFormat f{wf.sample_rate, wf.channels, SampleFormat::F32};
    // The sub-format counts only under the extensible tag: 0xFFFE at 32 bits is F32 with it, S32
    // without. 16-bit float and widths such as 24 are refused below.
    const bool is_float = wf.tag == kFloat || (wf.tag == kExtensible && wf.float_sub_format);
    if (wf.bits == 32)
        f.format = is_float ? SampleFormat::F32 : SampleFormat::S32;
    else if (wf.bits == 16 && !is_float)
        f.format = SampleFormat::S16;
    else
        return unsupported();
    return f;
}

}  // namespace marbloft
