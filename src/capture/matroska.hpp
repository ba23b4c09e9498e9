// The Matroska stream of raw frames that carries the screen to the capture encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.hpp"

namespace marbloft::matroska {

using Bytes = std::vector<std::uint8_t>;

// How the stream's frames are laid out: the screen's own B, G, R, A bytes, or the planar 4:2:0
// picture of capture/i420.hpp (BT.709, limited range; declared so in the track).
enum class StreamPixels { Bgra, I420 };

// Bytes of one frame.
std::size_t frame_bytes(StreamPixels pixels, std::uint32_t width, std::uint32_t height);

// Appends an EBML variable-length size in the fewest bytes ("Matroska element is too large"
// beyond 8 bytes).
Result<> append_size(Bytes& out, std::uint64_t size);

// EBML header, Segment of unknown size, Info (millisecond timestamps) and Tracks with one
// uncompressed video track of `width` x `height` declared at `fps`.
Result<Bytes> stream_header(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                            StreamPixels pixels = StreamPixels::Bgra);

// Everything of a one-frame Cluster that comes before the frame's pixels.
Result<Bytes> cluster_head(std::uint64_t timestamp_ms, std::size_t frame_bytes);

}  // namespace marbloft::matroska
