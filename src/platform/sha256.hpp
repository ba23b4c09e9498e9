// SHA-256 over data that arrives in pieces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    Sha256Digest finish();

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256Digest& digest);

// Exactly 64 hexadecimal digits, either case. The error says what is wrong:
// "invalid string length" or "invalid character 'x' at position 7".
Result<Sha256Digest> parse_sha256_hex(std::string_view hex);

}  // namespace marbloft
