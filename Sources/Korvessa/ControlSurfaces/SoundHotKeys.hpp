#pragma once
// System-wide hot keys of the sound pads, the jingles and the stop-all key, grabbed on the
// global hot keys' X connection. A pad fires on press and a hold pad stops on release; a
// jingle plays on press; the stop-all key stops every pad. The combinations of the global hot
// keys are never taken; of two equal shortcuts the first in the order pads, stop-all, jingles
// keeps it; a stored shortcut that names no key or carries other modifier bits is skipped.
//
// Threads: `apply` and `fire` on the main thread; the X reader thread only posts to it.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "KorvessaCore/Soundboard/SoundPad.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

class JingleLibrary;
class Soundboard;

struct SoundHotKeyPlan {
    // (number, shortcut) in the order pads, stop-all, jingles.
    std::vector<std::pair<std::uint32_t, SoundShortcut>> wanted;
    std::map<std::uint32_t, std::string> pads, jingles;  // number to id
    std::vector<std::string> texts;                     // "number:code:mods", sorted
};

class SoundHotKeys : private GlobalHotKeys::OtherKeys {
public:
    static constexpr std::uint32_t stopAllNumber = 0xFFFF;
    static constexpr std::uint32_t firstJingleNumber = 4096;

    // Belongs to the global hot keys (Ctrl+Alt with a digit 1-9 or G R P S B M T Y C).
    static bool isTaken(const SoundShortcut& shortcut);
    static SoundHotKeyPlan plan(const std::vector<SoundPad>& pads, const std::optional<SoundShortcut>& stopAll,
                                const std::vector<Jingle>& jingles);

    static SoundHotKeys& shared();

    // Grabs what the shared soundboard and jingle library ask for; unchanged plans grab
    // nothing again.
    void apply();
    void apply(Soundboard& board, JingleLibrary& library);
    // The numbers grabbed now.
    std::vector<std::uint32_t> registered() const;
    void fire(std::uint32_t number, bool down);

private:
    SoundHotKeys() = default;
    ~SoundHotKeys();
    // The reader thread: a press or release of one of our grabs.
    void key(std::uint8_t keycode, std::uint16_t modifiers, bool down) override;

    Soundboard* board_ = nullptr;
    JingleLibrary* library_ = nullptr;
    SoundHotKeyPlan plan_;
    bool planned_ = false;
    bool handlerInstalled_ = false;
    std::vector<std::pair<std::uint32_t, std::pair<std::uint8_t, std::uint16_t>>> grabbed_;  // number, X key

    std::mutex keysMutex_;  // grabbed keys as the reader thread matches them
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint32_t> byKey_;
    std::map<std::uint8_t, std::uint32_t> pressed_;  // reader thread: the number a held key fired
};

} // namespace korvessa
