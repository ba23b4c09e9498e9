// Events pushed to every page of every transport. Emitting is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace marbloft {

using Json = nlohmann::ordered_json;

// Whether `name` is a well-formed event name: 1 to 64 of A-Z, a-z, 0-9, `_`, `:`, `.` and `-`.
// Transports write names into their framing as they are (an event stream's `event:` line), so
// a name from outside the program is checked before it is emitted.
bool is_event_name(std::string_view name);

class EventSink {
  public:
    using Listener = std::function<void(const std::string& name, const Json& payload)>;

    // Returns an id for unsubscribe().
    int subscribe(Listener listener);
    void unsubscribe(int id);
    void emit(const std::string& name, const Json& payload = nullptr) const;

  private:
    mutable std::mutex mutex_;
    std::map<int, Listener> listeners_;
    int next_id_ = 1;
};

}  // namespace marbloft
