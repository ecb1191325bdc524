#pragma once
// How speech translation takes part in the guests' and the virtual microphone's return mixes.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <optional>
#include <span>
#include <vector>

namespace korvessa {

class ReturnMixHook {
public:
    virtual ~ReturnMixHook() = default;
    // The bus the virtual microphone must leave out, or none. Never calls back into the desk.
    virtual std::optional<KorvessaAudioBus> deviceReturnBus() = 0;
    // The host's delayed voice, mono, at `rate`.
    virtual void hear(std::span<const float> host, double rate) = 0;
    // The host's part of this step's mix, interleaved stereo, before any return is adjusted.
    virtual void beginReturn(std::span<const float> host) = 0;
    // May rework the return mix of `bus` in place.
    virtual void adjustReturn(KorvessaAudioBus bus, std::vector<float>& mix, std::span<const float> host) = 0;
};

} // namespace korvessa
