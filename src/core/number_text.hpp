// Numbers as FFmpeg reads them in arguments and filter graphs.
#pragma once

#include <cstdint>
#include <string>

namespace marbloft {

// Integers in plain decimal.
std::string number_text(std::int64_t value);
std::string number_text(std::uint64_t value);
inline std::string number_text(int value) {
    return number_text(static_cast<std::int64_t>(value));
}
inline std::string number_text(unsigned value) {
    return number_text(static_cast<std::uint64_t>(value));
}

// The shortest decimal that reads back to the same double, never in exponent form,
// without a fraction when whole: 2, 0.5, 0.0000001.
std::string number_text(double value);

}  // namespace marbloft
