/*
 * Turns the session's node and run-state changes into two flags, one for the microphone and one
 * for the speaker, and raises onChange when either flips. start() hooks the listener and takes a
 * first reading; later changes hop from the loop thread to the main queue and end in the same
 * refresh().
 */
#include "Korvessa/AudioDesk/VirtualAudioActivity.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"

#include "Platform/DispatchQueue.hpp"

namespace korvessa {

VirtualAudioActivity::VirtualAudioActivity(std::shared_ptr<PipeWireSession> session) : session_(std::move(session)) {}

VirtualAudioActivity::~VirtualAudioActivity() {
    // Ends the tokens start() handed out, so a refresh still queued on the main queue finds its
    // token dead and leaves the destroyed object alone.
    lifetime_.end();
}

void VirtualAudioActivity::start() {
    if (started_) return;
    started_ = true;
    if (session_) {
        const LifetimeGuard::Token alive = lifetime_.token();
        // The node list and run states arrive on the loop thread; the decision is made on main.
        listener_ = session_->addListener([this, alive](PipeWireSession::Change change) {
            if (change != PipeWireSession::Change::nodes && change != PipeWireSession::Change::state) return;
            DispatchQueue::main().async([this, alive] {
                if (alive) refresh();
            });
        });
    }
    refresh();
}

void VirtualAudioActivity::refresh() {
    auto running = [&](const char* name) {
        // Without a session, or with no node of that name, the device counts as not in use.
        if (!session_) return false;
        auto node = session_->nodeNamed(name);
        return node && node->running;
    };
    bool mic = running(VirtualAudioDevices::kMicrophoneUid);
    bool speaker = running(VirtualAudioDevices::kSpeakerUid);
    if (mic == micInUse && speaker == speakerInUse) return;
    micInUse = mic;
    speakerInUse = speaker;
    ShowTrace::say(std::string("virtual audio in use mic=") + (mic ? "true" : "false") +
                    " speaker=" + (speaker ? "true" : "false"));
    onChange();
}

} // namespace korvessa
