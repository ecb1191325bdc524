#pragma once
// Tells the user, once each, which stored files could not be read: what the studio kept of
// each (nothing, or every entry that read), why when it was not the contents, and where the old
// file went (or that it was left untouched and will not be written).

#include <string>
#include <vector>

#include "Platform/SettingsSetAside.hpp"

class QMessageBox;
class QWidget;

namespace korvessa::SettingsResetNotice {

// The text of the notices, in the current language, one paragraph each.
std::string text(const std::vector<SettingsSetAside::Notice>& notices);

// A non-modal notice over `parent` of every file kept aside since the last call; none when
// there is none. The notice deletes itself when closed.
QMessageBox* showIfNeeded(QWidget* parent);

} // namespace korvessa::SettingsResetNotice
