#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"

#include "Korvessa/AudioDesk/MeterMath.hpp"
#include "Korvessa/AudioDesk/PanelStyle.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa {

namespace {

// The slider works in whole steps; this many span the fader's travel.
constexpr int faderSteps = 100000;


QString qs(const std::string& text) { return QString::fromStdString(text); }

bool hasPicker(KorvessaAudioBus bus) { return bus.cameraOrdinal() || bus.micOrdinal(); }

} // namespace

AudioMixerStrip::Channel::Channel(KorvessaAudioBus bus, QWidget* parent) : QWidget(parent), bus_(bus) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString title = qs(bus.title());

    auto* name = new QLabel(title);
    name->setObjectName("mixerTitle");
    name->setFont(PanelStyle::font(12, QFont::DemiBold));
    name->setToolTip(qs(std::string(bus.tip())));
    name->setFixedWidth(88);
    row->addWidget(name, 0, Qt::AlignVCenter);

    if (hasPicker(bus)) {
        sourceMenu_ = new QComboBox;
        sourceMenu_->setFont(PanelStyle::font(11));
        sourceMenu_->setToolTip(qs(L10n::t("mixer.camera.source.tip")));
        sourceMenu_->setFixedWidth(150);
        QObject::connect(sourceMenu_, &QComboBox::activated, this, [this](int) { sourcePicked(); });
        row->addWidget(sourceMenu_, 0, Qt::AlignVCenter);
    }

    mute_ = new QPushButton("M");
    mute_->setCheckable(true);
    mute_->setFont(PanelStyle::font(11, QFont::Bold));
    mute_->setFixedWidth(28);
    mute_->setToolTip(qs(L10n::t("mixer.overlay.mute", title.toStdString())));
    QObject::connect(mute_, &QPushButton::clicked, this, [this] { edited(); });
    row->addWidget(mute_, 0, Qt::AlignVCenter);

    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, faderSteps);
    slider_->setTracking(true);
    slider_->setValue(0);
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slider_->setMinimumWidth(120);
    slider_->setToolTip(qs(L10n::t("mixer.volume.tip", title.toStdString())));
    QObject::connect(slider_, &QSlider::valueChanged, this, [this](int) { edited(); });
    row->addWidget(slider_, 1, Qt::AlignVCenter);

    meter_ = new LevelMeter;
    meter_->setFixedSize(140, 12);
    meter_->setToolTip(qs(L10n::t("mixer.meter.tip")));
    row->addWidget(meter_, 0, Qt::AlignVCenter);

    valueLabel_ = new QLabel(qs(MeterMath::decibelText(1.0)));
    valueLabel_->setFont(PanelStyle::font(11, QFont::Medium));
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    valueLabel_->setFixedWidth(58);
    row->addWidget(valueLabel_, 0, Qt::AlignVCenter);
}

double AudioMixerStrip::Channel::faderPosition() const {
    return MeterMath::faderMax() * slider_->value() / faderSteps;
}

void AudioMixerStrip::Channel::setFaderPosition(double position) {
    slider_->setValue(static_cast<int>(std::lround(std::clamp(position / MeterMath::faderMax(), 0.0, 1.0) * faderSteps)));
}

void AudioMixerStrip::Channel::applyControl(const AudioBusControl& control) {
    control_ = control;
    {
        // Showing a setting is not an edit.
        const QSignalBlocker blockSlider(slider_);
        const QSignalBlocker blockMute(mute_);
        mute_->setChecked(control.muted);
        setFaderPosition(MeterMath::faderPosition(control.volume));
    }
    valueLabel_->setText(qs(MeterMath::decibelText(control.volume)));
    meter_->setLevel(control.peak);
}

void AudioMixerStrip::Channel::setPeak(float peak) {
    control_.peak = peak;
    meter_->setLevel(peak);
}

void AudioMixerStrip::Channel::edited() {
    control_.muted = mute_->isChecked();
    control_.volume = static_cast<float>(MeterMath::volumeAt(faderPosition()));
    valueLabel_->setText(qs(MeterMath::decibelText(control_.volume)));
    onEdit(control_);
}

void AudioMixerStrip::Channel::fillSources(const std::vector<AudioInputChoice>& choices, const std::string& selected,
                                           const std::optional<std::string>& suggested) {
    if (!sourceMenu_) return;
    const QSignalBlocker block(sourceMenu_);
    sourceMenu_->clear();
    sourceMenu_->addItem(qs(L10n::t("mixer.camera.off")), QString());
    for (const auto& choice : choices) {
        QString title = qs(choice.name);
        if (suggested && *suggested == choice.uid) title += " ★";
        sourceMenu_->addItem(title, qs(choice.uid));
    }
    int index = sourceMenu_->findData(qs(selected));
    sourceMenu_->setCurrentIndex(index >= 0 ? index : 0);
}

void AudioMixerStrip::Channel::sourcePicked() {
    const QVariant data = sourceMenu_->currentData();
    const std::string uid = data.typeId() == QMetaType::QString ? data.toString().toStdString() : std::string();
    onSource(uid);
}

AudioMixerStrip::AudioMixerStrip(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    for (auto bus : KorvessaAudioBus::allCases()) {
        auto* channel = new Channel(bus);
        rowLinks_ += channel->onEdit.connect([this, bus](const AudioBusControl& control) { onChange(bus, control); });
        rowLinks_ += channel->onSource.connect([this, bus](const std::string& uid) { onPickSource(bus, uid); });
        // Inputs and guests appear when the owner says they exist.
        if (bus.cameraOrdinal() || bus.micOrdinal() || bus.guestOrdinal()) channel->setVisible(false);
        // Rows start at the leading edge and take the strip's width, so the faders get the room.
        stack->addWidget(channel);
        rows_[bus] = channel;
    }
}

AudioMixerStrip::Channel* AudioMixerStrip::channel(KorvessaAudioBus bus) const {
    auto it = rows_.find(bus);
    return it == rows_.end() ? nullptr : it->second;
}

void AudioMixerStrip::apply(const std::map<KorvessaAudioBus, AudioBusControl>& controls) {
    for (auto bus : KorvessaAudioBus::allCases()) {
        auto control = controls.find(bus);
        Channel* row = channel(bus);
        if (control != controls.end() && row) row->applyControl(control->second);
    }
}

void AudioMixerStrip::setPeaks(const std::map<KorvessaAudioBus, float>& peaks) {
    for (auto bus : KorvessaAudioBus::allCases()) {
        Channel* row = channel(bus);
        if (!row) continue;
        auto peak = peaks.find(bus);
        row->setPeak(peak == peaks.end() ? 0.0f : peak->second);
    }
}

void AudioMixerStrip::setSources(const std::vector<AudioSourceRow>& rows) {
    std::set<KorvessaAudioBus> listed;
    for (const auto& row : rows) listed.insert(row.bus);
    for (auto [bus, row] : rows_)
        if (hasPicker(bus)) row->setVisible(listed.count(bus) > 0);
    for (const auto& row : rows)
        if (Channel* channel = this->channel(row.bus)) channel->fillSources(row.choices, row.selected, row.suggested);
}

void AudioMixerStrip::setGuests(const std::set<KorvessaAudioBus>& guests) {
    for (auto [bus, row] : rows_)
        if (bus.guestOrdinal()) row->setVisible(guests.count(bus) > 0);
}

} // namespace korvessa
