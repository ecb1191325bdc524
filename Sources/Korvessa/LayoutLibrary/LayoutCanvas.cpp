/*
 * Edits a layout as a list of pieces on a stage, pairing pieces_ and wells_ by index. Changes to
 * the list go through setPieces, which compares the sources with wellFills_, builds new wells if
 * they differ and then puts the wells in place again. A mouse press picks the piece and the kind
 * of drag, and each move works out a fresh list from where the drag began; zoom, pan and reset
 * come in from the wells' signals and end in storeLook. Stage and piece rectangles are computed
 * from the widget's size at each use, so a resize only has to reposition the wells. Stills are
 * fetched again by a timer that exists only while the canvas is shown.
 */
#include "Korvessa/LayoutLibrary/LayoutCanvas.hpp"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/LayoutLibrary/LayoutWell.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/BoardGeometry/LayoutCanvasGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

namespace korvessa {

namespace G = LayoutCanvasGeometry;

namespace {

// Used for drawing and for hit tests. The order matters on a small piece whose corner squares
// overlap: the first match wins, so bottomLeft beats the others.
constexpr ContainerCorner corners[] = {ContainerCorner::bottomLeft, ContainerCorner::bottomRight, ContainerCorner::topLeft,
                                       ContainerCorner::topRight};

// Adds the margin on both sides of each axis: a 10 wide rectangle grown by 6 is 22 wide.
Rect grown(const Rect& r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }
// Edges count as inside, so a point on a border shared by two rectangles is in both.
bool inside(const Rect& r, Point p) { return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY(); }

// The tool strip, in order: symbol, tip key.
struct Tool {
    // Name handed to SymbolImages for the button's icon.
    const char* symbol;
    // Key for L10n::t, and also the button's object name, which therefore stays the same in any
    // language.
    const char* tip;
};
// The constructor walks this table and takes actions[i] for tools[i], so an entry added, removed
// or moved here needs the same change in that list.
constexpr Tool tools[] = {{"xmark", "layoutEditor.cancel"},      {"video", "layoutEditor.addCamera"},
                          {"rectangle.on.rectangle", "layoutEditor.addSlides"}, {"film", "layoutEditor.addMedia"},
                          {"person.2", "layoutEditor.addConference"}, {"globe", "layoutEditor.addWeb"},
                          {"display", "layoutEditor.addScreen"},  {"trash", "layoutEditor.remove"},
                          {"checkmark", "layoutEditor.save"}};

} // namespace

// Draws the selection over the wells and never takes a click.
class LayoutCanvas::Chrome : public QWidget {
public:
    // The widget covers the whole canvas and lies above the wells; without this attribute it would
    // swallow the presses meant for them and for the canvas.
    explicit Chrome(LayoutCanvas* canvas) : QWidget(canvas), canvas_(canvas) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!canvas_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        canvas_->drawChrome(p);
    }

private:
    // Turns null by itself once the canvas is gone, which paintEvent checks before drawing.
    QPointer<LayoutCanvas> canvas_;
};

LayoutCanvas::LayoutCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("layoutCanvas");
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    chrome_ = new Chrome(this);
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName("layoutCanvasTools");
    toolbar_->setAutoFillBackground(true);
    // In the order of tools. connect copies each function, so this local array may end with the
    // constructor.
    const std::function<void()> actions[] = {
        [this] { onCancel(); },
        [this] { add(StageFill::camera("cam1")); },
        [this] { add(StageFill::slide()); },
        [this] { add(StageFill::media()); },
        [this] { add(StageFill::conference()); },
        [this] { add(StageFill::web()); },
        [this] { add(StageFill::screen("scr1")); },
        [this] { removeSelected(); },
        [this] { onSave(); },
    };
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        auto* button = new QToolButton(toolbar_);
        button->setObjectName(QString::fromLatin1(tools[i].tip));
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        connect(button, &QToolButton::clicked, this, actions[i]);
        toolButtons_.push_back(button);
    }
    // Gives the buttons their first texts and icons, so it has to follow the loop that fills
    // toolButtons_.
    applyLanguage();
}

LayoutCanvas::~LayoutCanvas() { releaseWells(); }

// Unbinds the live sources before their views go.
void LayoutCanvas::releaseWells() {
    // The links go first so that no signal from a well being torn down reaches zoom, pan or
    // resetLook.
    wellLinks_.clear();
    for (LayoutWell* well : wells_) {
        // The kind is read from the well's own fill, not from pieces_, which setPieces has already
        // replaced when a rebuild gets here. Unbinding therefore matches what was bound for the
        // old list.
        const auto kind = PictureKind::of(well->fill)->liveView();
        if (live && kind == PictureKind::LiveView::screen) live->unbindScreen(well->fill, well->screen());
        else if (live && kind == PictureKind::LiveView::device) live->unbindCamera(well->fill, well->preview());
        delete well;
    }
    wells_.clear();
}

void LayoutCanvas::applyLanguage() {
    for (std::size_t i = 0; i < toolButtons_.size(); ++i) {
        QToolButton* button = toolButtons_[i];
        const QString tip = qs(L10n::t(tools[i].tip));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        // Drawn in the text colour at each paint, so the symbols read on a dark strip as on a
        // light one, and after a switch between them.
        const QIcon icon = SymbolImages::icon(tools[i].symbol);
        button->setIcon(icon);
        // Without the icon theme the button shows its first letter rather than nothing.
        button->setText(icon.isNull() ? tip.left(1) : QString());
        button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    }
    for (LayoutWell* well : wells_) well->update();
    update();
}

Rect LayoutCanvas::stage() const { return G::stageRect({double(width()), double(height())}, aspect); }

// The index must be in range; pieceInWidget is the checked way in. A piece's rect is in fractions
// of the stage, so the result moves and scales with the widget.
Rect LayoutCanvas::pieceView(std::size_t index) const { return G::pieceView(pieces_[index].rect, stage()); }

Point LayoutCanvas::yUp(QPointF p) const { return BoardSpace::toUnits(p, height()); }

QRectF LayoutCanvas::stageInWidget() const { return BoardSpace::toWidget(stage(), height()); }

QRectF LayoutCanvas::pieceInWidget(std::size_t index) const {
    return index < pieces_.size() ? BoardSpace::toWidget(pieceView(index), height()) : QRectF();
}

bool LayoutCanvas::refreshing() const { return refreshTimer_ && refreshTimer_->isActive(); }

// The selection is left as it is, so a caller that shortens or reorders the list sets selected_
// itself. Fills are compared in order, which makes a mere change of stacking count as a new list
// and rebuild the wells. With equal fills the wells survive, and both drags and the wells' own
// signals rely on that.
void LayoutCanvas::setPieces(std::vector<LayoutPiece> pieces) {
    pieces_ = std::move(pieces);
    std::vector<StageFill> fills;
    for (const LayoutPiece& piece : pieces_) fills.push_back(piece.fill);
    if (fills != wellFills_) {
        wellFills_ = std::move(fills);
        rebuildWells();
    }
    positionWells();
    chrome_->update();
    update();
}

// The index is stored unchecked; drawChrome, removeSelected and the mouse handlers test it against
// pieces_ before use.
void LayoutCanvas::setSelected(std::optional<std::size_t> index) {
    selected_ = index;
    positionWells();
    chrome_->update();
}

void LayoutCanvas::rebuildWells() {
    releaseWells();
    for (const LayoutPiece& piece : pieces_) {
        auto* well = new LayoutWell(piece.fill, this);
        // Looks the well up at the moment of the signal instead of keeping the loop's index. A
        // well not yet in wells_ gives nullopt and its signal is dropped.
        const auto indexOf = [this, well]() -> std::optional<std::size_t> {
            auto found = std::find(wells_.begin(), wells_.end(), well);
            if (found == wells_.end()) return std::nullopt;
            return static_cast<std::size_t>(found - wells_.begin());
        };
        wellLinks_ += well->onZoom.connect([this, indexOf](double f) {
            if (auto i = indexOf()) zoom(*i, f);
        });
        wellLinks_ += well->onPan.connect([this, indexOf](double dx, double dy) {
            if (auto i = indexOf()) pan(*i, dx, dy);
        });
        wellLinks_ += well->onReset.connect([this, indexOf] {
            if (auto i = indexOf()) resetLook(*i);
        });
        const auto kind = PictureKind::of(piece.fill)->liveView();
        if (live && kind == PictureKind::LiveView::screen) live->bindScreen(piece.fill, well->screen());
        else if (live && kind == PictureKind::LiveView::device) live->bindCamera(piece.fill, well->preview());
        well->show();
        wells_.push_back(well);
    }
    // Later wells over earlier ones, all under the selection, the bars and the tool strip.
    for (LayoutWell* well : wells_) well->raise();
    chrome_->raise();
    for (LayoutWell* well : wells_)
        if (well->bar()) well->bar()->raise();
    toolbar_->raise();
    // Covers wells built while the canvas is already visible; on a hidden canvas it does nothing
    // and showEvent starts the timer later.
    ensureRefresh();
    refreshMirrors();
}

void LayoutCanvas::positionWells() {
    // Wells and pieces are matched by index alone, so with unequal counts nothing is placed.
    if (wells_.size() != pieces_.size()) return;
    for (std::size_t i = 0; i < wells_.size(); ++i) {
        LayoutWell* well = wells_[i];
        const LayoutPiece& piece = pieces_[i];
        well->corner = piece.cornerRound;
        // An empty selection equals no index, so then no well shows its bar.
        well->showsBar = selected_ == i;
        if (live && PictureKind::of(piece.fill)->framesDevice()) well->contentAspect = live->cameraAspect(piece.fill);
        // The same choice as baseLook: a piece with a look of its own shows that, another follows
        // its owner's current framing, and the stored crop serves when there is nobody to ask.
        well->crop = !piece.keepsCrop && questions ? questions->seedLook(piece.fill) : piece.crop;
        // Rounds outwards to whole pixels: a span from 10.4 to 20.6 becomes 10 to 21, so the well
        // covers its piece fully.
        const QRect frame = BoardSpace::toWidget(pieceView(i), height()).toAlignedRect();
        if (well->geometry() != frame) well->setGeometry(frame);
        well->relayout();
    }
}

// Runs on each timer tick, when the canvas is shown and after a rebuild. Wells bound to a screen
// or a device are passed over because their pictures arrive through the binding.
void LayoutCanvas::refreshMirrors() {
    for (LayoutWell* well : wells_) {
        const auto kind = PictureKind::of(well->fill)->liveView();
        if (kind != PictureKind::LiveView::lastPicture && kind != PictureKind::LiveView::currentPicture) continue;
        const auto picture = live ? live->picture(well->fill) : std::nullopt;
        if (!picture) {
            // A slide that has gone clears its well; the other sources keep their last picture.
            if (kind == PictureKind::LiveView::currentPicture) well->setPicture(QImage());
            continue;
        }
        const QImage& image = picture->first;
        const Rect& part = picture->second;
        // The shape is that of the shown part, not of the whole image: the left half of a 1920 by
        // 1080 picture gives 960 / 1080, about 0.89. The test keeps the divisor above zero.
        if (image.height() > 1 && part.height > 0)
            well->contentAspect = image.width() * part.width / (image.height() * part.height);
        well->setPicture(image, part);
    }
}

// At most one timer exists, and only while visible; a second call finds refreshTimer_ set and
// returns.
void LayoutCanvas::ensureRefresh() {
    if (!isVisible() || refreshTimer_) return;
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(2000);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refreshMirrors(); });
    refreshTimer_->start();
}

void LayoutCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensureRefresh();
    refreshMirrors();
    // Comes after refreshMirrors, which may have changed a well's contentAspect, so that relayout
    // works with the new shape.
    positionWells();
}

void LayoutCanvas::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    delete refreshTimer_;
    // Must be null again, or ensureRefresh would take the deleted timer for a running one and the
    // next show would get no refresh.
    refreshTimer_ = nullptr;
}

void LayoutCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    toolbar_->setGeometry(0, 0, width(), int(G::stripHeight));
    // A step of 44 with buttons 36 wide leaves gaps of 8; the third button starts at 12 + 88 =
    // 100.
    for (std::size_t i = 0; i < toolButtons_.size(); ++i) toolButtons_[i]->setGeometry(12 + 44 * int(i), 12, 36, 28);
    // Same origin and size as the canvas, which lets drawChrome use canvas coordinates on the
    // chrome's painter.
    chrome_->setGeometry(rect());
    positionWells();
}

void LayoutCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF S = stageInWidget();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    p.drawRoundedRect(S, 8, 8);
    // The hint is a strip 20 pixels high, centred on the stage.
    if (pieces_.empty()) {
        QFont font = p.font();
        font.setPixelSize(15);
        font.setWeight(QFont::Medium);
        p.setFont(font);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(QRectF(S.left(), S.center().y() - 10, S.width(), 20), Qt::AlignCenter, qs(L10n::t("layoutEditor.empty")));
    }
}

void LayoutCanvas::drawChrome(QPainter& p) {
    if (!selected_ || *selected_ >= pieces_.size()) return;
    const LayoutPiece& piece = pieces_[*selected_];
    const Rect R = pieceView(*selected_);
    const double H = height();
    const QRectF r = BoardSpace::toWidget(R, H);
    // Full rounding is half the shorter side: a 200 by 100 piece with cornerRound 0.5 gets a
    // radius of 25.
    const double radius = std::min(r.width(), r.height()) * 0.5 * std::clamp(piece.cornerRound, 0.0, 1.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette().color(QPalette::Highlight), 2.5));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
    for (ContainerCorner c : corners) {
        const QRectF square = BoardSpace::toWidget(G::cornerSquare(R, c), H);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(square);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.45f), 1));
        // The half pixel inset puts the one pixel line inside the white square instead of across
        // its edge.
        p.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QRectF handle = BoardSpace::toWidget(G::roundHandle(R, piece.cornerRound), H);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.98f, 0.72f, 0.12f));
    p.drawEllipse(handle);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(handle.adjusted(1.5, 1.5, -1.5, -1.5));
}

// A source appears once through this path: adding one that is already there selects its piece. A
// new piece has no look of its own, so it follows seedLook until a zoom, pan or reset stores one.
void LayoutCanvas::add(const StageFill& fill) {
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        if (pieces_[i].fill == fill) {
            setSelected(i);
            update();
            return;
        }
    LayoutPiece piece;
    piece.fill = fill;
    piece.rect = PictureKind::of(fill)->addedPlace();
    piece.cornerRound = 0;
    piece.crop = {0, 0, 1, 1};
    piece.keepsCrop = false;
    std::vector<LayoutPiece> next = pieces_;
    next.push_back(piece);
    setPieces(std::move(next));
    setSelected(pieces_.size() - 1);
}

void LayoutCanvas::removeSelected() {
    if (!selected_ || *selected_ >= pieces_.size()) return;
    std::vector<LayoutPiece> next = pieces_;
    next.erase(next.begin() + static_cast<std::ptrdiff_t>(*selected_));
    // Set before setPieces, whose positionWells reads it to show the right bar. The topmost
    // remaining piece becomes selected: of three pieces, removing any one leaves index 1.
    selected_ = next.empty() ? std::nullopt : std::optional<std::size_t>(next.size() - 1);
    setPieces(std::move(next));
}

Rect LayoutCanvas::baseLook(std::size_t index) const {
    const LayoutPiece& piece = pieces_[index];
    return !piece.keepsCrop && questions ? questions->seedLook(piece.fill) : piece.crop;
}

// From here on the piece keeps its own look and no longer follows the source's framing, even after
// a reset to the whole picture. The fill is untouched, so setPieces does not delete the well whose
// signal may be running this call. onFrame comes last, when pieces() already holds the new look.
void LayoutCanvas::storeLook(std::size_t index, const Rect& look) {
    std::vector<LayoutPiece> next = pieces_;
    next[index].crop = look;
    next[index].keepsCrop = true;
    setPieces(std::move(next));
    onFrame();
}

// Scales the look about its centre: factor 0.5 on the whole picture gives {0.25, 0.25, 0.5, 0.5}.
// The clamp comes after, so near an edge the centre may shift.
void LayoutCanvas::zoom(std::size_t index, double factor) {
    if (index >= pieces_.size()) return;
    const Rect b = baseLook(index);
    const double w = b.width * factor, h = b.height * factor;
    storeLook(index, CameraFraming::clamp({b.midX() - w / 2, b.midY() - h / 2, w, h}));
}

void LayoutCanvas::pan(std::size_t index, double dx, double dy) {
    if (index >= pieces_.size() || index >= wells_.size()) return;
    const Rect b = baseLook(index);
    // At least 1, so a well without a size yet cannot cause a division by zero. In a well 200 wide
    // showing half the picture, a drag of 40 moves the look by 40 / 200 * 0.5 = 0.1.
    const double W = std::max(1.0, double(wells_[index]->width())), H = std::max(1.0, double(wells_[index]->height()));
    // The picture follows the pointer: a drag across the whole well moves the look by its width.
    storeLook(index, CameraFraming::clamp({b.x - dx / W * b.width, b.y - dy / H * b.height, b.width, b.height}));
}

void LayoutCanvas::resetLook(std::size_t index) {
    if (index >= pieces_.size()) return;
    storeLook(index, {0, 0, 1, 1});
}

void LayoutCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Point P = yUp(event->position());
    drag_.reset();
    // Records where the drag began but not which piece it belongs to: mouseMoveEvent edits the
    // piece in selected_, so the caller has to set that as well. pieces_ must be in its final
    // order by now, since dragStart_ is read from it.
    const auto start = [&](Drag kind, std::size_t index, ContainerCorner corner) {
        drag_ = kind;
        corner_ = corner;
        dragAnchor_ = P;
        dragStart_ = pieces_[index].rect;
    };
    // The selected piece's handle and corners come first, whatever lies above them.
    if (selected_ && *selected_ < pieces_.size()) {
        const Rect R = pieceView(*selected_);
        // The grab area reaches 6 beyond the drawn handle. It is tried before the corners, so it
        // wins where they overlap.
        if (inside(grown(G::roundHandle(R, pieces_[*selected_].cornerRound), 6), P)) {
            start(Drag::rounding, *selected_, corner_);
        } else {
            for (ContainerCorner c : corners)
                if (inside(grown(G::cornerSquare(R, c), 6), P)) {
                    start(Drag::resizing, *selected_, c);
                    break;
                }
        }
    }
    if (!drag_) {
        // From the top piece down, as later pieces lie over earlier ones. The test runs before the
        // decrement, so n goes from size - 1 to 0 without wrapping round. A piece's corners are
        // tried before its body, and an upper body hides a lower corner.
        for (std::size_t n = pieces_.size(); n-- > 0;) {
            const Rect R = pieceView(n);
            std::optional<ContainerCorner> hit;
            for (ContainerCorner c : corners)
                if (inside(grown(G::cornerSquare(R, c), 6), P)) {
                    hit = c;
                    break;
                }
            if (hit) {
                // A corner press selects the piece but leaves the stacking as it is.
                selected_ = n;
                start(Drag::resizing, n, *hit);
                break;
            }
            if (inside(R, P)) {
                // The pressed piece comes to the top: taken out, then appended.
                std::vector<LayoutPiece> next = pieces_;
                const LayoutPiece piece = next[n];
                next.erase(next.begin() + static_cast<std::ptrdiff_t>(n));
                // Both calls change the list of fills, so the wells are rebuilt and LayoutWell
                // pointers taken earlier are dead. Pressing A in A, B, C gives B, C and then B, C,
                // A, with index 2 selected.
                setPieces(next);
                next.push_back(piece);
                setPieces(std::move(next));
                selected_ = pieces_.size() - 1;
                start(Drag::moving, pieces_.size() - 1, corner_);
                break;
            }
        }
    }
    // A press that hits nothing clears the selection.
    if (!drag_) selected_.reset();
    // selected_ was set directly above, without setSelected, so the bars and the chrome are
    // brought up to date here.
    positionWells();
    chrome_->update();
    update();
}

void LayoutCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_ || !selected_ || *selected_ >= pieces_.size()) return;
    const Rect S = stage();
    if (S.width <= 1 || S.height <= 1) return;
    const Point P = yUp(event->position());
    std::vector<LayoutPiece> next = pieces_;
    LayoutPiece& piece = next[*selected_];
    // Measured from the start of the drag, not from the last move, so clamping leaves no error
    // behind when the pointer goes past an edge and returns. On a stage 800 wide, 80 to the right
    // is dx 0.1, and a piece that began at x 0.2 goes to 0.3.
    const double dx = (P.x - dragAnchor_.x) / S.width, dy = (P.y - dragAnchor_.y) / S.height;
    switch (*drag_) {
    case Drag::rounding: {
        // Works on the rectangle from the start of the drag in stage units and hands back both the
        // place and the rounding.
        const auto shaped = G::roundedShape(G::pieceView(dragStart_, S), S, P);
        piece.rect = shaped.norm;
        piece.cornerRound = shaped.radius;
        break;
    }
    case Drag::moving: piece.rect = G::clamped({dragStart_.x + dx, dragStart_.y + dy, dragStart_.width, dragStart_.height}); break;
    case Drag::resizing: piece.rect = G::resized(dragStart_, corner_, dx, dy); break;
    }
    setPieces(std::move(next));
}

// The moves have already stored the result, so the release only ends the drag.
void LayoutCanvas::mouseReleaseEvent(QMouseEvent*) { drag_.reset(); }

} // namespace korvessa
