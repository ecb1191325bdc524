#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include "Korvessa/StudioKit/CaptureExclusion.hpp"

#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace korvessa {

// A borderless, click-through, non-activating overlay with the number in the middle; the
// number pops from 135 % to full size each time it changes.
class CountdownPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
    Q_PROPERTY(QString text READ text)

public:
    static constexpr int kSide = 180;

    CountdownPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedSize(kSide, kSide);
        pop_ = new QPropertyAnimation(this, "scale", this);
        pop_->setStartValue(1.35);
        pop_->setEndValue(1.0);
        pop_->setDuration(350);
        pop_->setEasingCurve(QEasingCurve::OutQuad);
    }

    QString text() const { return text_; }
    void setText(const QString& text) {
        text_ = text;
        pop_->stop();
        pop_->start();
        update();
    }
    qreal scale() const { return scale_; }
    void setScale(qreal scale) {
        scale_ = scale;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(rect(), 36, 36);
        painter.fillPath(card, QColor(28, 28, 30, 215));
        QFont font = QApplication::font();
        font.setPixelSize(110);
        font.setBold(true);
        font.setStyleHint(QFont::Monospace);  // digits of one width, so the number does not jump
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QRectF label(0, 25, kSide, 130);
        painter.translate(label.center());
        painter.scale(scale_, scale_);
        painter.translate(-label.center());
        painter.drawText(label, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    qreal scale_ = 1.0;
    QPropertyAnimation* pop_ = nullptr;
};

RecordCountdown::RecordCountdown(int seconds) : seconds_(seconds) {}

RecordCountdown::~RecordCountdown() { finish(false); }

bool RecordCountdown::enabled() {
    const auto value = UserDefaults::standard().object(settingsKey);
    return !(value && value->is_boolean() && !value->get<bool>());
}

QWidget* RecordCountdown::panel() const { return panel_.data(); }

void RecordCountdown::start(QWidget* over, std::function<void()> done) {
    if (timer_) return;
    onDone_ = std::move(done);
    remaining_ = seconds_;

    panel_ = new CountdownPanel;
    QRect area(0, 0, 1200, 800);
    if (over)
        area = over->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    const QPointF centre = QRectF(area).center();
    panel_->move(qRound(centre.x()) - CountdownPanel::kSide / 2, qRound(centre.y()) - CountdownPanel::kSide / 2);
    panel_->show();
    panel_->raise();
    // The operator's cue, not the show's: the studio's own display capture leaves it out.
    CaptureExclusion::mark(panel_, false);
    show(remaining_);

    timer_ = new QTimer;
    timer_->setInterval(tickMilliseconds);
    QObject::connect(timer_, &QTimer::timeout, [this] { tick(); });
    timer_->start();
}

void RecordCountdown::cancel() {
    if (timer_) finish(false);
}

void RecordCountdown::tick() {
    remaining_ -= 1;
    if (remaining_ < 1)
        finish(true);
    else
        show(remaining_);
}

void RecordCountdown::show(int number) {
    if (panel_) panel_->setText(QString::fromStdString(L10n::ungrouped(AppLanguage::current(), static_cast<double>(number))));
    if (tick_) tick_->play();
    else QApplication::beep();
}

void RecordCountdown::finish(bool callDone) {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    auto done = std::move(onDone_);
    onDone_ = nullptr;
    if (panel_) {
        panel_->hide();
        panel_->close();
        panel_ = nullptr;
    }
    if (callDone && done) done();
}

} // namespace korvessa

#include "RecordCountdown.moc"
