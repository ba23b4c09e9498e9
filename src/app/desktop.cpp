/*
 * Builds the program's windows from embedded JSON and runs the event loop between an ordered start
 * and an ordered shutdown. The definitions are parsed and checked, each becomes a window, and then
 * the overlay, hotkeys, command channel and passthrough thread start before windows.run() takes
 * over the calling thread. The file server's thread refers to a local object of
 * run_desktop_program, so each way out stops the server and joins the thread before returning.
 */
#include "app/desktop.hpp"

#include <chrono>
#include <thread>

#include "app/http_bridge.hpp"
#include "app/instance_channel.hpp"
#include "app/page_bridge.hpp"
#include "app/startup.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "shell/overlay.hpp"
#include "shell/picker.hpp"
#include "updates/launch_check.hpp"

namespace marbloft {

namespace {

// Only minWidth and minHeight may be left out. A missing label, page, title, size or flag fails
// the definition, so a new flag in the table below must also be added to every window in the JSON.
Result<WindowDefinition> definition_from_json(const nlohmann::json& j) {
    using json_fields::optional;
    using json_fields::required;
    MB_TRY_VOID(json_fields::expect_object(j, "window"));
    WindowDefinition d;
    MB_TRY_VOID(required(j, "label", d.label));
    MB_TRY_VOID(required(j, "page", d.page));
    MB_TRY_VOID(required(j, "title", d.title));
    std::uint32_t width = 0, height = 0;
    MB_TRY_VOID(required(j, "width", width));
    MB_TRY_VOID(required(j, "height", height));
    d.width = static_cast<int>(width);
    d.height = static_cast<int>(height);
    std::optional<std::uint32_t> min_width, min_height;
    MB_TRY_VOID(optional(j, "minWidth", min_width));
    MB_TRY_VOID(optional(j, "minHeight", min_height));
    // The minimum counts only as a pair: a minWidth of 400 without a minHeight leaves min_size at
    // its default.
    if (min_width && min_height)
        d.min_size = std::pair{static_cast<int>(*min_width), static_cast<int>(*min_height)};
    // Ties each JSON key to the field of d it fills, so one loop can read them all and stop at the
    // first error.
    const std::pair<const char*, bool*> flags[] = {
        {"visible", &d.visible},
        {"decorations", &d.decorations},
        {"transparent", &d.transparent},
        {"alwaysOnTop", &d.always_on_top},
        {"skipTaskbar", &d.skip_taskbar},
        {"resizable", &d.resizable},
        {"maximizable", &d.maximizable},
        {"minimizable", &d.minimizable},
        {"closable", &d.closable},
        {"focus", &d.focus},
        {"shadow", &d.shadow},
    };
    for (auto [name, flag] : flags) MB_TRY_VOID(required(j, name, *flag));
    return d;
}

}  // namespace

Result<std::vector<WindowDefinition>> window_definitions() {
    nlohmann::json parsed;
    try {
        // The parser throws on malformed text; the catch turns that into an error result like the
        // other failures here.
        parsed = nlohmann::json::parse(window_definitions_json());
    } catch (const nlohmann::json::exception& e) {
        return fail("window definitions: {}", e.what());
    }
    // Iterating a JSON object would visit its values, so a single definition without the
    // surrounding array has to be refused before the loop.
    if (!parsed.is_array()) return fail("window definitions: expected an array");
    std::vector<WindowDefinition> out;
    for (const auto& j : parsed)
        out.push_back(MB_TRY(context(definition_from_json(j), "window definitions")));
    return out;
}

Result<> create_windows(App& app) {
    WindowShell& windows = *app.platform.windows;
    // The page background of theme.css for the configured theme.
    const std::uint32_t background = app.state.config.get().theme == Theme::Light ? 0xf4f5f2 : 0x111311;
    // Taken by value because the background is filled in before the window is created.
    for (auto d : MB_TRY(window_definitions())) {
        if (!d.transparent) d.background = background;
        MB_TRY_VOID(context(windows.create(d), fmt::format("creating the {} window", d.label)));
        if (d.label == "main") {
            // The handle itself is dropped; the call is there so that a main window without one
            // ends the start with an error.
            MB_TRY_VOID(windows.native_handle("main"));
            MB_TRY_VOID(windows.set_icon_png("main", std::string(program_icon_png())));
        }
    }
    return {};
}

int run_desktop_program(Running& running) {
    App& app = *running.app;
    PageBridge bridge(app);
    // Recordings and reviews play from a loopback file server: WebKitGTK's media player reads
    // only http(s), file, data and blob addresses. Same rules as the local-file scheme: a token,
    // and only files inside the application folder.
    HttpBridge files(app, HttpRoutes::FilesOnly);
    // Stays empty when bind fails, which is why both ways out test joinable(). Destroying a thread
    // that is still joinable would terminate the program.
    std::thread file_server;
    if (auto bound = files.bind(0); bound) {
        bridge.set_file_base(files.file_base());
        file_server = std::thread([&files] { files.run(); });
        // Waits for the server to report that it is running, for about two seconds at most (400
        // rounds of 5 ms), and then goes on either way.
        for (int i = 0; i < 400 && !files.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
        log::app()->warn("no media file server, clips will not play in the pages: {}",
                         bound.error().to_string());
    }
    if (auto created = create_windows(app); !created) {
        log::app()->error("{}", created.error().to_string());
        std::fprintf(stderr, "marbloft: %s\n", created.error().to_string().c_str());
        // Started from a desktop there is no terminal to read the reason in.
        app.platform.desktop->message_box(
            fmt::format("Marbloft could not open its windows: {}", created.error().to_string()),
            MessageIcon::Warning, MessageButtons::Ok);
        // The passthrough thread does not exist yet on this path, so only the file server and the
        // channel have to be stopped before on_exit.
        files.stop();
        if (file_server.joinable()) file_server.join();
        if (running.channel) running.channel->stop();
        on_exit(&app);
        return 1;
    }
    install_overlay_chrome(app);
    install_hotkeys(app);
    // The command line and a second launch, waiting since the folder became ours, are answered
    // from here on.
    if (running.channel) running.channel->serve(app, true);
    std::thread passthrough = start_overlay_passthrough(app);
    start_launch_update_check(app);

    WindowShell& windows = *app.platform.windows;
    windows.on_close_requested("main", [&app] { return main_window_may_close(app); });
    // Quitting the loop, instead of exiting on the spot, lets run() return so that the shutdown
    // steps below still happen.
    app.request_exit = [&windows] { windows.quit(); };  // an applied update ends the program
    windows.run();

    (void)close_window_picker(app);
    // Each stop request comes before the join that depends on it: begin_shutdown before the
    // passthrough thread, files.stop() before the server thread. With the order reversed, a join
    // could wait on a thread nobody has told to end. on_exit comes last, once both threads are
    // gone.
    begin_shutdown(app);
    if (running.channel) running.channel->stop();
    passthrough.join();
    files.stop();
    if (file_server.joinable()) file_server.join();
    on_exit(&app);
    return 0;
}

}  // namespace marbloft
