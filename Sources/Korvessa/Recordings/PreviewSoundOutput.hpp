#pragma once
// The sound of the recordings window's preview: a PipeWire playback stream to the default
// output (48 kHz stereo float) fed from a short ring by one thread (the player's). The
// real-time callback only copies out of the ring. Without a PipeWire daemon there is no
// output and the preview plays silently.

#include "Platform/SpscRing.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct pw_thread_loop;
struct pw_stream;

namespace korvessa {

class PreviewSoundOutput {
public:
    // The stream's node name and the name a desktop mixer shows (the soundboard's monitor has
    // its own). With a `target` node name it plays there only, never falling back to the default.
    static std::unique_ptr<PreviewSoundOutput> open(const char* nodeName = "korvessa.saved.preview",
                                                    const char* description = "Korvessa recording preview",
                                                    const char* target = nullptr);
    ~PreviewSoundOutput();
    PreviewSoundOutput(const PreviewSoundOutput&) = delete;
    PreviewSoundOutput& operator=(const PreviewSoundOutput&) = delete;

    // The feeding thread; what does not fit in two seconds is dropped.
    void push(std::span<const float> interleaved);
    // Any thread: drops what was pushed before.
    void clear();
    std::size_t queuedFrames() const;

    struct Hooks;

private:
    PreviewSoundOutput() = default;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    SpscRing<float> ring_ {48000 * 2 * 2};
    std::atomic<std::uint64_t> discardUntil_ {0};  // the callback skips the ring up to here
};

} // namespace korvessa
