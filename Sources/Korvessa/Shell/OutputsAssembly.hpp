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

class QObject;

namespace korvessa {

class AudioAssembly;
class AudioDesk;
class LifetimeGuard;
class OutputControl;
class ProgramAssembly;
class RecordCountdown;
class SettingsAssembly;
class ShowRecorder;
class ShowStreamer;
class SourcesAssembly;
class WindowAssembly;

class OutputsAssembly {
public:
    // What a quit that waited for a recording's save asks of the root once the save is over.
    class Quit {
    public:
        virtual ~Quit() = default;
        virtual void replyToQuit() = 0;
    };
    // What the outputs read of the studio around them, each while `owner` (the root that holds
    // them) stands: the outputs may outlive the root at quit.
    struct Links {
        ProgramAssembly& program;
        SourcesAssembly& sources;
        WindowAssembly& window;  // the main window, which the folder question opens over
        SettingsAssembly& settings;
        AudioAssembly& audio;
        Quit& quit;
        QObject& owner;
    };

    // The recorder and the streamer.
    OutputsAssembly();
    ~OutputsAssembly();
    OutputsAssembly(const OutputsAssembly&) = delete;
    OutputsAssembly& operator=(const OutputsAssembly&) = delete;

    // The countdown and the controls over the recorder and the streamer, with `desk`'s sound.
    void makeControls(const std::shared_ptr<AudioDesk>& desk);
    // What the controls read of the program, the settings window and the shell.
    void link(Links links);
    // A stream or a recording that breaks off by itself is ended, while `lifetime` lasts.
    void hearInterruptions(const LifetimeGuard& lifetime);

    // At launch, before the first window: the recordings window's cut editor, and the work
    // files of an export a crash interrupted cleared away.
    void installCutEditor();

    // A new language: the controls' windows and bars.
    void languageChanged();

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
