#pragma once
// One source a cell can show, and its text form, the source token, through which every store
// and command exchanges sources. SourceSlots hands out the slot ids of cameras, screens and
// picked web elements.
//
// Beside the kinds the studio is built with, a kind can be added at run time under a name of its
// own (`StageFill::admit`): the scene model carries its fills through as `Kind::open` and asks its
// `OpenKind` description whatever it would otherwise decide per kind.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class StageFill {
public:
    // Declaration order fixes the case number used for hashing.
    enum class Kind : std::uint8_t { web, slide, camera, screen, media, conference, elem, guest, open };

    // What the scene model asks of a kind it does not itself know.
    class OpenKind {
    public:
        virtual ~OpenKind() = default;
        // The fill's title in the current interface language; the token unless told.
        virtual std::string title(const StageFill& fill) const { return fill.token(); }
    };

    static StageFill web() { return StageFill(Kind::web); }
    static StageFill slide() { return StageFill(Kind::slide); }
    static StageFill camera(std::string id) { return StageFill(Kind::camera, std::move(id)); }
    static StageFill screen(std::string id) { return StageFill(Kind::screen, std::move(id)); }
    static StageFill media() { return StageFill(Kind::media); }
    static StageFill conference() { return StageFill(Kind::conference); }
    static StageFill elem(std::string id) { return StageFill(Kind::elem, std::move(id)); }
    static StageFill guest(std::string id) { return StageFill(Kind::guest, std::move(id)); }
    // A fill of an added kind; none unless `kindName` was admitted.
    static std::optional<StageFill> open(const std::string& kindName, std::string id = {});

    Kind kind() const { return kind_; }
    // The kind's name as tokens spell it ("camera", "elem"...), or an added kind's own name.
    std::string kindName() const;
    // The slot id of camera, screen, elem and guest, or an added kind's id; empty for the others.
    const std::string& id() const { return id_; }
    bool hasID() const {
        return kind_ == Kind::camera || kind_ == Kind::screen || kind_ == Kind::elem || kind_ == Kind::guest ||
               (kind_ == Kind::open && !id_.empty());
    }

    // Adds a kind under `name` (lower-case letters, digits, '-' and '.'; not a built-in kind's
    // name), replacing any description there; false for a name that cannot be a kind.
    static bool admit(const std::string& name, std::shared_ptr<const OpenKind> description);
    // Takes the kind back when `description` is the one admitted under `name`.
    static void withdraw(const std::string& name, const OpenKind* description);
    // The added kind's description, when this fill is of one that is admitted.
    std::shared_ptr<const OpenKind> openKind() const;

    std::string token() const;
    static std::optional<StageFill> parse(std::string_view text);
    // The title in the current interface language.
    std::string localizedTitle() const;

    // Names a screen slot that captures an application window; installed by the main window.
    static std::function<std::optional<std::string>(const std::string&)> screenName;

    bool operator==(const StageFill&) const = default;

private:
    explicit StageFill(Kind kind, std::string id = {}) : kind_(kind), id_(std::move(id)) {}
    StageFill(std::string openName, std::string id) : kind_(Kind::open), id_(std::move(id)), openName_(std::move(openName)) {}
    Kind kind_;
    std::string id_;
    std::string openName_;  // an added kind's name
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
        if (fill.kind() == korvessa::StageFill::Kind::open)
            seed ^= std::hash<std::string>()(fill.kindName()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        if (fill.hasID()) seed ^= std::hash<std::string>()(fill.id()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
