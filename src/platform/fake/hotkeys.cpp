/*
 * Keeps shortcuts in plain lists under one mutex and turns press() into handler calls. A shortcut
 * must be registered before press() has any effect.
 */
#include "platform/fake/hotkeys.hpp"

#include <algorithm>

namespace marbloft {

void InMemoryHotkeys::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool InMemoryHotkeys::is_registered(const Shortcut& s) {
    std::lock_guard lock(mutex_);
    return std::ranges::find(registered_, s) != registered_.end();
}

Result<> InMemoryHotkeys::register_shortcut(const Shortcut& s) {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(held_elsewhere_, s) != held_elsewhere_.end())
        return fail("{} is already in use by another program", s.text());
    if (std::ranges::find(registered_, s) != registered_.end())
        return fail("{} is already registered", s.text());
    registered_.push_back(s);
    // Counts successful registrations over the object's lifetime; unregistering does not lower it.
    ++registrations_;
    return {};
}

Result<> InMemoryHotkeys::unregister_shortcut(const Shortcut& s) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(registered_, s);
    if (it == registered_.end()) return fail("{} is not registered", s.text());
    registered_.erase(it);
    return {};
}

void InMemoryHotkeys::hold_elsewhere(const Shortcut& s) {
    std::lock_guard lock(mutex_);
    // Affects later registrations only: a shortcut registered earlier stays registered and still
    // reacts to press().
    held_elsewhere_.push_back(s);
}

void InMemoryHotkeys::press(const Shortcut& s) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (std::ranges::find(registered_, s) == registered_.end()) return;
        // The handler is copied and called after the lock is released, so it may register or
        // unregister shortcuts itself. Calling it under this non-recursive mutex would deadlock.
        handler = handler_;
    }
    if (!handler) return;
    handler(s, true);
    handler(s, false);
}

std::vector<Shortcut> InMemoryHotkeys::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

int InMemoryHotkeys::registration_count() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

}  // namespace marbloft
