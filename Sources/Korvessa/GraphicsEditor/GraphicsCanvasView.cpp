/*
 * Shows a program's layers as an editable picture and turns mouse, wheel, pinch and key input into
 * changes of the selected layer. capturePreview takes a frame from the store together with the
 * layers' boxes at that moment, and paintEvent draws that frame, carrying its pictures along when
 * a layer has moved since. Changes leave through the on... callbacks, and layers are looked up
 * again by id whenever they are needed. Nameplates are the exception: they live in a cached list
 * that a plate drag or nudge moves directly before reporting it. Scene geometry is y-up with its
 * origin at the bottom left, and is flipped only on the way to and from widget coordinates.
 */
#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"

#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "Korvessa/GraphicsEditor/OverlayTextView.hpp"
#include "Korvessa/Theme/ShowMotionLayer.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaSurface.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {

namespace {

// The normal mode leaves the switch and shares the final return, so a value without a case of its
// own also draws as plain source-over.
QPainter::CompositionMode composition(ShowBlendMode blend) {
    switch (blend) {
    case ShowBlendMode::screen: return QPainter::CompositionMode_Screen;
    case ShowBlendMode::add: return QPainter::CompositionMode_Plus;
    case ShowBlendMode::multiply: return QPainter::CompositionMode_Multiply;
    case ShowBlendMode::normal: break;
    }
    return QPainter::CompositionMode_SourceOver;
}

// The part of `image` a unit window (origin bottom-left) shows, in image pixels.
QRectF imageWindow(const QImage& image, const Rect& look) {
    // QImage counts rows from the top, so the window is flipped. In a picture 200 by 100, the look
    // {0, 0.75, 1, 0.25} means the top quarter: y = (1 - 0.75 - 0.25) * 100 = 0, height 25.
    const double w = image.width(), h = image.height();
    return {look.x * w, (1 - look.y - look.height) * h, look.width * w, look.height * h};
}

// Decides which layers react to the font gestures: Ctrl with the wheel, pinching, and Ctrl with
// plus or minus. Besides text these are the four clock-like widgets; on other layers those inputs
// go to QWidget's default handling.
bool scalesFont(const ShowGraphic& g) {
    if (g.kind == ShowGraphicKind::text) return true;
    if (g.kind != ShowGraphicKind::widget) return false;
    switch (g.widget) {
    case ShowWidgetKind::clock:
    case ShowWidgetKind::date:
    case ShowWidgetKind::dateTime:
    case ShowWidgetKind::countdown: return true;
    default: return false;
    }
}

// The shown part of a picture over a whole widget at an opacity: fitted inside it, else filling it.
void paintPicture(QWidget& widget, const QImage& picture, double opacity, const Rect& look, ShowFitMode fit) {
    if (picture.isNull()) return;
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    const QRectF source = imageWindow(picture, look);
    QRectF target = widget.rect();
    // A fitted picture keeps its proportions and is centred: a 1600 by 900 source in a 400 by 400
    // widget becomes 400 by 225, starting 87.5 from the top. An empty source skips this, as it has
    // no proportions to keep. Every other mode stretches the shown part over the whole widget.
    if (fit == ShowFitMode::fit && source.width() > 0 && source.height() > 0) {
        const QSizeF fitted = source.size().scaled(target.size(), Qt::KeepAspectRatio);
        target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    painter.drawImage(target, picture, source);
}

} // namespace

// The program's background behind the scene's boxes: its picture, its motion background (drawn
// live by the motion layer) and its brand logo over both.
class GraphicsCanvasView::BackLayer final : public QWidget {
public:
    // Built without a parent; whoever takes it from backLayer() places it. Both it and its
    // children let the mouse through, which also makes passOn skip it when it looks for a widget
    // to receive a click.
    explicit BackLayer(GraphicsCanvasView& canvas) : canvas_(canvas) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        motion_ = new ShowMotionLayer(this);
        motion_->setAttribute(Qt::WA_TransparentForMouseEvents);
        brand_ = new Brand(canvas, this);
    }
    // Takes the preview's motion (only when it changed) and keeps the motion layer's link running.
    void follow(const ShowGfxFrame& frame) {
        // An unchanged motion is not handed over again, so captures that follow each other quickly
        // leave the running background as it is.
        if (frame.backgroundMotion != motion_->motion()) motion_->setMotion(frame.backgroundMotion);
        motion_->drive(this);
        // The logo belongs above the motion layer, so its place at the top of the stack is renewed
        // with each frame followed.
        brand_->raise();
        brand_->update();
        update();
    }

protected:
    // No layout manages the two children, so they are stretched over the layer by hand here;
    // without this they would keep their old size when the canvas grows.
    void resizeEvent(QResizeEvent*) override {
        motion_->setGeometry(rect());
        brand_->setGeometry(rect());
    }
    void paintEvent(QPaintEvent*) override {
        const ShowGfxFrame& frame = canvas_.preview();
        // A loop video or an animated picture shows its newest frame; a still, its picture.
        const QImage video = frame.backgroundVideo ? MediaSurface::imageOf(frame.backgroundVideo) : QImage();
        // A video buffer that yields no image falls back to the still picture, so the background
        // does not go blank while there is no frame to show.
        paintPicture(*this, video.isNull() ? frame.backgroundImage : video, frame.backgroundOpacity, frame.backgroundCrop,
                     frame.backgroundFit);
    }

private:
    // The logo needs a widget of its own: Qt paints child widgets over their parent, so a logo
    // drawn in BackLayer's own paintEvent would end up beneath the motion layer.
    class Brand final : public QWidget {
    public:
        Brand(GraphicsCanvasView& canvas, QWidget* parent) : QWidget(parent), canvas_(canvas) {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            const ShowGfxFrame& frame = canvas_.preview();
            paintPicture(*this, frame.brand, frame.brandOpacity, {0, 0, 1, 1}, ShowFitMode::stretch);
        }

    private:
        GraphicsCanvasView& canvas_;
    };

    GraphicsCanvasView& canvas_;
    ShowMotionLayer* motion_ = nullptr;
    Brand* brand_ = nullptr;
};

GraphicsCanvasView::GraphicsCanvasView(ShowGraphicsStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("graphicsCanvas"));
    // Without tracking, Qt sends move events only while a button is held, and the hover outline
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills no background, so the places without a layer let the widgets behind the
    // canvas show through.
    setAttribute(Qt::WA_NoSystemBackground);
    editor_ = new OverlayTextView(this);
    // The dirty mark has to be set before the commit, because commitEditor returns at once for an
    // editor that is not dirty.
    editorLinks_ += editor_->onLiveChange.connect([this] {
        editorDirty_ = true;
        commitEditor(true);
    });
    editorLinks_ += editor_->onCommandScale.connect([this](double f) { scaleEditorSelection(f); });
    editorLinks_ += editor_->onEscape.connect([this] { endEditing(); });
}

GraphicsCanvasView::~GraphicsCanvasView() {
    // A back layer that was given a parent is deleted by that parent, as Qt does with its
    // children. Only one still without a parent belongs to the canvas and has to be deleted here.
    if (back_ && !back_->parent()) delete back_.data();
}

// Lets go of the two helpers the canvas calls on its own account. The cached plates go with them,
// and the emptied stamp makes the next refresh take a new list even if its signature equals the
// old one.
void GraphicsCanvasView::dropCallbacks() {
    clipboard = nullptr;
    plateQuestions = nullptr;
    plates_.clear();
    plateStamp_.clear();
}

QWidget* GraphicsCanvasView::backLayer() {
    // Made on first request; until then the methods that feed the layer skip it by testing back_.
    // The layer holds a reference to this canvas and reads it whenever it paints, so the canvas
    // has to live as long as the layer can be painted.
    if (!back_) back_ = new BackLayer(*this);
    return back_;
}

Rect GraphicsCanvasView::programContent() const { return graphicseditor::programContent(canvasSize, contentAspect); }

// The place of the whole program canvas in the widget, y-up, worked out anew from the present size
// on each call. Its height divided by canvasSize.height is the number of screen pixels per program
// pixel, the scale that the inline editor and the masks of videos use.
Rect GraphicsCanvasView::stageRect() {
    return graphicseditor::stageRect(Rect {0, 0, double(width()), double(height())}, canvasSize, programContent());
}

Rect GraphicsCanvasView::mapped(const Rect& world, const Rect& stage) { return graphicseditor::mapped(world, stage, canvasSize); }

QRectF GraphicsCanvasView::onScreen(const Rect& programPixels) { return toWidget(mapped(programPixels, stageRect()), height()); }

// Looks among the stored overlays first and then among the nameplates, and returns a copy. The
// copy does not follow later edits, so code that has called one of the callbacks looks the layer
// up again before relying on it.
std::optional<ShowGraphic> GraphicsCanvasView::graphic(const std::string& id) {
    if (id.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(setID).overlays)
        if (g.id == id) return g;
    return plateLayer(id);
}

std::vector<ShowGraphic> GraphicsCanvasView::allLayers() {
    std::vector<ShowGraphic> layers = store_.graphics(setID).overlays;
    refreshPlatesIfNeeded();
    // Plates come after the stored overlays. Together with the stable sort in overlay() this means
    // that a plate is hit before a stored layer of the same z.
    layers.insert(layers.end(), plates_.begin(), plates_.end());
    return layers;
}

std::optional<Rect> GraphicsCanvasView::worldBox(const std::string& id) {
    const auto layer = graphic(id);
    if (!layer) return std::nullopt;
    return graphicseditor::worldBox(*layer, boxes, programContent());
}

// The layer's box as fractions of the program content. With content starting at x 240 and 1440
// wide, a layer at x 600 that is 360 wide gives x = (600 - 240) / 1440 = 0.25 and width 0.25.
// Sizes below one pixel count as one, so that empty content does not divide by zero.
Rect GraphicsCanvasView::sceneRect(const ShowGraphic& layer) const {
    const Rect c = programContent();
    const Rect w = graphicseditor::worldBox(layer, boxes, c);
    const double cw = std::max(c.width, 1.0), ch = std::max(c.height, 1.0);
    return {(w.x - c.x) / cw, (w.y - c.y) / ch, w.width / cw, w.height / ch};
}

// The pointer as fractions of the scene, y-up: in a widget of 800 by 400, a press at (200, 100)
// becomes (0.25, 0.75). The result is not limited to 0 to 1, because a drag may run past the edge.
Point GraphicsCanvasView::scenePoint(QPointF widgetPoint) const {
    const Point p = fromWidget(widgetPoint, height());
    // The content fills the canvas (stageRect maps it onto the bounds).
    return {p.x / std::max(1.0, double(width())), p.y / std::max(1.0, double(height()))};
}

// The scene rectangle a layer's norm is measured in: its box, or the whole scene when it has none
// or when its box is not among the present ones.
Rect GraphicsCanvasView::parentNorm(const std::string& id) const {
    for (const ShowGraphic& g : store_.graphics(setID).overlays)
        if (g.id == id && !g.boxID.empty())
            for (const ShowContainer& box : boxes)
                if (box.id == g.boxID) return {box.x, box.y, box.w, box.h};
    return {0, 0, 1, 1};
}

// Turns a scene rectangle into fractions of a box. For a box at x 0.5 with width 0.5, a rectangle
// at x 0.6 with width 0.2 becomes x 0.2 and width 0.4. An empty or unknown box id leaves the
// rectangle in scene fractions; either way it ends up clamped.
Rect GraphicsCanvasView::placedNorm(const Rect& rect, const std::string& boxID) const {
    for (const ShowContainer& box : boxes)
        if (box.id == boxID) {
            const double w = std::max(box.w, 0.0001), h = std::max(box.h, 0.0001);
            return clamped({(rect.x - box.x) / w, (rect.y - box.y) / h, rect.width / w, rect.height / h});
        }
    return clamped(rect);
}

// The box a layer would drop into, chosen by the layer's centre with edges counted as inside. Of
// several boxes the last in stacking order wins.
std::string GraphicsCanvasView::hostID(const Rect& rect) const {
    const double cx = rect.midX(), cy = rect.midY();
    std::string host;
    double area = 0;
    for (const ShowContainer& box : ShowContainers::stacking(boxes))
        if (cx >= box.x && cx <= box.x + box.w && cy >= box.y && cy <= box.y + box.h) {
            host = box.id;
            area = box.w * box.h;
        }
    // A winning box that covers more than 0.72 of the scene counts as the scene itself: one of 0.9
    // by 0.9 (0.81) gives an empty id, one of 0.5 by 1 is a host. The test looks at the winner
    // only, so a smaller box beneath a large one is not taken instead.
    return area > 0.72 ? std::string() : host;
}

Rect GraphicsCanvasView::snapped(const Rect& rect, std::optional<int> corner) {
    std::vector<Rect> references {{0, 0, 1, 1}};
    for (const ShowContainer& box : boxes) references.push_back({box.x, box.y, box.w, box.h});
    // The selected layer is left out because it would otherwise snap to its own old edges and
    // stick to where it is.
    for (const ShowGraphic& g : store_.graphics(setID).overlays)
        if (g.visible && g.id != selectedID) references.push_back(sceneRect(g));
    // Seven screen points, whatever size the canvas is drawn at.
    const Rect drawn = mapped(programContent(), stageRect());
    // snapRect works in scene fractions, so the reach on screen is divided by the drawn size. With
    // chrome() at 1 and content drawn 1400 wide, 7 / 1400 = 0.005 of the scene.
    const double reach = 7 * chrome();
    Snap snap = snapRect(rect, corner, references, reach / std::max(1.0, drawn.width), reach / std::max(1.0, drawn.height));
    // Replaces the guides of the previous move, so paintEvent shows lines for the latest snap
    // only.
    guides = std::move(snap.guides);
    guideMarks = std::move(snap.marks);
    return snap.rect;
}

// The unlocked layer under the pointer, topmost first. The drawn frame is asked first because its
// order is what the user sees, but the boxes tested are the present ones. Each box is widened by 4
// points, so thin layers can still be hit.
std::optional<ShowGraphic> GraphicsCanvasView::overlay(QPointF at) {
    const double grow = 4 * chrome();
    const auto grown = [grow](QRectF r) { return r.adjusted(-grow, -grow, grow, grow); };
    for (auto it = frame_.overlays.rbegin(); it != frame_.overlays.rend(); ++it) {
        const auto layer = graphic(it->key);
        if (!layer || layer->locked) continue;
        if (grown(onScreen(graphicseditor::worldBox(*layer, boxes, programContent()))).contains(at)) return layer;
    }
    // Layers that the first pass did not match by key, such as those without a picture in the
    // frame, are searched by box and z. This is skipped while overlays are hidden, since nothing
    // would be seen under the pointer.
    if (store_.overlaysHidden()) return std::nullopt;
    std::vector<ShowGraphic> layers = allLayers();
    std::stable_sort(layers.begin(), layers.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z < b.z; });
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (it->visible && !it->locked && grown(onScreen(graphicseditor::worldBox(*it, boxes, programContent()))).contains(at)) return *it;
    return std::nullopt;
}

std::optional<GraphicsCanvasView::Target> GraphicsCanvasView::target(QPointF at) {
    // The selected layer's corners are tested before any layer, so a handle can be grabbed even
    // where another layer lies over it. A locked layer offers no corners, matching paintEvent,
    // which draws no handles for it.
    if (const auto selected = graphic(selectedID); selected && !selected->locked) {
        const QRectF r = onScreen(graphicseditor::worldBox(*selected, boxes, programContent()));
        const double side = 10 * chrome(), grow = 3 * chrome();
        // Corners in y-up order: min x min y, max x min y, min x max y, max x max y.
        const QPointF corners[4] = {r.bottomLeft(), r.bottomRight(), r.topLeft(), r.topRight()};
        // The index is part of the contract: mouseMoveEvent chooses the moving edges by it, and
        // dragPlate takes 3 - k as the opposite corner. Each handle takes clicks in a square of 10
        // + 2 * 3 = 16 points, a little more than the circle drawn.
        for (int k = 0; k < 4; ++k) {
            const QRectF handle(corners[k].x() - side / 2 - grow, corners[k].y() - side / 2 - grow, side + 2 * grow, side + 2 * grow);
            if (handle.contains(at)) return Target {selectedID, k};
        }
    }
    if (const auto layer = overlay(at)) return Target {layer->id, std::nullopt};
    return std::nullopt;
}

void GraphicsCanvasView::capturePreview() {
    // During a drag the frame stays as it was taken and paintEvent moves its pictures, so each
    // pointer step costs a repaint and no snapshot. mouseReleaseEvent clears isDragging before it
    // comes here, which is what brings the fresh frame.
    if (isDragging) {
        update();
        return;
    }
    frame_ = store_.snapshot(setID, boxes, canvasSize, programContent(), true);
    // These boxes have to belong to the same moment as frame_. paintEvent measures how far a layer
    // has moved from them, so boxes taken at another time would shift or stretch the pictures.
    capturedBoxes_.clear();
    for (const ShowGraphic& g : allLayers()) capturedBoxes_[g.id] = graphicseditor::worldBox(g, boxes, programContent());
    if (back_) static_cast<BackLayer*>(back_.data())->follow(frame_);
    update();
}

bool GraphicsCanvasView::windowShown() const {
    const QWidget* shown = window();
    return shown && shown->isVisible() && !shown->isMinimized();
}

// Moves running text along by rewriting the looks of the draws already in the frame, without
// taking a new snapshot.
void GraphicsCanvasView::advanceMarquee() {
    if (frame_.overlays.empty()) return;
    store_.applyMarqueeLooks(frame_.overlays, store_.graphics(setID), store_.mediaTime());
    update();
}

void GraphicsCanvasView::advanceVideos() {
    bool changed = false;
    for (ShowOverlayDraw& draw : frame_.overlays) {
        const auto layer = graphic(draw.key);
        if (!layer || !layer->isVideo()) continue;
        // Buffers are compared by the frame they hold: the same frame means the same picture, and
        // then nothing is stored or repainted. This lets the method be called more often than the
        // video delivers frames.
        if (auto newest = store_.videoFrame(*layer); newest && (!draw.video || newest->avFrame() != draw.video.avFrame())) {
            draw.video = *newest;
            changed = true;
        }
    }
    if (changed) update();
}

void GraphicsCanvasView::advanceAnimatedImages() {
    const double t = store_.mediaTime();
    bool changed = false;
    for (ShowOverlayDraw& draw : frame_.overlays) {
        const auto layer = graphic(draw.key);
        if (!layer || !store_.isAnimated(*layer)) continue;
        // There are two ways to animate. A layer with a decoded animation gets the buffer due at
        // the media time; any other animated layer is rasterised again for that time further down.
        if (const auto animation = store_.gpuAnimation(*layer)) {
            // Its frames are decoded once: the one due now is shown in place of the still.
            if (animation->buffers().empty()) continue;
            // A missing buffer leaves the last one in the frame, so the picture holds still
            // instead of disappearing.
            PixelBuffer due = animation->frame(t);
            if (due && (!draw.video || due.avFrame() != draw.video.avFrame())) {
                draw.video = std::move(due);
                changed = true;
            }
            continue;
        }
        // Drawn by the rasteriser at the time (a moving or keyed picture).
        const auto box = ShowGraphicsStore::overlayBox(*layer, boxes, programContent());
        if (!box) continue;
        // An equal cacheKey means that the image data is the same, so a picture that has not
        // changed since the last step causes no repaint.
        if (const auto fresh = store_.overlayDraw(*layer, *box, {}, 1, t, true, false, false);
            fresh && fresh->image.cacheKey() != draw.image.cacheKey()) {
            draw.image = fresh->image;
            changed = true;
        }
    }
    if (changed) update();
}

// Puts the loop video's newest frame into the preview. Only the back layer is repainted, because
// the canvas itself does not draw the background.
void GraphicsCanvasView::advanceLoopBack() {
    const auto newest = store_.loop().lastBuffer();
    if (!newest || (frame_.backgroundVideo && newest->avFrame() == frame_.backgroundVideo.avFrame())) return;
    frame_.backgroundVideo = *newest;
    if (back_) back_->update();
}

// The same step for an animated background picture. Its buffer goes into the video slot of the
// frame, which the back layer prefers over the still.
void GraphicsCanvasView::advanceAnimatedBack(const ShowBackground& background) {
    const auto animation = store_.backgroundAnimation(background);
    if (!animation || animation->buffers().empty()) return;
    PixelBuffer due = animation->frame(store_.mediaTime());
    if (!due || (frame_.backgroundVideo && due.avFrame() == frame_.backgroundVideo.avFrame())) return;
    frame_.backgroundVideo = std::move(due);
    if (back_) back_->update();
}

// Empties the canvas at once, even in the middle of a drag, where capturePreview would keep the
// old frame. The back layer follows the empty frame, which takes away its motion and its logo too.
void GraphicsCanvasView::dropPreview() {
    frame_ = {};
    capturedBoxes_.clear();
    if (back_) static_cast<BackLayer*>(back_.data())->follow(frame_);
    update();
}

void GraphicsCanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const Rect stage = stageRect();
    const Rect content = programContent();
    std::map<std::string, ShowGraphic> layers;
    // Collected once per paint, so that each draw finds its layer by id without asking the store
    // again.
    for (const ShowGraphic& g : allLayers()) layers[g.id] = g;
    // Glass text boxes sit on frosted panes, all of them behind every picture: a dark
    // translucent pane in the box, inside the picture by the draw's inset, with its corners.
    for (const ShowOverlayDraw& draw : frame_.overlays) {
        if (!(draw.frostRadius > 0.5)) continue;
        // A layer may have several draws, keyed by its id or by the id, a '#' and a suffix. The
        // '#' in the comparison matters: without it, editing "t1" would also hide the pane of
        // "t10".
        if (editing_ && (draw.key == editingID || draw.key.rfind(editingID + "#", 0) == 0)) continue;
        const std::string owner = draw.key.substr(0, draw.key.find('#'));
        Rect box = draw.rect;
        const auto was = capturedBoxes_.find(owner);
        const auto layer = layers.find(owner);
        if (was != capturedBoxes_.end() && layer != layers.end() && was->second.width != 0 && was->second.height != 0) {
            const Rect now = graphicseditor::worldBox(layer->second, boxes, content), then = was->second;
            const double sx = now.width / then.width, sy = now.height / then.height;
            // Carries the pane from the captured box to the present one. If the layer was at x 100
            // and 200 wide and is now at x 300 and 400 wide, sx is 2, and a pane at x 150 with
            // width 50 lands at 300 + (150 - 100) * 2 = 400 with width 100.
            box = {now.x + (box.x - then.x) * sx, now.y + (box.y - then.y) * sy, box.width * sx, box.height * sy};
        }
        const QRectF r = toWidget(graphicseditor::mapped(box, stage, canvasSize), height());
        // Inset and corner are in program pixels; k is the number of screen pixels each of them
        // covers, so both follow the size the canvas is drawn at.
        const double k = r.width() / std::max(box.width, 1.0);
        const QRectF pane = r.adjusted(draw.frostInset * k, draw.frostInset * k, -draw.frostInset * k, -draw.frostInset * k);
        if (pane.width() <= 0 || pane.height() <= 0) continue;
        // The corner is limited to half the shorter side, so a pane 40 high with a corner of 30
        // gets 20 and ends in half circles.
        const double corner = std::min({pane.width() / 2, pane.height() / 2, draw.frostCorner * k});
        QPainterPath shape;
        shape.addRoundedRect(pane, corner, corner);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(std::clamp(draw.alpha, 0.0, 1.0));
        painter.fillPath(shape, QColor(28, 28, 32, 170));
        painter.restore();
    }
    for (const ShowOverlayDraw& draw : frame_.overlays) {
        // A live video frame is drawn in place of the layer's still, as the compositor does.
        const QImage video = draw.video ? MediaSurface::imageOf(draw.video) : QImage();
        const QImage& picture = video.isNull() ? draw.image : video;
        if (picture.isNull()) continue;
        // The layer being typed into shows as the editor's text only.
        if (editing_ && (draw.key == editingID || draw.key.rfind(editingID + "#", 0) == 0)) continue;
        // A layer moved since the preview was taken carries its pictures along.
        std::function<Rect(const Rect&)> moved = [](const Rect& r) { return r; };
        const std::string owner = draw.key.substr(0, draw.key.find('#'));
        const auto was = capturedBoxes_.find(owner);
        const auto layer = layers.find(owner);
        if (was != capturedBoxes_.end() && layer != layers.end()) {
            const Rect now = graphicseditor::worldBox(layer->second, boxes, content), then = was->second;
            // An unmoved layer keeps its rectangle exactly as captured, without rounding from the
            // arithmetic. A captured box without width or height cannot give a ratio and is left
            // alone too.
            if (!(now == then) && then.width != 0 && then.height != 0) {
                const double sx = now.width / then.width, sy = now.height / then.height;
                moved = [now, then, sx, sy](const Rect& r) {
                    return Rect {now.x + (r.x - then.x) * sx, now.y + (r.y - then.y) * sy, r.width * sx, r.height * sy};
                };
            }
        }
        // Whole turns and angles under 0.01 degrees count as upright. A turned draw uses turnRect
        // in place of rect, so it also needs one to be there.
        const bool turned = std::abs(std::fmod(draw.degrees, 360.0)) > 0.01 && draw.turnRect;
        const QRectF target = toWidget(graphicseditor::mapped(moved(turned ? *draw.turnRect : draw.rect), stage, canvasSize), height());
        // A still shows its look and a video its crop. The crop counts from the top while
        // imageWindow expects a bottom origin, so it is flipped first: a crop with y 0.1 and
        // height 0.5 becomes 1 - 0.1 - 0.5 = 0.4, which imageWindow turns back into 0.1 of the
        // height.
        QRectF source = video.isNull() ? imageWindow(picture, draw.look) : imageWindow(picture, Rect {draw.crop.x, 1 - draw.crop.y - draw.crop.height, draw.crop.width, draw.crop.height});
        painter.save();
        painter.setCompositionMode(composition(draw.blend));
        // The draw's alpha is applied to live video frames only; a still is drawn at the painter's
        // full opacity.
        if (!video.isNull()) painter.setOpacity(std::clamp(draw.alpha, 0.0, 1.0));
        // A masked video shows through its mask's outline, fitted to where the whole frame lies.
        if (!video.isNull() && draw.mask != ShowImageMask::none && draw.picture) {
            const QRectF whole = toWidget(graphicseditor::mapped(moved(*draw.picture), stage, canvasSize), height());
            const double scale = stage.height / std::max(1.0, canvasSize.height);
            // The outline follows the target while the frame is drawn over its whole rectangle, so
            // the mask cuts the picture without squeezing it. The radius is in program pixels and
            // is scaled to the screen.
            painter.setClipPath(ShowGraphicRaster::maskPath(draw.mask, target, draw.radius * scale));
            painter.drawImage(whole, picture, source);
            // This branch leaves the loop early and has to undo its own save; otherwise the clip
            // would stay on for all later draws.
            painter.restore();
            continue;
        }
        QRectF into = target;
        // A fitted video keeps its proportions inside the target and is centred there, as
        // paintPicture does for the background.
        if (!video.isNull() && draw.fit == ShowFitMode::fit && source.width() > 0 && source.height() > 0) {
            const QSizeF fitted = source.size().scaled(into.size(), Qt::KeepAspectRatio);
            into = QRectF(into.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        }
        if (turned) {
            // Turned counter-clockwise on the y-up picture: clockwise in widget terms.
            painter.translate(into.center());
            painter.rotate(-draw.degrees);
            // The painter's origin now lies at the picture's centre, so the rectangle is centred
            // on it; the picture then turns about its own middle and not about the widget's
            // corner.
            into.moveCenter(QPointF(0, 0));
        }
        painter.drawImage(into, picture, source);
        painter.restore();
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = chrome();
    const QColor accent(0x3B, 0x82, 0xF6);
    if (isDragging && !dropHostID.empty())
        for (const ShowContainer& box : boxes)
            if (box.id == dropHostID) {
                // Marks the box that the dragged layer would land in. The rectangle is drawn in by
                // one pen half-width, so that the dashes stay inside the box's edge.
                const Rect c = mapped(content, stage);
                QPen pen(accent, 2 * s, Qt::DashLine);
                painter.setPen(pen);
                painter.drawRect(toWidget({c.x + box.x * c.width, c.y + box.y * c.height, box.w * c.width, box.h * c.height}, height())
                                     .adjusted(s, s, -s, -s));
            }
    if (!hoverID.empty() && hoverID != selectedID)
        if (const auto box = worldBox(hoverID)) {
            painter.setPen(QPen(accent.lighter(130), 1.5 * s));
            painter.drawRect(onScreen(*box));
        }
    if (const auto selected = graphic(selectedID)) {
        const QRectF r = onScreen(graphicseditor::worldBox(*selected, boxes, content));
        // Dashes tell a locked layer from an editable one, which also gets the four handles.
        painter.setPen(QPen(accent, 2 * s, selected->locked ? Qt::DashLine : Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        if (!selected->locked) {
            painter.setPen(QPen(accent, 1.5 * s));
            painter.setBrush(Qt::white);
            // A radius of 5 points gives circles 10 across, the same size that target() uses
            // before it adds its margin. Changing one of the two means changing the other.
            for (const QPointF& corner : {r.bottomLeft(), r.bottomRight(), r.topLeft(), r.topRight()}) painter.drawEllipse(corner, 5 * s, 5 * s);
        }
    }
    // The marks are drawn only along with guides. That is why the drag code clears guides alone
    // when snapping ends, and the dots vanish with them.
    if (!guides.empty()) {
        const Rect c = mapped(content, stage);
        painter.setPen(QPen(QColor(0xF4, 0x3F, 0x5E), s));
        for (const Guide& g : guides) {
            if (g.vertical) {
                const double x = c.x + g.at * c.width;
                painter.drawLine(toWidget({x, c.y, 0, c.height}, height()).topLeft(), toWidget({x, c.y, 0, c.height}, height()).bottomLeft());
            } else {
                const double y = height() - (c.y + g.at * c.height);
                painter.drawLine(QPointF(c.x, y), QPointF(c.x + c.width, y));
            }
        }
        painter.setBrush(QColor(0xF4, 0x3F, 0x5E));
        for (const Point& m : guideMarks) painter.drawEllipse(QPointF(c.x + m.x * c.width, height() - (c.y + m.y * c.height)), 2 * s, 2 * s);
    }
}

bool GraphicsCanvasView::passOn(QMouseEvent* event) {
    // Hands a press that hit no layer to whatever lies at the same place among the canvas's
    // siblings, and remembers the receiver so that the moves and the release go there as well. It
    // returns false only when there is no parent to search.
    QWidget* parent = parentWidget();
    if (!parent) return false;
    const QPoint inParent = mapToParent(event->position().toPoint());
    const QList<QObject*> siblings = parent->children();
    // Qt keeps children in stacking order with the topmost last, so going backwards finds the
    // widget the user sees. Hidden ones and those that let the mouse through are passed over.
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        auto* sibling = qobject_cast<QWidget*>(*it);
        if (!sibling || sibling == this || !sibling->isVisible() || !sibling->geometry().contains(inParent)) continue;
        if (sibling->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        QWidget* under = sibling->childAt(sibling->mapFromParent(inParent));
        passedTo_ = under ? under : sibling;
        break;
    }
    // Nothing at that point means the click belongs to the parent itself.
    if (!passedTo_) passedTo_ = parent;
    // The position is mapped into the receiver's own coordinates; the canvas's position would land
    // the click in the wrong place.
    QMouseEvent copy(event->type(), passedTo_->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->button(),
                     event->buttons(), event->modifiers());
    QApplication::sendEvent(passedTo_, &copy);
    return true;
}

namespace {
using Owner = SceneNameplates::Owner;

// Gives a value only for nameplate ids, so it also serves as the test that separates plates from
// stored layers.
std::optional<Owner> ownerOf(const std::string& id) { return SceneNameplates::plateOwner(id); }

bool typable(const QString& text) {
    // The first printable or space character decides. "a" is typable, Return ('\r') and Tab are
    // not, and a control character such as backspace matches no class and ends in false, as does
    // an empty text.
    for (const QChar c : text)
        if (c.isLetterOrNumber() || c.isPunct() || c.isSpace() || c.isSymbol()) return !text.isEmpty() && c != QChar('\r') && c != QChar('\t');
    return false;
}

// The run properties the editor keeps beside Qt's own: the stored font name and size in program
// pixels, so a run keeps both exactly whatever scale the canvas is drawn at.
constexpr int kRunFont = QTextFormat::UserProperty + 1;
constexpr int kRunSize = QTextFormat::UserProperty + 2;

// The font is built for the screen while the program size is kept beside it. A size of 48 at scale
// 0.25 is shown with 12 pixels but still reads back as 48.
QTextCharFormat runFormat(const std::string& fontName, double programSize, const std::string& colorHex, double scale) {
    QTextCharFormat format;
    QFont font = ShowGraphicRaster::font(fontName, std::max(1.0, programSize * scale));
    format.setFont(font);
    format.setForeground(ShowGraphicRaster::color(colorHex));
    format.setProperty(kRunFont, QString::fromStdString(fontName));
    format.setProperty(kRunSize, programSize);
    return format;
}

double runSize(const QTextCharFormat& format, double scale) {
    // Text without the stored property, as pasted text can be, gets its size from the font shown:
    // 12 pixels at scale 0.25 become 48. A font that states no size counts as 48.
    if (format.hasProperty(kRunSize)) return format.doubleProperty(kRunSize);
    const QFont font = format.font();
    const double shown = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() > 0 ? font.pointSizeF() : 48 * scale;
    return shown / std::max(scale, 0.01);
}

std::string runFont(const QTextCharFormat& format) {
    if (format.hasProperty(kRunFont)) return format.stringProperty(kRunFont).toStdString();
    const QString family = format.font().family();
    // An empty name stands for the default font. It is returned when the family is missing, begins
    // with a dot, or is the one the rasteriser uses for an empty name, so the default does not get
    // written into the runs as a fixed choice.
    if (family.isEmpty() || family.startsWith('.') || family == ShowGraphicRaster::font("", 10).family()) return {};
    return family.toStdString();
}
} // namespace

void GraphicsCanvasView::mousePressEvent(QMouseEvent* event) {
    // A new press ends any forwarding from an earlier one; passOn sets the receiver again if this
    // press is forwarded too.
    passedTo_ = nullptr;
    const auto t = target(event->position());
    if (!t || !graphic(t->id)) {
        endEditing();
        passOn(event);
        return;
    }
    if (editing_) {
        // A press inside the text being edited keeps the editor open. A press on a corner, or on
        // another layer, closes it first, so its words are committed before a drag begins.
        if (t->id == editingID && !t->corner) return;
        endEditing();
    }
    // Selection is settled before buttons are looked at, so the context menu and the editor act on
    // the layer under the pointer.
    if (t->id != selectedID) {
        selectedID = t->id;
        onSelect(t->id);
    }
    setFocus(Qt::MouseFocusReason);
    update();
    // Looked up again because endEditing and onSelect have run callbacks in between, and these may
    // have changed or removed the layer.
    const auto layer = graphic(t->id);
    if (!layer) return;
    const auto owner = ownerOf(t->id);
    if (event->button() == Qt::RightButton) {
        if (owner) {
            onPlateMenu(owner->container, owner->stream, owner->part, event);
        } else {
            onContextMenu(t->id, event);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Double clicks arrive through mouseDoubleClickEvent, which forwards to this method; the
    // event's type is what tells them from a plain press.
    if (event->type() == QEvent::MouseButtonDblClick && !t->corner && layer->kind == ShowGraphicKind::text) {
        if (owner) {
            onPlateEdit(owner->container, owner->stream);
        } else {
            // An empty or placeholder title opens fully selected, so the first letter replaces it.
            // A real title opens with the cursor at its end.
            startEditing(t->id, layer->title.empty() || layer->title == L10n::t("graphics.title.placeholder"));
        }
        return;
    }
    // Announced before the drag changes anything, so a listener still sees the layer as it was.
    onWillEdit();
    isDragging = true;
    dragCorner_ = t->corner;
    dragLifted_ = false;
    if (owner) {
        dropHostID.clear();
        beginPlateDrag(*layer);
    } else {
        dropHostID = layer->boxID;
        // Start rectangle and start point stay fixed for the drag of a stored layer. Each move is
        // worked out from them and not from the last step, so snapping and clamping do not add up.
        dragStart_ = layer->norm;
    }
    lastScene_ = scenePoint(event->position());
    hoverID.clear();
}

void GraphicsCanvasView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// With Alt held, takes the dragged layer out of its box once per drag, placing it on the scene at
// the same spot. A layer at x 0.2 in a box at x 0.5 with width 0.5 continues from scene x 0.6. A
// layer already on the scene is marked as lifted as well, which lets the release drop it into a
// box.
void GraphicsCanvasView::liftToSceneIfNeeded(bool option) {
    if (!option || dragLifted_) return;
    const auto layer = graphic(selectedID);
    if (!layer) return;
    dragLifted_ = true;
    dragStart_ = sceneRect(*layer);
    if (!layer->boxID.empty()) onPlace(selectedID, {}, dragStart_);
}

void GraphicsCanvasView::mouseMoveEvent(QMouseEvent* event) {
    // The widget that got the press also gets the moves, as it would if the mouse had grabbed it
    // directly.
    if (passedTo_) {
        QMouseEvent copy(event->type(), passedTo_->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->button(),
                         event->buttons(), event->modifiers());
        QApplication::sendEvent(passedTo_, &copy);
        return;
    }
    if (!isDragging) {
        const auto layer = overlay(event->position());
        const std::string id = layer ? layer->id : std::string();
        if (id != hoverID) {
            hoverID = id;
            update();
        }
        return;
    }
    if (selectedID.empty()) return;
    const Point p = scenePoint(event->position());
    // On macOS, Qt reports the Command key as ControlModifier. Holding it turns snapping off for
    // the move.
    const bool option = event->modifiers() & Qt::AltModifier, command = event->modifiers() & Qt::ControlModifier;
    if (plateDrag_) {
        dragPlate(p, command);
        update();
        onGeometry();
        return;
    }
    // Both are references, not copies. liftToSceneIfNeeded rewrites dragStart_ further down, and S
    // then already reads the scene rectangle it has set.
    const Point& L = lastScene_;
    const Rect& S = dragStart_;
    const auto layer = graphic(selectedID);
    Rect v;
    if (!dragCorner_ && layer && !layer->boxID.empty() && !option && !dragLifted_) {
        Rect P = parentNorm(selectedID);
        P.width = std::max(P.width, 0.0001);
        P.height = std::max(P.height, 0.0001);
        // The pointer moves in scene fractions but norm is measured in the box, so the distance is
        // divided by the box's size: 0.1 of the scene is 0.2 of a box 0.5 wide.
        v = clamped({S.x + (p.x - L.x) / P.width, S.y + (p.y - L.y) / P.height, S.width, S.height});
        const bool inBox = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == layer->boxID; });
        if (command) {
            guides.clear();
        } else if (inBox) {
            // Guides lie in the scene, so the rectangle goes out of the box for snapping and back
            // into it afterwards. Being clamped at both ends, a snap cannot carry the layer out of
            // its box.
            Rect scene = clamped(snapped({P.x + v.x * P.width, P.y + v.y * P.height, v.width * P.width, v.height * P.height}, std::nullopt));
            v = clamped({(scene.x - P.x) / P.width, (scene.y - P.y) / P.height, scene.width / P.width, scene.height / P.height});
        }
        onNorm(selectedID, v);
        dropHostID.clear();
    } else if (!dragCorner_) {
        // This has to run before v is worked out, since it changes the start rectangle. Once
        // lifted, the layer stays in this branch even when Alt is let go.
        liftToSceneIfNeeded(option);
        v = clamped({S.x + (p.x - L.x), S.y + (p.y - L.y), S.width, S.height});
        if (command) guides.clear();
        else v = clamped(snapped(v, std::nullopt));
        onNorm(selectedID, v);
        // Only a proposal for the highlight during the drag. The release asks hostID again and is
        // what places a lifted layer.
        dropHostID = hostID(v);
    } else {
        const Rect P = parentNorm(selectedID);
        const double dx = (p.x - L.x) / std::max(P.width, 0.0001), dy = (p.y - L.y) / std::max(P.height, 0.0001);
        // The corner opposite the grabbed one stays where it is. For corner 0 with start x 0.2 and
        // width 0.4, a dx of 0.1 gives x 0.3 and width 0.3, and the right edge remains at 0.6.
        switch (*dragCorner_) {
        case 0: v = {S.x + dx, S.y + dy, S.width - dx, S.height - dy}; break;
        case 1: v = {S.x, S.y + dy, S.width + dx, S.height - dy}; break;
        case 2: v = {S.x + dx, S.y, S.width - dx, S.height + dy}; break;
        default: v = {S.x, S.y, S.width + dx, S.height + dy}; break;
        }
        v = clamped(v);
        // Snapping compares scene rectangles, so a corner is snapped only for a layer that sits on
        // the scene; one inside a box has its norm in box fractions.
        if (command || !layer || !layer->boxID.empty()) guides.clear();
        else v = snapped(v, *dragCorner_);
        onNorm(selectedID, v);
    }
    update();
    onGeometry();
}

void GraphicsCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (passedTo_) {
        QMouseEvent copy(event->type(), passedTo_->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->button(),
                         event->buttons(), event->modifiers());
        // The receiver is taken out before the event is sent, so that mouse events which reach the
        // canvas while the handler runs are no longer forwarded.
        QPointer<QWidget> to = passedTo_;
        passedTo_ = nullptr;
        QApplication::sendEvent(to, &copy);
        return;
    }
    const bool wasDragging = isDragging;
    // Cleared before anything else, because capturePreview only repaints while a drag is running.
    isDragging = false;
    // Read before the corner is reset: a corner drag must not move the layer into another box,
    // even if the lifted mark is set.
    const bool lifted = !dragCorner_ && dragLifted_;
    dragCorner_.reset();
    guides.clear();
    if (!wasDragging) return;
    if (plateDrag_) {
        // A plate's moves were reported as they happened, so only the drag's state is left to
        // drop.
        plateDrag_.reset();
    } else if (lifted) {
        if (const auto layer = graphic(selectedID)) {
            const Rect r = sceneRect(*layer);
            const std::string host = hostID(r);
            // A lifted layer joins the box under its centre, its rectangle turned into that box's
            // fractions. Without a host the id is empty and the scene rectangle is kept.
            onPlace(selectedID, host, placedNorm(r, host));
        }
    }
    dropHostID.clear();
    dragLifted_ = false;
    capturePreview();
    onDragEnd();
    onGeometry();
}

void GraphicsCanvasView::leaveEvent(QEvent*) {
    if (hoverID.empty()) return;
    hoverID.clear();
    update();
}

// Moves by program pixels, turned into fractions of the layer's parent. In a box half as wide as
// content of 1920, a step of 10 is 10 / 960, about 0.0104. The callbacks run in the order of a
// drag: will edit, change, end.
void GraphicsCanvasView::nudgeSelected(double dx, double dy) {
    const auto layer = graphic(selectedID);
    if (!layer || layer->locked) return;
    onWillEdit();
    const Rect P = parentNorm(selectedID);
    const Rect c = programContent();
    const Rect& n = layer->norm;
    onNorm(selectedID, clamped({n.x + dx / std::max(1.0, P.width * c.width), n.y + dy / std::max(1.0, P.height * c.height), n.width, n.height}));
    capturePreview();
    onGeometry();
    onDragEnd();
}

void GraphicsCanvasView::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers() & Qt::ControlModifier, shift = event->modifiers() & Qt::ShiftModifier;
    // Escape goes one level at a time: it closes the editor first, and only the next press drops
    // the selection.
    if (event->key() == Qt::Key_Escape) {
        if (editing_) {
            endEditing();
        } else if (!selectedID.empty()) {
            selectedID.clear();
            onSelect({});
            update();
        }
        return;
    }
    // Handled before the selection is looked at, so pasting works with nothing selected.
    if (command && event->key() == Qt::Key_V) {
        if (clipboard) clipboard->paste();
        return;
    }
    const auto layer = graphic(selectedID);
    if (!layer) return QWidget::keyPressEvent(event);
    // Plates have their own keys. What keyForPlate does not take goes to QWidget and not to the
    // keys of stored layers, so a plate cannot be deleted, duplicated or arranged from here.
    if (ownerOf(layer->id)) {
        if (!keyForPlate(*layer, event)) QWidget::keyPressEvent(event);
        return;
    }
    const double step = shift ? 10 : 1;
    // While the editor is open these keys belong to the text; deleting the layer or nudging it
    // would surprise someone who is typing.
    if (!editing_) {
        switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete: return onDelete();
        case Qt::Key_Left: return nudgeSelected(-step, 0);
        case Qt::Key_Right: return nudgeSelected(step, 0);
        case Qt::Key_Down: return nudgeSelected(0, -step);
        // Up is positive because layer coordinates grow upwards.
        case Qt::Key_Up: return nudgeSelected(0, step);
        default: break;
        }
        if (command) {
            switch (event->key()) {
            case Qt::Key_D: return onDuplicate();
            case Qt::Key_C:
                if (clipboard) clipboard->copy();
                return;
            case Qt::Key_X:
                if (clipboard) clipboard->cut();
                return;
            case Qt::Key_BracketLeft:
                onArrange(-1);
                return;
            case Qt::Key_BracketRight:
                onArrange(1);
                return;
            default: break;
            }
        }
    }
    // From here on only font sizes and typing are left, which mean nothing to layers without a
    // scalable font.
    if (!scalesFont(*layer)) return QWidget::keyPressEvent(event);
    if (command) {
        // Both the typed text and the key are compared, since plus needs Shift on some keyboard
        // layouts and not on others.
        if (event->text() == "=" || event->text() == "+" || event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) return bumpFont(1.08);
        if (event->text() == "-" || event->key() == Qt::Key_Minus) return bumpFont(0.92);
        return QWidget::keyPressEvent(event);
    }
    // Typing on a selected title replaces its text in the inline editor.
    if (layer->kind == ShowGraphicKind::text && !layer->locked && typable(event->text())) {
        if (!editing_) startEditing(layer->id, true);
        if (editing_) {
            // The key that opened the editor is passed on to it. As the whole text is selected by
            // then, that character replaces it; without the copy the first letter would be lost.
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(), event->count());
            QApplication::sendEvent(editor_, &copy);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void GraphicsCanvasView::wheelEvent(QWheelEvent* event) {
    const auto layer = graphic(editing_ ? editingID : selectedID);
    if (!(event->modifiers() & Qt::ControlModifier) || !layer || !scalesFont(*layer)) return QWidget::wheelEvent(event);
    // One step per wheel event, chosen by direction alone and not by how far the wheel turned.
    bumpFont(event->angleDelta().y() > 0 ? 1.06 : 0.94);
}

bool GraphicsCanvasView::event(QEvent* event) {
    // Qt has no separate handler for native gestures, so the pinch is picked up here. Its value is
    // the change since the last event: 0.02 becomes the factor 1.02.
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const auto layer = graphic(editing_ ? editingID : selectedID);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && layer && scalesFont(*layer)) {
            bumpFont(1 + gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void GraphicsCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The editor has no layout and its fonts are sized for the screen, so it has to be placed
    // again, and refilled if the scale changed.
    placeEditor();
}

// One entry for wheel, pinch and keys with three outcomes: an open editor scales its runs, a
// nameplate reports through onPlateScale, and a stored layer through onFontScale.
void GraphicsCanvasView::bumpFont(double factor) {
    const std::string id = editing_ ? editingID : selectedID;
    const auto layer = graphic(id);
    if (!layer || !scalesFont(*layer)) return;
    if (editing_) scaleEditorSelection(factor);
    else if (ownerOf(id)) {
        onPlateScale(id, factor);
    } else if (onFontScale) {
        onFontScale(id, factor);
    }
    placeEditor();
    onGeometry();
    update();
}

// ---- Inline text editor --------------------------------------------------------------------------

void GraphicsCanvasView::startEditing(const std::string& id, bool selectAll, bool announce) {
    // Does nothing for layers that are gone, locked or not text, so callers test editing_
    // afterwards if they depend on the editor.
    const auto layer = graphic(id);
    if (!layer || layer->kind != ShowGraphicKind::text || layer->locked) return;
    if (announce) onWillEdit();
    selectedID = id;
    editingID = id;
    editing_ = true;
    onSelect(id);
    // Filled before it is placed: loadEditor records the scale of its fonts, and placeEditor would
    // otherwise find a stale one and fill the editor a second time.
    loadEditor(*layer);
    editor_->show();
    editor_->raise();
    placeEditor();
    editor_->setFocus(Qt::OtherFocusReason);
    // The cursor is set last because filling the editor discards any selection.
    QTextCursor cursor = editor_->textCursor();
    if (selectAll) cursor.select(QTextCursor::Document);
    else cursor.movePosition(QTextCursor::End);
    editor_->setTextCursor(cursor);
    update();
}

void GraphicsCanvasView::loadEditor(const ShowGraphic& layer) {
    // The scale the shown fonts are made for. runSize divides by it to get program sizes back, so
    // it may change only together with the editor's content.
    editorScale_ = stageRect().height / std::max(1.0, canvasSize.height);
    // Filling is not an edit. While this stays false commitEditor hands nothing over, so opening
    // and closing the editor leaves the layer untouched.
    editorDirty_ = false;
    const double scale = editorScale_;
    const QSignalBlocker quiet(editor_);
    editor_->clear();
    QTextCursor cursor(editor_->document());
    std::vector<ShowTextSpan> spans = layer.spans;
    // A layer without runs is treated as a single run in its own font, size and colour.
    if (spans.empty()) spans.push_back({layer.title, layer.fontName, layer.fontSize, layer.colorHex});
    // Runs that no longer spell the title (it was set without them) give way to its words,
    // each keeping the style of the run in its place.
    std::string joined;
    for (const ShowTextSpan& span : spans) {
        // Spells the runs as they are shown: "Live" and "now" become "Live now", while "Live " and
        // "now" get no second space. The cast is needed because std::isspace is undefined for
        // negative chars, which the bytes of accented letters can be.
        if (!joined.empty() && !span.text.empty() && !std::isspace(static_cast<unsigned char>(joined.back())) &&
            !std::isspace(static_cast<unsigned char>(span.text.front())))
            joined += ' ';
        joined += span.text;
    }
    if (joined != layer.title) {
        ShowGraphic copy = layer;
        copy.syncSpans(spans);
        spans = copy.spans.empty() ? std::vector<ShowTextSpan> {{layer.title, layer.fontName, layer.fontSize, layer.colorHex}} : copy.spans;
    }
    QString previous;
    // The runs joined as the renderer joins them: a space between words that carry none.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const ShowTextSpan& span = spans[i];
        const QString text = QString::fromStdString(span.text);
        const QTextCharFormat format = runFormat(span.fontName, std::max(span.fontSize, 8.0), span.colorHex, scale);
        if (i > 0 && !previous.isEmpty() && !previous.back().isSpace() && !text.isEmpty() && !text.front().isSpace())
            cursor.insertText(QStringLiteral(" "), format);
        if (!text.isEmpty()) cursor.insertText(text, format);
        // Empty runs are not remembered, so the missing space between two words is still noticed
        // when an empty run lies between them.
        if (!text.isEmpty()) previous = text;
    }
    // Gives text typed into an empty editor the layer's own style.
    editor_->setCurrentCharFormat(runFormat(layer.fontName, std::max(layer.fontSize, 8.0), layer.colorHex, scale));
    const Qt::Alignment align = layer.align == ShowTextAlign::center ? Qt::AlignHCenter
                                : layer.align == ShowTextAlign::right ? Qt::AlignRight
                                                                      : Qt::AlignLeft;
    QTextCursor all(editor_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    // AlignAbsolute keeps left and right as they are named; without it Qt would swap them in a
    // right-to-left paragraph.
    block.setAlignment(align | Qt::AlignAbsolute);
    block.setLayoutDirection(layer.flow == ShowTextFlow::rtl ? Qt::RightToLeft : Qt::LeftToRight);
    all.mergeBlockFormat(block);
    editor_->setAlignment(align | Qt::AlignAbsolute);
}

void GraphicsCanvasView::placeEditor() {
    if (!editing_) return;
    const auto layer = graphic(editingID);
    if (!layer) return;
    const QRectF r = onScreen(graphicseditor::worldBox(*layer, boxes, programContent()));
    // At least 8 by 8 pixels, so the cursor keeps some room even when the box is nearly empty.
    editor_->setGeometry(QRect(qRound(r.x()), qRound(r.y()), std::max(8, qRound(r.width())), std::max(8, qRound(r.height()))));
    const double scale = stageRect().height / std::max(1.0, canvasSize.height);
    // The fonts are in screen pixels, so a new scale means filling the editor again. That reads
    // the words from the layer, and so relies on commitEditor having handed over each change
    // before. The selection is carried across by position.
    if (std::abs(scale - editorScale_) > 0.001) {
        const QTextCursor kept = editor_->textCursor();
        loadEditor(*layer);
        QTextCursor cursor = editor_->textCursor();
        // characterCount includes the closing paragraph mark, so the last position a cursor can
        // take is one less.
        const int end = editor_->document()->characterCount() - 1;
        cursor.setPosition(std::min(kept.anchor(), end));
        cursor.setPosition(std::min(kept.position(), end), QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
    }
}

void GraphicsCanvasView::commitEditor(bool live) {
    if (!editing_ || editingID.empty()) return;
    // An editor left as it was filled hands nothing over: the layer keeps its own box and runs.
    if (!editorDirty_) return;
    const QString text = editor_->toPlainText();
    std::vector<ShowTextSpan> runs;
    const auto add = [&](const QString& piece, const QTextCharFormat& format) {
        if (piece.isEmpty()) return;
        ShowTextSpan run {piece.toStdString(), runFont(format), runSize(format, editorScale_), "FFFFFF"};
        if (format.hasProperty(QTextFormat::ForegroundBrush)) run.colorHex = hexOf(format.foreground().color());
        // Neighbouring pieces of the same font, size and colour become one run, so runs do not
        // multiply when Qt splits text into more fragments than it has styles.
        if (!runs.empty() && runs.back().fontName == run.fontName && std::abs(runs.back().fontSize - run.fontSize) < 1e-9 &&
            runs.back().colorHex == run.colorHex) {
            runs.back().text += run.text;
            return;
        }
        runs.push_back(std::move(run));
    };
    for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next()) {
        // An empty line has no fragment to take a style from, so its line break uses the block's
        // own format.
        QTextCharFormat last = block.charFormat();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            last = fragment.charFormat();
            add(fragment.text(), last);
        }
        // A new line belongs to the run it ends.
        if (block.next().isValid()) add(QStringLiteral("\n"), last);
    }
    // Reported before the editor is placed, so that the new place already takes in a box the
    // handler may have resized for the text.
    onText(editingID, text.toStdString(), runs);
    placeEditor();
    update();
    onGeometry();
    // While typing goes on, paintEvent leaves out this layer's pictures, so a new snapshot would
    // not be seen.
    if (!live) capturePreview();
}

void GraphicsCanvasView::endEditing() {
    if (!editing_) return;
    // The commit has to come first: it does nothing once editing_ is false, and the last words
    // would be lost.
    commitEditor(false);
    editing_ = false;
    editingID.clear();
    editor_->hide();
    setFocus(Qt::OtherFocusReason);
    // Taken with editing_ already off, and also when nothing was typed, so the layer's own picture
    // comes back in place of the editor.
    capturePreview();
}

void GraphicsCanvasView::reloadEditorKeepingSelection() {
    // Fills the open editor again from its layer, for when the layer has changed while it is being
    // edited. The selection is cut to the new length: 5 to 12 in a text now 8 long becomes 5 to 8.
    // Its anchor is then always at the start, whichever way it was drawn.
    if (editing_)
        if (const auto layer = graphic(editingID)) {
            const QTextCursor kept = editor_->textCursor();
            loadEditor(*layer);
            const int length = editor_->document()->characterCount() - 1;
            const int start = std::min(std::min(kept.anchor(), kept.position()), length);
            const int count = std::min(std::abs(kept.position() - kept.anchor()), length - start);
            QTextCursor cursor = editor_->textCursor();
            cursor.setPosition(start);
            cursor.setPosition(start + count, QTextCursor::KeepAnchor);
            editor_->setTextCursor(cursor);
            placeEditor();
            onGeometry();
        }
    update();
}

void GraphicsCanvasView::applyAlign(ShowTextAlign align) {
    if (!editing_) return;
    const Qt::Alignment a = align == ShowTextAlign::center ? Qt::AlignHCenter : align == ShowTextAlign::right ? Qt::AlignRight : Qt::AlignLeft;
    QTextCursor all(editor_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    // Shows the alignment in the editor. onText carries words and runs only, so the commit that
    // follows does not pass the alignment on.
    block.setAlignment(a | Qt::AlignAbsolute);
    {
        const QSignalBlocker quiet(editor_);
        all.mergeBlockFormat(block);
    }
    editorDirty_ = true;
    commitEditor(true);
}

namespace {
// Every run between `start` and `end` given a new format made from its own.
void eachRun(QTextDocument* document, int start, int end, const std::function<void(QTextCharFormat&)>& change) {
    // The pieces are gathered before any is changed, because setting a format can split or join
    // the fragments being walked. Each is cut to the range: a fragment from 0 to 10 with a range
    // of 4 to 7 gives the piece 4 to 7.
    std::vector<std::tuple<int, int, QTextCharFormat>> pieces;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int a = std::max(start, f.position()), b = std::min(end, f.position() + f.length());
            if (a < b) pieces.emplace_back(a, b, f.charFormat());
        }
    for (auto& [a, b, format] : pieces) {
        change(format);
        QTextCursor cursor(document);
        cursor.setPosition(a);
        cursor.setPosition(b, QTextCursor::KeepAnchor);
        // setCharFormat replaces the whole format, so the change has to start from the run's own
        // format to keep what it does not touch.
        cursor.setCharFormat(format);
    }
}
} // namespace

void GraphicsCanvasView::applyFont(const std::string& name, int start, int length) {
    if (!editing_) return;
    const int total = editor_->document()->characterCount() - 1;
    // The range is cut to the text: start 8 and length 5 in a text of 10 gives 8 to 10. A range
    // that ends up empty changes nothing and commits nothing.
    const int a = std::clamp(start, 0, total), b = std::clamp(start + std::max(length, 0), 0, total);
    if (a >= b) return;
    const double scale = editorScale_;
    {
        const QSignalBlocker quiet(editor_);
        eachRun(editor_->document(), a, b, [&](QTextCharFormat& format) {
            // Read before the font is replaced, then stored again, so a run without the stored
            // size keeps its size under the new font.
            const double size = runSize(format, scale);
            format.setFont(ShowGraphicRaster::font(name, std::max(1.0, size * scale)));
            format.setProperty(kRunFont, QString::fromStdString(name));
            format.setProperty(kRunSize, size);
        });
    }
    editorDirty_ = true;
    QTextCursor cursor = editor_->textCursor();
    cursor.setPosition(a);
    cursor.setPosition(b, QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
    commitEditor(true);
}

void GraphicsCanvasView::applyColor(const QColor& color, int start, int length) {
    if (!editing_) return;
    const int total = editor_->document()->characterCount() - 1;
    const int a = std::clamp(start, 0, total), b = std::clamp(start + std::max(length, 0), 0, total);
    if (a >= b) return;
    {
        const QSignalBlocker quiet(editor_);
        // Only the foreground changes; the stored font name and size stay with the run and are
        // read back unchanged by the commit.
        eachRun(editor_->document(), a, b, [&](QTextCharFormat& format) { format.setForeground(color); });
    }
    editorDirty_ = true;
    QTextCursor cursor = editor_->textCursor();
    cursor.setPosition(a);
    cursor.setPosition(b, QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
    commitEditor(true);
}

void GraphicsCanvasView::scaleEditorSelection(double factor) {
    if (!editing_) return;
    QTextCursor cursor = editor_->textCursor();
    int a = cursor.selectionStart(), b = cursor.selectionEnd();
    // Without a selection the factor applies to the whole text.
    if (a == b) {
        a = 0;
        b = editor_->document()->characterCount() - 1;
    }
    // An empty editor has no runs to scale. The layer's own size is changed instead, and filling
    // the editor again gives the next typed letter the new size.
    if (a >= b) {
        onFontScale(editingID, factor);
        if (const auto layer = graphic(editingID)) loadEditor(*layer);
        return;
    }
    scaleRuns(factor, a, b);
}

void GraphicsCanvasView::scaleRuns(double factor, int start, int end) {
    const double scale = editorScale_;
    {
        const QSignalBlocker quiet(editor_);
        eachRun(editor_->document(), start, end, [&](QTextCharFormat& format) {
            // Scaling works on the stored program size and not on the rounded pixels. 48 * 1.08 =
            // 51.84 is stored, while at scale 0.25 the screen shows 13 pixels, so repeated steps
            // gather no rounding error. Sizes stay between 8 and 400.
            const double size = std::clamp(runSize(format, scale) * factor, 8.0, 400.0);
            QFont font = format.font();
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * scale))));
            format.setFont(font);
            format.setProperty(kRunSize, size);
        });
    }
    editorDirty_ = true;
    commitEditor(true);
}

// ---- Nameplates --------------------------------------------------------------------------------

std::string GraphicsCanvasView::keyPart(const std::string& part) { return part.rfind("qr", 0) == 0 ? part : std::string("text"); }

void GraphicsCanvasView::refreshPlatesIfNeeded() {
    if (!plateQuestions) {
        plates_.clear();
        plateStamp_.clear();
        return;
    }
    Plates now = plateQuestions->plates(boxes, programContent(), setID);
    // An equal signature keeps the cached list, and with it the positions that a drag or nudge has
    // written into it. Only a new signature, or an emptied stamp, replaces them.
    if (!plateStamp_.empty() && now.signature == plateStamp_) return;
    plateStamp_ = std::move(now.signature);
    plates_ = std::move(now.layers);
}

std::optional<ShowGraphic> GraphicsCanvasView::plateLayer(const std::string& id) {
    // Other ids are turned away before the refresh, so looking up a stored layer that is gone does
    // not ask for the plates.
    if (!ownerOf(id)) return std::nullopt;
    refreshPlatesIfNeeded();
    for (const ShowGraphic& g : plates_)
        if (g.id == id) return g;
    return std::nullopt;
}

// Lists one row per fill that has a person with a name and a text part on the canvas. The id of
// the first matching text part stands for the whole plate; QR parts get no row.
std::vector<korvessa::GraphicsCanvasView::PlateRow> GraphicsCanvasView::plateRows() {
    std::vector<PlateRow> rows;
    refreshPlatesIfNeeded();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const ShowContainer& box = boxes[i];
        if (box.people.empty() || box.fills.empty()) continue;
        for (const StageFill& source : box.fills) {
            const std::string token = source.token();
            if (!box.people.count(token)) continue;
            // The closing dot ends the token, so the prefix for "cam1" does not match the plate of
            // "cam10".
            const std::string prefix = "nameplate." + box.id + "." + token + ".";
            const auto found = std::find_if(plates_.begin(), plates_.end(), [&](const ShowGraphic& g) {
                const auto owner = ownerOf(g.id);
                return g.id.rfind(prefix, 0) == 0 && owner && owner->part.rfind("qr", 0) != 0;
            });
            if (found == plates_.end()) continue;
            const std::string name = plateQuestions ? plateQuestions->personName(box.people.at(token)) : std::string();
            if (name.empty()) continue;
            rows.push_back({found->id, name + " \u00B7 " + source.localizedTitle(), ShowContainers::title(box, static_cast<int>(i))});
        }
    }
    return rows;
}

bool GraphicsCanvasView::inPlate(const ShowGraphic& g, const std::string& container, const std::string& stream, const std::string& part) const {
    // Decides which parts move together: a QR part matches only itself, while any other part
    // stands for all the parts of its plate that are not QR codes.
    const auto owner = ownerOf(g.id);
    if (!owner || owner->container != container || owner->stream != stream) return false;
    if (part.rfind("qr", 0) == 0) return owner->part == part;
    return owner->part.rfind("qr", 0) != 0;
}

// The smallest rectangle around a plate's text parts, in fractions of the box. Parts from 0.1 to
// 0.5 and from 0.3 to 0.7 give x 0.1 and width 0.6. Empty when the plate has no text part.
std::optional<Rect> GraphicsCanvasView::plateGroupRect(const std::string& container, const std::string& stream) {
    refreshPlatesIfNeeded();
    std::optional<Rect> out;
    for (const ShowGraphic& g : plates_) {
        if (!inPlate(g, container, stream, "text")) continue;
        if (!out) {
            out = g.norm;
            continue;
        }
        const double x0 = std::min(out->x, g.norm.x), y0 = std::min(out->y, g.norm.y);
        const double x1 = std::max(out->x + out->width, g.norm.x + g.norm.width), y1 = std::max(out->y + out->height, g.norm.y + g.norm.height);
        out = Rect {x0, y0, x1 - x0, y1 - y0};
    }
    return out;
}

// Finds the cell of the box that a source fills; fills and cellRects share their order, so one
// index serves both. The result points into boxes and holds only until that list changes.
std::optional<GraphicsCanvasView::PlateCell> GraphicsCanvasView::plateCell(const std::string& container, const std::string& stream) const {
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == container; });
    if (box == boxes.end()) return std::nullopt;
    const auto source = std::find_if(box->fills.begin(), box->fills.end(), [&](const StageFill& f) { return f.token() == stream; });
    const auto cells = box->cellRects();
    const auto index = static_cast<std::size_t>(source - box->fills.begin());
    if (source == box->fills.end() || index >= cells.size()) return std::nullopt;
    return PlateCell {&*box, cells[index]};
}

std::optional<GraphicsCanvasView::PlateGrab> GraphicsCanvasView::plateGrab(const ShowGraphic& layer) {
    auto owner = ownerOf(layer.id);
    if (!owner) return std::nullopt;
    const auto where = plateCell(owner->container, owner->stream);
    if (!where) return std::nullopt;
    // A text part takes its whole group along; a QR part goes alone.
    Rect r = layer.norm;
    if (owner->part.rfind("qr", 0) != 0)
        if (const auto group = plateGroupRect(owner->container, owner->stream)) r = *group;
    return PlateGrab {std::move(*owner), *where, r};
}

void GraphicsCanvasView::beginPlateDrag(const ShowGraphic& layer) {
    const auto grab = plateGrab(layer);
    if (!grab) return;
    const ShowContainer& box = *grab->where.box;
    const Rect& r = grab->rect;
    // Copies all that the drag needs, so later moves do not depend on pointers into boxes. The
    // rectangle goes in twice: as the start, which resizing measures from, and as the current
    // place, which moving carries on from.
    plateDrag_ = PlateDrag {grab->owner.container, grab->owner.stream, grab->owner.part, {box.x, box.y},
                            {std::max(box.w, 0.0001), std::max(box.h, 0.0001)}, grab->where.cell, r, r, 1};
}

void GraphicsCanvasView::dragPlate(Point scene, bool command) {
    PlateDrag& d = *plateDrag_;
    if (!(d.size.width > 0.0001 && d.size.height > 0.0001)) return;
    // All text parts report under the one key "text", since they move as a group; a QR part keeps
    // its own key.
    const std::string key = keyPart(d.part);
    // onPlateDrag expects the centre as a fraction of the source's cell, while the plate's
    // rectangle is in fractions of the box. For a cell at x 0.5 with width 0.5, a centre at 0.75
    // becomes 0.5.
    const auto centreInCell = [&](double mx, double my) {
        return Point {(mx - d.cell.x) / std::max(d.cell.width, 0.0001), (my - d.cell.y) / std::max(d.cell.height, 0.0001)};
    };
    if (!dragCorner_) {
        Rect r = d.current;
        r.x += (scene.x - lastScene_.x) / d.size.width;
        r.y += (scene.y - lastScene_.y) / d.size.height;
        // Keeps the plate inside the box: with width 0.3, an x of 0.9 becomes 0.7. A plate wider
        // than the box is held at 0.
        double x = std::min(std::max(0.0, 1 - r.width), std::max(0.0, r.x));
        double y = std::min(std::max(0.0, 1 - r.height), std::max(0.0, r.y));
        if (!command) {
            const Rect drawn = mapped(programContent(), stageRect());
            const double t = d.size.width * 6 * chrome() / std::max(1.0, drawn.width);
            // Draws the plate's near edge, middle and far edge to the box's start, middle and end.
            // With width 0.2 and x 0.41 the middle lies at 0.51; if that is within reach of 0.5, x
            // becomes 0.4.
            for (const double line : {0.0, 0.5, 1.0}) {
                for (const double edge : {0.0, 0.5, 1.0})
                    if (std::abs(x + edge * r.width - line) < t) x = line - edge * r.width;
            }
            for (const double line : {0.0, 0.5, 1.0}) {
                for (const double edge : {0.0, 0.5, 1.0})
                    if (std::abs(y + edge * r.height - line) < t) y = line - edge * r.height;
            }
        }
        guides.clear();
        // Returning here leaves lastScene_ where it was, so the pointer's travel keeps adding up
        // while the plate is held by a line or an edge, until it is enough to move it.
        if (std::abs(x - d.current.x) <= 0.000005 && std::abs(y - d.current.y) <= 0.000005) return;
        const double dx = x - d.current.x, dy = y - d.current.y;
        // The cached parts are moved right away, so the canvas shows the step without waiting for
        // a new list of plates.
        for (ShowGraphic& g : plates_)
            if (inPlate(g, d.container, d.stream, d.part)) {
                g.norm.x += dx;
                g.norm.y += dy;
            }
        d.current = {x, y, r.width, r.height};
        lastScene_ = scene;
        onPlateDrag(d.container, d.stream, key, centreInCell(x + r.width / 2, y + r.height / 2), 1, false);
        return;
    }
    const int k = *dragCorner_;
    const Rect& s = d.start;
    const Point corners[4] = {{s.x, s.y}, {s.x + s.width, s.y}, {s.x, s.y + s.height}, {s.x + s.width, s.y + s.height}};
    // H is the grabbed corner and A the opposite one, which stays fixed while the plate grows or
    // shrinks.
    const Point H = corners[k], A = corners[3 - k];
    const Point D {d.size.width * (H.x - A.x), d.size.height * (H.y - A.y)};
    const double dd = D.x * D.x + D.y * D.y;
    // Projects the pointer onto the diagonal from A to H, giving 0 at A and 1 at the corner's
    // starting place. In a box that fills the scene, with A (0.2, 0.2) and H (0.6, 0.4), a pointer
    // at (0.4, 0.3) gives (0.4 * 0.2 + 0.2 * 0.1) / 0.2 = 0.5. A diagonal of almost no length
    // keeps the scale at 1.
    const double t = dd > 0.0000001
                         ? (D.x * (scene.x - (d.origin.x + d.size.width * A.x)) + D.y * (scene.y - (d.origin.y + d.size.height * A.y))) / dd
                         : 1;
    const double sc = plateDragScale(t);
    // sc counts from the start of the drag, while the cached parts already carry the earlier
    // steps, so only the ratio is applied: going from 1.2 to 1.5 is a factor of 1.25.
    const double f = sc / std::max(d.scale, 0.0001);
    if (std::abs(f - 1) <= 0.0001) return;
    scalePlates(d.container, d.stream, d.part, f, A);
    // Worked out from the start rectangle and the total scale, so the reported centre does not
    // drift over many small steps.
    const Point centre = centreInCell(A.x + sc * (s.x + s.width / 2 - A.x), A.y + sc * (s.y + s.height / 2 - A.y));
    d.scale = sc;
    guides.clear();
    onPlateDrag(d.container, d.stream, key, centre, f, true);
}

void GraphicsCanvasView::scalePlates(const std::string& container, const std::string& stream, const std::string& part, double f, Point anchor) {
    if (std::abs(f - 1) <= 0.0001) return;
    // Scales positions and sizes about the one anchor, so the parts of a group keep their places
    // relative to each other.
    for (ShowGraphic& g : plates_)
        if (inPlate(g, container, stream, part)) {
            g.norm.x = anchor.x + (g.norm.x - anchor.x) * f;
            g.norm.y = anchor.y + (g.norm.y - anchor.y) * f;
            g.norm.width *= f;
            g.norm.height *= f;
        }
}

bool GraphicsCanvasView::keyForPlate(const ShowGraphic& layer, QKeyEvent* event) {
    const auto owner = ownerOf(layer.id);
    if (!owner) return false;
    const double step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // On a plate the delete keys report a reset of the part; nothing is removed here.
        onPlateReset(owner->container, owner->stream, owner->part);
        return true;
    case Qt::Key_Left: nudgePlate(layer, -step, 0); return true;
    case Qt::Key_Right: nudgePlate(layer, step, 0); return true;
    case Qt::Key_Down: nudgePlate(layer, 0, -step); return true;
    case Qt::Key_Up: nudgePlate(layer, 0, step); return true;
    default: break;
    }
    const QString text = event->text().toLower();
    if (event->modifiers() & Qt::ControlModifier) {
        const bool up = text == "=" || text == "+" || event->key() == Qt::Key_Equal || event->key() == Qt::Key_Plus;
        const bool down = text == "-" || event->key() == Qt::Key_Minus;
        // Other combinations with Ctrl are left to the caller, so they are not mistaken for
        // typing.
        if (!up && !down) return false;
        onPlateScale(layer.id, up ? 1.08 : 0.92);
        return true;
    }
    if (!typable(event->text())) return false;
    // Typing opens the plate's own editing through the callback; the typed character itself is not
    // passed along.
    onPlateEdit(owner->container, owner->stream);
    return true;
}

void GraphicsCanvasView::nudgePlate(const ShowGraphic& layer, double dx, double dy) {
    const auto grab = plateGrab(layer);
    if (!grab) return;
    const auto& owner = grab->owner;
    const auto& where = grab->where;
    const Rect r = grab->rect;
    const Rect c = programContent();
    const ShowContainer& box = *where.box;
    double x = r.x + dx / std::max(1.0, c.width * where.cell.width * box.w);
    double y = r.y + dy / std::max(1.0, c.height * where.cell.height * box.h);
    x = std::min(std::max(0.0, 1 - r.width), std::max(0.0, x));
    y = std::min(std::max(0.0, 1 - r.height), std::max(0.0, y));
    // A plate already at the edge of its box stops here, before onWillEdit, so a key press that
    // moves nothing does not announce an edit.
    if (std::abs(x - r.x) <= 0.000001 && std::abs(y - r.y) <= 0.000001) return;
    onWillEdit();
    // The whole group is shifted by the distance left after clamping, so its parts stay together
    // at the edge of the box.
    for (ShowGraphic& g : plates_)
        if (inPlate(g, owner.container, owner.stream, owner.part)) {
            g.norm.x += x - r.x;
            g.norm.y += y - r.y;
        }
    const Point centre {(x + r.width / 2 - where.cell.x) / std::max(where.cell.width, 0.0001),
                        (y + r.height / 2 - where.cell.y) / std::max(where.cell.height, 0.0001)};
    onPlateDrag(owner.container, owner.stream, keyPart(owner.part), centre, 1, false);
    onDragEnd();
    onGeometry();
    update();
}

} // namespace korvessa::graphicseditor
