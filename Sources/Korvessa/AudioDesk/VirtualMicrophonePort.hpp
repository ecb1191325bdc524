#pragma once
// Where the program mix leaves for the virtual microphone and how the virtual speaker is
// switched: the ring interface of the virtual audio device, installed by the composition root.
// An empty port writes nothing.

#include <cstddef>
#include <functional>

namespace korvessa {

struct VirtualMicrophonePort {
    std::function<bool()> openWriter;                                 // maps the ring; true when usable
    std::function<void(const float* stereo, std::size_t frames)> write;
    std::function<void(bool enabled)> setSpeakerEnabled;
};

} // namespace korvessa
