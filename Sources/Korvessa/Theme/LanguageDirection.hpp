#pragma once
// Arabic lays the whole interface out right to left; the other languages left to right. Qt's
// own words (its file dialog, its standard buttons) follow the studio's language too.

namespace korvessa {

// Sets the application's layout direction from the current language.
void applyLanguageDirection();
// Installs Qt's own translation for the current language from the translations the system's Qt
// has (none for English, none where the system lacks it: Qt's English then).
void applyQtTranslation();

} // namespace korvessa
