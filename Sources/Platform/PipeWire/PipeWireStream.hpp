#pragma once
// One PipeWire audio stream, capture or playback, in 32-bit float interleaved samples: the one
// way the studio, the guest client and the virtual audio device make a stream. The real-time
// rule is built in: PipeWire's data thread only hands each buffer to a Receiver (capture) or a
// Renderer (playback), or copies it out of the stream's own ring (playback of what the owner
// pushes). A Receiver or Renderer runs on that data thread: it copies into or out of memory
// allocated before the stream started, may do fixed-cost arithmetic on the block and may wake
// a thread; it takes no lock, allocates nothing and makes no other system call.
//
// A stream lives on a core: a session's, a connection of its own, or the one a PipeWire module
// runs on. Calls into PipeWire hold the host's thread loop lock; a host without a thread loop
// (a module) is called from its loop already. Built without exceptions or run-time type
// information, so the audio server's module shares it.

#include "Platform/Expected.hpp"
#include "Platform/SpscRing.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct pw_core;
struct pw_stream;
struct pw_thread_loop;

namespace korvessa {

class PipeWireStream {
public:
    struct Format {
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        bool operator==(const Format&) const = default;
    };
    // The stream's clock at the current cycle: `ticks` in units of `rateNum / rateDenom` seconds.
    struct Timing {
        std::uint64_t ticks = 0;
        std::uint32_t rateNum = 0, rateDenom = 0;
    };
    enum class State { connecting, paused, streaming, error, unconnected };

    // Capture: the data thread hands each buffer over.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual void received(std::span<const float> samples, std::uint32_t frames, Format format) noexcept = 0;
    };
    // Playback: the data thread asks for each buffer's frames (all of `samples`; silence where
    // there are none).
    class Renderer {
    public:
        virtual ~Renderer() = default;
        virtual void render(std::span<float> samples, std::uint32_t frames, Format format) noexcept = 0;
    };

    struct Host {
        pw_core* core = nullptr;
        pw_thread_loop* loop = nullptr;  // none: the caller runs on the core's loop
    };

    struct Options {
        std::string name;          // the stream's name (the node name when none is given)
        std::string nodeName;      // our node's name in the graph
        std::string description;
        std::string mediaRole = "Production";
        std::string mediaClass;    // none: the stream's own class
        std::string target;        // node name to capture from or play to (empty: none / the default)
        bool autoconnect = true;   // false: the owner makes the links
        bool captureSink = false;  // capture: read the target sink's monitor (the default sink without one)
        bool dontReconnect = false;  // stay unlinked when the target goes away
        std::uint32_t channels = 2;  // 0: whatever the target has
        std::uint32_t rate = 48000;  // 0: whatever the graph runs at
        std::string latency;         // node.latency, "480/48000"
        std::string nodeRate;        // node.rate, "1/48000"
        // Kept out of the session manager's sight: no class it offers to other programs (no
        // listing, no target for their streams), ports set up by the stream itself, no monitor
        // ports to record from. Only links the owner makes reach it.
        bool privateNode = false;
        // More node properties, as key and value.
        std::vector<std::pair<std::string, std::string>> properties;
        // Playback of pushed sound: the ring's length.
        double bufferSeconds = 2;
        // Playback of a live feed (a monitor): what waits beyond this many seconds is dropped,
        // oldest first, so a late start or a stall never leaves the sound behind for good.
        // 0: everything pushed plays.
        double liveSeconds = 0;
        // On the core's loop thread (never the data thread).
        std::function<void(Format)> onFormat;
        std::function<void(State, const char* error)> onState;
    };

    // Capture into `receiver`, which must outlive the stream. The error when PipeWire refuses it.
    static Expected<std::unique_ptr<PipeWireStream>> capture(const Host& host, const Options& options, Receiver& receiver);
    // Playback from `renderer`, which must outlive the stream.
    static Expected<std::unique_ptr<PipeWireStream>> play(const Host& host, const Options& options, Renderer& renderer);
    // Playback of what the owner pushes (interleaved, of `channels` channels).
    static Expected<std::unique_ptr<PipeWireStream>> play(const Host& host, const Options& options);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Pushed playback, one feeding thread: appends what fits in the ring (whole frames).
    void push(std::span<const float> interleaved);
    // Any thread: what was pushed before is not played.
    void clear();
    std::size_t queuedFrames() const;

    // Our node in the graph, 0 until the daemon has made it.
    std::uint32_t nodeId() const;
    // The format the daemon settled on; 0 rate and channels until it has.
    Format format() const;
    bool streaming() const { return streaming_.load(); }
    bool failed() const { return failed_.load(); }
    // The data thread, inside a Receiver or Renderer: the current cycle's clock.
    std::optional<Timing> timing() const noexcept;

    struct Hooks;  // the stream's event side; internal

private:
    PipeWireStream() = default;
    static Expected<std::unique_ptr<PipeWireStream>> make(const Host& host, const Options& options, bool playback,
                                                          Receiver* receiver, Renderer* renderer);

    Host host_;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    Receiver* receiver_ = nullptr;
    Renderer* renderer_ = nullptr;
    std::unique_ptr<SpscRing<float>> ring_;  // pushed playback
    std::uint32_t pushedChannels_ = 2;
    std::size_t liveSamples_ = 0;  // 0: no bound
    std::atomic<std::uint64_t> discardUntil_ {0};
    std::function<void(Format)> onFormat_;
    std::function<void(State, const char*)> onState_;
    std::atomic<std::uint64_t> format_ {0};
    std::atomic<bool> streaming_ {false};
    std::atomic<bool> failed_ {false};
};

} // namespace korvessa
