// What the tests' FFmpeg reads in a media file: the streams and the duration of its summary of
// an input, and the times of the video packets from its frame checksum output. The same on
// every system (the Windows FFmpeg of the tests has no ffprobe).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace marbloft::testing {

struct ProbedStream {
    std::string type;    // "video", "audio"
    std::string codec;   // "h264", "rawvideo"
    std::string pixels;  // a video's pixel format as FFmpeg names it, "yuv420p(tv, bt709, progressive)"
    std::uint32_t width = 0, height = 0;
};

struct ProbedMedia {
    std::vector<ProbedStream> streams;
    double duration_secs = -1;  // the container's; -1 where the summary gives none
    // A line a stream: "video,WIDTH,HEIGHT" or "audio".
    std::string stream_lines() const;
};

// Fails the test (and returns no streams) where FFmpeg cannot read the file.
ProbedMedia probe_media(const std::filesystem::path& file);

// The presentation time in seconds of each packet of the first video stream (one a frame), in
// the order stored.
std::vector<double> video_packet_times(const std::filesystem::path& file);

}  // namespace marbloft::testing
