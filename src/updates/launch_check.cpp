/*
 * Posts the update check to the worker pool when the setting allows it; the task captures app by
 * reference, so app must outlive it.
 */
#include "updates/launch_check.hpp"

#include "updates/check.hpp"

namespace marbloft {

void start_launch_update_check(App& app) {
    if (!app.state.config.with([](const Config& c) { return c.updates.check_on_launch; })) return;
    app.pool.post([&app] {
        run_launch_update_check(app.state.app_dir, default_update_feed(),
                                [&app](const UpdateInfo& info) { app.events.emit("update-available", to_json(info)); });
    });
}

}  // namespace marbloft
