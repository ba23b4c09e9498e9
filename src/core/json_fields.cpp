/*
 * Turns JSON values into typed C++ values, refusing a wrong type or an integer out of range
 * instead of converting it. Each `read_value` overload here assigns `out` only on success, so a
 * failed read leaves the caller's value as it was. The unsigned overloads share one range check,
 * and the rectangle reader goes through `required`, which picks the overload from the member's C++
 * type. Parsing comes in two forms, one of which bounds the nesting before the parser runs.
 */
#include "core/json_fields.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace marbloft::json_fields {

namespace {

// Compares at full width before narrowing, so 300 for an 8-bit field is refused (300 > 255) rather
// than wrapped to 44. `bits` serves the error message alone.
template <typename U>
Result<> read_unsigned(const json& v, U& out, std::string_view name, int bits) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) {
            return fail("invalid value for `{}`: {} does not fit an unsigned {}-bit integer", name, n, bits);
        }
        out = static_cast<U>(n);
        return {};
    }
    // The parser stores non-negative integers as unsigned, so from parsed text this branch sees
    // negative ones. A value built in code from a signed int can be non-negative here and needs
    // the same range check.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0) return fail("invalid value for `{}`: {} is negative, expected unsigned integer", name, n);
        // The cast relies on the negative check above: -1 would turn into 18446744073709551615.
        if (static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) {
            return fail("invalid value for `{}`: {} does not fit an unsigned {}-bit integer", name, n, bits);
        }
        out = static_cast<U>(n);
        return {};
    }
    return fail("invalid type for `{}`: expected unsigned integer", name);
}

}  // namespace

Result<> read_value(const json& v, bool& out, std::string_view name) {
    if (!v.is_boolean()) return fail("invalid type for `{}`: expected boolean", name);
    out = v.get<bool>();
    return {};
}

Result<> read_value(const json& v, std::uint8_t& out, std::string_view name) {
    return read_unsigned(v, out, name, 8);
}
Result<> read_value(const json& v, std::uint16_t& out, std::string_view name) {
    return read_unsigned(v, out, name, 16);
}
Result<> read_value(const json& v, std::uint32_t& out, std::string_view name) {
    return read_unsigned(v, out, name, 32);
}
Result<> read_value(const json& v, std::uint64_t& out, std::string_view name) {
    return read_unsigned(v, out, name, 64);
}

Result<> read_value(const json& v, std::int32_t& out, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // 2147483648 is refused here, while -2147483648 takes the signed branch below and fits.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return fail("invalid value for `{}`: {} does not fit a signed 32-bit integer", name, n);
        }
        out = static_cast<std::int32_t>(n);
        return {};
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
            return fail("invalid value for `{}`: {} does not fit a signed 32-bit integer", name, n);
        }
        out = static_cast<std::int32_t>(n);
        return {};
    }
    return fail("invalid type for `{}`: expected integer", name);
}

Result<> read_value(const json& v, double& out, std::string_view name) {
    // Integers count as numbers too, so `30` reads as 30.0.
    if (!v.is_number()) return fail("invalid type for `{}`: expected number", name);
    out = v.get<double>();
    return {};
}

Result<> read_value(const json& v, std::string& out, std::string_view name) {
    if (!v.is_string()) return fail("invalid type for `{}`: expected string", name);
    out = v.get<std::string>();
    return {};
}

Result<> expect_object(const json& v, std::string_view name) {
    if (!v.is_object()) return fail("invalid type for `{}`: expected object", name);
    return {};
}

Result<> read_value(const json& v, CaptureRect& out, std::string_view name) {
    MB_TRY_VOID(expect_object(v, name));
    // Filled in aside, so a bad `height` does not leave `out` with a new x, y and width.
    CaptureRect rect;
    auto read = [&]() -> Result<> {
        MB_TRY_VOID(required(v, "x", rect.x));
        MB_TRY_VOID(required(v, "y", rect.y));
        MB_TRY_VOID(required(v, "width", rect.width));
        MB_TRY_VOID(required(v, "height", rect.height));
        return {};
    };
    // The errors from `read` name just the member, such as `width`; the rectangle's own name is
    // added here.
    MB_TRY_VOID(context(read(), std::string(name)));
    out = rect;
    return {};
}

nlohmann::ordered_json capture_rect_to_json(const CaptureRect& rect) {
    return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

Result<json> parse_text(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

namespace {

// The deepest nesting of arrays and objects in `text`, counting brackets outside strings; stops
// counting once `limit` is passed. Malformed text is left for the parser to report.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // `[{"a":"]"}]` gives 2: the bracket inside the string is not counted.
            deepest = std::max(deepest, ++depth);
            // Stopping at limit + 1 is enough for the caller's comparison.
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closers at depth 0 are passed over; a negative depth would hide the same number of
            // levels opened later.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<json> parse_json_body(std::string_view text) {
    // 64 levels pass, 65 are refused.
    if (nesting_depth(text, max_json_depth) > max_json_depth)
        return fail("the JSON nests arrays and objects deeper than {} levels", max_json_depth);
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // The parser quotes what it last read, which may be the invalid bytes themselves.
        return fail(utf8_lossy(e.what()));
    }
}

}  // namespace marbloft::json_fields
