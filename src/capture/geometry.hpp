// Which monitor a recording reads, which part of it, and at what size the video is written.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/rect.hpp"
#include "platform/displays.hpp"

namespace marbloft {

struct SegmentGeometry {
    Monitor monitor;
    // The region relative to the monitor's top-left corner; none for the whole monitor.
    std::optional<CaptureRect> region;
    // The same region in virtual-screen pixels.
    std::optional<CaptureRect> effective_region;
    Size output;
};

// (x + width/2, y + height/2), each sum saturating at the largest 32-bit signed value.
std::pair<std::int32_t, std::int32_t> region_center(const CaptureRect& region);

// Clips a virtual-screen region to the monitor bounds; the result is relative to the monitor.
// Fails when a side comes out below 2 pixels or a sum leaves 32 bits.
Result<CaptureRect> clip_to_monitor(const CaptureRect& region, const CaptureRect& monitor);

// The video size for a source size: at most 1920 wide ("auto") or 3840 ("full"), sides even.
Size output_size(Size source, CaptureQuality quality);

// The primary monitor of the list, with its size checked ("primary monitor: ...").
Result<Monitor> primary_monitor_of(const Result<std::vector<Monitor>>& monitors);

// The whole geometry of a segment: the monitor under the region's centre (or the primary
// monitor without a region), the clipped region and the output size.
Result<SegmentGeometry> segment_geometry(const Result<std::vector<Monitor>>& monitors,
                                         const std::optional<CaptureRect>& region, CaptureQuality quality);

}  // namespace marbloft
