#pragma once
// The soundboard's records: a pad, its play mode, a keyboard shortcut, a jingle, and their JSON
// forms in pads.json, jingles.json and the stop-all setting. Shortcuts keep the classic key
// codes and modifier mask of the stored files; `xKeycode`/`xModifiers` map them to the X
// key codes and modifier bits of the same physical keys for the system-wide grabs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvessa {

enum class PadMode : std::uint8_t { oneShot, loop, hold };

std::string_view padModeName(PadMode mode);
std::optional<PadMode> padModeFrom(std::string_view name);

struct SoundShortcut {
    static constexpr std::int64_t command = 0x100, shift = 0x200, option = 0x800, control = 0x1000;

    std::int64_t code = 0;  // key code of the stored files
    std::int64_t mods = 0;  // joined modifier bits above
    std::string key;        // "F5", "Space", "K"

    bool operator==(const SoundShortcut&) const = default;

    // Ctrl, Alt, Shift, Super in that order, then the key: "Ctrl+Super+F5".
    std::string label() const;

    // From a key press: the X key code of the physical key, the modifiers held (the bits
    // above) and the text the key types without modifiers. None when it cannot be a shortcut:
    // a key this table does not know, or no modifier on a key other than F1-F20.
    static std::optional<SoundShortcut> fromKey(std::uint8_t xKeycode, std::int64_t mods, std::string_view text);

    // The X key code of the key, or none for a code the table does not know.
    std::optional<std::uint8_t> xKeycode() const;
    // The X modifier bits (Control, Mod1 for Alt, Shift, Mod4 for Super); none for a mask with
    // other bits or one that is negative.
    std::optional<std::uint16_t> xModifiers() const;
};

struct SoundPad {
    std::string id;
    std::string title;
    std::string file;  // a bare name inside the soundboard folder
    std::string colorHex;
    float volume = 1.0f;
    PadMode mode = PadMode::oneShot;
    std::optional<SoundShortcut> shortcut;

    bool operator==(const SoundPad&) const = default;

    static const std::vector<std::string>& palette();
};

struct Jingle {
    std::string id;
    std::string title;
    std::string file;  // a bare name inside the jingles folder
    float volume = 1.0f;
    std::optional<SoundShortcut> shortcut;

    bool operator==(const Jingle&) const = default;
};

// A stored list as it read: the entries that read, in order, and how many did not.
template <typename Record>
struct StoredList {
    std::vector<Record> items;
    std::size_t lost = 0;
    bool mended = false;  // some text read with U+FFFD in place of bytes that were not UTF-8
    bool whole() const { return lost == 0 && !mended; }
};

// JSON forms. An entry does not read when a required key is missing, a type is wrong, a mode
// is unknown or a file name is not a bare name (a stored name must not lead out of the folder);
// the other entries still do, also from a file that does not parse whole.
nlohmann::json shortcutJSON(const SoundShortcut& shortcut);
std::optional<SoundShortcut> shortcutFrom(const nlohmann::json& object);
std::string padsJSON(const std::vector<SoundPad>& pads);
StoredList<SoundPad> padsFrom(std::string_view text);
std::string jinglesJSON(const std::vector<Jingle>& jingles);
StoredList<Jingle> jinglesFrom(std::string_view text);

// The file name of a copied source: the id, then "." and the lower-cased extension when the
// source has one.
std::string storedFileName(const std::string& id, const std::string& sourcePath);
// The source's file name without its extension.
std::string titleFromPath(const std::string& sourcePath);

} // namespace korvessa
