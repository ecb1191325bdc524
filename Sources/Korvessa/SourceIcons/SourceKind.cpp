#include "Korvessa/SourceIcons/SourceKind.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

namespace {

struct KindInfo {
    std::string_view titleKey;
    float red, green, blue;
    std::string_view defaultIcon;
    std::string_view payloadName;
};

constexpr KindInfo infos[] = {
    {"source.slide", 0.95f, 0.95f, 0.95f, "ph.presentation-chart-fill", "slide"},
    {"source.media", 0.55f, 0.32f, 0.78f, "ph.film-strip-fill", "media"},
    {"source.web", 0.27f, 0.50f, 0.95f, "fluent.globe-24-filled", "web"},
    {"source.web.video", 0.20f, 0.62f, 0.95f, "ph.cursor-click-fill", "element"},
    {"source.screen", 0.85f, 0.45f, 0.12f, "ph.desktop-fill", "screen"},
    {"source.conference", 0.15f, 0.45f, 0.72f, "fluent.people-team-24-filled", "conference"},
    {"source.guest", 0.88f, 0.36f, 0.56f, "ph.user-sound-fill", "guest"},
    {"source.camera", 0.16f, 0.58f, 0.42f, "ph.video-camera-fill", "camera"},
};

} // namespace

std::optional<SourceKind> SourceKind::forFill(std::string_view fillCase) {
    // A page element's tokens spell its case "elem"; "element" is the kind's name to phones.
    if (fillCase == "elem" || fillCase == "element") return webElement;
    if (fillCase == "webElement") return std::nullopt;
    return fromRawValue(fillCase);
}

std::string_view SourceKind::titleKey() const { return infos[value_].titleKey; }

QString SourceKind::title() const { return QString::fromStdString(L10n::t(titleKey())); }

QColor SourceKind::tint() const {
    const auto& info = infos[value_];
    return QColor::fromRgbF(info.red, info.green, info.blue, 1.0f);
}

std::string_view SourceKind::defaultIconID() const { return infos[value_].defaultIcon; }

std::string_view SourceKind::payloadName() const { return infos[value_].payloadName; }

} // namespace korvessa
