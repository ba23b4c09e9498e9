// The mouse pointer: where it is and which buttons are down.
#pragma once

#include <cstdint>

#include "core/error.hpp"

namespace marbloft {

struct PointerState {
    std::int32_t x = 0;  // virtual-screen pixels
    std::int32_t y = 0;
    bool left = false;
    bool right = false;
    bool middle = false;
};

class Input {
public:
    virtual ~Input() = default;
    // Safe to call from any thread.
    virtual Result<PointerState> pointer() = 0;
};

}  // namespace marbloft
