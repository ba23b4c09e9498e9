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

// The share of a two-pass job's time that pass 1 (the encoder's analysis) takes.
double analysis_pass_share(std::string_view video_encoder);

// The arguments of pass 1 or 2 (without the runner's progress arguments).
std::vector<std::string> video_pass_args(const EncodeJob& job, int pass, std::uint64_t rate_kbps,
                                         const std::string& video_encoder, const std::string& audio_encoder,
                                         const std::string& container, const std::string& pass_log);

// Encodes the job into its output file in two passes.
Result<> encode_video(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                      const std::string& video_encoder, const std::string& audio_encoder,
                      const std::string& container);

}  // namespace marbloft
