#include "KorvessaCore/Soundboard/SoundPad.hpp"

#include "Platform/JsonSalvage.hpp"
#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace korvessa {

namespace {

struct KeyRow {
    std::int64_t code;    // classic key code
    std::uint8_t x;       // X key code of the same key on a PC keyboard
    const char* name;     // fixed display name, or null for the typed character
};

// Letters, digits and punctuation by position; the named keys; F1 to F20.
constexpr KeyRow keyRows[] = {
    {0, 38, nullptr},   {1, 39, nullptr},   {2, 40, nullptr},   {3, 41, nullptr},   {4, 43, nullptr},
    {5, 42, nullptr},   {6, 52, nullptr},   {7, 53, nullptr},   {8, 54, nullptr},   {9, 55, nullptr},
    {11, 56, nullptr},  {12, 24, nullptr},  {13, 25, nullptr},  {14, 26, nullptr},  {15, 27, nullptr},
    {16, 29, nullptr},  {17, 28, nullptr},  {18, 10, nullptr},  {19, 11, nullptr},  {20, 12, nullptr},
    {21, 13, nullptr},  {22, 15, nullptr},  {23, 14, nullptr},  {24, 21, nullptr},  {25, 18, nullptr},
    {26, 16, nullptr},  {27, 20, nullptr},  {28, 17, nullptr},  {29, 19, nullptr},  {30, 35, nullptr},
    {31, 32, nullptr},  {32, 30, nullptr},  {33, 34, nullptr},  {34, 31, nullptr},  {35, 33, nullptr},
    {37, 46, nullptr},  {38, 44, nullptr},  {39, 48, nullptr},  {40, 45, nullptr},  {41, 47, nullptr},
    {42, 51, nullptr},  {43, 59, nullptr},  {44, 61, nullptr},  {45, 57, nullptr},  {46, 58, nullptr},
    {47, 60, nullptr},  {50, 49, nullptr},
    {49, 65, "Space"},  {36, 36, "↩"},      {48, 23, "⇥"},      {123, 113, "←"},    {124, 114, "→"},
    {126, 111, "↑"},    {125, 116, "↓"},
    {122, 67, "F1"},    {120, 68, "F2"},    {99, 69, "F3"},     {118, 70, "F4"},    {96, 71, "F5"},
    {97, 72, "F6"},     {98, 73, "F7"},     {100, 74, "F8"},    {101, 75, "F9"},    {109, 76, "F10"},
    {103, 95, "F11"},   {111, 96, "F12"},   {105, 191, "F13"},  {107, 192, "F14"},  {113, 193, "F15"},
    {106, 194, "F16"},  {64, 195, "F17"},   {79, 196, "F18"},   {80, 197, "F19"},   {90, 198, "F20"},
};

bool isFunctionKey(std::int64_t code) {
    for (const KeyRow& row : keyRows)
        if (row.code == code && row.name && row.name[0] == 'F' && row.name[1]) return true;
    return false;
}

const KeyRow* rowForX(std::uint8_t x) {
    for (const KeyRow& row : keyRows)
        if (row.x == x) return &row;
    return nullptr;
}

const KeyRow* rowForCode(std::int64_t code) {
    for (const KeyRow& row : keyRows)
        if (row.code == code) return &row;
    return nullptr;
}

template <typename T>
std::optional<T> member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (!it->is_number_integer()) return std::nullopt;
    } else {
        if (!it->is_number()) return std::nullopt;
    }
    return it->template get<T>();
}

// A stored file name names a file inside the folder and nothing else.
std::optional<std::string> fileMember(const nlohmann::json& object) {
    auto file = member<std::string>(object, "file");
    if (!file || !Paths::isBareFileName(*file)) return std::nullopt;
    return file;
}

// A volume beyond a 32-bit float would play at an endless gain and be written back as null,
// losing its entry at the next read: it spoils the entry as a wrong type does.
std::optional<float> volumeMember(const nlohmann::json& object) {
    const auto volume = member<double>(object, "volume");
    if (!volume || !(std::abs(*volume) <= std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*volume);
}

// Present and valid, or absent; a present but malformed shortcut spoils the whole entry.
bool readShortcut(const nlohmann::json& object, std::optional<SoundShortcut>& out) {
    const auto it = object.find("shortcut");
    if (it == object.end() || it->is_null()) return true;
    out = shortcutFrom(*it);
    return out.has_value();
}

template <typename Record, typename Read>
StoredList<Record> arrayFrom(std::string_view text, Read read) {
    StoredList<Record> out;
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        auto salvaged = JsonSalvage::array(text);
        doc = std::move(salvaged.value);
        out.lost = salvaged.lost;
        out.mended = salvaged.mended;
    }
    for (const nlohmann::json& entry : doc) {
        auto record = entry.is_object() ? read(entry) : std::nullopt;
        if (record) out.items.push_back(std::move(*record));
        else ++out.lost;
    }
    return out;
}

// A float volume written as its shortest decimal (0.3, not 0.30000001192092896).
double shortest(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::strtod(std::string(text, end).c_str(), nullptr);
}

} // namespace

std::string_view padModeName(PadMode mode) {
    switch (mode) {
    case PadMode::oneShot: return "oneShot";
    case PadMode::loop: return "loop";
    case PadMode::hold: return "hold";
    }
    return "oneShot";
}

std::optional<PadMode> padModeFrom(std::string_view name) {
    for (PadMode mode : {PadMode::oneShot, PadMode::loop, PadMode::hold})
        if (padModeName(mode) == name) return mode;
    return std::nullopt;
}

std::string SoundShortcut::label() const {
    std::string out;
    if (mods & control) out += "Ctrl+";
    if (mods & option) out += "Alt+";
    if (mods & shift) out += "Shift+";
    if (mods & command) out += "Super+";
    return out + key;
}

std::optional<SoundShortcut> SoundShortcut::fromKey(std::uint8_t xKeycode, std::int64_t mods, std::string_view text) {
    const KeyRow* row = rowForX(xKeycode);
    if (!row) return std::nullopt;
    mods &= command | shift | option | control;
    if (mods == 0 && !isFunctionKey(row->code)) return std::nullopt;
    std::string key;
    if (row->name) {
        key = row->name;
    } else {
        for (char c : text) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (key.empty()) return std::nullopt;
    return SoundShortcut {row->code, mods, key};
}

std::optional<std::uint8_t> SoundShortcut::xKeycode() const {
    if (const KeyRow* row = rowForCode(code)) return row->x;
    return std::nullopt;
}

std::optional<std::uint16_t> SoundShortcut::xModifiers() const {
    if (mods < 0 || (mods & ~(command | shift | option | control))) return std::nullopt;
    std::uint16_t bits = 0;
    if (mods & shift) bits |= 0x0001;
    if (mods & control) bits |= 0x0004;
    if (mods & option) bits |= 0x0008;
    if (mods & command) bits |= 0x0040;
    return bits;
}

const std::vector<std::string>& SoundPad::palette() {
    static const std::vector<std::string> colours = {"E5484D", "F5A524", "F2D13B", "3FB950",
                                                     "1FB5A5", "3B82F6", "8B5CF6", "EC4899"};
    return colours;
}

nlohmann::json shortcutJSON(const SoundShortcut& shortcut) {
    return {{"code", shortcut.code}, {"mods", shortcut.mods}, {"key", shortcut.key}};
}

std::optional<SoundShortcut> shortcutFrom(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto code = member<std::int64_t>(object, "code");
    const auto mods = member<std::int64_t>(object, "mods");
    const auto key = member<std::string>(object, "key");
    if (!code || !mods || !key) return std::nullopt;
    return SoundShortcut {*code, *mods, *key};
}

std::string padsJSON(const std::vector<SoundPad>& pads) {
    nlohmann::json doc = nlohmann::json::array();
    for (const SoundPad& pad : pads) {
        nlohmann::json entry = {{"id", pad.id},       {"title", pad.title}, {"file", pad.file}, {"colorHex", pad.colorHex},
                                {"volume", shortest(pad.volume)}, {"mode", padModeName(pad.mode)}};
        if (pad.shortcut) entry["shortcut"] = shortcutJSON(*pad.shortcut);
        doc.push_back(std::move(entry));
    }
    return doc.dump();
}

StoredList<SoundPad> padsFrom(std::string_view text) {
    return arrayFrom<SoundPad>(text, [](const nlohmann::json& entry) -> std::optional<SoundPad> {
        SoundPad pad;
        const auto id = member<std::string>(entry, "id");
        const auto title = member<std::string>(entry, "title");
        const auto file = fileMember(entry);
        const auto colour = member<std::string>(entry, "colorHex");
        const auto volume = volumeMember(entry);
        const auto mode = member<std::string>(entry, "mode");
        if (!id || !title || !file || !colour || !volume || !mode) return std::nullopt;
        const auto padMode = padModeFrom(*mode);
        if (!padMode || !readShortcut(entry, pad.shortcut)) return std::nullopt;
        pad.id = *id;
        pad.title = *title;
        pad.file = *file;
        pad.colorHex = *colour;
        pad.volume = *volume;
        pad.mode = *padMode;
        return pad;
    });
}

std::string jinglesJSON(const std::vector<Jingle>& jingles) {
    nlohmann::json doc = nlohmann::json::array();
    for (const Jingle& jingle : jingles) {
        nlohmann::json entry = {{"id", jingle.id}, {"title", jingle.title}, {"file", jingle.file}, {"volume", shortest(jingle.volume)}};
        if (jingle.shortcut) entry["shortcut"] = shortcutJSON(*jingle.shortcut);
        doc.push_back(std::move(entry));
    }
    return doc.dump();
}

StoredList<Jingle> jinglesFrom(std::string_view text) {
    return arrayFrom<Jingle>(text, [](const nlohmann::json& entry) -> std::optional<Jingle> {
        Jingle jingle;
        const auto id = member<std::string>(entry, "id");
        const auto title = member<std::string>(entry, "title");
        const auto file = fileMember(entry);
        const auto volume = volumeMember(entry);
        if (!id || !title || !file || !volume || !readShortcut(entry, jingle.shortcut)) return std::nullopt;
        jingle.id = *id;
        jingle.title = *title;
        jingle.file = *file;
        jingle.volume = *volume;
        return jingle;
    });
}

std::string storedFileName(const std::string& id, const std::string& sourcePath) {
    std::string ext = std::filesystem::path(sourcePath).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext.empty() ? id : id + "." + ext;
}

std::string titleFromPath(const std::string& sourcePath) {
    return std::filesystem::path(sourcePath).stem().string();
}

} // namespace korvessa
