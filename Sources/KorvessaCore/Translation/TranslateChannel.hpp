#pragma once
// One translation direction: source speech in (signed 16-bit mono PCM at 16 kHz), translated
// speech (signed 16-bit little-endian mono PCM at 24 kHz), both transcripts and status lines
// out through callbacks. The owner sets the callbacks before open(), pushes for as long as the
// direction runs and calls stop() once; a stopped channel is not opened again. Callbacks may
// run on any thread; those that touch the interface move to the main thread themselves.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace korvessa {

class TranslateChannel {
public:
    virtual ~TranslateChannel() = default;

    std::function<void(std::string bytes)> onPlayback;  // never called by a text-only channel
    std::function<void(std::string text)> onSource;
    std::function<void(std::string text)> onTranslated;
    std::function<void(std::string text)> onStatus;

    // Returns at once; progress and failures arrive through onStatus.
    virtual void open() = 0;
    // Any thread, any block length; samples before open() or after stop() are dropped.
    virtual void push(std::span<const std::int16_t> samples) = 0;
    virtual void stop() = 0;
};

} // namespace korvessa
