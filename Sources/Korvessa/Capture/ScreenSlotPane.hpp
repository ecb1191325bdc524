#pragma once
// One screen slot: the display or application to capture and the zoom of the area sent to
// the program, above the slot's live picture, with a remove button. Controls only report.

#include "Korvessa/Capture/FrameZoom.hpp"
#include "Platform/Signal.hpp"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class ScreenPicture;

// A pop-up menu that tells its owner just before it opens, so the owner can refill it.
class RefillingMenu : public QComboBox {
public:
    using QComboBox::QComboBox;
    Signal<> aboutToOpen;
    void showPopup() override;
};

class ScreenSlotPane : public QWidget {
public:
    ScreenSlotPane(std::string slotID, bool canRemove, bool compact, QWidget* parent = nullptr);
    ~ScreenSlotPane() override;

    const std::string& slotID() const { return slotID_; }
    RefillingMenu& displayMenu() const { return *displayMenu_; }
    QToolButton& removeButton() const { return *removeButton_; }
    FrameZoom& zoom() const { return *zoom_; }
    QToolButton& moreButton() const { return *moreButton_; }
    QToolButton& zoomInButton() const { return *zoomIn_; }
    QToolButton& zoomOutButton() const { return *zoomOut_; }
    QToolButton& resetButton() const { return *reset_; }
    QWidget& settings() const { return *settings_; }
    QWidget* controlRow() const { return row_; }
    QLabel* displayLabel() const { return displayLabel_; }

    // The display menu opens or a display is picked; the zoom, reset and remove buttons.
    Signal<> onMenuOpen, onPick, onZoomIn, onZoomOut, onReset, onRemove;

    // Puts the slot's picture in (the feed keeps owning it).
    void embed(ScreenPicture* picture);
    void applyLanguage();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPane();

    std::string slotID_;
    RefillingMenu* displayMenu_;
    Connection menuLink_;
    QToolButton* removeButton_;
    std::unique_ptr<FrameZoom> zoom_;
    QToolButton* moreButton_;
    QFrame* settings_;
    QLabel* displayLabel_;
    QToolButton* zoomOut_;
    QToolButton* zoomIn_;
    QToolButton* reset_;
    QWidget* row_;
    QPointer<ScreenPicture> embedded_;
};

// Lays its children (slot panes) out in an even grid, first row at the top.
class SlotGrid : public QWidget {
public:
    explicit SlotGrid(QWidget* parent = nullptr) : QWidget(parent) {}
    void layoutPanes();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
};

} // namespace korvessa
