#include "KorvessaCore/Looks/CameraLook.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace korvessa {

bool CameraLook::correctsColour() const {
    return std::abs(brightness) > 0.001 || std::abs(contrast - 1) > 0.001 || std::abs(saturation - 1) > 0.001 ||
           std::abs(warmth) > 0.001;
}

bool CameraLook::isNeutral() const {
    return !correctsColour() && smooth <= 0.01 && teeth <= 0.01 && eyes <= 0.01 && backdrop == CameraBackdrop::keep &&
           !autoLight && !autoFrame && !hasPortrait();
}

bool CameraLook::hasActiveFilter() const {
    return smooth > 0.01 || teeth > 0.01 || eyes > 0.01 || autoLight || autoFrame || backdrop != CameraBackdrop::keep ||
           hasPortrait();
}

nlohmann::json CameraLook::toJSON() const {
    return {
        {"brightness", brightness},
        {"contrast", contrast},
        {"saturation", saturation},
        {"warmth", warmth},
        {"smooth", smooth},
        {"teeth", teeth},
        {"eyes", eyes},
        {"backdrop", rawValue(backdrop)},
        {"blur", blur},
        {"chromaScreen", rawValue(chromaScreen)},
        {"chromaTolerance", chromaTolerance},
        {"chromaSoftness", chromaSoftness},
        {"chromaSpill", chromaSpill},
        {"autoLight", autoLight},
        {"autoFrame", autoFrame},
        {"frameZoom", frameZoom},
        {"portraitEnabled", portraitEnabled},
        {"portraitPath", portraitPath},
        {"portraitProfile", portraitProfile},
    };
}

namespace {

// A present, non-null key of the wrong type fails the whole look.
struct Reader {
    const nlohmann::json& json;
    bool ok = true;

    const nlohmann::json* find(const char* key) const {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void number(const char* key, double& out) {
        if (auto* value = find(key)) {
            if (value->is_number()) out = value->get<double>();
            else ok = false;
        }
    }
    void flag(const char* key, bool& out) {
        if (auto* value = find(key)) {
            if (value->is_boolean()) out = value->get<bool>();
            else ok = false;
        }
    }
    void text(const char* key, std::string& out) {
        if (auto* value = find(key)) {
            if (value->is_string()) out = value->get<std::string>();
            else ok = false;
        }
    }
    template <class E> void raw(const char* key, E& out) {
        std::string text;
        bool present = find(key) != nullptr;
        this->text(key, text);
        if (!present || !ok) return;
        if (auto value = fromRawValue<E>(text)) out = *value;
        else ok = false;
    }
};

} // namespace

std::optional<CameraLook> CameraLook::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    CameraLook look;
    Reader read {json};
    read.number("brightness", look.brightness);
    read.number("contrast", look.contrast);
    read.number("saturation", look.saturation);
    read.number("warmth", look.warmth);
    read.number("smooth", look.smooth);
    read.number("teeth", look.teeth);
    read.number("eyes", look.eyes);
    read.raw("backdrop", look.backdrop);
    read.number("blur", look.blur);
    read.raw("chromaScreen", look.chromaScreen);
    read.number("chromaTolerance", look.chromaTolerance);
    read.number("chromaSoftness", look.chromaSoftness);
    read.number("chromaSpill", look.chromaSpill);
    read.flag("autoLight", look.autoLight);
    read.flag("autoFrame", look.autoFrame);
    read.number("frameZoom", look.frameZoom);
    read.flag("portraitEnabled", look.portraitEnabled);
    read.text("portraitPath", look.portraitPath);
    read.text("portraitProfile", look.portraitProfile);
    if (!read.ok) return std::nullopt;
    return look;
}

CameraLook applied(CameraLookPreset preset, CameraLook look) {
    auto colour = [&](double b, double c, double s, double w, double smooth) {
        look.brightness = b;
        look.contrast = c;
        look.saturation = s;
        look.warmth = w;
        look.smooth = smooth;
    };
    switch (preset) {
    case CameraLookPreset::natural:
        colour(0, 1, 1, 0, 0);
        look.teeth = 0;
        look.eyes = 0;
        break;
    case CameraLookPreset::beautify:
        colour(0.04, 1.04, 1.08, 0.18, 0.45);
        look.teeth = 0.35;
        look.eyes = 0.25;
        break;
    case CameraLookPreset::warm: colour(0.02, 1.02, 1.05, 0.45, 0.15); break;
    case CameraLookPreset::vivid: colour(0.02, 1.12, 1.3, 0.05, 0); break;
    case CameraLookPreset::cinema: colour(-0.03, 1.18, 0.82, -0.12, 0.1); break;
    case CameraLookPreset::mono: colour(0.02, 1.15, 0, 0, 0); break;
    }
    return look;
}

nlohmann::json SavedCameraLook::toJSON() const {
    return {{"name", name}, {"look", look.toJSON()}, {"frame", frame.toJSON()}};
}

std::optional<SavedCameraLook> SavedCameraLook::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto name = json.find("name");
    auto look = json.find("look");
    auto frame = json.find("frame");
    if (name == json.end() || !name->is_string() || look == json.end() || frame == json.end()) return std::nullopt;
    auto decodedLook = CameraLook::fromJSON(*look);
    auto decodedFrame = CellFrame::fromJSON(*frame);
    if (!decodedLook || !decodedFrame) return std::nullopt;
    return SavedCameraLook {name->get<std::string>(), *decodedLook, *decodedFrame};
}

} // namespace korvessa
