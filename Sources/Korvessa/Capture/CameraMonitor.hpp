#pragma once
// The small live picture of a camera slot: the camera's frames, the crop frame the operator
// drags over them (zooming into the crop once it settles) and status texts.

#include "Korvessa/Capture/CameraCropOverlay.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/LensFeed.hpp"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace korvessa {

class CameraMonitor : public QWidget {
public:
    static constexpr const char* frameTip =
        "Drag the frame to choose what the virtual camera shows. It fills this panel after a moment. Click it to "
        "adjust again. Double-click to reset.";

    explicit CameraMonitor(QWidget* parent = nullptr);

    FrameDisplayLayer& preview() { return preview_; }
    LensFeed& lensFeed() { return lensFeed_; }
    CameraCropOverlay& framing() { return *framing_; }
    QLabel& label() { return *label_; }
    FrameLayerHost& layers() { return layers_; }

    double videoAspect() const { return videoAspect_; }
    void setVideoAspect(double aspect);

    // The operator chose a crop in the frame; and, told by its controller, whether the frame
    // shows (the crop is not the whole picture).
    Signal<const Rect&> onCrop;
    Signal<bool> onFrameVisibility;
    bool showsFrame = false;

    void showMessage(const std::optional<QString>& text);
    std::optional<QString> message() const;
    // Where the picture lies in the view (y up).
    Rect visiblePicture() const;
    // The crop box in the view (y up).
    Rect cropFrame() const;
    // The frame of the first shown frame-display layer, in widget coordinates.
    std::optional<QRect> frameLayerFrame() const;
    bool hasDisplayLayer() const;

    void layoutContents();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FrameDisplayLayer preview_;
    LensFeed lensFeed_;
    FrameLayerHost layers_ {this};
    CameraCropOverlay* framing_;
    Connections framingLinks_;
    QLabel* label_;
    double videoAspect_ = 16.0 / 9.0;
};

} // namespace korvessa
