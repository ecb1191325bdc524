#pragma once
// The button that records a sound shortcut: a click starts recording and the next key press
// in the studio becomes the shortcut (Delete or Backspace clears it, Escape or a second click
// cancels). While recording it holds the keyboard, so combinations grabbed system-wide reach it
// too, and every key press of the application is swallowed. A key that
// cannot be a shortcut, or one `isTaken` refuses, beeps and recording goes on.

#include "KorvessaCore/Soundboard/SoundPad.hpp"

#include <QPushButton>

#include <functional>
#include <optional>

class QKeyEvent;

namespace korvessa {

class ShortcutRecorder : public QPushButton {
public:
    explicit ShortcutRecorder(std::optional<SoundShortcut> shortcut, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    const std::optional<SoundShortcut>& shortcut() const { return shortcut_; }
    // Does not retitle: the owner calls showShortcut() when it wants the title to follow.
    void setShortcut(std::optional<SoundShortcut> shortcut) { shortcut_ = std::move(shortcut); }
    void showShortcut();
    bool recording() const { return recording_; }

    void begin();
    void finish();

    std::function<void(const std::optional<SoundShortcut>&)> onChange;
    std::function<bool(const SoundShortcut&)> isTaken;

    // The shortcut a key press makes (the X key code it carries, its modifiers and key).
    static std::optional<SoundShortcut> fromEvent(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keyDown(const QKeyEvent& event);

    std::optional<SoundShortcut> shortcut_;
    bool recording_ = false;
};

} // namespace korvessa
