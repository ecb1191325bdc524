/*
 * Paints the pad tiles, turns mouse events on them into signals, and arranges them in a grid that
 * also takes dropped files. A tile paints from its public fields, so whoever changes one has to
 * call update() for it to show. The grid's column count, cell width and needed height all derive
 * from one width, so a height asked for at a given width agrees with what relayout() makes of it.
 */
#include "Korvessa/SoundboardWindows/PadGrid.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace korvessa {

QColor padColor(const QString& hex) {
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    // toUInt accepts a "0x" prefix and spaces: only plain digits count.
    const bool plain = !hex.isEmpty() && std::all_of(hex.begin(), hex.end(), [](QChar c) { return std::isxdigit(c.toLatin1()); });
    if (!ok || !plain) return QColor(0x0A, 0x84, 0xFF);
    // The low 24 bits are red, green and blue: "E5484D" gives 229, 72 and 77. Digits further left
    // are masked off, so "FFE5484D" is the same colour; more than fit in 32 bits fail the parse
    // and take the fallback.
    return QColor::fromRgbF(static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
                            static_cast<float>(value & 0xFF) / 255.0f, 1.0f);
}

PadView::PadView(SoundPad p, QWidget* parent) : QWidget(parent), pad(std::move(p)) {
    // A click on a tile leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QString PadView::keyLine() const {
    const QString label = pad.shortcut ? QString::fromStdString(pad.shortcut->label()) : QString();
    if (key) return label.isEmpty() ? key->toUpper() : key->toUpper() + "  " + label;
    return label;
}

void PadView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QColor base = padColor(QString::fromStdString(pad.colorHex));
    QColor fill = base;
    fill.setAlphaF(playing ? 0.95f : pressed_ ? 0.6f : 0.3f);
    QColor stroke = base;
    stroke.setAlphaF(playing ? 1.0f : 0.7f);
    QPainterPath body;
    body.addRoundedRect(QRectF(1, 1, w - 2, h - 2), 12, 12);
    p.fillPath(body, fill);
    p.setPen(QPen(stroke, playing ? 2 : 1));
    p.drawPath(body);

    const QColor ink = playing ? QColor(0, 0, 0) : QColor(255, 255, 255);
    QFont titleFont = font();
    titleFont.setPointSizeF(10);
    titleFont.setWeight(QFont::DemiBold);
    p.setFont(titleFont);
    QColor titleInk = ink;
    if (playing) titleInk.setAlphaF(0.85f);
    p.setPen(titleInk);
    // The title's area leaves 22 above for the key line and 12 below for the progress bar: on a
    // tile 74 high it runs from 22 to 62, and the bar starts at 64.
    const QRectF box(8, 22, w - 16, h - 34);
    const QString title = QString::fromStdString(pad.title);
    const QRectF measured = p.boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, title);
    const double d = std::min(box.height(), measured.height());
    const QRectF titleRect(8, 22 + (box.height() - d) / 2, w - 16, d);
    // Lines that do not fit are cut; the last shown one ends with an ellipsis.
    QFontMetricsF metrics(titleFont);
    QString shown = title;
    if (measured.height() > box.height()) {
        const int lines = std::max(1, static_cast<int>(box.height() / metrics.lineSpacing()));
        // Room for all the lines laid end to end, less one average character per line for the gaps
        // word wrapping leaves. An area 40 high with a line spacing of 15 holds 2 lines.
        shown = metrics.elidedText(title, Qt::ElideRight, titleRect.width() * lines - metrics.averageCharWidth() * lines);
    }
    p.drawText(titleRect, Qt::AlignCenter | Qt::TextWordWrap, shown);

    QColor keyInk = ink;
    keyInk.setAlphaF(0.7f);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(8);
    mono.setBold(true);
    p.setFont(mono);
    p.setPen(keyInk);
    const QString mark = pad.mode == PadMode::loop ? QStringLiteral("↻") : pad.mode == PadMode::hold ? QStringLiteral("✋") : QString();
    const double markWidth = mark.isEmpty() ? 0 : 18;
    if (!mark.isEmpty()) p.drawText(QRectF(w - 9 - markWidth, 6, markWidth, 14), Qt::AlignRight | Qt::AlignTop, mark);
    // A long shortcut label ends with an ellipsis before the mode mark.
    const double lineWidth = w - 18 - markWidth;
    const QString line = QFontMetricsF(mono).elidedText(keyLine(), Qt::ElideRight, lineWidth);
    if (!line.isEmpty()) p.drawText(QRectF(9, 6, lineWidth, 14), Qt::AlignLeft | Qt::AlignTop, line);

    if (playing) {
        QPainterPath track, bar;
        track.addRoundedRect(QRectF(10, h - 10, w - 20, 3), 1.5, 1.5);
        bar.addRoundedRect(QRectF(10, h - 10, (w - 20) * std::clamp(progress, 0.0, 1.0), 3), 1.5, 1.5);
        p.fillPath(track, QColor(0, 0, 0, 64));
        p.fillPath(bar, QColor(0, 0, 0, 178));
    }
}

void PadView::showMenu(const QPoint& at) {
    if (!menus_) return;
    if (QMenu* menu = menus_->padMenu(pad)) {
        // popup() returns while the menu is still open, so the menu has to delete itself on
        // closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    }
}

void PadView::mousePressEvent(QMouseEvent* event) {
    // Control with a left click counts as a right click. Returning before pressed_ is set keeps
    // the matching release silent too.
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier))) {
        showMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    update();
    onPress(pad);
}

void PadView::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so each signalled press gets its onRelease.
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    onRelease(pad);
}

PadGridView::PadGridView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

// A width of 440 gives 4 columns with cells 100 wide, and 439 gives 3. At least one column is kept
// because the other sizes divide by this count.
int PadGridView::columns(double width) { return std::max(1, static_cast<int>((width + 8) / 112)); }

double PadGridView::cellWidth(double width) {
    const int c = columns(width);
    return (width - (c + 1) * 8.0) / c;
}

double PadGridView::neededHeight(double width, std::size_t count) {
    const auto c = static_cast<std::size_t>(columns(width));
    // Division rounded up: 9 pads in 4 columns make 3 rows, 254 high. No pads still count as one
    // row, 90 high.
    const std::size_t rows = std::max<std::size_t>(1, (count + c - 1) / c);
    return static_cast<double>(rows) * 82 + 8;
}

void PadGridView::relayout() {
    const double w = width();
    const int c = columns(w);
    const double cw = cellWidth(w);
    for (std::size_t i = 0; i < views.size(); ++i) {
        PadView* view = views[i];
        if (view->parentWidget() != this) view->setParent(this);
        // Index 5 in 4 columns at width 440 is column 1, row 1, so x is 116 and y is 90. Each x is
        // rounded from its exact value, so rounding errors do not add up along a row.
        const double x = 8 + static_cast<double>(i % c) * (cw + 8);
        const double y = 8 + static_cast<double>(i / c) * 82;
        view->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(y), static_cast<int>(std::lround(cw)), 74);
        // A child added to a parent already on screen stays hidden until it is shown.
        view->show();
    }
}

void PadGridView::resizeEvent(QResizeEvent*) { relayout(); }

void PadGridView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PadGridView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// The drag handlers let any URLs in; only here are those that are not local files dropped, and a
// drop with none left is ignored without a signal.
void PadGridView::dropEvent(QDropEvent* event) {
    std::vector<QString> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile());
    if (files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onDrop(files);
}

} // namespace korvessa
