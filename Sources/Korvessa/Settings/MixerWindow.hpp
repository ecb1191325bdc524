#pragma once
// The small mixer window: a title, a note and a mixer strip, always dark, closable only.

#include <QWidget>

class QScrollArea;

namespace korvessa {

class AudioMixerStrip;
class SettingsAudio;

class MixerWindow : public QWidget {
public:
    // The strip's mute, volume and source choices go where `audio` sends them.
    explicit MixerWindow(SettingsAudio& audio, QWidget* parent = nullptr);
    AudioMixerStrip* strip() const { return strip_; }
    // Grows or shrinks to the content, never below 380 high, the top edge kept.
    void fitContent();

private:
    AudioMixerStrip* strip_;
    QWidget* stack_;
    QScrollArea* scroll_ = nullptr;
};

} // namespace korvessa
