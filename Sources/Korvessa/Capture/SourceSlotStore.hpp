#pragma once
// The numbered slots of cameras (up to six), screens (up to four) and picked web elements (up
// to four), kept in the standard settings: loading with migration from the single-camera and
// single-screen settings, saving with the legacy mirror keys, the crop key of each slot, and
// the renumbering of camera slots that carries every setting naming a camera slot along.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvessa {

struct CameraSlotRecord {
    std::string id;        // "cam1", "cam2", ...
    std::string deviceID;  // empty when none
    std::string size;      // "1920x1080"
    int shape = 0;         // 0 "16:9", 1 "4:3", 2 phone 9:16
    bool operator==(const CameraSlotRecord&) const = default;
};

struct ScreenSlotRecord {
    std::string id;  // "scr1", "scr2", ...
    std::uint32_t displayID = 0;
    std::optional<std::string> appKey;  // set when the slot captures an application's window
    bool operator==(const ScreenSlotRecord&) const = default;
};

struct WebElementRecord {
    std::string id;
    std::string selector;
    std::string label;
    std::string host;
    std::string crop = "0,0,1,1";
    std::string piece = "0.1,0.1,0.8,0.8";
    bool operator==(const WebElementRecord&) const = default;
};

void to_json(nlohmann::json& json, const CameraSlotRecord& record);
void from_json(const nlohmann::json& json, CameraSlotRecord& record);
void to_json(nlohmann::json& json, const ScreenSlotRecord& record);
void from_json(const nlohmann::json& json, ScreenSlotRecord& record);
void to_json(nlohmann::json& json, const WebElementRecord& record);
void from_json(const nlohmann::json& json, WebElementRecord& record);

namespace SourceSlotStore {

inline constexpr const char* cameraSlotsKey = "korvessa.camera.slots";
inline constexpr const char* screenSlotsKey = "korvessa.screen.slots";
inline constexpr const char* webElementsKey = "korvessa.web.elements";
inline constexpr const char* legacyCameraDeviceKey = "korvessa.camera.device";
inline constexpr const char* legacyCameraSizeKey = "korvessa.camera.size";
inline constexpr const char* legacyCameraShapeKey = "korvessa.camera.shape";
inline constexpr const char* legacyScreenKey = "korvessa.screen.id";
inline constexpr std::size_t maxCameras = 6;
inline constexpr std::size_t maxScreens = 4;
inline constexpr std::size_t maxElements = 4;

std::vector<CameraSlotRecord> loadCameras();
void saveCameras(const std::vector<CameraSlotRecord>& records);
std::vector<ScreenSlotRecord> loadScreens();
void saveScreens(const std::vector<ScreenSlotRecord>& records);
std::vector<WebElementRecord> loadElements();
void saveElements(const std::vector<WebElementRecord>& records);

std::string cameraCropKey(const std::string& id);
std::string screenCropKey(const std::string& id);

// 1 for "cam", "cam0", "cam1", "camX" and ids without the prefix; N for "camN" with N >= 2.
int cameraNumber(const std::string& id);

// Renumbers the stored camera slots to cam1, cam2, ... in camera-number order, moving their
// scene tokens, crops, mixer settings and looks along. Returns the id map when it changed
// anything. `renameLooks` receives the map (default: the installed camera look service).
std::optional<std::map<std::string, std::string>> compactCameraIDs(
    const std::function<void(const std::map<std::string, std::string>&)>& renameLooks = {});

// Rewrites the camera tokens of one scene text through the id map.
std::string renumberCameraTokens(const std::string& text, const std::map<std::string, std::string>& map);

} // namespace SourceSlotStore
} // namespace korvessa
