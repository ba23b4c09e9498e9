// Values typed on the command line, read the same way by every subcommand.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/rect.hpp"

namespace marbloft {

// "2MiB", "500KB", "1.5MB", "123456", "800B": bytes (KB and MB are powers of 1000, KiB and MiB of 1024).
std::optional<std::uint64_t> parse_size(std::string_view text);

// "X,Y,WIDTH,HEIGHT" in pixels: a signed 32-bit corner and a size of at least 1 by 1.
std::optional<CaptureRect> parse_rect(std::string_view text);

}  // namespace marbloft
