#pragma once
// What a studio test reaches inside a composition root: each assembly, and the few steps of
// the root a test drives by hand. The root names it its friend; the product never uses it.

#include "Korvessa/Shell/AppDelegate.hpp"

// Every assembly a test reaches, with the parts the tests read through them: the root's own
// header declares no more of them than it needs.
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/GraphicsAssembly.hpp"
#include "Korvessa/Shell/GuestsAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/ProgramParts.hpp"
#include "Korvessa/Shell/RemoteAssembly.hpp"
#include "Korvessa/Shell/SceneControlAssembly.hpp"
#include "Korvessa/Shell/SettingsAssembly.hpp"
#include "Korvessa/Shell/SoundboardAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/TranslationAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/Controllers/OutputFlags.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <QPointer>

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace korvessa {

struct StudioTestFace {
    AppDelegate& root;

    ProgramAssembly& program() const { return *root.program_; }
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
    void dropFillFromScenes(const StageFill& fill) const { root.program_->dropFillFromScenes(fill); }
    // A recording's save reported, as the recorder reports it.
    void endRecording(const ShowRecordResult& result) const { root.endRecording(result); }
    // How long a quit waits for a recording's save, and who answers when the wait is over
    // (borrowed, it outlives the wait).
    void setSaveWaitMs(int ms) const { root.saveWaitMs_ = ms; }
    void setSaveWaitQuestion(AppDelegate::SaveWaitQuestion* question) const { root.saveWaitQuestion_ = question; }
    // Who is told at quit what stays unsaved (borrowed), and that telling, as the quit runs it.
    void setUnsavedAtQuit(AppDelegate::UnsavedAtQuit* teller) const { root.unsavedAtQuit_ = teller; }
    void tellUnsavedAtQuit() const { root.tellUnsavedAtQuit(); }
};

} // namespace korvessa
