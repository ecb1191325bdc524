/*
 * Forwards each returned mix to the active guest session, halving the interleaved stereo sample
 * count into frames.
 */
#include "Korvessa/Guests/GuestReturnMixes.hpp"

#include "Korvessa/Guests/GuestSession.hpp"

#include <string>

namespace korvessa {

void GuestReturnMixes::returned(KorvessaAudioBus bus, const MixBlock& block) {
    GuestSession::sendReturn(std::string(bus.rawValue()), block.samples.data(), static_cast<std::int32_t>(block.samples.size() / 2));
}

} // namespace korvessa
