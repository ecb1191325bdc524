#pragma once
// A camera slot's look (colour, retouch, backdrop, automatic light and framing, live portrait)
// as a plain value with its JSON form, the presets that change it and the named saved looks.

#include "KorvessaCore/Scene/CellFrame.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvessa {

enum class CameraBackdrop { keep, blur, remove, chroma };
enum class ChromaScreen { green, blue };
enum class CameraEffect { smooth, teeth, eyes, autoLight, autoFrame };
enum class CameraLookPreset { natural, beautify, warm, vivid, cinema, mono };

template <> struct EnumNames<CameraBackdrop> {
    static constexpr std::array<std::string_view, 4> names {"keep", "blur", "remove", "chroma"};
};
template <> struct EnumNames<ChromaScreen> {
    static constexpr std::array<std::string_view, 2> names {"green", "blue"};
};
template <> struct EnumNames<CameraEffect> {
    static constexpr std::array<std::string_view, 5> names {"smooth", "teeth", "eyes", "autoLight", "autoFrame"};
};
template <> struct EnumNames<CameraLookPreset> {
    static constexpr std::array<std::string_view, 6> names {"natural", "beautify", "warm", "vivid", "cinema", "mono"};
};

struct CameraLook {
    double brightness = 0;
    double contrast = 1;
    double saturation = 1;
    double warmth = 0;
    double smooth = 0;
    double teeth = 0;
    double eyes = 0;
    CameraBackdrop backdrop = CameraBackdrop::keep;
    double blur = 0.6;
    ChromaScreen chromaScreen = ChromaScreen::green;
    double chromaTolerance = 0.5;
    double chromaSoftness = 0.4;
    double chromaSpill = 0.7;
    bool autoLight = false;
    bool autoFrame = false;
    double frameZoom = 0.5;
    bool portraitEnabled = false;
    std::string portraitPath;
    std::string portraitProfile = "speed";

    bool isNeutral() const;
    bool hasActiveFilter() const;
    bool hasPortrait() const { return portraitEnabled && !portraitPath.empty(); }
    // Any of the four colour fields away from neutral.
    bool correctsColour() const;

    nlohmann::json toJSON() const;
    // Absent or null keys take defaults; a wrong type or an unknown backdrop or screen fails.
    static std::optional<CameraLook> fromJSON(const nlohmann::json& json);

    bool operator==(const CameraLook&) const = default;
};

CameraLook applied(CameraLookPreset preset, CameraLook look);

struct SavedCameraLook {
    std::string name;
    CameraLook look;
    CellFrame frame;

    nlohmann::json toJSON() const;
    static std::optional<SavedCameraLook> fromJSON(const nlohmann::json& json);
    bool operator==(const SavedCameraLook&) const = default;
};

} // namespace korvessa
