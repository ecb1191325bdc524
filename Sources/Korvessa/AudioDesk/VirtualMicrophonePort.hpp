#pragma once
// Where the program mix leaves for the virtual microphone and how the virtual speaker is
// switched. An empty port writes nothing; ring() is the virtual audio device's ring.

#include <cstddef>
#include <functional>

namespace korvessa {

struct VirtualMicrophonePort {
    std::function<bool()> openWriter;                                 // maps the ring; true when usable
    std::function<void(const float* stereo, std::size_t frames)> write;
    std::function<void(bool enabled)> setSpeakerEnabled;

    // The microphone ring and speaker gate the virtual audio device reads.
    static VirtualMicrophonePort ring();
};

} // namespace korvessa
