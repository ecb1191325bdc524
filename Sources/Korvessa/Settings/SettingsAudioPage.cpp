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

// The microphone, rate and extra microphone menus, filled from the provider at each notice.
class MicrophoneMenus final : public SettingsAudio::Watch {
public:
    using ExtraRows = std::map<KorvessaAudioBus, std::pair<QPointer<QWidget>, QPointer<QComboBox>>>;
    MicrophoneMenus(QComboBox* mic, QComboBox* quality, ExtraRows extras, SettingsAudio& audio)
        : mic_(mic), quality_(quality), extras_(std::move(extras)), audio_(audio) {}

    void microphonesChanged() override {
        const auto shown = audio_.microphones();
        if (!shown) return;
        if (mic_) {
            mic_->clear();
            if (shown->mics.empty()) mic_->addItem(l10n("mic.none"));
            for (const auto& [name, id] : shown->mics) {
                mic_->addItem(QString::fromStdString(name), QVariant::fromValue<uint>(id));
                if (shown->selected == id) mic_->setCurrentIndex(mic_->count() - 1);
            }
        }
        if (quality_) {
            quality_->clear();
            for (const double rate : shown->rates) {
                quality_->addItem(AudioSettingsControls::rateTitle(rate), rate);
                if (shown->rate == rate) quality_->setCurrentIndex(quality_->count() - 1);
            }
            quality_->setToolTip(l10n("mic.quality.tip"));
        }
    }

    void extraMicsChanged(const std::vector<AudioSourceRow>& list) override {
        for (auto& [bus, view] : extras_) {
            const auto found =
                std::find_if(list.begin(), list.end(), [bus = bus](const AudioSourceRow& row) { return row.bus == bus; });
            if (view.first) view.first->setVisible(found != list.end());
            QComboBox* menu = view.second;
            if (found == list.end() || !menu) continue;
            menu->clear();
            menu->addItem(l10n("settings.microphone.none"), QString());
            for (const auto& choice : found->choices)
                menu->addItem(QString::fromStdString(choice.name), QString::fromStdString(choice.uid));
            const int index = menu->findData(QString::fromStdString(found->selected));
            menu->setCurrentIndex(index < 0 ? 0 : index);
        }
    }

private:
    QPointer<QComboBox> mic_, quality_;
    ExtraRows extras_;
    SettingsAudio& audio_;
};

} // namespace

std::vector<QWidget*> SettingsWindow::audioPage() {
    std::vector<QWidget*> out;
    SettingsAudio& audio = *providers_.audio;

    // Microphone.
    {
        std::vector<QWidget*> rows;
        auto* mic = new QComboBox;
        mic->setObjectName("korvessa.mic");
        mic->setToolTip(l10n("settings.microphone.tip"));
        auto* quality = new QComboBox;
        quality->setObjectName(AudioSettingsControls::rateKey);
        rows.push_back(SettingsRows::labeled(l10n("settings.microphone"), mic));

        // Extra microphones: one hidden row per bus until the source list names it.
        auto* extras = new QWidget;
        auto* extraColumn = new QVBoxLayout(extras);
        extraColumn->setContentsMargins(0, 0, 0, 0);
        extraColumn->setSpacing(0);
        MicrophoneMenus::ExtraRows extraRows;
        for (KorvessaAudioBus bus : KorvessaAudioBus::extraMics()) {
            auto* menu = new QComboBox;
            menu->setObjectName(QString::fromStdString("korvessa.mix." + std::string(bus.rawValue()) + ".input"));
            menu->setToolTip(l10n("settings.microphone.extra.tip"));
            QWidget* row = SettingsRows::labeled(QString::fromStdString(bus.title()), menu);
            row->setVisible(false);
            extraColumn->addWidget(row);
            extraRows[bus] = {row, menu};
            connect(menu, &QComboBox::activated, this, [this, bus, menu](int) {
                const std::string uid = menu->currentData().toString().toStdString();
                AudioInputHub::save(uid, bus);
                providers_.audio->useExtraMic(bus, uid);
            });
        }
        rows.push_back(extras);
        rows.push_back(SettingsRows::labeled(l10n("settings.quality"), quality));
        auto* noise = SettingsRows::check(AudioSettingsControls::denoiseKey, l10n("settings.noise"), true,
                                          [this](bool on) { providers_.audio->setNoiseReduction(on); });
        rows.push_back(SettingsForm::wrap({noise}));
        if (audio.microphones()) {
            connect(mic, &QComboBox::activated, this, [this, mic](int) {
                const QVariant data = mic->currentData();
                if (data.typeId() == QMetaType::UInt) providers_.audio->chooseMic(data.toUInt());
            });
            connect(quality, &QComboBox::activated, this, [this, quality](int) {
                const QVariant data = quality->currentData();
                if (data.typeId() == QMetaType::Double) providers_.audio->chooseRate(data.toDouble());
            });
        } else {
            mic->setEnabled(false);
            quality->setEnabled(false);
        }
        auto menus = std::make_shared<MicrophoneMenus>(mic, quality, std::move(extraRows), audio);
        audioWatch_ = menus;
        audio.watch(menus.get());
        out.push_back(SettingsForm::section(l10n("settings.group.mic"), SettingsForm::note(l10n("settings.microphone.extra.note")),
                                            rows));
    }

    // Desktop sound on the page, in no section; the studio keeps it in step with the desktop
    // bus's mute wherever that changes.
    {
        auto* desktop = new QCheckBox(l10n("settings.desktopAudio"));
        desktop->setObjectName("settings.desktopAudio");
        desktop->setToolTip(l10n("settings.desktopAudio.tip"));
        desktop->setChecked(true);
        connect(desktop, &QCheckBox::clicked, this, [this](bool on) { providers_.audio->setDesktopAudio(on); });
        desktopToggle = desktop;
        out.push_back(SettingsForm::wrap({desktop}));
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
        audio.applyAudioSync(stored);
        connect(slider, &QSlider::valueChanged, this, [this, slider, label](int value) {
            const double kept = providers_.audio->audioSyncChanged(value);
            if (static_cast<int>(kept) != value) slider->setValue(static_cast<int>(kept));
            label->setText(SettingsCatalogue::audioSyncTitle(kept));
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
        connect(slider, &QSlider::valueChanged, this, [this, slider, label](int value) {
            const double kept = providers_.audio->mediaSyncChanged(value);
            if (static_cast<int>(kept) != value) slider->setValue(static_cast<int>(kept));
            label->setText(SettingsCatalogue::audioSyncTitle(kept));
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
