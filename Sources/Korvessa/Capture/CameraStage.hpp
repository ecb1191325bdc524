#pragma once
// The large picture of a camera: its frames cut to the slot's crop, and where the visible
// picture lies so that framing views can follow it.

#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/LayoutFramed.hpp"

#include <QLabel>
#include <QWidget>

#include <optional>

namespace korvessa {

class CameraStage : public QWidget, public LayoutFramed {
public:
    explicit CameraStage(QWidget* parent = nullptr);

    FrameDisplayLayer& preview() { return preview_; }
    FrameLayerHost& layers() { return layers_; }
    QLabel& label() { return *label_; }

    Rect crop {0, 0, 1, 1};
    double videoAspect = 16.0 / 9.0;
    // Where the visible picture lies (y up); zero when nothing shows.
    Rect pictureFrame() const { return pictureFrame_; }

    void showMessage(const std::optional<QString>& text);
    std::optional<QString> message() const;
    void refreshPicture();
    void applyLook(const Rect& rect) override;
    bool hasDisplayLayer() const;
    void layoutContents();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FrameDisplayLayer preview_;
    FrameLayerHost layers_ {this};
    QLabel* label_;
    Rect pictureFrame_;
};

} // namespace korvessa
