#pragma once
// A PipeWire playback stream (48 kHz stereo float) fed from a short ring by one thread: the
// recordings window's preview and the soundboard's monitor on the default output, translated
// speech on a hardware output. The real-time callback only copies out of the ring. Without a
// PipeWire daemon there is no output and the sound plays silently.

#include "Platform/SpscRing.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_stream;

namespace korvessa {

class PreviewSoundOutput {
public:
    // The stream's node name and the name a desktop mixer shows (the soundboard's monitor has
    // its own).
    // `target`: the node.name of the sink to play on; empty: the session manager's choice.
    static std::unique_ptr<PreviewSoundOutput> open(const char* nodeName = "korvessa.saved.preview",
                                                    const char* description = "Korvessa recording preview",
                                                    const std::string& target = {}, double bufferSeconds = 2);
    // The hardware output among the graph's sinks (node names, in graph order): the default sink
    // unless it is one of the studio's own ("korvessa" in its name, any case), else the first
    // other sink, else the default. Empty when there is nothing to choose.
    static std::string hardwareSink(const std::vector<std::string>& sinks, const std::string& defaultSink);
    ~PreviewSoundOutput();
    PreviewSoundOutput(const PreviewSoundOutput&) = delete;
    PreviewSoundOutput& operator=(const PreviewSoundOutput&) = delete;

    // The feeding thread; what does not fit in the buffer's seconds is dropped.
    void push(std::span<const float> interleaved);
    // Any thread: drops what was pushed before.
    void clear();
    std::size_t queuedFrames() const;

    struct Hooks;

private:
    explicit PreviewSoundOutput(std::size_t ringFloats);
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    SpscRing<float> ring_;
    std::atomic<std::uint64_t> discardUntil_ {0};  // the callback skips the ring up to here
};

} // namespace korvessa
