#pragma once
// The constant text lists behind CutStrings, one per language, indexed like AppLanguage.

#include <array>
#include <span>

namespace korvessa::cut_strings_table {

struct Pair {
    const char* key;
    const char* text;
};

extern const std::array<std::span<const Pair>, 6> languages;

} // namespace korvessa::cut_strings_table
