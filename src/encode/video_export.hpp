// Size-targeted MP4 and WebM: one bit rate from the byte budget, encoded in two passes where the
// encoder takes an analysis pass, again where the file comes out over its target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/rect.hpp"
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

// Whether FFmpeg hands the encoder the statistics of an analysis pass. Where it does not, an
// analysis pass would be a whole encode thrown away, so the export encodes once.
bool encoder_takes_pass_statistics(std::string_view video_encoder);

// The encoder's own speed options (none where its defaults serve).
std::vector<std::string> encoder_speed_args(std::string_view video_encoder);

// `picture` shrunk to about `area_share` of its area, both sides even and at least 2, with its
// aspect kept; the picture itself when the share is 1 or more.
Size shrunk_picture(Size picture, double area_share);

// The arguments of pass 1 or 2, or of the one encode (`pass` 0) of an encoder that takes no
// statistics (without the runner's progress arguments). `scaled` scales the picture after the
// job's filters.
std::vector<std::string> video_pass_args(const EncodeJob& job, int pass, std::uint64_t rate_kbps,
                                         const std::string& video_encoder, const std::string& audio_encoder,
                                         const std::string& container, const std::string& pass_log,
                                         std::optional<Size> scaled = std::nullopt);

// Encodes the job into its output file: an analysis pass and an encode, where the encoder takes
// statistics, and more encodes while the file comes out over its target.
Result<> encode_video(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                      const std::string& video_encoder, const std::string& audio_encoder,
                      const std::string& container);

}  // namespace marbloft
