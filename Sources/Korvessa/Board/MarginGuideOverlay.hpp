#pragma once
// The transparent guide layer of a scene column: distances of the selected container to the
// scene edges, gaps to its neighbours, the grid at tenths while dragging on the editor board and
// the alignment lines snapping found. It draws what the column puts in it and takes no clicks.

#include <optional>
#include <vector>

#include <QWidget>

#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa {

class MarginGuideOverlay : public QWidget {
public:
    explicit MarginGuideOverlay(QWidget* parent = nullptr);

    // All in overlay units (y-up); the overlay is `zoom` pixels a unit.
    std::optional<Rect> boxFrame;
    std::optional<Rect> sceneFrame;
    BoxInsets inset;
    std::vector<NeighborSpan> neighborSpans;
    std::vector<AlignGuide> alignGuides;
    bool showsGrid = false;
    double chromeScale = 1;
    double zoom = 1;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace korvessa
