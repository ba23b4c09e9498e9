// Monitors set by a test.
#pragma once

#include <mutex>
#include <vector>

#include "platform/displays.hpp"

namespace marbloft {

class FakeDisplays final : public Displays {
  public:
    // One 1920x1080 primary monitor at the origin until set_monitors().
    FakeDisplays() : monitors_{{"screen", {0, 0, 1920, 1080}, true}} {}
    Result<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(mutex_);
        return monitors_;
    }
    void set_monitors(std::vector<Monitor> monitors) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
    }

  private:
    std::mutex mutex_;
    std::vector<Monitor> monitors_;
};

}  // namespace marbloft
