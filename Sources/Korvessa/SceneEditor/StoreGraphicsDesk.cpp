/*
 * Edits one scene's graphics directly in the store, looking them up under setID each time instead
 * of keeping a copy. An undoable edit keeps one order: check that there is something to change,
 * send willChange while the store still holds the old state, update the store, then announce the
 * result. The notice has to come first because the scene's history records the state before the
 * change from it. New layers of every kind go through insert, and edits of a single layer mostly
 * go through change. restore sends no notice, as it is how the history puts a recorded state back.
 */
#include "Korvessa/SceneEditor/StoreGraphicsDesk.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>

namespace korvessa {

bool GraphicsDesk::isPicture(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {"png", "jpg", "jpeg", "heic", "tif", "tiff", "gif", "webp", "mov", "mp4", "m4v"})
        if (ext == known) return true;
    return false;
}

// Fetched anew at each call, so a result taken before an update does not show that update.
ShowSetGraphics StoreGraphicsDesk::current() const { return store_.graphics(setID); }

bool StoreGraphicsDesk::hasLayer(const std::string& id) const {
    const auto layers = current().overlays;
    return std::any_of(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == id; });
}

// Call this before store_.update and after the early returns: sent too late it records the new
// state, sent too early it leaves an undo step for an edit that never happened. True lets
// neighbouring changes share one step.
void StoreGraphicsDesk::willChange(bool coalesce) {
    if (onWillChange) onWillChange(coalesce);
}

void StoreGraphicsDesk::edited() {
    if (onChanged) onChanged();
    if (onEdited) onEdited();
}

void StoreGraphicsDesk::selectionChanged() {
    if (onSelectionChange) onSelectionChange();
}

// An id that is not in the scene clears the selection instead of keeping a dangling one. The
// announcement goes out either way, even when the selection stays the same.
void StoreGraphicsDesk::select(const std::string& id) {
    selectedID = hasLayer(id) ? id : std::string();
    selectionChanged();
}

void StoreGraphicsDesk::duplicate(const std::string& id) {
    const auto layers = current().overlays;
    const auto found = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == id; });
    if (found == layers.end()) return;
    ShowGraphic copy = *found;
    // The copy needs its own id, since layers are found, selected and removed by id. Its place is
    // kept, so it lies exactly over the original until moved; insert puts it on top and selects
    // it.
    copy.id = makeUUIDString();
    insert({copy}, true);
}

// Replaces the whole set without willChange, so undoing does not record itself as a new step.
// onEdited is left out too; only onChanged and the selection are announced.
void StoreGraphicsDesk::restore(const ShowSetGraphics& graphics) {
    store_.update(setID, false, true, [&](ShowSetGraphics& set) { set = graphics; });
    store_.syncPlayback(setID, onAir);
    // The restored state may predate the selected layer, so a selection that no longer exists is
    // dropped.
    if (!selectedID.empty() && !hasLayer(selectedID)) selectedID.clear();
    if (onChanged) onChanged();
    selectionChanged();
}

std::vector<ShowGraphic> StoreGraphicsDesk::graphics(const std::string& boxID) {
    std::vector<ShowGraphic> out;
    // Layers outside any box carry an empty boxID, so an empty argument would otherwise return
    // those.
    if (boxID.empty()) return out;
    for (const ShowGraphic& g : current().overlays)
        if (g.boxID == boxID) out.push_back(g);
    return out;
}

void StoreGraphicsDesk::remove(const std::string& id) {
    if (!hasLayer(id)) return;
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) { std::erase_if(set.overlays, [&](const ShowGraphic& g) { return g.id == id; }); });
    if (selectedID == id) selectedID.clear();
    edited();
    selectionChanged();
}

// Adds all the layers as one undo step, on top of the existing ones and in the order given.
// Without `select` the selection is cleared, not kept.
void StoreGraphicsDesk::insert(const std::vector<ShowGraphic>& layers, bool select) {
    if (layers.empty()) return;
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        // Starting at -1 gives the first layer of an empty scene z 0. With z values 0, 1 and 4
        // present, two new layers get 5 and 6; whatever z they came with is overwritten.
        std::int64_t z = -1;
        for (const ShowGraphic& g : set.overlays) z = std::max(z, g.z);
        for (ShowGraphic layer : layers) {
            layer.z = ++z;
            set.overlays.push_back(std::move(layer));
        }
    });
    selectedID = select ? layers.back().id : std::string();
    edited();
    selectionChanged();
}

// Files of other types and failed imports are skipped and do not count towards the eight. Each
// picture is inserted by itself, which makes it its own undo step, and the last one placed ends up
// selected.
void StoreGraphicsDesk::dropPictures(const std::vector<std::filesystem::path>& files, Point at) {
    int placed = 0;
    for (const auto& file : files) {
        if (placed >= 8) break;
        if (!isPicture(file)) continue;
        const auto asset = store_.importFile(file);
        if (!asset) continue;
        ShowGraphic layer;
        layer.id = makeUUIDString();
        layer.kind = ShowGraphicKind::image;
        layer.assetID = *asset;
        const double width = 0.3;
        const double aspect = canvasSize.height > 0 ? canvasSize.width / canvasSize.height : 16.0 / 9.0;
        // Sizes are fractions of the canvas, so the height is corrected to keep the frame 16:9 in
        // pixels. At 1920 x 1080 it is 0.3 (576 x 324 pixels); at 1080 x 1920 it is about 0.095
        // (324 x 182 pixels).
        const double height = width * aspect * 9.0 / 16.0;
        // Each further picture shifts by 0.03 on both axes so that none fully covers the one
        // before: the third lands 0.06 away from `at`.
        const double cx = at.x + 0.03 * placed, cy = at.y - 0.03 * placed;
        layer.norm = {cx - width / 2, cy - height / 2, width, height};
        insert({layer}, true);
        ++placed;
    }
}

void StoreGraphicsDesk::addText() {
    ShowGraphic layer;
    layer.id = makeUUIDString();
    layer.kind = ShowGraphicKind::text;
    layer.title = L10n::t("graphics.title.placeholder");
    layer.boxID = selectedBoxID;
    // The place is sought among the layers of the same box only, so boxID has to be set first.
    layer.norm = freePlace(layer.norm, layer.boxID);
    insert({layer}, true);
}

Rect StoreGraphicsDesk::freePlace(Rect box, const std::string& boxID) const {
    // A new layer steps up past the visible layers it would cover, so it never hides one.
    const auto overlaps = [](const Rect& a, const Rect& b) {
        // Strict comparisons: boxes that merely share an edge do not overlap.
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    const auto layers = current().overlays;
    Rect place = box;
    // Each step lifts the place above the layer it hit, so no layer is met twice and one try per
    // layer plus a last check is enough.
    for (std::size_t tries = 0; tries <= layers.size(); ++tries) {
        const auto below = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) {
            return g.visible && g.boxID == boxID && overlaps(g.norm, place);
        });
        if (below == layers.end()) return place;
        // Only y changes. A layer at y 0.05 with height 0.2 moves the place to 0.27, leaving a gap
        // of 0.02.
        place.y = below->norm.y + below->norm.height + 0.02;
        if (place.y + place.height > 1) break;
    }
    return box;
}

void StoreGraphicsDesk::addWidget(ShowWidgetKind kind) {
    ShowGraphic layer;
    layer.id = makeUUIDString();
    layer.kind = ShowGraphicKind::widget;
    layer.widget = kind;
    insert({layer}, true);
}

// The flag is set on the store without a scene id and is not part of the set's graphics, so no
// undo step is announced and onChanged stays silent.
void StoreGraphicsDesk::toggleHideAll() {
    store_.setOverlaysHidden(!store_.overlaysHidden());
    if (onEdited) onEdited();
}

// Ids from the lowest z to the highest. The stable sort keeps layers of equal z in their stored
// order, so repeated calls agree.
std::vector<std::string> StoreGraphicsDesk::stackOrder() {
    std::vector<ShowGraphic> layers = current().overlays;
    std::stable_sort(layers.begin(), layers.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z < b.z; });
    std::vector<std::string> ids;
    for (const ShowGraphic& g : layers) ids.push_back(g.id);
    return ids;
}

void StoreGraphicsDesk::reorder(const std::vector<std::string>& ids) {
    const std::vector<std::string> order = stackOrder();
    std::vector<std::string> a = ids, b = order;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // The sorted lists must match: a list with a missing, unknown or repeated id is refused whole,
    // as it would leave layers without a clear z. An unchanged order makes no undo step.
    if (a != b || ids == order) return;
    willChange(false);
    // Every layer gets its index in `ids` as z, which also closes gaps: z values 2, 5, 9 become 0,
    // 1, 2.
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            g.z = static_cast<std::int64_t>(std::find(ids.begin(), ids.end(), g.id) - ids.begin());
    });
    edited();
}

void StoreGraphicsDesk::arrange(const std::string& id, int step) {
    std::vector<std::string> order = stackOrder();
    const auto found = std::find(order.begin(), order.end(), id);
    if (found == order.end()) return;
    const auto from = found - order.begin();
    // A step past either end stops there: in a stack of three, index 1 with step 5 goes to 2. The
    // stack cannot be empty here, since the id was found in it.
    const auto to = std::clamp<std::ptrdiff_t>(from + step, 0, static_cast<std::ptrdiff_t>(order.size()) - 1);
    if (from == to) return;
    std::swap(order[static_cast<std::size_t>(from)], order[static_cast<std::size_t>(to)]);
    reorder(order);
}

void StoreGraphicsDesk::rename(const std::string& id, const std::string& name) {
    change(id, [title = trimmedWhitespace(name)](ShowGraphic& g) { g.name = title; });
}

// Runs `edit` on the stored layer inside the update. The undo step is announced beforehand,
// whether or not `edit` then alters anything.
void StoreGraphicsDesk::change(const std::string& id, const std::function<void(ShowGraphic&)>& edit) {
    if (!hasLayer(id)) return;
    willChange(false);
    bool visibleNow = false;
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == id) {
                const bool was = g.visible;
                edit(g);
                // Noted only when the edit turns a hidden layer visible; the cycle is then reset
                // after the update has finished.
                visibleNow = !was && g.visible;
                break;
            }
    });
    if (visibleNow) store_.resetCycle(id);
    edited();
}

// None in three cases alike: no picker is set, the operator cancelled, or the store could not
// import the file.
std::optional<std::string> StoreGraphicsDesk::importPicked(FileKind kind) {
    const auto file = pickFile ? pickFile(kind) : std::nullopt;
    if (!file) return std::nullopt;
    return store_.importFile(*file);
}

void StoreGraphicsDesk::addImageOverlay() {
    const auto file = pickFile ? pickFile(FileKind::picture) : std::nullopt;
    if (file) dropPictures({*file}, {0.5, 0.5});
}

void StoreGraphicsDesk::addTemplate(const std::string& design) {
    const auto chosen = fromRawValue<ShowTitleTemplate>(design);
    if (!chosen) return;
    // The designs are drawn for a stage 1080 pixels high; layers are drawn in stage pixels.
    const double scale = canvasSize.height > 1 ? canvasSize.height / 1080.0 : 1.0;
    std::vector<ShowGraphic> layers;
    for (ShowTitleTemplates::Layer part : ShowTitleTemplates::layers(*chosen)) {
        ShowGraphic& g = part.graphic;
        // Fonts are scaled before hugText fits the box, so the fit sees the final sizes. A stage
        // 720 pixels high gives a scale of about 0.667; at 1080 nothing is touched.
        if (std::abs(scale - 1) > 1e-6) {
            ShowTextFitting::scaleFonts(g, scale);
            g.textLook = g.textLook.scaled(scale);
        }
        if (!part.keepsBox) {
            ShowTextFitting::hugText(g, canvasSize);
            // The anchor is the point of the box, as a fraction of its size, that sits on the
            // position: position 0.5, anchor 0.5 and width 0.2 give x 0.4.
            const double x = part.position.x - part.anchor.x * g.norm.width;
            const double y = part.position.y - part.anchor.y * g.norm.height;
            // Keeps the box on the stage: x 0.95 with width 0.2 becomes 0.8. The inner max keeps
            // the upper bound from going below zero, which std::clamp does not allow; a box wider
            // than the stage starts at 0.
            g.norm.x = std::clamp(x, 0.0, std::max(0.0, 1 - g.norm.width));
            g.norm.y = std::clamp(y, 0.0, std::max(0.0, 1 - g.norm.height));
        }
        layers.push_back(std::move(g));
    }
    // One insert for the whole design, so a single undo removes all of its layers.
    insert(layers, true);
}

void StoreGraphicsDesk::pickSting(bool enter) {
    // The file is chosen before willChange, so cancelling leaves no undo step behind.
    const auto asset = importPicked(FileKind::movie);
    if (!asset) return;
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) { (enter ? set.stingerIn : set.stingerOut).assetID = *asset; });
    edited();
}

// An unknown key does nothing, and neither does a selection that is empty or not a text layer.
void StoreGraphicsDesk::applyPreset(const std::string& key) {
    for (int i = 0; i < ShowTextPresets::count; ++i) {
        const auto preset = ShowTextPresets::fromRawValue(i);
        if (!preset || ShowTextPresets::key(*preset) != key) continue;
        const auto layers = current().overlays;
        const auto found = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == selectedID; });
        if (found == layers.end() || found->kind != ShowGraphicKind::text) return;
        change(selectedID, [p = *preset](ShowGraphic& g) { ShowTextPresets::apply(p, g); });
        return;
    }
}

void StoreGraphicsDesk::setBackground(ShowBackgroundKind kind) {
    // Picture and video backgrounds take a file first; cancelling leaves the background as it was.
    std::optional<std::string> asset;
    if (kind == ShowBackgroundKind::image || kind == ShowBackgroundKind::loopVideo) {
        asset = importPicked(kind == ShowBackgroundKind::image ? FileKind::picture : FileKind::movie);
        if (!asset) return;
    }
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        set.background.kind = kind;
        // Kinds that need no file leave the previous assetID in place.
        if (asset) set.background.assetID = *asset;
    });
    store_.syncPlayback(setID, onAir);
    selectedID.clear();
    edited();
    selectionChanged();
}

void StoreGraphicsDesk::copyBackgroundToAll() {
    // This scene is the source and is skipped below, so its own graphics do not change and no undo
    // step is announced.
    const ShowBackground background = current().background;
    for (const std::string& id : allSetIDs ? allSetIDs() : std::vector<std::string> {})
        if (id != setID) store_.update(id, true, true, [&](ShowSetGraphics& set) { set.background = background; });
    store_.syncPlayback(setID, onAir);
}

void StoreGraphicsDesk::setAlign(ShowTextAlign align) {
    if (selectedID.empty() || !hasLayer(selectedID)) return;
    // True marks a continuous adjustment, so quick changes in a row can merge into one undo step.
    willChange(true);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == selectedID && g.kind == ShowGraphicKind::text) g.align = align;
    });
    edited();
}

void StoreGraphicsDesk::setMainColor(const std::string& hex) {
    if (selectedID.empty() || !hasLayer(selectedID)) return;
    willChange(true);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays) {
            if (g.id != selectedID) continue;
            if (g.kind == ShowGraphicKind::text) {
                g.colorHex = hex;
                // Spans carry colours of their own, so they are set as well; otherwise parts of
                // the text would keep the old colour. A widget takes the colour on its bar
                // instead.
                for (ShowTextSpan& span : g.spans) span.colorHex = hex;
            } else if (g.kind == ShowGraphicKind::widget) {
                g.barHex = hex;
            }
        }
    });
    edited();
}

} // namespace korvessa
