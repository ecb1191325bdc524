#include "KorvessaCore/Layouts/LayoutCatalog.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QString>
#include <nlohmann/json.hpp>

#include "KorvessaCore/Layouts/LayoutCatalogData.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {
namespace {

using nlohmann::json;

std::optional<std::string> text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool flag(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

std::optional<std::vector<std::string>> texts(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<CatalogSlot> parseSlot(const json& object) {
    auto role = text(object, "r");
    auto x = number(object, "x"), y = number(object, "y"), w = number(object, "w"), h = number(object, "h");
    if (!role || !x || !y || !w || !h) return std::nullopt;
    CatalogSlot slot;
    slot.role = *role;
    slot.x = *x;
    slot.y = *y;
    slot.w = *w;
    slot.h = *h;
    slot.fit = flag(object, "fit");
    slot.mask = fromRawValue<ShowImageMask>(text(object, "m").value_or("none")).value_or(ShowImageMask::none);
    slot.border = number(object, "b").value_or(0);
    slot.shadow = number(object, "s").value_or(0);
    slot.overlay = flag(object, "o");
    return slot;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string searchText(const CatalogLayout& layout, const std::map<std::string, CatalogCategory>& categories,
                       const std::map<std::string, std::vector<std::string>>& roleNames) {
    std::vector<std::string> words = layout.names;
    words.push_back(layout.keywords);
    if (auto it = categories.find(layout.category); it != categories.end()) {
        words.insert(words.end(), it->second.names.begin(), it->second.names.end());
        words.push_back(it->second.keywords);
    }
    std::set<CatalogRoleKind> met;
    int cameras = 0, games = 0;
    for (const auto& role : layout.roles) {
        auto kind = catalogRoleKind(role);
        if (!kind) continue;
        if (*kind == CatalogRoleKind::cam) ++cameras;
        if (*kind == CatalogRoleKind::game) ++games;
        if (!met.insert(*kind).second) continue;
        if (auto names = roleNames.find(std::string(tableKey(*kind))); names != roleNames.end())
            words.insert(words.end(), names->second.begin(), names->second.end());
    }
    if (cameras >= 1) {
        const std::string k = std::to_string(cameras);
        words.push_back(k + " cam " + k + " camera " + k + " kamera " + k + " cameras");
    }
    if (games >= 1) {
        const std::string g = std::to_string(games);
        words.push_back(g + " game " + g + " oyun");
    }
    return LayoutCatalog::normalized(joinWords(words));
}

// The digits from the first digit of the role to its end.
std::optional<int> roleNumber(std::string_view role) {
    auto first = std::find_if(role.begin(), role.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (first == role.end()) return std::nullopt;
    return NumberText::parseInt(role.substr(static_cast<std::size_t>(first - role.begin())));
}

} // namespace

int CatalogSlot::ordinal() const { return roleNumber(role).value_or(1); }

std::optional<CatalogRoleKind> catalogRoleKind(std::string_view role) {
    std::size_t letters = 0;
    while (letters < role.size() && std::isalpha(static_cast<unsigned char>(role[letters]))) ++letters;
    const auto word = role.substr(0, letters);
    for (int i = 0; i <= static_cast<int>(CatalogRoleKind::dicom); ++i)
        if (tableKey(static_cast<CatalogRoleKind>(i)) == word) return static_cast<CatalogRoleKind>(i);
    return std::nullopt;
}

std::string_view tableKey(CatalogRoleKind kind) {
    static constexpr std::string_view keys[] = {"cam", "game", "screen", "slide", "media", "web", "conf", "elem", "dicom"};
    return keys[static_cast<std::size_t>(kind)];
}

CatalogDocument CatalogDocument::parse(std::string_view jsonText) {
    CatalogDocument document;
    const json root = json::parse(jsonText, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return document;

    if (auto roles = root.find("roles"); roles != root.end() && roles->is_object()) {
        std::map<std::string, std::vector<std::string>> map;
        bool ok = true;
        for (const auto& [key, value] : roles->items()) {
            if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); })) {
                ok = false;
                break;
            }
            map[key] = value.get<std::vector<std::string>>();
        }
        if (ok) document.roleNames = std::move(map);
    }

    std::map<std::string, CatalogCategory> byID;
    if (auto list = root.find("categories"); list != root.end() && list->is_array())
        for (const auto& object : *list) {
            if (!object.is_object()) continue;
            auto id = text(object, "id");
            auto names = texts(object, "n");
            if (!id || !names) continue;
            CatalogCategory category;
            category.id = *id;
            category.names = *names;
            category.symbol = text(object, "sf").value_or("square.grid.2x2");
            category.glyph = text(object, "seg").value_or("");
            category.keywords = text(object, "kw").value_or("");
            byID.emplace(category.id, category);
            document.categories.push_back(std::move(category));
        }

    if (auto list = root.find("layouts"); list != root.end() && list->is_array())
        for (const auto& object : *list) {
            if (!object.is_object()) continue;
            auto id = text(object, "id"), category = text(object, "c");
            auto names = texts(object, "n");
            auto sizes = object.find("sizes");
            if (!id || !category || !names || sizes == object.end() || !sizes->is_object()) continue;
            CatalogLayout layout;
            bool ok = true;
            for (const auto& [canvasName, list] : sizes->items()) {
                if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const json& s) { return s.is_object(); })) {
                    ok = false;
                    break;
                }
                auto& parsed = layout.sizes[canvasName];
                for (const auto& slot : list)
                    if (auto s = parseSlot(slot)) parsed.push_back(std::move(*s));
            }
            if (!ok) continue;
            layout.id = *id;
            layout.category = *category;
            layout.names = *names;
            layout.roles = texts(object, "roles").value_or(std::vector<std::string> {});
            layout.keywords = text(object, "kw").value_or("");
            layout.search = searchText(layout, byID, document.roleNames);
            document.layouts.push_back(std::move(layout));
        }
    return document;
}

std::vector<CatalogSlot> CatalogLayout::slotsForAspect(double aspect) const {
    if (auto it = sizes.find(LayoutCatalog::canvas(aspect)); it != sizes.end()) return it->second;
    if (auto it = sizes.find("16:9"); it != sizes.end()) return it->second;
    return {};
}

namespace LayoutCatalog {

std::string_view documentText() { return layoutCatalogDocument; }

const CatalogDocument& document() {
    static const CatalogDocument parsed = CatalogDocument::parse(layoutCatalogDocument);
    return parsed;
}

const std::vector<CatalogCategory>& categories() { return document().categories; }
const std::vector<CatalogLayout>& layouts() { return document().layouts; }

std::optional<CatalogCategory> category(const std::string& id) {
    for (const auto& c : categories())
        if (c.id == id) return c;
    return std::nullopt;
}

std::optional<CatalogLayout> layout(const std::string& id) {
    for (const auto& l : layouts())
        if (l.id == id) return l;
    return std::nullopt;
}

std::string canvas(double aspect) {
    if (!(aspect > 0.05)) return "16:9";
    const char* best = canvasAspects[0].name;
    double distance = std::abs(std::log(aspect / canvasAspects[0].ratio));
    for (std::size_t i = 1; i < std::size(canvasAspects); ++i) {
        const double d = std::abs(std::log(aspect / canvasAspects[i].ratio));
        if (d < distance) {
            best = canvasAspects[i].name;
            distance = d;
        }
    }
    return best;
}

std::string roleTitle(const CatalogDocument& doc, const std::string& role) {
    auto kind = catalogRoleKind(role);
    if (!kind) return role;
    auto names = doc.roleNames.find(std::string(tableKey(*kind)));
    if (names == doc.roleNames.end() || names->second.empty()) return role;
    const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(AppLanguage::current().index()), names->second.size() - 1);
    const std::string& title = names->second[index];
    if (*kind == CatalogRoleKind::cam || *kind == CatalogRoleKind::game || *kind == CatalogRoleKind::screen)
        if (auto n = roleNumber(role); n && *n >= 2) return title + " " + std::to_string(*n);
    return title;
}

std::string roleTitle(const std::string& role) { return roleTitle(document(), role); }

std::string normalized(std::string_view input) {
    QString s = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    s.replace(QChar(0x0131), QLatin1Char('i'));
    s.replace(QChar(0x0130), QLatin1Char('i'));
    s = s.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(s.size());
    for (QChar c : s)
        if (c.category() != QChar::Mark_NonSpacing) folded.append(c);
    return folded.toCaseFolded().toLower().toStdString();
}

std::vector<CatalogLayout> search(const std::string& textQuery, const std::optional<std::string>& categoryID,
                                  const std::optional<std::vector<CatalogLayout>>& pool) {
    const std::string query = normalized(textQuery);
    std::vector<std::string> tokens;
    std::string current;
    for (char c : query) {
        if (c == ' ' || c == ',' || c == '+') {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    std::vector<CatalogLayout> out;
    for (const auto& layout : pool ? *pool : layouts()) {
        if (categoryID && layout.category != *categoryID) continue;
        if (std::all_of(tokens.begin(), tokens.end(),
                        [&](const std::string& token) { return layout.search.find(token) != std::string::npos; }))
            out.push_back(layout);
    }
    return out;
}

std::vector<ShowContainer> containers(const CatalogLayout& layout, double aspect, const CatalogSources& sources) {
    std::vector<std::string> gameOrder, screenOrder;
    for (const auto& id : sources.screens)
        if (sources.appScreens.count(id)) gameOrder.push_back(id);
    for (const auto& id : sources.screens)
        if (!sources.appScreens.count(id)) {
            gameOrder.push_back(id);
            screenOrder.push_back(id);
        }
    for (const auto& id : sources.screens)
        if (sources.appScreens.count(id)) screenOrder.push_back(id);
    std::set<std::string> used;
    auto take = [&](const std::vector<std::string>& order) -> std::optional<StageFill> {
        for (const auto& id : order)
            if (used.insert(id).second) return StageFill::screen(id);
        return std::nullopt;
    };

    std::vector<ShowContainer> out;
    for (const auto& slot : layout.slotsForAspect(aspect)) {
        std::optional<StageFill> fill;
        auto kind = catalogRoleKind(slot.role);
        switch (kind.value_or(CatalogRoleKind::cam)) {
        case CatalogRoleKind::cam: {
            const int n = slot.ordinal() - 1;
            if (n >= 0 && n < static_cast<int>(sources.cameras.size())) fill = StageFill::camera(sources.cameras[static_cast<std::size_t>(n)]);
            break;
        }
        case CatalogRoleKind::game: fill = take(gameOrder); break;
        case CatalogRoleKind::screen: fill = take(screenOrder); break;
        case CatalogRoleKind::slide: fill = StageFill::slide(); break;
        case CatalogRoleKind::media:
        case CatalogRoleKind::dicom: fill = StageFill::media(); break;
        case CatalogRoleKind::web:
        case CatalogRoleKind::elem: fill = StageFill::web(); break;
        case CatalogRoleKind::conf: fill = StageFill::conference(); break;
        }
        ShowContainer box;
        box.id = ShowContainers::freshID('c');
        box.setRect({slot.x, slot.y, slot.w, slot.h});
        box.fit = slot.fit;
        if (fill) {
            box.fills = {*fill};
            const std::string token = fill->token();
            if (slot.mask != ShowImageMask::none) box.masks[token] = slot.mask;
            if (slot.border > 0 || slot.shadow > 0) box.cellFrames[token] = CellFrame {slot.border, "FFFFFF", slot.shadow};
        } else {
            box.title = roleTitle(slot.role);
        }
        out.push_back(std::move(box));
    }
    return out;
}

} // namespace LayoutCatalog

namespace LayoutFavorites {
namespace {

std::vector<std::string> list(const char* key) {
    auto value = UserDefaults::standard().object(key);
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

} // namespace

std::vector<std::string> recent() { return list(recentKey); }
std::vector<std::string> favorites() { return list(favoritesKey); }

void noteUsed(const std::string& id) {
    auto ids = recent();
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    ids.insert(ids.begin(), id);
    if (ids.size() > 8) ids.resize(8);
    UserDefaults::standard().set(recentKey, ids);
}

bool toggle(const std::string& id) {
    auto ids = favorites();
    auto found = std::find(ids.begin(), ids.end(), id);
    const bool adding = found == ids.end();
    if (adding) ids.push_back(id);
    else ids.erase(found);
    UserDefaults::standard().set(favoritesKey, ids);
    return adding;
}

} // namespace LayoutFavorites
} // namespace korvessa
