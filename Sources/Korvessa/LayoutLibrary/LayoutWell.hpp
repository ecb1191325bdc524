#pragma once
// The live view of one piece in the custom layout editor: the piece's source cropped to the
// piece's look in the piece's rounded shape, over the source's colour and title, with a control
// bar (zoom out, zoom in, the whole picture, a pan pad) on the selected piece. The well itself
// takes no clicks: the editor under it moves, resizes and rounds the pieces; only the bar answers.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class FrameDisplayLayer;
class FrameLayerHost;
class ScreenPicture;

// A button that acts on the press, drawn as a white symbol.
class LayoutZoomButton : public QWidget {
public:
    LayoutZoomButton(const QString& symbol, const QString& tip, QWidget* parent = nullptr);
    Signal<> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString symbol_;
};

// Dragging on it slides the picture; reports pointer steps in points, y up.
class LayoutPanPad : public QWidget {
public:
    explicit LayoutPanPad(QWidget* parent = nullptr);
    Signal<double, double> onPan;  // dx, dy

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPointF> last_;
};

class LayoutWell : public QWidget {
public:
    // The bar lives on `canvas` above the editor's chrome, so it can take clicks.
    LayoutWell(StageFill fill, QWidget* canvas);
    ~LayoutWell() override;

    const StageFill fill;
    FrameDisplayLayer* preview() const { return preview_.get(); }
    ScreenPicture* screen() const { return screen_; }

    Signal<double> onZoom;  // factor
    Signal<double, double> onPan;  // dx, dy
    Signal<> onReset;

    Rect crop {0, 0, 1, 1};
    double corner = 0;
    bool showsBar = false;
    double contentAspect = 16.0 / 9.0;
    // A mirrored picture (web, slide, media, meeting) is shown.
    bool pictured() const { return !picture_.isNull(); }
    bool titleShown() const { return !pictured(); }
    // The mirrored picture and the unit part of it to show (y up); a null image clears it.
    void setPicture(const QImage& image, Rect part = {0, 0, 1, 1});

    QWidget* bar() const { return bar_; }
    // Zoom out, zoom in, the whole picture.
    const std::vector<LayoutZoomButton*>& buttons() const { return buttons_; }
    // Places the picture, the screen view and the bar for the current size and look.
    void relayout();

    static QColor color(const StageFill& fill);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The layer outlives the host that lists it: the host lets go of it when it goes.
    std::unique_ptr<FrameDisplayLayer> preview_;
    std::unique_ptr<FrameLayerHost> layers_;
    ScreenPicture* screen_ = nullptr;
    QPointer<QWidget> bar_;
    std::vector<LayoutZoomButton*> buttons_;
    LayoutPanPad* pad_ = nullptr;
    // The bar's buttons and pad; the bar goes with the well.
    Connections barLinks_;
    QImage picture_;
    Rect part_ {0, 0, 1, 1};
    QRectF pictureFrame_;
};

} // namespace korvessa
