/*
 * Serves the editor's quick picture requests and GIF size estimates, mostly by running FFmpeg on
 * the current clip. Thumbnails are written to a folder per clip under the temp directory and
 * handed back as paths, while the display snapshot and the pixel sample are read from FFmpeg's
 * standard output. Both thumbnail functions hold the same lock, as they write and delete files
 * that a second run would disturb. GIF estimates come in two kinds: arithmetic on numbers parsed
 * and bounded from JSON, and a measured one that encodes samples and caches their costs under its
 * own mutex.
 */
#include "encode/previews.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "encode/filter_graph.hpp"
#include "encode/gif_export.hpp"
#include "encode/gif_fit.hpp"
#include "encode/job_checks.hpp"
#include "ffmpeg/encoders.hpp"
#include "ffmpeg/ffmpeg_runner.hpp"
#include "platform/process.hpp"
#include "state/guards.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kThumbnailsPerPage = 80;
// Two pages' worth of frames, so the neighbouring pages survive while the user scrolls back and
// forth.
constexpr std::uint32_t kPageKeepDistance = 160;
constexpr const char* kNoClip = "no recorded clip available";

fs::path thumbs_dir(const App& app) {
    return paths::temp_dir(app.state.app_dir) / "thumbs";
}

// The name becomes the clip's own thumbnail folder. An empty one would make that folder the shared
// parent, and pruning would then delete the folders of other clips.
Result<fs::path> clip_file_name(const RecordedClip& clip) {
    if (!clip.temp_path.has_filename()) return fail("invalid clip file name");
    return clip.temp_path.filename();
}

// Accepts digits only, so a folder name with a sign, a space or a second dash is not taken for a
// page number.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return parse_u32(text);
}

// Deletes the page folders that thumbnail_page_stays rejects, which includes folders whose names
// are not page names. Plain files and symbolic links are left alone.
void prune_thumbnail_pages(const fs::path& clip_dir, std::uint32_t fps, std::uint32_t start) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(clip_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Kept apart from `ec`, so that a folder that cannot be deleted is skipped rather than
        // ending the loop.
        std::error_code e2;
        if (thumbnail_page_stays(name, fps, start) || !it->is_directory(e2) || it->is_symlink(e2)) continue;
        fs::remove_all(it->path(), e2);
    }
}

// The numbers an estimate shares with an export; a clip size of 0 stands for an unknown one.
Result<> check_estimate_bounds(std::uint32_t fps, std::uint16_t colors, std::uint32_t clip_width,
                               std::uint32_t clip_height, double duration_secs) {
    MB_TRY_VOID(check_export_fps(fps));
    MB_TRY_VOID(check_gif_colors(colors));
    // A size of 0 passes here, since it means unknown.
    if (clip_width > kMaxVideoSide || clip_height > kMaxVideoSide)
        return fail("choose a clip size of at most {0} x {0} pixels (got {1} x {2})", kMaxVideoSide,
                    clip_width, clip_height);
    // The finite check is needed besides the sign check because NaN compares false with
    // everything.
    if (!std::isfinite(duration_secs) || duration_secs < 0)
        return fail("choose a duration of 0 seconds or more (got {})", duration_secs);
    return {};
}

}  // namespace

// Seeks to one whole second before the second that holds `start` and lets the frame filter skip
// the rest. At 30 fps, start 100 lies in second 3, so the seek is 2 and the first frame is 100 -
// 60 = 40. Start 45 lies in second 1, so there is no seek and the first frame is 45. `fps` must
// not be 0.
ThumbnailSeek thumbnail_seek(std::uint32_t fps, std::uint32_t start) {
    const std::uint32_t k = start / fps;
    ThumbnailSeek s;
    s.seek = k > 1;
    s.seek_secs = k >= 1 ? k - 1 : 0;
    // Widened to 64 bits before multiplying. Whole seconds keep the product an exact frame number.
    s.first_frame = start - static_cast<std::uint64_t>(fps) * s.seek_secs;
    return s;
}

// Page folders are named "fps-start". With start 240 at 30 fps, "30-80" is exactly 160 away and
// stays, while "30-0" and "15-240" go.
bool thumbnail_page_stays(std::string_view name, std::uint32_t fps, std::uint32_t start) {
    auto dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    auto page_fps = parse_decimal(name.substr(0, dash));
    auto page_start = parse_decimal(name.substr(dash + 1));
    if (!page_fps || !page_start || *page_fps != fps) return false;
    // Subtracts the smaller from the larger because an unsigned difference would wrap.
    auto distance = *page_start > start ? *page_start - start : start - *page_start;
    return distance <= kPageKeepDistance;
}

// Fills the page folder from scratch, asks FFmpeg for one thumbnail more than a page holds, and
// uses that extra one only to learn whether another page follows.
Result<Json> extract_thumbnails(App& app, std::uint32_t fps, std::uint32_t start) {
    std::lock_guard lock(app.state.thumbnails_op);
    auto clip = app.state.clip.get();
    if (!clip) return fail(kNoClip);
    const fs::path ffmpeg = paths::ffmpeg(app.state.app_dir);
    std::error_code ec;
    if (!fs::exists(ffmpeg, ec)) return fail(busy::ffmpeg_missing_text());
    const fs::path clip_dir = thumbs_dir(app) / MB_TRY(clip_file_name(*clip));
    // Must come before thumbnail_seek, which divides by `fps`.
    if (fps < 1 || fps > 60) return fail("thumbnail frame rate must be between 1 and 60");

    const fs::path page = clip_dir / fmt::format("{}-{}", fps, start);
    fs::create_directories(page, ec);
    if (ec) return fail(Error(ec.message()).context("creating thumbnail page"));
    // Empties a page extracted earlier. The files are counted below, so leftovers from a longer
    // run would be returned as frames and could set `has_more`.
    for (auto it = fs::directory_iterator(page, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }

    const ThumbnailSeek seek = thumbnail_seek(fps, start);
    FfmpegCommand command{ffmpeg, {"-y", "-hide_banner"}};
    // Placed before "-i", so FFmpeg seeks in the input and the frame numbers in the filter count
    // from the seek point.
    if (seek.seek) command.args.insert(command.args.end(), {"-ss", number_text(seek.seek_secs)});
    command.args.insert(
        command.args.end(),
        {"-i", clip->temp_path.string(), "-vf",
         fmt::format("fps={},trim=start_frame={},setpts=PTS-STARTPTS,scale=120:-1:flags=lanczos", fps,
                     seek.first_frame),
         "-frames:v", number_text(kThumbnailsPerPage + 1), (page / "thumb-%03d.png").string()});
    MB_TRY_VOID(run_ffmpeg(command, "thumbnail extraction"));

    std::vector<fs::path> files;
    for (auto it = fs::directory_iterator(page, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        files.push_back(it->path());
    // Directory order is unspecified. The three-digit names sort as text in frame order, since at
    // most 81 are written.
    std::sort(files.begin(), files.end());
    bool has_more = false;
    // The 81st file proves that more frames follow. It is removed from disk and from the list, so
    // the page shows 80.
    if (files.size() > kThumbnailsPerPage) {
        std::error_code ignored;
        fs::remove(files.back(), ignored);
        files.pop_back();
        has_more = true;
    }
    // Done only after a successful extraction, so a failed one leaves the other pages in place.
    // The new page is at distance 0 and stays.
    prune_thumbnail_pages(clip_dir, fps, start);

    Json paths_json = Json::array();
    for (const auto& f : files) paths_json.push_back(path_text(f));
    return Json{{"paths", std::move(paths_json)}, {"has_more", has_more}};
}

Result<Json> timeline_thumbnails(App& app) {
    std::lock_guard lock(app.state.thumbnails_op);
    auto clip = app.state.clip.get();
    if (!clip) return fail(kNoClip);
    const fs::path dir = thumbs_dir(app) / "timeline" / MB_TRY(clip_file_name(*clip));
    const double duration = clip->duration_secs;
    if (!std::isfinite(duration) || duration <= 0) return fail("invalid clip duration for the timeline");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).context("creating timeline thumbnail folder"));

    // Spreads eight frames over the clip: 20 seconds give 0.4 fps, one frame every 2.5 seconds.
    // The cap takes effect below about 0.067 seconds, where 8 / 0.05 would ask for 160 fps.
    const double rate = std::min(8.0 / duration, 120.0);
    FfmpegCommand command{
        paths::ffmpeg(app.state.app_dir),
        {"-y", "-hide_banner", "-i", clip->temp_path.string(), "-vf",
         fmt::format("fps={:.6f},scale=160:-2", rate), "-frames:v", "8", (dir / "frame-%02d.jpg").string()}};
    MB_TRY_VOID(run_ffmpeg(command, "timeline thumbnails"));

    Json out = Json::array();
    // A very short clip can yield fewer than eight frames, so only files that exist are listed and
    // the array may be shorter.
    for (int i = 1; i <= 8; ++i) {
        fs::path frame = dir / fmt::format("frame-{:02}.jpg", i);
        if (fs::exists(frame, ec)) out.push_back(path_text(frame));
    }
    return out;
}

// The input arguments go before the output options because FFmpeg applies options to the file that
// follows them. The -2 keeps the aspect with an even height.
std::vector<std::string> display_preview_args(const std::vector<std::string>& still_input) {
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error"};
    args.insert(args.end(), still_input.begin(), still_input.end());
    args.insert(args.end(),
                {"-frames:v", "1", "-vf", "scale=960:-2", "-c:v", "mjpeg", "-f", "image2pipe", "pipe:1"});
    return args;
}

Result<std::string> preview_display(App& app, std::int32_t x, std::int32_t y) {
    constexpr const char* kGone = "display is no longer available";
    if (!app.platform.displays) return fail(kGone);
    auto monitors = app.platform.displays->monitors();
    if (!monitors) return fail(std::move(monitors.error()).context(kGone));
    // The position must match a monitor's corner exactly. A display that was moved or unplugged
    // since the page listed it is reported as gone.
    auto it = std::find_if(monitors->begin(), monitors->end(),
                           [&](const Monitor& m) { return m.bounds.x == x && m.bounds.y == y; });
    if (it == monitors->end()) return fail(kGone);

    const auto still_input = app.platform.displays->ffmpeg_still_input(it->bounds);
    if (!still_input)
        return fail(Error("this desktop offers no still of its screen").context("opening display preview"));
    ProcessOptions o;
    o.program = paths::ffmpeg(app.state.app_dir);
    o.args = display_preview_args(*still_input);
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto run = run_captured(o);
    if (!run) return fail(std::move(run.error()).context("opening display preview"));
    // FFmpeg can exit with 0 and write no picture, so empty output counts as a failure too.
    if (run->exit_code == 0 && !run->out.empty()) return std::move(run->out);
    return fail(ffmpeg_failure_message("display preview", run->exit_code, run->err));
}

Result<Json> sample_gif_key_color(App& app, std::int32_t x, std::int32_t y, double seconds) {
    constexpr const char* kLabel = "sampling the recording color";
    auto clip = app.state.clip.get();
    if (!clip) return fail(kNoClip);
    // The sign is tested before the cast, as the comparison with the clip size is unsigned.
    if (x < 0 || static_cast<std::uint32_t>(x) >= clip->width || y < 0 ||
        static_cast<std::uint32_t>(y) >= clip->height || !std::isfinite(seconds) || seconds < 0)
        return fail("choose a pixel inside the recording");
    // Limits the time to the clip's length and steps back one microsecond, the finest step the
    // seek text can carry, so that a frame starting exactly at that time is not dropped by the
    // seek. For a 10 second clip, 12 becomes 9.999999; 0 stays 0.
    const double t = std::max(std::min(seconds, clip->duration_secs) - 0.000001, 0.0);

    // FFmpeg's seek drops every frame that starts before the seek time, so a time inside the last
    // frame yields nothing. Then the frames of the second before are read and the last one is the
    // frame shown at that time.
    auto sample = [&](double from, bool one_frame) -> Result<std::string> {
        ProcessOptions o;
        o.program = paths::ffmpeg(app.state.app_dir);
        o.args = {"-v",
                  "error",
                  "-nostdin",
                  "-ss",
                  fmt::format("{:.6f}", from),
                  "-i",
                  clip->temp_path.string(),
                  "-vf",
                  key_color_sample_filter(clip->width, x, y)};
        if (one_frame) o.args.insert(o.args.end(), {"-frames:v", "1"});
        o.args.insert(o.args.end(), {"-f", "rawvideo", "pipe:1"});
        o.out = Stdio::Pipe;
        o.err = Stdio::Pipe;
        auto run = run_captured(o);
        if (!run) return fail(std::move(run.error()).context(kLabel));
        if (run->exit_code != 0) return fail(ffmpeg_failure_message(kLabel, run->exit_code, run->err));
        return std::move(run->out);
    };
    std::string pixel = MB_TRY(sample(t, true));
    // No output without an error means no frame starts at or after `t`. At t = 0 there is nothing
    // earlier to read.
    if (pixel.empty() && t > 0) {
        pixel = MB_TRY(sample(std::max(t - 1, 0.0), false));
        // Each frame is one pixel of three bytes, so 30 frames give 90 bytes and the first 87 are
        // dropped. A size that is not a multiple of three is left as it is and refused below.
        if (pixel.size() >= 3 && pixel.size() % 3 == 0) pixel.erase(0, pixel.size() - 3);
    }
    if (pixel.size() != 3) return fail("no frame color at the requested position");
    // Read as unsigned, since a plain char may be signed and a byte above 127 would format as a
    // negative number.
    const auto* rgb = reinterpret_cast<const unsigned char*>(pixel.data());
    return Json(fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]));
}

namespace {

// An absent or null member leaves `out` untouched, so the default in the request struct applies.
template <typename E>
Result<> optional_enum(const nlohmann::json& json, std::string_view name, E& out, std::string_view expected) {
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) return {};
    return json_fields::read_enum(
        *it, out, name, [](std::string_view t) { return enum_from_text<E>(t); }, expected);
}

// Three decimal sizes below 1 MiB, then 1 to 200 MiB in binary units, in ascending order.
constexpr std::uint64_t kTableTargets[] = {100000,   200000,   500000,   1048576,   2097152,  5242880,
                                           10485760, 20971520, 52428800, 104857600, 209715200};

}  // namespace

// Reads every member by type first and checks the ranges last, so a wrong type is reported before
// a number out of bounds. `format` must be present and valid although the estimate ignores it.
Result<PreviewRequest> preview_request_from_json(const nlohmann::json& json) {
    MB_TRY_VOID(json_fields::expect_object(json, "request"));
    PreviewRequest r;
    auto format = json.find("format");
    if (format == json.end()) return fail("missing field `format`");
    MB_TRY_VOID(json_fields::read_enum(
        *format, r.format, "format", [](std::string_view t) { return enum_from_text<ExportFormat>(t); },
        enum_choices_quoted<ExportFormat>()));
    MB_TRY_VOID(json_fields::required(json, "fps", r.fps));
    MB_TRY_VOID(json_fields::required(json, "target_bytes", r.target_bytes));
    MB_TRY_VOID(
        optional_enum(json, "gif_budget_mode", r.gif_budget_mode, enum_choices_quoted<GifBudgetMode>()));
    MB_TRY_VOID(json_fields::optional(json, "gif_colors", r.gif_colors));
    MB_TRY_VOID(json_fields::optional(json, "clip_width", r.clip_width));
    MB_TRY_VOID(json_fields::optional(json, "clip_height", r.clip_height));
    MB_TRY_VOID(json_fields::optional(json, "duration_secs", r.duration_secs));
    MB_TRY_VOID(check_target_bytes(r.target_bytes));
    MB_TRY_VOID(check_estimate_bounds(r.fps, r.gif_colors, r.clip_width, r.clip_height, r.duration_secs));
    return r;
}

Result<GifTableRequest> gif_table_request_from_json(const nlohmann::json& json) {
    MB_TRY_VOID(json_fields::expect_object(json, "request"));
    GifTableRequest r;
    MB_TRY_VOID(json_fields::required(json, "fps", r.fps));
    MB_TRY_VOID(
        optional_enum(json, "gif_budget_mode", r.gif_budget_mode, enum_choices_quoted<GifBudgetMode>()));
    MB_TRY_VOID(json_fields::optional(json, "gif_colors", r.gif_colors));
    MB_TRY_VOID(json_fields::optional(json, "clip_width", r.clip_width));
    MB_TRY_VOID(json_fields::optional(json, "clip_height", r.clip_height));
    MB_TRY_VOID(json_fields::optional(json, "duration_secs", r.duration_secs));
    // An absent duration is checked as 0, which passes, and stays absent in the request.
    MB_TRY_VOID(
        check_estimate_bounds(r.fps, r.gif_colors, r.clip_width, r.clip_height, r.duration_secs.value_or(0)));
    return r;
}

// Rounds to the nearest pixel, then clears the lowest bit to make the height even. For a 1920 x
// 1080 clip, width 640 gives 360, and width 500 gives 281.25, then 281, then 280.
std::uint32_t gif_height_for(std::uint32_t width, std::uint32_t clip_width, std::uint32_t clip_height) {
    if (width == 0) return 0;
    const double aspect =
        clip_height == 0 ? 16.0 / 9.0 : static_cast<double>(clip_width) / static_cast<double>(clip_height);
    double h = std::round(width / aspect);
    if (std::isnan(h)) h = 0;
    // Converting a double outside the 32-bit range is undefined. A clip width of 0 with a known
    // height divides by zero and gives infinity, which this brings into range.
    h = std::clamp(h, 0.0, 4294967295.0);
    return static_cast<std::uint32_t>(h) & ~1u;
}

Json estimate_gif_params(const PreviewRequest& r) {
    const GifSettings s = estimate_gif_settings(r.target_bytes, r.duration_secs, r.fps, r.gif_colors,
                                                r.gif_budget_mode, r.clip_width, r.clip_height);
    const std::uint32_t height = gif_height_for(s.width, r.clip_width, r.clip_height);
    return Json{{"width", s.width},
                {"fps", s.fps},
                {"height", height},
                {"dims_label", fmt::format("{}x{} @ {}fps", s.width, height, s.fps)}};
}

Json estimate_gif_params_table(const GifTableRequest& r) {
    // An absent duration and anything shorter than 0.1 seconds are both estimated as 0.1 seconds.
    const double duration = std::max(r.duration_secs.value_or(0.1), 0.1);
    Json points = Json::array();
    for (std::uint64_t target : kTableTargets) {
        const GifSettings s = estimate_gif_settings(target, duration, r.fps, r.gif_colors, r.gif_budget_mode,
                                                    r.clip_width, r.clip_height);
        points.push_back(Json{{"target_bytes", target},
                              {"width", s.width},
                              {"fps", s.fps},
                              {"height", gif_height_for(s.width, r.clip_width, r.clip_height)}});
    }
    return Json{{"points", std::move(points)}};
}

namespace {

// The costs measured for the clip and edits last estimated, by the settings and kind of encode
// they were measured at.
struct MeasuredGifCosts {
    // The clip and edits the costs belong to, from gif_cost_key. The costs are valid only while it
    // matches.
    std::string key;
    // Keyed by width, fps, lossy level and kind of encode. Level 0 holds the exact cost.
    std::map<std::tuple<std::uint32_t, std::uint32_t, int, GifCostOf>, double> costs;
};

// Held through the whole estimate, encodes included, so it also protects the sample file they
// share.
std::mutex gif_estimate_running;
MeasuredGifCosts gif_estimate_costs;  // guarded by gif_estimate_running
// The estimate asked for last: one asked for earlier gives way as soon as it can, so the pages'
// requests (one per change of a setting) never queue up whole encodes on the command threads.
std::atomic<std::uint64_t> gif_estimate_latest{0};

// What the cost of a GIF depends on: the clip and every edit and setting except the target.
std::string gif_cost_key(const RecordedClip& clip, const ExportRequest& request) {
    // Clears the target, the output path and the overwrite flag in a copy. Requests that differ
    // only in these share a key and reuse the measured costs. A new field that does not affect the
    // cost should be cleared here too, or changing it discards them.
    ExportRequest edits = request;
    edits.target_bytes = 0;
    edits.output_path.reset();
    edits.overwrite = false;
    return path_text(clip.temp_path) + "\n" + export_request_to_json(edits).dump();
}

}  // namespace

// Builds the same kind of job an export runs, then lets predicted_outcome choose the settings,
// asking cost_at for each cost it needs. Costs already known for this clip and these edits need no
// encode.
Result<Json> estimate_gif_export(App& app, const ExportRequest& request) {
    if (request.format != ExportFormat::Gif) return fail("only a GIF export has a measured estimate");
    MB_TRY_VOID(busy::require_ffmpeg(app.state));
    const auto clip = app.state.clip.get();
    const fs::path temp = paths::temp_dir(app.state.app_dir);
    const EncodeJob job = MB_TRY(build_encode_job(request, clip.get(), app.state.config.get(),
                                                  temp / "gif-estimate.gif", temp, CancelToken()));
    // Taken before waiting for the lock, so that waiting requests can see they are outdated. If 5
    // is encoding, 6 is waiting and 7 arrives, 6 fails as soon as it gets the lock, and 5 fails
    // before its next encode. A request refused above takes no number and displaces nobody.
    const std::uint64_t mine = ++gif_estimate_latest;
    const auto superseded = [&] { return gif_estimate_latest.load() != mine; };
    std::lock_guard lock(gif_estimate_running);
    if (superseded()) return fail("a newer estimate was asked for");
    const std::string key = gif_cost_key(*clip, request);
    // Only one clip and set of edits is remembered; any other key drops all earlier costs.
    if (gif_estimate_costs.key != key) gif_estimate_costs = {key, {}};
    const fs::path ffmpeg = paths::ffmpeg(app.state.app_dir);
    std::error_code ignored;
    fs::create_directories(temp, ignored);
    const ScaleColorOptions color_options =
        scale_has_color_options(ffmpeg) ? ScaleColorOptions::Available : ScaleColorOptions::Unavailable;
    auto cost_at = [&](GifSettings at, GifCostOf of) -> Result<double> {
        auto& known = gif_estimate_costs.costs;
        const auto where = std::tuple{at.width, at.fps, at.lossy, of};
        if (auto it = known.find(where); it != known.end()) return it->second;
        // Checked after the cache, so known costs are still answered. An encode already under way
        // runs to its end, and its costs remain for the next request with the same key.
        if (superseded()) return fail("a newer estimate was asked for");
        // One encode gives the exact cost and the lossy ones the export weighs next: at the level
        // it tries and at the highest its squeeze may use.
        std::vector<int> levels{at.lossy > 0 ? at.lossy : kGifLossyLevel};
        // Skipped when the first level is already the squeeze level, which would otherwise be
        // measured twice.
        if (levels.front() != kGifSqueezeLevel) levels.push_back(kGifSqueezeLevel);
        const GifCost cost = MB_TRY(
            measure_gif_cost(ffmpeg, job, at, levels, of, color_options, temp / "gif-estimate-sample.gif"));
        // Stores every result of the encode, so a later question about another of these levels at
        // the same width and rate is answered from the map.
        known[std::tuple{at.width, at.fps, 0, of}] = cost.exact;
        for (std::size_t i = 0; i < levels.size(); ++i)
            known[std::tuple{at.width, at.fps, levels[i], of}] = cost.lossy[i];
        // The first level is `at.lossy` itself whenever that is above 0, so the front cost is the
        // one asked for.
        return at.lossy > 0 ? cost.lossy.front() : cost.exact;
    };
    const GifSettings s = MB_TRY(predicted_outcome(job, cost_at));
    // The height follows the crop when there is one, not the full recording.
    const Size source = job_picture(job);
    const std::uint32_t height = gif_height_for(s.width, source.width, source.height);
    return Json{{"width", s.width},
                {"fps", s.fps},
                {"height", height},
                {"dims_label", fmt::format("{}x{} @ {}fps", s.width, height, s.fps)}};
}

}  // namespace marbloft
