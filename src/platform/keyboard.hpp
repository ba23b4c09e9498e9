// Key state, read at the moment of asking.
#pragma once

#include "core/error.hpp"

namespace marbloft {

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Whether Escape is held down now. Safe to call from any thread.
    virtual Result<bool> escape_down() = 0;
};

}  // namespace marbloft
