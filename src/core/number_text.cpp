/*
 * Writes numbers as plain decimal text; doubles take their digits from `std::to_chars` and have
 * the decimal point placed by hand.
 */
#include "core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace marbloft {

std::string number_text(std::int64_t value) {
    return std::to_string(value);
}
std::string number_text(std::uint64_t value) {
    return std::to_string(value);
}

std::string number_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Catches -0.0 as well, which would otherwise keep its sign.
    if (value == 0) return "0";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e-07", then spelled out.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // `atoi` accepts the sign and leading zeros, so "-07" gives -7.
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

    // The decimal point sits after digit index `point` (may be <= 0 or past the end).
    int point = exponent + 1;
    // With "12345" and exponent -7, `point` is -6: six zeros follow "0.", giving 0.00000012345.
    // With "15" and exponent 3, `point` is 4 and two zeros are appended: 1500. With "12345" and
    // exponent 2 the point falls inside: 123.45.
    int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace marbloft
