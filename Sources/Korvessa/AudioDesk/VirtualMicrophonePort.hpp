#pragma once
// Where the program mix leaves for the virtual microphone and how the virtual speaker is
// switched. ring() is the virtual audio device's ring.

#include <memory>
#include <span>

namespace korvessa {

class VirtualMicrophonePort {
public:
    virtual ~VirtualMicrophonePort() = default;
    // When the desk starts, before its mix thread runs: maps what write() needs. False when it
    // cannot: the desk says so once and writes nothing until it starts again.
    virtual bool open() = 0;
    // The mix thread, every step: interleaved stereo at 48 kHz. No lock, no allocation, no
    // system call.
    virtual void write(std::span<const float> stereo) noexcept = 0;
    // Main thread.
    virtual void setSpeakerEnabled(bool enabled) = 0;

    // The microphone ring and speaker gate the virtual audio device reads.
    static std::shared_ptr<VirtualMicrophonePort> ring();
};

} // namespace korvessa
