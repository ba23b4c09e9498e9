/*
 * Parses sizes and rectangles typed by the user, giving nullopt for text that does not fit
 * completely. Both work in a wider type first and check the range before the final cast.
 */
#include "app/cli_values.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/number_text.hpp"
#include "core/text.hpp"

namespace marbloft {

std::optional<std::uint64_t> parse_size(std::string_view text) {
    text = trim(text);
    // Splits number from unit: "1.5 MB" has three leading characters of digits and dot, leaving
    // "mb" after trimming and lowering, so the result is 1.5 * 1e6 = 1500000.
    std::size_t digits = 0;
    while (digits < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        ++digits;
    auto number = parse_f64(text.substr(0, digits));
    if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
    std::string unit = ascii_lower(trim(text.substr(digits)));
    double scale = 0;
    if (unit.empty() || unit == "b")
        scale = 1;
    else if (unit == "kb")
        scale = 1e3;
    else if (unit == "kib")
        scale = 1024;
    else if (unit == "mb")
        scale = 1e6;
    else if (unit == "mib")
        scale = 1024.0 * 1024;
    else
        return std::nullopt;
    const double bytes = std::floor(*number * scale);
    // "0.5B" rounds down to 0 and is refused. The upper limit lies just below 2^64, so the cast
    // cannot overflow.
    if (bytes < 1 || bytes > 1.8e19) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

std::optional<CaptureRect> parse_rect(std::string_view text) {
    std::vector<long long> parts;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view part = trim(text.substr(0, comma));
        long long v = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // The whole part must be consumed, so "10px" fails, and so does the empty part after the
        // last comma of "1,2,3,".
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (parts.size() != 4) return std::nullopt;
    constexpr long long kI32Min = -2147483648LL, kI32Max = 2147483647LL, kU32Max = 4294967295LL;
    for (int i : {0, 1})
        if (parts[i] < kI32Min || parts[i] > kI32Max) return std::nullopt;
    for (int i : {2, 3})
        if (parts[i] < 1 || parts[i] > kU32Max) return std::nullopt;
    return CaptureRect{static_cast<std::int32_t>(parts[0]), static_cast<std::int32_t>(parts[1]),
                       static_cast<std::uint32_t>(parts[2]), static_cast<std::uint32_t>(parts[3])};
}

}  // namespace marbloft
