#include "Korvessa/StudioKit/AppChrome.hpp"

#include "Platform/SymbolImages.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/Theme/ThemedView.hpp"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QtMath>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvessa {

namespace AppChrome {

const ThemedColor& barFill() {
    static const ThemedColor c = ThemedColor::themed(0.15, 0.965, 1);
    return c;
}
const ThemedColor& panelFill() {
    static const ThemedColor c = ThemedColor::themed(0.1, 0.925, 1);
    return c;
}
const ThemedColor& sidebarFill() {
    static const ThemedColor c = ThemedColor::themed(0.125, 0.94, 1);
    return c;
}
const ThemedColor& trackFill() {
    static const ThemedColor c = ThemedColor::ink(0.06);
    return c;
}
const ThemedColor& hairline() {
    static const ThemedColor c = ThemedColor::ink(0.14);
    return c;
}

QFont font(double pointSize, QFont::Weight weight) {
    QFont f;
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

QFont sized(QFont font, int points, QFont::Weight weight) {
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

void sizeByLongestTitle(QComboBox* popup) {
    // Measuring every title would load a font for each script listed (several MB for the CJK
    // one) into a window that may never open; the count of characters sizes it closely enough.
    qsizetype longest = 0;
    for (int i = 0; i < popup->count(); ++i) longest = std::max(longest, popup->itemText(i).size());
    popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popup->setMinimumContentsLength(static_cast<int>(longest));
}

QFont monospacedDigitFont(double pointSize, QFont::Weight weight) {
    // DejaVu and Noto draw digits at one width already; the family hint keeps a fallback
    // font from doing otherwise.
    QFont f = font(pointSize, weight);
    f.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    return f;
}

void setTwoLines(QLabel* meter, const QString& first, const QString& second) {
    if (!meter) return;
    // A text put in its place meanwhile (a running recording's) is left alone at a switch.
    auto shown = std::make_shared<QString>();
    followAppearance(meter, [meter, first, second, shown] {
        if (!shown->isEmpty() && meter->text() != *shown) return;
        const QString family = monospacedDigitFont(13, QFont::DemiBold).family();
        const QString secondary = SystemColors::secondaryLabel().resolve(meter).name();
        const QString tertiary = SystemColors::tertiaryLabel().resolve(meter).name();
        *shown = QString("<div style=\"line-height:100%\"><span style=\"font-family:'%1'; font-size:13pt; "
                         "font-weight:600; color:%2\">%3</span><br><span style=\"font-size:10.5pt; color:%4\">%5</span></div>")
                     .arg(family, secondary, first.toHtmlEscaped(), tertiary, second.toHtmlEscaped());
        meter->setTextFormat(Qt::RichText);
        meter->setText(*shown);
    });
}

void styleIcon(QPushButton* button, const QString& symbol, const QString& tip) {
    button->setFlat(false);
    button->setText(QString());
    // Drawn in the palette's ink at each paint: a button made before the appearance is applied
    // (or switched) stays readable.
    const QIcon image = SymbolImages::icon(symbol);
    button->setIcon(image);
    button->setIconSize(QSize(16, 16));
    if (image.isNull()) button->setText(symbol.section('.', 0, 0));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCheckable(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::NoFocus);
}

void styleRecessed(QPushButton* button) {
    button->setFont(font(12, QFont::DemiBold));
    button->setCheckable(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::NoFocus);
}

ThemedView* divider(int height) {
    auto* view = new ThemedView(hairline(), std::nullopt, 0, 0);
    view->setFixedSize(1, height);
    view->setObjectName("divider");
    return view;
}

ThemedView* bar(QWidget* hosting, int insetY) {
    auto* host = new ThemedView(barFill(), std::nullopt, 0, 0);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, insetY, 0, insetY);
    layout->setSpacing(0);
    layout->addWidget(hosting);
    return host;
}

} // namespace AppChrome

// ---------------------------------------------------------------------------------------------
// TransportButton

TransportButton::Palette TransportButton::palette(Role role) {
    using namespace SystemColors;
    switch (role) {
    case Role::record: return {"record.circle.fill", label(), 0.07, red(), label(), red()};
    case Role::live: return {"circle.fill", red(), 0.16, red(), red(), red()};
    case Role::pause: return {"pause.fill", orange(), 0.16, orange(), label(), orange()};
    case Role::resume: return {"play.fill", green(), 0.16, green(), label(), green()};
    case Role::stop: return {"stop.fill", label(), 0.1, label(), label(), label()};
    case Role::stream: return {"dot.radiowaves.left.and.right", purple(), 0.14, purple(), label(), purple()};
    case Role::end: return {"dot.radiowaves.left.and.right", purple(), 0.2, purple(), purple(), purple()};
    case Role::saved: return {"film.stack", label(), 0.07, secondaryLabel(), label(), label()};
    }
    return {};
}

TransportButton::TransportButton(Role role, const QString& title, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent), role_(role) {
    setFlat(true);
    setFont(AppChrome::font(12, QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The live recording badge shows that a recording runs; it is no control, so it does not
    // look like one under the pointer (Stop, beside it, ends the recording).
    if (role_ != Role::live) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    if (action) connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    applyChrome();
}

QSize TransportButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int caption = static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
    return {caption + (role_ == Role::saved ? 22 : 18) + 28, 32};
}

double TransportButton::backgroundAlpha() const {
    const Palette p = palette(role_);
    return hovering_ && isEnabled() ? p.fillAlpha + 0.06 : p.fillAlpha;
}

double TransportButton::shadowOpacity() const { return pulsing_ ? 0.35 : hovering_ ? 0.12 : 0; }
double TransportButton::shadowRadius() const { return pulsing_ ? 8 : 4; }

QRect TransportButton::pulseArea() const {
    // The disc at its largest (scale 1.85), with a pixel for its antialiased edge.
    const double radius = std::min<double>(height(), 18) * 1.85 / 2 + 1;
    const double centreY = QRectF(rect()).center().y();
    return QRectF(16 - radius, centreY - radius, 2 * radius, 2 * radius).toAlignedRect().intersected(rect());
}

void TransportButton::applyChrome() {
    const Palette p = palette(role_);
    if (p.symbol != paintedSymbol_ || text() != paintedCaption_) {
        paintedSymbol_ = p.symbol;
        paintedCaption_ = text();
    }
    update();
}

void TransportButton::setCaption(const QString& caption) {
    setText(caption);
    updateGeometry();
    applyChrome();
}

void TransportButton::setPulsing(bool on) {
    pulsing_ = on;
    if (pulse_) {
        pulse_->stop();
        pulse_->deleteLater();
        pulse_ = nullptr;
    }
    pulseOpacity_ = 0;
    pulseScale_ = 1;
    applyChrome();
    if (!on) return;
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(0.0);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(role_ == Role::pause ? 1450 : 1100);
    pulse_->setLoopCount(-1);
    pulse_->setEasingCurve(QEasingCurve::OutCubic);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        pulseScale_ = 0.85 + t;
        pulseOpacity_ = 0.5 * (1 - t);
        // Only the disc changes from one step to the next, many times a second for a whole
        // recording: a whole repaint each time kept the window thread busy on a loaded machine.
        // A press moves the disc with the button, and its own animation repaints it all.
        if (pressScale_ == 1 && pressAngle_ == 0) update(pulseArea());
        else update();
    });
    pulse_->start();
}

void TransportButton::commitPress(const std::function<void()>& action) {
    // No haptic engine on this desktop: the bounce and the flash are the feedback.
    if (action) action();
    // The press squeezes the button (and tilts pause and resume), then springs back past rest.
    pressStartScale_ = role_ == Role::record ? 0.9 : 0.94;
    pressStartAngle_ = role_ == Role::pause ? -0.18 : role_ == Role::resume ? 0.22 : 0;
    pressScale_ = pressStartScale_;
    pressAngle_ = pressStartAngle_;
    if (!bounce_) {
        bounce_ = new QVariantAnimation(this);
        bounce_->setDuration(280);
        bounce_->setEasingCurve(QEasingCurve::OutBack);
        connect(bounce_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double left = value.toDouble();  // 1 at the press, 0 at rest
            pressScale_ = 1 - (1 - pressStartScale_) * left;
            pressAngle_ = pressStartAngle_ * left;
            update();
        });
    }
    bounce_->stop();
    bounce_->setStartValue(1.0);
    bounce_->setEndValue(0.0);
    bounce_->start();
    flashCommit();
}

void TransportButton::flashCommit() {
    if (role_ != Role::record && role_ != Role::pause && role_ != Role::resume) return;
    if (!flash_) {
        flash_ = new QVariantAnimation(this);
        flash_->setDuration(380);
        flash_->setStartValue(1.0);
        flash_->setEndValue(0.0);
        flash_->setEasingCurve(QEasingCurve::OutCubic);
        connect(flash_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            flashOpacity_ = value.toDouble();
            update();
        });
        connect(flash_, &QVariantAnimation::finished, this, [this] {
            flashOpacity_ = 0;
            update();
        });
    }
    flash_->stop();
    flashOpacity_ = 1;
    flash_->start();
}

void TransportButton::enterEvent(QEnterEvent* event) {
    hovering_ = role_ != Role::live;
    applyChrome();
    QPushButton::enterEvent(event);
}

void TransportButton::mousePressEvent(QMouseEvent* event) {
    if (role_ == Role::live) return event->ignore();
    QPushButton::mousePressEvent(event);
}

void TransportButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    applyChrome();
    QPushButton::leaveEvent(event);
}

void TransportButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) applyChrome();
}

void TransportButton::paintEvent(QPaintEvent*) {
    const Palette p = palette(role_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(pressScale_, pressScale_);
    painter.rotate(qRadiansToDegrees(pressAngle_));
    painter.translate(-centre);
    const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor glow = p.glow.resolve(this);
    if (shadowOpacity() > 0) {
        QColor shadow = glow;
        for (int i = 3; i >= 1; --i) {
            shadow.setAlphaF(static_cast<float>(shadowOpacity() / (i + 1)));
            painter.setPen(QPen(shadow, i * shadowRadius() / 4));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(pill, 16, 16);
        }
    }
    QColor fill = p.fill.resolve(this);
    fill.setAlphaF(static_cast<float>(backgroundAlpha()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(pill, 16, 16);
    const double side = std::min<double>(height(), 18);
    if (pulseOpacity_ > 0) {
        QColor disc = glow;
        disc.setAlphaF(static_cast<float>(pulseOpacity_));
        painter.setBrush(disc);
        const double r = side * pulseScale_ / 2;
        painter.drawEllipse(QPointF(16, centre.y()), r, r);
    }
    const QColor tint = p.tint.resolve(this);
    if (p.symbol != symbolImageName_ || tint != symbolImageTint_) {
        symbolImage_ = SymbolImages::tinted(p.symbol, tint, 28);
        symbolImageName_ = p.symbol;
        symbolImageTint_ = tint;
    }
    if (!symbolImage_.isNull()) symbolImage_.paint(&painter, QRect(9, static_cast<int>(centre.y()) - 7, 14, 14));
    painter.setPen(p.text.resolve(this));
    painter.setFont(font());
    painter.drawText(QRectF(28, 0, width() - 28 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (flashOpacity_ > 0) {
        QColor overlay = role_ == Role::record ? SystemColors::red().resolve(this) : SystemColors::accent().resolve(this);
        overlay.setAlphaF(static_cast<float>(0.22 * flashOpacity_));
        painter.setBrush(overlay);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 14, 14);
    }
}

// ---------------------------------------------------------------------------------------------
// DeviceToggleButton

DeviceToggleButton::DeviceToggleButton(const QString& onSymbol, const QString& offSymbol, std::function<void()> action,
                                       QWidget* parent)
    : QPushButton(parent), onSymbol_(onSymbol), offSymbol_(offSymbol) {
    AppChrome::styleIcon(this, onSymbol, QString());
    shownSymbol_ = onSymbol;
    setFixedSize(32, 26);
    if (action) connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
}

void DeviceToggleButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) show(light_, toolTip());
}

void DeviceToggleButton::show(Light light, const QString& tip) {
    light_ = light;
    const bool on = light == Light::idle || light == Light::live;
    shownSymbol_ = on ? onSymbol_ : offSymbol_;
    tintAlpha_ = on ? 0.92 : 0.4;
    const QColor tint = SystemColors::withAlpha(SystemColors::label(), tintAlpha_).resolve(this);
    QIcon image = SymbolImages::tinted(shownSymbol_, tint, 32);
    setIcon(image);
    setText(image.isNull() ? shownSymbol_.section('.', 0, 0) : QString());
    setToolTip(tip);
    setAccessibleDescription(tip);
    const ThemedColor black {QColor(0, 0, 0), QColor(0, 0, 0)};
    switch (light) {
    case Light::missing:
        hasDot_ = true;
        dotFill_ = SystemColors::orange();
        dotBorder_ = SystemColors::withAlpha(black, 0.35);
        break;
    case Light::off: hasDot_ = false; break;
    case Light::idle:
        hasDot_ = true;
        dotFill_ = SystemColors::withAlpha(SystemColors::green(), 0.45);
        dotBorder_ = SystemColors::withAlpha(black, 0.25);
        break;
    case Light::live:
        hasDot_ = true;
        dotFill_ = SystemColors::green();
        dotBorder_ = SystemColors::withAlpha(black, 0.35);
        break;
    }
    update();
}

void DeviceToggleButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasDot_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(dotFill_.resolve(this));
    painter.setPen(QPen(dotBorder_.resolve(this), 1));
    painter.drawEllipse(QRectF(width() - 10, 4, 6, 6));
}

// ---------------------------------------------------------------------------------------------
// TransportMotion

namespace TransportMotion {

namespace {
QGraphicsOpacityEffect* opacityOf(QWidget* view) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(view->isHidden() ? 0 : 1);
        view->setGraphicsEffect(effect);
    }
    return effect;
}
} // namespace

// A view shown in full paints without the effect: drawn through it, each repaint (a pulsing
// button's, many a second) is rendered off screen first, a heavy cost on the main thread.
void dropEffect(QWidget* view) {
    if (qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) view->setGraphicsEffect(nullptr);
}

void reveal(QWidget* view, bool show, bool animated) {
    if (!view) return;
    if (!animated) {
        view->setHidden(!show);
        if (show) dropEffect(view);
        else if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) effect->setOpacity(0);
        return;
    }
    QGraphicsOpacityEffect* effect = opacityOf(view);
    // A new reveal takes over from one still running, so a hide never lands after a show.
    const int generation = view->property("korvessa.reveal").toInt() + 1;
    view->setProperty("korvessa.reveal", generation);
    for (auto* running : view->findChildren<QPropertyAnimation*>("korvessa.reveal", Qt::FindDirectChildrenOnly))
        if (running->state() == QAbstractAnimation::Running) running->pause();
    auto* animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setObjectName("korvessa.reveal");
    if (show) {
        if (view->isHidden() || effect->opacity() < 0.5) effect->setOpacity(0);
        view->setHidden(false);
        animation->setDuration(340);
        animation->setEasingCurve(QEasingCurve::OutBack);
        animation->setEndValue(1.0);
        QPointer<QWidget> guard(view);
        QObject::connect(animation, &QPropertyAnimation::finished, view, [guard, generation] {
            // After the animation has let go of the effect.
            QMetaObject::invokeMethod(
                guard, [guard, generation] {
                    if (guard && guard->property("korvessa.reveal").toInt() == generation && !guard->isHidden()) dropEffect(guard);
                },
                Qt::QueuedConnection);
        });
    } else {
        animation->setDuration(180);
        animation->setEndValue(0.0);
        QPointer<QWidget> guard(view);
        QObject::connect(animation, &QPropertyAnimation::finished, view, [guard, effect, generation] {
            if (guard && guard->property("korvessa.reveal").toInt() == generation && effect->opacity() <= 0)
                guard->setHidden(true);
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace TransportMotion

} // namespace korvessa
