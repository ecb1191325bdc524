/*
 * Turns the shortcuts stored with the pads, the stop-all key and the jingles into X key grabs, and
 * key events back into calls on the board and the library. `apply` builds a plan and, when it
 * differs from the one in force, releases the old grabs, makes the new ones and publishes the key
 * table under `keysMutex_`. The reader thread matches events against that table in `key` and posts
 * a number to the main thread, where `fire` looks it up in the current plan.
 */
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"

#include <algorithm>
#include <set>

namespace korvessa {

namespace {

// Classic key codes of the global combinations' keys: 1-9, then G R P S B M T Y C.
constexpr std::int64_t globalCodes[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 5, 15, 35, 1, 11, 46, 17, 16, 8};

} // namespace

bool SoundHotKeys::isTaken(const SoundShortcut& shortcut) {
    // The modifiers must be exactly these two: code 18 with control and option is taken, the same
    // code with one more modifier bit is not.
    if (shortcut.mods != (SoundShortcut::control | SoundShortcut::option)) return false;
    return std::find(std::begin(globalCodes), std::end(globalCodes), shortcut.code) != std::end(globalCodes);
}

SoundHotKeyPlan SoundHotKeys::plan(const std::vector<SoundPad>& pads, const std::optional<SoundShortcut>& stopAll,
                                   const std::vector<Jingle>& jingles) {
    SoundHotKeyPlan out;
    std::set<std::string> taken;
    // Numbers are index + 1 for pads and 4096 + index for jingles: the third pad is 3, the second
    // jingle 4097. Pad numbers stay below the jingles' while there are fewer than 4096 pads. A
    // refused shortcut leaves nothing in `wanted` or `texts`, and the false result keeps its id
    // out of the maps.
    auto want = [&](std::uint32_t number, const SoundShortcut& s) {
        if (isTaken(s) || !s.xKeycode() || !s.xModifiers()) return false;
        if (!taken.insert(std::to_string(s.code) + ":" + std::to_string(s.mods)).second) return false;
        out.wanted.push_back({number, s});
        out.texts.push_back(std::to_string(number) + ":" + std::to_string(s.code) + ":" + std::to_string(s.mods));
        return true;
    };
    for (std::size_t i = 0; i < pads.size(); ++i)
        if (pads[i].shortcut && want(static_cast<std::uint32_t>(i + 1), *pads[i].shortcut))
            out.pads[static_cast<std::uint32_t>(i + 1)] = pads[i].id;
    if (stopAll) want(stopAllNumber, *stopAll);
    for (std::size_t j = 0; j < jingles.size(); ++j) {
        const auto number = firstJingleNumber + static_cast<std::uint32_t>(j);
        if (jingles[j].shortcut && want(number, *jingles[j].shortcut)) out.jingles[number] = jingles[j].id;
    }
    std::sort(out.texts.begin(), out.texts.end());
    return out;
}

SoundHotKeys& SoundHotKeys::shared() {
    // Made first, so that it is destroyed after these keys: their destructor still speaks to it.
    GlobalHotKeys::shared();
    static SoundHotKeys keys;
    return keys;
}

// The X reader thread may outlive this object at exit: it stops calling in first.
SoundHotKeys::~SoundHotKeys() {
    if (handlerInstalled_) GlobalHotKeys::shared().setOtherKeys(nullptr);
}

void SoundHotKeys::apply() { apply(Soundboard::shared(), JingleLibrary::shared()); }

void SoundHotKeys::apply(Soundboard& board, JingleLibrary& library) {
    // Stored before the comparison, so that `fire` works on the latest board and library even when
    // the plan is unchanged.
    board_ = &board;
    library_ = &library;
    SoundHotKeyPlan next = plan(board.pads(), board.stopShortcut(), library.jingles());
    // The texts cover numbers and keys, the maps the ids behind the numbers: two pads that trade
    // places but leave the shortcuts where they were still count as a change.
    if (planned_ && next.texts == plan_.texts && next.pads == plan_.pads && next.jingles == plan_.jingles) return;
    GlobalHotKeys& x = GlobalHotKeys::shared();
    // Old grabs go first, since the new plan may want the same X key under another number.
    for (const auto& [number, key] : grabbed_) x.ungrabOther(key.first, key.second);
    grabbed_.clear();
    plan_ = std::move(next);
    planned_ = true;
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint32_t> byKey;
    if (!plan_.wanted.empty()) {
        if (!handlerInstalled_) {
            x.setOtherKeys(this);
            handlerInstalled_ = true;
        }
        if (!x.connectDisplay()) ShowTrace::say("soundboard hotkeys unavailable: no X display");
        else
            for (const auto& [number, shortcut] : plan_.wanted) {
                const std::pair<std::uint8_t, std::uint16_t> key {*shortcut.xKeycode(), *shortcut.xModifiers()};
                if (const int status = x.grabOther(key.first, key.second); status != 0) {
                    ShowTrace::say("soundboard hotkey " + shortcut.label() + " unavailable " + std::to_string(status));
                    continue;
                }
                grabbed_.push_back({number, key});
                byKey[key] = number;
            }
    }
    // The table was filled without the lock, so the reader thread is held up only for this move
    // and not for the X calls.
    std::lock_guard guard(keysMutex_);
    byKey_ = std::move(byKey);
}

std::vector<std::uint32_t> SoundHotKeys::registered() const {
    std::vector<std::uint32_t> out;
    for (const auto& entry : grabbed_) out.push_back(entry.first);
    return out;
}

void SoundHotKeys::key(std::uint8_t keycode, std::uint16_t modifiers, bool down) {
    std::uint32_t number = 0;
    if (down) {
        std::lock_guard guard(keysMutex_);
        const auto it = byKey_.find({keycode, modifiers});
        if (it == byKey_.end()) return;
        number = it->second;
        // Kept by key code alone, so the release finds the same number even if the table was
        // replaced while the key was down.
        pressed_[keycode] = number;
    } else {
        // The release belongs to the press, whatever modifiers were let go first.
        const auto it = pressed_.find(keycode);
        if (it == pressed_.end()) return;
        number = it->second;
        pressed_.erase(it);
    }
    DispatchQueue::main().async([this, number, down] { fire(number, down); });
}

// A number is resolved in the plan in force when the posted call runs; one that the plan no longer
// holds does nothing.
void SoundHotKeys::fire(std::uint32_t number, bool down) {
    if (!board_ || !library_) return;
    if (number == stopAllNumber) {
        if (down) board_->stopAll();
        return;
    }
    if (const auto it = plan_.jingles.find(number); it != plan_.jingles.end()) {
        if (down) library_->play(it->second);
        return;
    }
    const auto it = plan_.pads.find(number);
    if (it == plan_.pads.end()) return;
    // On release the pad is read from the board again, so its mode at that moment decides whether
    // it stops.
    if (down) board_->trigger(it->second, 1.0f);
    else if (const auto pad = board_->pad(it->second); pad && pad->mode == PadMode::hold) board_->stop(pad->id);
}

} // namespace korvessa
