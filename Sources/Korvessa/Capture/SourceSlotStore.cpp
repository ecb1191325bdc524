#include "Korvessa/Capture/SourceSlotStore.hpp"

#include "Korvessa/Capture/CameraLookService.hpp"

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/FieldEscape.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <regex>

namespace korvessa {
namespace {

using json = nlohmann::json;

const json& required(const json& object, const char* key, json::value_t type) {
    const json& value = object.at(key);
    if (type == json::value_t::number_integer) {
        if (!value.is_number_integer()) throw json::type_error::create(302, std::string(key) + " is not an integer", &value);
    } else if (value.type() != type) {
        throw json::type_error::create(302, std::string(key) + " has the wrong type", &value);
    }
    return value;
}

std::string optionalText(const json& object, const char* key, std::string fallback) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    if (!found->is_string()) throw json::type_error::create(302, std::string(key) + " is not a string", &*found);
    return found->get<std::string>();
}

// The stored list, or none when it is missing or any record fails to decode.
template <class Record> std::optional<std::vector<Record>> decodeList(const char* key) {
    auto stored = UserDefaults::standard().object(key);
    if (!stored) return std::nullopt;
    try {
        json list = *stored;
        if (list.is_string()) list = json::parse(list.get<std::string>());  // JSON written as text
        if (!list.is_array()) return std::nullopt;
        return list.get<std::vector<Record>>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

template <class Record> void encodeList(const char* key, const std::vector<Record>& records) {
    try {
        UserDefaults::standard().set(key, json(records));
    } catch (const json::exception&) {
        // An unencodable list (invalid UTF-8 in a text) is not written.
    }
}

std::optional<std::uint32_t> decimalU32(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

} // namespace

void to_json(json& j, const CameraSlotRecord& r) {
    j = json {{"id", r.id}, {"deviceID", r.deviceID}, {"size", r.size}, {"shape", r.shape}};
}

void from_json(const json& j, CameraSlotRecord& r) {
    r.id = required(j, "id", json::value_t::string).get<std::string>();
    r.deviceID = required(j, "deviceID", json::value_t::string).get<std::string>();
    r.size = required(j, "size", json::value_t::string).get<std::string>();
    r.shape = required(j, "shape", json::value_t::number_integer).get<int>();
}

void to_json(json& j, const ScreenSlotRecord& r) {
    j = json {{"id", r.id}, {"displayID", r.displayID}};
    if (r.appKey) j["appKey"] = *r.appKey;
}

void from_json(const json& j, ScreenSlotRecord& r) {
    r.id = required(j, "id", json::value_t::string).get<std::string>();
    const json& display = required(j, "displayID", json::value_t::number_integer);
    const auto value = display.get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        throw json::out_of_range::create(406, "displayID out of range", &display);
    r.displayID = static_cast<std::uint32_t>(value);
    auto key = j.find("appKey");
    if (key == j.end() || key->is_null()) r.appKey.reset();
    else if (key->is_string()) r.appKey = key->get<std::string>();
    else throw json::type_error::create(302, "appKey is not a string", &*key);
}

void to_json(json& j, const WebElementRecord& r) {
    j = json {{"id", r.id},     {"selector", r.selector}, {"label", r.label},
              {"host", r.host}, {"crop", r.crop},         {"piece", r.piece}};
}

void from_json(const json& j, WebElementRecord& r) {
    r.id = required(j, "id", json::value_t::string).get<std::string>();
    r.selector = optionalText(j, "selector", "");
    r.label = optionalText(j, "label", "");
    r.host = optionalText(j, "host", "");
    r.crop = optionalText(j, "crop", "0,0,1,1");
    r.piece = optionalText(j, "piece", "0.1,0.1,0.8,0.8");
}

namespace SourceSlotStore {

std::vector<CameraSlotRecord> loadCameras() {
    if (auto stored = decodeList<CameraSlotRecord>(cameraSlotsKey); stored && !stored->empty()) {
        if (stored->size() > maxCameras) stored->resize(maxCameras);
        return *stored;
    }
    auto& defaults = UserDefaults::standard();
    CameraSlotRecord first;
    first.id = "cam1";
    first.deviceID = defaults.string(legacyCameraDeviceKey).value_or("");
    first.size = defaults.string(legacyCameraSizeKey).value_or("1920x1080");
    auto shape = defaults.object(legacyCameraShapeKey);
    first.shape = shape && shape->is_number_integer() ? shape->get<int>() : 0;
    saveCameras({first});
    return {first};
}

void saveCameras(const std::vector<CameraSlotRecord>& records) {
    encodeList(cameraSlotsKey, records);
    if (records.empty()) return;
    auto& defaults = UserDefaults::standard();
    defaults.set(legacyCameraDeviceKey, records.front().deviceID);
    defaults.set(legacyCameraSizeKey, records.front().size);
    defaults.set(legacyCameraShapeKey, records.front().shape);
}

std::vector<ScreenSlotRecord> loadScreens() {
    if (auto stored = decodeList<ScreenSlotRecord>(screenSlotsKey); stored && !stored->empty()) {
        if (stored->size() > maxScreens) stored->resize(maxScreens);
        return *stored;
    }
    ScreenSlotRecord first;
    first.id = "scr1";
    if (auto text = UserDefaults::standard().string(legacyScreenKey)) first.displayID = decimalU32(*text).value_or(0);
    saveScreens({first});
    return {first};
}

void saveScreens(const std::vector<ScreenSlotRecord>& records) {
    encodeList(screenSlotsKey, records);
    if (records.empty()) return;
    UserDefaults::standard().set(legacyScreenKey, std::to_string(records.front().displayID));
}

std::vector<WebElementRecord> loadElements() {
    auto stored = decodeList<WebElementRecord>(webElementsKey);
    if (!stored) return {};
    if (stored->size() > maxElements) stored->resize(maxElements);
    return *stored;
}

void saveElements(const std::vector<WebElementRecord>& records) { encodeList(webElementsKey, records); }

std::string cameraCropKey(const std::string& id) {
    return id == "cam1" ? "korvessa.camera.crop" : "korvessa.camera." + id + ".crop";
}

std::string screenCropKey(const std::string& id) {
    return id == "scr1" ? "korvessa.screen.crop" : "korvessa.screen." + id + ".crop";
}

int cameraNumber(const std::string& id) {
    if (id.rfind("cam", 0) != 0 || id.size() == 3) return 1;
    const std::string rest = id.substr(3);
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1;
    int value = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return 1;
    return value >= 2 ? value : 1;
}

std::string renumberCameraTokens(const std::string& text, const std::map<std::string, std::string>& map) {
    if (text.find("camera:") == std::string::npos) return text;
    static const std::regex pattern("camera:(cam\\d+)");
    std::vector<std::smatch> matches;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        matches.push_back(*it);
    std::string out = text;
    // Last match first, so the ranges of the earlier ones stay valid.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const std::string id = (*it)[1].str();
        auto mapped = map.find(id);
        const std::string next = mapped == map.end() ? id : mapped->second;
        const std::string token =
            FieldEscape::escape(StageFill::camera(next).token(), FieldEscape::listSeparators);
        out.replace(static_cast<std::size_t>(it->position(0)), static_cast<std::size_t>(it->length(0)), token);
    }
    return out;
}

std::optional<std::map<std::string, std::string>> compactCameraIDs(
    const std::function<void(const std::map<std::string, std::string>&)>& renameLooks) {
    auto stored = decodeList<CameraSlotRecord>(cameraSlotsKey);
    if (!stored || stored->empty()) return std::nullopt;
    std::vector<CameraSlotRecord> records = *stored;
    std::stable_sort(records.begin(), records.end(), [](const CameraSlotRecord& a, const CameraSlotRecord& b) {
        return cameraNumber(a.id) < cameraNumber(b.id);
    });
    std::map<std::string, std::string> map;
    for (std::size_t i = 0; i < records.size(); ++i) map[records[i].id] = "cam" + std::to_string(i + 1);
    if (std::all_of(map.begin(), map.end(), [](const auto& entry) { return entry.first == entry.second; }))
        return std::nullopt;

    auto& defaults = UserDefaults::standard();
    for (const char* key : {ShowContainers::legacyKey, ContainerSets::setsKey, ContainerSets::verticalKey}) {
        auto text = defaults.string(key);
        if (!text || text->find("camera:") == std::string::npos) continue;
        defaults.set(key, renumberCameraTokens(*text, map));
    }

    // Every removal first, then every write, so a chain of moves never overwrites a value
    // that still has to move.
    std::vector<std::pair<std::string, json>> queued;
    for (const auto& [from, to] : map) {
        if (from == to) continue;
        auto move = [&](const std::string& oldKey, const std::string& newKey) {
            if (auto value = defaults.object(oldKey)) {
                queued.emplace_back(newKey, *value);
                defaults.remove(oldKey);
            }
        };
        move(cameraCropKey(from), cameraCropKey(to));
        const std::string oldBus = "camera" + std::to_string(cameraNumber(from));
        const std::string newBus = "camera" + std::to_string(cameraNumber(to));
        for (const char* suffix : {"vol", "mute", "input"})
            move("korvessa.mix." + oldBus + "." + suffix, "korvessa.mix." + newBus + "." + suffix);
    }
    for (const auto& [key, value] : queued) defaults.set(key, value);

    if (renameLooks) renameLooks(map);
    else if (auto* looks = CameraLookService::installed()) looks->renameSlots(map);
    for (auto& record : records) record.id = map[record.id];
    saveCameras(records);
    return map;
}

} // namespace SourceSlotStore
} // namespace korvessa
