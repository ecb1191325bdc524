#include "Korvessa/AudioDesk/ProgramMuteOverlay.hpp"

#include "Korvessa/AudioDesk/PanelStyle.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace korvessa {

namespace {

// Heads-up material: dark, slightly translucent.
const QColor hudFill(28, 28, 30, 214);

// Our own speaker for when the symbol table has none: a cone with sound waves, or struck out.
QPixmap drawnSpeaker(bool muted, int side, const QColor& colour) {
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    QPainterPath cone;
    cone.moveTo(0.06 * s, 0.36 * s);
    cone.lineTo(0.26 * s, 0.36 * s);
    cone.lineTo(0.52 * s, 0.12 * s);
    cone.lineTo(0.52 * s, 0.88 * s);
    cone.lineTo(0.26 * s, 0.64 * s);
    cone.lineTo(0.06 * s, 0.64 * s);
    cone.closeSubpath();
    p.fillPath(cone, colour);
    QPen pen(colour, std::max(1.0, 0.11 * s), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    if (muted) {
        p.drawLine(QPointF(0.62 * s, 0.32 * s), QPointF(0.96 * s, 0.68 * s));
        p.drawLine(QPointF(0.96 * s, 0.32 * s), QPointF(0.62 * s, 0.68 * s));
    } else {
        for (double r : {0.2, 0.36}) {
            const QRectF arc(0.5 * s - r * s, 0.5 * s - r * s, 2 * r * s, 2 * r * s);
            p.drawArc(arc, -50 * 16, 100 * 16);
        }
    }
    return pixmap;
}

// The symbol table's image when it has one, drawn as a template in `colour`.
QIcon speakerIcon(bool muted, int side, const QColor& colour) {
    const QIcon symbol = SettingsForm::symbolIcon(muted ? "speaker.slash.fill" : "speaker.wave.2.fill");
    QPixmap pixmap = symbol.isNull() ? QPixmap() : symbol.pixmap(side, side);
    if (pixmap.isNull()) return QIcon(drawnSpeaker(muted, side, colour));
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

ProgramMuteOverlay::ProgramMuteOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 5, 7, 5);
    row->setSpacing(0);
    button_ = new QToolButton;
    button_->setAutoRaise(true);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setFocusPolicy(Qt::NoFocus);
    // A right-click on the button reaches the badge, which opens the mixer.
    button_->setContextMenuPolicy(Qt::NoContextMenu);
    QObject::connect(button_, &QToolButton::clicked, this, [this] {
        onToggle(bus_);
    });
    row->addWidget(button_);
    opacity_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity_);
    watchHost();
    refresh();
}

ProgramMuteOverlay::~ProgramMuteOverlay() {
    if (host_) host_->removeEventFilter(this);
}

double ProgramMuteOverlay::overlayOpacity() const { return opacity_->opacity(); }

void ProgramMuteOverlay::refresh() {
    const int size = isCompact_ ? 9 : 11;
    const QString title = QString::fromStdString(L10n::t(isMuted_ ? "mixer.overlay.muted" : "mixer.overlay.on"));
    const QColor tint = isMuted_ ? PanelStyle::red().resolve(true) : PanelStyle::withAlpha(Qt::white, 0.92);

    button_->setText(title);
    button_->setFont(PanelStyle::font(size, QFont::ExtraBold));
    button_->setIconSize(QSize(size, size));
    button_->setIcon(speakerIcon(isMuted_, size, tint));
    button_->setAccessibleName(title);
    QPalette palette = button_->palette();
    for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) palette.setColor(role, tint);
    button_->setPalette(palette);
    button_->setToolTip(QString::fromStdString(
        L10n::t(isMuted_ ? "mixer.overlay.unmute" : "mixer.overlay.mute", bus_.title())));
    setToolTip(QString::fromStdString(L10n::t("mixer.overlay.tip")));
    opacity_->setOpacity(isMuted_ ? 1.0 : 0.88);
    update();
    placeInHost();
}

void ProgramMuteOverlay::placeInHost() {
    QWidget* host = parentWidget();
    if (placing_ || !host) return;
    placing_ = true;
    if (layout()) layout()->activate();
    const QSize fitting = sizeHint();
    const int width = std::max(fitting.width(), 72), height = std::max(fitting.height(), 26);
    const QRect frame(host->width() - width - inset_, topInset(), width, height);
    if (geometry() != frame) setGeometry(frame);
    placing_ = false;
}

void ProgramMuteOverlay::hostLaidOut() {
    const int height = parentWidget() ? parentWidget()->height() : this->height();
    const bool compact = height < 220;
    if (compact != isCompact_) {
        isCompact_ = compact;
        refresh();
    }
    placeInHost();
}

void ProgramMuteOverlay::watchHost() {
    if (host_ == parentWidget()) return;
    if (host_) host_->removeEventFilter(this);
    host_ = parentWidget();
    if (host_) host_->installEventFilter(this);
}

bool ProgramMuteOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) hostLaidOut();
    return QWidget::eventFilter(watched, event);
}

bool ProgramMuteOverlay::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
        watchHost();
        hostLaidOut();
        break;
    case QEvent::Show:
        hostLaidOut();
        break;
    default:
        break;
    }
    return handled;
}

void ProgramMuteOverlay::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    onOpenMixer();
}

void ProgramMuteOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, hudFill);
}

} // namespace korvessa
