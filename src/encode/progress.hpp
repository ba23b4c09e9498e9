// Progress of a running encode job, one message per update.
#pragma once

#include <cstdint>
#include <functional>

namespace marbloft {

struct EncodeProgress {
    std::uint8_t pass = 1;  // 1-based number of the FFmpeg run within the job
    std::uint8_t total_passes = 1;
    double percent = 0;  // 0 to 100
    friend bool operator==(const EncodeProgress&, const EncodeProgress&) = default;
};

// Receives progress messages; may be called from any thread. An empty sink means no reporting.
using ProgressSink = std::function<void(const EncodeProgress&)>;

}  // namespace marbloft
