#pragma once
// The studio's system-wide hot keys: eighteen combinations of Ctrl+Alt that work while any
// application has the focus. The digits 1 to 9 take the first nine scenes on air; nine letters
// run studio actions. On X11 each is a passive grab of the root window (XGrabKey through xcb),
// taken also with Caps Lock and Num Lock held; the keys are physical positions, whatever the
// keyboard layout. "korvessa.hotkeys.on" switches them off.
//
// Threads: `apply` and `onAction` on the main thread; a reader thread only watches the X
// connection and posts each press to the main queue.

#include "Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

struct GlobalHotKeyAction {
    enum class Kind : std::uint8_t { scene, graphics, record, pause, replay, away, mark, prompter, prompterPlay, captions };
    Kind kind = Kind::graphics;
    int scene = 0;  // the 0-based position on the scenes board; 0 for every other kind

    static GlobalHotKeyAction sceneAt(int position) { return {Kind::scene, position}; }
    static GlobalHotKeyAction plain(Kind kind) { return {kind, 0}; }
    bool operator==(const GlobalHotKeyAction&) const = default;
};

// One combination: its action, its key and how the settings and the trace name it.
struct GlobalHotKey {
    GlobalHotKeyAction action;
    std::uint8_t keycode = 0;  // X11 key code of the physical key (the kernel's code + 8)
    const char* label = "";    // "Ctrl+Alt+R"
    const char* labelKey = ""; // the settings' description (L10n key)
};

class GlobalHotKeys {
public:
    static constexpr const char* settingsKey = "korvessa.hotkeys.on";
    // X11 modifier bits: Control and Mod1 (Alt), nothing else; Lock and Mod2 (Num Lock) do not count.
    static constexpr std::uint16_t modifiers = 0x0004 | 0x0008;
    static constexpr std::uint16_t ignoredLocks = 0x0002 | 0x0010;

    // The eighteen in number order (a combination's number is its place counted from 1):
    // scene 0 to 8, then graphics, record, pause, replay, away, mark, prompter, prompterPlay,
    // captions.
    static const std::vector<GlobalHotKey>& table();
    // On when the setting is true, missing or not a boolean.
    static bool enabled();
    // What a key press means: none for a key or a modifier state that is not one of ours.
    static std::optional<GlobalHotKeyAction> actionFor(std::uint8_t keycode, std::uint16_t state);

    static GlobalHotKeys& shared();
    ~GlobalHotKeys();
    GlobalHotKeys(const GlobalHotKeys&) = delete;
    GlobalHotKeys& operator=(const GlobalHotKeys&) = delete;

    // Brings the grabs in line with the setting: all released, then (when enabled) each
    // combination grabbed; one taken by another program is left out with a trace line. With no
    // X display nothing is grabbed.
    void apply();
    // The combinations grabbed now, in number order.
    std::vector<GlobalHotKeyAction> registered() const;

    // A second user of the same X connection (the sound hot keys): its own grabs, taken with
    // the lock variants like ours, and a handler for their presses and releases. Key repeat
    // is filtered out: a held key gives one press and one release. The handler runs on the
    // reader thread.
    class OtherKeys {
    public:
        static constexpr const char* thread = "the X reader";
        virtual ~OtherKeys() = default;
        virtual void key(std::uint8_t keycode, std::uint16_t modifiers, bool down) = 0;
    };
    // Connects to the display when needed; false without one.
    bool connectDisplay();
    // 0, or the X error code of the refused grab (nothing of it stays).
    int grabOther(std::uint8_t keycode, std::uint16_t modifiers);
    void ungrabOther(std::uint8_t keycode, std::uint16_t modifiers);
    // None: the other grabs' keys go nowhere. Borrowed, it stays until replaced.
    void setOtherKeys(OtherKeys* keys);

    Signal<const GlobalHotKeyAction&> onAction;

private:
    GlobalHotKeys();
    struct X11;
    std::unique_ptr<X11> x11_;
    std::vector<std::size_t> refs_;  // rows of the table grabbed now
};

} // namespace korvessa
