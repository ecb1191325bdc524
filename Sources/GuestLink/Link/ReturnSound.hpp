#pragma once
// The return mix's Opus packets into stereo sound: packets that arrive late or twice are
// counted and dropped, gaps of up to five packets are concealed, larger ones are not. One
// stream feeds one receiver, one packet at a time; a new stream gets a new receiver, since its
// sequence numbers start anywhere.

#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/OpusCodec.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvessa {

class ReturnSoundReceiver {
public:
    // Decoded and concealed blocks go to `out` (may be null).
    void receive(const std::uint8_t* data, std::size_t size, std::uint16_t sequence, KVGuestLinkDelegate* out);

    struct Counts {
        std::uint32_t packets = 0, concealed = 0, late = 0;
    };
    // The current statistics window.
    Counts counts() const { return counts_; }

private:
    void statistics();

    std::unique_ptr<KVOpusDecoder> decoder_ = KVOpusDecoder::create(2);
    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
    std::vector<float> samples_ = std::vector<float>(2 * 5760);
    Counts counts_;
    float loudest_ = 0;
    std::chrono::steady_clock::time_point since_{};
};

} // namespace korvessa
