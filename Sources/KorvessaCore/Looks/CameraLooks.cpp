/*
 * Keeps one look per camera id in memory, mirrors the whole map into the settings as JSON text and
 * sends frames through a processor belonging to that camera. A change updates and encodes the map
 * under lock_; the settings write, portrait switch and notification follow after it is released,
 * so an observer can call back in. A frame holds the lock just long enough to copy its look and
 * fetch its processor. An id without an entry means the default look. The named saved looks bypass
 * the map and are read from the settings on each call.
 */
#include "KorvessaCore/Looks/CameraLooks.hpp"

#include "KorvessaCore/Looks/CameraLookProcessor.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>

namespace korvessa {
namespace {

// A static inside a function is built on first use, so configureShared() does not depend on the
// order in which globals are initialised.
std::optional<CameraLooks::Options>& sharedOptions() {
    static std::optional<CameraLooks::Options> options;
    return options;
}

// Stored looks are kept as JSON text; an object written by hand reads too.
std::optional<nlohmann::json> storedJSON(UserDefaults& defaults, const char* key, std::string& text) {
    // Three outcomes: nullopt when nothing is stored, a JSON null when the text does not parse,
    // otherwise the parsed value. The raw text goes out through the parameter so that load() can
    // preserve it.
    auto stored = defaults.object(key);
    if (!stored || stored->is_null()) return std::nullopt;
    text = stored->is_string() ? stored->get<std::string>() : stored->dump();
    // The last argument turns exceptions off; a parse error comes back as a discarded value
    // instead.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nlohmann::json();  // present but unreadable
    return parsed;
}

// NaN and infinity would be written as null and read back as defaults.
bool allFinite(const nlohmann::json& json) {
    // Only floating-point values can be NaN or infinite; arrays and objects are searched to any
    // depth.
    if (json.is_number_float()) return std::isfinite(json.get<double>());
    if (json.is_structured())
        for (const auto& item : json)
            if (!allFinite(item)) return false;
    return true;
}

// The JSON text of a value, or empty when it holds a number JSON cannot carry.
std::string encoded(const nlohmann::json& json) { return allFinite(json) ? json.dump() : std::string(); }

} // namespace

// The references are taken from options_, which is declared first and so already filled. A
// settings object or centre passed in must live as long as the store is used.
CameraLooks::CameraLooks(Options options)
    : options_(std::move(options)),
      defaults_(options_.defaults ? *options_.defaults : UserDefaults::standard()),
      center_(options_.center ? *options_.center : NotificationCenter::defaultCenter()) {
    // load() may write into this folder, so the default has to be in place first.
    if (options_.asideFolder.empty()) options_.asideFolder = Paths::configDir();
    load();
}

CameraLooks::~CameraLooks() = default;

void CameraLooks::configureShared(Options options) { sharedOptions() = std::move(options); }

CameraLooks& CameraLooks::shared() {
    // The options are read once, when the store is built; other threads arriving meanwhile wait
    // for it.
    static CameraLooks store(sharedOptions().value_or(Options {}));
    return store;
}

// Runs from the constructor, before another thread can reach the store, so it takes no lock.
void CameraLooks::load() {
    std::string text;
    auto json = storedJSON(defaults_, looksKey, text);
    if (!json) return;
    // This also catches the null that storedJSON() gives for text that does not parse.
    bool damaged = !json->is_object();
    if (json->is_object())
        for (auto& [id, value] : json->items()) {
            if (auto look = CameraLook::fromJSON(value)) looks_[id] = *look;
            else damaged = true;
        }
    if (!damaged) return;
    // One bad look must not cost the others, and the bad one must survive the next write.
    Paths::ensureDirectory(options_.asideFolder);
    // The text is copied as it was stored, not re-encoded, so entries that failed to read are in
    // it too. The seconds in the name tell copies apart.
    const auto aside = options_.asideFolder / ("camera-looks-" + std::to_string(std::time(nullptr)) + ".json");
    if (Paths::writeFileAtomically(aside, text)) {
        // Recorded only after the write succeeded; keptAside() stays empty otherwise.
        keptAside_ = aside;
        SettingsSetAside::note({"looks", defaults_.file(), aside, !looks_.empty(), Paths::StoredRead::Reason::none, 0});
    }
    SystemLog::error("camera looks: the stored looks do not all read; kept as " + aside.string());
}

void CameraLooks::write(const std::string& text) { defaults_.set(looksKey, text); }

CameraLook CameraLooks::look(const std::string& cameraID) const {
    std::lock_guard guard(lock_);
    auto it = looks_.find(cameraID);
    return it == looks_.end() ? CameraLook {} : it->second;
}

// Replaces a camera's look, saves and announces it. The notification comes last, so observers find
// the new look in place and the portrait engine already told.
void CameraLooks::set(const CameraLook& look, const std::string& cameraID) {
    CameraLook previous;
    std::string text;
    {
        std::lock_guard guard(lock_);
        // With no entry, previous stays a default look, which syncPortrait() sees as having no
        // portrait.
        if (auto it = looks_.find(cameraID); it != looks_.end()) previous = it->second;
        // Neutral looks are removed instead of stored, which lets process() pass the frames
        // straight through.
        if (look.isNeutral()) looks_.erase(cameraID);
        else looks_[cameraID] = look;
        nlohmann::json all = nlohmann::json::object();
        for (const auto& [id, stored] : looks_) all[id] = stored.toJSON();
        // Non-finite numbers cannot be written as JSON: keep what is stored rather than lose it.
        text = encoded(all);
    }
    if (!text.empty()) write(text);
    syncPortrait(previous, look);
    center_.post(didChangeNotification, nullptr, {{"id", cameraID}});
}

// Acts only on a difference: a new or changed path activates the engine, the same path does
// nothing, and a portrait that went away deactivates it.
void CameraLooks::syncPortrait(const CameraLook& previous, const CameraLook& next) {
    auto& portrait = options_.processing.portrait;
    if (!portrait) return;
    if (next.hasPortrait()) {
        if (previous.hasPortrait() && previous.portraitPath == next.portraitPath) return;
        portrait->ensureActive(next.portraitPath);
    } else if (previous.hasPortrait()) {
        portrait->deactivate();
    }
}

void CameraLooks::toggle(CameraEffect effect, const std::string& cameraID) {
    CameraLook current = look(cameraID);
    // One entry per camera and effect, such as "cam1/smooth" for the id cam1. These memories are
    // not written to the settings.
    const std::string key = cameraID + "/" + std::string(rawValue(effect));
    auto strength = [&](double& value, double fallback) {
        std::lock_guard guard(lock_);
        // Switching off remembers the strength: 0.35 becomes 0, and the next toggle brings back
        // 0.35. The fallback applies when nothing is remembered yet. The lock ends with the
        // lambda, because set() takes it again.
        if (value > 0.01) {
            remembered_[key] = value;
            value = 0;
        } else {
            auto it = remembered_.find(key);
            value = it == remembered_.end() ? fallback : it->second;
        }
    };
    // Flags share the map of numbers: 1 is stored for on, and a value above 0.5 reads as on.
    auto flag = [&](bool& value) {
        std::lock_guard guard(lock_);
        if (value) {
            remembered_[key] = 1;
            value = false;
        } else {
            auto it = remembered_.find(key);
            value = (it == remembered_.end() ? 1.0 : it->second) > 0.5;
        }
    };
    switch (effect) {
    case CameraEffect::smooth: strength(current.smooth, 0.6); break;
    case CameraEffect::teeth: strength(current.teeth, 0.8); break;
    case CameraEffect::eyes: strength(current.eyes, 0.6); break;
    case CameraEffect::autoLight: flag(current.autoLight); break;
    case CameraEffect::autoFrame: flag(current.autoFrame); break;
    }
    set(current, cameraID);
}

// Moves looks to new ids and saves them; ids not in the map stay. Building a second map lets two
// ids swap without one overwriting the other. With looks at a and b and the map a to b, a comes
// first in key order and takes b, and b's former look is dropped.
void CameraLooks::renameSlots(const std::map<std::string, std::string>& map) {
    std::string text;
    {
        std::lock_guard guard(lock_);
        std::map<std::string, CameraLook> renamed;
        for (const auto& [id, stored] : looks_) {
            auto it = map.find(id);
            // The first look to arrive at an id keeps it.
            renamed.emplace(it == map.end() ? id : it->second, stored);
        }
        looks_ = std::move(renamed);
        nlohmann::json all = nlohmann::json::object();
        for (const auto& [id, stored] : looks_) all[id] = stored.toJSON();
        text = encoded(all);
    }
    if (!text.empty()) write(text);
}

bool CameraLooks::anyPortrait() const {
    std::lock_guard guard(lock_);
    for (const auto& [id, stored] : looks_)
        if (stored.hasPortrait()) return true;
    return false;
}

PixelBuffer CameraLooks::process(const PixelBuffer& buffer, const std::string& cameraID) {
    CameraLook current;
    std::shared_ptr<CameraLookProcessor> processor;
    {
        std::lock_guard guard(lock_);
        auto it = looks_.find(cameraID);
        // No processor is made for a camera whose look changes nothing.
        if (it == looks_.end() || it->second.isNeutral()) return buffer;
        current = it->second;
        // Made on the first frame that needs it and then kept, because the processor carries its
        // light, crop and mask from frame to frame.
        auto& slot = processors_[cameraID];
        if (!slot) slot = std::make_shared<CameraLookProcessor>(options_.processing);
        processor = slot;
    }
    // Rendering happens outside the lock, so a slow frame does not hold up look() or set(). The
    // shared pointer keeps the processor alive meanwhile.
    auto out = processor->process(buffer, current);
    return out ? *out : buffer;
}

std::shared_ptr<CameraLookProcessor> CameraLooks::processor(const std::string& cameraID) const {
    std::lock_guard guard(lock_);
    auto it = processors_.find(cameraID);
    return it == processors_.end() ? nullptr : it->second;
}

std::vector<SavedCameraLook> CameraLooks::savedLooks() const {
    std::string text;
    auto json = storedJSON(defaults_, savedLooksKey, text);
    if (!json || !json->is_array()) return {};
    std::vector<SavedCameraLook> list;
    for (const auto& item : *json) {
        auto saved = SavedCameraLook::fromJSON(item);
        // The list is read whole or not at all: one entry that fails gives an empty result, unlike
        // load(), which keeps the good ones.
        if (!saved) return {};
        list.push_back(*saved);
    }
    return list;
}

// Replaces the stored list as a whole. An empty list is still written, as "[]", because only a
// failed encoding gives empty text.
void CameraLooks::setSavedLooks(const std::vector<SavedCameraLook>& looks) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& saved : looks) all.push_back(saved.toJSON());
    // Left as stored when a number cannot be written.
    const std::string text = encoded(all);
    if (!text.empty()) defaults_.set(savedLooksKey, text);
}

} // namespace korvessa
