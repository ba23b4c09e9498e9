/*
 * Runs a screen recording as a session made of segments. Starting opens the first video segment,
 * with sound and clicks where wanted; a pause closes the running pieces and books their length, a
 * resume opens a new segment, and stopping joins the pieces into one clip kept in the app state.
 * The session holds what outlives a pause, while the running capture and its recorders sit in
 * separate state slots. Every command first takes the capture operation and holds it until it
 * returns.
 */
#include "capture/session.hpp"

#include "capture/click_recorder.hpp"
#include "capture/finalize.hpp"
#include "capture/geometry.hpp"
#include "capture/segment.hpp"
#include "capture/source_choice.hpp"
#include "config/paths.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "state/guards.hpp"
#include "state/output_preview.hpp"
#include "state/scratch.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoCapture = "no capture in progress";
constexpr const char* kNoSessionState = "no session state";
constexpr const char* kNoSessionToResume = "no session to resume";
constexpr const char* kNoSessionToStop = "no session to stop";
constexpr const char* kNoSegments = "no recorded segments";
constexpr const char* kAudioNeedsRecording = "resume recording before retrying audio";
constexpr const char* kNoSessionInProgress = "no session in progress";
constexpr const char* kAudioDisabled = "audio is not enabled for this recording";

double secs_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Everything a segment needs from the session.
struct SegmentPlan {
    std::optional<CaptureRect> region;  // virtual-screen pixels, as asked for
    CaptureQuality quality = CaptureQuality::Auto;
    bool capture_cursor = true;
    bool fps_limited = false;
    std::uint32_t fps_cap = 30;
};

struct StartedSegment {
    std::shared_ptr<ActiveCapture> capture;
    SegmentGeometry geometry;
};

// The monitors of a chosen source; its failure is reported the way the geometry names it.
Result<std::vector<Monitor>> monitors_of(const Result<CaptureGrant>& grant) {
    return grant.map([](const CaptureGrant& c) { return c.monitors; });
}

Result<StartedSegment> open_segment(App& app, const SegmentPlan& plan, const fs::path& segment_path,
                                    const Result<CaptureGrant>& grant) {
    // A failed grant travels into segment_geometry as an error and has to leave through this
    // MB_TRY, since the next line reads through grant and needs a value there.
    SegmentGeometry g = MB_TRY(segment_geometry(monitors_of(grant), plan.region, plan.quality));
    if (!grant->frames) return fail("capture start: no screen capture service");
    SegmentParams params{segment_path,     paths::ffmpeg(app.state.app_dir),
                         g.monitor,        g.region,
                         g.output,         plan.capture_cursor,
                         plan.fps_limited, plan.fps_cap};
    auto capture = MB_TRY(start_segment(*grant->frames, params));
    return StartedSegment{std::move(capture), std::move(g)};
}

// Returns null, after emitting an event, when the system has no audio service; callers store that
// null and the video goes on without sound. segment_start and session_secs name the same instant,
// once on the clock and once in session time.
std::shared_ptr<AudioCapture> open_audio(App& app, const fs::path& path, Clock::time_point segment_start,
                                         double session_secs) {
    if (!app.platform.audio) {
        app.events.emit("audio-failed",
                        "audio capture initialization failed: this system offers no sound to record");
        return nullptr;
    }
    return start_audio(app.state, *app.platform.audio, app.events, path, segment_start, session_secs);
}

std::shared_ptr<ClickRecorder> open_click_recorder(App& app, bool capture_cursor) {
    if (!capture_cursor || !app.platform.input) return nullptr;
    return start_click_recorder(*app.platform.input);
}

// Stops the click recorder and returns its events shifted to session time.
std::vector<ClickEvent> take_clicks(App& app, double segment_start_secs) {
    auto recorder = app.state.click_recorder.exchange(nullptr);
    if (!recorder) return {};
    auto events = stop_click_recorder(*recorder);
    // Event times count from the start of their segment: with 15 s recorded before it, a click 2 s
    // in becomes 17.
    for (auto& e : events) e.time_secs += segment_start_secs;
    return events;
}

SegmentPlan plan_of(const CaptureSession& s) {
    return {s.region, s.capture_quality, s.capture_cursor, s.fps_limited, s.fps_cap};
}

fs::path temp_dir(const App& app) {
    return paths::temp_dir(app.state.app_dir);
}

}  // namespace

std::string numbered_name(std::string_view stem, std::uint64_t index, std::string_view extension) {
    // Three digits are a minimum width: index 7 gives 007, while 1000 is written in full. Order
    // therefore comes from the session's lists, not from sorting names.
    return fmt::format("{}-{:03}.{}", stem, index, extension);
}

Result<StartCaptureRequest> start_request_from_json(const nlohmann::json& json) {
    StartCaptureRequest r;
    if (json.is_null()) return r;
    MB_TRY_VOID(json_fields::expect_object(json, "request"));
    MB_TRY_VOID(json_fields::optional(json, "crop", r.crop));
    auto it = json.find("options");
    if (it != json.end() && !it->is_null()) {
        if (!it->is_object()) return fail("invalid type for `options`: expected object");
        // The options are wrapped under a "capture" key to reuse the configuration's parser and
        // its checks, so errors read `capture.default_fps` and a countdown of 4 is refused here
        // too. Keys left out take the built-in defaults, not the stored settings.
        Config parsed = MB_TRY(config_from_json(nlohmann::json{{"capture", *it}}));
        r.options = parsed.capture;
    }
    return r;
}

Result<> start_capture(App& app, const StartCaptureRequest& request) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    if (st.output_job.get()) return fail(busy::kOutputBeforeCapture);
    if (st.active_capture.get()) return fail(busy::kCaptureRunning);

    const CaptureSettings options = request.options ? *request.options : st.config.get().capture;
    SegmentPlan plan{request.crop, options.capture_quality, options.capture_cursor, false, 30};
    if (options.limit_capture_fps) {
        plan.fps_limited = true;
        // The configuration accepts any unsigned 32-bit value, so the rate is forced into range
        // here: 0 becomes 1 and 240 becomes 60.
        plan.fps_cap = std::clamp<std::uint32_t>(options.default_fps, 1, 60);
    }

    std::error_code ec;
    fs::create_directories(temp_dir(app), ec);
    if (ec) return fail("creating temp dir: {}", ec.message());

    // Tries the lock instead of waiting, and keeps it to the end of the function, so work that
    // needs the same lock cannot run while files are dropped below. Up to here a refusal leaves
    // the previous clip untouched.
    std::unique_lock thumbs(st.thumbnails_op, std::try_to_lock);
    if (!thumbs.owns_lock()) return fail(busy::kThumbnails);

    st.clip.set(nullptr);
    drop_output_preview(st);  // deletes the stored review file
    st.clip_unsaved = false;
    // A paused session left from before is dropped along with its files.
    st.session.set(nullptr);
    // Has to come before the new segment is opened, because numbering restarts at segment-001 and
    // audio-001 in the same temporary folder.
    clean_scratch(st.app_dir, ScratchCleanup::KeepPreviewImages);

    MB_TRY_VOID(busy::require_ffmpeg(st));

    const auto grant = choose_source(app, plan.capture_cursor);
    const Monitor primary = MB_TRY(primary_monitor_of(monitors_of(grant)));
    const std::uint32_t monitor_width = primary.bounds.width & ~1u;
    const std::uint32_t monitor_height = primary.bounds.height & ~1u;

    StartedSegment seg =
        MB_TRY(open_segment(app, plan, temp_dir(app) / numbered_name("segment", 1, "mp4"), grant));
    std::shared_ptr<AudioCapture> audio;
    if (options.capture_audio)
        audio = open_audio(app, temp_dir(app) / numbered_name("audio", 1, "pcm"), seg.capture->started, 0.0);
    auto clicks = open_click_recorder(app, options.capture_cursor);

    // The session is published only after the segment has opened, so a failure in open_segment
    // leaves none behind to resume.
    auto session = std::make_shared<CaptureSession>();
    session->fps_limited = plan.fps_limited;
    session->fps_cap = plan.fps_cap;
    session->region = seg.geometry.effective_region;
    session->width = seg.geometry.output.width;
    session->height = seg.geometry.output.height;
    session->monitor_width = monitor_width;
    session->monitor_height = monitor_height;
    session->capture_cursor = options.capture_cursor;
    // Records the wish, not the outcome: it stays true when the sound failed to open, which is
    // what lets restart_audio_capture try again.
    session->capture_audio = options.capture_audio;
    session->capture_quality = options.capture_quality;
    st.session.set(std::move(session));
    st.active_capture.set(std::move(seg.capture));
    st.audio_capture.set(std::move(audio));
    st.click_recorder.set(std::move(clicks));
    return {};
}

Result<> pause_capture(App& app) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    auto capture = st.active_capture.exchange(nullptr);
    if (!capture) return fail(kNoCapture);
    // One instant serves as both the capture's stop time and the end of the measured length d, so
    // the time spent closing files below is not counted.
    const auto now = Clock::now();
    capture->stop_clock->set(now);
    const double d = secs_between(capture->started, now);

    auto session = st.session.get();
    if (!session) return fail(kNoSessionState);
    const auto [total, segment_start_secs] = st.session.with([](auto& s) {
        // The last entry is where the segment now ending began. After segments of 10 s and 5 s the
        // list is 0, 10, 15, so clicks of the third are shifted by 15.
        return std::pair{s->total_secs, s->segment_ends.empty() ? 0.0 : s->segment_ends.back()};
    });

    auto audio = stop_audio(st, total + d);
    auto segment = stop_segment(*capture);
    if (!segment) {
        // The recorder must still be stopped when the segment fails; its clicks are thrown away,
        // and total_secs and segment_ends stay as they were, so the failed piece takes no session
        // time.
        take_clicks(app, segment_start_secs);
        return fail(segment.error());
    }
    auto clicks = take_clicks(app, segment_start_secs);
    st.session.with([&](std::shared_ptr<CaptureSession>& s) {
        if (!s) return;
        s->clicks.insert(s->clicks.end(), clicks.begin(), clicks.end());
        s->segments.push_back(*segment);
        if (audio) s->audio_segments.push_back(*audio);
        s->total_secs += d;
        s->segment_ends.push_back(s->total_secs);
    });
    return {};
}

Result<> resume_capture(App& app) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    if (st.active_capture.get()) return fail(busy::kCaptureRunning);
    struct Snapshot {
        SegmentPlan plan;
        std::uint64_t audio_index;
        std::size_t finished;
        double total;
        bool audio;
    };
    auto snap = st.session.with([](std::shared_ptr<CaptureSession>& s) -> std::optional<Snapshot> {
        if (!s) return std::nullopt;
        // The audio number is used up even if the resume fails further on, so a session does not
        // hand out a name twice. start_capture uses 1, which is why counting begins at 2.
        return Snapshot{plan_of(*s), s->next_audio_index++, s->segments.size(), s->total_secs,
                        s->capture_audio};
    });
    if (!snap) return fail(kNoSessionToResume);

    // Segments are numbered by those finished: after two, the next is segment-003. A segment that
    // failed to close was not added, so its number is used again.
    const fs::path segment_path = temp_dir(app) / numbered_name("segment", snap->finished + 1, "mp4");
    if (!paths::ffmpeg_present(st.app_dir)) return fail(busy::ffmpeg_missing_text());

    StartedSegment seg =
        MB_TRY(open_segment(app, snap->plan, segment_path, choose_source(app, snap->plan.capture_cursor)));
    std::shared_ptr<AudioCapture> audio;
    if (snap->audio)
        audio = open_audio(app, temp_dir(app) / numbered_name("audio", snap->audio_index, "pcm"),
                           seg.capture->started, snap->total);
    auto clicks = open_click_recorder(app, snap->plan.capture_cursor);
    st.active_capture.set(std::move(seg.capture));
    st.audio_capture.set(std::move(audio));
    st.click_recorder.set(std::move(clicks));
    return {};
}

Result<RecordedClip> stop_capture(App& app) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    // Taking the session out ends it whatever happens next: a later failure returns with no
    // session left to resume or stop.
    auto session = st.session.exchange(nullptr);
    if (!session) return fail(kNoSessionToStop);

    if (auto capture = st.active_capture.exchange(nullptr)) {
        const auto now = Clock::now();
        capture->stop_clock->set(now);
        session->total_secs += secs_between(capture->started, now);
        auto audio = stop_audio(st, session->total_secs);
        auto segment = stop_segment(*capture);
        if (!segment) {
            take_clicks(app, 0);
            return fail(segment.error());
        }
        session->segments.push_back(*segment);
        if (audio) session->audio_segments.push_back(*audio);
    }
    // The segment closed just above has no entry in segment_ends, so the last entry is still its
    // start. Paused at 10 s, then resumed and stopped 5 s later, the total is 15 and the new
    // clicks shift by 10.
    const double segment_start_secs = session->segment_ends.empty() ? 0.0 : session->segment_ends.back();
    auto clicks = take_clicks(app, segment_start_secs);
    session->clicks.insert(session->clicks.end(), clicks.begin(), clicks.end());
    if (session->segments.empty()) return fail(kNoSegments);

    const fs::path clip_path =
        MB_TRY(finalize_recording({session->segments, session->audio_segments, session->total_secs},
                                  temp_dir(app), paths::ffmpeg(st.app_dir)));

    RecordedClip clip;
    clip.temp_path = clip_path;
    clip.duration_secs = session->total_secs;
    clip.width = session->width;
    clip.height = session->height;
    clip.monitor_width = session->monitor_width;
    clip.monitor_height = session->monitor_height;
    clip.crop = session->region;
    clip.clicks = std::move(session->clicks);
    st.clip.set(std::make_shared<RecordedClip>(clip));
    st.clip_unsaved = true;
    return clip;
}

Result<> discard_clip(App& app) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    if (st.output_job.get()) return fail(busy::kOutputBeforeDiscard);
    st.clip.set(nullptr);
    drop_output_preview(st);  // deletes the stored review file
    st.clip_unsaved = false;
    return {};
}

Result<> restart_audio_capture(App& app) {
    AppState& st = app.state;
    auto op = MB_TRY(busy::try_capture_op(st));
    auto capture = st.active_capture.get();
    if (!capture) return fail(kAudioNeedsRecording);
    struct Snapshot {
        double total;
        bool audio;
    };
    auto snap = st.session.with([](std::shared_ptr<CaptureSession>& s) -> std::optional<Snapshot> {
        if (!s) return std::nullopt;
        return Snapshot{s->total_secs, s->capture_audio};
    });
    if (!snap) return fail(kNoSessionInProgress);
    if (!snap->audio) return fail(kAudioDisabled);

    // total_secs covers finished segments only, so the running one is added: 10 s plus 4 s running
    // ends the old piece at 14.
    auto piece = stop_audio(st, snap->total + secs_between(capture->started, Clock::now()));
    auto index = st.session.with([&](std::shared_ptr<CaptureSession>& s) -> std::uint64_t {
        if (!s) return 0;
        if (piece) s->audio_segments.push_back(*piece);
        return s->next_audio_index++;
    });
    // Numbers start at 2 and only rise, so 0 is free to mean that the session has gone.
    if (index == 0) return fail(kNoSessionInProgress);
    // The new piece gets the start of the running segment and the session time at that start, as
    // in resume_capture, not the moment of the retry.
    st.audio_capture.set(
        open_audio(app, temp_dir(app) / numbered_name("audio", index, "pcm"), capture->started, snap->total));
    return {};
}

}  // namespace marbloft
