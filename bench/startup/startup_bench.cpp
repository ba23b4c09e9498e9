// Start-up time and memory of the desktop program against a minimal GTK + WebKit window that
// shows the same page (baseline_window), both started in the same run on the same display.
//   startup_bench <marbloft> <baseline_window> <folder with the built pages> [runs]
// Start-up: from launch until the main page's first command reaches the native side (the
// program's "first page command" log line; the baseline prints "first-message"). Memory: the
// resident memory of the program and every process it started (the web processes), ten seconds
// after launch.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts argv[0] in `cwd` with standard output written to `out` and standard error dropped.
// Returns -1 when the process could not be started; otherwise the caller has to reap the pid.
pid_t launch(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they were added, so a relative output or program
    // path would be resolved against `cwd`. main therefore makes its paths absolute.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawn wants non-const pointers but leaves the strings alone. They point into `argv`,
    // which outlives the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads the files anew on each call, going one level deep in a folder. A path that does not exist
// yet simply gives false, so it can be polled before the program has created its logs.
bool file_contains(const fs::path& dir_or_file, const std::string& needle) {
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(dir_or_file, ec)) {
        for (const auto& e : fs::directory_iterator(dir_or_file, ec)) files.push_back(e.path());
    } else {
        files.push_back(dir_or_file);
    }
    for (const auto& f : files) {
        std::ifstream in(f);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(needle) != std::string::npos) return true;
    }
    return false;
}

// Resident memory in KiB of `root` and all its descendants.
long tree_rss_kib(pid_t root) {
    // Both maps are filled before anything is summed, because /proc may list a child ahead of its
    // parent.
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        // Names that are not numbers, such as "meminfo", convert to 0 and are skipped.
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream status(fs::path("/proc") / e->d_name / "status");
        std::string line;
        while (std::getline(status, line)) {
            // The offset skips the label and atoi skips the blanks after it: "PPid:\t520" gives
            // 520. A process that ended since the listing yields no lines and drops out.
            if (line.rfind("PPid:", 0) == 0) parent[pid] = std::atoi(line.c_str() + 5);
            if (line.rfind("VmRSS:", 0) == 0) rss[pid] = std::atol(line.c_str() + 6);
        }
    }
    if (proc) closedir(proc);
    long total = 0;
    for (const auto& [pid, kib] : rss) {
        // Climbs from each process towards init until it meets `root`. With root 500 and the chain
        // 531, 520, 500, process 531 is counted; a chain that reaches 1 or an unknown parent is
        // not. Pages shared between processes count once for each of them.
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += kib;
                break;
            }
    }
    return total;
}

struct Sample {
    // Stays negative when the awaited text never appeared, which main treats as a failed run.
    double startup_ms = -1;
    long rss_kib = 0;
};

// Launches, waits for the first command, then samples memory at ten seconds and ends the tree.
Sample measure(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& watch,
               const std::string& needle) {
    const fs::path out = cwd / "stdout.txt";
    // Taken before the spawn, so creating the process is part of the measured time.
    const auto start = Clock::now();
    const pid_t pid = launch(argv, cwd, out);
    Sample s;
    if (pid < 0) return s;
    // Gives up after 30 seconds. The 2 ms pause between looks, plus the time to read the files,
    // limits how fine the result can be.
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (file_contains(watch.empty() ? out : watch, needle)) {
            s.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Counted from launch, not from the first command: a start-up seen at 800 ms leaves about 9.2
    // s to wait. When more than ten seconds have already passed, this returns at once and memory
    // is sampled later.
    std::this_thread::sleep_until(start + std::chrono::seconds(10));
    s.rss_kib = tree_rss_kib(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    // Allows about 3 s (300 waits of 10 ms) for a clean exit. waitpid gives 0 while the child
    // still runs.
    for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop already reaped the child, this call gives -1 rather than 0, so SIGKILL is not
    // sent to a pid that may have been reused.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // web processes wind down
    return s;
}

// Needs at least one value, which main ensures by running once or more. For an even count it takes
// the upper middle: 1, 2, 3, 4 gives 3. The copy leaves the caller's order alone.
template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: startup_bench <marbloft> <baseline_window> <pages folder> [runs]\n", stderr);
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]), baseline = fs::absolute(argv[2]),
                   pages = fs::absolute(argv[3]);
    // Text that is not a number converts to 0 and is raised to 1 run.
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    if (!std::getenv("DISPLAY")) {
        std::fputs("startup_bench needs a display (bench/startup/run starts one)\n", stderr);
        return 2;
    }
    std::vector<double> ours_ms, base_ms;
    std::vector<long> ours_kib, base_kib;
    for (int i = 0; i < runs; ++i) {
        // A fresh folder each time, set up as after the first run (shortcuts chosen).
        const fs::path dir = fs::temp_directory_path() / ("marbloft-startup-" + std::to_string(::getpid()));
        // The name depends only on this process's pid, so every run uses the same path and has to
        // clear it first.
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        fs::copy_file(program, dir / "marbloft");
        fs::create_symlink("/usr/bin/ffmpeg", dir / "bin/ffmpeg");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the program starts.
        std::ofstream(dir / "config.toml")
            << "[hotkeys]\nstart = \"Ctrl+Shift+F7\"\nstop = \"Ctrl+Shift+F8\"\n"
               "pause = \"Ctrl+Shift+F9\"\n\n[updates]\ncheck_on_launch = false\n";
        auto ours = measure({(dir / "marbloft").string()}, dir, dir / "logs", "first page command");
        // Runs after the first program was ended, in the same folder. launch truncates stdout.txt,
        // so nothing the first one printed can match.
        auto base = measure({baseline.string(), pages.string()}, dir, {}, "first-message");
        fs::remove_all(dir);
        // One failed run ends the benchmark, because its -1 would distort the medians.
        if (ours.startup_ms < 0 || base.startup_ms < 0) {
            std::fprintf(stderr, "run %d: no first command seen (ours %.0f ms, baseline %.0f ms)\n", i + 1,
                         ours.startup_ms, base.startup_ms);
            return 1;
        }
        std::printf("run %d: marbloft %.0f ms %ld KiB, baseline %.0f ms %ld KiB\n", i + 1, ours.startup_ms,
                    ours.rss_kib, base.startup_ms, base.rss_kib);
        std::fflush(stdout);
        ours_ms.push_back(ours.startup_ms);
        base_ms.push_back(base.startup_ms);
        ours_kib.push_back(ours.rss_kib);
        base_kib.push_back(base.rss_kib);
    }
    // Each median is taken by itself, so the figures in the table may come from different runs.
    const double om = median(ours_ms), bm = median(base_ms);
    const long ok = median(ours_kib), bk = median(base_kib);
    std::printf("\n%-28s %12s %12s %8s\n", "median of runs", "marbloft", "baseline", "ratio");
    std::printf("%-28s %12.0f %12.0f %8.2f\n", "start-up to first command ms", om, bm, om / bm);
    std::printf("%-28s %12ld %12ld %8.2f\n", "resident memory at 10 s KiB", ok, bk, double(ok) / double(bk));
    return 0;
}
