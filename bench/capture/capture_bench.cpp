// Recording cost against a plain recorder of the same screen, measured in the same run:
//   on an X display, FFmpeg's own x11grab with the same encoder settings;
//   on a Wayland desktop (no DISPLAY), GStreamer's pipewiresrc ! videoconvert ! x264enc
//   (ultrafast, zerolatency) reading a screen-cast session of its own from the desktop portal.
// Run on a screen with moving content (bench/capture/run starts one, `--wayland` on the headless
// Wayland desktop of scripts/wayland/stack):
//   capture_bench [seconds] [runs]
// For each case and run it records with marbloft (this process and its encoder), then with the
// baseline, and prints the delivered frame rate (frames in the clip / its duration; "new" counts
// only the frames that differ from the one before, since marbloft repeats the last picture when
// the desktop sends none in time), the CPU seconds per recorded second (for marbloft also those
// of its own process, without the encoder), and the peak resident memory of each process tree;
// at the end the medians over the runs.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/commands.hpp"
#include "capture/capture_encoder.hpp"
#include "capture/session.hpp"
#include "platform/fake/platform.hpp"
#include "platform/linux-x11/capture_backends.hpp"
#include "platform/process.hpp"
#include "platform/wayland/screencast_portal.hpp"
#include "platform/wayland/wayland_services.hpp"

using namespace marbloft;
namespace fs = std::filesystem;

namespace {

double cpu_secs(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_secs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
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

// Real frames (packets) and duration of the video stream.
std::pair<double, double> frames_and_duration(const fs::path& file) {
    auto out =
        run_out({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                 "stream=nb_read_packets:format=duration", "-of", "csv=p=0", file.string()});
    double frames = 0, duration = 0;
    std::sscanf(out.c_str(), "%lf\n%lf", &frames, &duration);
    return {frames, duration};
}

// Frames that differ from the one before (a repeated picture decodes to nearly the same).
double new_frames(const fs::path& file) {
    auto out = run_out({"/usr/bin/ffprobe", "-v", "error", "-f", "lavfi", "-i",
                        fmt::format("movie={},mpdecimate", file.string()), "-count_frames", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0"});
    return std::atof(out.c_str());
}

// Resident KiB of one process and all its descendants, read from /proc.
long tree_rss_kib(int pid) {
    long kib = 0;
    std::ifstream statm(fmt::format("/proc/{}/statm", pid));
    long pages = 0, resident = 0;
    if (statm >> pages >> resident) kib += resident * (sysconf(_SC_PAGESIZE) / 1024);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream children(task.path() / "children");
        int child = 0;
        while (children >> child) kib += tree_rss_kib(child);
    }
    return kib;
}

// Samples the resident memory of a process tree every 20 ms on its own thread and keeps the
// peak; the sampler's own CPU time is reported so that it can be left out of the figures.
class PeakMemory {
  public:
    explicit PeakMemory(int pid)
        : thread_([this, pid] {
              while (!done_.load()) {
                  peak_ = std::max(peak_.load(), tree_rss_kib(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              cpu_ = thread_cpu_secs();
          }) {}
    ~PeakMemory() { finish(); }
    void finish() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    double peak_mib() const { return double(peak_.load()) / 1024.0; }
    double sampler_cpu() const { return cpu_; }

  private:
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    double cpu_ = 0;
    std::thread thread_;
};

struct Case {
    const char* name;
    std::optional<CaptureRect> region;
    std::uint32_t fps;
};

// One recorder's figures in one run.
struct Figures {
    double fps = 0;    // delivered frames per second
    double fresh = 0;  // of those, frames that differ from the one before
    double cpu = 0;    // CPU seconds per recorded second
    double mib = 0;    // peak resident memory of the process tree
    double own = 0;    // CPU seconds per recorded second of marbloft's own process (not its encoder)
};

struct Sample {
    Figures ours, base;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_row(const char* name, const Sample& s) {
    std::printf("%-14s %6.1f %6.1f %6.2f %6.2f %7.0f   %6.1f %6.1f %6.2f %7.0f   %6.2f %6.2f\n", name,
                s.ours.fps, s.ours.fresh, s.ours.cpu, s.ours.own, s.ours.mib, s.base.fps, s.base.fresh,
                s.base.cpu, s.base.mib, s.ours.cpu / s.base.cpu, s.ours.mib / s.base.mib);
    std::fflush(stdout);
}

Result<Figures> record_ours(App& app, const Case& c, double seconds) {
    nlohmann::json request = {
        {"crop", nullptr},
        {"options", {{"capture_cursor", true}, {"limit_capture_fps", true}, {"default_fps", c.fps}}}};
    if (c.region)
        request["crop"] = {
            {"x", c.region->x}, {"y", c.region->y}, {"width", c.region->width}, {"height", c.region->height}};
    const double self0 = cpu_secs(RUSAGE_SELF), cpu0 = self0 + cpu_secs(RUSAGE_CHILDREN);
    PeakMemory memory(getpid());
    MB_TRY(invoke_command(app, "start_capture", {{"request", request}}));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto clip = MB_TRY(invoke_command(app, "stop_capture", nullptr));
    memory.finish();
    // This process, the encoder (a waited-for child) and the clip's finalising, less the sampler.
    const double own = cpu_secs(RUSAGE_SELF) - self0 - memory.sampler_cpu();
    const double cpu = own + cpu_secs(RUSAGE_CHILDREN) - (cpu0 - self0);
    const fs::path file = clip["temp_path"].get<std::string>();
    auto [frames, duration] = frames_and_duration(file);
    const double fresh = new_frames(file);
    const double recorded = clip["duration_secs"].get<double>();
    invoke_command(app, "discard_clip", nullptr);
    return Figures{frames / duration, fresh / duration, cpu / recorded, memory.peak_mib(), own / recorded};
}

// Figures of a baseline recorder that has ended, from its file and its CPU time.
Figures baseline_figures(const fs::path& out, double cpu, double mib) {
    auto [frames, duration] = frames_and_duration(out);
    return Figures{frames / duration, new_frames(out) / duration, cpu / duration, mib};
}

Result<Figures> record_x11grab(const Case& c, const char* display, const fs::path& out, double seconds) {
    const CaptureRect area = c.region.value_or(CaptureRect{0, 0, 1920, 1080});
    ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    o.args = {"-y", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate",
              std::to_string(c.fps), "-video_size", fmt::format("{}x{}", area.width, area.height), "-i",
              fmt::format("{}+{},{}", display, area.x, area.y), "-t", fmt::format("{}", seconds),
              // Every grabbed frame once: a constant-rate MP4 would be padded with duplicates.
              "-fps_mode", "passthrough"};
    for (auto& a : capture_codec_args()) o.args.push_back(std::move(a));  // the same encoder settings
    for (const char* a : {"-pix_fmt", "yuv420p"}) o.args.emplace_back(a);
    o.args.push_back(out.string());
    const double cpu0 = cpu_secs(RUSAGE_CHILDREN);
    auto grab = MB_TRY(Process::spawn(o));
    PeakMemory memory(grab.pid());
    const int status = MB_TRY(grab.wait());
    memory.finish();
    if (status != 0) return fail("x11grab exited with {}", status);
    return baseline_figures(out, cpu_secs(RUSAGE_CHILDREN) - cpu0, memory.peak_mib());
}

// GStreamer reading a screen cast of its own: the portal session is opened here (the program's
// own portal code), and gst-launch gets the PipeWire remote as its descriptor 3. The region is
// cut with videocrop before the conversion, as marbloft cuts it before its encoder.
Result<Figures> record_pipewiresrc(const Case& c, const fs::path& out, double seconds) {
    auto portal = MB_TRY(wayland::ScreenCastPortal::connect());
    const std::atomic<bool> cancel{false};
    auto cast = MB_TRY(portal->start({true, ""}, cancel));
    std::vector<std::string> args = {
        "gst-launch-1.0", "-e", "-q", "pipewiresrc", "fd=3", fmt::format("path={}", cast.stream.node), "!"};
    if (c.region) {
        const std::uint32_t width = cast.stream.width ? cast.stream.width : 1920;
        const std::uint32_t height = cast.stream.height ? cast.stream.height : 1080;
        const auto& r = *c.region;
        for (auto a : {"videocrop", "!"}) args.emplace_back(a);
        args.insert(args.end() - 1, {fmt::format("left={}", r.x), fmt::format("top={}", r.y),
                                     fmt::format("right={}", width - r.x - r.width),
                                     fmt::format("bottom={}", height - r.y - r.height)});
    }
    for (auto a : {"videoconvert", "!", "x264enc", "speed-preset=ultrafast", "tune=zerolatency", "!",
                   "matroskamux", "!", "filesink"})
        args.emplace_back(a);
    args.push_back("location=" + out.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, cast.pipewire_fd, 3);
    const double cpu0 = cpu_secs(RUSAGE_CHILDREN);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "gst-launch-1.0", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(cast.pipewire_fd);
    if (spawned != 0) {
        portal->close(cast.session_handle);
        return fail("gst-launch-1.0: {}", std::strerror(spawned));
    }
    PeakMemory memory(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(pid, SIGINT);  // -e: the end of the stream goes through, so the file is complete
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    memory.finish();
    portal->close(cast.session_handle);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("gst-launch-1.0 ended with {}", status);
    return baseline_figures(out, cpu_secs(RUSAGE_CHILDREN) - cpu0, memory.peak_mib());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* display = std::getenv("DISPLAY");
    const bool wayland = !display && wayland_display_name();
    if (!display && !wayland) {
        std::fprintf(
            stderr,
            "capture_bench needs an X or Wayland display with moving content (see bench/capture/run)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / "marbloft-capture-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_symlink("/usr/bin/ffmpeg", dir / "bin/ffmpeg");

    Platform p = make_fake_platform();
    if (wayland) {
        p.displays = make_wayland_displays();
        p.desktop_capture = make_screen_cast_source(p.displays.get());
    } else {
        p.displays = make_x11_displays();
        p.frames = make_x11_frame_source();
        p.input = make_x11_input();
    }
    App app(dir, Config{}, std::move(p));

    // The Wayland desktop sends at most 30 pictures a second (the screen-cast backend's limit).
    std::vector<Case> cases = {{"1920x1080 @30", std::nullopt, 30},
                               {"1280x720  @30", CaptureRect{320, 180, 1280, 720}, 30}};
    if (!wayland)
        cases.insert(cases.end(), {{"1920x1080 @60", std::nullopt, 60},
                                   {"1280x720  @60", CaptureRect{320, 180, 1280, 720}, 60}});
    const char* baseline = wayland ? "pipewiresrc" : "x11grab";
    std::vector<std::vector<Sample>> samples(cases.size());
    const char* head = "%-14s %6s %6s %6s %6s %7s   %6s %6s %6s %7s   %6s %6s\n";
    std::printf("%-14s %-34s   %-30s   %s\n", "", "marbloft", baseline, "ratio");
    std::printf(head, "case", "fps", "new", "cpu/s", "own", "MiB", "fps", "new", "cpu/s", "MiB", "cpu",
                "memory");
    for (int run = 1; run <= runs; ++run) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto ours = record_ours(app, cases[i], seconds);
            auto base = !ours     ? ours
                        : wayland ? record_pipewiresrc(cases[i], dir / "pipewiresrc.mkv", seconds)
                                  : record_x11grab(cases[i], display, dir / "x11grab.mp4", seconds);
            if (!base) {
                std::fprintf(stderr, "%s: %s\n", cases[i].name, base.error().to_string().c_str());
                return 1;
            }
            samples[i].push_back({*ours, *base});
            print_row(fmt::format("{} r{}", cases[i].name, run).c_str(), samples[i].back());
        }
    }
    if (runs > 1) {
        std::printf("medians of %d runs (the ratios are medians of each run's ratio)\n", runs);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto pick = [&](auto field) {
                std::vector<double> v;
                for (const auto& s : samples[i]) v.push_back(field(s));
                return median(v);
            };
            Sample m{{pick([](auto& s) { return s.ours.fps; }), pick([](auto& s) { return s.ours.fresh; }),
                      pick([](auto& s) { return s.ours.cpu; }), pick([](auto& s) { return s.ours.mib; }),
                      pick([](auto& s) { return s.ours.own; })},
                     {pick([](auto& s) { return s.base.fps; }), pick([](auto& s) { return s.base.fresh; }),
                      pick([](auto& s) { return s.base.cpu; }), pick([](auto& s) { return s.base.mib; })}};
            const double cpu_ratio = pick([](auto& s) { return s.ours.cpu / s.base.cpu; });
            const double mem_ratio = pick([](auto& s) { return s.ours.mib / s.base.mib; });
            std::printf(
                "%-14s %6.1f %6.1f %6.2f %6.2f %7.0f   %6.1f %6.1f %6.2f %7.0f   %6.2f %6.2f   new %.2f of "
                "%u\n",
                cases[i].name, m.ours.fps, m.ours.fresh, m.ours.cpu, m.ours.own, m.ours.mib, m.base.fps,
                m.base.fresh, m.base.cpu, m.base.mib, cpu_ratio, mem_ratio, m.ours.fresh / cases[i].fps,
                cases[i].fps);
        }
    }
    return 0;
}
