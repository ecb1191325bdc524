#pragma once
// The settings window's catalogue of pages, the page wrapper every page shares, small builders
// and value labels the pages use, and the handlers that turn a control's value into a setting.

#include "Korvessa/SettingsKit/SettingsForm.hpp"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QScrollArea;
class QWidget;

namespace korvessa {

class UserDefaults;

namespace SettingsCatalogue {

// The thirteen pages, in order, titled in the current language.
std::vector<SettingsForm::Item> settingsItems();
// A page's content in a vertically scrolling document: 48 above, 32 below, a centred column at
// most 640 wide with 36-point side margins.
QScrollArea* settingsTab(const QString& title, QWidget* content);
QWidget* labeledControl(const QString& title, QWidget* control);
QWidget* makeDot();
QLabel* translationIntro();
// A pop-up of (code, name) languages with the stored code (else the fallback) selected.
QComboBox* languageMenu(UserDefaults& defaults, const std::string& savedKey, const std::string& fallback,
                        const std::vector<std::pair<std::string, std::string>>& languages);
// Selects the first item carrying the code; an absent or unknown code leaves the selection.
void selectCode(QComboBox* popup, const std::optional<std::string>& code);

enum class LensShape { circle, square, rectangle };
QString lensSizeTitle(LensShape shape, double size);
QString audioSyncTitle(double ms);
QString originalLevelTitle(double level);
// The translated sound's delay in seconds with one decimal ("2,0 s" in German), or off.
QString syncDelayTitle(double seconds);

} // namespace SettingsCatalogue

namespace SettingsHandlers {

// The selected item's value as text; none without a selection or a text value.
std::optional<std::string> selectedText(const QComboBox* popup);
std::optional<double> selectedNumber(const QComboBox* popup);
// The interface language pop-up: a valid two-letter code becomes the language.
void appLanguageChanged(const QComboBox* popup);
// Text fields store their whole text (empty when none).
void storeText(UserDefaults& defaults, const std::string& key, const QString& text);
// An extra destination check box's tag: the vertical list above 99, the row modulo 100.
struct DestinationRow {
    bool vertical = false;
    int row = 0;
    bool operator==(const DestinationRow&) const = default;
};
DestinationRow destinationRow(int tag);

} // namespace SettingsHandlers
} // namespace korvessa
