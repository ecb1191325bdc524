#pragma once
// How speech translation takes part in the guests' and the virtual microphone's return mixes.
// Called on the desk's returns thread ("korvessa.mixret"), never on the mix thread, once per
// mix step in this order; it may lock and allocate.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <optional>
#include <span>
#include <vector>

namespace korvessa {

class ReturnMixHook {
public:
    virtual ~ReturnMixHook() = default;
    // Whether the hook takes part now: while it does not, the desk leaves it out of the steps
    // (no bus is left out for it, nothing wakes its thread). Any thread, without a lock.
    virtual bool engaged() const { return true; }
    // The bus the virtual microphone must leave out, or none. Never calls back into the desk.
    virtual std::optional<KorvessaAudioBus> deviceReturnBus() = 0;
    // The host's delayed voice, mono, at `rate` (steps with the microphone muted skip it).
    virtual void hear(std::span<const float> host, double rate) = 0;
    // The host's part of this step's mix, interleaved stereo, before any return is adjusted.
    virtual void beginReturn(std::span<const float> host) = 0;
    // May rework the return mix of `bus` in place.
    virtual void adjustReturn(KorvessaAudioBus bus, std::vector<float>& mix, std::span<const float> host) = 0;
    // What takes the host's place in `bus`'s return this step, into `speech` (interleaved
    // stereo, the host block's length), and how much of the host stays under it; none when the
    // host stays as it is. The desk applies it to the virtual microphone's mix a step later.
    virtual std::optional<float> returnSpeech(KorvessaAudioBus bus, std::span<float> speech) = 0;
};

} // namespace korvessa
