// Application sound for the game bus and what the default output plays for the desktop bus,
// both captured from PipeWire with links and monitors made by the studio.

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"

#include "KorvessaCore/Audio/AudioMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace korvessa {

namespace {

// Captures application sound for the game bus and the default output's sound for the desktop bus.
// startDesktop makes the first forced syncTaps, which matches running processes to the chosen
// names, rebuilds the game tap and then has restartDesktopTap leave out whatever that tap took.
// After that a session listener and changes to the chosen applications bring syncTaps back. Blocks
// reach the desk through weak pointers, while the tap bookkeeping stays on the main thread.
constexpr const char* ownBundle = "com.quillamer.korvessa";

// The exe link gives the program's file name; where it can't be read, comm serves, which Linux
// cuts to 15 characters. A process that has gone by then yields an empty name.
std::string programName(int pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) return exe.filename().string();
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Keys must equal the program's name exactly, case included. An unreadable /proc gives an empty
// list.
std::vector<int> AudioDesk::pidsFromProc(const std::set<std::string>& keys) {
    std::vector<int> pids;
    if (keys.empty()) return pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        int pid = std::atoi(name.c_str());
        if (keys.count(programName(pid))) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Runs for each captured block, so it reads only an atomic flag that followDefaultSink keeps
// current on the main thread.
void AudioDesk::ingestDesktop(std::span<const float> stereo, double rate) {
    // Our own virtual speaker as the default output carries another program's call: taking it
    // into the mix would send it back out of the virtual microphone.
    if (desktopIsStudioSpeaker_.load()) return;
    queueCaptured(KorvessaAudioBus::desktop, stereo, rate);
}

void AudioDesk::followDefaultSink() {
    auto s = session();
    desktopIsStudioSpeaker_ = s && isStudioDevice(s->defaultSinkName());
}

void AudioDesk::startDesktop() {
    if (std::getenv("KORVESSA_NO_DESKTOP_CAPTURE")) return;
    if (!feeding_.load()) return;
    auto s = ensureSession();
    if (!s) {
        onStatus(L10n::t("audio.status.noServer"));
        return;
    }
    // Must be set before syncTaps, because restartDesktopTap returns at once while it is false.
    tapsActive_ = true;
    gameCaptureReady_ = true;
    followDefaultSink();
    // Also starts the desktop's tap, which leaves out what the game tap takes.
    syncTaps(true);
    ShowTrace::say("app audio taps ready");
    watchTaps();
}

// What the default output plays, for the desktop bus; never the studio's own playback (a guest's
// return mix, the monitor), which would go back out through the virtual microphone, and never the
// programs the game bus takes, which would be heard twice.
void AudioDesk::restartDesktopTap() {
    auto s = session();
    if (!s || !tapsActive_) return;
    std::vector<std::uint32_t> leftOut;
    // Without a working game tap nothing is left out, so those programs are still heard through
    // the desktop bus.
    if (gameTap_) leftOut.assign(tapGame_.begin(), tapGame_.end());
    // Both lists come from an ordered set, so equal streams compare equal and a running tap is
    // kept without a gap.
    if (desktopTap_ && leftOut == desktopLeftOut_) return;
    // The old tap goes first, so two taps never feed the desktop bus together.
    desktopTap_.reset();
    desktopLeftOut_ = leftOut;
    // The desk owns the tap, so a strong pointer in its callback would keep the desk alive for
    // good.
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    auto tap = AudioProcessTap::make(s, AudioProcessTap::Scope::everythingButOwnPlayback(std::move(leftOut)),
                                     [weak](std::span<const float> stereo, double rate) {
                                         if (auto desk = weak.lock()) desk->ingestDesktop(stereo, rate);
                                     });
    desktopTap_ = tap ? std::move(*tap) : nullptr;
    if (!desktopTap_) ShowTrace::say("desktop audio tap failed: " + tap.error().detail);
}

void AudioDesk::setGameApps(const std::set<std::string>& keys) {
    if (keys == gameKeys_) return;
    gameKeys_ = keys;
    refreshGameAudio();
}

void AudioDesk::refreshGameAudio() {
    if (!feeding_.load() || !gameCaptureReady_) return;
    // Names chosen before capture is ready stay in gameKeys_, and startDesktop's sync picks them
    // up.
    if (tapsActive_) syncTaps(false);
}

void AudioDesk::syncTaps(bool force) {
    if (!feeding_.load()) return;
    auto s = session();
    if (!s) return;
    std::vector<int> chosenList = pidsFromProc(gameKeys_);
    std::set<int> chosen(chosenList.begin(), chosenList.end());
    // Names are matched as well as pids, so a stream whose pid isn't among the chosen ones can
    // still be taken by its bundle ID.
    std::set<std::string> chosenBundles;
    for (int pid : chosen)
        if (std::string name = programName(pid); !name.empty()) chosenBundles.insert(name);
    const int ownPid = static_cast<int>(::getpid());
    std::set<std::uint32_t> taken;
    for (const auto& process : AudioProcessTap::processes(*s)) {
        if (process.pid == ownPid) continue;
        if (!process.bundleID.empty() && startsWith(process.bundleID, ownBundle)) continue;
        if (chosen.count(process.pid)) {
            taken.insert(process.object);
            continue;
        }
        if (process.bundleID.empty()) continue;
        for (const auto& b : chosenBundles) {
            // The dot keeps the match to whole parts: "game" takes "game" and "game.helper" but
            // not "gamepad".
            if (process.bundleID == b || startsWith(process.bundleID, b + ".")) {
                taken.insert(process.object);
                break;
            }
        }
    }
    // An unchanged choice keeps its tap, but if making that tap failed, gameTap_ is null and the
    // next sync tries again.
    if (!force && taken == tapGame_ && (taken.empty() || gameTap_)) return;
    tapGame_ = taken;
    gameTap_.reset();
    if (!taken.empty()) {
        std::weak_ptr<AudioDesk> weak = weak_from_this();
        auto tap = AudioProcessTap::make(s, AudioProcessTap::Scope::ofProcesses({taken.begin(), taken.end()}),
                                         [weak](std::span<const float> stereo, double rate) {
                                             if (auto desk = weak.lock()) desk->ingestGame(stereo, rate);
                                         });
        gameTap_ = tap ? std::move(*tap) : nullptr;
        ShowTrace::say("app audio tap processes=" + std::to_string(taken.size()) + " ok=" + (gameTap_ ? "true" : "false"));
    }
    // Comes last because it reads the new tapGame_ and whether gameTap_ was made.
    restartDesktopTap();
}

void AudioDesk::watchTaps() {
    if (tapWatching_) return;
    tapWatching_ = true;
    auto s = session();
    if (!s) return;
    lastDefaultSink_ = s->defaultSinkName();
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    tapWatchToken_ = s->addListener([weak](PipeWireSession::Change change) {
        if (change != PipeWireSession::Change::nodes && change != PipeWireSession::Change::defaults) return;
        // The tap state belongs to the main thread, so the listener only posts there.
        DispatchQueue::main().async([weak, change] {
            auto desk = weak.lock();
            if (!desk) return;
            if (change == PipeWireSession::Change::defaults) {
                auto session = desk->session();
                std::string sink = session ? session->defaultSinkName() : std::string();
                desk->followDefaultSink();
                // The defaults may change while the sink's name stays the same; then no sync is
                // needed.
                if (sink == desk->lastDefaultSink_) return;
                desk->lastDefaultSink_ = sink;
                desk->scheduleTapSync(true);
            } else {
                desk->scheduleTapSync(false);
            }
        });
    });
}

void AudioDesk::scheduleTapSync(bool force) {
    if (!tapsActive_) return;
    // Each call outdates the ones still waiting, so a burst ends in one sync: calls at 0, 100 and
    // 300 ms run syncTaps once, at about 700 ms.
    std::uint64_t ticket = ++tapSyncGeneration_;
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(400), [weak, ticket, force] {
        auto desk = weak.lock();
        if (!desk || desk->tapSyncGeneration_ != ticket || !desk->tapsActive_) return;
        desk->syncTaps(force);
    });
}

} // namespace korvessa
