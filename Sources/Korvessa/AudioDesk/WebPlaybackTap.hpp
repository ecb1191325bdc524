#pragma once
// The web engine plays a page's sound in its own processes, which reach PipeWire through
// pipewire-pulse. While playback is translated, their output streams are moved to a private
// null sink (so the speakers no longer hear them) whose monitor is read and handed to the
// playback bridge as tap sound that the desk plays again at the Original level. Once a second
// the set of such streams is looked at again and the tap rebuilt when it changed.

#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvessa {

class PumpedCapture;
class PipeWireSession;
class PlaybackBridge;

class WebPlaybackTap {
public:
    static WebPlaybackTap& shared();
    explicit WebPlaybackTap(PlaybackBridge& bridge);
    ~WebPlaybackTap();
    WebPlaybackTap(const WebPlaybackTap&) = delete;
    WebPlaybackTap& operator=(const WebPlaybackTap&) = delete;

    static constexpr const char* sinkName = "korvessa-web-tap";

    // What the tap is doing, in the user's words; main thread.
    Signal<const std::string&> onStatus;

    // Main thread. Starts watching, or looks again at once when already started.
    void start();
    // Main thread. Stops watching; the streams go back to where the session manager puts them.
    void stop();
    bool started() const { return started_; }
    // The output stream nodes the tap holds now, ascending.
    const std::vector<std::uint32_t>& watched() const { return watched_; }

    // Whether `pid` is this process's descendant, at most 8 steps up its parents.
    static bool belongsTo(pid_t pid, pid_t app);
    // The program file of `pid` looks like the web engine's (empty: unreadable).
    static bool isWebEngineProgram(const std::string& executable);

    // One watch step (main thread); tests call it instead of waiting for the timer.
    void refresh();

private:
    std::vector<std::uint32_t> webStreams() const;
    void tearDown();
    void report(const std::string& text);
    void move(std::uint32_t stream, bool toTap);

    PlaybackBridge& bridge_;
    std::shared_ptr<PipeWireSession> session_;
    std::shared_ptr<void> sink_;  // the null sink's proxy, destroyed with it
    std::unique_ptr<PumpedCapture> capture_;
    std::vector<std::uint32_t> watched_;
    bool started_ = false;
    bool reportedWait_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::function<void()>> ticker_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
