#pragma once
// A decoding backend of a graphics player, opened for one file: it hands its pictures, its
// sound and the end of the file to the sink it was given, from any thread, and not once its
// destructor has returned.

#include <filesystem>
#include <functional>
#include <span>

#include "Platform/PixelBuffer.hpp"

namespace korvessa {

class ShowPlayerEngine {
public:
    struct Sink {
        std::function<void(PixelBuffer)> picture;
        // 48 kHz interleaved stereo, already at the player's volume.
        std::function<void(std::span<const float>, double mediaTime)> sound;
        std::function<void()> ended;
    };
    struct Request {
        std::filesystem::path file;
        bool withSound = false;
        bool loop = false;
        bool keepsAlpha = false;  // BGRA pictures with their alpha; else NV12
        float volume = 1;
        double programFPS = 30;
    };
    virtual ~ShowPlayerEngine() = default;
    virtual void pause() = 0;   // freezes; the last picture stays
    virtual void resume() = 0;
    virtual void setVolume(float volume) = 0;
};

} // namespace korvessa
