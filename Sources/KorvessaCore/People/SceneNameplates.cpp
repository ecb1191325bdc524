/*
 * Builds the nameplate layers for boxes whose pictures have people assigned, and the same
 * nameplates alone for small views. For a scene, the graphics store calls the installed hook,
 * which compares a signature of the inputs with the cached one and rebuilds on a difference. A
 * rebuild walks boxes and cells, looks up each assigned person, resolves the design for the
 * picture's group and places the layers within the box. Hand-made placements live in the set's
 * graphics under "box|stream|part" keys, and layer ids carry the same box and stream so that a
 * layer can be traced back to its placement. The small views bypass the cache.
 */
#include "KorvessaCore/People/SceneNameplates.hpp"

#include <algorithm>
#include <cmath>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/People/Nameplate.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

namespace korvessa {

namespace {

std::string decimal(double value) { return PersonText::shortestDecimal(value); }

// Text for the signature. A coordinate that was not set reads as -1, so no centre and a scale of
// 1.5 give "-1.0,-1.0,1.5".
std::string tweakText(const PartTweak& t) {
    return decimal(t.cx.value_or(-1)) + "," + decimal(t.cy.value_or(-1)) + "," + decimal(t.scale);
}

// The box is a share of the content and the cell a share of the box, so the shares multiply: a box
// of width 0.5 on content 1920 wide, with a cell of width 0.5, gives 480.
Size cellSize(const ShowContainer& box, const Rect& cell, const Rect& content) {
    return {box.w * content.width * cell.width, box.h * content.height * cell.height};
}

} // namespace

SceneNameplates::SceneNameplates(ShowGraphicsStore& graphics, PeopleStore& people) : graphics_(graphics), people_(people) {}

// The hook captures `this`, so it must be gone before the object is. An object that never
// installed one leaves the store's hook alone.
SceneNameplates::~SceneNameplates() {
    if (installed_) graphics_.nameplateLayers = nullptr;
}

void SceneNameplates::install() {
    graphics_.nameplateLayers = [this](const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID) {
        return layers(boxes, content, setID).layers;
    };
    installed_ = true;
}

// A group name that the enum does not know falls back to person.
NameplateGroup SceneNameplates::group(const StageFill& source) {
    return fromRawValue<NameplateGroup>(PictureKind::of(source)->nameplateGroup()).value_or(NameplateGroup::person);
}

std::string SceneNameplates::signature(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID) {
    // The stamp stands for everything about the people, so their fields need not be listed.
    // Hand-made placements change without raising it, which is why they are spelled out next.
    std::string s = std::to_string(people_.stamp()) + "|";
    if (graphics_.hasGraphics(setID)) {
        auto set = graphics_.graphics(setID);
        if (set.plateLayouts) {
            bool first = true;
            for (const auto& [key, t] : *set.plateLayouts) {
                s += (first ? "" : ";") + key + ":" + tweakText(t);
                first = false;
            }
        }
    }
    s += "|" + std::to_string(boxes.size()) + "|";
    for (const auto& box : boxes) {
        // A box without people adds nothing beyond the count above, since overlays skips it too.
        if (box.people.empty()) continue;
        s += box.id + decimal(box.w) + "x" + decimal(box.h) + "x" + std::to_string(box.fills.size()) +
             (box.flow == ContainerFlow::vertical ? "vertical" : "horizontal") + "|" + (box.fit ? "true" : "false") + "|";
        auto cells = box.cellRects();
        for (std::size_t i = 0; i < box.fills.size(); ++i) {
            const auto& fill = box.fills[i];
            Rect cell = i < cells.size() ? cells[i] : Rect {0, 0, 1, 1};
            // The magnification enters as whole hundredths, cut off and not rounded: 1.237 becomes
            // 123.
            auto factor = Nameplate::magnify(box, cellSize(box, cell, content), fill);
            s += (i ? "," : "") + fill.token() + std::string(rawValue(group(fill))) +
                 std::to_string(static_cast<long long>(factor * 100));
        }
        s += "|";
        bool first = true;
        for (const auto& [token, id] : box.people) {
            s += (first ? "" : ",") + token + "=" + id;
            first = false;
        }
        s += "|";
    }
    return s + decimal(content.width) + "x" + decimal(content.height);
}

SceneNameplates::Result SceneNameplates::layers(const std::vector<ShowContainer>& boxes, const Rect& content,
                                                const std::string& setID) {
    // Taken before the layers are built. If a person changes in between, the result is filed under
    // the older stamp, so the next call finds a difference and builds again; taken afterwards,
    // stale layers could pass as current.
    auto sig = signature(boxes, content, setID);
    // One entry per set and whole-number size, replaced when its signature differs. Sizes 1920.2
    // and 1920.4 share a key, but the signature holds the exact size and keeps them apart.
    auto key = setID + "|" + std::to_string(static_cast<long long>(content.width)) + "x" +
               std::to_string(static_cast<long long>(content.height));
    {
        std::lock_guard guard(cacheLock_);
        auto it = cache_.find(key);
        if (it != cache_.end() && it->second.signature == sig) return it->second;
    }
    // Built without the cache lock, as this reads both stores and may write QR pictures. Two
    // threads may build the same entry at once; the later one to finish stays in the cache.
    Result result {sig, overlays(boxes, content, setID)};
    std::lock_guard guard(cacheLock_);
    cache_[key] = result;
    return result;
}

std::vector<ShowGraphic> SceneNameplates::overlays(const std::vector<ShowContainer>& boxes, const Rect& content,
                                                   const std::string& setID) {
    std::vector<ShowGraphic> out;
    bool any = std::any_of(boxes.begin(), boxes.end(), [](const ShowContainer& b) { return !b.people.empty(); });
    // Written as a negated comparison so that a size that is not a number is refused as well.
    if (!any || !(content.width > 1) || !(content.height > 1)) return out;
    // Square content does not count as tall.
    const bool tall = content.width < content.height;
    for (const auto& box : boxes) {
        if (box.people.empty()) continue;
        auto cells = box.cellRects();
        for (std::size_t i = 0; i < box.fills.size() && i < cells.size(); ++i) {
            const auto& fill = box.fills[i];
            const auto token = fill.token();
            auto assigned = box.people.find(token);
            if (assigned == box.people.end()) continue;
            auto person = people_.person(assigned->second);
            // An assignment can outlast its person; a removed or empty person simply gets no
            // nameplate.
            if (!person || !person->hasContent()) continue;
            // Resolved per fill, so one person can show different designs in two cells of the same
            // box.
            auto resolved = person->resolved(group(fill), tall);
            const Rect& cell = cells[i];
            const Size size = cellSize(box, cell, content);
            auto assets = qrAssets(resolved);
            // plateOwner splits this form again, so the two must change together.
            const auto prefix = "nameplate." + box.id + "." + token;
            auto made = Nameplate::layers(resolved, size, prefix, assets.own, assets.links, Nameplate::magnify(box, size, fill),
                                          plateTweaks(setID, box.id, token));
            for (auto& layer : made) {
                layer.boxID = box.id;
                // From shares of the cell to shares of the box: in a cell with x 0.5 and width
                // 0.5, a layer at x 0.2 and 0.4 wide lands at 0.6 and is 0.2 wide.
                layer.norm = {cell.x + layer.norm.x * cell.width, cell.y + layer.norm.y * cell.height, layer.norm.width * cell.width,
                              layer.norm.height * cell.height};
                out.push_back(std::move(layer));
            }
        }
    }
    return out;
}

PersonQR::Assets SceneNameplates::qrAssets(const Person& person) { return PersonQR::assets(graphics_, person); }

// Gives the placements of one nameplate with the lead cut off, so "b1|cam|text" is found under
// "text". No match gives none, not an empty map.
std::optional<std::map<std::string, PartTweak>> SceneNameplates::plateTweaks(const std::string& setID, const std::string& container,
                                                                             const std::string& stream) const {
    if (!graphics_.hasGraphics(setID)) return std::nullopt;
    auto set = graphics_.graphics(setID);
    if (!set.plateLayouts) return std::nullopt;
    // The closing bar matters: without it stream "cam1" would also pick up the keys of "cam10".
    const auto lead = container + "|" + stream + "|";
    std::map<std::string, PartTweak> found;
    for (const auto& [key, tweak] : *set.plateLayouts)
        if (key.starts_with(lead)) found[key.substr(lead.size())] = tweak;
    if (found.empty()) return std::nullopt;
    return found;
}

// Stores one part's placement, or removes it when it says nothing. While `live` is set, as during
// a run of quick changes, the set is updated in memory but no save is asked for, so the last call
// of the run must pass false.
void SceneNameplates::setPlateLayout(const std::optional<PartTweak>& tweak, const std::string& setID, const std::string& container,
                                     const std::string& stream, const std::string& part, bool live) {
    const auto key = container + "|" + stream + "|" + part;
    graphics_.update(setID, false, false, [&](ShowSetGraphics& set) {
        auto map = set.plateLayouts.value_or(std::map<std::string, PartTweak> {});
        // Neutral means no tweak, or no centre and a scale within 0.001 of 1: 1.0005 alone is
        // dropped, 1.002 is kept.
        bool neutral = !tweak || (!tweak->cx && !tweak->cy && std::abs(tweak->scale - 1) <= 0.001);
        if (neutral) map.erase(key);
        else map[key] = *tweak;
        // An empty map is never stored, so a set without placements has no value here and readers
        // need one check.
        if (map.empty()) set.plateLayouts.reset();
        else set.plateLayouts = std::move(map);
    });
    if (!live) graphics_.persistSoon();
}

void SceneNameplates::clearPlateLayouts(const std::string& setID, const std::string& container, const std::string& stream) {
    const auto lead = container + "|" + stream + "|";
    graphics_.update(setID, false, false, [&](ShowSetGraphics& set) {
        if (!set.plateLayouts) return;
        std::erase_if(*set.plateLayouts, [&](const auto& entry) { return entry.first.starts_with(lead); });
        if (set.plateLayouts->empty()) set.plateLayouts.reset();
    });
    graphics_.persistSoon();
}

// Cuts at the first three dots and keeps the rest whole: "nameplate.b1.cam.link.7" gives box b1,
// stream cam and part "link.7". This relies on box id and stream holding no dot themselves. Fewer
// than three dots, another first word, or an empty box or stream gives none.
std::optional<SceneNameplates::Owner> SceneNameplates::plateOwner(const std::string& layerID) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < 3) {
        auto dot = layerID.find('.', start);
        if (dot == std::string::npos) break;
        pieces.push_back(layerID.substr(start, dot - start));
        start = dot + 1;
    }
    pieces.push_back(layerID.substr(start));
    if (pieces.size() != 4 || pieces[0] != "nameplate" || pieces[1].empty() || pieces[2].empty()) return std::nullopt;
    return Owner {pieces[1], pieces[2], pieces[3]};
}

// Uses a magnification of 1 and no placements from a set, because a small view has no box. The
// person is used as given, so callers resolve the group's design first.
std::vector<ShowGraphic> SceneNameplates::personLayers(const Person& person, Size size, const std::string& idPrefix) {
    auto assets = qrAssets(person);
    return Nameplate::layers(person, size, idPrefix, assets.own, assets.links, 1, std::nullopt);
}

std::vector<SceneNameplates::Picture> SceneNameplates::nameplatePictures(const Person& person, Size size, const std::string& idPrefix) {
    std::vector<Picture> out;
    for (const auto& layer : personLayers(person, size, idPrefix)) {
        Rect rect {size.width * layer.norm.x, size.height * layer.norm.y, size.width * layer.norm.width, size.height * layer.norm.height};
        // Slivers of 2 canvas units or less in either direction are dropped before any drawing.
        if (!(rect.width > 2) || !(rect.height > 2)) continue;
        ShowGraphic still = layer;
        // A copy takes the limited opacity, as the layer in the loop is const.
        still.opacity = std::clamp(layer.opacity, 0.0, 1.0);
        auto draw = graphics_.overlayDraw(still, rect, "", 1, 0, true, true, false);
        if (!draw || draw->image.isNull()) continue;
        out.push_back({draw->image, rect, ShowGraphicsStore::nameplatePart(layer.id, idPrefix)});
    }
    return out;
}

// The layers are built anew for every moment asked for; the timing itself is worked out by the
// graphics store.
ShowGraphicsStore::Rehearsal SceneNameplates::nameplateRehearsal(const Person& person, Size size, const std::string& idPrefix,
                                                                 double elapsed) {
    return graphics_.nameplateRehearsal(personLayers(person, size, idPrefix), size, idPrefix, elapsed);
}

bool SceneNameplates::nameplateMoves(const Person& person, Size size, const std::string& idPrefix) {
    return ShowGraphicsStore::nameplateMoves(personLayers(person, size, idPrefix));
}

} // namespace korvessa
