#pragma once
// Row builders the settings pages share. Each control is named after the setting it stores,
// so the studio's tests and tools find it by key.

#include <QString>
#include <QVariant>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace korvessa::SettingsRows {

QString l10n(const char* key);
// A row of a label, a flexible gap and the control.
QWidget* labeled(const QString& title, QWidget* control);
// A row of a label and a field that takes the rest of the width.
QWidget* fieldRow(const QString& title, QWidget* field);
// A check box bound to a Boolean setting: shows the stored value (`fallback` when it is absent
// or not a Boolean), stores every change, then calls `changed`.
QCheckBox* check(const std::string& key, const QString& title, bool fallback, std::function<void(bool)> changed = {});
// A pop-up of (title, value) items named `key`, with `selected` chosen when present; `chosen`
// gets the chosen item's value.
QComboBox* popup(const std::string& key, const std::vector<std::pair<QString, QVariant>>& items,
                 const QVariant& selected, std::function<void(const QVariant&)> chosen);
// A text field bound to a text setting, stored when editing ends.
QLineEdit* field(const std::string& key, const QString& placeholder, std::function<void(const std::string&)> changed = {});
QPushButton* button(const QString& title, std::function<void()> clicked);
// Views side by side (or stacked), without margins, `spacing` apart.
QWidget* line(const std::vector<QWidget*>& views, int spacing, bool vertical = false);
// The note of a page or action whose part is not in this build, the same on every page.
QLabel* notAvailable();
// A row that shows a stored setting's value as text.
QWidget* storedValue(const std::string& key, const QString& title);

} // namespace korvessa::SettingsRows
