#include "core/events.hpp"

#include <vector>

namespace marbloft {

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
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, l] : listeners_) targets.push_back(l);
    }
    // Listeners run outside the lock so one may unsubscribe or emit in turn.
    for (const auto& l : targets) l(name, payload);
}

}  // namespace marbloft
