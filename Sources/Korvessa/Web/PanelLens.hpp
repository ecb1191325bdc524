#pragma once
// The presenter's magnifier over the shown source pane: a small borderless window that follows the
// mouse and shows the area under it three times larger. Over a camera monitor the camera's own
// frames reach it through the monitor's lens feed; over a web page it magnifies the page's newest
// picture; over any other view (screen, media, slides, documents) a picture of the view. While it
// is shown it is filled again at the program's pace, so moving pictures stay live. It never takes
// the mouse or the focus. Main thread.

#include "Korvessa/Capture/FrameDisplayLayer.hpp"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

namespace korvessa {

class CameraMonitor;

class PanelLens : public QWidget {
public:
    PanelLens();
    ~PanelLens() override;

    // Centres the lens on `point` (in `view`) and fills it from `view`; nothing when `view` is not
    // in a window.
    void showAround(QPoint point, QWidget* view);
    void hideLens();
    // The picture the lens magnifies now (a third of the lens, before enlarging).
    const QImage& picture() const { return image_; }
    QSize lensSize() const { return lensSize_; }

    // Hides the lens when the mouse leaves the view it magnifies, or moves in `window` while
    // `lensOn` answers false. Showing is the caller's (the source panes know where the mouse is).
    void follow(QWidget* window, std::function<bool()> lensOn);
    // The view the lens magnifies now; null when hidden.
    QWidget* view() const { return view_; }
    // The camera monitor whose frames feed the lens; null when none does.
    CameraMonitor* feedMonitor() const;
    // Where a source rectangle `r` (in the view) lies in the lens when `p` is at its centre.
    static QRectF magnified(const QRectF& r, QPointF p, QSizeF lens);

    // No readable pixels, too small, or five samples of the middle row nearly black.
    static bool looksBlank(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();
    void fill();
    bool showCamera(CameraMonitor& monitor);
    // Stops the camera's frames reaching the lens.
    void releaseFeed();

    QImage image_;
    QSize lensSize_;
    bool circle_ = true;
    QPointer<QWidget> view_;
    QPoint point_;
    QPointer<CameraMonitor> feedMonitor_;
    FrameDisplayLayer frames_;
    FrameLayerHost layers_ {this};
    QTimer* refresh_ = nullptr;
};

} // namespace korvessa
