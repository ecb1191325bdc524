#pragma once
// The compiled text arrays behind L10n, one per language (generated into L10nTable.cpp).

#include <cstddef>

namespace korvessa::l10n_table {

struct Pair {
    const char* key;
    const char* text;
};

struct Language {
    const Pair* pairs;
    std::size_t count;
};

// Indexed by AppLanguage: en, tr, de, fr, es, ar.
extern const Language languages[6];

} // namespace korvessa::l10n_table
