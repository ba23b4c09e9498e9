#include "app/cli.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/startup.hpp"
#include "shell/desktop.hpp"
#include "shell/http_bridge.hpp"

namespace marbloft {

namespace {

constexpr const char* kUsage = R"(Marbloft records a region of the screen and exports it as a GIF, WebM or MP4
that fits under a file size you choose.

Usage:
  marbloft                          run the desktop program (needs a display)
  marbloft invoke <command> [<json object of arguments>]
                                    run one command; prints its JSON result
  marbloft serve [--port N]         serve the commands and events on 127.0.0.1
  marbloft --version                print the version
  marbloft --help                   show this text

Everything the program keeps (config.toml, logs/, temp/, bin/ffmpeg) lives in the
folder that holds the executable.
)";

int g_stop_pipe[2] = {-1, -1};

void print_usage(std::FILE* to) { std::fputs(kUsage, to); }

// Starts the program in its own folder; nullptr means start-up ended (exit code set).
std::unique_ptr<Running> start(int& exit_code, bool with_windows = false) {
    auto dir = resolve_app_dir();
    if (!dir) {
        std::fprintf(stderr, "marbloft: %s\n", dir.error().to_string().c_str());
        exit_code = 1;
        return nullptr;
    }
    auto outcome = start_up(*dir, make_native_platform(with_windows));
    exit_code = outcome.exit_code;
    return std::move(outcome.running);
}

int run_invoke(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: marbloft invoke <command> [<json object of arguments>]\n", stderr);
        return 2;
    }
    nlohmann::json parsed = nullptr;
    if (args.size() == 2) {
        try {
            parsed = nlohmann::json::parse(args[1]);
        } catch (const nlohmann::json::parse_error& e) {
            std::fprintf(stderr, "the arguments are not valid JSON: %s\n", e.what());
            return 1;
        }
    }
    int code = 0;
    auto running = start(code);
    if (!running) return code;
    auto result = invoke_command(*running->app, args[0], parsed);
    on_exit(running->app.get());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
        return 1;
    }
    std::printf("%s\n", result->dump().c_str());
    return 0;
}

int run_serve(const std::vector<std::string>& args) {
    int port = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            char* end = nullptr;
            long p = std::strtol(args[i + 1].c_str(), &end, 10);
            if (*end != '\0' || p < 0 || p > 65535) {
                std::fprintf(stderr, "invalid port: %s\n", args[i + 1].c_str());
                return 2;
            }
            port = static_cast<int>(p);
            ++i;
        } else {
            std::fprintf(stderr, "unknown option for serve: %s\n", args[i].c_str());
            return 2;
        }
    }

    // Block the stop signals in every thread; one thread waits for them and stops the server.
    // The stop signals may reach any thread (libraries start threads of their own before main), so
    // a handler passes them through a pipe to one thread that stops the server.
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        std::perror("marbloft: pipe");
        return 1;
    }
    struct sigaction on_stop{};
    on_stop.sa_handler = [](int) { (void)!::write(g_stop_pipe[1], "s", 1); };
    sigemptyset(&on_stop.sa_mask);
    on_stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &on_stop, nullptr);
    sigaction(SIGTERM, &on_stop, nullptr);

    int code = 0;
    auto running = start(code);
    if (!running) return code;
    App& app = *running->app;
    install_hotkeys(app);
    // The window records of the headless shell, so the frame and picker commands answer.
    if (auto created = create_windows(app); !created)
        std::fprintf(stderr, "marbloft: %s\n", created.error().to_string().c_str());
    // An applied update ends the server the way a stop signal does.
    app.request_exit = [] { ::kill(::getpid(), SIGTERM); };

    HttpBridge bridge(app);
    if (auto bound = bridge.bind(port); !bound) {
        std::fprintf(stderr, "%s\n", bound.error().to_string().c_str());
        on_exit(&app);
        return 1;
    }
    std::printf("serving on %s\n", bridge.address().c_str());
    std::fflush(stdout);

    std::thread waiter([&] {
        char c = 0;
        while (::read(g_stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        bridge.stop();
    });
    bridge.run();
    // The server stopped on its own: wake the waiter.
    (void)!::write(g_stop_pipe[1], "s", 1);
    waiter.join();
    on_exit(&app);
    return 0;
}

int run_desktop() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fputs("Marbloft needs a graphical display. Without one, use `marbloft serve` to reach its commands\n"
                   "from a browser or a script, or `marbloft record` to record from the terminal.\n",
                   stderr);
        return 1;
    }
    if (!init_window_system()) {
        std::fprintf(stderr, "Marbloft cannot open the display %s. Use `marbloft serve` or `marbloft record` instead.\n",
                     display);
        return 1;
    }
    int code = 0;
    auto running = start(code, true);
    if (!running) return code;
    return run_desktop_program(*running->app);
}

}  // namespace

int run_cli(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return run_desktop();
    const std::string& first = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (first == "--version" || first == "-V") {
        std::puts("Marbloft " MARBLOFT_VERSION);
        return 0;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        print_usage(stdout);
        return 0;
    }
    if (first == "--has-desktop") return 0;
    if (first == "invoke") return run_invoke(rest);
    if (first == "serve") return run_serve(rest);
    std::fprintf(stderr, "unknown command: %s\n\n", first.c_str());
    print_usage(stderr);
    return 2;
}

}  // namespace marbloft
