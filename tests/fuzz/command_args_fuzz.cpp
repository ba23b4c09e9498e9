// The argument objects of the commands, as any page or script may send them: decoded by the
// request readers, checked against a recorded clip and turned into FFmpeg filter graphs.
// A decoded export request writes back to the same JSON.
#include <nlohmann/json.hpp>

#include "capture/session.hpp"
#include "config/config.hpp"
#include "encode/filter_graph.hpp"
#include "encode/gif_export.hpp"
#include "encode/job_checks.hpp"
#include "encode/previews.hpp"
#include "encode/request.hpp"
#include "encode/video_export.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace marbloft;

const RecordedClip& sample_clip() {
    // Built once and constant, so a result depends on the fuzzer's bytes alone. The crop lies
    // inside the monitor: 100 + 1280 = 1380 of 1920 and 50 + 720 = 770 of 1080.
    static const RecordedClip clip = [] {
        RecordedClip c;
        c.temp_path = "/nonexistent/clip.mp4";
        c.duration_secs = 12.5;
        c.width = 1280;
        c.height = 720;
        c.monitor_width = 1920;
        c.monitor_height = 1080;
        c.crop = CaptureRect{100, 50, 1280, 720};
        c.clicks = {{0.5, 200, 100, MouseButton::Left}, {3.0, 1300, 700, MouseButton::Right}};
        return c;
    }();
    return clip;
}

// Takes a request through decoding, job building and the arguments for GIF and video. A refused
// request or job is a valid answer and ends the check quietly. Later results are dropped, as only
// a crash or an escaping exception counts there.
void run_export_request(const nlohmann::json& j) {
    auto request = export_request_from_json(j);
    if (!request) return;
    // Going through dump and parse makes the comparison cover the written text and not just the
    // JSON value in memory.
    auto back = export_request_from_json(nlohmann::json::parse(export_request_to_json(*request).dump()));
    if (!back || !(*back == *request)) fuzz::broken("an export request reads differently after writing");
    CancelToken cancel;
    auto job =
        build_encode_job(*request, &sample_clip(), Config{}, "/nonexistent/out.gif", "/nonexistent", cancel);
    if (!job) return;
    (void)video_filter_chain(job->clicks, job->video_width, job->video_height, job->crop, job->fps);
    // The estimated width and rate go into the graph below, so it is built with numbers derived
    // from the request.
    const GifSettings s = estimate_gif_settings(job->target_bytes, job->duration_secs, job->fps, job->colors,
                                                job->budget_mode, job->video_width, job->video_height);
    (void)gif_pass_args(*job, gif_filter_graph(*job, s.width, s.fps, ScaleColorOptions::Available));
    if (auto rate = video_rate_kbps(job->target_bytes, job->duration_secs, job->keep_audio))
        (void)video_pass_args(*job, 2, *rate, "libvpx-vp9", "libopus", "webm", "/nonexistent/pass");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The null means no callback and the false turns exceptions off, so bytes that are not JSON
    // come back as a discarded value.
    const auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) return 0;
    run_export_request(j);
    // The same document goes to each reader, whatever shape it has, so the readers also meet
    // objects meant for another command.
    if (auto r = preview_request_from_json(j)) (void)estimate_gif_params(*r).dump();
    if (auto r = gif_table_request_from_json(j)) (void)estimate_gif_params_table(*r).dump();
    (void)start_request_from_json(j);
    (void)config_from_json(j);
    (void)recorded_clip_from_json(j);
    return 0;
}
