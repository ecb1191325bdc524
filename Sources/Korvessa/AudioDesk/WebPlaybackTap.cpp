/*
 * Sends the playback of this process's web engine into a null sink of its own, reads that sink
 * back and pushes the sound to the bridge as stereo. A one-second ticker on the main queue runs
 * refresh(), which lists the matching streams and rebuilds sink, reader and routing when the list
 * changes. watched_ holds the ids that were moved; tearDown() needs it to send them back, so it is
 * cleared only afterwards.
 */
#include "Korvessa/AudioDesk/WebPlaybackTap.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Platform/PipeWire/PumpedCapture.hpp"
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace korvessa {

namespace {

// The parent of `pid` from /proc (0 when unknown). The name in the stat line may hold spaces
// and parentheses, so the fields are read after its last ')'.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // For "42 (web (x)) S 17 ..." the text after the last ')' is " S 17 ...", which gives state S
    // and parent 17.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return rest ? parent : 0;
}

std::string programOf(pid_t pid) {
    std::array<char, 1024> path {};
    const auto link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    // readlink() writes no terminating zero, so the string takes its length from n. A failed read
    // gives an empty name, which matches no engine.
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

} // namespace

WebPlaybackTap& WebPlaybackTap::shared() {
    static WebPlaybackTap tap(AppPlayback::shared());
    return tap;
}

WebPlaybackTap::WebPlaybackTap(PlaybackBridge& bridge) : bridge_(bridge) {}

WebPlaybackTap::~WebPlaybackTap() {
    started_ = false;
    tearDown();
}

bool WebPlaybackTap::belongsTo(pid_t pid, pid_t app) {
    std::set<pid_t> visited;
    pid_t current = pid;
    // Climbs from parent to parent. With app 100 and the chain 300, 200, 100, the first step reads
    // parent 200 and the second reads 100 and returns true. Eight steps, the visited set and the
    // stop below pid 2 bound the walk.
    for (int step = 0; step < 8; ++step) {
        if (current == app) return true;
        if (current < 2 || !visited.insert(current).second) return false;
        const pid_t parent = parentOf(current);
        if (parent == app) return true;
        if (parent < 2 || parent == current) return false;
        current = parent;
    }
    return false;
}

bool WebPlaybackTap::isWebEngineProgram(const std::string& executable) {
    for (const char* part : {"WebEngine", "Chromium", "chrome", "WebContent"})
        if (executable.find(part) != std::string::npos) return true;
    return false;
}

std::vector<std::uint32_t> WebPlaybackTap::webStreams() const {
    std::vector<std::uint32_t> out;
    if (!session_) return out;
    const pid_t self = ::getpid();
    for (const PwNodeInfo& node : session_->nodes()) {
        if (!node.isOutputStream() || node.processId <= 0) continue;
        const auto pid = static_cast<pid_t>(node.processId);
        // The engine may play from inside this process; the studio's own sound never goes
        // through the PulseAudio server.
        const bool ours = pid == self ? node.clientApi == "pipewire-pulse"
                                      : belongsTo(pid, self) && (isWebEngineProgram(programOf(pid)) || node.running);
        // A descendant's idle stream counts only if its program looks like the web engine; a
        // running one counts whatever the program is called.
        if (ours) out.push_back(node.id);
    }
    // Sorted so that refresh() can compare the list with watched_ directly; a mere change of node
    // order then causes no rebuild.
    std::sort(out.begin(), out.end());
    return out;
}

void WebPlaybackTap::start() {
    // A repeated start refreshes at once and adds no second ticker.
    if (started_) {
        refresh();
        return;
    }
    started_ = true;
    reportedWait_ = false;
    // Ties each ticker to its start. If this start takes 5, stop() makes it 6 and the next start
    // 7, so a tick left over from 5 ends itself although started_ is true again.
    const std::uint64_t generation = ++generation_;
    const LifetimeGuard::Token alive = lifetime_.token();
    // ticker_ owns the function, which refers to itself only weakly; a strong reference would be a
    // cycle that never frees it.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, alive, generation, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        if (!alive || !started_ || generation != generation_) return;
        refresh();
        // Queued after refresh() has returned, so slow refreshes do not pile up ticks.
        if (auto next = weakTick.lock()) DispatchQueue::main().asyncAfter(std::chrono::seconds(1), *next);
    };
    ticker_ = tick;
    refresh();
    DispatchQueue::main().asyncAfter(std::chrono::seconds(1), *tick);
}

void WebPlaybackTap::stop() {
    started_ = false;
    ++generation_;
    ticker_.reset();
    tearDown();
    watched_.clear();
}

void WebPlaybackTap::refresh() {
    if (!session_) {
        // A failed connection leaves session_ empty, so the next tick tries again.
        auto connected = PipeWireSession::connect();
        if (!connected) {
            report(L10n::t("translate.webTap.noSound", connected.error().detail));
            return;
        }
        session_ = std::move(*connected);
    }
    session_->roundTrip(500);
    const std::vector<std::uint32_t> streams = webStreams();
    if (streams.empty()) {
        if (capture_) tearDown();
        watched_.clear();
        // The engine stops a muted page's stream; its sound then comes by the page itself, and
        // nothing is waited for.
        if (!reportedWait_ && !bridge_.pageHeard()) {
            reportedWait_ = true;
            report(L10n::t("translate.webTap.waiting"));
        }
        return;
    }
    reportedWait_ = false;
    // watched_ is filled only at the end of a successful build, so after a failed one the lists
    // differ and the next tick builds again. Going from {41, 57} to {41, 57, 60} also rebuilds
    // everything.
    if (streams == watched_ && capture_) return;
    tearDown();
    watched_.clear();

    pw_proxy* proxy = nullptr;
    {
        // PipeWire objects may be used off the loop thread only while the loop is locked.
        PipeWireSession::Locked locked(*session_);
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, sinkName, PW_KEY_NODE_DESCRIPTION,
            "Korvessa Web Audio", PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "FL,FR", PW_KEY_NODE_VIRTUAL, "true",
            // Never the one the session manager picks for other programs.
            "priority.session", "0", "priority.driver", "0", PW_KEY_OBJECT_LINGER, "false", nullptr);
        proxy = static_cast<pw_proxy*>(
            pw_core_create_object(session_->core(), "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
    }
    if (!proxy) {
        report(L10n::t("translate.webTap.noSink"));
        return;
    }
    // The deleter runs wherever the last reference goes, so it takes the loop lock itself. It
    // holds the session weakly and does nothing once that is gone.
    sink_ = std::shared_ptr<void>(proxy, [weak = std::weak_ptr<PipeWireSession>(session_)](void* p) {
        if (auto session = weak.lock()) {
            PipeWireSession::Locked locked(*session);
            pw_proxy_destroy(static_cast<pw_proxy*>(p));
        }
    });
    session_->roundTrip();
    // Creation is asynchronous: a returned proxy does not yet mean the server made the node. Only
    // its name in the list after the round trip proves that.
    if (!session_->nodeNamed(sinkName)) {
        tearDown();
        report(L10n::t("translate.webTap.noSink"));
        return;
    }
    PipeWireStream::Options options;
    options.nodeName = "korvessa-web-tap-reader";
    options.description = "Korvessa Web Audio";
    options.target = sinkName;
    options.captureSink = true;
    // If the sink vanishes, the reader must not be linked to some other device and feed that sound
    // to the bridge.
    options.dontReconnect = true;
    options.channels = 2;
    options.rate = 48000;
    // The callback captures the bridge and its own reused buffer, not the tap, so it touches none
    // of the state refresh() changes.
    PlaybackBridge* bridge = &bridge_;
    auto capture = PumpedCapture::open(
        session_->host(), options,
        [bridge, stereo = std::vector<float>()](std::span<const float> samples, std::uint32_t, PipeWireStream::Format format) mutable {
            if (format.rate == 0) return;
            AudioProcessTap::toStereo(samples, format.channels, stereo);
            if (!stereo.empty()) bridge->push(stereo, format.rate, true);
        });
    capture_ = capture ? std::move(*capture) : nullptr;
    if (!capture_) {
        tearDown();
        report(L10n::t("translate.webTap.noListen", capture.error().detail));
        return;
    }
    // Moved last, once the reader is open; earlier, the page's sound would vanish into a sink
    // nobody reads.
    for (std::uint32_t stream : streams) move(stream, true);
    watched_ = streams;
    report(L10n::t("translate.webTap.running"));
}

// For stream 57, toTap runs "pw-metadata -n default 57 target.object" followed by the sink's name;
// the way back runs "pw-metadata -n default -d 57 target.object".
void WebPlaybackTap::move(std::uint32_t stream, bool toTap) {
    // The session manager moves a stream whose target is set in its "default" metadata, and
    // puts it back where it belongs once the entry goes.
    std::vector<std::string> arguments {"pw-metadata", "-n", "default"};
    if (!toTap) arguments.push_back("-d");
    arguments.push_back(std::to_string(stream));
    arguments.push_back("target.object");
    if (toTap) arguments.push_back(sinkName);
    ChildProcess::run(arguments, {}, std::chrono::seconds(5));
}

void WebPlaybackTap::tearDown() {
    // The streams go back before the reader and sink are dropped, so none is left targeting a sink
    // that no longer exists.
    for (std::uint32_t stream : watched_) move(stream, false);
    capture_.reset();
    sink_.reset();
}

void WebPlaybackTap::report(const std::string& text) {
    onStatus(text);
}

} // namespace korvessa
