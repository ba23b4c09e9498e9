// Strict decoding of command arguments: a missing or mistyped argument fails the call before
// the command runs.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "core/error.hpp"

namespace marbloft::args {

template <typename T>
constexpr const char* type_name() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_floating_point_v<T>) return "a number";
    else if constexpr (std::is_unsigned_v<T>) return "a non-negative integer";
    else if constexpr (std::is_integral_v<T>) return "an integer";
    else return "an object";
}

// Converts one JSON value; nullopt when its type does not fit T (including integer range).
template <typename T>
std::optional<T> convert(const nlohmann::json& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string()) return v.get<std::string>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (v.is_number()) return v.get<T>();
    } else if constexpr (std::is_integral_v<T>) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
        } else if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_signed_v<T>) {
                if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
            }
        }
    }
    return std::nullopt;
}

// The value of a required argument.
template <typename T>
Result<T> required(const nlohmann::json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end()) return fail("missing argument `{}`", name);
    auto v = convert<T>(*it);
    if (!v) return fail("invalid argument `{}`: expected {}", name, type_name<T>());
    return *v;
}

// An argument that may be absent or null.
template <typename T>
Result<std::optional<T>> optional(const nlohmann::json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    auto v = convert<T>(*it);
    if (!v) return fail("invalid argument `{}`: expected {} or null", name, type_name<T>());
    return std::optional<T>(*v);
}

// An argument that must be present but may be null.
template <typename T>
Result<std::optional<T>> nullable(const nlohmann::json& args, const char* name) {
    if (!args.contains(name)) return fail("missing argument `{}`", name);
    return optional<T>(args, name);
}

}  // namespace marbloft::args
