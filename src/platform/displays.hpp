// The monitors of the virtual desktop.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/rect.hpp"

namespace marbloft {

struct Monitor {
    std::string name;
    // Position and size in pixels of the virtual desktop.
    CaptureRect bounds;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

class Displays {
  public:
    virtual ~Displays() = default;
    // Every monitor as the system reports them now; fails with the system's reason when the
    // desktop cannot be read.
    virtual Result<std::vector<Monitor>> monitors() = 0;
};

}  // namespace marbloft
