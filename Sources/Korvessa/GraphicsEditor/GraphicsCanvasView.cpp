#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {

namespace {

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
    const double w = image.width(), h = image.height();
    return {look.x * w, (1 - look.y - look.height) * h, look.width * w, look.height * h};
}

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

} // namespace

// The program's background picture behind the scene's boxes.
class GraphicsCanvasView::BackLayer final : public QWidget {
public:
    explicit BackLayer(GraphicsCanvasView& canvas) : canvas_(canvas) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ShowGfxFrame& frame = canvas_.preview();
        if (frame.backgroundImage.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(std::clamp(frame.backgroundOpacity, 0.0, 1.0));
        const QRectF source = imageWindow(frame.backgroundImage, frame.backgroundCrop);
        QRectF target = rect();
        if (frame.backgroundFit == ShowFitMode::fit && source.width() > 0 && source.height() > 0) {
            const QSizeF fitted = source.size().scaled(target.size(), Qt::KeepAspectRatio);
            target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        }
        painter.drawImage(target, frame.backgroundImage, source);
    }

private:
    GraphicsCanvasView& canvas_;
};

GraphicsCanvasView::GraphicsCanvasView(ShowGraphicsStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("graphicsCanvas"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
}

GraphicsCanvasView::~GraphicsCanvasView() {
    if (back_ && !back_->parent()) delete back_.data();
}

QWidget* GraphicsCanvasView::backLayer() {
    if (!back_) back_ = new BackLayer(*this);
    return back_;
}

Rect GraphicsCanvasView::programContent() const { return graphicseditor::programContent(canvasSize, contentAspect); }

Rect GraphicsCanvasView::stageRect() {
    return graphicseditor::stageRect(Rect {0, 0, double(width()), double(height())}, canvasSize, programContent());
}

Rect GraphicsCanvasView::mapped(const Rect& world, const Rect& stage) { return graphicseditor::mapped(world, stage, canvasSize); }

QRectF GraphicsCanvasView::onScreen(const Rect& programPixels) { return toWidget(mapped(programPixels, stageRect()), height()); }

std::optional<ShowGraphic> GraphicsCanvasView::graphic(const std::string& id) {
    if (id.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(setID).overlays)
        if (g.id == id) return g;
    return std::nullopt;
}

std::optional<Rect> GraphicsCanvasView::worldBox(const std::string& id) {
    const auto layer = graphic(id);
    if (!layer) return std::nullopt;
    return graphicseditor::worldBox(*layer, boxes, programContent());
}

Rect GraphicsCanvasView::sceneRect(const ShowGraphic& layer) const {
    const Rect c = programContent();
    const Rect w = graphicseditor::worldBox(layer, boxes, c);
    const double cw = std::max(c.width, 1.0), ch = std::max(c.height, 1.0);
    return {(w.x - c.x) / cw, (w.y - c.y) / ch, w.width / cw, w.height / ch};
}

Point GraphicsCanvasView::scenePoint(QPointF widgetPoint) const {
    const Point p = fromWidget(widgetPoint, height());
    // The content fills the canvas (stageRect maps it onto the bounds).
    return {p.x / std::max(1.0, double(width())), p.y / std::max(1.0, double(height()))};
}

Rect GraphicsCanvasView::parentNorm(const std::string& id) const {
    for (const ShowGraphic& g : store_.graphics(setID).overlays)
        if (g.id == id && !g.boxID.empty())
            for (const ShowContainer& box : boxes)
                if (box.id == g.boxID) return {box.x, box.y, box.w, box.h};
    return {0, 0, 1, 1};
}

Rect GraphicsCanvasView::placedNorm(const Rect& rect, const std::string& boxID) const {
    for (const ShowContainer& box : boxes)
        if (box.id == boxID) {
            const double w = std::max(box.w, 0.0001), h = std::max(box.h, 0.0001);
            return clamped({(rect.x - box.x) / w, (rect.y - box.y) / h, rect.width / w, rect.height / h});
        }
    return clamped(rect);
}

std::string GraphicsCanvasView::hostID(const Rect& rect) const {
    const double cx = rect.midX(), cy = rect.midY();
    std::string host;
    double area = 0;
    for (const ShowContainer& box : ShowContainers::stacking(boxes))
        if (cx >= box.x && cx <= box.x + box.w && cy >= box.y && cy <= box.y + box.h) {
            host = box.id;
            area = box.w * box.h;
        }
    return area > 0.72 ? std::string() : host;
}

Rect GraphicsCanvasView::snapped(const Rect& rect, std::optional<int> corner) {
    std::vector<Rect> references {{0, 0, 1, 1}};
    for (const ShowContainer& box : boxes) references.push_back({box.x, box.y, box.w, box.h});
    for (const ShowGraphic& g : store_.graphics(setID).overlays)
        if (g.visible && g.id != selectedID) references.push_back(sceneRect(g));
    // Seven screen points, whatever size the canvas is drawn at.
    const Rect drawn = mapped(programContent(), stageRect());
    const double reach = 7 * chrome();
    Snap snap = snapRect(rect, corner, references, reach / std::max(1.0, drawn.width), reach / std::max(1.0, drawn.height));
    guides = std::move(snap.guides);
    guideMarks = std::move(snap.marks);
    return snap.rect;
}

std::optional<ShowGraphic> GraphicsCanvasView::overlay(QPointF at) {
    const double grow = 4 * chrome();
    const auto grown = [grow](QRectF r) { return r.adjusted(-grow, -grow, grow, grow); };
    for (auto it = frame_.overlays.rbegin(); it != frame_.overlays.rend(); ++it) {
        const auto layer = graphic(it->key);
        if (!layer || layer->locked) continue;
        if (grown(onScreen(graphicseditor::worldBox(*layer, boxes, programContent()))).contains(at)) return layer;
    }
    if (store_.overlaysHidden()) return std::nullopt;
    std::vector<ShowGraphic> layers = store_.graphics(setID).overlays;
    std::stable_sort(layers.begin(), layers.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z < b.z; });
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (it->visible && !it->locked && grown(onScreen(graphicseditor::worldBox(*it, boxes, programContent()))).contains(at)) return *it;
    return std::nullopt;
}

std::optional<GraphicsCanvasView::Target> GraphicsCanvasView::target(QPointF at) {
    if (const auto selected = graphic(selectedID); selected && !selected->locked) {
        const QRectF r = onScreen(graphicseditor::worldBox(*selected, boxes, programContent()));
        const double side = 10 * chrome(), grow = 3 * chrome();
        // Corners in y-up order: min x min y, max x min y, min x max y, max x max y.
        const QPointF corners[4] = {r.bottomLeft(), r.bottomRight(), r.topLeft(), r.topRight()};
        for (int k = 0; k < 4; ++k) {
            const QRectF handle(corners[k].x() - side / 2 - grow, corners[k].y() - side / 2 - grow, side + 2 * grow, side + 2 * grow);
            if (handle.contains(at)) return Target {selectedID, k};
        }
    }
    if (const auto layer = overlay(at)) return Target {layer->id, std::nullopt};
    return std::nullopt;
}

void GraphicsCanvasView::capturePreview() {
    if (isDragging) {
        update();
        return;
    }
    frame_ = store_.snapshot(setID, boxes, canvasSize, programContent(), true);
    capturedBoxes_.clear();
    for (const ShowGraphic& g : store_.graphics(setID).overlays) capturedBoxes_[g.id] = graphicseditor::worldBox(g, boxes, programContent());
    if (back_) back_->update();
    update();
}

void GraphicsCanvasView::dropPreview() {
    frame_ = {};
    capturedBoxes_.clear();
    if (back_) back_->update();
    update();
}

void GraphicsCanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const Rect stage = stageRect();
    const Rect content = programContent();
    std::map<std::string, ShowGraphic> layers;
    for (const ShowGraphic& g : store_.graphics(setID).overlays) layers[g.id] = g;
    for (const ShowOverlayDraw& draw : frame_.overlays) {
        if (draw.image.isNull()) continue;
        Rect where = draw.rect;
        // A layer moved since the preview was taken carries its picture along.
        const auto was = capturedBoxes_.find(draw.key);
        const auto layer = layers.find(draw.key);
        if (was != capturedBoxes_.end() && layer != layers.end()) {
            const Rect now = graphicseditor::worldBox(layer->second, boxes, content);
            if (!(now == was->second) && was->second.width != 0 && was->second.height != 0) {
                const double sx = now.width / was->second.width, sy = now.height / was->second.height;
                where = {now.x + (where.x - was->second.x) * sx, now.y + (where.y - was->second.y) * sy, where.width * sx, where.height * sy};
            }
        }
        painter.setCompositionMode(composition(draw.blend));
        painter.drawImage(toWidget(graphicseditor::mapped(where, stage, canvasSize), height()), draw.image, imageWindow(draw.image, draw.look));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = chrome();
    const QColor accent(0x3B, 0x82, 0xF6);
    if (isDragging && !dropHostID.empty())
        for (const ShowContainer& box : boxes)
            if (box.id == dropHostID) {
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
        painter.setPen(QPen(accent, 2 * s, selected->locked ? Qt::DashLine : Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        if (!selected->locked) {
            painter.setPen(QPen(accent, 1.5 * s));
            painter.setBrush(Qt::white);
            for (const QPointF& corner : {r.bottomLeft(), r.bottomRight(), r.topLeft(), r.topRight()}) painter.drawEllipse(corner, 5 * s, 5 * s);
        }
    }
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
    QWidget* parent = parentWidget();
    if (!parent) return false;
    const QPoint inParent = mapToParent(event->position().toPoint());
    const QList<QObject*> siblings = parent->children();
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        auto* sibling = qobject_cast<QWidget*>(*it);
        if (!sibling || sibling == this || !sibling->isVisible() || !sibling->geometry().contains(inParent)) continue;
        if (sibling->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        QWidget* under = sibling->childAt(sibling->mapFromParent(inParent));
        passedTo_ = under ? under : sibling;
        break;
    }
    if (!passedTo_) passedTo_ = parent;
    QMouseEvent copy(event->type(), passedTo_->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->button(),
                     event->buttons(), event->modifiers());
    QApplication::sendEvent(passedTo_, &copy);
    return true;
}

void GraphicsCanvasView::mousePressEvent(QMouseEvent* event) {
    passedTo_ = nullptr;
    const auto t = target(event->position());
    if (!t || !graphic(t->id)) {
        passOn(event);
        return;
    }
    if (t->id != selectedID) {
        selectedID = t->id;
        if (onSelect) onSelect(t->id);
    }
    setFocus(Qt::MouseFocusReason);
    update();
    if (event->button() == Qt::RightButton) {
        if (onContextMenu) onContextMenu(t->id, event);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const auto layer = graphic(t->id);
    if (!layer) return;
    if (onWillEdit) onWillEdit();
    isDragging = true;
    dragCorner_ = t->corner;
    dragLifted_ = false;
    dropHostID = layer->boxID;
    dragStart_ = layer->norm;
    lastScene_ = scenePoint(event->position());
    hoverID.clear();
}

void GraphicsCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Without inline text editing a second click is a click.
    mousePressEvent(event);
}

void GraphicsCanvasView::liftToSceneIfNeeded(bool option) {
    if (!option || dragLifted_) return;
    const auto layer = graphic(selectedID);
    if (!layer) return;
    dragLifted_ = true;
    dragStart_ = sceneRect(*layer);
    if (!layer->boxID.empty() && onPlace) onPlace(selectedID, {}, dragStart_);
}

void GraphicsCanvasView::mouseMoveEvent(QMouseEvent* event) {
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
    const bool option = event->modifiers() & Qt::AltModifier, command = event->modifiers() & Qt::ControlModifier;
    const Point& L = lastScene_;
    const Rect& S = dragStart_;
    const auto layer = graphic(selectedID);
    Rect v;
    if (!dragCorner_ && layer && !layer->boxID.empty() && !option && !dragLifted_) {
        Rect P = parentNorm(selectedID);
        P.width = std::max(P.width, 0.0001);
        P.height = std::max(P.height, 0.0001);
        v = clamped({S.x + (p.x - L.x) / P.width, S.y + (p.y - L.y) / P.height, S.width, S.height});
        const bool inBox = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == layer->boxID; });
        if (command) {
            guides.clear();
        } else if (inBox) {
            Rect scene = clamped(snapped({P.x + v.x * P.width, P.y + v.y * P.height, v.width * P.width, v.height * P.height}, std::nullopt));
            v = clamped({(scene.x - P.x) / P.width, (scene.y - P.y) / P.height, scene.width / P.width, scene.height / P.height});
        }
        if (onNorm) onNorm(selectedID, v);
        dropHostID.clear();
    } else if (!dragCorner_) {
        liftToSceneIfNeeded(option);
        v = clamped({S.x + (p.x - L.x), S.y + (p.y - L.y), S.width, S.height});
        if (command) guides.clear();
        else v = clamped(snapped(v, std::nullopt));
        if (onNorm) onNorm(selectedID, v);
        dropHostID = hostID(v);
    } else {
        const Rect P = parentNorm(selectedID);
        const double dx = (p.x - L.x) / std::max(P.width, 0.0001), dy = (p.y - L.y) / std::max(P.height, 0.0001);
        switch (*dragCorner_) {
        case 0: v = {S.x + dx, S.y + dy, S.width - dx, S.height - dy}; break;
        case 1: v = {S.x, S.y + dy, S.width + dx, S.height - dy}; break;
        case 2: v = {S.x + dx, S.y, S.width - dx, S.height + dy}; break;
        default: v = {S.x, S.y, S.width + dx, S.height + dy}; break;
        }
        v = clamped(v);
        if (command || !layer || !layer->boxID.empty()) guides.clear();
        else v = snapped(v, *dragCorner_);
        if (onNorm) onNorm(selectedID, v);
    }
    update();
    if (onGeometry) onGeometry();
}

void GraphicsCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (passedTo_) {
        QMouseEvent copy(event->type(), passedTo_->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->button(),
                         event->buttons(), event->modifiers());
        QPointer<QWidget> to = passedTo_;
        passedTo_ = nullptr;
        QApplication::sendEvent(to, &copy);
        return;
    }
    const bool wasDragging = isDragging;
    isDragging = false;
    const bool lifted = !dragCorner_ && dragLifted_;
    dragCorner_.reset();
    guides.clear();
    if (!wasDragging) return;
    if (lifted)
        if (const auto layer = graphic(selectedID)) {
            const Rect r = sceneRect(*layer);
            const std::string host = hostID(r);
            if (onPlace) onPlace(selectedID, host, placedNorm(r, host));
        }
    dropHostID.clear();
    dragLifted_ = false;
    capturePreview();
    if (onDragEnd) onDragEnd();
    if (onGeometry) onGeometry();
}

void GraphicsCanvasView::leaveEvent(QEvent*) {
    if (hoverID.empty()) return;
    hoverID.clear();
    update();
}

void GraphicsCanvasView::nudgeSelected(double dx, double dy) {
    const auto layer = graphic(selectedID);
    if (!layer || layer->locked) return;
    if (onWillEdit) onWillEdit();
    const Rect P = parentNorm(selectedID);
    const Rect c = programContent();
    const Rect& n = layer->norm;
    if (onNorm)
        onNorm(selectedID, clamped({n.x + dx / std::max(1.0, P.width * c.width), n.y + dy / std::max(1.0, P.height * c.height), n.width, n.height}));
    capturePreview();
    if (onGeometry) onGeometry();
    if (onDragEnd) onDragEnd();
}

void GraphicsCanvasView::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers() & Qt::ControlModifier, shift = event->modifiers() & Qt::ShiftModifier;
    if (event->key() == Qt::Key_Escape) {
        if (!selectedID.empty()) {
            selectedID.clear();
            if (onSelect) onSelect({});
            update();
        }
        return;
    }
    if (command && event->key() == Qt::Key_V) {
        if (onPaste) onPaste();
        return;
    }
    const auto layer = graphic(selectedID);
    if (!layer) return QWidget::keyPressEvent(event);
    const double step = shift ? 10 : 1;
    const auto raise = [](const std::function<void()>& callback) {
        if (callback) callback();
    };
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return raise(onDelete);
    case Qt::Key_Left: return nudgeSelected(-step, 0);
    case Qt::Key_Right: return nudgeSelected(step, 0);
    case Qt::Key_Down: return nudgeSelected(0, -step);
    case Qt::Key_Up: return nudgeSelected(0, step);
    default: break;
    }
    if (command) {
        switch (event->key()) {
        case Qt::Key_D: return raise(onDuplicate);
        case Qt::Key_C: return raise(onCopy);
        case Qt::Key_X: return raise(onCut);
        case Qt::Key_BracketLeft:
            if (onArrange) onArrange(-1);
            return;
        case Qt::Key_BracketRight:
            if (onArrange) onArrange(1);
            return;
        default: break;
        }
        if (scalesFont(*layer) && (event->text() == "=" || event->text() == "+" || event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal))
            return bumpFont(1.08);
        if (scalesFont(*layer) && (event->text() == "-" || event->key() == Qt::Key_Minus)) return bumpFont(0.92);
    }
    QWidget::keyPressEvent(event);
}

void GraphicsCanvasView::wheelEvent(QWheelEvent* event) {
    const auto layer = graphic(selectedID);
    if (!(event->modifiers() & Qt::ControlModifier) || !layer || !scalesFont(*layer)) return QWidget::wheelEvent(event);
    bumpFont(event->angleDelta().y() > 0 ? 1.06 : 0.94);
}

bool GraphicsCanvasView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const auto layer = graphic(selectedID);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && layer && scalesFont(*layer)) {
            bumpFont(1 + gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void GraphicsCanvasView::bumpFont(double factor) {
    if (!selectedID.empty() && onFontScale) onFontScale(selectedID, factor);
}

} // namespace korvessa::graphicseditor
