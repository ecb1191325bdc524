// The texts of the scene model in the interface language.
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/SourceShape.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"

namespace korvessa {

namespace {

// The slot number after the prefix, when the remainder is a plain decimal integer.
std::optional<int> slotNumber(const std::string& id, std::string_view prefix) {
    if (id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return NumberText::parseInt(std::string_view(id).substr(prefix.size()));
}

} // namespace

std::string StageFill::localizedTitle() const {
    switch (kind_) {
    case Kind::camera: {
        auto n = slotNumber(id_, "cam");
        return L10n::t("source.camera.n", n && *n >= 2 ? *n : 1);
    }
    case Kind::screen: {
        if (screenName)
            if (auto name = screenName(id_)) return *name;
        auto n = slotNumber(id_, "scr");
        if (n && *n > 1) return L10n::t("source.screen.n", *n);
        return L10n::t("source.screen");
    }
    case Kind::elem: {
        auto n = slotNumber(id_, "elem");
        if (n && *n > 1) return L10n::t("source.web.video.n", *n);
        return L10n::t("source.web.video");
    }
    case Kind::guest: {
        auto n = slotNumber(id_, "guest");
        return L10n::t("source.guest.n", n && *n >= 2 ? *n : 1);
    }
    case Kind::web: return L10n::t("source.web");
    case Kind::slide: return L10n::t("source.slide");
    case Kind::media: return L10n::t("source.media");
    case Kind::conference: return L10n::t("source.conference");
    case Kind::open:
        if (const auto description = openKind()) return description->title(*this);
        return token();
    }
    return {};
}

std::string ContainerSets::title(const ContainerSet& set, int index) {
    std::string trimmed = trimmedWhitespace(set.title);
    if (!usesNumberedTitle(trimmed)) return trimmed;
    return L10n::t("scenes.numbered", index + 1);
}

std::string ShowContainers::title(const ShowContainer& box, int index) {
    std::string name = trimmedWhitespace(box.title);
    if (name.empty()) name = L10n::t("graphics.place.container") + " " + std::to_string(index + 1);
    std::string sources;
    for (const auto& fill : box.fills) {
        if (!sources.empty()) sources += " + ";
        sources += fill.localizedTitle();
    }
    return sources.empty() ? name : name + " \u00B7 " + sources;
}

std::string ShowContainers::note(const std::vector<ShowContainer>& boxes, const std::string& selectedID) {
    if (boxes.empty()) return "Add a container, then drag it into place on this screen.";
    std::size_t index = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].id == selectedID) {
            index = i;
            break;
        }
    const auto& box = boxes[index];
    const std::string T = title(box, static_cast<int>(index));
    std::vector<std::string> names;
    for (const auto& fill : box.fills) names.push_back(fill.localizedTitle());
    if (names.empty()) return T + " is empty. Drag it into place, then press On beside a source.";
    if (names.size() == 1) return names[0] + " fills " + T + ".";
    std::string joined;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (i) joined += ", ";
        joined += names[i];
    }
    return joined + " and " + names.back() + " share " + T + ".";
}

std::string title(ContainerPlace place) { return L10n::t(titleKey(place)); }

std::string title(ContainerFrameStyle style) { return L10n::t(titleKey(style)); }

std::string ContainerAutoLayout::title() const {
    switch (kind) {
    case Kind::grid: return L10n::t(titleKey(), columns, rows);
    case Kind::bandTop:
    case Kind::bandBottom: return L10n::t(titleKey(), count);
    default: return L10n::t(titleKey());
    }
}

std::string SourceShapes::label(SourceShape shape) {
    switch (shape) {
    case SourceShape::wide: return "16:9";
    case SourceShape::standard: return "4:3";
    case SourceShape::phone: return L10n::t("shape.phone");
    }
    return {};
}

} // namespace korvessa
