// Reading and replacing the settings from the pages.
#pragma once

#include "state/app_state.hpp"

namespace marbloft {

Json get_config(App& app);
// Checks for duplicate shortcuts, registers the new hotkeys, writes config.toml and replaces the
// settings; when a hotkey fails to register nothing is saved and the statuses say which.
Result<Json> save_config(App& app, const Config& next);
// Stores the export panel's last choices in config.toml and the settings (nothing else changes).
Result<> remember_export(App& app, const LastExport& last);

}  // namespace marbloft
