#include "core/byte_ranges.hpp"

namespace marbloft {

bool ranges_within(std::span<const ByteRange> ranges, std::uint64_t size) {
    for (const auto& [first, last] : ranges) {
        if (first == -1) {
            if (last <= 0 || size == 0) return false;  // the last `last` bytes
            continue;
        }
        if (first < 0 || static_cast<std::uint64_t>(first) >= size) return false;
        if (last == -1) continue;  // to the end
        if (last < first || static_cast<std::uint64_t>(last) >= size) return false;
    }
    return true;
}

}  // namespace marbloft
