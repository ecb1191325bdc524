#pragma once
// The main window's two program meters, microphone and desktop sound: an upright meter, a mute
// button and a title per column; the scroll wheel sets the volume and a click on a meter opens
// the mixer. Every action goes to the owner, which applies it to the desk. Main thread only.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <map>

class QLabel;
class QPushButton;

namespace korvessa {

class VerticalLevelMeter;

class ProgramMeterColumn : public QWidget {
public:
    ProgramMeterColumn(KorvessaAudioBus bus, const QString& title, QWidget* parent = nullptr);

    KorvessaAudioBus bus() const { return bus_; }
    Signal<KorvessaAudioBus> onToggleMute;
    Signal<KorvessaAudioBus, float /*volume*/> onAdjustVolume;
    Signal<> onOpenMixer;

    void apply(const AudioBusControl& control);
    const AudioBusControl& control() const { return control_; }
    VerticalLevelMeter* meter() const { return meter_; }
    QPushButton* muteButton() const { return mute_; }
    QLabel* titleLabel() const { return title_; }
    void setTitle(const QString& title);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KorvessaAudioBus bus_;
    VerticalLevelMeter* meter_ = nullptr;
    QPushButton* mute_ = nullptr;
    QLabel* title_ = nullptr;
    AudioBusControl control_;
};

class ProgramAudioMeters : public QWidget {
public:
    explicit ProgramAudioMeters(QWidget* parent = nullptr);

    // Either column's mute button, scroll wheel and meter click.
    Signal<KorvessaAudioBus> onToggleMute;
    Signal<KorvessaAudioBus, float /*volume*/> onAdjustVolume;
    Signal<> onOpenMixer;

    // Applies the mic and desktop entries; a missing entry leaves its column as it is.
    void apply(const std::map<KorvessaAudioBus, AudioBusControl>& controls);
    void setPeaks(float mic, float desktop);
    // The titles and tips in the current language.
    void localize();
    // The desktop column's peak of one level update: the loudest of the program sound buses
    // (desktop, media, web, conference, office, game, effects); absent buses count as 0.
    static float desktopPeak(const std::map<KorvessaAudioBus, float>& levels);

    ProgramMeterColumn* mic() const { return mic_; }
    ProgramMeterColumn* desktop() const { return desktop_; }

private:
    ProgramMeterColumn* mic_ = nullptr;
    ProgramMeterColumn* desktop_ = nullptr;
    Connections columnLinks_;
};

} // namespace korvessa
