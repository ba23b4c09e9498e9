/*
 * Checks an export request against the recorded clip and fills in the job for the encoders. The
 * checks in build_encode_job come first and return at the first failure; later ones rely on
 * earlier ones, as the GIF ranges need a valid trim and the frame count needs a checked frame
 * rate. Clicks are then mapped from screen to video pixels, keeping those near the trimmed window.
 */
#include "encode/job_checks.hpp"

#include <cmath>
#include <limits>

#include "encode/filter_graph.hpp"

namespace marbloft {

namespace {

std::int32_t to_video_pixel(std::int32_t screen, std::int64_t origin, double video_size, double reference) {
    if (reference == 0) reference = 1;
    // A click at 1100 with the recorded area starting at 100, 2560 screen pixels wide and 1280
    // video pixels wide, lands on 500. Clicks outside the area are kept and map below 0 or past
    // the video's size.
    double v =
        std::round((static_cast<double>(screen) - static_cast<double>(origin)) * video_size / reference);
    // Casting NaN or a value beyond the 32-bit range to an integer is undefined, so both are dealt
    // with before the cast.
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

bool crop_fits(const CaptureRect& crop, std::uint32_t video_width, std::uint32_t video_height) {
    if (crop.x < 0 || crop.y < 0 || crop.width < 2 || crop.height < 2) return false;
    if (crop.width % 2 != 0 || crop.height % 2 != 0) return false;
    // 64-bit sums: a 32-bit overflow counts as too large.
    return static_cast<std::uint64_t>(crop.x) + crop.width <= video_width &&
           static_cast<std::uint64_t>(crop.y) + crop.height <= video_height;
}

}  // namespace

std::vector<ClickEvent> clicks_in_video(const RecordedClip& clip, double window_start, double window_end) {
    std::int64_t ox = 0, oy = 0;
    double rw = clip.monitor_width, rh = clip.monitor_height;
    // This is the area that was recorded, not the crop asked for in the export, so positions refer
    // to the whole recorded video.
    if (clip.crop) {
        ox = clip.crop->x;
        oy = clip.crop->y;
        rw = clip.crop->width;
        rh = clip.crop->height;
    }
    std::vector<ClickEvent> out;
    for (const auto& click : clip.clicks) {
        // For a window from 2 to 5 s this keeps clicks from 1.75 s up to just before 5.05 s. Their
        // times stay relative to the clip, not to the window.
        if (!(window_start <= click.time_secs + 0.25 && window_end > click.time_secs - 0.05)) continue;
        ClickEvent mapped = click;
        mapped.x = to_video_pixel(click.x, ox, clip.width, rw);
        mapped.y = to_video_pixel(click.y, oy, clip.height, rh);
        out.push_back(mapped);
    }
    return out;
}

Result<EncodeJob> build_encode_job(const ExportRequest& request, const RecordedClip* clip,
                                   const Config& config, const std::filesystem::path& output_file,
                                   const std::filesystem::path& scratch_dir, const CancelToken& cancel) {
    if (!clip) return fail("no recorded clip available");

    const double start = request.trim_start_secs.value_or(0);
    const double end = request.trim_end_secs.value_or(clip->duration_secs);
    if (!(std::isfinite(start) && start >= 0 && start < end && std::isfinite(end) &&
          end <= clip->duration_secs))
        return fail("choose a valid trim range");

    if (request.crop && !crop_fits(*request.crop, clip->width, clip->height))
        return fail("choose an in-frame crop with even width and height of at least 2 pixels");

    MB_TRY_VOID(check_request_bounds(request));
    // Frame i starts at i / fps, so it lies in the clip while i < duration x fps.
    const double frames = clip->duration_secs * request.fps;
    // The product is not rounded: 2.05 s at 10 fps gives 20.5, so index 20 passes, 21 fails and
    // the message speaks of 21 frames. Indices count from the start of the clip, even when it is
    // trimmed.
    for (std::uint32_t i : request.deleted_frame_indices)
        if (!(i < frames))
            return fail("deleted frame {} is past the end of the clip ({} frames at {} fps)", i,
                        std::ceil(frames), request.fps);

    EncodeJob job;
    job.duration_secs = end - start;
    if (request.format == ExportFormat::Gif) {
        if (const auto& key = request.gif_color_key;
            key && (key->rgb > 0xFFFFFF || key->tolerance < 1 || key->tolerance > 100))
            return fail("choose an RGB key color and a tolerance between 1% and 100%");
        job.removed_ranges = MB_TRY(normalize_removed_ranges(
            request.gif_removed_ranges, request.deleted_frame_indices, request.fps, start, end));
        // A trim from 2 to 5 s with 1.5 s removed leaves 1.5 s. Other formats keep the full
        // trimmed length, and their job gets no removed ranges or colour key.
        job.duration_secs = (end - start) - removed_secs(job.removed_ranges);
        if (!(job.duration_secs > 0.01))
            return fail("restore frames or extend the trim to keep part of the GIF");
        job.color_key = request.gif_color_key;
    }

    job.clicks = clicks_in_video(*clip, start, end);
    job.clip_file = clip->temp_path;
    job.output_file = output_file;
    job.scratch_dir = scratch_dir;
    // The trim is passed on as requested, so an absent bound stays absent here, although the
    // checks and clicks above used 0 or the clip's duration for it.
    job.trim_start_secs = request.trim_start_secs;
    job.trim_end_secs = request.trim_end_secs;
    job.crop = request.crop;
    job.target_bytes = request.target_bytes;
    job.cancel = cancel;
    job.fps = request.fps;
    job.video_width = clip->width;
    job.video_height = clip->height;
    job.colors = request.colors();
    job.keep_audio = request.keep_audio;
    job.webm_codec = config.export_.webm_codec;
    job.mp4_codec = config.export_.mp4_codec;
    job.format = request.format;
    job.dither = request.dither_or(config.export_.gif_dither);
    job.budget_mode = request.gif_budget_mode;
    return job;
}

}  // namespace marbloft
