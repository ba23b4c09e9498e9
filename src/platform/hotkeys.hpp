// The system-wide shortcut service: shortcuts as values, and the interface a backend implements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

enum Modifier : std::uint8_t { kCtrl = 1, kAlt = 2, kShift = 4, kMeta = 8 };

// A parsed shortcut: a set of modifiers and one key under its canonical name ("A", "F9",
// "Space", "ArrowUp", "/").
struct Shortcut {
    std::uint8_t modifiers = 0;
    std::string key;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
    // Canonical text: modifiers in the order Ctrl, Alt, Shift, Meta, then the key.
    std::string text() const;
};

// Parses an accelerator text such as "Ctrl+Shift+R", "Alt+F9", "Ctrl+Space", "Meta+ArrowUp".
// Modifier and named-key names are matched ignoring case; a single character is a key of its own.
std::optional<Shortcut> parse_shortcut(std::string_view text);

class GlobalHotkeys {
  public:
    // Called for every press (pressed = true) and release of a registered shortcut, on the
    // service's own thread.
    using Handler = std::function<void(const Shortcut&, bool pressed)>;

    virtual ~GlobalHotkeys() = default;
    virtual void set_handler(Handler handler) = 0;
    virtual bool is_registered(const Shortcut& shortcut) = 0;
    // Fails with the service's reason, e.g. when another program holds the shortcut.
    virtual Result<> register_shortcut(const Shortcut& shortcut) = 0;
    virtual Result<> unregister_shortcut(const Shortcut& shortcut) = 0;
    // Whether presses reach the program while another program has the keyboard; a service that
    // only keeps the shortcuts (no desktop service to take them from) says no.
    virtual bool reaches_background() const { return true; }
};

}  // namespace marbloft
