// Start-up in the application folder, the single-instance lock, and the exit path.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "platform/system.hpp"
#include "state/app_state.hpp"

namespace marbloft {

class InstanceServer;

// A program that has started: the lock, the application it guards, and for the copies that serve
// the command line its channel. Members go in reverse order: the channel stops first (its
// requests use the application) and closes before the lock goes, so a copy that takes the
// folder next never has its socket removed.
struct Running {
    Running();
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    InstanceLock lock;
    std::unique_ptr<App> app;
    std::unique_ptr<InstanceServer> channel;
};

// What start-up ended with: a running program, or an exit code after the user was told why
// (already open, folder unusable) or after a failure printed to standard error.
struct StartupOutcome {
    std::unique_ptr<Running> running;
    int exit_code = 0;
};

// The folder the program keeps its files in (configuration, logs, scratch files, FFmpeg): the one
// that holds the executable, so that a copied folder carries everything with it; where this user
// cannot write there (a package installed the program for everyone), the user's state folder
// ($XDG_STATE_HOME/marbloft or ~/.local/state/marbloft; %LOCALAPPDATA%\Marbloft on Windows).
Result<std::filesystem::path> resolve_app_dir();
// Whether `app_dir` is the executable's own folder.
bool is_portable_folder(const std::filesystem::path& app_dir);

// Which front door starts the program: the desktop program tells the user in a message box and
// leaves quietly (exit 0); a command-line one never opens a dialog, prints to standard error and
// exits non-zero, so scripts see that nothing ran.
enum class FrontDoor { Desktop, Terminal };

// What start-up does besides starting the program.
struct StartupOptions {
    FrontDoor door = FrontDoor::Terminal;
    // The desktop program and `serve`: listen for the command line as soon as the folder is
    // ours; InstanceServer::serve() answers once the program is ready.
    bool serves_command_line = false;
    // Asked when another copy holds the folder, before the user is told it is open: the exit code
    // once that copy has taken the request, or nothing.
    std::function<std::optional<int>()> when_held_elsewhere;
};

// Runs the start-up sequence in `app_dir`; `platform` moves into the application only when start-up
// succeeds.
StartupOutcome start_up(const std::filesystem::path& app_dir, Platform&& platform,
                        const StartupOptions& options = {});

// Registers the configured hotkeys and routes their presses to the `hotkey` event.
void install_hotkeys(App& app);

// The first step of the exit path: sets the shutdown flag and wakes the threads that wait on it.
void begin_shutdown(App& app);
// The exit path: begin_shutdown(), then cleans the scratch folder and stops the log writer.
void on_exit(App* app);

// Asked when the user closes the main window; true when the program may exit.
bool main_window_may_close(App& app);

}  // namespace marbloft
