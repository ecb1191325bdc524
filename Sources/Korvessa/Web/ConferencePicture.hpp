#pragma once
// The meeting's picture on the stage of live sources: a still, or each meeting frame as it comes
// (held, not copied), fitted with black bars. Main thread.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QImage>
#include <QWidget>

namespace korvessa {

class ConferencePicture : public QWidget {
public:
    explicit ConferencePicture(QWidget* parent = nullptr);

    // A still; a null image or one of 2 pixels or less either way clears the picture.
    void show(const QImage& image);
    // A frame with its crop (unit, origin top left).
    void show(const PixelBuffer& frame, const Rect& crop);
    using QWidget::show;

    bool hasPicture() const { return !still_.isNull() || static_cast<bool>(frame_); }
    // Where the picture lies in the view now.
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage still_;
    PixelBuffer frame_;
    Rect crop_ {0, 0, 1, 1};
};

} // namespace korvessa
