#pragma once
// The rotation row of the layer inspector: the angle in degrees, applied while it is typed and
// again when committed, and buttons that turn the layer by 15 or half a degree. Angles add up
// without wrapping. Main thread.

#include <QWidget>

#include <string>

class QLineEdit;
class QPushButton;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class GraphicsDesk;

class RotationInspector final : public QWidget {
public:
    RotationInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    // A whole number when the angle is within 0.05 of one, else one decimal.
    static QString formatRotation(double degrees);

    void load();
    void applyLanguage();
    void applyRotation(bool live);
    void nudgeRotation(double step);

    QLineEdit* rotationField = nullptr;
    QPushButton* rotateLeft = nullptr;
    QPushButton* rotateMinus = nullptr;
    QPushButton* rotatePlus = nullptr;
    QPushButton* rotateRight = nullptr;

private:
    std::optional<double> rotation() const;
    void setRotation(double degrees, bool rewriteField);
    void fillTitles();

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    bool loading_ = false;
};

} // namespace korvessa::graphicseditor
