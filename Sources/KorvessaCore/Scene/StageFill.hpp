#pragma once
// One source a cell can show, and its text form, the source token, through which every store
// and command exchanges sources. SourceSlots hands out the slot ids of cameras, screens and
// picked web elements.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class StageFill {
public:
    // Declaration order fixes the case number used for hashing.
    enum class Kind : std::uint8_t { web, slide, camera, screen, media, conference, elem, guest };

    static StageFill web() { return StageFill(Kind::web); }
    static StageFill slide() { return StageFill(Kind::slide); }
    static StageFill camera(std::string id) { return StageFill(Kind::camera, std::move(id)); }
    static StageFill screen(std::string id) { return StageFill(Kind::screen, std::move(id)); }
    static StageFill media() { return StageFill(Kind::media); }
    static StageFill conference() { return StageFill(Kind::conference); }
    static StageFill elem(std::string id) { return StageFill(Kind::elem, std::move(id)); }
    static StageFill guest(std::string id) { return StageFill(Kind::guest, std::move(id)); }

    Kind kind() const { return kind_; }
    // The slot id of camera, screen, elem and guest; empty for the others.
    const std::string& id() const { return id_; }
    bool hasID() const { return kind_ == Kind::camera || kind_ == Kind::screen || kind_ == Kind::elem || kind_ == Kind::guest; }

    std::string token() const;
    static std::optional<StageFill> parse(std::string_view text);
    // The title in the current interface language.
    std::string localizedTitle() const;

    // Names a screen slot that captures an application window; installed by the main window.
    static std::function<std::optional<std::string>(const std::string&)> screenName;

    bool operator==(const StageFill&) const = default;

private:
    explicit StageFill(Kind kind, std::string id = {}) : kind_(kind), id_(std::move(id)) {}
    Kind kind_;
    std::string id_;
};

namespace SourceSlots {
std::optional<std::string> nextCameraID(const std::vector<std::string>& existing);
std::optional<std::string> nextScreenID(const std::vector<std::string>& existing);
std::optional<std::string> nextElementID(const std::vector<std::string>& existing);
} // namespace SourceSlots

} // namespace korvessa

template <> struct std::hash<korvessa::StageFill> {
    std::size_t operator()(const korvessa::StageFill& fill) const noexcept {
        std::size_t seed = static_cast<std::size_t>(fill.kind());
        if (fill.hasID()) seed ^= std::hash<std::string>()(fill.id()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
