// Recording cost against FFmpeg's own x11grab, measured in the same run on the same display.
// Run under an X display with moving content (bench/capture/run starts one):
//   capture_bench [seconds]
// For each case it prints the delivered frame rate (frames in the clip / its duration) and
// the CPU seconds per recorded second of marbloft with its encoder, and the same for x11grab
// with the same encoder settings.
#include <sys/resource.h>

#include <cstdio>
#include <thread>

#include "app/commands.hpp"
#include "capture/capture_encoder.hpp"
#include "capture/session.hpp"
#include "platform/fake/platform.hpp"
#include "platform/linux-x11/capture_backends.hpp"
#include "platform/process.hpp"

using namespace marbloft;
namespace fs = std::filesystem;

namespace {

double cpu_secs(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double cpu_all() {
    return cpu_secs(RUSAGE_SELF) + cpu_secs(RUSAGE_CHILDREN);
}

std::string run_out(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.program = argv.front();
    o.args.assign(argv.begin() + 1, argv.end());
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto r = run_captured(o);
    return r ? r->out : "";
}

// Frames and duration of the video stream.
std::pair<double, double> frames_and_duration(const fs::path& file) {
    auto out =
        run_out({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                 "stream=nb_read_packets:format=duration", "-of", "csv=p=0", file.string()});
    double frames = 0, duration = 0;
    std::sscanf(out.c_str(), "%lf\n%lf", &frames, &duration);
    return {frames, duration};
}

long rss_kib() {
    long kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
        std::fclose(f);
    }
    return kib;
}

struct Case {
    const char* name;
    std::optional<CaptureRect> region;
    std::uint32_t fps;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr,
                     "capture_bench needs an X display with moving content (see bench/capture/run)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / "marbloft-capture-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_symlink("/usr/bin/ffmpeg", dir / "bin/ffmpeg");

    Platform p = make_fake_platform();
    p.displays = make_x11_displays();
    p.frames = make_x11_frame_source();
    p.input = make_x11_input();
    App app(dir, Config{}, std::move(p));

    const Case cases[] = {{"1920x1080 @30", std::nullopt, 30},
                          {"1280x720  @30", CaptureRect{320, 180, 1280, 720}, 30},
                          {"1920x1080 @60", std::nullopt, 60},
                          {"1280x720  @60", CaptureRect{320, 180, 1280, 720}, 60}};
    std::printf("%-14s %22s %22s %10s\n", "case", "marbloft fps (cpu/s)", "x11grab fps (cpu/s)", "cpu ratio");
    for (const auto& c : cases) {
        nlohmann::json request = {
            {"crop", nullptr},
            {"options", {{"capture_cursor", true}, {"limit_capture_fps", true}, {"default_fps", c.fps}}}};
        if (c.region)
            request["crop"] = {{"x", c.region->x},
                               {"y", c.region->y},
                               {"width", c.region->width},
                               {"height", c.region->height}};
        const double cpu0 = cpu_all();
        auto started = invoke_command(app, "start_capture", {{"request", request}});
        if (!started) {
            std::fprintf(stderr, "start_capture: %s\n", started.error().to_string().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto clip = invoke_command(app, "stop_capture", nullptr);
        if (!clip) {
            std::fprintf(stderr, "stop_capture: %s\n", clip.error().to_string().c_str());
            return 1;
        }
        const double ours_cpu = cpu_all() - cpu0;  // includes the encoder, a waited-for child
        auto [ours_frames, ours_duration] = frames_and_duration((*clip)["temp_path"].get<std::string>());
        const double recorded = (*clip)["duration_secs"].get<double>();

        const CaptureRect area = c.region.value_or(CaptureRect{0, 0, 1920, 1080});
        const fs::path base = dir / "x11grab.mp4";
        const double cpu1 = cpu_all();
        std::vector<std::string> grab = {"/usr/bin/ffmpeg",
                                         "-y",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "x11grab",
                                         "-framerate",
                                         std::to_string(c.fps),
                                         "-video_size",
                                         fmt::format("{}x{}", area.width, area.height),
                                         "-i",
                                         fmt::format("{}+{},{}", display, area.x, area.y),
                                         "-t",
                                         fmt::format("{}", seconds)};
        for (auto& a : capture_codec_args()) grab.push_back(std::move(a));  // the same encoder settings
        for (const char* a : {"-pix_fmt", "yuv420p"}) grab.emplace_back(a);
        grab.push_back(base.string());
        run_out(grab);
        const double base_cpu = cpu_all() - cpu1;
        auto [base_frames, base_duration] = frames_and_duration(base);

        std::printf("%-14s %10.1f (%5.2f)     %10.1f (%5.2f)     %8.2f\n", c.name,
                    ours_frames / ours_duration, ours_cpu / recorded, base_frames / base_duration,
                    base_cpu / base_duration, (ours_cpu / recorded) / (base_cpu / base_duration));
        std::fflush(stdout);
        invoke_command(app, "discard_clip", nullptr);
    }
    std::printf("resident memory after the runs: %ld KiB\n", rss_kib());
    return 0;
}
