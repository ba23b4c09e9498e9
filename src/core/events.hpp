// Events pushed to every page of every transport. Emitting is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace marbloft {

using Json = nlohmann::ordered_json;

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
