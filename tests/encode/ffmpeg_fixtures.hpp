// Helpers for the encode tests: tiny clips made by the real FFmpeg, and stand-ins for it
// (support/stand_in.hpp).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "state/clip.hpp"
#include "support/stand_in.hpp"
#include "support/test_support.hpp"

namespace marbloft::testing {

inline const std::filesystem::path kTestFfmpeg = test_ffmpeg();

// Runs the tests' FFmpeg quietly with `args` and captures what it prints.
inline auto run_test_ffmpeg(const std::vector<std::string>& args) {
    ProcessOptions o;
    o.program = kTestFfmpeg;
    o.args = {"-v", "error", "-nostdin"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return run_captured(o);
}

// Runs the system's FFmpeg quietly with `args`, then `-y path`; a failure fails the test.
inline std::filesystem::path run_system_ffmpeg(std::vector<std::string> args,
                                               const std::filesystem::path& path) {
    args.insert(args.end(), {"-y", path.string()});
    auto out = run_test_ffmpeg(args);
    EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().to_string());
    return path;
}

// A one-second 160x120 clip at 10 frames per second.
inline std::filesystem::path make_clip(const std::filesystem::path& path) {
    return run_system_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v",
                              "libx264", "-pix_fmt", "yuv420p"},
                             path);
}

}  // namespace marbloft::testing

namespace marbloft::testing {

// A clip from a lavfi video source (e.g. "testsrc2=size=320x240:rate=15:duration=3"), with a
// sine tone when `with_audio`.
inline std::filesystem::path make_media(const std::filesystem::path& path, const std::string& video,
                                        bool with_audio = false) {
    std::vector<std::string> args{"-f", "lavfi", "-i", video};
    if (with_audio)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-shortest"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (with_audio) args.insert(args.end(), {"-c:a", "aac"});
    return run_system_ffmpeg(std::move(args), path);
}

}  // namespace marbloft::testing

namespace marbloft::testing {

// A recorded clip of `file` as capture hands it over, the whole monitor recorded.
inline std::shared_ptr<RecordedClip> recorded_clip(const std::filesystem::path& file, double secs,
                                                   std::uint32_t width, std::uint32_t height) {
    auto clip = std::make_shared<RecordedClip>();
    clip->temp_path = file;
    clip->duration_secs = secs;
    clip->width = clip->monitor_width = width;
    clip->height = clip->monitor_height = height;
    return clip;
}

}  // namespace marbloft::testing
