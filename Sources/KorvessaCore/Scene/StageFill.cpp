#include "KorvessaCore/Scene/StageFill.hpp"

#include <algorithm>


namespace korvessa {

std::function<std::optional<std::string>(const std::string&)> StageFill::screenName;

std::string StageFill::token() const {
    switch (kind_) {
    case Kind::web: return "web";
    case Kind::slide: return "slide";
    case Kind::camera: return id_ == "cam1" ? "camera" : "camera:" + id_;
    case Kind::screen: return id_ == "scr1" ? "screen" : "screen:" + id_;
    case Kind::media: return "media";
    case Kind::conference: return "conference";
    case Kind::elem: return "elem:" + id_;
    case Kind::guest: return "guest:" + id_;
    }
    return {};
}

std::optional<StageFill> StageFill::parse(std::string_view text) {
    if (text == "web") return web();
    if (text == "slide") return slide();
    if (text == "media") return media();
    if (text == "conference") return conference();
    if (text == "camera") return camera("cam1");
    if (text == "screen") return screen("scr1");
    auto rest = [&](std::string_view prefix) -> std::optional<std::string> {
        if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
        return std::string(text.substr(prefix.size()));
    };
    if (auto id = rest("camera:")) return camera(*id);
    if (auto id = rest("screen:")) return screen(*id);
    if (auto id = rest("elem:")) return elem(*id);
    if (auto id = rest("guest:")) return guest(*id);
    return std::nullopt;
}

namespace SourceSlots {
namespace {

std::optional<std::string> nextID(const std::vector<std::string>& existing, std::string_view prefix, int limit) {
    if (static_cast<int>(existing.size()) >= limit) return std::nullopt;
    for (int n = 1; n <= limit; ++n) {
        std::string candidate = std::string(prefix) + std::to_string(n);
        if (std::find(existing.begin(), existing.end(), candidate) == existing.end()) return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> nextCameraID(const std::vector<std::string>& existing) { return nextID(existing, "cam", 6); }
std::optional<std::string> nextScreenID(const std::vector<std::string>& existing) { return nextID(existing, "scr", 4); }
std::optional<std::string> nextElementID(const std::vector<std::string>& existing) { return nextID(existing, "elem", 4); }

} // namespace SourceSlots
} // namespace korvessa
