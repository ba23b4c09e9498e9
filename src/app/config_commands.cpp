/*
 * Reads and replaces the settings in app.state.config while keeping the registered shortcuts, the
 * config file and the copy in memory in step. A save registers first, writes second and replaces
 * memory last, so a failure in either of the first two steps leaves memory unchanged and gives
 * back what was newly registered.
 */
#include "app/config_commands.hpp"

#include "app/hotkeys.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"

namespace marbloft {

namespace {

// Three answers for the page: true and false for a shortcut that was tried, null for one that is
// not set.
Json status_json(HotkeyStatus s) {
    switch (s) {
        case HotkeyStatus::Ok:
            return true;
        case HotkeyStatus::Failed:
            return false;
        case HotkeyStatus::Unset:
            break;
    }
    return nullptr;
}

// Statuses are read by position, so register_hotkeys has to fill them in the order start, stop,
// pause, area.
Json hotkey_result(const HotkeyRegistration& r) {
    return Json{{"hotkey_result",
                 {{"start_ok", status_json(r.status[0])},
                  {"stop_ok", status_json(r.status[1])},
                  {"pause_ok", status_json(r.status[2])},
                  {"area_ok", status_json(r.status[3])}}}};
}

}  // namespace

Json get_config(App& app) {
    return config_to_json(app.state.config.get());
}

Result<Json> save_config(App& app, const Config& next) {
    if (auto dup = duplicate_hotkey(next.hotkeys)) return fail("duplicate shortcut: {}", *dup);

    GlobalHotkeys& service = *app.platform.hotkeys;
    // The settings stay locked across registration and the write, so two saves never interleave
    // and a hotkey press sees either the old or the new shortcuts.
    return app.state.config.with([&](Config& current) -> Result<Json> {
        // The last export choices belong to remember_export, the screen-sharing permission to
        // the recording: a settings page's older copy of them does not replace the newer ones.
        Config merged = next;
        merged.last_export = current.last_export;
        merged.screen_cast = current.screen_cast;
        HotkeyRegistration reg = register_hotkeys(service, next.hotkeys);
        if (reg.any_failed()) {
            unregister_shortcuts(service, reg.newly_registered);
            // A refused hotkey comes back as a successful Result, so callers must read the
            // statuses to learn that the save did not happen.
            return hotkey_result(reg);
        }
        if (auto saved = save_config_file(merged, paths::config_file(app.state.app_dir)); !saved) {
            unregister_shortcuts(service, reg.newly_registered);
            return fail(saved.error());
        }
        // Old and new are compared as parsed shortcuts, whatever slot they sit in. With old start
        // A and stop B, and new start B and stop C, kept is {B, C} and only A is unregistered.
        std::vector<Shortcut> kept;
        for (const auto* text :
             {&next.hotkeys.start, &next.hotkeys.stop, &next.hotkeys.pause, &next.hotkeys.area})
            if (*text)
                if (auto s = parse_shortcut(**text)) kept.push_back(*s);
        for (const auto* text :
             {&current.hotkeys.start, &current.hotkeys.stop, &current.hotkeys.pause, &current.hotkeys.area}) {
            if (!*text) continue;
            auto old = parse_shortcut(**text);
            if (!old || std::ranges::find(kept, *old) != kept.end()) continue;
            // The file already holds the new settings here, so a failure is logged and the save
            // still completes.
            if (auto r = service.unregister_shortcut(*old); !r)
                log::app()->warn("could not unregister an old hotkey: {}", r.error().to_string());
        }
        current = std::move(merged);
        return hotkey_result(reg);
    });
}

Result<> remember_export(App& app, const LastExport& last) {
    return app.state.config.with([&](Config& current) -> Result<> {
        // Edits a copy, so a failed write returns before current is touched.
        Config next = current;
        next.last_export = last;
        MB_TRY_VOID(save_config_file(next, paths::config_file(app.state.app_dir)));
        current = std::move(next);
        return {};
    });
}

}  // namespace marbloft
