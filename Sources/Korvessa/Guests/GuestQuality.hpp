#pragma once
// The host's guest quality settings: the program picture guests see (size, rate, bitrate
// limit, landscape or vertical program), its encoder, the camera asked of every guest, and
// whether the host hears the guests here; with their defaults, choice tables and three
// presets. Reads go to the settings every time, from any thread; apply() on the main thread.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

namespace GuestQuality {

inline constexpr const char* programEdgeKey = "korvessa.guest.program.edge";
inline constexpr const char* programFPSKey = "korvessa.guest.program.fps";
inline constexpr const char* programKbpsKey = "korvessa.guest.program.kbps";
inline constexpr const char* programMbpsKey = "korvessa.guest.program.mbps";
inline constexpr const char* programAspectKey = "korvessa.guest.program.aspect";
inline constexpr const char* cameraEdgeKey = "korvessa.guest.camera.edge";
inline constexpr const char* cameraFPSKey = "korvessa.guest.camera.fps";
inline constexpr const char* cameraShapeKey = "korvessa.guest.camera.shape";
inline constexpr const char* keyFrameKey = "korvessa.guest.enc.keyframe";
inline constexpr const char* constantKey = "korvessa.guest.enc.cbr";
inline constexpr const char* peakKey = "korvessa.guest.enc.peak";
inline constexpr const char* priorityKey = "korvessa.guest.enc.priority";
inline constexpr const char* profileKey = "korvessa.guest.enc.profile";
inline constexpr const char* monitorKey = "korvessa.guest.monitor";

// Every reader's fallback when a key holds nothing usable.
inline constexpr int programEdgeDefault = 1920;
inline constexpr int programFPSDefault = 30;
inline constexpr int programAspectDefault = 0;
inline constexpr int cameraEdgeDefault = 1920;
inline constexpr int cameraFPSDefault = 30;
inline constexpr int cameraShapeDefault = 0;
inline constexpr int keyFrameDefault = 2;
inline constexpr int constantDefault = 0;
inline constexpr int peakDefault = 150;
inline constexpr int priorityDefault = 0;
inline constexpr int profileDefault = 0;

inline constexpr std::array<std::pair<int, const char*>, 4> edges {{{1280, "720p"}, {1920, "1080p"}, {2560, "1440p"}, {3840, "4K"}}};
inline constexpr std::array<int, 3> programFPSChoices {24, 30, 60};
inline constexpr std::array<int, 2> cameraFPSChoices {30, 60};
inline constexpr std::array<int, 4> keyFrameChoices {1, 2, 4, 8};
inline constexpr std::array<int, 4> peakChoices {125, 150, 200, 300};
// 0.5 to 30.0 Mbit/s in steps of 0.5.
std::vector<double> bitrateChoices();

struct Preset {
    int programEdge, programFPS, programMbps, cameraEdge, cameraFPS, peak, keyFrame, constant, priority, profile,
        programAspect, cameraShape;
    bool operator==(const Preset&) const = default;
};
// Tagged 0, 1, 2 in this order: best, balanced, light.
inline constexpr std::array<std::pair<const char*, Preset>, 3> presets {{
    {"guest.preset.best", {3840, 60, 0, 3840, 60, 200, 4, 0, 0, 0, 0, 0}},
    {"guest.preset.balanced", {1920, 30, 0, 1920, 30, 150, 4, 0, 0, 0, 0, 0}},
    {"guest.preset.light", {1280, 30, 0, 1280, 30, 125, 2, 1, 1, 0, 0, 0}},
}};

// The stored value when it is an integer, else the fallback.
std::int64_t value(const std::string& key, std::int64_t fallback);
// The program's bitrate limit in bits per second; 0: automatic.
std::int64_t programBitrate();
// Hear the guests here: on unless the setting holds the bool false.
bool monitorEnabled();
void apply(const Preset& preset);

} // namespace GuestQuality

} // namespace korvessa
