/*
 * Builds filter text for FFmpeg without running it. For a GIF, gif_filter_graph strings click
 * boxes, crop, time selection, scaling and colour steps into one chain and splits it to generate a
 * palette and apply it; video_filter_chain needs just boxes, crop and frame rate. The order in a
 * chain matters, because click positions and times refer to the recording before it is cropped,
 * trimmed or scaled. Time selection expects job.removed_ranges to be sorted and disjoint, as
 * normalize_removed_ranges returns them.
 */
#include "encode/filter_graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/number_text.hpp"

namespace marbloft {

namespace {

constexpr std::int64_t kClickBox = 24;
constexpr std::int64_t kClickHalf = 12;
// A click at 2.0 s is boxed from 1.95 s to 2.25 s.
constexpr double kClickLeadSecs = 0.05;
constexpr double kClickShowSecs = 0.25;
// select sees t = PTS × 1/1000000 after settb=AVTB, which lands a hair below the exact time for
// many frames (1600000 × 1e-6 = 1.5999999999999999). Boundaries are compared half a microsecond
// early so a frame exactly on one counts as at or after it; the result is rounded to a tenth of a
// microsecond to keep the text short.
constexpr double kBoundarySlackSecs = 0.0000005;

// A boundary of 1.6 becomes 1.5999995, so a frame seen at 1.5999999999999999 still counts as
// having reached it.
std::string select_boundary(double secs) {
    return number_text(std::round((secs - kBoundarySlackSecs) * 1e7) / 1e7);
}
constexpr std::string_view kColorConversion =
    "in_primaries=bt709:in_transfer=bt709:out_primaries=bt709:out_transfer=srgb";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string_view click_color(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return "yellow@0.6";
        case MouseButton::Right:
            return "blue@0.6";
        case MouseButton::Middle:
            return "green@0.6";
    }
    return "yellow@0.6";
}

std::string_view dither_text(GifDither dither) {
    switch (dither) {
        case GifDither::FloydSteinberg:
            return "floyd_steinberg";
        case GifDither::Bayer:
            return "bayer:bayer_scale=3";
        case GifDither::None:
            return "none";
    }
    return "floyd_steinberg";
}

}  // namespace

// Deleted frames become time ranges, then all ranges are checked, sorted, cut to the window and
// merged. The result is ordered and free of overlaps, so removed_secs and the shifts in
// gif_time_selection count no stretch twice.
Result<std::vector<SourceRange>> normalize_removed_ranges(const std::vector<SourceRange>& ranges,
                                                          const std::vector<std::uint32_t>& deleted_frames,
                                                          std::uint32_t fps, double window_start,
                                                          double window_end) {
    // The rate is only divided by for deleted frames, so 0 is acceptable without them.
    if (!deleted_frames.empty() && fps == 0) return fail("invalid GIF frame removal range");
    std::vector<SourceRange> all = ranges;
    all.reserve(ranges.size() + deleted_frames.size());
    const double rate = fps;
    for (std::uint32_t i : deleted_frames) {
        // Frame 10 at 20 fps covers 0.5 s to 0.55 s. Neighbouring frames share exactly the same
        // boundary value and so merge below.
        all.push_back({static_cast<double>(i) / rate, (static_cast<double>(i) + 1.0) / rate});
    }
    for (const auto& r : all) {
        // Written as a negated comparison so that a NaN end, which compares false, is refused
        // along with empty and reversed ranges.
        if (!std::isfinite(r.start_secs) || r.start_secs < 0 || !(r.start_secs < r.end_secs) ||
            !std::isfinite(r.end_secs)) {
            return fail("invalid GIF frame removal range");
        }
    }
    // Merging looks only at the last range kept, which works only in order of start.
    std::stable_sort(all.begin(), all.end(),
                     [](const SourceRange& a, const SourceRange& b) { return a.start_secs < b.start_secs; });

    std::vector<SourceRange> out;
    for (const auto& r : all) {
        double start = std::max(r.start_secs, window_start);
        double end = std::min(r.end_secs, window_end);
        if (!(start < end)) continue;
        // Touching ranges join too. With a window of 1 to 5, the ranges 0.5–2, 2–3 and 4.5–9
        // become 1–3 and 4.5–5. The max keeps a range lying inside the previous one from
        // shortening it.
        if (!out.empty() && start <= out.back().end_secs) {
            out.back().end_secs = std::max(out.back().end_secs, end);
        } else {
            out.push_back({start, end});
        }
    }
    return out;
}

double removed_secs(const std::vector<SourceRange>& ranges) {
    double total = 0;
    for (const auto& r : ranges) total += r.end_secs - r.start_secs;
    return total;
}

std::optional<std::string> click_highlight_filter(const std::vector<ClickEvent>& clicks,
                                                  std::uint32_t video_width, std::uint32_t video_height) {
    if (clicks.size() > kMaxHighlightedClicks) {
        log::encode()->warn("{} click events recorded, only first {} will be highlighted", clicks.size(),
                            kMaxHighlightedClicks);
    }
    // Signed 64-bit values let the subtractions below go negative for narrow videos or clicks near
    // an edge, where unsigned ones would wrap.
    const std::int64_t w = video_width;
    const std::int64_t h = video_height;
    const std::size_t used = std::min(clicks.size(), kMaxHighlightedClicks);
    std::vector<std::string> boxes;
    for (std::size_t i = 0; i < used; ++i) {
        const auto& c = clicks[i];
        const std::int64_t x = c.x;
        const std::int64_t y = c.y;
        // Skips a click whose whole box lies outside the picture; one that only partly sticks out
        // is moved inward below.
        if (x - kClickHalf >= w || x + kClickHalf <= 0 || y + kClickHalf <= 0 || y - kClickHalf >= h)
            continue;
        // In a 1920 wide video a click at x=1915 would start its box at 1903, which is clamped to
        // 1896 so that all 24 pixels fit. The inner max keeps the upper limit at 0 or more when
        // the video is narrower than the box, since clamp needs ordered limits.
        const std::int64_t left =
            std::clamp<std::int64_t>(x - kClickHalf, 0, std::max<std::int64_t>(w - kClickBox, 0));
        const std::int64_t top =
            std::clamp<std::int64_t>(y - kClickHalf, 0, std::max<std::int64_t>(h - kClickBox, 0));
        const double t0 = std::max(c.time_secs - kClickLeadSecs, 0.0);
        const double t1 = c.time_secs + kClickShowSecs;
        // The quotes keep the commas inside between() from being read as filter separators.
        boxes.push_back(fmt::format(
            "drawbox=x={}:y={}:w={}:h={}:color={}:t=2:enable='between(t,{:.3f},{:.3f})'", number_text(left),
            number_text(top), number_text(kClickBox), number_text(kClickBox), click_color(c.button), t0, t1));
    }
    if (boxes.empty()) return std::nullopt;
    return join(boxes, ",");
}

std::optional<std::string> crop_filter(const std::optional<CaptureRect>& crop) {
    if (!crop) return std::nullopt;
    // exact=1 stops FFmpeg from rounding the rectangle to the chroma grid. Negative offsets become
    // 0 while width and height stay as given.
    return fmt::format("crop={}:{}:{}:{}:exact=1", number_text(crop->width), number_text(crop->height),
                       number_text(std::max(crop->x, 0)), number_text(std::max(crop->y, 0)));
}

std::string video_filter_chain(const std::vector<ClickEvent>& clicks, std::uint32_t video_width,
                               std::uint32_t video_height, const std::optional<CaptureRect>& crop,
                               std::uint32_t fps) {
    std::vector<std::string> parts;
    if (auto highlights = click_highlight_filter(clicks, video_width, video_height)) {
        parts.push_back(std::move(*highlights));
    }
    if (auto c = crop_filter(crop)) parts.push_back(std::move(*c));
    parts.push_back("fps=" + number_text(fps));
    return join(parts, ",");
}

// Without removed ranges a plain trim is enough. Otherwise select drops the frames and setpts
// closes the gaps they leave.
std::string gif_time_selection(const EncodeJob& job, std::uint32_t fps) {
    const std::string rate = number_text(fps);
    // Recordings hold a frame until the screen changes, so a trimmed or kept stretch may contain
    // no frame of its own. Turning the input into a constant rate first carries the held frame
    // into it.
    const std::string held = "fps=" + rate + ",";
    if (job.removed_ranges.empty()) {
        std::vector<std::string> bounds;
        if (job.trim_start_secs) bounds.push_back("start=" + number_text(*job.trim_start_secs));
        if (job.trim_end_secs) bounds.push_back("end=" + number_text(*job.trim_end_secs));
        if (bounds.empty()) return "fps=" + rate;
        return fmt::format("{}trim={},setpts=PTS-STARTPTS,fps={}", held, join(bounds, ":"), rate);
    }

    std::vector<std::string> removed;
    std::vector<std::string> shifts;
    for (const auto& r : job.removed_ranges) {
        const std::string start = select_boundary(r.start_secs);
        const std::string end = select_boundary(r.end_secs);
        // Half-open like the ranges themselves: the frame at the start goes, the one at the end
        // stays. In these expressions "*" acts as "and", while the "+" joining them acts as "or".
        removed.push_back(fmt::format("gte(t,{})*lt(t,{})", start, end));
        // Frames after a removed range move earlier by its length, unless the stream already
        // starts after it.
        shifts.push_back(fmt::format("(gte(PTS*TB,{0})-gte(STARTPTS*TB,{0}))*{1}", end,
                                     number_text(r.end_secs - r.start_secs)));
    }
    std::string keep = fmt::format("not({})", join(removed, "+"));
    if (job.trim_start_secs) keep += fmt::format("*gte(t,{})", select_boundary(*job.trim_start_secs));
    if (job.trim_end_secs) keep += fmt::format("*lt(t,{})", select_boundary(*job.trim_end_secs));
    // Shifts are in seconds, so dividing by TB turns them into PTS units: 1 s is 1000000 units
    // after settb=AVTB. The closing trim caps the result at the job's duration.
    return fmt::format(
        "{}settb=AVTB,select='{}',setpts='PTS-STARTPTS-({})/TB',fps={}:eof_action=pass,trim=duration={}",
        held, keep, join(shifts, "+"), rate, number_text(job.duration_secs));
}

std::string gif_scale_filter(std::uint32_t width) {
    return fmt::format("scale={}:-1:flags=lanczos:in_color_matrix=bt709:in_range=tv:out_range=pc",
                       number_text(width));
}

std::string gif_scale_and_color(std::uint32_t width, const std::optional<GifColorKey>& key,
                                ScaleColorOptions color_options) {
    const std::string scale = gif_scale_filter(width);
    const bool convert = color_options == ScaleColorOptions::Available;
    if (!key) {
        if (!convert) return scale + ",format=rgb24";
        return fmt::format("{}:{},format=rgb24", scale, kColorConversion);
    }
    // The tolerance is a percentage, so 15 is written as 0.15. The final 0 is the blend, which
    // makes each pixel either fully transparent or fully opaque. Keying comes before the primaries
    // conversion, on the same colours key_color_sample_filter reads.
    const std::string keyed = fmt::format("{},format=rgba,colorkey=0x{:06x}:{:.2f}:0", scale, key->rgb,
                                          static_cast<double>(key->tolerance) / 100.0);
    // The second scale only converts primaries and transfer; without those options it has nothing
    // to do and is left out.
    if (!convert) return keyed + ",format=rgba";
    return fmt::format("{},scale={},format=rgba", keyed, kColorConversion);
}

std::string gif_frames_chain(const EncodeJob& job, std::uint32_t width, std::uint32_t fps,
                             ScaleColorOptions color_options) {
    std::string prefix;
    // Boxes are drawn ahead of the time selection because their enable times are on the
    // recording's clock, which setpts later rewrites.
    if (auto highlights = click_highlight_filter(job.clicks, job.video_width, job.video_height)) {
        prefix += *highlights + ",";
    }
    if (auto c = crop_filter(job.crop)) prefix += *c + ",";
    return fmt::format("{}{},{}", prefix, gif_time_selection(job, fps),
                       gif_scale_and_color(width, job.color_key, color_options));
}

std::string gif_palettegen_filter(const EncodeJob& job) {
    const bool keyed = job.color_key.has_value();
    const std::string_view stats_mode = (!job.removed_ranges.empty() || keyed) ? "full" : "diff";
    std::uint16_t max_colors = job.colors;
    // Transparency needs an entry of its own: a keyed job asking for 2 colours gets 3 with one
    // reserved, while an unkeyed one keeps both colours and reserves none.
    if (keyed && max_colors < 3) max_colors = 3;
    const int reserve_transparent = max_colors >= 3 ? 1 : 0;
    return fmt::format("palettegen=stats_mode={}:max_colors={}:reserve_transparent={}", stats_mode,
                       number_text(static_cast<unsigned>(max_colors)), number_text(reserve_transparent));
}

std::string gif_paletteuse_filter(const EncodeJob& job) {
    return fmt::format("paletteuse=dither={}", dither_text(job.dither));
}

std::string gif_filter_graph(const EncodeJob& job, std::uint32_t width, std::uint32_t fps,
                             ScaleColorOptions color_options) {
    // palettegen emits its palette only after reading the whole stream, so the frames are split:
    // s0 feeds the palette, and s1 waits for it in paletteuse.
    return fmt::format("{},split[s0][s1];[s0]{}[p];[s1][p]{}",
                       gif_frames_chain(job, width, fps, color_options), gif_palettegen_filter(job),
                       gif_paletteuse_filter(job));
}

// Scaling to the video's own width keeps x and y valid while applying the encode's colour matrix
// and range, so the sampled pixel matches what colorkey compares.
std::string key_color_sample_filter(std::uint32_t video_width, std::int32_t x, std::int32_t y) {
    return fmt::format("{},format=rgba,crop=1:1:{}:{}:exact=1,format=rgb24", gif_scale_filter(video_width),
                       number_text(x), number_text(y));
}

}  // namespace marbloft
