/*
 * Stacks source views, graphics and a standby picture in one widget and computes where each goes.
 * Views come in through the constructor, the attach methods and setSlideHost, and are kept in maps
 * by id or in single fields. relayout() reads the public fields and takes one of two paths: the
 * pieces of customLayers through placePiece(), or a main and a corner view through place().
 * applyGraphics() runs per frame and fills the picture views beneath and above the sources; it
 * stores the overlay rectangles so that relayout() can place them again without a new frame.
 */
#include "Korvessa/OutputWindows/StageBoard.hpp"

#include <QPainter>
#include <QGraphicsOpacityEffect>
#include <QPainterPath>
#include <QRegion>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/LayoutFramed.hpp"
#include "Korvessa/OutputWindows/BrandStandby.hpp"
#include "Korvessa/Theme/ShowMotionLayer.hpp"
#include "Korvessa/OutputWindows/WidgetCellMask.hpp"
#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"

namespace korvessa {

// A view that shows one picture (or part of it), stretched or fitted, and takes no clicks.
class StageBoard::PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Nothing is erased before painting, so a null image or a fitted picture's margins let the
        // widgets beneath show through.
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QImage image;
    Rect part {0, 0, 1, 1};  // y up
    bool fit = false;
    // With neither flag set the picture is stretched; fit is tested first, so it wins if both are
    // set.
    bool fill = false;  // aspect fill (crop) rather than stretch
    double opacity = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        if (image.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(opacity);
        const Rect from = BoardGeometry::pictureSource(part, {double(image.width()), double(image.height())});
        QRectF source(from.x, from.y, from.width, from.height);
        QRectF target = rect();
        if ((fit || fill) && source.height() > 0 && target.height() > 0) {
            // Compares the aspects to see which side limits. For a 1920x1080 source in a 1440x1080
            // target, a is 1.78 and b is 1.33: fit gives 1440x810, centred with 135 pixels free
            // above and below, while fill keeps the target and cuts the source to its middle 1440
            // columns. The height checks above keep both divisions from dividing by zero.
            const double a = source.width() / source.height(), b = target.width() / target.height();
            if (fit) {
                const QSizeF size = a > b ? QSizeF(target.width(), target.width() / a) : QSizeF(target.height() * a, target.height());
                QRectF r(QPointF(), size);
                r.moveCenter(target.center());
                target = r;
            } else if (a > b) {
                const double w = source.height() * b;
                source = QRectF(source.center().x() - w / 2, source.y(), w, source.height());
            } else {
                const double h = source.width() / b;
                source = QRectF(source.x(), source.center().y() - h / 2, source.width(), h);
            }
        }
        p.drawImage(target, image, source);
    }
};

// The standby widget must exist, as it is used here and in relayout() without a null check; a null
// source view is skipped. The graphics widgets are created before the sources are reparented, so
// the sources land above them in the stacking order.
StageBoard::StageBoard(QWidget* web, QWidget* camera, QWidget* screen, QWidget* media, QWidget* conference,
                       BrandStandby* standby, QWidget* parent)
    : QWidget(parent), standby_(standby), webHost_(web), mediaHost_(media), conferenceHost_(conference) {
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    cameraHosts_["cam1"] = camera;
    screenHosts_["scr1"] = screen;
    gfxBack_ = new PictureView(this);
    gfxMotionHost_ = new QWidget(this);
    gfxMotionHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    gfxMotion_ = new ShowMotionLayer(gfxMotionHost_);
    gfxBrand_ = new PictureView(gfxMotionHost_);
    gfxFront_ = new QWidget(this);
    gfxFront_->setAttribute(Qt::WA_TransparentForMouseEvents);
    gfxFront_->hide();
    gfxBack_->hide();
    // Bottom to top: standby, graphics background, motion, the sources, the overlays.
    standby_->setParent(this);
    // Reparenting puts a widget on top of its new siblings, so the standby is sent to the bottom
    // explicitly.
    standby_->lower();
    gfxBack_->stackUnder(gfxMotionHost_);
    for (QWidget* view : {web, camera, screen, media, conference}) {
        if (!view) continue;
        view->setParent(this);
        // Changing a widget's parent hides it, hence the show() after it; the same pair recurs in
        // attach() and setSlideHost().
        view->show();
    }
    gfxFront_->raise();
    resize(1440, 1080);
}

StageBoard::~StageBoard() {
    // The source views belong to their slots and panes: they leave with the board, not die.
    std::vector<QWidget*> hosted {webHost_, mediaHost_, conferenceHost_, slideHost_.data()};
    for (auto* hosts : {&cameraHosts_, &screenHosts_, &elementHosts_})
        for (auto& [id, view] : *hosts) hosted.push_back(view.data());
    for (QWidget* view : hosted)
        if (view && view->parentWidget() == this) {
            view->hide();
            view->setParent(nullptr);
        }
}

// Attaching the view already held under the id changes nothing and skips the layout. A different
// view takes over the slot, and the old one is released only if it is still a child of this board.
// The new view must not be null.
void StageBoard::attach(std::map<std::string, QPointer<QWidget>>& hosts, const std::string& id, QWidget* view) {
    auto found = hosts.find(id);
    if (found != hosts.end() && found->second == view) return;
    if (found != hosts.end() && found->second && found->second->parentWidget() == this) found->second->setParent(nullptr);
    hosts[id] = view;
    view->setParent(this);
    view->show();
    relayout();
}

void StageBoard::attachCamera(const std::string& id, QWidget* view) { attach(cameraHosts_, id, view); }
void StageBoard::attachScreen(const std::string& id, QWidget* view) { attach(screenHosts_, id, view); }
void StageBoard::attachElement(const std::string& id, QWidget* view) { attach(elementHosts_, id, view); }

namespace {
// Drops the map entry even when its view has already been deleted or moved elsewhere; an unknown
// id is ignored.
void detach(std::map<std::string, QPointer<QWidget>>& hosts, const std::string& id, QWidget* board) {
    auto found = hosts.find(id);
    if (found == hosts.end()) return;
    if (found->second && found->second->parentWidget() == board) found->second->setParent(nullptr);
    hosts.erase(found);
}
} // namespace

void StageBoard::detachCamera(const std::string& id) {
    // The permanent slot keeps its entry, but the layout still runs.
    if (id != "cam1") detach(cameraHosts_, id, this);
    relayout();
}
void StageBoard::detachScreen(const std::string& id) {
    if (id != "scr1") detach(screenHosts_, id, this);
    relayout();
}
void StageBoard::detachElement(const std::string& id) {
    detach(elementHosts_, id, this);
    relayout();
}

// Passing null takes the slide view off the board. The outgoing view loses its mask and opacity
// effect first, so it doesn't carry the board's look to its next parent.
void StageBoard::setSlideHost(QWidget* view) {
    if (view == slideHost_) return;
    if (slideHost_) {
        clearChrome(slideHost_);
        if (slideHost_->parentWidget() == this) slideHost_->setParent(nullptr);
    }
    slideHost_ = view;
    if (view) {
        view->setParent(this);
        view->show();
    }
    relayout();
}

void StageBoard::clearChrome(QWidget* view) {
    if (!view) return;
    view->clearMask();
    // Also wipes the mask name stored on the view, so maskName() reads empty and can't claim a
    // mask that is gone.
    WidgetCellMask::forget(*view);
    // Setting a null effect deletes the old one. The cast limits this to opacity effects; any
    // other kind stays on the view.
    if (qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) view->setGraphicsEffect(nullptr);
}

Rect StageBoard::contentRect() const { return BoardGeometry::stageContent({double(width()), double(height())}, contentAspect); }

// Places a view for a built-in layout. An unusable rectangle hides the view and strips its mask,
// which is how callers take a view out of the layout.
void StageBoard::place(QWidget* view, const Rect& r, bool rounded) {
    if (!view) return;
    if (!BoardGeometry::usable(r)) {
        view->hide();
        clearChrome(view);
        return;
    }
    view->setGeometry(BoardSpace::toWidget(r, height()).toRect());
    view->show();
    // A built-in layout shows its views whole.
    if (qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) view->setGraphicsEffect(nullptr);
    WidgetCellMask::forget(*view);
    if (rounded) {
        QPainterPath path;
        // The path is in the view's own coordinates and uses its size, so the geometry has to be
        // set before this.
        path.addRoundedRect(QRectF(QPointF(), view->size()), 10, 10);
        view->setMask(QRegion(path.toFillPolygon().toPolygon()));
    } else {
        view->clearMask();
    }
}

QWidget* StageBoard::viewFor(const StageFill& source) const {
    // Each view is found by the source it shows; a source without one (a guest) has none here.
    const std::pair<StageFill, QWidget*> single[] = {
        {StageFill::web(), webHost_}, {StageFill::slide(), slideHost_}, {StageFill::media(), mediaHost_}, {StageFill::conference(), conferenceHost_}};
    for (const auto& [shown, view] : single)
        if (shown == source) return view;
    using Slots = std::map<std::string, QPointer<QWidget>>;
    // The same id may exist in several maps, for example a camera and an element with equal ids.
    // Rebuilding the fill from the map's own kind and comparing it with the source settles which
    // map is meant. A deleted view comes back as null.
    const std::pair<const Slots*, StageFill (*)(std::string)> slotted[] = {
        {&cameraHosts_, &StageFill::camera}, {&screenHosts_, &StageFill::screen}, {&elementHosts_, &StageFill::elem}};
    for (const auto& [hosts, fill] : slotted)
        if (const auto found = hosts->find(source.id()); found != hosts->end() && fill(source.id()) == source) return found->second.data();
    return nullptr;
}

// Places one custom piece in three steps: geometry, then mask, then opacity. The mask needs the
// new size, and the opacity step must come last because an image mask lives in the same effect
// object.
void StageBoard::placePiece(QWidget* view, const LayoutPiece& piece, const Rect& r) {
    if (!BoardGeometry::usable(r)) {
        view->hide();
        clearChrome(view);
        return;
    }
    view->setGeometry(BoardSpace::toWidget(r, height()).toRect());
    view->show();
    const double k = BoardGeometry::pieceCorner(piece, r);
    // The shape the program cuts, with the piece's own style and feathered edges, in the view's
    // own pixels; the mask is rebuilt only when what it is made of changes.
    WidgetCellMask host(*view);
    // A cut shape or a feather takes precedence over rounded corners; the corner radius is used
    // only when the piece has neither.
    if (piece.mask != ShowImageMask::none || !piece.feather.isZero()) {
        const Rect content = contentRect();  // the feathers are shares of the content
        EdgeFeather feather = piece.feather;
        // Turns shares into pixels: a left feather of 0.1 on content 1440 wide becomes 144.
        feather.left *= content.width;
        feather.right *= content.width;
        feather.bottom *= content.height;
        feather.top *= content.height;
        ShowGraphicRaster::cutCell(host, piece.mask, feather, piece.maskStyle);
    } else if (k > 0.5) {
        // Clears an earlier image mask and its stored name before the plain region is set;
        // otherwise the old picture would go on shaping the view.
        host.removeMask();
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(), view->size()), k, k);
        view->setMask(QRegion(path.toFillPolygon().toPolygon()));
    } else {
        host.removeMask();
        view->clearMask();
    }
    // The piece's opacity; a fully opaque view without a feathered mask carries no effect.
    const double alpha = std::clamp(piece.opacity, 0.0, 1.0);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    // An effect that is already there is reused, since replacing it would throw away the image
    // mask it may hold. Values from 0.999 up count as opaque.
    if (alpha < 0.999) {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(view);
            view->setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha);
    } else if (effect && WidgetCellMask::holdsImageMask(*view)) {
        effect->setOpacity(1);
    } else if (effect) {
        view->setGraphicsEffect(nullptr);
    }
}

void StageBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Recomputes the layout from the current fields and size, so it can be called repeatedly. The
// standby and graphics layers cover the content rectangle, not the whole board; what lies outside
// it keeps the black background.
void StageBoard::relayout() {
    const Rect r = contentRect();
    const QRect content = BoardSpace::toWidget(r, height()).toRect();
    standby_->setGeometry(content);
    gfxBack_->setGeometry(content);
    gfxMotionHost_->setGeometry(content);
    gfxFront_->setGeometry(content);
    // These two are children of the motion host, so they take its local rectangle starting at 0,0
    // rather than the content position on the board.
    gfxMotion_->setGeometry(gfxMotionHost_->rect());
    gfxBrand_->setGeometry(gfxMotionHost_->rect());
    gfxMotion_->setContentsScale(window() ? window()->devicePixelRatioF() : 2);
    layoutOverlays();
    const Rect none {0, 0, 0, 0};
    if (customLayers) {
        // Hidden first; a view placed again keeps its mask when nothing it is made of changed.
        std::vector<QWidget*> views {webHost_, slideHost_.data(), mediaHost_, conferenceHost_};
        for (auto& [id, view] : cameraHosts_) views.push_back(view);
        for (auto& [id, view] : screenHosts_) views.push_back(view);
        for (auto& [id, view] : elementHosts_) views.push_back(view);
        for (QWidget* view : views)
            if (view) view->hide();
        // Set when a large piece is placed, so the standby beneath it needn't be drawn.
        bool covered = false;
        for (const auto& piece : *customLayers) {
            const auto drawn = PictureKind::of(piece.fill)->drawnBy();
            // A skipped piece leaves its view hidden from the step above, unless another piece
            // shows the same view.
            if ((drawn == PictureKind::DrawnBy::page && !showsWeb) || (drawn == PictureKind::DrawnBy::document && !showsSlide))
                continue;
            // Without a fit value the frame comes from the piece's box alone; that happens when
            // the piece doesn't fit or no Fits object was set.
            const std::optional<double> fit = piece.fit && fits_ ? std::optional(fits_->fitAspect(piece)) : std::nullopt;
            const Rect frame = BoardGeometry::pieceFrame(piece, r, fit);
            // There is one view per source, so if two pieces name the same source, the later one
            // decides where it goes.
            QWidget* view = viewFor(piece.fill);
            if (!view) continue;
            if (piece.keepsCrop)
                if (auto* framed = dynamic_cast<LayoutFramed*>(view)) framed->applyLook(piece.crop);
            placePiece(view, piece, frame);
            if (frame.width > 2) {
                // Raising in list order puts later pieces above earlier ones.
                view->raise();
                // Both sides must exceed 0.85 of the unit range: 0.9 by 0.9 hides the standby, 0.9
                // by 0.8 leaves it visible.
                if (piece.rect.width > 0.85 && piece.rect.height > 0.85) covered = true;
            }
        }
        // Masks are cleared after the loop and not when hiding, so a view that was placed again
        // keeps its mask. isHidden() reads the view's own flag and works while the board itself
        // isn't on screen.
        for (QWidget* view : views)
            if (view && view->isHidden()) clearChrome(view);
        // The pieces were raised above the overlays, so the overlay layer goes back on top.
        gfxFront_->raise();
        standby_->setVisible(!covered);
        return;
    }
    const auto stage = BoardGeometry::builtinStage({double(width()), double(height())});
    QWidget* camera = viewFor(StageFill::camera("cam1"));
    QWidget* main = nullptr;
    QWidget* corner = nullptr;
    switch (kind) {
    case StageLayout::web: main = webHost_; break;
    case StageLayout::slide: main = slideHost_; break;
    case StageLayout::slideWithWeb: main = slideHost_, corner = webHost_; break;
    case StageLayout::webWithSlide: main = webHost_, corner = slideHost_; break;
    case StageLayout::camera: main = camera; break;
    case StageLayout::slideWithCamera: main = slideHost_, corner = camera; break;
    case StageLayout::webWithCamera: main = webHost_, corner = camera; break;
    case StageLayout::cameraWithSlide: main = camera, corner = slideHost_; break;
    case StageLayout::cameraWithWeb: main = camera, corner = webHost_; break;
    }
    // The visibility switches are tested before the role, so a web or slide view that is switched
    // off gets the empty rectangle even as the main view, and the standby then appears.
    auto rectFor = [&](QWidget* view) -> Rect {
        if (view == webHost_ && !showsWeb) return none;
        if (view == slideHost_ && !showsSlide) return none;
        if (view == main) return stage.main;
        if (view == corner) return stage.corner;
        return none;
    };
    // Just the corner view gets rounded edges; the main view fills its rectangle.
    place(webHost_, rectFor(webHost_), corner == webHost_);
    if (slideHost_) place(slideHost_, rectFor(slideHost_), corner == slideHost_);
    if (camera) place(camera, rectFor(camera), corner == camera);
    for (auto& [id, view] : cameraHosts_)
        if (id != "cam1") place(view, none, false);
    for (auto& [id, view] : screenHosts_) place(view, none, false);
    place(mediaHost_, none, false);
    place(conferenceHost_, none, false);
    standby_->setVisible(!(main && rectFor(main).width > 2));
    // The main view is raised first so that the corner picture ends up over it, with the overlays
    // above both.
    if (main && rectFor(main).width > 2) main->raise();
    if (corner && rectFor(corner).width > 2) corner->raise();
    gfxFront_->raise();
}

// ---- Graphics ---------------------------------------------------------------------------------

void StageBoard::applyGraphics(const ShowGfxFrame& frame, const Rect& content) {
    gfxMotion_->setMotion(frame.backgroundMotion);
    gfxMotion_->drive(this);
    if (gfxBrand_->image.cacheKey() != frame.brand.cacheKey() || gfxBrand_->image.isNull() != frame.brand.isNull()) {
        gfxBrand_->image = frame.brand;
        gfxBrand_->setVisible(!frame.brand.isNull());
    }
    gfxBrand_->opacity = frame.brandOpacity;
    gfxBrand_->update();
    const bool fits = frame.backgroundFit == ShowFitMode::fit;
    if (frame.backgroundVideo) {
        // The address of the first plane identifies the video picture; while it stays the same, no
        // new image is made. The buffer is stored beside the image made from it and let go when
        // the background becomes a still or nothing.
        const void* token = frame.backgroundVideo.plane(0).data();
        if (token != backToken_) {
            videoBuffer_ = frame.backgroundVideo;
            gfxBack_->image = imageOf(videoBuffer_, QSize(videoBuffer_.width(), videoBuffer_.height()));
            backToken_ = token;
        }
    } else if (!frame.backgroundImage.isNull()) {
        videoBuffer_ = {};
        // The still's cache key shares the token field with the video address, so a switch between
        // the two kinds normally shows as a change.
        const void* token = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(frame.backgroundImage.cacheKey()));
        if (token != backToken_) {
            gfxBack_->image = frame.backgroundImage;
            backToken_ = token;
        }
    } else {
        videoBuffer_ = {};
        gfxBack_->image = QImage();
        // A null token makes the next picture count as new.
        backToken_ = nullptr;
    }
    // One of the two flags is on, so the background is letterboxed or cropped, not stretched.
    gfxBack_->fit = fits;
    gfxBack_->fill = !fits;
    gfxBack_->part = frame.backgroundCrop;
    gfxBack_->opacity = frame.backgroundOpacity;
    gfxBack_->setVisible(!gfxBack_->image.isNull());
    gfxBack_->update();

    // Overlays: the stamp names each picture by its cache key and its place; pictures are
    // replaced only when it changes, places follow every frame.
    std::string stamp;
    for (const auto& overlay : frame.overlays)
        stamp += std::to_string(static_cast<long>(overlay.rect.x)) + "x" + std::to_string(static_cast<long>(overlay.rect.y)) +
                 ":" + std::to_string(overlay.image.cacheKey());
    const std::size_t n = frame.overlays.size();
    const bool changed = stamp != overlayStamp_;
    if (changed) {
        overlayStamp_ = stamp;
        // Counts stamp changes, including pure moves, not newly created views. The pool grows to
        // the largest number of overlays seen and doesn't shrink; spare views are hidden further
        // down.
        ++overlayRebuilds_;
        while (overlays_.size() < n) overlays_.push_back(new PictureView(gfxFront_));
    }
    overlayRects_.clear();
    for (std::size_t i = 0; i < overlays_.size(); ++i) {
        PictureView* view = overlays_[i];
        if (i < n) {
            if (changed) view->image = frame.overlays[i].image;
            view->part = frame.overlays[i].look;
            overlayRects_.push_back(frame.overlays[i].rect);
            view->show();
            view->update();
        } else {
            view->hide();
        }
    }
    // Kept with the rectangles because layoutOverlays() needs the content they were measured in
    // when the board is resized between frames.
    overlayContent_ = content;
    layoutOverlays();
    gfxFront_->setVisible(n > 0);
}

// Maps the stored canvas rectangles into the overlay layer. The flip from y up uses that layer's
// height, not the board's, as the overlay views are its children.
void StageBoard::layoutOverlays() {
    const Size front {double(gfxFront_->width()), double(gfxFront_->height())};
    for (std::size_t i = 0; i < overlayRects_.size() && i < overlays_.size(); ++i) {
        const Rect placed = BoardGeometry::overlayFrame(overlayRects_[i], overlayContent_, front);
        overlays_[i]->setGeometry(BoardSpace::toWidget(placed, front.height).toRect());
    }
}

std::vector<QRect> StageBoard::overlayFrames() const {
    std::vector<QRect> out;
    // Pooled views that are not in use are hidden and thus left out. Adding the layer's position
    // turns its local coordinates into board coordinates.
    for (auto* view : overlays_)
        if (!view->isHidden()) out.push_back(view->geometry().translated(gfxFront_->pos()));
    return out;
}

bool StageBoard::backgroundShown() const { return !gfxBack_->isHidden(); }

} // namespace korvessa
