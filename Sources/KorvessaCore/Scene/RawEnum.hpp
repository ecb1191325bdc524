#pragma once
// Enumerations stored as text: each specialises EnumNames with its raw values in case order.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace korvessa {

template <class E> struct EnumNames;

template <class E> constexpr std::string_view rawValue(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a raw value; anything else gives none.
template <class E> constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < EnumNames<E>::names.size(); ++i)
        if (EnumNames<E>::names[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

template <class E> constexpr auto allCases() {
    std::array<E, EnumNames<E>::names.size()> cases {};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace korvessa
