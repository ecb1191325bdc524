/*
 * Draws one saved layout as a small card and turns mouse input on it into pick, drag and open
 * signals. Each piece gets a Host with a child view for its picture: cameras and screens are bound
 * live between attach and detach, other sources show a still kept in stills_ by source token.
 * layoutHosts is the one place that turns the card's size, the crops and the stills into view
 * geometry, so whatever changes one of these calls it. Under the views paintEvent draws each piece
 * as a coloured block with a mark, which is what shows where a view is hidden. Rectangles are y-up
 * until BoardSpace::toWidget flips them.
 */
#include "Korvessa/LayoutLibrary/LayoutCard.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

namespace korvessa {

namespace {

// The view that carries one piece's live picture, clipped to the piece.
class PieceView : public QWidget {
public:
    // Clicks pass through to the card, whose handlers tell a pick from a drag.
    explicit PieceView(QWidget* parent) : QWidget(parent), layers(this) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    FrameLayerHost layers;
    // Null when the source has no still; then only the layers are painted.
    QImage still;
    // May reach past the view when the crop shows just a part of the picture; the clip in
    // paintEvent cuts off the rest.
    QRectF stillFrame;  // widget pixels
    // The part of the still to draw, in fractions of the image; pictureSource turns it into
    // pixels.
    Rect stillPart {0, 0, 1, 1};
    double radius = 2;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), radius, radius);
        // Set before either picture is drawn, so live layers and still are both cut to the rounded
        // corners.
        p.setClipPath(clip);
        layers.paint(p);
        if (!still.isNull()) {
            const Rect from = BoardGeometry::pictureSource(stillPart, {double(still.width()), double(still.height())});
            p.drawImage(stillFrame, still, QRectF(from.x, from.y, from.width, from.height));
        }
    }
};
} // namespace

// One per piece, at the same index as in layout_.pieces. At most one of camera and screen is set,
// depending on the source's live view; with neither, the piece relies on a still.
struct LayoutCard::Host {
    StageFill source = StageFill::web();
    // A child of the card, deleted by Qt with it.
    PieceView* view = nullptr;
    // Owned here and only listed in the view's layers, so it has to be taken out of them before it
    // is freed.
    std::unique_ptr<FrameDisplayLayer> camera;
    // A child widget of the view, deleted with it.
    ScreenPicture* screen = nullptr;
};

// Builds the views but binds no source; live pictures start with attach. The views are created in
// the order of the pieces, so later ones lie on top, as they do when the card is painted.
LayoutCard::LayoutCard(ShowLayout layout, LayoutLivePictures* live, QWidget* parent)
    : QWidget(parent), layout_(std::move(layout)), live_(live) {
    setToolTip(qs(layout_.title));
    for (const auto& piece : layout_.pieces) {
        auto host = std::make_unique<Host>();
        host->source = piece.fill;
        host->view = new PieceView(this);
        // This local is the kind of live view and hides the parameter of the same name; the source
        // of pictures is live_.
        const auto live = PictureKind::of(piece.fill)->liveView();
        if (live == PictureKind::LiveView::device) {
            host->camera = std::make_unique<FrameDisplayLayer>();
            host->view->layers.addSublayer(host->camera.get());
        } else if (live == PictureKind::LiveView::screen) {
            host->screen = new ScreenPicture(host->view);
        }
        hosts_.push_back(std::move(host));
    }
}

// The views outlive hosts_, because the QWidget base deletes its children after the members are
// gone. Each camera layer therefore leaves its view's layers here, before its Host frees it.
LayoutCard::~LayoutCard() {
    detach();
    for (auto& host : hosts_)
        if (host->camera) host->view->layers.removeSublayer(host->camera.get());
}

// The attached_ flag pairs each bind with one unbind, so repeated calls do no harm. The source and
// target given here are the ones detach gives back.
void LayoutCard::attach() {
    if (attached_) return;
    attached_ = true;
    for (auto& host : hosts_) {
        if (host->camera && live_) live_->bindCamera(host->source, host->camera.get());
        if (host->screen && live_) live_->bindScreen(host->source, host->screen);
    }
    layoutHosts();
}

void LayoutCard::detach() {
    if (!attached_) return;
    attached_ = false;
    for (auto& host : hosts_) {
        if (host->camera && live_) live_->unbindCamera(host->source, host->camera.get());
        if (host->screen && live_) live_->unbindScreen(host->source, host->screen);
        // Flushed after the unbinding, and also when there is no live_ to unbind from.
        if (host->camera) host->camera->flush(true);
    }
}

// Stills are keyed by source, so pieces that show the same source share one. A null image drops
// the still, and the layout pass then hides a view that has no live picture either.
void LayoutCard::setPicture(const StageFill& source, const QImage& image, Rect part) {
    if (image.isNull()) stills_.erase(source.token());
    else stills_[source.token()] = {image, part};
    layoutHosts();
}

void LayoutCard::refreshPictures() {
    if (!live_) return;
    for (auto& host : hosts_) {
        // Devices and screens show live; the others a still of their picture.
        const auto live = PictureKind::of(host->source)->liveView();
        if (live == PictureKind::LiveView::device || live == PictureKind::LiveView::screen) continue;
        // A source that has no picture just now keeps its previous still; only setPicture with a
        // null image clears one.
        if (auto picture = live_->picture(host->source)) stills_[host->source.token()] = *picture;
    }
    layoutHosts();
}

// Fits the layout's shape into the space above the captions: 34 is kept free below, or 50 with
// source chips, 12 above and 10 at each side. A 200 by 150 card without chips leaves 180 by 104, a
// ratio of about 1.73. A 4:3 layout is narrower, so it takes the full height and is about 139
// wide; a 16:9 one takes the full width and is 101.25 high.
Rect LayoutCard::stageBox() const {
    const double CW = width(), CH = height();
    const double B = showsSourceChips ? 50 : 34;
    const Rect A {10, B, CW - 20, CH - B - 12};
    const double a = layout_.aspect > 0.1 ? layout_.aspect : 16.0 / 9.0;
    // With next to no height the width alone is compared, which avoids dividing by zero.
    const bool wider = A.height > 1 ? A.width / A.height > a : A.width > a;
    if (wider) return {A.midX() - a * A.height / 2, B, a * A.height, A.height};
    return {10, A.midY() - A.width / a / 2, A.width, A.width / a};
}

// Scales the piece's fractions to the stage box: in a box 180 wide starting at 10, x 0.5 and width
// 0.5 give 100 and 90. Both sides are at least 1, so a tiny piece still has an area.
Rect LayoutCard::pieceRect(const LayoutPiece& piece) const {
    const Rect S = stageBox();
    return {S.minX() + piece.rect.x * S.width, S.minY() + piece.rect.y * S.height, std::max(piece.rect.width * S.width, 1.0),
            std::max(piece.rect.height * S.height, 1.0)};
}

void LayoutCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutHosts();
}

// Depends on the card's size and on stills_, so it runs after a resize, an attach and each change
// of stills.
void LayoutCard::layoutHosts() {
    for (std::size_t i = 0; i < hosts_.size() && i < layout_.pieces.size(); ++i) {
        const LayoutPiece& piece = layout_.pieces[i];
        Host& host = *hosts_[i];
        const Rect r = pieceRect(piece);
        host.view->setGeometry(BoardSpace::toWidget(r, height()).toAlignedRect());
        // The same radius as in paintEvent, so the picture covers the coloured block exactly at
        // the corners. A 90 by 60 piece with cornerRound 0.5 gets 15; without rounding it is 2.
        host.view->radius = piece.cornerRound > 0 ? piece.cornerRound * std::min(r.width, r.height) * 0.5 : 2;
        // A piece without a look of its own shows the whole picture.
        const Rect crop = piece.keepsCrop ? piece.crop : Rect {0, 0, 1, 1};
        double aspect = live_ ? live_->cameraAspect(piece.fill) : 16.0 / 9.0;
        auto still = stills_.find(piece.fill.token());
        if (!PictureKind::of(piece.fill)->framesDevice() && still != stills_.end() && still->second.first.height() > 0)
            aspect = double(still->second.first.width()) / still->second.first.height();
        // In the piece's own space, starting at 0, 0. The flip below therefore uses the piece's
        // height and not the card's.
        const auto placed = CameraFraming::placement(crop, aspect, {0, 0, r.width, r.height});
        const QRectF layer = BoardSpace::toWidget(placed.layer, r.height);
        if (host.camera) host.camera->setFrame(layer.toAlignedRect());
        if (host.screen) {
            // The screen widget fills the piece and applies the crop itself, whereas a camera
            // layer is given the already placed frame.
            host.screen->setGeometry(0, 0, int(r.width), int(r.height));
            host.screen->applyLook(crop);
        }
        const bool hasStill = still != stills_.end();
        host.view->still = hasStill ? still->second.first : QImage();
        host.view->stillPart = hasStill ? still->second.second : Rect {0, 0, 1, 1};
        host.view->stillFrame = layer;
        const bool live = host.camera || host.screen;
        // A view with nothing to show is hidden, so the colour and mark painted by the card
        // beneath stay visible.
        host.view->setVisible(live || hasStill);
        host.view->update();
    }
}

void LayoutCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double H = height();
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF R = rect().adjusted(1, 1, -1, -1);
    const float fill = chosen ? 0.18f : 0.14f;
    p.setBrush(QColor::fromRgbF(fill, fill, fill));
    p.setPen(chosen || onAir ? QPen(accent, 2) : QPen(QColor(255, 255, 255, 20), 1));
    p.drawRoundedRect(R, 10, 10);
    const Rect box = stageBox();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.06f, 0.06f, 0.06f));
    p.drawRoundedRect(BoardSpace::toWidget(box, H), 4, 4);
    for (const auto& piece : layout_.pieces) {
        const Rect r = pieceRect(piece);
        const double radius = piece.cornerRound > 0 ? piece.cornerRound * std::min(r.width, r.height) * 0.5 : 2;
        p.setBrush(BoardSpace::sourceColour(piece.fill));
        p.drawRoundedRect(BoardSpace::toWidget(r, H), radius, radius);
        LayoutMark::draw(p, piece.fill, BoardSpace::toWidget(r, H));
    }
    QFont small = font();
    small.setPointSizeF(10);
    small.setWeight(QFont::DemiBold);
    if (onAir) {
        const QString text = qs(L10n::t("library.onAir"));
        const QFontMetricsF m(small);
        const double tw = m.horizontalAdvance(text), th = m.height();
        // Sized by its text with 5 to spare at the left and right, and kept 4 from the top and
        // right edges of the stage box.
        const Rect badge {box.maxX() - tw - 14, box.maxY() - th - 8, tw + 10, th + 4};
        p.setBrush(accent);
        p.drawRoundedRect(BoardSpace::toWidget(badge, H), 4, 4);
        p.setFont(small);
        p.setPen(Qt::white);
        p.drawText(BoardSpace::toWidget(badge, H), Qt::AlignCenter, text);
    }
    QFont titleFont = font();
    titleFont.setPointSizeF(12);
    titleFont.setWeight(onAir ? QFont::DemiBold : QFont::Normal);
    p.setFont(titleFont);
    p.setPen(palette().color(QPalette::WindowText));
    // Leaves 12 free on each side, and 28 more when the shortcut stands at the right; a longer
    // title ends in an ellipsis.
    const QRectF titleRect = BoardSpace::toWidget({12, 8, width() - (shortcut ? 52.0 : 24.0), 18}, H);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont).elidedText(qs(layout_.title), Qt::ElideRight, titleRect.width()));
    if (shortcut) {
        QFont f = font();
        f.setPointSizeF(11);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(palette().color(QPalette::PlaceholderText));
        const QString text = QStringLiteral("⇧") + QString::number(*shortcut);
        const double w = QFontMetricsF(f).horizontalAdvance(text);
        p.drawText(BoardSpace::toWidget({width() - w - 12, 9, w, 18}, H), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    if (showsSourceChips) {
        QFont f = font();
        f.setPointSizeF(9);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        const QFontMetricsF m(f);
        double x = 10;
        // One chip per source, in order of first appearance, however many pieces use it.
        std::vector<StageFill> seen;
        for (const auto& piece : layout_.pieces) {
            if (std::find(seen.begin(), seen.end(), piece.fill) != seen.end()) continue;
            seen.push_back(piece.fill);
            const QString text = qs(piece.fill.localizedTitle());
            const Rect chip {x, 28, m.horizontalAdvance(text) + 10, m.height() + 4};
            // The first chip that does not fit ends the row, so narrower ones after it are left
            // out too. A text 30 wide makes a chip of 40, and the next one starts at 10 + 40 + 4 =
            // 54.
            if (chip.maxX() > width() - 8) break;
            const QRectF at = BoardSpace::toWidget(chip, H);
            if (litSources.contains(piece.fill.token())) {
                p.setPen(Qt::NoPen);
                p.setBrush(accent);
                p.drawRoundedRect(at, 4, 4);
                p.setPen(Qt::white);
            } else {
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(QColor(255, 255, 255, 89), 1));
                p.drawRoundedRect(at, 4, 4);
                p.setPen(palette().color(QPalette::PlaceholderText));
            }
            p.drawText(at, Qt::AlignCenter, text);
            x = chip.maxX() + 4;
        }
    }
}

void LayoutCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // In window coordinates, the same as the points onDrag passes on, so they keep their meaning
    // when the pointer leaves the card.
    press_ = event->scenePosition().toPoint();
    moved_ = false;
}

void LayoutCard::mouseMoveEvent(QMouseEvent* event) {
    if (!press_) return;
    const QPoint at = event->scenePosition().toPoint();
    // There is no threshold: a move of one pixel makes the press a drag, and it stays one even if
    // the pointer comes back to where it started.
    if (at != *press_) moved_ = true;
    if (moved_) onDrag(at);
}

void LayoutCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !press_) return;
    // The press state is cleared before a signal goes out, so a handler finds the card idle.
    press_.reset();
    if (moved_) {
        moved_ = false;
        onDragEnd();
        return;
    }
    onPick();
}

// Qt sends press, release, double click, release. The first release has already sent onPick; this
// override leaves press_ unset, so the second release does not send another.
void LayoutCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) onOpen();
}

namespace LayoutMark {

void draw(QPainter& p, const StageFill& source, const QRectF& rect) {
    const double s = std::min(rect.width(), rect.height());
    // Too small for a readable mark. This return comes before the save, while the exits below each
    // restore the painter once.
    if (s < 12) return;
    p.save();
    const auto kind = PictureKind::of(source);
    if (kind->mark() != PictureKind::Mark::symbol) {
        // The badge is 0.42 of the shorter side, up to 46: for a side of 100 it is 42 wide and
        // about 35 high. Half its height is 0.42 * e, which centres it on the piece.
        const double e = std::min(0.42 * s, 46.0);
        const QRectF badge(rect.center().x() - 0.5 * e, rect.center().y() - 0.42 * e, e, 0.84 * e);
        p.setPen(Qt::NoPen);
        if (kind->mark() == PictureKind::Mark::deckBadge) {
            p.setBrush(QColor::fromRgbF(0.83f, 0.28f, 0.14f));
            p.drawRoundedRect(badge, 0.16 * e, 0.16 * e);
            QFont f = p.font();
            f.setPixelSize(std::max(1, int(0.56 * e)));
            f.setWeight(QFont::Black);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(badge, Qt::AlignCenter, QStringLiteral("P"));
        } else {
            // A play triangle on a rounded square.
            p.setBrush(QColor(255, 255, 255, 220));
            p.drawRoundedRect(badge, 0.16 * e, 0.16 * e);
            QPainterPath play;
            const QPointF c = badge.center();
            // The triangle runs from -0.15 to 0.25 of the badge size, shifted right because its
            // weight lies towards the upright side; that puts its centroid close to the middle.
            play.moveTo(c + QPointF(-0.15 * e, -0.22 * e));
            play.lineTo(c + QPointF(0.25 * e, 0));
            play.lineTo(c + QPointF(-0.15 * e, 0.22 * e));
            play.closeSubpath();
            // Filled with the source's own colour, so on the card the triangle looks cut out of
            // the pale badge.
            p.fillPath(play, BoardSpace::sourceColour(source));
        }
        p.restore();
        return;
    }
    // Follows the piece up to 36: a side of 50 gives 31, and from about 59 on the size stays the
    // same.
    const int side = std::max(1, int(std::min(0.62 * s, 36.0)));
    const QIcon icon = SymbolImages::tinted(QString::fromStdString(kind->markSymbol()), Qt::white, side);
    // Without an icon the piece keeps just its plain colour.
    if (!icon.isNull()) {
        QRectF target(0, 0, side, side);
        target.moveCenter(rect.center());
        icon.paint(&p, target.toAlignedRect());
    }
    p.restore();
}

} // namespace LayoutMark
} // namespace korvessa
