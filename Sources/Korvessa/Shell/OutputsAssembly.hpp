#pragma once
// The studio's outputs as the composition root assembles them: the recorder, the streamer, the
// record countdown and the output controls over them (recording, streaming, replay, marks, the
// away screen, the teleprompter, the virtual camera and the output windows), with the state the
// quit looks at and what the outputs read of the program, the settings window and the shell.
// Made in two steps around the sound (the recorder and the streamer before it, the controls
// over the desk after the capture slots). Main thread only, but for the flags.

#include "Korvessa/Controllers/OutputFlags.hpp"
#include "Platform/Signal.hpp"

#include <atomic>
#include <memory>

class QWidget;

namespace korvessa {

class AudioDesk;
class CameraSlots;
class LifetimeGuard;
class OutputControl;
class ProgramState;
class ProgramWiring;
class RecordCountdown;
class SettingsAssembly;
class ShowRecorder;
class ShowStreamer;

class OutputsAssembly {
public:
    // What the outputs read of the studio around them; each answer is null (or does nothing)
    // once its part, or the studio, is gone: the outputs may outlive the root at quit.
    class Studio {
    public:
        virtual ~Studio() = default;
        virtual const ProgramState* state() const = 0;
        virtual ProgramWiring* program() const = 0;
        virtual CameraSlots* cameras() const = 0;
        // The main window, which the folder question opens over.
        virtual QWidget* window() const = 0;
        virtual SettingsAssembly* settings() const = 0;
        virtual void replyToQuit() = 0;
        virtual void refreshMixerViews() = 0;
    };

    // The recorder and the streamer.
    OutputsAssembly();
    ~OutputsAssembly();
    OutputsAssembly(const OutputsAssembly&) = delete;
    OutputsAssembly& operator=(const OutputsAssembly&) = delete;

    // The countdown and the controls over the recorder and the streamer, with `desk`'s sound.
    void makeControls(const std::shared_ptr<AudioDesk>& desk);
    // What the controls read of the program, the settings window and the shell.
    void link(std::shared_ptr<Studio> studio);
    // A stream or a recording that breaks off by itself is ended, while `lifetime` lasts.
    void hearInterruptions(const LifetimeGuard& lifetime);

    // The parts, for the root's wiring and for tests; the controls are null until made.
    ShowRecorder& recorder() const { return *recorder_; }
    ShowStreamer& streamer() const { return *streamer_; }
    RecordCountdown* countdown() const { return countdown_.get(); }
    const std::shared_ptr<OutputControl>& control() const { return control_; }

    // The state the quit looks at; the controls move it. Phase and streaming are also read on
    // the audio mix thread.
    std::atomic<RecordPhase>& recordPhase() { return recordPhase_; }
    std::atomic<bool>& streaming() { return streaming_; }
    bool& savingRecording() { return savingRecording_; }
    bool& quitAfterSave() { return quitAfterSave_; }

    // The root's teardown, in its one order: the controls, the countdown, the streamer, the
    // recorder; the flags go with the assembly.
    void release();

private:
    std::atomic<RecordPhase> recordPhase_ {RecordPhase::idle};
    bool savingRecording_ = false;
    bool quitAfterSave_ = false;
    std::atomic<bool> streaming_ {false};
    std::unique_ptr<ShowRecorder> recorder_;
    std::unique_ptr<ShowStreamer> streamer_;
    std::unique_ptr<RecordCountdown> countdown_;
    std::shared_ptr<OutputControl> control_;
    Connection streamInterrupted_;  // a live stream's failure ends it in the control
};

} // namespace korvessa
