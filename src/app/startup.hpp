// Start-up in the application folder, the single-instance lock, and the exit path.
#pragma once

#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "platform/system.hpp"
#include "state/app_state.hpp"

namespace marbloft {

// A program that has started: the lock, and the application it guards.
struct Running {
    InstanceLock lock;
    std::unique_ptr<App> app;
};

// What start-up ended with: a running program, or an exit code after the user was told why
// (already open, folder unusable) or after a failure printed to standard error.
struct StartupOutcome {
    std::unique_ptr<Running> running;
    int exit_code = 0;
};

// The folder of the running executable.
Result<std::filesystem::path> resolve_app_dir();

// Runs the start-up sequence in `app_dir`; `platform` moves into the application only when start-up
// succeeds. Messages the user must see go through the platform's
// desktop shell.
StartupOutcome start_up(const std::filesystem::path& app_dir, Platform&& platform);

// Registers the configured hotkeys and routes their presses to the `hotkey` event.
void install_hotkeys(App& app);

// The first step of the exit path: sets the shutdown flag and wakes the threads that wait on it.
void begin_shutdown(App& app);
// The exit path: begin_shutdown(), then cleans the scratch folder and stops the log writer.
void on_exit(App* app);

// Asked when the user closes the main window; true when the program may exit.
bool main_window_may_close(App& app);

}  // namespace marbloft
