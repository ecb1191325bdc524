#pragma once
// What the camera and screen slots ask of the studio around them. Both kinds of slot speak to
// one host and name a slot by its source (`StageFill::camera(id)`, `StageFill::screen(id)`).
// The answers here stand in where no studio is around: no stage board, no scenes, nothing seen.

#include "Korvessa/Controllers/SourceNeed.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

class QWidget;

namespace korvessa {

struct OutputFormat {
    int width = 1920;
    int height = 1080;
    int fps = 30;
};

class SlotHost {
public:
    virtual ~SlotHost() = default;
    // The program's size and rate, which capture follows.
    virtual OutputFormat output() { return {}; }
    // What is on air and what the operator sees, which decides which slots capture.
    virtual SourceViews views() { return {}; }
    // A slot's view joins the stage board, or leaves it.
    virtual void attachStage(const StageFill& /*slot*/, QWidget* /*view*/) {}
    virtual void detachStage(const StageFill& /*slot*/) {}
    // Slots came or went: the scene columns list them again.
    virtual void reloadSceneColumns() {}
    // A removed slot's source leaves every scene.
    virtual void dropFillFromScenes(const StageFill& /*fill*/) {}
    // The mute marks over the panes of a kind of slot follow its sound (the microphone for
    // cameras, the desktop for screens); each kind of slot names its own.
    virtual void refreshMuteOverlays(KorvessaAudioBus /*bus*/) {}
};

} // namespace korvessa
