// Stopping: the video segments joined without re-encoding, the audio pieces laid on the
// session's time line with silence in the gaps, and both muxed into one clip file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_capture.hpp"
#include "core/error.hpp"

namespace marbloft {

struct FinalizeInput {
    std::vector<std::filesystem::path> segments;
    std::vector<AudioSegment> audio;
    double total_secs = 0;
};

// Builds temp/recording-<unix ms>.mp4 from the pieces and deletes the pieces. On failure the
// files stay in `temp_dir` for the next cleanup.
Result<std::filesystem::path> finalize_recording(const FinalizeInput& input, const std::filesystem::path& temp_dir,
                                                 const std::filesystem::path& ffmpeg);

// The concat demuxer's list: "file '<path>'" per segment, backslashes as forward slashes.
Result<std::string> concat_list(const std::vector<std::filesystem::path>& segments);

struct AlignedAudio {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// Writes the pieces into `out` at the first piece's format, each at its place on the time line
// of `total_secs` seconds, with silence between them and up to the end. Nothing when no piece
// contributed a sample (the clip then has no audio track).
Result<std::optional<AlignedAudio>> assemble_audio(const std::vector<AudioSegment>& pieces, double total_secs,
                                                   const std::filesystem::path& out,
                                                   const std::filesystem::path& ffmpeg);

}  // namespace marbloft
