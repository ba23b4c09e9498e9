/*
 * Checks event names and delivers events to subscribed listeners. One mutex guards the listener
 * table and the id counter, and emit holds it only while copying the listeners.
 */
#include "core/events.hpp"

#include <vector>

namespace marbloft {

bool is_event_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == ':' || c == '.' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

int EventSink::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void EventSink::unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventSink::emit(const std::string& name, const Json& payload) const {
    // Because these are copies, a listener unsubscribed after the lock is released is still called
    // for this event, so what it captures must outlive that call.
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, l] : listeners_) targets.push_back(l);
    }
    // Listeners run outside the lock so one may unsubscribe or emit in turn.
    for (const auto& l : targets) l(name, payload);
}

}  // namespace marbloft
