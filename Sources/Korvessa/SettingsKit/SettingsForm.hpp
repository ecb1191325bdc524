#pragma once
// Builders of the settings pages' shared look: rounded cards of rows split by hairlines, rows
// with fixed insets, secondary notes, right-aligned actions, coloured symbol tiles and a page
// header. Each builder returns a new widget for the caller to place into a layout.

#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Theme/ThemedView.hpp"

#include <QColor>
#include <QIcon>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QWidget;

namespace korvessa {

namespace SettingsForm {

// One settings page: its sidebar row and its header.
struct Item {
    QString title;     // already localised
    QString subtitle;  // already localised
    QString symbol;    // symbol drawn on the page's tile
    QColor tint;       // tile background
    bool startsGroup = false;
    bool operator==(const Item&) const = default;
};

const ThemedColor& cardFill();
const ThemedColor& cardLine();

// Where tiles find their symbol images; the icon theme unless the application installs its
// own symbol table. A null icon leaves the tile without an image.
class Symbols {
public:
    virtual ~Symbols() = default;
    virtual QIcon icon(const QString& symbol) const = 0;
};
// None: the icon theme.
void setSymbols(std::shared_ptr<const Symbols> symbols);
QIcon symbolIcon(const QString& symbol);

QLabel* note(const QString& text);
ThemedStackView* wrap(const std::vector<QWidget*>& views);
ThemedStackView* section(const std::optional<QString>& title, QWidget* footer, const std::vector<QWidget*>& rows);
ThemedStackView* actions(const std::vector<QWidget*>& buttons, QWidget* leading = nullptr);
QWidget* tile(const QString& symbol, const QColor& tint, int side);
ThemedStackView* page(const Item& item, const std::vector<QWidget*>& sections);

// A flexible spacer that soaks up free width in a row.
QWidget* spacer();

} // namespace SettingsForm

// The content widget of a scrolled settings page: pages start at its top.
class SettingsPageDocument : public QWidget {
public:
    explicit SettingsPageDocument(QWidget* page, QWidget* parent = nullptr);
};

} // namespace korvessa
