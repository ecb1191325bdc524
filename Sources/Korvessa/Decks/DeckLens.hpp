#pragma once
// The presenter's magnifier over a deck canvas: a small view that follows the mouse and shows the
// slide under it three times larger, with the slide's playing clips and animated pictures live,
// from the canvas's lens parts. Its shape and size are the lens style chosen in the settings.
// It never takes the mouse. Main thread only.

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Platform/NotificationCenter.hpp"

#include <QTimer>
#include <QWidget>

#include <optional>

namespace korvessa {

class DeckLens : public QWidget {
public:
    static constexpr double magnification = 3;

    explicit DeckLens(QWidget* parent = nullptr);

    // Shows the lens centred on `point` (canvas coordinates) over `canvas`, filled from its
    // parts; hides it when the canvas gives none.
    void showAround(DeckCanvas& canvas, QPointF point);
    void hideLens();
    bool showing() const { return parts_.has_value() && isVisible(); }
    // Where a rectangle of the canvas lands inside the lens centred on `point`.
    QRectF magnified(const QRectF& rect, QPointF point) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void applyStyle();

    std::optional<DeckCanvas::LensParts> parts_;
    QPointer<DeckCanvas> canvas_;
    QPointF point_;
    bool circle_ = true;
    QTimer live_; // clips and animated pictures move under a still mouse
    NotificationObserver styleChanged_;
};

} // namespace korvessa
