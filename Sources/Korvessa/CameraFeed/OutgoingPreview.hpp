#pragma once
// The view that shows the program as it leaves the studio: black, with the latest program
// picture scaled to fit (letterboxed), shown without a copy. Every shown picture is also sent
// on `onShown` (the larger program window). Main thread only.

#include <QWidget>

#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class OutgoingPreview : public QWidget {
public:
    explicit OutgoingPreview(QWidget* parent = nullptr);

    void show(const PixelBuffer& surface);
    // The last picture shown, to fill a newly opened window at once.
    const PixelBuffer& surface() const { return surface_; }
    Signal<const PixelBuffer&> onShown;

    // Where the picture lands in the view.
    QRectF pictureRect() const;
    // Its size in pixels while shown; empty while hidden. Told on `onShownSize` when it changes.
    QSize shownSize() const;
    Signal<> onShownSize;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    PixelBuffer surface_;
};

} // namespace korvessa
