#pragma once
// Ring state operations the module and the tests need beyond the C interface.

#include <cstdint>

namespace korvessa::audio {

// The device clock started again: the next microphone read anchors afresh behind the writer.
// Call on the thread that reads the microphone.
void restartMicReader() noexcept;

// The module's side, split so that its real-time thread makes no system call: the main loop
// maps the rings (and may retry while the studio's ring is missing), the process callbacks
// only use what is mapped. Mapping returns true once the ring is mapped.
bool mapMicForReading() noexcept;
bool mapSpeakerForWriting() noexcept;
// As KorvessaMicRead and KorvessaSpeakerWrite, without mapping: silence, or the block dropped,
// while nothing is mapped.
void readMappedMic(float* out, std::uint32_t frames, std::uint64_t sampleTime) noexcept;
void writeMappedSpeaker(const float* samples, std::uint32_t frames) noexcept;
// The studio's side: KorvessaMicWrite without mapping, once KorvessaMicOpenWriter has mapped the
// ring (the block is dropped while it is not).
void writeMappedMic(const float* samples, std::uint32_t frames) noexcept;

// Drops every mapping and all reader and drain state, so that a test can switch runtime folders.
void resetMicBusForTesting() noexcept;

} // namespace korvessa::audio
