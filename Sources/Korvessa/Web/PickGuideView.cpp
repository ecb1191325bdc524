/*
 * Draws element outlines, a box-model highlight and round plus buttons over a web page view, from
 * JSON messages. apply() stores rectangles in the page's viewport units, and painting and hit
 * testing scale them to this widget's size. The widget takes no mouse input itself: it filters its
 * parent's events, finds the button under a press and reports its index through onPick.
 * buttonRects() serves both drawing and hit testing, so what is seen and what can be pressed
 * agree.
 */
#include "Korvessa/Web/PickGuideView.hpp"

#include "Korvessa/Web/WebPageView.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvessa {
namespace {

const QColor kGuideAccent = QColor::fromRgbF(0.306f, 0.639f, 1.0f);

// NaN and infinities are refused as well as other JSON types, so no such value reaches the
// geometry.
std::optional<double> guideNumber(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Exactly four numbers, else none.
std::optional<std::array<double, 4>> guideFour(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    std::array<double, 4> out {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = guideNumber(value[i]);
        if (!number) return std::nullopt;
        out[i] = *number;
    }
    return out;
}

} // namespace

PickGuideView::PickGuideView(QWidget* pageView) : QWidget(pageView) {
    setObjectName("pickGuide");
    setAttribute(Qt::WA_TransparentForMouseEvents);  // presses come through the page view's filter
    setAttribute(Qt::WA_NoSystemBackground);
    if (pageView) pageView->installEventFilter(this);
    follow();
    show();
}

void PickGuideView::follow() {
    QWidget* page = parentWidget();
    if (!page) return;
    const auto* view = dynamic_cast<const WebPageView*>(page);
    // For a web page view the guide covers only the picture, not the whole widget; the scaling
    // relies on that.
    const QRectF picture = view ? view->pictureRect() : QRectF(page->rect());
    setGeometry(picture.toAlignedRect());
    raise();
}

void PickGuideView::apply(const nlohmann::json& message) {
    if (!message.is_object()) return;
    if (message.value("off", false) == true) {
        clear();
        return;
    }
    const double vw = message.contains("vw") ? guideNumber(message["vw"]).value_or(0) : 0;
    const double vh = message.contains("vh") ? guideNumber(message["vh"]).value_or(0) : 0;
    // A message without a usable viewport is ignored whole and the previous guide stays; the sizes
    // are divisors later.
    if (!(vw > 1 && vh > 1)) return;
    viewport_ = {vw, vh};
    outlines_.clear();
    if (const auto list = message.find("o"); list != message.end() && list->is_array())
        for (const auto& entry : *list)
            if (const auto rect = guideFour(entry)) outlines_.emplace_back((*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]);
    const auto hb = message.find("hb");
    hoverButton_ = hb != message.end() && hb->is_boolean() && hb->get<bool>();
    hover_.reset();
    if (const auto h = message.find("h"); h != message.end() && h->is_object()) {
        // The highlight needs a valid box; missing or malformed margin, border or padding just
        // count as zero.
        if (const auto r = h->contains("r") ? guideFour((*h)["r"]) : std::nullopt) {
            Hover hover;
            hover.box = QRectF((*r)[0], (*r)[1], (*r)[2], (*r)[3]);
            hover.margin = h->contains("m") ? guideFour((*h)["m"]).value_or(std::array<double, 4> {}) : std::array<double, 4> {};
            hover.border = h->contains("b") ? guideFour((*h)["b"]).value_or(std::array<double, 4> {}) : std::array<double, 4> {};
            hover.padding = h->contains("p") ? guideFour((*h)["p"]).value_or(std::array<double, 4> {}) : std::array<double, 4> {};
            if (const auto n = h->find("n"); n != h->end() && n->is_string()) hover.name = n->get<std::string>();
            hover_ = hover;
        }
    }
    // Realigns on each message too, as the picture's rectangle may differ though the page view
    // sent no resize.
    follow();
    update();
}

void PickGuideView::clear() {
    // Nothing shown means nothing to repaint, so repeated clears cost nothing.
    if (outlines_.empty() && !hover_ && !hoverButton_) return;
    outlines_.clear();
    hover_.reset();
    hoverButton_ = false;
    update();
}

// One button per outline in the same order, so a button's index is also its outline's index.
// Results are in this widget's pixels.
std::vector<QRectF> PickGuideView::buttonRects() const {
    std::vector<QRectF> buttons;
    if (viewport_.width() <= 1 || viewport_.height() <= 1) return buttons;
    const double sx = width() / viewport_.width(), sy = height() / viewport_.height();
    // The last position that keeps a 26 pixel button 2 pixels inside: 772 for a width of 800. The
    // lower bound of 2 holds in a tiny view.
    const double maxX = std::max(2.0, width() - 28.0), maxY = std::max(2.0, height() - 28.0);
    for (std::size_t i = 0; i < outlines_.size(); ++i) {
        const QRectF& o = outlines_[i];
        double x = 0, y = 0;
        // With the hover button on, the last outline is the hovered element and its button is
        // placed differently.
        const bool hovered = hoverButton_ && i + 1 == outlines_.size();
        if (hovered) {
            // Above the element's top edge at its right; inside it when that leaves the view.
            x = std::max(2.0, sx * o.right() - 26);
            y = sy * o.top() - 26 - 4;
            // At scale 1 a top edge at 100 puts the button at y = 70; a top edge at 20 would give
            // -10, so it moves inside to 24.
            if (y < 2) y = std::min(std::max(2.0, height() - 28.0), sy * o.top() + 4);
        } else {
            // Left of the element, centred on it; inside its left edge near the page's edge.
            x = sx * o.left() - 26 - 6;
            // At scale 1 a left edge at 100 gives x = 68; a left edge at 20 would give -12, so the
            // button goes inside at 26.
            if (x < 2) x = sx * o.left() + 6;
            y = std::max(2.0, sy * o.center().y() - 13);
            y = std::min(y, maxY);
        }
        buttons.emplace_back(std::min(x, maxX), y, 26, 26);
    }
    return buttons;
}

bool PickGuideView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parentWidget()) return false;
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) follow();
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The event's position is relative to the page view; buttons are relative to this widget,
        // which may start further in.
        const QPointF at = mouse->position() - QPointF(geometry().topLeft());
        const auto buttons = buttonRects();
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i].contains(at)) {
                // The second press of a double click arrives as its own event type: it is
                // swallowed without a second pick. The loop ends right after the call, and
                // `buttons` is a local copy, so a listener may change the guide.
                if (event->type() == QEvent::MouseButtonPress) onPick(static_cast<int>(i));
                return true;  // the page never sees a press on a button
            }
    }
    if (event->type() == QEvent::MouseMove) {
        const QPointF at = static_cast<QMouseEvent*>(event)->position() - QPointF(geometry().topLeft());
        const auto buttons = buttonRects();
        const bool over = std::any_of(buttons.begin(), buttons.end(), [&](const QRectF& b) { return b.contains(at); });
        if (over) parentWidget()->setCursor(Qt::PointingHandCursor);
    }
    // Other events go on to the page, including moves over a button.
    return false;
}

void PickGuideView::paintEvent(QPaintEvent*) {
    if (viewport_.width() <= 1 || viewport_.height() <= 1 || (outlines_.empty() && !hover_)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double sx = width() / viewport_.width(), sy = height() / viewport_.height();
    // One widget pixel in viewport units, to keep line widths and the label constant on screen: a
    // 1600 wide viewport in an 800 wide widget gives 2. The floor of 0.01 bounds it at 100.
    const double px = 1 / std::max(std::min(sx, sy), 0.01);
    painter.save();
    painter.scale(sx, sy);
    QColor outline = kGuideAccent;
    outline.setAlphaF(0.75f);
    painter.setPen(QPen(outline, 2 * px));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the stroke's outer edge lies on the element's edge.
    for (const QRectF& o : outlines_) painter.drawRect(o.adjusted(px, px, -px, -px));
    if (hover_) {
        const QRectF r = hover_->box;
        const auto& m = hover_->margin;
        const auto& b = hover_->border;
        const auto& p = hover_->padding;
        const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
        auto band = [&](double bx, double by, double bw, double bh, QColor colour) {
            // Skips bands thinner than half a unit, which also drops negative margins.
            if (bw >= 0.5 && bh >= 0.5) painter.fillRect(QRectF(bx, by, bw, bh), colour);
        };
        QColor margin = QColor::fromRgbF(0.965f, 0.698f, 0.42f, 0.66f), border = QColor::fromRgbF(1.0f, 0.898f, 0.6f, 0.66f);
        QColor padding = QColor::fromRgbF(0.576f, 0.769f, 0.49f, 0.55f), content = QColor::fromRgbF(0.435f, 0.659f, 0.863f, 0.55f);
        // top, right, bottom, left
        band(x - m[3], y - m[0], w + m[3] + m[1], m[0], margin);
        band(x - m[3], y + h, w + m[3] + m[1], m[2], margin);
        band(x - m[3], y, m[3], h, margin);
        band(x + w, y, m[1], h, margin);
        band(x, y, w, b[0], border);
        band(x, y + h - b[2], w, b[2], border);
        band(x, y, b[3], h, border);
        band(x + w - b[1], y, b[1], h, border);
        band(x + b[3], y + b[0], w - b[3] - b[1], p[0], padding);
        band(x + b[3], y + h - b[2] - p[2], w - b[3] - b[1], p[2], padding);
        band(x + b[3], y + b[0], p[3], h - b[0] - b[2], padding);
        band(x + w - b[1] - p[1], y + b[0], p[1], h - b[0] - b[2], padding);
        // What borders and padding leave: a width of 100 with borders of 1 and padding of 10 on
        // both sides leaves 78. Clamped at zero when they exceed the box.
        band(x + b[3] + p[3], y + b[0] + p[0], std::max(0.0, w - b[3] - b[1] - p[3] - p[1]), std::max(0.0, h - b[0] - b[2] - p[0] - p[2]), content);
        painter.setPen(QPen(kGuideAccent, 2 * px));
        painter.drawRect(r.adjusted(px, px, -px, -px));
        if (!hover_->name.empty()) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // Qt needs a pixel size above zero, and a small `px` could round to none.
            mono.setPixelSize(std::max(1, static_cast<int>(std::lround(11 * px))));
            const QString name = QString::fromStdString(hover_->name);
            const double textWidth = QFontMetricsF(mono).horizontalAdvance(name);
            double top = y - 18 * px;
            // The label sits above the element, or just inside its top edge when it would leave
            // the view: with px = 1, y = 10 gives -8 and so 12.
            if (top < 2 * px) top = y + 2 * px;
            const QRectF tag(x, top, textWidth + 10 * px, 16 * px);
            painter.fillRect(tag, QColor::fromRgbF(0.078f, 0.094f, 0.125f, 0.92f));
            painter.setFont(mono);
            painter.setPen(Qt::white);
            painter.drawText(tag.adjusted(5 * px, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
        }
    }
    // Drops the viewport scale, because the buttons are already in widget pixels and keep their
    // size at any zoom.
    painter.restore();
    for (const QRectF& button : buttonRects()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 89));
        painter.drawEllipse(button.adjusted(-1.5, -1.5, 1.5, 1.5));
        painter.setBrush(kGuideAccent);
        painter.drawEllipse(button);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = button.center();
        painter.drawLine(c + QPointF(-5.5, 0), c + QPointF(5.5, 0));
        painter.drawLine(c + QPointF(0, -5.5), c + QPointF(0, 5.5));
    }
}

} // namespace korvessa
