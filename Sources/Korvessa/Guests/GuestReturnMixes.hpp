#pragma once
// The guests' return mixes as the desk hands them out, on its returns thread: each guest's mix
// (the program without that guest) goes to that guest's sender.

#include "Korvessa/AudioDesk/MixListeners.hpp"

namespace korvessa {

class GuestReturnMixes final : public ReturnListener {
public:
    void returned(KorvessaAudioBus bus, const MixBlock& block) override;
};

} // namespace korvessa
