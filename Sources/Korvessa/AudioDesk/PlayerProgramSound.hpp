#pragma once
// One media player's sound for a program bus: a playback tap of its own takes each block (and
// hands it to the translation while playback is translated) and a feed of the desk's of its own
// carries the tap's program copy, so a block takes no lock and allocates nothing. Made on the
// main thread for one player; its blocks come on that player's thread.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <memory>
#include <span>

namespace korvessa {

class AudioDesk;
class PlaybackBridge;

class PlayerProgramSound {
public:
    PlayerProgramSound(AudioDesk& desk, PlaybackBridge& bridge, KorvessaAudioBus bus);
    ~PlayerProgramSound();
    PlayerProgramSound(const PlayerProgramSound&) = delete;
    PlayerProgramSound& operator=(const PlayerProgramSound&) = delete;

    // One block of the player's interleaved stereo at 48 kHz, played forwards at normal speed.
    void heard(std::span<const float> samples);

private:
    struct Parts;  // the desk's header stays out of the widgets that make players
    const std::unique_ptr<Parts> parts_;
};

} // namespace korvessa
