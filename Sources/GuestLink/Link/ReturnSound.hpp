#pragma once
// One received Opus stream (the return mix at the guest, a guest's microphone at the host) into
// stereo sound: packets that arrive late or twice are counted and dropped, gaps of up to five
// packets are concealed, larger ones are not. One stream feeds one receiver, one packet at a
// time; a new stream gets a new receiver, since its sequence numbers start anywhere.

#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/OpusCodec.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvessa {

// Where a receiver's decoded and concealed blocks go: interleaved stereo at 48 kHz, valid
// during the call.
class SoundSink {
public:
    virtual void onSound(const float* samples, std::int32_t frames) = 0;

protected:
    ~SoundSink() = default;
};

class ReturnSoundReceiver {
public:
    // `label` names the stream in the statistics line.
    explicit ReturnSoundReceiver(const char* label = "host sound") : label_(label) {}
    void receive(const std::uint8_t* data, std::size_t size, std::uint16_t sequence, SoundSink* out);
    // To a guest link's owner (may be null).
    void receive(const std::uint8_t* data, std::size_t size, std::uint16_t sequence, KVGuestLinkDelegate* out);

    struct Counts {
        std::uint32_t packets = 0, concealed = 0, late = 0;
    };
    // The current statistics window.
    Counts counts() const { return counts_; }

private:
    void statistics();

    const char* label_;
    std::unique_ptr<KVOpusDecoder> decoder_ = KVOpusDecoder::create(2);
    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
    std::vector<float> samples_ = std::vector<float>(2 * 5760);
    Counts counts_;
    float loudest_ = 0;
    std::chrono::steady_clock::time_point since_{};
};

} // namespace korvessa
