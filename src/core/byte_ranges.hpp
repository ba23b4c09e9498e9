// Byte ranges of a file as an HTTP Range header asks for them.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace marbloft {

// First and last byte as the header gives them; -1 where one is left out: (-1, n) is the last n
// bytes ("-500"), (n, -1) runs to the end ("100-").
using ByteRange = std::pair<std::int64_t, std::int64_t>;

// Whether every range names bytes that a file of `size` bytes has, so an answer can serve each
// exactly as asked. A range starting at or past the end, running past it, or naming no byte
// cannot be served (the answer is 416).
bool ranges_within(std::span<const ByteRange> ranges, std::uint64_t size);

}  // namespace marbloft
