// The Audio page: the microphone and its extra companions, voice and music, the two delays and
// the mixer strip.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include <algorithm>

#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <map>

namespace korvessa {

using SettingsRows::l10n;

namespace {

double storedNumber(const char* key) {
    const auto stored = UserDefaults::standard().object(key);
    return stored && stored->is_number() ? stored->get<double>() : 0;
}

QLabel* valueLabel(double ms) {
    auto* label = new QLabel(SettingsCatalogue::audioSyncTitle(ms));
    QFont font = AppChrome::font(12, QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignTrailing);
    label->setMinimumWidth(70);
    return label;
}

QWidget* sliderGroup(QSlider* slider, QLabel* label) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(slider, 1);
    row->addWidget(label);
    group->setMinimumWidth(220);
    return group;
}

} // namespace

std::vector<QWidget*> SettingsWindow::audioPage() {
    std::vector<QWidget*> out;
    AudioSettingsControls* controls = providers_.audio->controls();
    AudioSourceWiring* sources = providers_.audio->sources();

    // Microphone.
    {
        std::vector<QWidget*> rows;
        auto* mic = new QComboBox;
        mic->setObjectName("korvessa.mic");
        mic->setToolTip("Microphone mixed into the virtual microphone");
        auto* quality = new QComboBox;
        quality->setObjectName(AudioSettingsControls::rateKey);
        rows.push_back(SettingsRows::labeled(l10n("settings.microphone"), mic));

        // Extra microphones: one hidden row per bus until the source list names it.
        auto* extras = new QWidget;
        auto* extraColumn = new QVBoxLayout(extras);
        extraColumn->setContentsMargins(0, 0, 0, 0);
        extraColumn->setSpacing(0);
        auto extraRows = std::make_shared<std::map<KorvessaAudioBus, std::pair<QWidget*, QComboBox*>>>();
        for (KorvessaAudioBus bus : KorvessaAudioBus::extraMics()) {
            auto* menu = new QComboBox;
            menu->setObjectName(QString::fromStdString("korvessa.mix." + std::string(bus.rawValue()) + ".input"));
            menu->setToolTip(l10n("settings.microphone.extra.tip"));
            QWidget* row = SettingsRows::labeled(QString::fromStdString(bus.title()), menu);
            row->setVisible(false);
            extraColumn->addWidget(row);
            (*extraRows)[bus] = {row, menu};
            connect(menu, &QComboBox::activated, this, [sources, bus, menu](int) {
                const std::string uid = menu->currentData().toString().toStdString();
                AudioInputHub::save(uid, bus);
                if (sources) {
                    sources->inputs().use(bus, uid);
                    sources->refreshAudioSources();
                }
            });
        }
        rows.push_back(extras);
        rows.push_back(SettingsRows::labeled(l10n("settings.quality"), quality));
        auto* noise = SettingsRows::check(AudioSettingsControls::denoiseKey, l10n("settings.noise"), true, [controls](bool on) {
            if (controls) controls->toggleNoiseReduction(on);
        });
        rows.push_back(SettingsForm::wrap({noise}));
        if (controls) {
            controls->micMenu = mic;
            controls->qualityMenu = quality;
            connect(mic, &QComboBox::activated, this, [controls](int) { controls->micChanged(); });
            connect(quality, &QComboBox::activated, this, [controls](int) { controls->qualityChanged(); });
            controls->refreshMicMenu();
            controls->refreshQualityMenu();
        } else {
            mic->setEnabled(false);
            quality->setEnabled(false);
        }
        if (sources) {
            sources->hooks.fillExtraMicMenus = [extraRows, alive = std::weak_ptr<bool>(alive_)](
                                                   const std::vector<AudioSourceRow>& list) {
                if (!alive.lock()) return;
                for (auto& [bus, view] : *extraRows) {
                    const auto found = std::find_if(list.begin(), list.end(),
                                                    [bus = bus](const AudioSourceRow& row) { return row.bus == bus; });
                    view.first->setVisible(found != list.end());
                    if (found == list.end()) continue;
                    QComboBox* menu = view.second;
                    menu->clear();
                    menu->addItem(l10n("settings.microphone.none"), QString());
                    for (const auto& choice : found->choices)
                        menu->addItem(QString::fromStdString(choice.name), QString::fromStdString(choice.uid));
                    const int index = menu->findData(QString::fromStdString(found->selected));
                    menu->setCurrentIndex(index < 0 ? 0 : index);
                }
            };
        }
        out.push_back(SettingsForm::section(l10n("settings.group.mic"), SettingsForm::note(l10n("settings.microphone.extra.note")),
                                            rows));
    }

    // Voice and music.
    {
        auto applyDynamics = [this] {
            auto& defaults = UserDefaults::standard();
            providers_.audio->setVoiceDynamics(defaults.boolValue("korvessa.audio.level", false),
                                       defaults.boolValue("korvessa.audio.duck", false),
                                       static_cast<float>(defaults.doubleValue("korvessa.audio.duck.db", -12)));
        };
        auto* level = SettingsRows::check("korvessa.audio.level", l10n("voice.level"), false, [applyDynamics](bool) { applyDynamics(); });
        auto* duck = SettingsRows::check("korvessa.audio.duck", l10n("voice.duck"), false, [applyDynamics](bool) { applyDynamics(); });
        std::vector<std::pair<QString, QVariant>> depths;
        for (int db : {-6, -12, -18, -24}) depths.emplace_back(QString("%1 dB").arg(db), double(db));
        // A stored depth that is none of the offered ones shows as the usual -12 dB.
        const double stored = UserDefaults::standard().doubleValue("korvessa.audio.duck.db", -12);
        const double depth = std::any_of(depths.begin(), depths.end(), [&](const auto& d) { return d.second.toDouble() == stored; })
                                 ? stored
                                 : -12.0;
        auto* depthMenu = SettingsRows::popup("korvessa.audio.duck.db", depths, depth, [applyDynamics](const QVariant& value) {
            UserDefaults::standard().set("korvessa.audio.duck.db", value.toDouble());
            applyDynamics();
        });
        auto* echo = SettingsRows::check(SpeakerEcho::enabledKey, l10n("voice.echo"), true);
        out.push_back(SettingsForm::section(l10n("voice.title"), nullptr,
                                            {SettingsForm::wrap({level}), SettingsForm::wrap({duck}),
                                             SettingsRows::labeled(l10n("voice.duckDepth"), depthMenu),
                                             SettingsForm::wrap({echo})}));
    }

    // Audio sync: the slider shows 0 for a negative stored delay, which is applied as stored.
    {
        const double stored = storedNumber(AudioSettingsControls::audioSyncKey);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(AudioSettingsControls::audioSyncKey);
        slider->setRange(0, 1000);
        slider->setTickInterval(50);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setValue(static_cast<int>(std::max(0.0, stored)));
        auto* label = valueLabel(stored);
        if (controls) {
            controls->audioSyncLabel = label;
            controls->applyAudioSync(stored);
        }
        connect(slider, &QSlider::valueChanged, this, [controls, slider, label](int value) {
            if (controls) controls->audioSyncChanged(value, slider);
            else UserDefaults::standard().set(AudioSettingsControls::audioSyncKey, value);
            label->setText(SettingsCatalogue::audioSyncTitle(value));
        });
        auto* note = SettingsForm::note(l10n("settings.audioSync.note"));
        out.push_back(SettingsForm::section(l10n("settings.audioSync"), note,
                                            {SettingsRows::labeled(l10n("settings.audioSync"), sliderGroup(slider, label))}));
    }
    {
        const double stored = storedNumber(AudioSettingsControls::mediaSyncKey);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(AudioSettingsControls::mediaSyncKey);
        slider->setRange(-200, 500);
        slider->setValue(static_cast<int>(std::clamp(stored, -200.0, 500.0)));
        slider->setToolTip(l10n("settings.mediaSync.tip"));
        auto* label = valueLabel(stored);
        if (controls) controls->mediaSyncLabel = label;
        connect(slider, &QSlider::valueChanged, this, [controls, slider, label](int value) {
            if (controls) controls->mediaSyncChanged(value, slider);
            else UserDefaults::standard().set(AudioSettingsControls::mediaSyncKey, value);
            label->setText(SettingsCatalogue::audioSyncTitle(value));
        });
        out.push_back(SettingsForm::section(l10n("settings.mediaSync"), SettingsForm::note(l10n("settings.mediaSync.note")),
                                            {SettingsRows::labeled(l10n("settings.mediaSync"), sliderGroup(slider, label))}));
    }

    // Mixer.
    auto* strip = new AudioMixerStrip;
    strip->setObjectName("audioMixerStrip");
    audioMixerStrip = strip;
    providers_.audio->wireMixerStrip(strip);
    out.push_back(SettingsForm::section(l10n("settings.mixer"), SettingsForm::note(l10n("settings.mixer.note")), {strip}));
    return out;
}

} // namespace korvessa
