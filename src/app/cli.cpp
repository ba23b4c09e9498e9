/*
 * Picks a subcommand from the first word of the command line and returns its exit code, as a rule
 * 0 for success, 1 for a failure and 2 for wrong usage. `invoke`, `toggle`, `pause` and the
 * desktop program first offer their request to a copy already running from this folder; `invoke`
 * and the desktop program start up here when that settles nothing. `serve` and `export` go
 * straight to start-up. All start-ups here pass through start_in_app_dir, and whoever receives a
 * running app must end it with on_exit or hand it to run_desktop_program.
 */
#include "app/cli.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/desktop.hpp"
#include "app/desktop_entry.hpp"
#include "app/export_cli.hpp"
#include "app/http_bridge.hpp"
#include "app/instance_channel.hpp"
#include "app/record_cli.hpp"
#include "app/startup.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "encode/export_commands.hpp"
#include "platform/fake/platform.hpp"
#include "platform/stop_signals.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = R"(Marbloft records a region of the screen and exports it as a GIF, WebM or MP4
that fits under a file size you choose.

Usage:
  marbloft                          run the desktop program (needs a display)
  marbloft invoke <command> [<json object of arguments>]
                                    run one command; prints its JSON result (in the
                                    running program when one is open from this folder)
  marbloft toggle                   start or stop recording in the running program
  marbloft pause                    pause or resume its recording
  marbloft serve [--port N]         serve the commands and events on 127.0.0.1
  marbloft record -o <file> [--seconds N] [--region X,Y,W,H | --monitor N] [--fps N]
                  [--audio] [--no-cursor] [--quality auto|full] [--target SIZE]
                  [--format gif|webm|mp4]
                                    record the screen from the terminal (see record --help)
  marbloft export <video file> -o <output> [options]
                                    export a video file as GIF, WebM or MP4 under a
                                    target size (see `marbloft export --help`)
  marbloft --install-desktop-entry  add this copy to the desktop's launcher (your own
                                    entry in ~/.local/share; --remove-desktop-entry undoes it)
  marbloft --version                print the version
  marbloft --help                   show this text

`toggle` and `pause` act like the start, stop and pause shortcuts, so they can be bound to
keys in any desktop's keyboard settings.

Everything the program keeps (config.toml, logs/, temp/, bin/ffmpeg) lives in the
folder that holds the executable; where you cannot write there (a package installed it),
in ~/.local/state/marbloft.
)";

void print_usage(std::FILE* to) {
    std::fputs(kUsage, to);
}

int run_desktop_entry(bool install, const std::vector<std::string>& rest) {
    if (!rest.empty()) {
        std::fprintf(stderr, "marbloft: %s takes no arguments\n",
                     install ? "--install-desktop-entry" : "--remove-desktop-entry");
        return 2;
    }
    // A lambda called on the spot gives the MB_TRY steps a function that returns a Result, while
    // the outer one returns an exit code. The single check below then reports a failure of any
    // step.
    auto done = [&]() -> Result<std::string> {
        const fs::path data_home = MB_TRY(user_data_home());
        if (!install) {
            // Finding nothing to remove still counts as success: only the message differs, and the
            // exit code is 0.
            const bool removed = MB_TRY(remove_desktop_entry(data_home));
            return removed ? std::string("Removed Marbloft from the desktop's launcher.")
                           : std::string("Marbloft had no launcher entry of yours to remove.");
        }
        const fs::path program = MB_TRY(context(own_executable(), "finding the running executable"));
        const fs::path entry = MB_TRY(install_desktop_entry(program, data_home));
        return fmt::format("Added Marbloft to the desktop's launcher: {} starts {}", path_text(entry),
                           path_text(program));
    }();
    if (!done) {
        std::fprintf(stderr, "marbloft: %s\n", done.error().to_string().c_str());
        return 1;
    }
    std::printf("%s\n", done->c_str());
    return 0;
}

// Hands `request` to the copy running from this folder. Nothing when none listens; otherwise
// the exit code after printing its answer as the command would have printed it.
std::optional<int> through_running_copy(const nlohmann::json& request) {
    auto dir = resolve_app_dir();
    if (!dir) return std::nullopt;  // the command itself reports this
    auto answer = ask_running_copy(*dir, request);
    // Three outcomes are kept apart: an error means the exchange failed and ends with 1, an empty
    // answer means nobody listens, and anything else is the reply. Only the empty one lets the
    // caller go on and do the work itself.
    if (!answer) {
        std::fprintf(stderr, "marbloft: %s\n", answer.error().to_string().c_str());
        return 1;
    }
    if (!*answer) return std::nullopt;
    const nlohmann::json& a = **answer;
    // Each key is tested with contains() first because reading a missing key of a const JSON
    // object is undefined. The comparison with true also rejects other types, such as the number 1
    // or the text "true".
    if (a.is_object() && a.contains("ok") && a["ok"] == true && a.contains("output") &&
        a["output"].is_string()) {
        const std::string& output = a["output"].get_ref<const std::string&>();
        // A command without output prints nothing, not even a blank line.
        if (!output.empty()) std::printf("%s\n", output.c_str());
        return 0;
    }
    if (a.is_object() && a.contains("error") && a["error"].is_string()) {
        std::fprintf(stderr, "%s\n", a["error"].get_ref<const std::string&>().c_str());
        return 1;
    }
    std::fputs("marbloft: the running Marbloft sent an answer that cannot be read\n", stderr);
    return 1;
}

// For start-up finding the folder held: the copy holding it listens from the moment it took it,
// so it is asked again for a moment (it may have taken the folder after this program looked for
// it) before the user hears that Marbloft is already open. The exit code once it answered.
std::function<std::optional<int>()> ask_copy_holding_folder(nlohmann::json request) {
    // The closure owns the request, since start-up calls it after this function has returned.
    return [request = std::move(request)]() -> std::optional<int> {
        const auto end = std::chrono::steady_clock::now() + instance_limits::starting_copy;
        for (;;) {
            // Asks before looking at the clock, so there is at least one attempt. A failed
            // exchange also gives a code and ends the waiting; only silence is retried.
            if (auto code = through_running_copy(request)) return code;
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
}

// `toggle` and `pause`: only meaningful in a running program.
int run_remote_control(const char* name, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: marbloft %s\n", name);
        return 2;
    }
    // The subcommand's name is the request itself: `marbloft pause` sends {"request": "pause"}.
    if (auto code = through_running_copy(nlohmann::json{{"request", name}})) return *code;
    std::fputs(
        "marbloft: Marbloft is not running from this folder. Start it first (run `marbloft` with no "
        "arguments).\n",
        stderr);
    return 1;
}

int run_invoke(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: marbloft invoke <command> [<json object of arguments>]\n", stderr);
        return 2;
    }
    // Null stands for arguments that were not given; invoke_command turns it into an empty object.
    nlohmann::json parsed = nullptr;
    if (args.size() == 2) {
        try {
            // Only the syntax is checked here. Valid JSON that is not an object, such as [1], is
            // refused later by invoke_command.
            parsed = nlohmann::json::parse(args[1]);
        } catch (const nlohmann::json::exception& e) {  // syntax, and numbers out of range
            std::fprintf(stderr, "the arguments are not valid JSON: %s\n", e.what());
            return 1;
        }
    }
    const nlohmann::json request{{"request", "invoke"}, {"command", args[0]}, {"args", parsed}};
    if (auto code = through_running_copy(request)) return *code;
    int code = 0;
    // The same request goes along once more, because another copy may take the folder between the
    // question above and this start-up. That copy can then still run the command.
    auto running = start_in_app_dir(code, {.when_held_elsewhere = ask_copy_holding_folder(request)});
    if (!running) return code;
    auto result = invoke_command(*running->app, args[0], parsed);
    // Runs before the result is looked at, so the app is shut down properly after a failed command
    // too.
    on_exit(running->app.get());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
        return 1;
    }
    std::printf("%s\n", json_text(*result).c_str());
    return 0;
}

int run_serve(const std::vector<std::string>& args) {
    int port = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // `--port` as the last word has no value and falls through to the unknown option message.
        if (args[i] == "--port" && i + 1 < args.size()) {
            char* end = nullptr;
            long p = std::strtol(args[i + 1].c_str(), &end, 10);
            // The whole text has to be a number: "80a" stops at the "a" and is refused. A number
            // too large for long is clamped by strtol to its maximum and so fails the range test.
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

    // One thread waits for the stop signals and stops the server.
    StopSignals stop_signals;

    int code = 0;
    auto running = start_in_app_dir(code, {.serves_command_line = true, .when_held_elsewhere = {}});
    if (!running) return code;
    App& app = *running->app;
    install_hotkeys(app);
    // The window records of the headless shell, so the frame and picker commands answer.
    if (auto created = create_windows(app); !created)
        std::fprintf(stderr, "marbloft: %s\n", created.error().to_string().c_str());
    // An applied update ends the server the way a stop signal does.
    app.request_exit = [] { request_own_stop(); };
    // `invoke` from a terminal runs here while the server does.
    if (running->channel) running->channel->serve(app, false);

    HttpBridge bridge(app);
    // Binding is separate from running, so a port that cannot be bound is reported before the
    // waiter thread exists and there is nothing to join.
    if (auto bound = bridge.bind(port); !bound) {
        std::fprintf(stderr, "%s\n", bound.error().to_string().c_str());
        on_exit(&app);
        return 1;
    }
    std::printf("serving on %s\n", bridge.address().c_str());
    // The call to run() below blocks, so without the flush a script reading this through a pipe
    // would not learn the address.
    std::fflush(stdout);

    // The thread uses stop_signals and bridge by reference, so it has to be joined before this
    // function returns.
    std::thread waiter([&] {
        stop_signals.wait();
        bridge.stop();
    });
    bridge.run();
    // The server stopped on its own: wake the waiter.
    stop_signals.wake();
    // The waiter gets past wait() through a stop signal or through the wake above. Without that
    // wake, a server that ended by itself would leave this join hanging.
    waiter.join();
    begin_shutdown(app);
    // The channel is stopped before on_exit, so that requests from other terminals end before the
    // app is taken down.
    if (running->channel) running->channel->stop();
    on_exit(&app);
    return 0;
}

int run_export(const std::vector<std::string>& args) {
    // Wrong options and --help are dealt with before start-up, so neither depends on the program
    // folder.
    auto options = parse_export_args(args);
    if (!options) {
        std::fprintf(stderr, "marbloft export: %s\n(see `marbloft export --help` for the options)\n",
                     options.error().to_string().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(kExportUsage, stdout);
        return 0;
    }
    // Ctrl-C cancels the export, which removes its staging file, instead of killing the process.
    StopSignals stop_signals;

    int code = 0;
    // Uses the default options, so a folder held by another copy is not answered by passing the
    // export on to it.
    auto running = start_in_app_dir(code);
    if (!running) return code;
    App& app = *running->app;
    code = run_export_cli_until_stopped(app, *options, stop_signals);
    on_exit(&app);
    return code;
}

// Whether the desktop program can run here: 0 with the desktop's kind on standard output, 1 with
// the reason on standard error.
int report_desktop() {
    const auto session = desktop_session();
    if (!session) {
        std::fprintf(stderr, "no: %s\n", session.error().to_string().c_str());
        return 1;
    }
    std::printf("yes: %s\n", describe(*session).c_str());
    return 0;
}

// The order matters: the desktop check needs no start-up, a running copy is raised before any
// window system is opened, and the window system must be ready before start_in_app_dir builds a
// platform with windows.
int run_desktop() {
    const auto session = desktop_session();
    if (!session) {
        std::fprintf(
            stderr,
            "Marbloft needs a graphical desktop (%s). Without one, use `marbloft serve` to reach its\n"
            "commands from a browser or a script, or `marbloft record` to record from the terminal.\n",
            session.error().to_string().c_str());
        return 1;
    }
    // Already open from this folder: bring its window forward instead.
    const nlohmann::json raise{{"request", "raise"}};
    // Only a 0 ends here. When nobody listens, or the running copy answers with an error, start-up
    // goes on and settles who holds the folder.
    if (auto raised = through_running_copy(raise); raised && *raised == 0) return 0;
    if (!init_window_system()) {
        std::fprintf(stderr,
                     "Marbloft cannot open the %s. Use `marbloft serve` or `marbloft record` instead.\n",
                     describe(*session).c_str());
        return 1;
    }
    int code = 0;
    auto running = start_in_app_dir(
        code, {.door = FrontDoor::Desktop,
               .serves_command_line = true,
               // A copy without a window (`serve`) is told the desktop's way, in a message box.
               .when_held_elsewhere = [ask = ask_copy_holding_folder(raise)]() -> std::optional<int> {
                   // An empty optional never equals 0, so both silence and a failed raise become
                   // an empty result, which leaves it to start-up to tell the user.
                   auto raised = ask();
                   return raised == 0 ? raised : std::nullopt;
               }});
    if (!running) return code;
    // From here run_desktop_program owns the rest of the run, which is why on_exit is not called
    // in this function.
    return run_desktop_program(*running);
}

}  // namespace

std::unique_ptr<Running> start_in_app_dir(int& exit_code, const StartupOptions& options) {
    const bool with_windows = options.door == FrontDoor::Desktop;
    auto dir = resolve_app_dir();
    if (!dir) {
        std::fprintf(stderr, "marbloft: %s\n", dir.error().to_string().c_str());
        exit_code = 1;
        return nullptr;
    }
    // The platform is completed before start_up, because it is moved in there and can no longer be
    // changed here.
    Platform platform = make_native_platform(with_windows);
    fill_headless_services(platform);
    auto outcome = start_up(*dir, std::move(platform), options);
    // Copied on success as well; callers use it as the final code only when they get nullptr.
    exit_code = outcome.exit_code;
    return std::move(outcome.running);
}

int run_cli(int argc, char** argv) {
    // Drops the program name, so argc has to be at least 1.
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
    if (first == "--has-desktop") return report_desktop();
    if (first == "--install-desktop-entry" || first == "--remove-desktop-entry")
        return run_desktop_entry(first == "--install-desktop-entry", rest);
    if (first == "invoke") return run_invoke(rest);
    if (first == "toggle") return run_remote_control("toggle", rest);
    if (first == "pause") return run_remote_control("pause", rest);
    if (first == "serve") return run_serve(rest);
    if (first == "record") return run_record(rest);
    if (first == "export") return run_export(rest);
    // The usage text goes to standard error here, which keeps standard output empty for a script
    // that mistyped a command.
    std::fprintf(stderr, "unknown command: %s\n\n", first.c_str());
    print_usage(stderr);
    return 2;
}

}  // namespace marbloft
