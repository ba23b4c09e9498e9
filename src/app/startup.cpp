/*
 * Chooses the folder the program works in, claims it for one copy, builds the App there and later
 * winds it down. resolve_app_dir() prefers the executable's folder and falls back to the user's
 * state folder when a test write fails. start_up() then takes the lock before it touches anything
 * shared in that folder, and collects what it acquires in a Running object, so an early return
 * releases it. On the way out, main_window_may_close() decides whether closing is allowed, and
 * on_exit() signals the threads and the running job before it cleans scratch files and stops the
 * log.
 */
#include "app/startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "app/hotkeys.hpp"
#include "app/instance_channel.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "state/scratch.hpp"

namespace marbloft {

namespace fs = std::filesystem;

namespace {

Result<fs::path> executable_folder() {
    const fs::path exe = MB_TRY(context(own_executable(), "resolve exe directory"));
    if (!exe.has_parent_path())
        return fail(Error("exe has no parent directory").context("resolve exe directory"));
    return exe.parent_path();
}

// Whether this user may keep files in `dir`: its scratch folder exists or can be made, and a file
// can be created in it.
bool takes_files(const fs::path& dir) {
    std::error_code ec;
    // An existing folder is no error here, which is why success alone does not prove write access
    // and a real file is created below.
    fs::create_directories(paths::temp_dir(dir), ec);
    if (ec) return false;
    // This test runs before the instance lock is taken, so two copies may be here at once; the
    // process id gives each its own file, such as write-test-4120.
    const fs::path probe = paths::temp_dir(dir) / fmt::format("write-test-{}", own_process_id());
    // The opened file is a temporary that ends with this statement, so it is no longer held when
    // the probe is removed; Windows commonly refuses to delete open files.
    const bool ok = File::open(probe, FileMode::Write).has_value();
    remove_quietly(probe);
    return ok;
}

Result<fs::path> user_state_folder() {
    const bool windows = this_os() == OsFamily::Windows;
    const auto base = [&]() -> std::optional<fs::path> {
        if (windows) {
            auto local = environment_variable("LOCALAPPDATA");
            return local && fs::path(*local).is_absolute() ? std::optional(fs::path(*local)) : std::nullopt;
        }
        // A relative value is ignored and HOME is tried next: XDG_STATE_HOME=state with
        // HOME=/home/u gives /home/u/.local/state, and the program's own folder name is added at
        // the end.
        if (auto xdg = environment_variable("XDG_STATE_HOME"); xdg && fs::path(*xdg).is_absolute())
            return fs::path(*xdg);
        auto home = environment_variable("HOME");
        if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
        return fs::path(*home) / ".local" / "state";
    }();
    if (!base) return fail(windows ? "LOCALAPPDATA is not set" : "HOME is not set");
    return *base / (windows ? "Marbloft" : "marbloft");
}

}  // namespace

Result<fs::path> resolve_app_dir() {
    const fs::path exe_dir = MB_TRY(executable_folder());
    if (takes_files(exe_dir)) return exe_dir;
    auto state = user_state_folder();
    std::error_code ec;
    // `ec` stays clear when there is no state folder to create, so the check below has to test
    // both.
    if (state) fs::create_directories(*state, ec);
    if (!state || ec)
        return fail(
            "cannot keep files in the program's folder {} (not writable) nor in your state folder ({})",
            path_text(exe_dir),
            state ? fmt::format("{}: {}", path_text(*state), ec.message()) : state.error().to_string());
    return *state;
}

bool is_portable_folder(const fs::path& app_dir) {
    auto exe_dir = executable_folder();
    std::error_code ec;
    // equivalent() compares the folders themselves, not their spelling, so a link or a relative
    // path to the same folder matches. A failed lookup counts as not portable.
    return exe_dir && fs::equivalent(*exe_dir, app_dir, ec);
}

namespace {

enum class LockResult { Locked, AlreadyOpen, Failed };

// `out` is changed only for Locked and `error` is filled only for Failed, so the caller reads each
// in that one case.
LockResult take_instance_lock(const fs::path& app_dir, InstanceLock& out, std::string& error) {
    std::error_code ec;
    fs::create_directories(paths::temp_dir(app_dir), ec);
    if (ec) {
        error = ec.message();
        return LockResult::Failed;
    }
    auto path = paths::temp_dir(app_dir) / "instance.lock";
    auto taken = InstanceLock::try_acquire(path);
    if (!taken) {
        error = taken.error().to_string();
        return LockResult::Failed;
    }
    // A lock held by another copy arrives as a successful result with its own outcome, not as an
    // error, so it is sorted out after the failure test.
    if (taken->first == InstanceLock::Outcome::HeldElsewhere) return LockResult::AlreadyOpen;
    out = std::move(taken->second);
    return LockResult::Locked;
}

// For failures once the lock is held and the folders exist: exit code 1 and standard error for
// either front door, unlike the `refuse` lambda in start_up().
StartupOutcome stop_with_error(const Error& e) {
    std::fprintf(stderr, "marbloft: %s\n", e.to_string().c_str());
    return StartupOutcome{nullptr, 1};
}

}  // namespace

// Defined here because the header only forward-declares InstanceServer, and its unique_ptr needs
// the complete type to delete it.
Running::Running() = default;
Running::~Running() = default;

StartupOutcome start_up(const fs::path& app_dir, Platform&& platform, const StartupOptions& options) {
    const FrontDoor door = options.door;
    // Stays usable for refusals because `platform` is not moved from until the App is built at the
    // end.
    DesktopShell& desktop = *platform.desktop;
    auto running = std::make_unique<Running>();
    // Why start-up ends here, told the way the front door tells its user.
    auto refuse = [&](const std::string& text) -> StartupOutcome {
        if (door == FrontDoor::Terminal) {
            std::fprintf(stderr, "marbloft: %s\n", text.c_str());
            return {nullptr, 1};
        }
        desktop.message_box(text, MessageIcon::Information, MessageButtons::Ok);
        return {nullptr, 0};
    };

    // Paths travel as UTF-8 text in every answer; a folder name that is not cannot be carried.
    if (!is_valid_utf8(path_text(fs::absolute(app_dir))))
        return refuse(
            "The name of the folder that holds Marbloft is not valid UTF-8 text. Move Marbloft "
            "to a folder whose name is, then start it again.");

    std::string error;
    switch (take_instance_lock(app_dir, running->lock, error)) {
        case LockResult::Locked:
            break;
        case LockResult::AlreadyOpen:
            // An exit code from the callback ends start-up without a message; an empty answer, or
            // no callback, falls through to the refusal.
            if (options.when_held_elsewhere)
                if (auto code = options.when_held_elsewhere()) return {nullptr, *code};
            return refuse("Marbloft is already open from this folder.");
        case LockResult::Failed:
            return refuse(fmt::format("Could not open the Marbloft working folder: {}", error));
    }

    // The command line finds the folder held from now on: it must find someone listening too.
    std::optional<Error> not_listening;
    // Failing to listen does not stop the program. The error is kept because the log is not open
    // yet, and it is reported once it is.
    if (options.serves_command_line) {
        auto channel = InstanceServer::listen(app_dir);
        if (channel)
            running->channel = std::move(*channel);
        else
            not_listening = channel.error();
    }

    // Must follow the lock: before it, the scratch files could belong to a copy that is still
    // running.
    clean_scratch(app_dir, ScratchCleanup::Full);

    for (const fs::path& dir : {paths::webview_dir(app_dir), paths::logs_dir(app_dir)}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            // The lock goes with `running`.
            return refuse(fmt::format("Could not create the portable working folder {}: {}", path_text(dir),
                                      ec.message()));
        }
    }

    // Children (FFmpeg, the installer, the web view) put their temporary files in temp/.
    const std::string temp = path_text(fs::absolute(paths::temp_dir(app_dir)));
    // Absolute paths, since a child process may run in another working directory. Processes
    // started from here on inherit these values.
    for (const char* var : {"TEMP", "TMP", "TMPDIR"}) set_environment_variable(var, temp);
    // The Windows web view keeps its profile there too.
    set_environment_variable("WEBVIEW2_USER_DATA_FOLDER",
                             path_text(fs::absolute(paths::webview_dir(app_dir))));

    // Mode "ab" appends, so opening an existing log file does not erase its earlier lines.
    if (auto r = log::init(paths::logs_dir(app_dir),
                           [](const fs::path& file) { return open_stdio_file(file, "ab"); });
        !r)
        return stop_with_error(r.error().context("initializing rolling file appender failed"));

    auto config = load_or_create_config(paths::config_file(app_dir));
    if (!config) return stop_with_error(config.error().context("load or create config.toml"));

    log::app()->info("starting Marbloft");
    if (not_listening) {
        log::app()->warn("the command line cannot reach this copy: {}", not_listening->to_string());
        std::fprintf(stderr, "marbloft: the command line cannot reach this copy: %s\n",
                     not_listening->to_string().c_str());
    }
    // Last, so that every earlier return leaves `platform` with the caller. Inside `running` the
    // App is destroyed before the lock is released.
    running->app = std::make_unique<App>(app_dir, std::move(*config), std::move(platform));
    return {std::move(running), 0};
}

void install_hotkeys(App& app) {
    // Set before the hotkeys are registered, so no press can arrive without a handler. It keeps a
    // reference to `app`, which must outlive it.
    app.platform.hotkeys->set_handler([&app](const Shortcut& shortcut, bool pressed) {
        if (!pressed) return;
        // Read again on each press, so changed bindings are matched without a new handler. The
        // copy lets the event go out after config.with() has returned.
        auto hotkeys = app.state.config.with([](const Config& c) { return c.hotkeys; });
        if (auto action = hotkey_action(hotkeys, shortcut)) app.events.emit("hotkey", *action);
    });
    auto hotkeys = app.state.config.with([](const Config& c) { return c.hotkeys; });
    register_hotkeys(*app.platform.hotkeys, hotkeys);  // failures are logged and otherwise ignored
}

void begin_shutdown(App& app) {
    // The flag is set before anyone is woken, so a thread that wakes finds it. on_exit() calls
    // this function too; a repeat only stores, cancels and notifies again.
    app.state.shutdown->store(true);
    // A running export or review render ends now (its FFmpeg with it) instead of holding the exit.
    if (auto job = app.state.output_job.get()) job->cancel();
    // Wake the passthrough thread so it sees the flag.
    std::lock_guard lock(app.state.overlay_visible.mutex);
    // The mutex is taken although the flag is stored outside it: otherwise a thread that had
    // tested the flag but was not yet waiting could miss this wake-up.
    app.state.overlay_visible.changed.notify_all();
}

void on_exit(App* app) {
    // Null is accepted, for an exit where no application was built.
    if (!app) return;
    begin_shutdown(*app);
    clean_scratch(app->state.app_dir, ScratchCleanup::Full);
    // Stopped last, so the steps above can still write to the log.
    log::shutdown();
}

bool main_window_may_close(App& app) {
    AppState& s = app.state;
    bool idle = [&] {
        // Tries the lock instead of waiting, so closing the window does not hang behind a running
        // capture operation; a held lock simply means busy. It stays held while the session, the
        // job and the thumbnails are checked.
        std::unique_lock capture(s.capture_op, std::try_to_lock);
        if (!capture.owns_lock()) return false;
        if (s.session.get()) return false;
        if (s.output_job.get()) return false;
        std::unique_lock thumbs(s.thumbnails_op, std::try_to_lock);
        // Both locks are released when the lambda returns, before a message box opens, so a dialog
        // left open does not block other work.
        return thumbs.owns_lock();
    }();
    if (!idle) {
        app.platform.desktop->message_box(
            "Stop recording or wait for the current export, preview, or frame thumbnails before closing.",
            MessageIcon::Information, MessageButtons::Ok, true);
        return false;
    }
    if (s.clip.get() && s.clip_unsaved.load()) {
        auto answer = app.platform.desktop->message_box("Discard the current recording and close Marbloft?",
                                                        MessageIcon::Warning, MessageButtons::YesNo, true);
        // Only an explicit Yes discards the clip; any other answer keeps the window open.
        return answer == MessageAnswer::Yes;
    }
    return true;
}

}  // namespace marbloft
