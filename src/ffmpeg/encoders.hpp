// What the installed FFmpeg can do: its encoders (cached per executable version), the codec
// choice for a container, the codec availability shown to the pages, and whether its scale
// filter takes colour primaries and transfer options.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/events.hpp"

namespace marbloft {

using EncoderSet = std::set<std::string, std::less<>>;

// Encoder names from `ffmpeg -hide_banner -encoders`. Runs FFmpeg once per executable version
// (its modification time); fails with "listing ffmpeg encoders" when FFmpeg cannot be started.
Result<EncoderSet> list_encoders(const std::filesystem::path& ffmpeg);
// The names in an encoder listing: the second token of every line whose first token is the
// 6-character flag column of a video, audio or subtitle encoder.
EncoderSet parse_encoder_list(std::string_view listing);

// Video encoder for the chosen codec; fails when the build lacks it.
Result<std::string> mp4_video_encoder(Mp4Codec codec, const EncoderSet& encoders);
Result<std::string> webm_video_encoder(WebmCodec codec, const EncoderSet& encoders);
// First audio encoder of the container's candidates that the build has.
Result<std::string> mp4_audio_encoder(const EncoderSet& encoders);
Result<std::string> webm_audio_encoder(const EncoderSet& encoders);

// {"h264", "h265", "vp9", "av1"}: false only for an encoder known to be missing, so every
// member is true while FFmpeg is not installed or cannot list its encoders.
Json codec_availability(const std::filesystem::path& app_dir);

// Whether the scale filter has in_primaries, in_transfer, out_primaries and out_transfer.
// Asked once per executable version; false when FFmpeg cannot be asked.
bool scale_has_color_options(const std::filesystem::path& ffmpeg);

}  // namespace marbloft
