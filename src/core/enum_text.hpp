// Enumerations as texts. Each enumeration has one table, a specialisation of EnumNames beside its
// declaration; every conversion reads it: to text, from text, and the list of choices an error
// names.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace marbloft {

// template <> struct EnumNames<E> {
//     static constexpr std::array<std::pair<E, std::string_view>, N> values{...};
// };
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = requires {
    EnumNames<E>::values;
};

template <NamedEnum E>
constexpr std::string_view to_text(E v) {
    for (auto [value, text] : EnumNames<E>::values)
        if (value == v) return text;
    return EnumNames<E>::values[0].second;
}

// Nullopt when the text is not one of the listed values.
template <NamedEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
    for (auto [value, name] : EnumNames<E>::values)
        if (name == text) return value;
    return std::nullopt;
}

// The choices as a JSON error names them: "\"gif\", \"webm\", \"mp4\"".
template <NamedEnum E>
std::string enum_choices_quoted() {
    std::string out;
    for (auto [value, name] : EnumNames<E>::values) {
        if (!out.empty()) out += ", ";
        out += '"';
        out += name;
        out += '"';
    }
    return out;
}

// The choices as a configuration error names them: "`gif`, `webm` or `mp4`".
template <NamedEnum E>
std::string enum_choices_ticked() {
    std::string out;
    const auto& values = EnumNames<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
        out += '`';
        out += values[i].second;
        out += '`';
    }
    return out;
}

}  // namespace marbloft
