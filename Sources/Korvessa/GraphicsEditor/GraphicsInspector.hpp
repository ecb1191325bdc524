/*
 * Declares the widget that holds the desk's inspector sections and hands them out as plain
 * pointers, through which the desk calls a section's own operations, such as applying a picked
 * background.
 */
#pragma once
// The desk's inspector: the sections for the selected layer, refilled from the store whenever
// the desk reloads. Main thread.

#include <QString>
#include <QWidget>

class QLabel;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

// Names are enough here because the sections are held by pointer; code that calls into one
// includes that section's header.
class GraphicsDesk;
class BackgroundInspector;
class CountdownInspector;
class LayerTextInspector;
class MotionImageInspector;
class PackagePanel;
class PlateInspector;
class RotationInspector;
class TextStyleInspector;
class TransitionInspector;

// Keeps references to the desk and the store, so both must outlive it.
class GraphicsInspector final : public QWidget {
public:
    GraphicsInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    void load();
    void applyLanguage();

    // Set once in the constructor and owned through Qt's parent tree, so callers must not delete
    // them.
    RotationInspector* rotation = nullptr;
    MotionImageInspector* motion = nullptr;
    LayerTextInspector* layerText = nullptr;
    TextStyleInspector* textStyle = nullptr;
    CountdownInspector* countdown = nullptr;
    BackgroundInspector* background = nullptr;
    TransitionInspector* transition = nullptr;
    PlateInspector* plate = nullptr;
    PackagePanel* package = nullptr;
    QLabel* layerHeading = nullptr;
    QLabel* layerKind = nullptr;  // the selected layer's title
    QLabel* backgroundHeading = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    // The full title, empty without a selected layer; layerKind may show it shortened.
    QString layerKindText_;
};

} // namespace korvessa::graphicseditor
