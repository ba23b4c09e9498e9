// Byte ranges of a file as an HTTP Range header asks for them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace marbloft {

// First and last byte as the header gives them; -1 where one is left out: (-1, n) is the last n
// bytes ("-500"), (n, -1) runs to the end ("100-").
using ByteRange = std::pair<std::int64_t, std::int64_t>;

// Turns the asked ranges into the bytes a file of `size` bytes has: each as (first, last) within
// the file, cut at its end; ranges that name no byte of the file are dropped. False when ranges
// were asked for and none is left (the answer is 416).
bool settle_byte_ranges(std::vector<ByteRange>& ranges, std::uint64_t size);

}  // namespace marbloft
