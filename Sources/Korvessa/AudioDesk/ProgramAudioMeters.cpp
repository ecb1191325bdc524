#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include "Korvessa/AudioDesk/MeterMath.hpp"
#include "Korvessa/AudioDesk/PanelStyle.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace korvessa {

namespace {


// Scrolling along y in points: a trackpad's pixel delta, else wheel notches counted as lines.
double scrollDeltaY(const QWheelEvent& event) {
    if (!event.pixelDelta().isNull()) return event.pixelDelta().y();
    return event.angleDelta().y() / 120.0;
}

} // namespace

ProgramMeterColumn::ProgramMeterColumn(KorvessaAudioBus bus, const QString& title, QWidget* parent)
    : QWidget(parent), bus_(bus) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);

    meter_ = new VerticalLevelMeter;
    meter_->setFixedSize(12, 62);
    meter_->setToolTip(QString::fromUtf8(bus.tip().data(), static_cast<int>(bus.tip().size())) +
                       "\nScroll: volume · Click: mixer · M: mute");
    meter_->installEventFilter(this);
    stack->addWidget(meter_, 0, Qt::AlignHCenter);

    mute_ = new QPushButton("M");
    mute_->setCheckable(true);
    mute_->setFixedSize(22, 18);
    mute_->setFont(PanelStyle::font(9, QFont::Bold));
    mute_->setToolTip(QString::fromStdString(L10n::t("meters.mute", title.toStdString())));
    QObject::connect(mute_, &QPushButton::clicked, this, [this] {
        onToggleMute(bus_);
    });
    stack->addWidget(mute_, 0, Qt::AlignHCenter);

    title_ = new QLabel(title);
    title_->setFont(PanelStyle::font(9, QFont::Medium));
    title_->setForegroundRole(QPalette::PlaceholderText);
    title_->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title_, 0, Qt::AlignHCenter);
}

void ProgramMeterColumn::apply(const AudioBusControl& control) {
    control_ = control;
    {
        const QSignalBlocker block(mute_);
        mute_->setChecked(control.muted);
    }
    meter_->setMuted(control.muted);
    // The desk's copy carries no peak: the bar falls one step until the next peaks arrive.
    meter_->setLevel(control.muted ? 0.0f : control.peak);
}

void ProgramMeterColumn::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (control_.muted) return;
    const double volume = MeterMath::scrolledVolume(control_.volume, scrollDeltaY(*event));
    onAdjustVolume(bus_, static_cast<float>(volume));
}

bool ProgramMeterColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == meter_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && meter_->rect().contains(mouse->position().toPoint())) {
            onOpenMixer();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

ProgramAudioMeters::ProgramAudioMeters(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    setFixedHeight(99);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    mic_ = new ProgramMeterColumn(KorvessaAudioBus::mic, {});
    desktop_ = new ProgramMeterColumn(KorvessaAudioBus::desktop, {});
    localize();
    for (ProgramMeterColumn* column : {mic_, desktop_}) {
        columnLinks_ += column->onToggleMute.connect([this](KorvessaAudioBus bus) { onToggleMute(bus); });
        columnLinks_ += column->onAdjustVolume.connect([this](KorvessaAudioBus bus, float volume) { onAdjustVolume(bus, volume); });
        columnLinks_ += column->onOpenMixer.connect([this] { onOpenMixer(); });
        row->addWidget(column, 0, Qt::AlignBottom);
    }
}

void ProgramAudioMeters::apply(const std::map<KorvessaAudioBus, AudioBusControl>& controls) {
    if (auto it = controls.find(KorvessaAudioBus::mic); it != controls.end()) mic_->apply(it->second);
    if (auto it = controls.find(KorvessaAudioBus::desktop); it != controls.end()) desktop_->apply(it->second);
}

float ProgramAudioMeters::desktopPeak(const std::map<KorvessaAudioBus, float>& levels) {
    float peak = 0;
    for (KorvessaAudioBus bus : {KorvessaAudioBus::desktop, KorvessaAudioBus::media, KorvessaAudioBus::web,
                                 KorvessaAudioBus::conference, KorvessaAudioBus::office, KorvessaAudioBus::game,
                                 KorvessaAudioBus::effects})
        if (auto it = levels.find(bus); it != levels.end()) peak = std::max(peak, it->second);
    return peak;
}

void ProgramAudioMeters::setPeaks(float mic, float desktop) {
    mic_->meter()->setLevel(mic_->control().muted ? 0.0f : mic);
    desktop_->meter()->setLevel(desktop_->control().muted ? 0.0f : desktop);
}

void ProgramMeterColumn::setTitle(const QString& title) {
    title_->setText(title);
    mute_->setToolTip(QString::fromStdString(L10n::t("meters.mute", title.toStdString())));
}

void ProgramAudioMeters::localize() {
    setToolTip(QString::fromStdString(L10n::t("meters.tip")));
    mic_->setTitle(QString::fromStdString(L10n::t("meters.mic")));
    desktop_->setTitle(QString::fromStdString(L10n::t("meters.desktop")));
}

} // namespace korvessa
