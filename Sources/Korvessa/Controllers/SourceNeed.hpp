#pragma once
// When a camera or screen slot must capture, the sources scenes can hold, and removing a
// source from every scene.

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <string>
#include <vector>

namespace korvessa {

// What the studio shows or puts out right now, as far as slot capture cares.
struct SourceViews {
    bool cameraPaneShown = false;
    bool screenPaneShown = false;
    // Pieces of the layout views that are shown: the custom layout editor, the layout library
    // and the on-air layout strip (empty when none of them is shown).
    std::vector<StageFill> shownLayouts;
    std::vector<StageFill> air;          // the pieces on air
    bool programWatched = true;          // someone takes the program's picture (demand above idle)
    std::vector<StageFill> boardScenes;  // every source of every scene while the scenes board is shown
    bool isolatedOpen = false;           // an isolated recording takes every source
};

namespace SourceNeed {
bool camera(const std::string& slotID, const SourceViews& views);
// A screen that only sits in a scene box does not capture.
bool screen(const std::string& slotID, const SourceViews& views);
// A screen that captures for the program alone while nobody takes the program's picture grabs
// nothing until someone does.
bool screenPaused(const std::string& slotID, const SourceViews& views);
} // namespace SourceNeed

namespace SceneSources {
// Cameras (the slots and always cam1 to cam4), slide, media, web, the screen slots, meeting,
// guests (the live ones and always guest1 to guest4), in that order.
std::vector<StageFill> listed(const std::vector<std::string>& cameraOrder, const std::vector<std::string>& screenOrder,
                              const std::vector<std::string>& liveGuests);
// Removes every occurrence of the source from the boxes; empty boxes stay. True when any changed.
bool drop(std::vector<ShowContainer>& boxes, const StageFill& fill);
bool drop(std::vector<ContainerSet>& scenes, const StageFill& fill);
} // namespace SceneSources

} // namespace korvessa
