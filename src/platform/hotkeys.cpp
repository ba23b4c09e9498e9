/*
 * Reads accelerator text into a modifier set plus one canonical key name, and writes it back in a
 * fixed order. parse_shortcut() splits the text at the plus signs, looks up every part but the
 * last as a modifier and hands the last to canonical_key(). Different spellings of one shortcut
 * therefore give equal Shortcut values, and one unknown part rejects the whole text.
 */
#include "platform/hotkeys.hpp"

#include <array>
#include <vector>

#include "core/text.hpp"

namespace marbloft {

namespace {

struct Alias {
    std::string_view name;
    std::string_view canonical;
};

// Names must be lower case, since they are compared with lowered input. "cmdorctrl" means Ctrl
// here, while plain "cmd" means Meta.
constexpr std::array<std::pair<std::string_view, Modifier>, 11> kModifiers{{
    {"ctrl", kCtrl},
    {"control", kCtrl},
    {"cmdorctrl", kCtrl},
    {"commandorcontrol", kCtrl},
    {"alt", kAlt},
    {"option", kAlt},
    {"shift", kShift},
    {"meta", kMeta},
    {"super", kMeta},
    {"cmd", kMeta},
    {"command", kMeta},
}};

// Named keys as a page composes them from KeyboardEvent.key, plus common spellings.
constexpr std::array<Alias, 44> kNamedKeys{{
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"arrowup", "ArrowUp"},
    {"up", "ArrowUp"},
    {"arrowdown", "ArrowDown"},
    {"down", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"left", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},
    {"printscreen", "PrintScreen"},
    {"pause", "Pause"},
    {"scrolllock", "ScrollLock"},
    {"numlock", "NumLock"},
    {"capslock", "CapsLock"},
    {"contextmenu", "ContextMenu"},
    {"mediaplaypause", "MediaPlayPause"},
    {"mediastop", "MediaStop"},
    {"mediatracknext", "MediaTrackNext"},
    {"mediatrackprevious", "MediaTrackPrevious"},
    {"audiovolumeup", "AudioVolumeUp"},
    {"audiovolumedown", "AudioVolumeDown"},
    {"audiovolumemute", "AudioVolumeMute"},
    {"numpadadd", "NumpadAdd"},
    {"numpadsubtract", "NumpadSubtract"},
    {"numpadmultiply", "NumpadMultiply"},
    {"numpaddivide", "NumpadDivide"},
    {"numpaddecimal", "NumpadDecimal"},
    {"numpadenter", "NumpadEnter"},
    {"plus", "+"},
    {"minus", "-"},
    {"comma", ","},
}};

// Gives the one stored spelling of a key, or nothing when it is unknown. Single characters are
// settled first: letters become upper case and other printable ASCII stays as it is, while a
// literal space, control characters and non-ASCII bytes are refused. The space bar has to be
// written as "space".
std::optional<std::string> canonical_key(std::string_view name) {
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if (c > ' ' && c < 0x7F) return std::string(name);
        return std::nullopt;
    }
    std::string lower = ascii_lower(name);
    for (const auto& a : kNamedKeys)
        if (a.name == lower) return std::string(a.canonical);
    // F1..F24 and Numpad0..Numpad9, and "Digit5"/"KeyA" codes.
    auto number_after = [&](std::string_view prefix, int lo, int hi) -> std::optional<int> {
        if (!lower.starts_with(prefix) || lower.size() == prefix.size()) return std::nullopt;
        int n = 0;
        for (char c : std::string_view(lower).substr(prefix.size())) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
            // Stopping as soon as the limit is passed also keeps a long run of digits from
            // overflowing n: "f25" reaches 2, then 25, and is refused.
            if (n > hi) return std::nullopt;
        }
        if (n < lo) return std::nullopt;
        return n;
    };
    if (auto n = number_after("f", 1, 24)) return "F" + std::to_string(*n);
    // Keypad digits keep their prefix, so "Numpad5" and "5" stay different keys, whereas "Digit5"
    // becomes plain "5".
    if (auto n = number_after("numpad", 0, 9)) return "Numpad" + std::to_string(*n);
    if (auto n = number_after("digit", 0, 9)) return std::to_string(*n);
    if (lower.size() == 4 && lower.starts_with("key") && lower[3] >= 'a' && lower[3] <= 'z')
        return std::string(1, static_cast<char>(lower[3] - 'a' + 'A'));
    return std::nullopt;
}

}  // namespace

// Modifiers 5 (Ctrl 1 + Shift 4) with key "R" give "Ctrl+Shift+R". A plus key gives "Ctrl++",
// which parse_shortcut() reads back to the same value.
std::string Shortcut::text() const {
    std::string out;
    for (auto [flag, name] : {std::pair{kCtrl, "Ctrl"}, std::pair{kAlt, "Alt"}, std::pair{kShift, "Shift"},
                              std::pair{kMeta, "Meta"}})
        if (modifiers & flag) out += std::string(name) + "+";
    return out + key;
}

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    // Split on '+'; a trailing "++" means the key itself is the plus sign.
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto plus = rest.find('+');
        // A lone "+" left over is the key itself: "Ctrl++" yields "Ctrl", then the rest "+". In
        // "Ctrl++A" the rest is "+A", which the check for an empty part refuses.
        if (plus == 0 && rest.size() == 1) {
            parts.push_back(rest);
            break;
        }
        if (plus == std::string_view::npos) {
            parts.push_back(rest);
            break;
        }
        if (plus == 0) return std::nullopt;  // empty part in the middle
        parts.push_back(rest.substr(0, plus));
        rest.remove_prefix(plus + 1);
        // Without this, "Ctrl+" would end the loop with "Ctrl" as its last part, hiding that the
        // key is absent.
        if (rest.empty()) return std::nullopt;  // trailing single '+'
    }
    if (parts.empty()) return std::nullopt;

    Shortcut s;
    // With a single part the loop does not run, so a bare "F9" is a valid shortcut without
    // modifiers.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string lower = ascii_lower(parts[i]);
        bool found = false;
        for (auto [name, flag] : kModifiers)
            if (name == lower) {
                // Setting a bit twice changes nothing, so "Ctrl+Control+R" equals "Ctrl+R".
                s.modifiers |= flag;
                found = true;
            }
        if (!found) return std::nullopt;
    }
    // Modifier names are not keys, so "Ctrl+Shift" fails here.
    auto key = canonical_key(parts.back());
    if (!key) return std::nullopt;
    s.key = *key;
    return s;
}

}  // namespace marbloft
