#pragma once
// Captures the sound other programs play, as interleaved stereo float with its rate: either
// the output streams of chosen programs (our capture stream linked to their ports by us), or
// everything the default output plays (its monitor).

#include "Platform/Expected.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

class PumpedCapture;
class PipeWireSession;

class AudioProcessTap {
public:
    struct Scope {
        enum Kind { processes, allExcept } kind = allExcept;
        std::vector<std::uint32_t> objects;  // output stream nodes
        // Everything but what this process plays: while it plays, the other programs' output
        // streams are taken instead of the default output's monitor. Streams named in `objects`
        // are left out too (then it is always the streams, never the monitor).
        bool leavesOutOwnPlayback = false;
        static Scope ofProcesses(std::vector<std::uint32_t> ids) { return {processes, std::move(ids)}; }
        static Scope everythingExcept(std::vector<std::uint32_t> ids) { return {allExcept, std::move(ids)}; }
        static Scope everythingButOwnPlayback(std::vector<std::uint32_t> ids = {}) { return {allExcept, std::move(ids), true}; }
    };
    // Blocks of interleaved stereo and their rate, on the capture pump thread ("korvessa.pump").
    using Handler = std::function<void(std::span<const float> stereo, double rate)>;

    struct Process {
        std::uint32_t object = 0;  // the output stream node
        int pid = 0;
        std::string bundleID;      // application id, or the program's file name
        bool operator==(const Process&) const = default;
    };
    static std::vector<Process> processes(const PipeWireSession& session);
    static std::string defaultOutputUID(const PipeWireSession& session);

    // The error when the capture cannot start.
    static Expected<std::unique_ptr<AudioProcessTap>> make(std::shared_ptr<PipeWireSession> session, Scope scope,
                                                           Handler handler);
    ~AudioProcessTap();
    AudioProcessTap(const AudioProcessTap&) = delete;
    AudioProcessTap& operator=(const AudioProcessTap&) = delete;

    void stop();
    std::size_t linkCount() const;

    // Interleaved `channels`-channel float to stereo: mono doubled, extra channels dropped.
    static void toStereo(std::span<const float> samples, std::uint32_t channels, std::vector<float>& out);

private:
    AudioProcessTap() = default;
    void relink();

    std::shared_ptr<PipeWireSession> session_;
    Scope scope_;
    Handler handler_;
    std::unique_ptr<PumpedCapture> stream_;
    std::shared_ptr<void> listenerToken_;
    struct Alive {
        std::mutex lock;
        AudioProcessTap* tap = nullptr;
    };
    std::shared_ptr<Alive> alive_;
    mutable std::mutex linksLock_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<void>> links_;
    std::vector<float> scratch_;
};

} // namespace korvessa
