// FFmpeg filter descriptions built from the user's edits: click highlights, crop, time selection,
// GIF scaling with the optional transparency key, and the palette stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/rect.hpp"
#include "encode/request.hpp"
#include "state/clip.hpp"

namespace marbloft {

inline constexpr std::size_t kMaxHighlightedClicks = 50;

// Turns removed time ranges and deleted frames (indices at `fps` from the clip's start) into
// sorted, disjoint, non-touching ranges inside the trim window [window_start, window_end].
// Fails with "invalid GIF frame removal range" on a range with a negative or non-finite start,
// a non-finite end or a start not below its end.
Result<std::vector<SourceRange>> normalize_removed_ranges(const std::vector<SourceRange>& ranges,
                                                          const std::vector<std::uint32_t>& deleted_frames,
                                                          std::uint32_t fps, double window_start,
                                                          double window_end);

// Total seconds covered by the ranges.
double removed_secs(const std::vector<SourceRange>& ranges);

// drawbox filters for the first 50 clicks, in clip time on the whole recorded frame; none when no
// click box touches the video.
std::optional<std::string> click_highlight_filter(const std::vector<ClickEvent>& clicks,
                                                  std::uint32_t video_width, std::uint32_t video_height);

// "crop=w:h:x:y:exact=1"; none without a crop.
std::optional<std::string> crop_filter(const std::optional<CaptureRect>& crop);

// The "-vf" chain of a WebM or MP4 export: highlights, crop, frame rate. No time selection: the
// encoder trims with seek options, so this chain sees clip time.
std::string video_filter_chain(const std::vector<ClickEvent>& clicks, std::uint32_t video_width,
                               std::uint32_t video_height, const std::optional<CaptureRect>& crop,
                               std::uint32_t fps);

// The GIF time selection: trim (or, with removed ranges, select and shift) then a constant rate.
std::string gif_time_selection(const EncodeJob& job, std::uint32_t fps);

// Scale to `width` with BT.709 limited-to-full range conversion; the height keeps the aspect ratio.
std::string gif_scale_filter(std::uint32_t width);

// Whether the scale filter knows in_primaries, in_transfer, out_primaries and out_transfer
// (recent FFmpeg does, 5.1 does not). Without them the graph leaves out the primaries and transfer
// conversion and is otherwise the same.
enum class ScaleColorOptions { Available, Unavailable };

// Scaling and colour part of the GIF graph, keying out `key` when given.
std::string gif_scale_and_color(std::uint32_t width, const std::optional<GifColorKey>& key,
                                ScaleColorOptions color_options);

// The frames of a GIF at `width` and `fps`: highlights, crop, time selection, scale and colour.
std::string gif_frames_chain(const EncodeJob& job, std::uint32_t width, std::uint32_t fps,
                             ScaleColorOptions color_options);

// The palette stage: palettegen with the job's colours and key, and paletteuse with its dither.
std::string gif_palettegen_filter(const EncodeJob& job);
std::string gif_paletteuse_filter(const EncodeJob& job);

// The whole "-filter_complex" graph of one GIF pass at `width` and `fps`: the frames chain split
// into palettegen and paletteuse.
std::string gif_filter_graph(const EncodeJob& job, std::uint32_t width, std::uint32_t fps,
                             ScaleColorOptions color_options);

// Filter that leaves the single pixel (x, y) of the recording, converted as the GIF frames are, as
// rgb24. It uses only the scale filter's range options, so it is the same on every FFmpeg build.
std::string key_color_sample_filter(std::uint32_t video_width, std::int32_t x, std::int32_t y);

}  // namespace marbloft
