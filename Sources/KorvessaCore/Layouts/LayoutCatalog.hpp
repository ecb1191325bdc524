#pragma once
// The catalog of ready-made scene layouts: categories, layouts with their role slots on four
// canvas shapes, search, localised role titles, the containers a layout becomes with the
// sources open now, and the user's recent and favourite layouts.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

struct CatalogCategory {
    std::string id;
    std::string symbol = "square.grid.2x2";
    std::string glyph;
    std::vector<std::string> names;
    std::string keywords;
    bool operator==(const CatalogCategory&) const = default;
};

struct CatalogSlot {
    std::string role;
    double x = 0, y = 0, w = 0, h = 0;
    bool fit = false;
    ShowImageMask mask = ShowImageMask::none;
    double border = 0;
    double shadow = 0;
    bool overlay = false;

    // The number at the end of the role ("cam2" gives 2), 1 when there is none.
    int ordinal() const;
    bool operator==(const CatalogSlot&) const = default;
};

struct CatalogLayout {
    std::string id;
    std::string category;
    std::vector<std::string> names;
    std::string keywords;
    std::vector<std::string> roles;
    std::map<std::string, std::vector<CatalogSlot>> sizes;  // canvas name -> slots
    std::string search;                                     // normalised search text

    // (Named so that Qt's "slots" keyword macro cannot clash with it.)
    std::vector<CatalogSlot> slotsForAspect(double aspect) const;
    bool operator==(const CatalogLayout&) const = default;
};

enum class CatalogRoleKind : std::uint8_t { cam, game, screen, slide, media, web, conf, elem, dicom };
std::optional<CatalogRoleKind> catalogRoleKind(std::string_view role);
std::string_view tableKey(CatalogRoleKind kind);

struct CatalogSources {
    std::vector<std::string> cameras;   // camera ids in the operator's order
    std::vector<std::string> screens;   // screen ids in screen order
    std::set<std::string> appScreens;   // screens that capture an application window
    std::vector<std::string> elements;  // picked page elements
};

// One parsed catalog document.
struct CatalogDocument {
    std::vector<CatalogCategory> categories;
    std::vector<CatalogLayout> layouts;
    std::map<std::string, std::vector<std::string>> roleNames;

    static CatalogDocument parse(std::string_view json);
};

namespace LayoutCatalog {

struct CanvasAspect {
    const char* name;
    double ratio;
};
inline constexpr CanvasAspect canvasAspects[] = {{"16:9", 16.0 / 9.0}, {"4:3", 4.0 / 3.0}, {"1:1", 1}, {"9:16", 9.0 / 16.0}};

// The shipped document, parsed once.
const CatalogDocument& document();
std::string_view documentText();
const std::vector<CatalogCategory>& categories();
const std::vector<CatalogLayout>& layouts();
std::optional<CatalogCategory> category(const std::string& id);
std::optional<CatalogLayout> layout(const std::string& id);
std::string canvas(double aspect);
std::string roleTitle(const std::string& role);
std::string roleTitle(const CatalogDocument& document, const std::string& role);
// Case, diacritic and width folded, lower case, dotless and dotted i as "i".
std::string normalized(std::string_view text);
std::vector<CatalogLayout> search(const std::string& text, const std::optional<std::string>& category,
                                  const std::optional<std::vector<CatalogLayout>>& pool);
std::vector<ShowContainer> containers(const CatalogLayout& layout, double aspect, const CatalogSources& sources);

} // namespace LayoutCatalog

namespace LayoutFavorites {
inline constexpr const char* recentKey = "korvessa.layouts.recent";
inline constexpr const char* favoritesKey = "korvessa.layouts.favorites";
void noteUsed(const std::string& id);
bool toggle(const std::string& id);
std::vector<std::string> recent();
std::vector<std::string> favorites();
} // namespace LayoutFavorites

} // namespace korvessa
