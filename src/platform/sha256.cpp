/*
 * Converts SHA-256 digests to and from hexadecimal text, two digits a byte with the high half
 * first.
 */
#include "platform/sha256.hpp"

namespace marbloft {

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

namespace {

// Returns -1 for anything that is not a hexadecimal digit, which the parser uses as its validity
// test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<Sha256Digest> parse_sha256_hex(std::string_view hex) {
    // Characters are checked before the length, so "12g" reports 'g' at position 2 and not its
    // length.
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (hex_value(hex[i]) >= 0) continue;
        auto byte = static_cast<unsigned char>(hex[i]);
        if (byte >= 0x20 && byte < 0x7F) return fail("invalid character '{}' at position {}", hex[i], i);
        return fail("invalid character \\x{:02x} at position {}", byte, i);
    }
    if (hex.size() != 64) return fail("invalid string length");
    Sha256Digest out{};
    // Every digit is known to be valid here: "3f" gives 3 * 16 + 15 = 63.
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    return out;
}

}  // namespace marbloft
