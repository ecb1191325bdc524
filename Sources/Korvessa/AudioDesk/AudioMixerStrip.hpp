#pragma once
// The mixer panel: one row per bus in bus order with its name, an input picker on camera and
// extra microphone rows, a mute button, a volume fader, a peak meter and the volume in dB. It
// keeps no audio state: its owner pushes bus settings, peaks, source rows and live guests in,
// and hears the operator's edits through two signals. Main thread only.

#include "Korvessa/AudioDesk/AudioSourceRow.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace korvessa {

class LevelMeter;

class AudioMixerStrip : public QWidget {
public:
    class Channel;

    explicit AudioMixerStrip(QWidget* parent = nullptr);

    // A row's mute or fader edit, and the input picked on a row (empty: off).
    Signal<KorvessaAudioBus, const AudioBusControl&> onChange;
    Signal<KorvessaAudioBus, const std::string& /*uid*/> onPickSource;

    void apply(const std::map<KorvessaAudioBus, AudioBusControl>& controls);
    void setPeaks(const std::map<KorvessaAudioBus, float>& peaks);
    void setSources(const std::vector<AudioSourceRow>& rows);
    void setGuests(const std::set<KorvessaAudioBus>& guests);

    Channel* channel(KorvessaAudioBus bus) const;
    const std::map<KorvessaAudioBus, Channel*>& rows() const { return rows_; }

private:
    std::map<KorvessaAudioBus, Channel*> rows_;
    Connections rowLinks_;
};

class AudioMixerStrip::Channel : public QWidget {
public:
    explicit Channel(KorvessaAudioBus bus, QWidget* parent = nullptr);

    KorvessaAudioBus bus() const { return bus_; }
    Signal<const AudioBusControl&> onEdit;
    Signal<const std::string& /*uid*/> onSource;

    void fillSources(const std::vector<AudioInputChoice>& choices, const std::string& selected,
                     const std::optional<std::string>& suggested);
    // Shows a bus setting; the meter takes the control's peak.
    void applyControl(const AudioBusControl& control);
    void setPeak(float peak);

    const AudioBusControl& control() const { return control_; }
    QComboBox* sourceMenu() const { return sourceMenu_; }
    QPushButton* muteButton() const { return mute_; }
    QSlider* slider() const { return slider_; }
    LevelMeter* meter() const { return meter_; }
    QLabel* valueLabel() const { return valueLabel_; }
    // The fader's position on the cube-root law, 0 … ∛2.
    double faderPosition() const;
    void setFaderPosition(double position);

private:
    void edited();
    void sourcePicked();

    KorvessaAudioBus bus_;
    QComboBox* sourceMenu_ = nullptr;
    QPushButton* mute_ = nullptr;
    QSlider* slider_ = nullptr;
    LevelMeter* meter_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    AudioBusControl control_;
};

} // namespace korvessa
