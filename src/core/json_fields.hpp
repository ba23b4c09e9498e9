// Strict reading of JSON members into typed values. A member of the wrong type, a number out of
// range or a missing required member is an error naming the member:
//   "missing field `fps`", "invalid type for `fps`: expected unsigned integer".
// Optional members may be absent or null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/rect.hpp"

namespace marbloft::json_fields {

using nlohmann::json;

Result<> read_value(const json& v, bool& out, std::string_view name);
Result<> read_value(const json& v, std::uint8_t& out, std::string_view name);
Result<> read_value(const json& v, std::uint16_t& out, std::string_view name);
Result<> read_value(const json& v, std::uint32_t& out, std::string_view name);
Result<> read_value(const json& v, std::uint64_t& out, std::string_view name);
Result<> read_value(const json& v, std::int32_t& out, std::string_view name);
Result<> read_value(const json& v, double& out, std::string_view name);
Result<> read_value(const json& v, std::string& out, std::string_view name);
Result<> read_value(const json& v, CaptureRect& out, std::string_view name);

// An enumeration given as one of its texts; `expected` lists them for the error.
template <typename E, typename Parse>
Result<> read_enum(const json& v, E& out, std::string_view name, Parse parse, std::string_view expected) {
    if (!v.is_string()) return fail("invalid type for `{}`: expected string", name);
    auto parsed = parse(v.get_ref<const std::string&>());
    if (!parsed) {
        return fail("invalid value for `{}`: `{}`, expected one of {}", name, v.get_ref<const std::string&>(),
                    expected);
    }
    out = *parsed;
    return {};
}

// Parses JSON text; the error is the parser's message.
Result<json> parse_text(std::string_view text);

// How deep arrays and objects may nest in JSON that comes from outside the program.
inline constexpr int max_json_depth = 64;

// Parses JSON that comes from outside the program (a request body, a command-line argument).
// Copying and printing a value recurse once per level, so text nested deeper than
// max_json_depth is refused before it is parsed. Every failure (malformed text, invalid UTF-8,
// a number too large for a double such as 1e400) is an error, never an exception, and its
// text is valid UTF-8.
Result<json> parse_json_body(std::string_view text);

// Checks that `v` is an object; records call this before reading their members.
Result<> expect_object(const json& v, std::string_view name);

template <typename T>
Result<> read_value(const json& v, std::vector<T>& out, std::string_view name) {
    if (!v.is_array()) return fail("invalid type for `{}`: expected array", name);
    std::vector<T> items(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        MB_TRY_VOID(read_value(v[i], items[i], fmt::format("{}[{}]", name, i)));
    }
    out = std::move(items);
    return {};
}

// A member that must be present (null is a wrong type, not an absence).
template <typename T>
Result<> required(const json& obj, std::string_view name, T& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return fail("missing field `{}`", name);
    return read_value(*it, out, name);
}

// A member that may be absent or null; `out` keeps its value then.
template <typename T>
Result<> optional(const json& obj, std::string_view name, T& out) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return {};
    return read_value(*it, out, name);
}

template <typename T>
Result<> optional(const json& obj, std::string_view name, std::optional<T>& out) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) {
        out.reset();
        return {};
    }
    T value{};
    MB_TRY_VOID(read_value(*it, value, name));
    out = std::move(value);
    return {};
}

nlohmann::ordered_json capture_rect_to_json(const CaptureRect& rect);

}  // namespace marbloft::json_fields
