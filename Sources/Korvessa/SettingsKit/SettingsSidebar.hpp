#pragma once
// The list of pages on the left of the settings window: one row per page with its tile and
// title; a click highlights the row and tells the owner.

#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Platform/Signal.hpp"

#include <vector>

class QLabel;

namespace korvessa {

class SettingsSidebarRow : public QWidget {
public:
    explicit SettingsSidebarRow(const SettingsForm::Item& item, QWidget* parent = nullptr);
    ~SettingsSidebarRow() override;

    // Pressed by the pointer or by a screen reader.
    Signal<> onClick;
    bool isSelected() const { return isSelected_; }
    bool hovering() const { return hovering_; }
    void setSelected(bool selected);
    QLabel* label() const { return label_; }
    // The background the row paints now.
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paint();
    bool isSelected_ = false;
    bool hovering_ = false;
    QLabel* label_;
};

class SettingsSidebar : public ThemedView {
public:
    explicit SettingsSidebar(const std::vector<SettingsForm::Item>& items, QWidget* parent = nullptr);

    // A row was clicked (its index).
    Signal<int> onSelect;
    // Highlights a row without calling onSelect; an index past the end changes nothing.
    void select(int index);
    int selected() const { return selected_; }
    const std::vector<SettingsSidebarRow*>& rows() const { return rows_; }
    // The width that shows every page name whole.
    int fittingWidth() const;

private:
    void choose(int index);
    std::vector<SettingsSidebarRow*> rows_;
    int selected_ = 0;
    Connections rowLinks_;
};

} // namespace korvessa
