/*
 * Clamps requested ranges to the file's size in place, keeping their order and not merging
 * overlaps.
 */
#include "core/byte_ranges.hpp"

#include <algorithm>

namespace marbloft {

bool settle_byte_ranges(std::vector<ByteRange>& ranges, std::uint64_t size) {
    if (ranges.empty()) return true;
    const auto end = static_cast<std::int64_t>(size);
    std::vector<ByteRange> kept;
    for (auto [first, last] : ranges) {
        if (first < 0) {  // the last `last` bytes
            // With size 1000, (-1, 500) becomes (500, 999), and (-1, 5000) is held at 0, giving
            // (0, 999).
            if (last > 0 && end > 0) kept.emplace_back(std::max<std::int64_t>(0, end - last), end - 1);
        } else if (first < end && (last < 0 || last >= first)) {
            kept.emplace_back(first, last < 0 ? end - 1 : std::min(last, end - 1));
        }
    }
    ranges = std::move(kept);
    return !ranges.empty();
}

}  // namespace marbloft
