#pragma once
// The scene the studio's timing programs put on air: a display capture on the left half and the
// media tab's movie on the right, saved as the active scene before the studio launches.

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa::bench {

inline void saveDisplayAndMovieScene() {
    ShowContainer display, media;
    display.id = "display";
    display.setRect({0, 0, 0.5, 1});
    display.fills = {StageFill::screen("scr1")};
    media.id = "media";
    media.setRect({0.5, 0, 0.5, 1});
    media.fills = {StageFill::media()};
    ContainerSets::save({ContainerSet {"set1", "Show", {display, media}}}, ContainerSets::setsKey);
    UserDefaults::standard().set(ContainerSets::activeKey, "set1");
}

} // namespace korvessa::bench
