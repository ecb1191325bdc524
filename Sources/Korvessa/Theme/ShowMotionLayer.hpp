#pragma once
// A view layer that plays one motion background live: driven by a 30 fps link of its host
// view, drawn at reduced resolution (longer side at most 960 pixels) by the shared motion
// renderer, and idle while the host's window is hidden or covered. It takes no input.

#include <memory>
#include <optional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"

class QTimer;

namespace korvessa {

class ShowMotionLayer : public QWidget, public MotionTarget {
public:
    explicit ShowMotionLayer(QWidget* parent = nullptr);
    ~ShowMotionLayer() override;

    const std::optional<ShowMotionDraw>& motion() const { return motion_; }
    // Shows the layer exactly when there is a motion; starting and stopping is drive()'s.
    void setMotion(std::optional<ShowMotionDraw> motion);

    // Makes `view` the host; runs the link while there is a motion and the view is in a window.
    void drive(QWidget* view);
    // Sizes the drawable for the next frame; true when there is something to draw.
    bool prepare();
    // One link step.
    void tick();

    // Pixels per point; the host's device pixel ratio unless set.
    double contentsScale() const;
    void setContentsScale(double scale) { contentsScale_ = scale; }
    QSize drawableSize() const { return drawableSize_; }
    bool isLinkRunning() const { return link_ != nullptr; }
    const QTimer* link() const { return link_.get(); }
    // The last picture presented.
    const QImage& frame() const { return frame_; }

    std::optional<QSize> nextDrawableSize() override;
    void presentDrawable(QImage picture) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ShowMotionDraw> motion_;
    std::unique_ptr<QTimer> link_;
    QPointer<QWidget> host_;
    std::optional<double> contentsScale_;
    QSize drawableSize_;
    QImage frame_;
};

} // namespace korvessa
