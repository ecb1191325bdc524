/*
 * Shows one source of a layout in a rounded well, with a small bar for zooming, resetting and
 * panning it. The well only displays and lets the pointer through; the bar is a separate widget on
 * the same canvas, and its buttons and pad send their steps out through the well's signals.
 * Changes of position, size, visibility or picture lead to relayout, which works out the picture
 * frame, places the live view and the bar, and asks for a repaint. Painting then uses the stored
 * frame.
 */
#include "Korvessa/LayoutLibrary/LayoutWell.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

namespace korvessa {

namespace {

// The bar's black rounded backing.
class WellBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.72f));
        p.drawRoundedRect(rect(), 8, 8);
    }
};
} // namespace

// ---- Zoom button --------------------------------------------------------------------------------

LayoutZoomButton::LayoutZoomButton(const QString& symbol, const QString& tip, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    setToolTip(tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
}

void LayoutZoomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The symbol is 13 points, made smaller only when the button is too small for it.
    const QRect area = rect().adjusted(4, 4, -4, -4);
    // A 26 point button leaves 18 inside the margins, so the symbol keeps its 13; a 12 point
    // button leaves 4 and the symbol shrinks to that. The lower bound of 1 keeps the size
    // positive.
    const int side = std::max(1, std::min({13, area.width(), area.height()}));
    const QRect mark(area.x() + (area.width() - side) / 2, area.y() + (area.height() - side) / 2, side, side);
    const QIcon icon = SymbolImages::tinted(symbol_, Qt::white, side);
    if (!icon.isNull()) {
        icon.paint(&p, mark);
        return;
    }
    // Without the icon theme the button still says what it does.
    p.setPen(QPen(Qt::white, 2));
    const QPointF c = QRectF(mark).center();
    const double r = std::min(mark.width(), mark.height()) / 2.0 - 1;
    if (symbol_.startsWith("minus") || symbol_.startsWith("plus")) {
        p.drawLine(QPointF(c.x() - r / 2, c.y()), QPointF(c.x() + r / 2, c.y()));
        if (symbol_.startsWith("plus")) p.drawLine(QPointF(c.x(), c.y() - r / 2), QPointF(c.x(), c.y() + r / 2));
    } else {
        // Qt counts arc angles in sixteenths of a degree, counterclockwise: this starts at the top
        // and runs three quarters of a circle.
        p.drawArc(QRectF(c.x() - r / 1.5, c.y() - r / 1.5, r * 1.33, r * 1.33), 90 * 16, 270 * 16);
    }
}

void LayoutZoomButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Acts on the press: a run of clicks zooms step by step without waiting for releases.
    onClick();
    event->accept();
}

// ---- Pan pad ------------------------------------------------------------------------------------

LayoutPanPad::LayoutPanPad(QWidget* parent) : QWidget(parent) {
    setToolTip(qs(L10n::t("layoutEditor.panTip")));
    setCursor(Qt::OpenHandCursor);
}

void LayoutPanPad::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.16f));
    p.drawRoundedRect(rect(), 5, 5);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, qs(L10n::t("layoutEditor.drag")));
}

void LayoutPanPad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Window coordinates, so the steps stay right even if the pad itself is moved during the drag.
    last_ = event->scenePosition();
    setCursor(Qt::ClosedHandCursor);
}

void LayoutPanPad::mouseMoveEvent(QMouseEvent* event) {
    // Without a left press on the pad there is no starting point and the move is ignored.
    if (!last_) return;
    const QPointF p = event->scenePosition();
    // Window points run down; the look runs up.
    const double dx = p.x() - last_->x(), dy = last_->y() - p.y();
    // Stored before the signal, so each report is the step since the previous one and not the
    // total. Going from 100, 50 to 104, 47 reports 4 and 3.
    last_ = p;
    onPan(dx, dy);
}

void LayoutPanPad::mouseReleaseEvent(QMouseEvent*) {
    last_.reset();
    setCursor(Qt::OpenHandCursor);
}

// ---- Well ---------------------------------------------------------------------------------------

QColor LayoutWell::color(const StageFill& fill) { return BoardSpace::sourceColour(fill); }

// Picks the live view by the source's kind: a device gets a frame layer painted by the well, a
// screen gets a child widget, and other kinds have neither and rely on setPicture.
LayoutWell::LayoutWell(StageFill source, QWidget* canvas) : QWidget(canvas), fill(std::move(source)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    layers_ = std::make_unique<FrameLayerHost>(this);
    const auto live = PictureKind::of(fill)->liveView();
    if (live == PictureKind::LiveView::device) {
        preview_ = std::make_unique<FrameDisplayLayer>();
        layers_->addSublayer(preview_.get());
    } else if (live == PictureKind::LiveView::screen) {
        screen_ = new ScreenPicture(this);
        screen_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A child of the canvas, because a child of the well would share its transparency to the mouse
    // and get no clicks.
    bar_ = new WellBar(canvas);
    auto* zoomOut = new LayoutZoomButton("minus.magnifyingglass", qs(L10n::t("layoutEditor.zoomOut")), bar_);
    auto* zoomIn = new LayoutZoomButton("plus.magnifyingglass", qs(L10n::t("layoutEditor.zoomIn")), bar_);
    auto* whole = new LayoutZoomButton("arrow.counterclockwise", qs(L10n::t("layoutEditor.whole")), bar_);
    // The two factors are reciprocals, 1.25 x 0.8 = 1, so a step in cancels a step out.
    barLinks_ += zoomOut->onClick.connect([this] { onZoom(1.25); });
    barLinks_ += zoomIn->onClick.connect([this] { onZoom(0.8); });
    barLinks_ += whole->onClick.connect([this] { onReset(); });
    buttons_ = {zoomOut, zoomIn, whole};
    auto* pad = pad_ = new LayoutPanPad(bar_);
    barLinks_ += pad->onPan.connect([this](double dx, double dy) { onPan(dx, dy); });
    bar_->hide();
}

// The canvas owns the bar, so it would stay behind with links to a deleted well if it were not
// removed here.
LayoutWell::~LayoutWell() { delete bar_.data(); }

void LayoutWell::setPicture(const QImage& image, Rect part) {
    picture_ = image;
    part_ = part;
    relayout();
}

// Has to run after a change to crop, corner, contentAspect or showsBar, as the frame, the screen
// view and the bar take their values from here.
void LayoutWell::relayout() {
    const double W = width(), H = height();
    const auto placed = CameraFraming::placement(crop, contentAspect, {0, 0, W, H});
    pictureFrame_ = BoardSpace::toWidget(placed.layer, H);
    if (preview_) preview_->setFrame(pictureFrame_.toAlignedRect());
    if (screen_) {
        // A child widget is beyond the well's own clip, so it rounds itself the same way.
        screen_->setCornerRadius(std::min(W, H) * 0.5 * std::clamp(corner, 0.0, 1.0));
        screen_->setGeometry(rect());
        screen_->outputCrop = crop;
        screen_->applyLook(crop);
    }
    if (bar_) {
        // A well 300 wide gets the full 176; one 120 wide gets 92, which is below the 96 needed
        // and hides the bar.
        const double B = std::min(std::max(0.0, W - 28), 176.0);
        // 8 points above the well's bottom edge, in the canvas.
        bar_->setGeometry(QRectF(x() + (W - B) / 2, y() + H - 8 - 30, B, 30).toRect());
        int at = 4;
        for (LayoutZoomButton* button : buttons_) {
            button->setGeometry(at, 2, 26, 26);
            at += 28;
        }
        // The buttons start at 4, 32 and 60, so the pad starts at 88; taking 92 from the width
        // leaves 4 points at the right end.
        pad_->setGeometry(at, 2, std::max(0, int(B) - 92), 26);
        bar_->setVisible(isVisible() && showsBar && B >= 96 && H >= 46);
        if (bar_->isVisible()) bar_->raise();
    }
    update();
}

void LayoutWell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// The bar does not move along with the well, being its sibling, so a move needs a new layout too.
void LayoutWell::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    relayout();
}

void LayoutWell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
}

// Hiding the well does not hide a sibling, so the bar is hidden by hand; relayout brings it back
// on the next show.
void LayoutWell::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (bar_) bar_->hide();
}

void LayoutWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The corner value is a share of half the shorter side: 0.5 in a 200 by 100 well gives 25. The
    // screen view's radius in relayout follows the same formula, and the two must stay equal.
    const double radius = std::min(width(), height()) * 0.5 * std::clamp(corner, 0.0, 1.0);
    QPainterPath clip;
    clip.addRoundedRect(rect(), radius, radius);
    p.setClipPath(clip);
    p.fillRect(rect(), color(fill));
    if (titleShown()) {
        QFont font = p.font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(PictureKind::of(fill)->darkInk() ? Qt::black : Qt::white);
        const QRectF title(4, height() / 2.0 - 10, std::max(0, width() - 8), 20);
        p.drawText(title, Qt::AlignCenter, QFontMetrics(font).elidedText(qs(fill.localizedTitle()), Qt::ElideRight, int(title.width())));
    }
    // Later layers cover earlier ones: the colour and title lie at the bottom, then the live
    // frame, then the still picture.
    layers_->paint(p);
    if (!picture_.isNull()) {
        // Turns the shown part into pixels of this image, so stills of different sizes fill the
        // same frame.
        const Rect from = BoardGeometry::pictureSource(part_, {double(picture_.width()), double(picture_.height())});
        p.drawImage(pictureFrame_, picture_, QRectF(from.x, from.y, from.width, from.height));
    }
}

} // namespace korvessa
