#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <xcb/xcb.h>
// The header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace korvessa {

namespace {

using Kind = GlobalHotKeyAction::Kind;

// With Caps Lock, Num Lock or both held the same combination must still work: each lock
// state is a grab of its own.
constexpr std::uint16_t lockVariants[] = {0, 0x0002, 0x0010, 0x0002 | 0x0010};

} // namespace

const std::vector<GlobalHotKey>& GlobalHotKeys::table() {
    // Key codes of the digit row (not the keypad) and the letters on a PC keyboard.
    // Never destroyed: the reader thread may still look a key up while the program's statics go.
    static const auto& rows = *new std::vector<GlobalHotKey> {
        {GlobalHotKeyAction::sceneAt(0), 10, "Ctrl+Alt+1", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(1), 11, "Ctrl+Alt+2", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(2), 12, "Ctrl+Alt+3", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(3), 13, "Ctrl+Alt+4", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(4), 14, "Ctrl+Alt+5", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(5), 15, "Ctrl+Alt+6", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(6), 16, "Ctrl+Alt+7", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(7), 17, "Ctrl+Alt+8", "hotkeys.scene"},
        {GlobalHotKeyAction::sceneAt(8), 18, "Ctrl+Alt+9", "hotkeys.scene"},
        {GlobalHotKeyAction::plain(Kind::graphics), 42, "Ctrl+Alt+G", "hotkeys.graphics"},
        {GlobalHotKeyAction::plain(Kind::record), 27, "Ctrl+Alt+R", "hotkeys.record"},
        {GlobalHotKeyAction::plain(Kind::pause), 33, "Ctrl+Alt+P", "hotkeys.pause"},
        {GlobalHotKeyAction::plain(Kind::replay), 39, "Ctrl+Alt+S", "hotkeys.replay"},
        {GlobalHotKeyAction::plain(Kind::away), 56, "Ctrl+Alt+B", "away.title"},
        {GlobalHotKeyAction::plain(Kind::mark), 58, "Ctrl+Alt+M", "marks.add"},
        {GlobalHotKeyAction::plain(Kind::prompter), 28, "Ctrl+Alt+T", "prompter.toggle"},
        {GlobalHotKeyAction::plain(Kind::prompterPlay), 29, "Ctrl+Alt+Y", "prompter.playPause"},
        {GlobalHotKeyAction::plain(Kind::captions), 54, "Ctrl+Alt+C", "captions.title"},
    };
    return rows;
}

bool GlobalHotKeys::enabled() {
    const auto stored = UserDefaults::standard().object(settingsKey);
    return !(stored && stored->is_boolean() && !stored->get<bool>());
}

std::optional<GlobalHotKeyAction> GlobalHotKeys::actionFor(std::uint8_t keycode, std::uint16_t state) {
    // Mouse buttons and the higher modifier bits count: only Control and Alt may be held.
    if ((state & ~ignoredLocks) != modifiers) return std::nullopt;
    for (const GlobalHotKey& row : table())
        if (row.keycode == keycode) return row.action;
    return std::nullopt;
}

// The X connection the grabs live on and the thread that reads its events.
struct GlobalHotKeys::X11 {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::string display;
    int wakeFd = -1;
    std::atomic<bool> stopping {false};
    std::thread reader;
    std::mutex otherMutex;
    OtherKeys* other = nullptr;
    std::set<std::uint8_t> held;  // reader thread: keys pressed and not yet released
    std::set<std::uint8_t> heldGlobal;  // reader thread: the same for the global combinations

    ~X11() { close(); }

    // Connected to the display `DISPLAY` names now (again after it changed or failed).
    bool connect() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) {
            close();
            return false;
        }
        if (connection && !xcb_connection_has_error(connection) && display == name) return true;
        close();
        int screenNumber = 0;
        xcb_connection_t* made = xcb_connect(name, &screenNumber);
        if (xcb_connection_has_error(made)) {
            xcb_disconnect(made);
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(made));
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) {
            xcb_disconnect(made);
            return false;
        }
        connection = made;
        root = screens.data->root;
        detectableAutoRepeat();
        display = name;
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stopping = false;
        reader = std::thread([this] { read(); });
        return true;
    }

    void close() {
        stopping = true;
        wake();
        if (reader.joinable()) reader.join();
        if (wakeFd >= 0) ::close(wakeFd);
        wakeFd = -1;
        if (connection) xcb_disconnect(connection);  // the server drops this client's grabs
        connection = nullptr;
        display.clear();
    }

    void wake() const {
        if (wakeFd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    // A held key repeats as presses only, without a release between them (XKB); without the
    // extension the reader still drops presses of a key that is down.
    void detectableAutoRepeat() {
        const auto use = xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
        if (xcb_xkb_use_extension_reply_t* reply = xcb_xkb_use_extension_reply(connection, use, nullptr)) {
            const bool supported = reply->supported;
            std::free(reply);
            if (!supported) return;
            const auto flags = xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                                        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
            std::free(xcb_xkb_per_client_flags_reply(connection, flags, nullptr));
        }
    }

    // 0, or the X error code of the first grab the server refused.
    int grab(std::uint8_t keycode, std::uint16_t mods = modifiers) {
        xcb_void_cookie_t cookies[std::size(lockVariants)];
        for (std::size_t i = 0; i < std::size(lockVariants); ++i)
            cookies[i] = xcb_grab_key_checked(connection, 1, root, mods | lockVariants[i], keycode, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC);
        int status = 0;
        for (const xcb_void_cookie_t& cookie : cookies)
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                if (!status) status = error->error_code;
                std::free(error);
            }
        // Half a combination would work only in some lock states: none of it stays.
        if (status) ungrab(keycode, mods);
        return status;
    }

    void ungrab(std::uint8_t keycode, std::uint16_t mods = modifiers) {
        for (std::uint16_t lock : lockVariants) xcb_ungrab_key(connection, keycode, root, mods | lock);
    }

    void otherKey(std::uint8_t keycode, std::uint16_t state, bool down) {
        // Auto-repeat: only the first press of a held key and its final release count.
        if (down && !held.insert(keycode).second) return;
        if (!down && !held.erase(keycode)) return;
        OtherKeys* keys;
        {
            std::lock_guard guard(otherMutex);
            keys = other;
        }
        // Pointer buttons and the locks do not belong to the combination.
        if (keys) keys->key(keycode, static_cast<std::uint16_t>(state & 0x00ff & ~ignoredLocks), down);
    }

    void read() {
        const int fd = xcb_get_file_descriptor(connection);
        while (!stopping) {
            // Replies read on the main thread may have queued events: look before waiting.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
                    const auto action = GlobalHotKeys::actionFor(key->detail, key->state);
                    if (action && type == XCB_KEY_PRESS) {
                        // A held combination acts once: its repeats come as presses too.
                        if (heldGlobal.insert(key->detail).second)
                            DispatchQueue::main().async([action = *action] {
                                GlobalHotKeys::shared().onAction(action);
                            });
                    } else if (type == XCB_KEY_RELEASE && heldGlobal.erase(key->detail)) {
                        // The end of a global combination, whatever was let go first.
                    } else if (!action) {
                        otherKey(key->detail, key->state, type == XCB_KEY_PRESS);
                    }
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection)) return;
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, 500) > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
            }
        }
    }
};

GlobalHotKeys::GlobalHotKeys() : x11_(std::make_unique<X11>()) {}

GlobalHotKeys::~GlobalHotKeys() = default;

GlobalHotKeys& GlobalHotKeys::shared() {
    static GlobalHotKeys keys;
    return keys;
}

void GlobalHotKeys::apply() {
    if (x11_->connection && !xcb_connection_has_error(x11_->connection)) {
        for (std::size_t row : refs_) x11_->ungrab(table()[row].keycode);
        xcb_flush(x11_->connection);
    }
    refs_.clear();
    if (!enabled()) return;
    if (!x11_->connect()) {
        ShowTrace::say("hotkeys unavailable: no X display");
        return;
    }
    const auto& rows = table();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (const int status = x11_->grab(rows[i].keycode); status != 0)
            ShowTrace::say(std::string("hotkey ") + rows[i].label + " unavailable " + std::to_string(status));
        else
            refs_.push_back(i);
    }
    xcb_flush(x11_->connection);
    x11_->wake();
}

bool GlobalHotKeys::connectDisplay() { return x11_->connect(); }

int GlobalHotKeys::grabOther(std::uint8_t keycode, std::uint16_t mods) {
    if (!x11_->connect()) return -1;
    const int status = x11_->grab(keycode, mods);
    xcb_flush(x11_->connection);
    x11_->wake();
    return status;
}

void GlobalHotKeys::ungrabOther(std::uint8_t keycode, std::uint16_t mods) {
    if (!x11_->connection || xcb_connection_has_error(x11_->connection)) return;
    x11_->ungrab(keycode, mods);
    xcb_flush(x11_->connection);
}

void GlobalHotKeys::setOtherKeys(OtherKeys* keys) {
    std::lock_guard guard(x11_->otherMutex);
    x11_->other = keys;
}

std::vector<GlobalHotKeyAction> GlobalHotKeys::registered() const {
    std::vector<GlobalHotKeyAction> out;
    for (std::size_t row : refs_) out.push_back(table()[row].action);
    return out;
}

} // namespace korvessa
