/*
 * Registers up to four configured shortcuts with the system service and maps a pressed one back to
 * its action. The functions share one fixed order, set by texts(), and compare parsed shortcuts
 * rather than their spelling.
 */
#include "app/hotkeys.hpp"

#include "core/log.hpp"

namespace marbloft {

namespace {

// Returns pointers into `h`, which must outlive them. Status slots and action names are matched by
// index, so a reordering must reach those too.
std::array<const std::optional<std::string>*, 4> texts(const HotkeySettings& h) {
    return {&h.start, &h.stop, &h.pause, &h.area};
}

}  // namespace

bool HotkeyRegistration::any_failed() const {
    for (auto s : status)
        if (s == HotkeyStatus::Failed) return true;
    return false;
}

// One failure does not stop the rest. A shortcut that was already registered counts as Ok but
// stays out of `newly_registered`, so undoing this call leaves it in place.
HotkeyRegistration register_hotkeys(GlobalHotkeys& service, const HotkeySettings& hotkeys) {
    HotkeyRegistration out;
    auto all = texts(hotkeys);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!*all[i]) continue;
        auto shortcut = parse_shortcut(**all[i]);
        if (!shortcut) {
            out.status[i] = HotkeyStatus::Failed;
            continue;
        }
        if (service.is_registered(*shortcut)) {
            out.status[i] = HotkeyStatus::Ok;
            continue;
        }
        if (auto r = service.register_shortcut(*shortcut); !r) {
            log::app()->warn("could not register {}: {}", **all[i], r.error().to_string());
            out.status[i] = HotkeyStatus::Failed;
            continue;
        }
        out.status[i] = HotkeyStatus::Ok;
        out.newly_registered.push_back(*shortcut);
    }
    return out;
}

void unregister_shortcuts(GlobalHotkeys& service, const std::vector<Shortcut>& shortcuts) {
    for (const auto& s : shortcuts) (void)service.unregister_shortcut(s);
}

std::optional<std::string> hotkey_action(const HotkeySettings& hotkeys, const Shortcut& pressed) {
    static constexpr const char* names[] = {"start", "stop", "pause", "area"};
    auto all = texts(hotkeys);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!*all[i]) continue;
        if (auto s = parse_shortcut(**all[i]); s && *s == pressed) return names[i];
    }
    return std::nullopt;
}

// Unset and unreadable texts are skipped. If start and pause name the same shortcut, pause's text
// is returned.
std::optional<std::string> duplicate_hotkey(const HotkeySettings& hotkeys) {
    std::vector<Shortcut> seen;
    for (const auto* text : texts(hotkeys)) {
        if (!*text) continue;
        auto s = parse_shortcut(**text);
        if (!s) continue;
        for (const auto& earlier : seen)
            if (earlier == *s) return **text;
        seen.push_back(*s);
    }
    return std::nullopt;
}

}  // namespace marbloft
