#pragma once
// The studio's capture and media sources as the composition root assembles them: the camera
// slots, the screen slots (with the studio's own windows left out of their captures) and the
// media tabs' sessions, panels, picture and sound. Made in two steps around the outputs (the
// slots before them, the media tabs once the decks exist, before the program reads them).
// Main thread only.

#include "KorvessaCore/Scene/StageFill.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvessa {

class AudioAssembly;
class AudioDesk;
class CameraSlots;
class LifetimeGuard;
class MediaWiring;
class OutputsAssembly;
class ProgramAssembly;
class ProgramState;
class ScreenSlots;
class WindowAssembly;

class SourcesAssembly {
public:
    // The camera slots on the launch's backend and the screen slots.
    SourcesAssembly();
    ~SourcesAssembly();
    SourcesAssembly(const SourcesAssembly&) = delete;
    SourcesAssembly& operator=(const SourcesAssembly&) = delete;

    // What the slots ask of the studio around them, each while the root that holds it stands:
    // the program's format and scenes, what is on air, shown or recorded, the board's stages,
    // the mute marks and the studio's own windows, which no screen capture shows.
    struct Host {
        ProgramAssembly& program;
        OutputsAssembly& outputs;
        AudioAssembly& audio;
        WindowAssembly& window;
    };
    void host(Host host);
    // The media tabs over `state`, playing on the desk and the speakers; their hosts come with
    // the main window.
    void makeMedia(ProgramState& state, const std::shared_ptr<AudioDesk>& desk);

    // The slots the settings keep, made at launch; whether each kind needs to capture now.
    void ensureSlots();
    void updateCameraNeed();
    void updateScreenNeed();
    // From the launch's end: the slots loaded at launch capture, and the cameras' need is looked
    // at again on the next turn, while `lifetime` lasts.
    void armCameras(const LifetimeGuard& lifetime);
    // At quit: the cameras stop capturing.
    void stopCameras();
    // A new language: the camera and screen slots' panes.
    void languageChanged();
    // The slots' sources as the scenes list them.
    std::vector<StageFill> listedSceneSources() const;

    // The parts, for the root's wiring and for tests; null once released.
    CameraSlots* cameras() const { return cameras_.get(); }
    ScreenSlots* screens() const { return screens_.get(); }
    MediaWiring* media() const { return media_.get(); }

    // The root's teardown, in its one order: the media tabs (before the sound's controls),
    // then the screen slots and the camera slots.
    void releaseMedia();
    void releaseSlots();

private:
    std::unique_ptr<CameraSlots> cameras_;
    std::unique_ptr<ScreenSlots> screens_;
    std::unique_ptr<MediaWiring> media_;
};

} // namespace korvessa
