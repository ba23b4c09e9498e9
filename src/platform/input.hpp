// The pointer and keyboard state, read at the moment of asking.
#pragma once

#include <cstdint>

#include "core/error.hpp"

namespace marbloft {

struct PointerState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool left_down = false;
};

class Input {
public:
    virtual ~Input() = default;
    virtual Result<PointerState> pointer() = 0;
    virtual Result<bool> escape_down() = 0;
};

}  // namespace marbloft
