// Size-targeted MP4 and WebM: one bit rate from the byte budget, encoded in two passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "encode/request.hpp"

namespace marbloft {

inline constexpr double kSizeMargin = 0.95;
inline constexpr std::uint64_t kAudioBitsPerSec = 192000;
inline constexpr std::uint64_t kMinVideoKbps = 16;

// The video bit rate in kbit/s that fits `target_bytes` over `duration_secs`.
Result<std::uint64_t> video_rate_kbps(std::uint64_t target_bytes, double duration_secs, bool keep_audio);

// The rate the first encode of `video_encoder` asks for: the budget's rate, aimed lower for
// encoders that tend to overshoot so that the encode rarely has to run again.
Result<std::uint64_t> aimed_rate_kbps(std::uint64_t target_bytes, double duration_secs, bool keep_audio,
                                      std::string_view video_encoder);

// The share of a two-pass job's time that pass 1 (the encoder's analysis) takes.
double analysis_pass_share(std::string_view video_encoder);

// How hard the encoder works. Fast is the first try; a careful encode follows when the fast
// one could not come down to its rate.
enum class EncoderEffort { Fast, Careful };

// The encoder's own options for `effort` (none where its defaults serve both).
std::vector<std::string> encoder_effort_args(std::string_view video_encoder, EncoderEffort effort);

// The arguments of pass 1 or 2 (without the runner's progress arguments).
std::vector<std::string> video_pass_args(const EncodeJob& job, int pass, std::uint64_t rate_kbps,
                                         const std::string& video_encoder, const std::string& audio_encoder,
                                         const std::string& container, const std::string& pass_log,
                                         EncoderEffort effort = EncoderEffort::Fast);

// Encodes the job into its output file in two passes.
Result<> encode_video(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                      const std::string& video_encoder, const std::string& audio_encoder,
                      const std::string& container);

}  // namespace marbloft
