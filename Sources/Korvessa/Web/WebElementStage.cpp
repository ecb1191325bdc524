/*
 * Draws picked web elements as pieces on a 16:9 frame and lets mouse and keyboard edit them.
 * Pictures and crops arrive through show, setLiveCrops and setFeeds and are only stored;
 * paintEvent looks them up at each repaint. Piece geometry stays in unit coordinates with y
 * running up, and frameOf turns it into view points for both painting and hit tests, so the two
 * agree. A press picks what is dragged, moves rewrite the piece's rect, and the release reports
 * the result through onChange.
 */
#include "Korvessa/Web/WebElementStage.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {
namespace {

constexpr double kStageCorner = 8;  // handle half-size, view points

// The QImage wraps the buffer's memory without copying it, so the frame must outlive the image.
// paintEvent meets this by passing frames held in page_ and feeds_. A frame without pixels gives a
// null image.
QImage stagePictureOf(const SourceFrame& frame) {
    const PixelBuffer& buffer = frame.buffer;
    if (!buffer || buffer.width() < 1 || buffer.height() < 1) return {};
    return QImage(buffer.plane(0).data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                  QImage::Format_ARGB32_Premultiplied);
}

// A unit rectangle (origin bottom-left) of a picture as pixels (origin top-left).
QRectF stagePixelsOf(const Rect& unit, const QImage& image) {
    // The top edge is what remains above the piece: {0.5, 0.25, 0.25, 0.5} of an 800 by 400
    // picture becomes x 400, y (1 - 0.25 - 0.5) * 400 = 100, 200 wide, 200 high.
    return {unit.x * image.width(), (1 - unit.y - unit.height) * image.height(), unit.width * image.width(), unit.height * image.height()};
}

} // namespace

WebElementStage::WebElementStage(QWidget* parent) : QWidget(parent) {
    setObjectName("webElementStage");
    // keyPressEvent needs the focus for Delete and Backspace; a click gives it, the Tab key does
    // not.
    setFocusPolicy(Qt::ClickFocus);
    setMinimumWidth(260);
    // Its width is its own; it takes the column's height under its caption, down to the deck's
    // bottom, and never pushes the deck taller.
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Ignored);
    policy.setVerticalStretch(1);
    setSizePolicy(policy);
    hint_ = new QLabel(this);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the stage takes every click
    QFont font = hint_->font();
    font.setPointSizeF(12);
    hint_->setFont(font);
    hint_->setStyleSheet("color: rgba(255, 255, 255, 115); background: transparent;");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint_);
    // Must come after hint_ is created, because it sets the label's text and its visibility.
    applyLanguage();
}

// 214 is 380 * 9 / 16 rounded up. The Ignored vertical policy makes the layout disregard this
// height, so only the width counts there.
QSize WebElementStage::sizeHint() const { return {380, 214}; }

void WebElementStage::applyLanguage() {
    hint_->setText(QString::fromStdString(L10n::t("web.scene.empty")));
    layoutPicture();
}

void WebElementStage::show(std::optional<SourceFrame> page) {
    page_ = std::move(page);
    update();
}

void WebElementStage::setLiveCrops(std::map<std::string, Rect> crops) {
    if (crops == liveCrops_) return;
    liveCrops_ = std::move(crops);
    layoutPicture();
}

void WebElementStage::setFeeds(std::map<std::string, SourceFrame> feeds) {
    feeds_ = std::move(feeds);
    update();
}

void WebElementStage::layoutPicture() {
    // The owner may have replaced items with a shorter list, which would leave the index past the
    // end.
    if (selected && *selected >= items.size()) selected.reset();
    hint_->setVisible(items.empty());
    update();
}

Rect WebElementStage::placement(const Rect& crop, double pageAspect, std::size_t count) {
    const double a = pageAspect > 0 && std::isfinite(pageAspect) ? pageAspect : 16.0 / 9.0;
    // The floor of 0.08 on both sides keeps an empty or sliver-thin crop from causing a division
    // by zero or an extreme shape.
    const double r = a * std::max(crop.width, 0.08) / std::max(crop.height, 0.08) * 9.0 / 16.0;
    double width = 0.42, height = 0.42 / r;
    if (0.42 / r > 0.42) {
        width = 0.42 * r;
        height = 0.42;
    }
    // Each further piece starts 0.04 to the right and 0.03 lower, so new ones do not hide each
    // other fully: x is 0.08 for the first and 0.12 for the second.
    const double n = static_cast<double>(count);
    return CameraFraming::clamp({0.08 + 0.04 * n, 0.5 - height / 2 - 0.03 * n, width, height});
}

Rect WebElementStage::placement(const Rect& crop) const {
    double aspect = 16.0 / 9.0;
    if (page_ && page_->buffer && page_->buffer.width() >= 1 && page_->buffer.height() >= 1)
        aspect = static_cast<double>(page_->buffer.width()) / page_->buffer.height();
    return placement(crop, aspect, items.size());
}

void WebElementStage::add(const WebElementScene& scene) {
    WebElementScene placed = scene;
    // Placed before push_back, so items.size() counts only the earlier pieces and the first one
    // gets a count of 0.
    placed.rect = placement(scene.crop);
    items.push_back(placed);
    selected = items.size() - 1;
    layoutPicture();
    // With the focus here, Delete can remove the new piece without a click first.
    setFocus();
    onChange(items);
}

void WebElementStage::removeSelected() {
    if (!selected || *selected >= items.size()) return;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*selected));
    // The index now names the following piece or the end, so it must not survive the erase.
    selected.reset();
    layoutPicture();
    onChange(items);
}

QRectF WebElementStage::stageRect() const {
    // The margin of 8 leaves room for the handles, which stick out 4 points beyond a piece at the
    // frame's edge. The floor of 0 covers a widget smaller than both margins.
    const Rect inset {8, 8, std::max(0.0, width() - 16.0), std::max(0.0, height() - 16.0)};
    const Rect stage = CameraFraming::videoRect(16.0 / 9.0, inset);
    return {stage.x, stage.y, stage.width, stage.height};
}

QRectF WebElementStage::frameOf(const Rect& piece) const {
    const QRectF s = stageRect();
    return {s.x() + piece.x * s.width(), s.y() + (1 - piece.y - piece.height) * s.height(), piece.width * s.width(), piece.height * s.height()};
}

QRectF WebElementStage::deleteButton(std::size_t index) const {
    // The empty rectangle contains no point, so mousePressEvent can test any index without its own
    // range check.
    if (index >= items.size()) return {};
    const QRectF frame = frameOf(items[index].rect);
    return {frame.right() - 22, frame.top() + 4, 18, 18};
}

// A live crop stored under the item's label wins over the crop it was picked with. An item without
// a label keeps its own.
Rect WebElementStage::cropOf(const WebElementScene& item) const {
    if (!item.label.empty())
        if (const auto live = liveCrops_.find(item.label); live != liveCrops_.end()) return live->second;
    return item.crop;
}

void WebElementStage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath round;
    round.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(round, Qt::black);
    painter.setClipPath(round);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.drawRect(stageRect());
    const QImage page = page_ ? stagePictureOf(*page_) : QImage();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const WebElementScene& item = items[i];
        const QRectF frame = frameOf(item.rect);
        // Items without a label skip the lookup, so a feed stored under an empty key is not taken
        // for them.
        const auto feed = item.label.empty() ? feeds_.end() : feeds_.find(item.label);
        if (feed != feeds_.end()) {
            const QImage picture = stagePictureOf(feed->second);
            if (!picture.isNull()) painter.drawImage(frame, picture);
        } else if (!page.isNull()) {
            const Rect c = cropOf(item);
            const Rect& pc = page_->crop;
            // The item's crop is relative to the page's own crop, so the two are combined before
            // cutting. With a page crop of {0.5, 0, 0.5, 1} and an item crop of {0.5, 0.25, 0.25,
            // 0.5}, the cut is {0.75, 0.25, 0.125, 0.5} of the whole picture.
            const Rect inPage {pc.x + c.x * pc.width, pc.y + c.y * pc.height, c.width * pc.width, c.height * pc.height};
            painter.drawImage(frame, page, stagePixelsOf(inPage, page));
        } else {
            painter.fillRect(frame, QColor(40, 44, 52));
        }
    }
    // Drawn after all the pieces so that the outline, handles and button stay visible when another
    // piece covers the selected one.
    if (selected && *selected < items.size()) {
        const QRectF frame = frameOf(items[*selected].rect);
        const QColor accent(78, 163, 255);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
        painter.setBrush(accent);
        for (const QPointF corner : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()})
            painter.drawRect(QRectF(corner.x() - kStageCorner / 2, corner.y() - kStageCorner / 2, kStageCorner, kStageCorner));
        const QRectF button = deleteButton(*selected);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 60, 60));
        painter.drawEllipse(button);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = button.center();
        painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    }
}

void WebElementStage::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    setFocus();
    drag_ = Drag::none;
    dragged_ = false;
    // The button is tested before the corners because its area overlaps the reach of the top right
    // handle. The press only arms the deletion; mouseReleaseEvent carries it out if the pointer is
    // still on the button.
    pendingDelete_ = selected && deleteButton(*selected).contains(at);
    if (pendingDelete_) return;
    if (selected && *selected < items.size()) {
        const QRectF frame = frameOf(items[*selected].rect);
        const std::pair<QPointF, Drag> corners[] = {{frame.topLeft(), Drag::topLeft},
                                                    {frame.topRight(), Drag::topRight},
                                                    {frame.bottomLeft(), Drag::bottomLeft},
                                                    {frame.bottomRight(), Drag::bottomRight}};
        // The reach is 8 points to either side, twice that of the drawn handle. On a piece so
        // small that several corners match, the last match wins, so the bottom right goes first in
        // effect.
        for (const auto& [corner, drag] : corners)
            if (std::abs(at.x() - corner.x()) <= kStageCorner && std::abs(at.y() - corner.y()) <= kStageCorner) drag_ = drag;
    }
    if (drag_ == Drag::none) {
        selected.reset();
        // Runs backwards because later items are painted on top. A press on empty ground leaves
        // the selection cleared.
        for (std::size_t i = items.size(); i-- > 0;)
            if (frameOf(items[i].rect).contains(at)) {
                selected = i;
                drag_ = Drag::move;
                break;
            }
    }
    if (selected) dragStart_ = items[*selected].rect;
    anchor_ = at;
    update();
}

void WebElementStage::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::none || !selected || *selected >= items.size()) return;
    const QRectF s = stageRect();
    if (s.width() < 1 || s.height() < 1) return;
    const double dx = (event->position().x() - anchor_.x()) / s.width();
    const double dy = -(event->position().y() - anchor_.y()) / s.height();  // unit y runs up
    // Each move starts again from the rect at the press and the whole distance since then, so
    // clamping during the drag does not add up. Moving 40 points on a frame 400 wide gives dx =
    // 0.1.
    Rect piece = dragStart_;
    switch (drag_) {
    case Drag::move: piece.x += dx, piece.y += dy; break;
    // The corner opposite the dragged one stays put. As y is the bottom edge, the top corners
    // change only the height, while the bottom corners shift y and take the same amount off the
    // height.
    case Drag::topLeft: piece.x += dx, piece.width -= dx, piece.height += dy; break;
    case Drag::topRight: piece.width += dx, piece.height += dy; break;
    case Drag::bottomLeft: piece.x += dx, piece.width -= dx, piece.y += dy, piece.height -= dy; break;
    case Drag::bottomRight: piece.width += dx, piece.y += dy, piece.height -= dy; break;
    case Drag::none: break;
    }
    items[*selected].rect = CameraFraming::clamp(piece);
    dragged_ = true;
    update();
}

void WebElementStage::mouseReleaseEvent(QMouseEvent* event) {
    if (pendingDelete_) {
        pendingDelete_ = false;
        if (selected && deleteButton(*selected).contains(event->position())) removeSelected();
        return;
    }
    // Read before the fields are reset, and the reset comes before onChange, so a listener finds
    // no drag in progress. A click without movement reports nothing.
    const bool changed = drag_ != Drag::none && dragged_;
    drag_ = Drag::none;
    dragged_ = false;
    if (changed) onChange(items);
}

void WebElementStage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        removeSelected();
        return;
    }
    // The base class leaves other keys unaccepted, so they travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void WebElementStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

} // namespace korvessa
