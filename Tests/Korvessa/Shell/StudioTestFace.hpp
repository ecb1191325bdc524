#pragma once
// What a studio test reaches inside a composition root: each assembly, and the few steps of
// the root a test drives by hand. The root names it its friend; the product never uses it.

#include "Korvessa/Shell/AppDelegate.hpp"

namespace korvessa {

struct StudioTestFace {
    AppDelegate& root;

    ProgramAssembly& program() const { return root.program_; }
    OutputsAssembly& outputs() const { return *root.outputs_; }
    AudioAssembly& audio() const { return *root.audio_; }
    GraphicsAssembly& graphics() const { return *root.graphics_; }
    SettingsAssembly& settings() const { return *root.settings_; }
    RemoteAssembly& remote() const { return *root.remote_; }
    SourcesAssembly& sources() const { return *root.sources_; }
    WindowAssembly& window() const { return *root.window_; }
    TranslationAssembly& translation() const { return *root.translation_; }
    SceneControlAssembly& sceneControl() const { return root.sceneControl_; }
    // Null until the launch wired them.
    SoundboardAssembly* soundboard() const { return root.soundboard_.get(); }
    GuestsAssembly* guests() const { return root.guests_.get(); }

    // A fill taken out of every scene and off the program, as the slots drop a lost source.
    void dropFillFromScenes(const StageFill& fill) const { root.program_.dropFillFromScenes(fill); }
    // A recording's save reported, as the recorder reports it.
    void endRecording(const ShowRecordResult& result) const { root.endRecording(result); }
    // How long a quit waits for a recording's save, and who answers when the wait is over
    // (borrowed, it outlives the wait).
    void setSaveWaitMs(int ms) const { root.saveWaitMs_ = ms; }
    void setSaveWaitQuestion(AppDelegate::SaveWaitQuestion* question) const { root.saveWaitQuestion_ = question; }
};

} // namespace korvessa
