#pragma once
// What each global hot key does in the studio: the same command the phone remote and the Stream
// Deck run, so a key on a part of the studio not in this build says "not available" in the
// status line as they do. Main thread.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"

namespace korvessa {

class StudioCommands;

// Carries out one action.
void runHotKey(const GlobalHotKeyAction& action, StudioCommands& commands);

} // namespace korvessa
