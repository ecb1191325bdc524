#pragma once
// Arabic lays the whole interface out right to left; the other languages left to right.

namespace korvessa {

// Sets the application's layout direction from the current language.
void applyLanguageDirection();

} // namespace korvessa
