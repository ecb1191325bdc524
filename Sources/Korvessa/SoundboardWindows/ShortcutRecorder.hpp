#pragma once
// The button that records a sound shortcut: a click starts recording and the next key press
// in the studio becomes the shortcut (Delete or Backspace clears it, Escape or a second click
// cancels). While recording it holds the keyboard, so combinations grabbed system-wide reach it
// too, and every key press of the application is swallowed. A key that
// cannot be a shortcut, or one its rule refuses, beeps and recording goes on.

#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/Signal.hpp"

#include <QPushButton>

#include <memory>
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

    // A shortcut was recorded, or cleared (none).
    Signal<const std::optional<SoundShortcut>&> onChange;
    // Which combinations its owner keeps for something else.
    struct Rule {
        virtual ~Rule() = default;
        virtual bool isTaken(const SoundShortcut& shortcut) const = 0;
    };
    void setRule(std::unique_ptr<Rule> rule) { rule_ = std::move(rule); }
    // Whether the rule refuses `shortcut`; without a rule none is taken.
    bool isTaken(const SoundShortcut& shortcut) const { return rule_ && rule_->isTaken(shortcut); }

    // The shortcut a key press makes (the X key code it carries, its modifiers and key).
    static std::optional<SoundShortcut> fromEvent(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keyDown(const QKeyEvent& event);

    std::optional<SoundShortcut> shortcut_;
    std::unique_ptr<Rule> rule_;
    bool recording_ = false;
};

// The shortcut an editor dialog applies on OK: the recorder's own until it reports another.
// A child of the dialog, it listens while the dialog stands.
class PendingShortcut : public QObject {
public:
    PendingShortcut(ShortcutRecorder& recorder, QObject* dialog)
        : QObject(dialog), value(recorder.shortcut()),
          link_(recorder.onChange.connect([this](const std::optional<SoundShortcut>& s) { value = s; })) {}
    std::optional<SoundShortcut> value;

private:
    Connection link_;
};

} // namespace korvessa
