#pragma once
// The guest side's own English and Turkish texts, chosen by the system's language (LANGUAGE,
// then LANG), not by the studio's language setting, and the guest logo.

#include <QImage>
#include <QString>

#include <string>
#include <string_view>

namespace korvessa {

// The text of a key in the system's language; the key itself when it is not in the table.
// Any thread.
std::string L(std::string_view key);
// The same, for the guest windows' widgets.
inline QString guestText(const char* key) { return QString::fromStdString(L(key)); }

// True when the first language the environment prefers is Turkish (any region).
bool guestTextsAreTurkish();

namespace GuestLogo {
// The 128 x 128 logo carried in the program (shown at 64 x 64); empty when it cannot be read.
const QImage& image();
} // namespace GuestLogo

} // namespace korvessa
