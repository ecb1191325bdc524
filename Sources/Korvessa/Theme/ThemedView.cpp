#include "Korvessa/Theme/ThemedView.hpp"

#include "Korvessa/Theme/ThemedInk.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace korvessa {

ThemedView::ThemedView(std::optional<ThemedColor> fill, std::optional<ThemedColor> border, double borderWidth,
                       double cornerRadius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), border_(std::move(border)), borderWidth_(borderWidth),
      cornerRadius_(cornerRadius) {
    repaintOnAppearanceChange(this);
}

void ThemedView::setFill(std::optional<ThemedColor> fill) {
    fill_ = std::move(fill);
    update();
}

void ThemedView::setBorder(std::optional<ThemedColor> border) {
    border_ = std::move(border);
    update();
}

void ThemedView::setBorderWidth(double width) {
    borderWidth_ = width;
    update();
}

void ThemedView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void ThemedView::paintEvent(QPaintEvent*) {
    if (!fill_ && !(border_ && borderWidth_ > 0)) return;
    const bool dark = isDarkAppearance(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, cornerRadius_ > 0);
    QRectF box = QRectF(rect());
    QPainterPath shape;
    if (cornerRadius_ > 0) shape.addRoundedRect(box, cornerRadius_, cornerRadius_);
    else shape.addRect(box);
    if (fill_) painter.fillPath(shape, fill_->resolve(dark));
    if (border_ && borderWidth_ > 0) {
        // The border lies inside the bounds, like a layer border.
        const double half = borderWidth_ / 2;
        QRectF inner = box.adjusted(half, half, -half, -half);
        QPainterPath line;
        const double r = std::max(0.0, cornerRadius_ - half);
        if (r > 0) line.addRoundedRect(inner, r, r);
        else line.addRect(inner);
        painter.setPen(QPen(border_->resolve(dark), borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(line);
    }
}

void ThemedView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

ThemedStackView::ThemedStackView(Qt::Orientation orientation, QWidget* parent)
    : ThemedView(std::nullopt, std::nullopt, 0, 0, parent), orientation_(orientation),
      layout_(new QBoxLayout(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void ThemedStackView::setSpacing(int spacing) {
    spacing_ = spacing;
    for (std::size_t i = 0; i < gaps_.size(); ++i) {
        const int gap = gapAfter(i);
        if (orientation_ == Qt::Vertical) gaps_[i]->changeSize(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
        else gaps_[i]->changeSize(gap, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    }
    layout_->invalidate();
}

void ThemedStackView::setEdgeInsets(int top, int left, int bottom, int right) {
    layout_->setContentsMargins(left, top, right, bottom);
}

void ThemedStackView::addArrangedSubview(QWidget* view, Qt::Alignment alignment) {
    if (!views_.empty()) {
        const int size = gapAfter(views_.size() - 1);
        auto* gap = orientation_ == Qt::Vertical ? new QSpacerItem(0, size, QSizePolicy::Minimum, QSizePolicy::Fixed)
                                                 : new QSpacerItem(size, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        layout_->addItem(gap);
        gaps_.push_back(gap);
    }
    layout_->addWidget(view, 0, alignment);
    views_.push_back(view);
}

void ThemedStackView::addStretch() { layout_->addStretch(1); }

int ThemedStackView::gapAfter(std::size_t index) const {
    auto it = custom_.find(views_[index]);
    return it == custom_.end() ? spacing_ : it->second;
}

void ThemedStackView::setCustomSpacing(int spacing, QWidget* after) {
    custom_[after] = spacing;
    setSpacing(spacing_);
}

} // namespace korvessa
