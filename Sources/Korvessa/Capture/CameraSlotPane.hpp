#pragma once
// One camera slot in the main window's camera strip: device, resolution, shape and zoom
// controls above the camera's monitor, a badge with what the camera really sends, the look
// button with its quick menu, and the remove button. It holds no capture logic: each control
// reports through its callback and the owner reads the choice from the control.

#include "Korvessa/Capture/CameraLiveInfo.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class CameraMonitor;

class CameraSlotPane : public QWidget {
public:
    CameraSlotPane(std::string slotID, bool canRemove, bool compact, QWidget* parent = nullptr);
    ~CameraSlotPane() override;

    const std::string& slotID() const { return slotID_; }
    QComboBox& deviceMenu() const { return *deviceMenu_; }
    QComboBox& resolutionMenu() const { return *resolutionMenu_; }
    SourceShapeSwitch& shapeControl() const { return *shapeControl_; }
    QToolButton& removeButton() const { return *removeButton_; }
    QToolButton& filterButton() const { return *filterButton_; }
    QToolButton& moreButton() const { return *moreButton_; }
    QToolButton& zoomInButton() const { return *zoomIn_; }
    QToolButton& zoomOutButton() const { return *zoomOut_; }
    QToolButton& resetButton() const { return *reset_; }
    QWidget& settings() const { return *settings_; }
    QLabel& liveBadge() const { return *liveBadge_; }
    QWidget& monitorHost() const { return *monitorHost_; }
    QWidget* controlRow() const { return row_; }

    // A camera, a resolution or a shape is picked; the zoom, reset and remove buttons.
    Signal<> onPick, onPickResolution, onShape, onZoomIn, onZoomOut, onReset, onRemove;

    // Puts the slot camera's monitor into the pane (the camera keeps owning it).
    void embed(CameraMonitor* monitor);
    void pinAspect(double ratio);
    std::optional<double> pinnedAspect() const { return pinnedAspect_; }
    void showLive(const CameraLiveInfo& info);
    void applyLanguage();

    // The look menu as the look button opens it (the caller owns it).
    QMenu* buildFilterMenu();
    void showFilters();
    // Picks the portrait file; a file dialog unless a picker is handed in (tests). Borrowed, it
    // outlives the pane.
    struct PortraitPicker {
        virtual ~PortraitPicker() = default;
        virtual std::optional<QString> portraitFile() = 0;
    };
    void setPortraitPicker(PortraitPicker* picker) { portraitPicker_ = picker; }
    // How the look button is drawn now.
    bool filterButtonLit() const { return filterLit_; }
    QColor badgeColour() const { return badgeColour_; }

    static QString formatName(const std::string& code);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PortraitPicker* portraitPicker_ = nullptr;
    void layoutPane();
    void layoutMonitor();
    void refreshFilterButton();
    void setBadgeColour(const QColor& colour);
    void toggleEffect(const QString& effect);
    void pickBackdrop(const QString& backdrop);
    void portraitOff();
    void pickPortraitPreset(const QString& identifier);
    void pickPortraitFile();
    void allFiltersOff();
    void moreFilterSettings();

    std::string slotID_;
    bool canRemove_;
    bool compact_;
    QComboBox* deviceMenu_;
    QComboBox* resolutionMenu_;
    SourceShapeSwitch* shapeControl_;
    QToolButton* zoomOut_;
    QToolButton* zoomIn_;
    QToolButton* reset_;
    QToolButton* removeButton_;
    QToolButton* filterButton_;
    NotificationObserver looksObserver_;
    QToolButton* moreButton_;
    QFrame* settings_;
    QWidget* monitorHost_;
    QPointer<QWidget> embedded_;
    std::optional<double> pinnedAspect_;
    QLabel* deviceLabel_;
    QLabel* resolutionLabel_;
    QLabel* liveBadge_;
    QWidget* row_;
    bool filterLit_ = false;
    QColor badgeColour_;
};

} // namespace korvessa
