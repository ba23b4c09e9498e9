// The recording shortcuts and the area selection's: registering them and turning presses into `hotkey`
// events.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/hotkeys.hpp"

namespace marbloft {

enum class HotkeyStatus { Ok, Failed, Unset };

struct HotkeyRegistration {
    // start, stop, pause, area in that order.
    std::array<HotkeyStatus, 4> status{HotkeyStatus::Unset, HotkeyStatus::Unset, HotkeyStatus::Unset,
                                       HotkeyStatus::Unset};
    // Shortcuts this call registered, so that a caller can undo them.
    std::vector<Shortcut> newly_registered;
    bool any_failed() const;
};

HotkeyRegistration register_hotkeys(GlobalHotkeys& service, const HotkeySettings& hotkeys);
void unregister_shortcuts(GlobalHotkeys& service, const std::vector<Shortcut>& shortcuts);

// The action ("start", "stop", "pause", "area") whose configured text names `pressed`; start is
// compared first, then stop, pause and area.
std::optional<std::string> hotkey_action(const HotkeySettings& hotkeys, const Shortcut& pressed);

// Two set hotkeys naming the same shortcut: the later text, in the order start, stop, pause, area.
std::optional<std::string> duplicate_hotkey(const HotkeySettings& hotkeys);

}  // namespace marbloft
