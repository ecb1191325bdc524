/*
 * Finds the ports that carry the wanted sound and links them to a private capture stream, whose
 * blocks reach the handler as stereo. make() opens the stream, registers a session listener and
 * calls relink(); later changes of nodes, ports or defaults queue further relink() calls on a
 * dispatch queue. relink() works out the wanted source ports anew each time and brings links_ into
 * line with them. stop() undoes this in a fixed order: listener, queued work, links, stream.
 */
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "Platform/PipeWire/PumpedCapture.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"

#include "Platform/DispatchQueue.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <unistd.h>
#include <utility>

namespace korvessa {

std::vector<AudioProcessTap::Process> AudioProcessTap::processes(const PipeWireSession& session) {
    std::vector<Process> out;
    for (const auto& node : session.nodes()) {
        if (!node.isOutputStream()) continue;
        out.push_back({node.id, node.processId, node.appId.empty() ? node.binary : node.appId});
    }
    return out;
}

std::string AudioProcessTap::defaultOutputUID(const PipeWireSession& session) {
    return session.defaultSinkName();
}

void AudioProcessTap::toStereo(std::span<const float> samples, std::uint32_t channels, std::vector<float>& out) {
    // Zero channels count as one, which keeps the division below defined. Samples that don't fill
    // a frame are dropped: 7 samples in 2 channels give 3 frames. With 3 channels, samples 0 to 5
    // become 0, 1, 3, 4.
    std::size_t c = std::max<std::uint32_t>(channels, 1);
    std::size_t frames = samples.size() / c;
    out.resize(frames * 2);
    for (std::size_t k = 0; k < frames; ++k) {
        float l = samples[k * c];
        out[2 * k] = l;
        out[2 * k + 1] = c > 1 ? samples[k * c + 1] : l;
    }
}

namespace {
// Numbers the node names, so that taps of one process don't share one.
std::atomic<int> tapCounter {0};
}

Expected<std::unique_ptr<AudioProcessTap>> AudioProcessTap::make(std::shared_ptr<PipeWireSession> session, Scope scope,
                                                                 Handler handler) {
    if (!session) return Error {"tap.noSession", "tap no-session"};
    std::unique_ptr<AudioProcessTap> tap(new AudioProcessTap());
    tap->session_ = session;
    tap->scope_ = std::move(scope);
    tap->handler_ = std::move(handler);
    // Room for 4096 stereo frames before toStereo has to allocate on the pump thread.
    tap->scratch_.reserve(8192);

    PipeWireStream::Options options;
    options.nodeName = "korvessa.tap." + std::to_string(tapCounter.fetch_add(1));
    options.description = "Korvessa Audio Tap";
    // The tap is the studio's own: no other program lists it, records from it or plays into
    // it. So nothing links it but us: to the chosen programs' output streams, or for
    // everything to the default output's monitor (following the default).
    options.privateNode = true;
    options.autoconnect = false;
    options.dontReconnect = true;
    AudioProcessTap* raw = tap.get();
    auto stream = PumpedCapture::open(
        session->host(), options,
        [raw](std::span<const float> samples, std::uint32_t, PipeWireStream::Format format) {
            // Stereo goes through without a copy. Other layouts go by way of scratch_, so the
            // handler's span lasts only until the next block.
            if (format.channels == 2) {
                raw->handler_(samples, format.rate);
                return;
            }
            toStereo(samples, format.channels, raw->scratch_);
            raw->handler_(raw->scratch_, format.rate);
        });
    if (!stream) return Error {stream.error().code, "tap " + stream.error().detail};
    tap->stream_ = std::move(*stream);
    // Links follow the targets' ports as they appear; the work leaves the loop thread.
    tap->alive_ = std::make_shared<Alive>();
    tap->alive_->tap = raw;
    // The listener and its queued task hold the tap weakly, so neither keeps it alive nor touches
    // it once it has gone.
    std::weak_ptr<Alive> weakAlive = tap->alive_;
    tap->listenerToken_ = session->addListener([weakAlive](PipeWireSession::Change change) {
        // Starting or stopping a node moves no port; a changed default must get through, as the
        // monitor to link changes with it.
        if (change == PipeWireSession::Change::state) return;
        DispatchQueue::global(QoS::userInitiated).async([weakAlive] {
            auto alive = weakAlive.lock();
            if (!alive) return;
            std::lock_guard guard(alive->lock);
            if (alive->tap) alive->tap->relink();
        });
    });
    // Gives the new stream's node and ports time to reach the session's tables. If they come
    // later, relink() returns early and the listener calls it again.
    session->roundTrip();
    tap->relink();
    return tap;
}

AudioProcessTap::~AudioProcessTap() {
    stop();
}

void AudioProcessTap::stop() {
    // Resetting the token prevents new calls, but a relink() may be queued or running. Taking
    // alive_->lock waits for a running one, and the null pointer turns later ones away. Only then
    // can links and stream go. A second stop() finds nothing left to do, and alive_ is null when
    // make() failed early.
    listenerToken_.reset();
    if (alive_) {
        std::lock_guard guard(alive_->lock);
        alive_->tap = nullptr;
    }
    {
        std::lock_guard guard(linksLock_);
        links_.clear();
    }
    stream_.reset();
}

std::size_t AudioProcessTap::linkCount() const {
    std::lock_guard guard(linksLock_);
    return links_.size();
}

void AudioProcessTap::relink() {
    if (!stream_) return;
    std::uint32_t self = stream_->stream().nodeId();
    // No node id yet, so there is nothing to link to.
    if (self == 0) return;
    auto ours = session_->ports(self);
    std::map<std::string, std::uint32_t> inputs;
    for (const auto& p : ours)
        if (!p.output) inputs[p.channel] = p.id;
    if (inputs.empty()) return;
    std::vector<std::uint32_t> targets;
    const int ownPid = static_cast<int>(::getpid());
    const auto playing = processes(*session_);
    // One stream of this process is enough to switch from the monitor to single streams; when it
    // ends, the next relink() switches back.
    const bool ownPlays = scope_.leavesOutOwnPlayback &&
                          std::any_of(playing.begin(), playing.end(), [&](const Process& p) { return p.pid == ownPid; });
    // Everything, with nothing left out, is what the default output plays: its monitor ports.
    const bool wholeOutput = scope_.kind == Scope::allExcept && scope_.objects.empty() && !ownPlays;
    const auto leftOut = [&](std::uint32_t object) {
        return std::find(scope_.objects.begin(), scope_.objects.end(), object) != scope_.objects.end();
    };
    if (ownPlays) {
        // The monitor would carry our own playback back in: the other programs' streams instead.
        for (const Process& process : playing)
            if (process.object != self && process.pid != ownPid && !leftOut(process.object)) targets.push_back(process.object);
    } else if (scope_.kind == Scope::processes) {
        // Ids are taken as given: a node that has gone has no ports and adds no links.
        targets = scope_.objects;
    } else if (wholeOutput) {
        if (auto sink = session_->nodeNamed(session_->defaultSinkName()); sink && sink->id != self) targets.push_back(sink->id);
    } else {
        for (const Process& process : processes(*session_))
            if (process.object != self && !leftOut(process.object)) targets.push_back(process.object);
    }
    std::vector<std::pair<std::uint32_t, std::vector<PwPortInfo>>> sources;
    for (std::uint32_t target : targets) {
        std::vector<PwPortInfo> taken;
        // One flag picks both ways: the sink's monitor ports for the whole output, otherwise a
        // stream's own output ports.
        for (const PwPortInfo& port : session_->ports(target))
            if (port.output && port.monitor == wholeOutput) taken.push_back(port);
        sources.emplace_back(target, std::move(taken));
    }
    // Held while link() and the links' destructors take the loop lock, so this must not run on the
    // loop thread, which already has that lock: two threads could wait for each other.
    std::lock_guard guard(linksLock_);
    // Links whose source port has gone or is no longer a target (the default output changed):
    // PipeWire hands a gone port's id out again, and a stale entry would keep a new port from
    // being linked.
    std::set<std::uint32_t> live;
    for (const auto& [target, ports] : sources)
        for (const auto& port : ports) live.insert(port.id);
    // Erasing an entry drops our reference to its link, which takes the link down.
    std::erase_if(links_, [&](const auto& entry) { return !live.count(entry.first.first); });
    for (const auto& [target, ports] : sources) {
        for (const auto& port : ports) {
            std::vector<std::uint32_t> into;
            // A mono source feeds both sides. Other channels go to the input of the same name, and
            // one without a match, such as RL on a stereo stream, stays unlinked.
            if (port.channel == "MONO") {
                for (const char* c : {"FL", "FR"})
                    if (auto it = inputs.find(c); it != inputs.end()) into.push_back(it->second);
            } else if (auto it = inputs.find(port.channel); it != inputs.end()) {
                into.push_back(it->second);
            }
            for (std::uint32_t in : into) {
                auto key = std::make_pair(port.id, in);
                // Existing links are kept, so repeated calls don't interrupt the sound.
                if (links_.count(key)) continue;
                // A failed link isn't stored, so the next relink() tries it again.
                if (auto link = session_->link(target, port.id, self, in)) links_[key] = link;
            }
        }
    }
}

} // namespace korvessa
