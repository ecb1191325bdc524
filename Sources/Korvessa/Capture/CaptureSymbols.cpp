#include "Korvessa/Capture/CaptureSymbols.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QFrame>
#include <QGuiApplication>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace korvessa::CaptureSymbols {
namespace {

void magnifier(QPainter& p, double s, bool plus) {
    const double r = s * 0.32;
    const QPointF c(s * 0.42, s * 0.42);
    p.drawEllipse(c, r, r);
    p.drawLine(QPointF(c.x() + r * 0.72, c.y() + r * 0.72), QPointF(s * 0.92, s * 0.92));
    p.drawLine(QPointF(c.x() - r * 0.5, c.y()), QPointF(c.x() + r * 0.5, c.y()));
    if (plus) p.drawLine(QPointF(c.x(), c.y() - r * 0.5), QPointF(c.x(), c.y() + r * 0.5));
}

void sparkle(QPainterPath& path, QPointF c, double r) {
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c, QPointF(c.x() + r, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() + r));
    path.quadTo(c, QPointF(c.x() - r, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() - r));
}

QPixmap drawn(const QString& name, int side, const QColor& tint, const QColor& secondary) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    QPen pen(tint, std::max(1.0, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == "minus.magnifyingglass" || name == "plus.magnifyingglass") {
        magnifier(p, s, name.startsWith("plus"));
    } else if (name == "arrow.counterclockwise") {
        const QRectF arc(s * 0.15, s * 0.15, s * 0.7, s * 0.7);
        p.drawArc(arc, 100 * 16, 290 * 16);
        const QPointF tip(s * 0.44, s * 0.15);
        p.drawLine(tip, tip + QPointF(s * 0.16, -s * 0.1));
        p.drawLine(tip, tip + QPointF(s * 0.14, s * 0.14));
    } else if (name == "xmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(secondary.isValid() ? secondary : QColor(31, 31, 31, 204));
        p.drawEllipse(QRectF(0, 0, s, s));
        p.setPen(QPen(tint, std::max(1.0, s * 0.11), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
    } else if (name == "slider.horizontal.3") {
        for (int i = 0; i < 3; ++i) {
            const double y = s * (0.22 + 0.28 * i);
            p.drawLine(QPointF(s * 0.08, y), QPointF(s * 0.92, y));
            const double knob = s * (i == 1 ? 0.62 : 0.32);
            p.setBrush(tint);
            p.drawEllipse(QPointF(knob, y), s * 0.09, s * 0.09);
            p.setBrush(Qt::NoBrush);
        }
    } else if (name == "sparkles") {
        QPainterPath path;
        sparkle(path, QPointF(s * 0.42, s * 0.56), s * 0.4);
        sparkle(path, QPointF(s * 0.8, s * 0.2), s * 0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPath(path);
    }
    p.end();
    return pixmap;
}

// Draws the symbol in the application palette's button ink at each paint, so a pane made before
// the appearance is applied, or kept across a switch, keeps readable symbols.
class PaletteInkEngine final : public QIconEngine {
public:
    explicit PaletteInkEngine(QString name) : name_(std::move(name)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor ink = mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::ButtonText)
                                                   : palette.color(QPalette::Active, QPalette::ButtonText);
        return drawn(name_, std::max(1, std::min(size.width(), size.height())), ink, QColor());
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap image = pixmap(rect.size() * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, image);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QString key() const override { return QStringLiteral("korvessa-capture-symbol"); }
    QIconEngine* clone() const override { return new PaletteInkEngine(name_); }

private:
    QString name_;
};

} // namespace

QIcon icon(const QString& name, double points, const QColor& tint, const QColor& secondary) {
    QIcon result;
    for (int ratio : {1, 2}) {
        QPixmap pixmap = drawn(name, int(std::ceil(points * ratio)), tint, secondary);
        pixmap.setDevicePixelRatio(ratio);
        result.addPixmap(pixmap);
    }
    return result;
}

QToolButton* symbolButton(const QString& name, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(new PaletteInkEngine(name)));
    button->setIconSize(QSize(12, 12));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(tip);
    button->setAccessibleDescription(tip);
    return button;
}

QToolButton* removeButton(const QString& tip, bool shown, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(icon("xmark.circle.fill", 16, Qt::white, QColor(31, 31, 31, 204)));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setVisible(shown);
    return button;
}

QLabel* controlLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

PaneControls paneControls(QWidget* pane, const QString& removeTip, bool canRemove, bool compact,
                          PaneCallbacks callbacks) {
    auto text = [](const char* key) { return QString::fromStdString(L10n::t(key)); };
    PaneControls c;
    c.zoomOut = symbolButton("minus.magnifyingglass", text("source.zoom.out"), pane);
    c.zoomIn = symbolButton("plus.magnifyingglass", text("source.zoom.in"), pane);
    c.reset = symbolButton("arrow.counterclockwise", text("source.zoom.reset"), pane);
    c.remove = removeButton(removeTip, canRemove, pane);
    c.more = symbolButton("slider.horizontal.3", text("source.settings"), pane);
    c.more->setVisible(compact);
    c.settings = new QFrame(pane, Qt::Popup);  // closes when the user clicks elsewhere
    auto route = [pane](QToolButton* button, const Signal<>* report) {
        QObject::connect(button, &QToolButton::clicked, pane, [report] { report->send(); });
    };
    route(c.zoomOut, callbacks.zoomOut);
    route(c.zoomIn, callbacks.zoomIn);
    route(c.reset, callbacks.reset);
    route(c.remove, callbacks.remove);
    QObject::connect(c.more, &QToolButton::clicked, pane, [c] {
        c.settings->adjustSize();
        c.settings->move(c.more->mapToGlobal(QPoint(0, c.more->height())));
        c.settings->show();
    });
    return c;
}

} // namespace korvessa::CaptureSymbols
