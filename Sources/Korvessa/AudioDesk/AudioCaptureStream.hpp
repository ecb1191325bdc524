#pragma once
// One capture stream on a PipeWire session: 32-bit float interleaved sound from a source, a
// sink's monitor, or whatever the owner links to it. PipeWire's real-time data thread only
// copies each block into the stream's ring and signals; the blocks reach `process` on the
// shared capture thread ("korvessa.audio.capture"), unless the owner asks for them on the data
// thread itself (`realtimeSafe`), where `process` must do no more than copy and signal.

#include "Platform/SpscRing.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct pw_stream;

namespace korvessa {

class PipeWireSession;

class AudioCaptureStream {
public:
    struct Options {
        std::string nodeName;         // our node's name in the graph
        std::string description;
        std::string target;           // node name to capture from (empty: none / the default)
        bool autoconnect = true;      // false: the owner makes the links
        bool captureSink = false;     // read the target sink's monitor (the default sink when no target)
        bool dontReconnect = false;   // stay unlinked when the target goes away
        std::uint32_t channels = 2;   // 0: whatever the target has
        std::uint32_t rate = 48000;   // 0: whatever the graph runs at
        std::string latency;          // node.latency, "480/48000"
        std::string nodeRate;         // node.rate, "1/48000"
        bool realtimeSafe = false;    // `process` runs on the data thread: no lock, no allocation
        // Kept out of the session manager's sight: no class it offers to other programs (no
        // listing, no target for their streams), ports set up by the stream itself, no monitor
        // ports to record from. Only links the owner makes reach it.
        bool privateNode = false;
    };
    struct Format {
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
    };
    // samples: interleaved float of `channels` channels, `frames` long.
    using Process = std::function<void(std::span<const float> samples, std::uint32_t frames, Format format)>;

    static std::unique_ptr<AudioCaptureStream> open(std::shared_ptr<PipeWireSession> session, const Options& options,
                                                    Process process, std::function<void(Format)> onFormat = {},
                                                    std::string* error = nullptr);
    ~AudioCaptureStream();
    AudioCaptureStream(const AudioCaptureStream&) = delete;
    AudioCaptureStream& operator=(const AudioCaptureStream&) = delete;

    // Our node in the graph, 0 until the daemon has made it.
    std::uint32_t nodeId() const;
    Format format() const;
    bool streaming() const { return streaming_.load(); }
    bool failed() const { return failed_.load(); }

    struct Hooks;  // the stream's event side; internal
    // Hands what the data thread queued to `process` (the capture thread).
    void drain();

private:
    AudioCaptureStream() = default;
    std::shared_ptr<PipeWireSession> session_;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    Process process_;
    std::function<void(Format)> onFormat_;
    std::atomic<std::uint64_t> format_ {0};
    std::atomic<bool> streaming_ {false};
    std::atomic<bool> failed_ {false};
    std::unique_ptr<SpscRing<float>> ring_;  // data thread -> capture thread
    std::vector<float> drained_;             // capture thread only
    std::atomic<std::uint64_t> overruns_ {0};
    bool pumped_ = false;
};

} // namespace korvessa
