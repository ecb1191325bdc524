#pragma once
// Tells the user, once, that the settings file could not be read: the studio started with its
// standard settings and the old file was kept aside under the name shown.

#include <filesystem>
#include <optional>

class QMessageBox;
class QWidget;

namespace korvessa {

class UserDefaults;

namespace SettingsResetNotice {

// A non-modal notice over `parent` when `defaults` kept a file aside since the last call;
// none otherwise. The notice deletes itself when closed.
QMessageBox* showIfNeeded(UserDefaults& defaults, QWidget* parent);

} // namespace SettingsResetNotice
} // namespace korvessa
