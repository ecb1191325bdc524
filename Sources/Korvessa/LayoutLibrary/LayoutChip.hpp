#pragma once
// A small clickable schematic of one built-in camera layout: the main source's box, the
// picture-in-picture box in its corner and the layout's name; marked when chosen.

#include <QWidget>

#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class LayoutChip : public QWidget {
public:
    explicit LayoutChip(StageLayout kind, QWidget* parent = nullptr);
    StageLayout kind() const { return kind_; }
    bool chosen = false;
    // A click released inside the chip.
    Signal<StageLayout> onChoose;
    QSize sizeHint() const override { return {96, 84}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    StageLayout kind_;
};

} // namespace korvessa
