/*
 * Answers from a snapshot of what is shown and on air whether a slot must capture, and edits the
 * source lists of scenes. Slots are matched by comparing StageFill values, so a slot id has to be
 * the same in the snapshot, the scenes and the call. Nothing is kept between calls; the answers
 * are only as current as the views passed in.
 */
#include "Korvessa/Controllers/SourceNeed.hpp"

#include "Korvessa/Controllers/SlotRules.hpp"

#include <algorithm>

namespace korvessa {

namespace {

bool holds(const std::vector<StageFill>& fills, const StageFill& fill) {
    return std::find(fills.begin(), fills.end(), fill) != fills.end();
}

// The slot ids with the fixed ones added, in slot order.
std::vector<std::string> withFixed(std::vector<std::string> ids, const char* prefix, int fixed) {
    for (int i = 1; i <= fixed; ++i) {
        const std::string id = prefix + std::to_string(i);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    // The missing ids were appended at the end, so sorting puts them in place: "cam5", "cam2"
    // become "cam1" to "cam5".
    SlotOrdinal::sort(ids, prefix);
    return ids;
}

} // namespace

namespace SourceNeed {

// A shown camera pane or an open isolated recording needs every camera slot; the other conditions
// look for this one slot.
bool camera(const std::string& slotID, const SourceViews& views) {
    const StageFill fill = StageFill::camera(slotID);
    return views.cameraPaneShown || holds(views.shownLayouts, fill) || holds(views.air, fill) ||
           holds(views.boardScenes, fill) || views.isolatedOpen;
}

bool screen(const std::string& slotID, const SourceViews& views) {
    const StageFill fill = StageFill::screen(slotID);
    return views.screenPaneShown || holds(views.shownLayouts, fill) || holds(views.air, fill) || views.isolatedOpen;
}

bool screenPaused(const std::string& slotID, const SourceViews& views) {
    const StageFill fill = StageFill::screen(slotID);
    const bool seenElsewhere = views.screenPaneShown || holds(views.shownLayouts, fill) || views.isolatedOpen;
    // True only for a slot that screen() also reports as needed, since it must be on air. A slot
    // that is not needed at all therefore gives false, not true.
    return !views.programWatched && !seenElsewhere && holds(views.air, fill);
}

} // namespace SourceNeed

namespace SceneSources {

std::vector<StageFill> listed(const std::vector<std::string>& cameraOrder, const std::vector<std::string>& screenOrder,
                              const std::vector<std::string>& liveGuests) {
    std::vector<StageFill> fills;
    for (const std::string& id : withFixed(cameraOrder, "cam", 4)) fills.push_back(StageFill::camera(id));
    fills.push_back(StageFill::slide());
    fills.push_back(StageFill::media());
    fills.push_back(StageFill::web());
    // Screen slots keep the caller's order and get no fixed entries.
    for (const std::string& id : screenOrder) fills.push_back(StageFill::screen(id));
    fills.push_back(StageFill::conference());
    for (const std::string& id : withFixed(liveGuests, "guest", 4)) fills.push_back(StageFill::guest(id));
    return fills;
}

bool drop(std::vector<ShowContainer>& boxes, const StageFill& fill) {
    bool changed = false;
    // The compound assignment evaluates the erase for each box; a short-circuiting "or" would stop
    // removing after the first hit.
    for (ShowContainer& box : boxes) changed |= std::erase(box.fills, fill) > 0;
    return changed;
}

bool drop(std::vector<ContainerSet>& scenes, const StageFill& fill) {
    bool changed = false;
    for (ContainerSet& scene : scenes) changed |= drop(scene.containers, fill);
    return changed;
}

} // namespace SceneSources

} // namespace korvessa
