#pragma once
// The live picture of one screen source: each captured frame shown as it is (no copy), fitted
// with black bars and cut to the source's crop, or a one-line message when there is no
// picture. It reports the width-to-height ratio of what it shows.

#include "Korvessa/Capture/LayoutFramed.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace korvessa {

class ScreenPicture : public QWidget, public LayoutFramed {
public:
    explicit ScreenPicture(QWidget* parent = nullptr);

    // One frame (BGRA); main thread.
    void show(const PixelBuffer& surface);
    using QWidget::show;

    // The three message states a feed puts the picture in.
    void showPictureState();
    void showMessage(const QString& text, bool dropSurface);

    double contentAspect() const { return contentAspect_; }
    // The picture's width ÷ height changed by more than 0.01.
    Signal<double> onAspect;
    Rect outputCrop {0, 0, 1, 1};
    // Where the visible (cropped) picture lay after the last layout, y up.
    Rect pictureFrame() const { return pictureFrame_; }
    // The last frame shown: the source's current still.
    const PixelBuffer& lastSurface() const { return lastSurface_; }
    bool hasContents() const { return static_cast<bool>(contents_); }
    QLabel& label() { return *label_; }
    // Where the picture layer lies (widget coordinates).
    QRect pictureLayerFrame() const { return layerFrame_; }

    void applyLook(const Rect& crop) override;
    void layoutContents();
    // Rounds the picture's corners; what lies outside them shows the parent through.
    void setCornerRadius(double radius);
    double cornerRadius() const { return cornerRadius_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    double contentAspect_ = 16.0 / 9.0;
    double cornerRadius_ = 0;
    Rect pictureFrame_;
    PixelBuffer lastSurface_;
    PixelBuffer contents_;
    QRect layerFrame_;
};

} // namespace korvessa
