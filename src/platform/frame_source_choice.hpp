// Screen frames from the better of two readers: the preferred one where the system offers it
// (asked once, on the first capture), the one that works everywhere otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/frame_source.hpp"

namespace marbloft {

struct FrameSourceOption {
    // Named in the log ("Graphics Capture").
    std::string name;
    // Makes the reader, or says why the system cannot offer it. Called on the capture thread of
    // the first recording, at most once.
    std::function<Result<std::unique_ptr<FrameSource>>()> make;
};

// Opens captures through `preferred` when it can be made; a capture it fails to open is opened
// through `fallback` instead (the recording goes on), and the next one tries `preferred` again.
std::unique_ptr<FrameSource> prefer_frame_source(FrameSourceOption preferred, std::string fallback_name,
                                                 std::unique_ptr<FrameSource> fallback);

}  // namespace marbloft
