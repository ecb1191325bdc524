#include "Korvessa/Board/ContainerCard.hpp"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "Korvessa/Board/BoardSpace.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Where a source's picture lies in its cell and which part of it shows (y-up units of the cell).
struct Placement {
    Rect frame;
    Rect shown;
};
Placement placement(const Rect& cell, const SourcePicture& picture, bool fit, Point focus, double zoom) {
    const Rect& visible = picture.look;
    if (fit) {
        const double aspect = picture.aspect * visible.width / std::max(visible.height, 0.0001);
        return {CameraFraming::videoRect(aspect, cell), visible};
    }
    const double fill = cell.height > 1 ? cell.width / cell.height : cell.width;
    if (!(fill > 0) || !(visible.height > 0)) return {cell, visible};
    const Size part = picture.shown(fill, zoom);
    const double w = visible.width * part.width, h = visible.height * part.height;
    return {cell,
            {visible.minX() + std::clamp(focus.x, 0.0, 1.0) * (visible.width - w),
             visible.minY() + std::clamp(focus.y, 0.0, 1.0) * (visible.height - h), w, h}};
}
} // namespace

ContainerCard::ContainerCard(QWidget* parent) : QWidget(parent) {
    setMouseTracking(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ContainerCard::setBox(const ShowContainer& box) {
    if (box == box_) return;
    box_ = box;
    update();
}

void ContainerCard::setPictures(PictureMap pictures) {
    pictures_ = std::move(pictures);
    ++pictureUpdates_;
    update();
}

void ContainerCard::setLens(const std::optional<ProgramLens>& lens) {
    const bool had = lens_.has_value(), has = lens.has_value();
    lens_ = lens;
    if (had || has) update();
}

QRectF ContainerCard::cellRect(std::size_t i) const {
    const auto cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow);
    if (i >= cells.size()) return {};
    return BoardSpace::toWidget(BoardGeometry::placed(cells[i], {0, 0, double(width()), double(height())}), height());
}

std::optional<std::size_t> ContainerCard::cellAt(QPointF point) const {
    for (std::size_t i = 0; i < box_.fills.size(); ++i)
        if (cellRect(i).contains(point)) return i;
    return std::nullopt;
}

std::optional<ContainerCorner> ContainerCard::cornerGrip(QPointF p) const {
    if (compact) return std::nullopt;
    const double s = std::max(chromeScale, 1.0) * zoom;
    const double side = 12 * s, in = 4 * s, grow = 6 * s;
    const double W = width(), H = height();
    // y-up card coordinates, corners tried in their declared order.
    const Point q {p.x(), H - p.y()};
    for (ContainerCorner c : {ContainerCorner::bottomLeft, ContainerCorner::bottomRight, ContainerCorner::topLeft,
                              ContainerCorner::topRight}) {
        const bool left = c == ContainerCorner::bottomLeft || c == ContainerCorner::topLeft;
        const bool bottom = c == ContainerCorner::bottomLeft || c == ContainerCorner::bottomRight;
        const double x = left ? in : W - side - in, y = bottom ? in : H - side - in;
        if (q.x >= x - grow && q.x <= x + side + grow && q.y >= y - grow && q.y <= y + side + grow) return c;
    }
    return std::nullopt;
}

QPointF ContainerCard::inHolder(QPointF cardPoint) const { return parentWidget() ? mapToParent(cardPoint) : cardPoint; }

void ContainerCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double k = std::max(chromeScale, 1.0) * zoom;
    const QRectF all = rect();
    const double radius = compact ? 3 : 6 * k;
    QPainterPath clip;
    clip.addRoundedRect(all, radius, radius);
    p.save();
    p.setClipPath(clip);
    p.setOpacity(std::clamp(box_.opacity, 0.05, 1.0));
    if (!seeThrough) p.fillRect(all, QColor(28, 28, 30));
    const auto cells = ShowContainers::cells(static_cast<int>(box_.fills.size()), box_.flow);
    const Rect bounds {0, 0, all.width(), all.height()};
    for (std::size_t i = 0; i < box_.fills.size() && i < cells.size(); ++i) {
        const StageFill& source = box_.fills[i];
        const Rect cell = BoardGeometry::placed(cells[i], bounds);
        auto found = pictures_.find(source);
        const QImage* image = found == pictures_.end() ? nullptr : BoardSpace::imageOf(found->second);
        if (image && !image->isNull()) {
            const std::string token = source.token();
            const auto focus = box_.focus.contains(token) ? box_.focus.at(token) : Point {0.5, 0.5};
            const double zoomFactor = box_.zoom.contains(token) ? box_.zoom.at(token) : 1;
            const Placement placed = placement(cell, found->second, box_.fit, focus, zoomFactor);
            const Rect from = BoardGeometry::pictureSource(placed.shown, {double(image->width()), double(image->height())});
            p.drawImage(BoardSpace::toWidget(placed.frame, all.height()), *image, QRectF(from.x, from.y, from.width, from.height));
        } else {
            QColor tint = BoardSpace::sourceColour(source);
            tint.setAlphaF(0.28f);
            const QRectF r = BoardSpace::toWidget(cell, all.height());
            p.fillRect(r, tint);
            QFont font = p.font();
            font.setPointSizeF(std::clamp(r.height() * 0.16, 6.0, 12.0 * k));
            p.setFont(font);
            p.setPen(QColor(255, 255, 255, 170));
            p.drawText(r.adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWordWrap, qs(source.localizedTitle()));
        }
    }
    p.restore();
    // Title chip along the top edge.
    QFont font = p.font();
    font.setPointSizeF(std::max((compact ? 8.0 : 10.0) * k, 1.0));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const QString title = qs(ShowContainers::title(box_, index));
    const QFontMetricsF metrics(font);
    const QRectF chip(3 * k, 3 * k, std::min(metrics.horizontalAdvance(title) + 8 * k, all.width() - 6 * k),
                      metrics.height() + 2 * k);
    if (chip.width() > 10 && chip.height() < all.height() - 4) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(chip, 3 * k, 3 * k);
        p.setPen(Qt::white);
        p.drawText(chip.adjusted(4 * k, 0, -4 * k, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(title, Qt::ElideRight, chip.width() - 8 * k));
    }
    const QColor accent = palette().color(QPalette::Highlight);
    p.setBrush(Qt::NoBrush);
    if (chosen) {
        p.setPen(QPen(accent, 2 * k));
        p.drawRoundedRect(all.adjusted(k, k, -k, -k), radius, radius);
        if (!compact) {
            p.setPen(QPen(Qt::white, k));
            p.setBrush(accent);
            const double side = 12 * k, in = 4 * k;
            for (QPointF at : {QPointF(in, in), QPointF(all.width() - side - in, in), QPointF(in, all.height() - side - in),
                               QPointF(all.width() - side - in, all.height() - side - in)})
                p.drawRect(QRectF(at, QSizeF(side, side)));
        }
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

void ContainerCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF p = event->position();
    if (event->modifiers() & Qt::AltModifier) {
        if (auto cell = cellAt(p)) {
            const std::string token = box_.fills[*cell].token();
            pan_ = Pan {token, p, box_.focus.contains(token) ? box_.focus.at(token) : Point {0.5, 0.5}};
            if (auto call = onPanBegin) call();
            return;
        }
    }
    if (!parentWidget()) return;
    pressed_ = true;
    if (auto call = onBegin) call(inHolder(p), compact ? std::nullopt : cornerGrip(p));
}

void ContainerCard::mouseMoveEvent(QMouseEvent* event) {
    if (pan_) panTo(event->position(), false);
    else if (pressed_ && onDrag) onDrag(inHolder(event->position()));
}

void ContainerCard::mouseReleaseEvent(QMouseEvent* event) {
    if (pan_) {
        panTo(event->position(), true);
        pan_.reset();
        return;
    }
    if (!pressed_) return;
    pressed_ = false;
    if (auto call = onEnd) call();
}

void ContainerCard::panTo(QPointF point, bool finished) {
    auto source = std::find_if(box_.fills.begin(), box_.fills.end(), [&](const StageFill& f) { return f.token() == pan_->token; });
    if (source == box_.fills.end()) return;
    const std::size_t i = static_cast<std::size_t>(source - box_.fills.begin());
    auto found = pictures_.find(*source);
    const QRectF cell = cellRect(i);
    ShowContainer next = box_;
    if (found != pictures_.end() && !box_.fit && cell.width() > 1 && cell.height() > 1) {
        const double zoomFactor = box_.zoom.contains(pan_->token) ? box_.zoom.at(pan_->token) : 1;
        const Size part = found->second.shown(cell.width() / cell.height(), zoomFactor);
        Point focus = pan_->focus;
        const QPointF d = point - pan_->start;
        // Dragging the picture right shows more of its left side; screen y runs down.
        if (part.width < 1) focus.x = std::clamp(focus.x - d.x() / cell.width() * part.width / (1 - part.width), 0.0, 1.0);
        if (part.height < 1) focus.y = std::clamp(focus.y + d.y() / cell.height() * part.height / (1 - part.height), 0.0, 1.0);
        next.focus[pan_->token] = focus;
    }
    if (auto call = onFocus) call(next, finished);
}

void ContainerCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (event->modifiers() & Qt::AltModifier) {
        if (auto cell = cellAt(event->position())) {
            const std::string token = box_.fills[*cell].token();
            ShowContainer next = box_;
            next.focus.erase(token);
            next.zoom.erase(token);
            if (auto call = onPanBegin) call();
            if (auto call = onFocus) call(next, true);
        }
        return;
    }
    if (auto call = onOpen) call();
}

void ContainerCard::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier) || box_.fit) {
        event->ignore();
        return;
    }
    auto cell = cellAt(event->position());
    if (!cell) return;
    const std::string token = box_.fills[*cell].token();
    ShowContainer next = box_;
    const double now = box_.zoom.contains(token) ? box_.zoom.at(token) : 1;
    const double zoomFactor = std::clamp(now * std::pow(1.0015, event->angleDelta().y()), 1.0, 8.0);
    if (std::abs(zoomFactor - now) < 1e-6) return;
    if (zoomFactor <= 1.0001) next.zoom.erase(token);
    else next.zoom[token] = zoomFactor;
    if (auto call = onPanBegin) call();
    if (auto call = onFocus) call(next, true);
    event->accept();
}

void ContainerCard::contextMenuEvent(QContextMenuEvent* event) {
    if (compact) {
        if (auto call = onSceneMenu) call(event->globalPos());
        return;
    }
    showEditMenu(event->globalPos());
}

void ContainerCard::showEditMenu(QPoint globalPos) {
    QMenu menu(this);
    QMenu* sources = menu.addMenu(qs(L10n::t("studio.sources")));
    for (const auto& source : availableSources) {
        QAction* item = sources->addAction(qs(source.localizedTitle()));
        item->setCheckable(true);
        item->setChecked(std::find(box_.fills.begin(), box_.fills.end(), source) != box_.fills.end());
        connect(item, &QAction::triggered, this, [this, source] {
            if (auto call = onToggleSource) call(source);
        });
    }
    menu.addSeparator();
    for (auto [flow, key] : {std::pair {ContainerFlow::horizontal, "studio.flow.horizontal"},
                             std::pair {ContainerFlow::vertical, "studio.flow.vertical"}}) {
        QAction* item = menu.addAction(qs(L10n::t(key)));
        item->setCheckable(true);
        item->setChecked(box_.flow == flow);
        connect(item, &QAction::triggered, this, [this, flow] {
            if (auto call = onFlow) call(flow);
        });
    }
    QAction* fit = menu.addAction(qs(L10n::t("scenes.fit")));
    fit->setCheckable(true);
    fit->setChecked(box_.fit);
    connect(fit, &QAction::triggered, this, [this](bool on) {
        if (auto call = onFit) call(on);
    });
    connect(menu.addAction(qs(L10n::t("scenes.max"))), &QAction::triggered, this, [this] {
        if (auto call = onMax) call();
    });
    if (auto cell = cellAt(mapFromGlobal(globalPos))) {
        const StageFill source = box_.fills[*cell];
        QMenu* masks = menu.addMenu(qs(L10n::t("scenes.cellMask")));
        const std::string token = source.token();
        const ShowImageMask now = box_.masks.contains(token) ? box_.masks.at(token) : ShowImageMask::none;
        for (std::size_t m = 0; m < EnumNames<ShowImageMask>::names.size(); ++m) {
            const auto mask = static_cast<ShowImageMask>(m);
            QAction* item = masks->addAction(qs(L10n::t("mask." + std::string(rawValue(mask)))));
            item->setCheckable(true);
            item->setChecked(mask == now);
            connect(item, &QAction::triggered, this, [this, source, mask] {
                if (auto call = onMask) call(source, mask);
            });
        }
    }
    menu.addSeparator();
    for (auto [move, key] : {std::pair {StackMove::toFront, "studio.order.front"},
                             std::pair {StackMove::forward, "studio.order.forward"},
                             std::pair {StackMove::backward, "studio.order.backward"},
                             std::pair {StackMove::toBack, "studio.order.back"}}) {
        QAction* item = menu.addAction(qs(L10n::t(key)));
        item->setEnabled(!canArrange || canArrange(move));
        connect(item, &QAction::triggered, this, [this, move] {
            if (auto call = onArrange) call(move);
        });
    }
    if (onApplyAll) connect(menu.addAction(qs(L10n::t("studio.applyAll"))), &QAction::triggered, this, [this] {
            if (auto call = onApplyAll) call();
        });
    if (canRemove) {
        menu.addSeparator();
        connect(menu.addAction(qs(L10n::t("studio.delete"))), &QAction::triggered, this, [this] {
            if (auto call = onRemove) call();
        });
    }
    menu.exec(globalPos);
}

} // namespace korvessa
