/*
 * Checks and repairs UTF-8, and splits, trims and parses text without regard to the locale.
 * Validation and repair both rest on `utf8_prefix`, which measures how much of a sequence is
 * present and well-formed. `trim`, `lines` and `tokens` return views into their input, so the
 * caller must keep that text alive while using them. The number parsers accept a text only as a
 * whole.
 */
#include "core/text.hpp"

#include <charconv>

namespace marbloft {

namespace {

// The UTF-8 sequence that starts at bytes[i]: how many bytes its lead byte asks for (0 when the
// byte cannot start a sequence) and how many of them, from the lead on, are there and fit.
struct Utf8Prefix {
    // Both stay 0 for a byte that cannot lead; otherwise `fits` is at least 1 and at most `need`.
    std::size_t need = 0;
    std::size_t fits = 0;
};

Utf8Prefix utf8_prefix(std::string_view bytes, std::size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return {1, 1};
    std::size_t need;
    // The range allowed for the second byte; some lead bytes narrow it below, while later bytes
    // use the full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        // Reached by stray continuation bytes, by C0 and C1 (which could only start overlong
        // forms) and by F5 and above.
        return {};
    }
    std::size_t fits = 1;
    // Stops at the end of the text too, so a sequence cut short gives `fits` < `need`.
    while (fits < need && i + fits < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[i + fits]);
        if (fits == 1 ? (next < lo || next > hi) : (next < 0x80 || next > 0xBF)) break;
        ++fits;
    }
    return {need, fits};
}

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when it is invalid.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    const Utf8Prefix p = utf8_prefix(bytes, i);
    // A truncated sequence counts as invalid, just like a malformed one.
    return p.need != 0 && p.fits == p.need ? p.need : 0;
}

// Length of the invalid sequence starting at bytes[i]: a lead byte together with the
// continuation bytes that still fit it make one U+FFFD, as the standard decoders do.
std::size_t invalid_length(std::string_view bytes, std::size_t i) {
    const Utf8Prefix p = utf8_prefix(bytes, i);
    // E2 82 41 has `need` 3 and `fits` 2, so two bytes are replaced together and the `A` survives.
    // The result is never 0, which keeps the loop in `utf8_lossy` moving.
    return p.need == 0 ? 1 : p.fits;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // U+FFFD in UTF-8. It takes three bytes, so the output can outgrow the reserved size.
            out.append("\xEF\xBF\xBD");
            i += invalid_length(bytes, i);
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes above 0x7F are left alone, so UTF-8 sequences stay intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    // "a\r\nb\n" gives "a" and "b": a final newline adds no empty line, but a blank line in the
    // middle is kept as an empty view.
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::vector<std::string_view> tokens(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // Runs of whitespace are skipped as one, so no token is empty and blank text gives no tokens.
    while ((i = text.find_first_not_of(ws, i)) != std::string_view::npos) {
        auto end = text.find_first_of(ws, i);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::optional<double> parse_f64(std::string_view text) {
    // `from_chars` does not accept a leading plus, so it is removed here; the second check keeps
    // "+-5" from then being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Needs the whole text to be used: "1.5x" is refused, as is an out-of-range "1e400".
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Asking for a digit first refuses "-1" and "++5"; 4294967296 fails below as out of range.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Comparing sizes first avoids making the lowercase copies when the lengths differ.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace marbloft
