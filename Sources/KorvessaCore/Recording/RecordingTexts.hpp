#pragma once
// The user-facing texts of recording (chapter titles, the status dot, the countdown) in the
// six interface languages.

#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <string>
#include <string_view>

namespace korvessa::RecordingTexts {

// The key's text in `language`, else in English, else the key itself.
std::string text(std::string_view key, AppLanguage language);
// The same in the current interface language.
std::string text(std::string_view key);
// A text with one "%d" placeholder filled in.
std::string format(std::string_view key, long long number, AppLanguage language);

} // namespace korvessa::RecordingTexts
