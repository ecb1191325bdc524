/*
 * Registers one object with an AppPlayback as the listener for three kinds of sound and passes
 * each call on, arguments unchanged, to the matching std::function. Construction attaches it and
 * destruction detaches it through the stored reference, so the bridge has to outlive it.
 */
#pragma once
// The bridge's program, timed media and untranslated sound handed to functions a test sets
// before sound flows; the bridge calls them while this lives.

#include "Korvessa/AudioDesk/AppPlayback.hpp"

#include <functional>
#include <span>

namespace korvessa::test {

class PlaybackHeard final : public AppPlayback::ProgramListener,
                            public AppPlayback::TimedMediaListener,
                            public AppPlayback::UntranslatedListener {
public:
    explicit PlaybackHeard(AppPlayback& bridge) : bridge_(bridge) {
        bridge_.setProgramListener(this);
        bridge_.setTimedMediaListener(this);
        bridge_.setUntranslatedListener(this);
    }
    ~PlaybackHeard() override {
        // The body runs before the members are destroyed, so the functions still exist while the
        // listeners are dropped.
        bridge_.dropProgramListener(this);
        bridge_.dropTimedMediaListener(this);
        bridge_.dropUntranslatedListener(this);
    }
    // The bridge holds this object's address, and a copy's address would not have been registered.
    PlaybackHeard(const PlaybackHeard&) = delete;
    PlaybackHeard& operator=(const PlaybackHeard&) = delete;

    std::function<void(std::span<const float> stereo, double rate, KorvessaAudioBus bus)> program;
    std::function<void(std::span<const float> stereo, double rate, double mediaStart)> timedMedia;
    std::function<void(std::span<const float> stereo, double rate, bool replayOriginal)> untranslated;

private:
    void programSound(std::span<const float> stereo, double rate, KorvessaAudioBus bus) override {
        // Calling an empty std::function throws, so a kind of sound the test left unset is
        // skipped.
        if (program) program(stereo, rate, bus);
    }
    void timedMediaSound(std::span<const float> stereo, double rate, double mediaStart) override {
        if (timedMedia) timedMedia(stereo, rate, mediaStart);
    }
    void untranslatedSound(std::span<const float> stereo, double rate, bool replayOriginal) override {
        if (untranslated) untranslated(stereo, rate, replayOriginal);
    }

    AppPlayback& bridge_;
};

} // namespace korvessa::test
