#pragma once
// What each global hot key does in the studio. The composition root hands over what the keys
// act on; an empty entry does nothing, except live captions, which are not in every build: their
// key then says so through `notAvailable`. Main thread.

#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/Controllers/OutputFlags.hpp"

#include <functional>
#include <string>
#include <vector>

namespace korvessa {

struct HotKeyTargets {
    // The scenes in board order, and taking one on air.
    std::function<std::vector<std::string>()> sceneIDs;
    std::function<void(const std::string&)> useScene;
    // Hides all on-air graphics, or shows them again.
    std::function<void()> toggleGraphics;
    std::function<RecordPhase()> recordPhase;
    std::function<void()> beginRecording, stopRecording, beginPause, beginResume;
    std::function<void()> saveReplay, toggleAway, addRecordMark;
    std::function<void()> toggleTeleprompter;
    std::function<bool()> teleprompterVisible;
    std::function<void()> teleprompterPlayPause;  // plays a stopped panel, stops a playing one
    std::function<void()> toggleCaptions;
    std::function<void(const std::string& featureKey)> notAvailable;
};

// Carries out one action.
void runHotKey(const GlobalHotKeyAction& action, const HotKeyTargets& targets);

} // namespace korvessa
