#pragma once
// The program as the composition root assembles it: the program state every share reads
// (output, scenes, presenter switches, source tabs, picture sources) and the program's wiring
// over it (the compositors, the program job, what is on air, the output's size, rate and
// demand, the vertical program and the large program windows). Made in two steps: the state
// with the root, the wiring once the providers it reads exist; wired with the launch's camera
// step. Main thread only.

#include "Korvessa/Controllers/ProgramState.hpp"

#include <functional>
#include <memory>

class QObject;

namespace korvessa {

class AudioAssembly;
class Connections;
class OutputsAssembly;
class ProgramParts;
class ProgramWiring;
class SceneControlAssembly;
class SettingsAssembly;
class SourcesAssembly;
class StatusLine;
class WindowAssembly;
struct ProgramProviders;
class StageFill;

class ProgramAssembly {
public:
    // The state, with nothing observing it yet.
    ProgramAssembly();
    ~ProgramAssembly();
    ProgramAssembly(const ProgramAssembly&) = delete;
    ProgramAssembly& operator=(const ProgramAssembly&) = delete;

    // The wiring over the state, drawing through both camera compositors from `providers`.
    void make(ProgramProviders providers);
    // What the program reads of the studio around it, each while `owner` (the root that holds
    // them) stands.
    struct Links {
        SourcesAssembly& sources;
        OutputsAssembly& outputs;
        AudioAssembly& audio;
        WindowAssembly& window;
        SettingsAssembly& settings;
        StatusLine& status;
        QObject& owner;
        // The studio's held activity, looked at again.
        std::function<void()> refreshActivity;
    };
    // Once made: the window, the capture slots and the outputs as the wiring reads them.
    void link(Links links);
    // The launch's camera step, in its order around the other assemblies' wiring (the
    // connections go into `links`, which the root ends before its parts go): first the
    // window's format readout follows every change of size or rate.
    void showFormat(WindowAssembly& window, Connections& links);
    // Then the remote guests' slots as picture sources, then every callback and watch of the
    // wiring; once, at launch, before the compositors start.
    void wire();
    // With the web pane wired: the idle meters show the format chosen at launch, the outputs
    // take the vertical program, and the slots hand their frames to the program and place it
    // again when displays change.
    void feed(OutputsAssembly& outputs, SourcesAssembly& sources, Connections& links);
    // Last, with the scene control and the remotes in: the providers the outputs and the
    // commands lack, reported once, and the camera service's state in the device lights.
    void reportMissing(const OutputsAssembly& outputs, const SceneControlAssembly& sceneControl);
    void showCameraState(AudioAssembly& audio);

    // The parts, for the root's wiring and for tests; the wiring is null until made and once
    // released.
    ProgramState& state() { return state_; }
    const ProgramState& state() const { return state_; }
    ProgramWiring* wiring() const { return wiring_.get(); }

    // The scene list kept from the last run, at launch, before the window's first drawing.
    void loadScenes();
    // With the board made: the web tab shown, the preview hidden, the pointer and the lens as
    // stored, and the source tabs' kinds following the pictures from now on (the connection
    // goes into `links`, which the root ends before its parts go).
    void restoreSwitches(Connections& links);

    // A source taken out of every scene (saved) and off the program, as the slots drop a lost one.
    void dropFillFromScenes(const StageFill& fill);

    // The program's wiring and the scene control over it as the other assemblies reach them,
    // each while this and `sceneControl` hold it.
    std::unique_ptr<ProgramParts> parts(const SceneControlAssembly& sceneControl) const;

    // The root's teardown, in its one order: the wiring (after the graphics); the state goes
    // with the assembly.
    void release();

private:
    ProgramState state_;
    std::unique_ptr<ProgramWiring> wiring_;
};

} // namespace korvessa
