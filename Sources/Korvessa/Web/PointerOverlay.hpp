#pragma once
// The presenter's pointer drawn over a local view in the look in use. It lets every click through
// to the view below and redraws when the look changes.

#include "Platform/NotificationCenter.hpp"

#include <QWidget>

#include <optional>

namespace korvessa {

class PointerOverlay : public QWidget {
public:
    explicit PointerOverlay(QWidget* parent = nullptr);

    bool showsPointer = false;
    std::optional<QPointF> hotSpot;  // in this view's coordinates

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NotificationObserver lookChanged_;
};

} // namespace korvessa
