#pragma once
// The small mixer window: a title, a note and a mixer strip, always dark, closable only.

#include <QWidget>

#include <functional>

namespace korvessa {

class AudioMixerStrip;

class MixerWindow : public QWidget {
public:
    // `wire` sets the strip's callbacks.
    explicit MixerWindow(const std::function<void(AudioMixerStrip*)>& wire, QWidget* parent = nullptr);
    AudioMixerStrip* strip() const { return strip_; }
    // Grows or shrinks to the content, never below 380 high, the top edge kept.
    void fitContent();

private:
    AudioMixerStrip* strip_;
    QWidget* stack_;
};

} // namespace korvessa
