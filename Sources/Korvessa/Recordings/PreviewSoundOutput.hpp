#pragma once
// A PipeWire playback stream (48 kHz stereo float) fed from a short ring by one thread: the
// recordings window's preview and the soundboard's monitor on the default output, translated
// speech on a hardware output. The real-time callback only copies out of the ring. Without a
// PipeWire daemon there is no output and the sound plays silently.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class PipeWireConnection;
class PipeWireStream;

class PreviewSoundOutput {
public:
    // The stream's node name and the name a desktop mixer shows (the soundboard's monitor has
    // its own).
    // `target`: the node.name of the sink to play on; empty: the session manager's choice.
    static std::unique_ptr<PreviewSoundOutput> open(const char* nodeName = "korvessa.saved.preview",
                                                    const char* description = "Korvessa recording preview",
                                                    const std::string& target = {}, double bufferSeconds = 2);
    // A live monitor (the soundboard's): what waits beyond 100 ms goes, so the monitor keeps up
    // with what is fed now however late its stream started.
    static std::unique_ptr<PreviewSoundOutput> monitor(const char* nodeName, const char* description);
    static constexpr double monitorSeconds = 0.1;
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

private:
    PreviewSoundOutput() = default;
    std::unique_ptr<PipeWireConnection> connection_;
    std::unique_ptr<PipeWireStream> stream_;  // after the connection: it goes first
};

} // namespace korvessa
