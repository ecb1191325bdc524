#pragma once
// The studio's single controller: the composition root of the studio role. It makes the
// assemblies (the outputs, the sound, the on-air graphics, the settings window, the remotes, the
// capture and media sources, the main window with its panes, the speech, the program, the scene
// control, the soundboard and the guests) in one fixed order, each making and connecting its
// own part, runs the launch's steps and the quit, and takes every part down in one fixed order
// across them. Main thread only; created once by the process entry and kept until the process
// ends.

#include "Korvessa/MainWindow/MainWindow.hpp"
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
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class QMenuBar;
class QTimer;

namespace korvessa {

class ShowRequestListener;

class AppDelegate : public QObject,
                    private MainWindowOwner,
                    private StatusLine,
                    private WindowAssembly::Commands,
                    private OutputsAssembly::Quit,
                    private SettingsAssembly::Studio {
    // What the assemblies reach of the program: made first, gone after every one of them.
    std::unique_ptr<ProgramParts> programParts_;
    // Goes last of the assemblies: the panel's window goes before it.
    std::unique_ptr<GuestsAssembly> guests_;
    // Its flags outlive every other part.
    std::unique_ptr<OutputsAssembly> outputs_;
    // Its decks outlive the program, which uses them.
    std::unique_ptr<WindowAssembly> window_;
    std::unique_ptr<SoundboardAssembly> soundboard_;
    // Held in place, where the state always stood: the parts read it until the root is gone.
    ProgramAssembly program_;
    std::unique_ptr<AudioAssembly> audio_;
    std::unique_ptr<RemoteAssembly> remote_;
    std::unique_ptr<TranslationAssembly> translation_;
    std::unique_ptr<GraphicsAssembly> graphics_;
    SceneControlAssembly sceneControl_;
    std::unique_ptr<SourcesAssembly> sources_;
    std::unique_ptr<SettingsAssembly> settings_;

public:
    using RecordPhase = korvessa::RecordPhase;
    enum class TerminateReply { now, later };

    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- Launch ---------------------------------------------------------------------------
    void applicationDidFinishLaunching();
    // Whether the studio runs from its installed place (a system prefix), where it may install
    // its drivers by itself; a build tree does not.
    static bool runsInstalled();
    bool launched() const { return launched_; }
    bool finishedLaunch() const { return finishedLaunch_; }
    bool holdsActivity() const { return stayActive_; }

    // ---- Termination ----------------------------------------------------------------------
    // The quit entry point of the menu, the window and the system.
    void requestQuit() override;
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    // The answer to a quit that waited: true quits now, false keeps the studio running.
    void replyToApplicationShouldTerminate(bool quit);
    bool quitPending() const { return quitPending_; }
    // Asked when a quit's wait for a recording's save is over: true quits without the save,
    // false waits another round. A dialog asks unless a test hands in another.
    class SaveWaitQuestion {
    public:
        virtual ~SaveWaitQuestion() = default;
        virtual bool quitWithoutSave() = 0;
    };

    // ---- What the window, the menu and the settings ask of the studio ----------------------
    // The mixer window (made on first use) and the views that show the desk's bus settings.
    void openMixer() override;
    void refreshAudioMixerUI() override;
    // The soundboard and jingles windows (made at launch) and what the pads are wired to.
    void openSoundboard() override;
    void openJingles() override;
    void openCallTranslation(QWidget* anchor) override;
    void openComments() override;
    void openSettings() override;
    void stopRecording() override;
    QMenuBar* menuBar() const override;
    // The window's status line, the one every part of the studio reports through (quiet until
    // the window exists and after it is gone).
    void showStatus(const QString& text) override;
    void showStatusText(const StatusText& text) override;
    void endStatus(std::string_view key) override;

private:
    // Tests reach the assemblies and the launch's steps through it.
    friend struct StudioTestFace;

    // ---- The assemblies, in the order they are made, for the root's own adapters -------------
    // The outputs: recording, streaming, replay, marks, away screen and teleprompter, with the
    // recording state the quit looks at.
    OutputsAssembly& outputs() const { return *outputs_; }
    // The sound: the desk, its virtual devices, the slots' sound sources, the audio settings.
    AudioAssembly& audio() const { return *audio_; }
    // On-air graphics: playout, nameplates, the chat card and the graphics editor's one desk.
    GraphicsAssembly& graphics() const { return *graphics_; }
    // The settings window (built hidden with the main window, rebuilt on a language change).
    SettingsAssembly& settings() const { return *settings_; }
    // The phone remote and the Stream Deck.
    RemoteAssembly& remote() const { return *remote_; }
    // The camera and screen slots and the media tabs (made before the program reads them).
    SourcesAssembly& sources() const { return *sources_; }
    // The main window with its panes' parts, the board, the source tabs and the menu.
    WindowAssembly& window() const { return *window_; }
    // Captions, call translation, speech translation and the playback subtitle strip.
    TranslationAssembly& translation() const { return *translation_; }
    // The program: the state every share reads and the wiring over it (the compositors, the
    // program job, what is on air, the output's size, rate and demand, the vertical program and
    // the large program windows).
    ProgramAssembly& program() { return program_; }
    const ProgramAssembly& program() const { return program_; }
    // Scene control: the scene list, the Scenes menu and the remote's commands.
    SceneControlAssembly& sceneControl() { return sceneControl_; }
    const SceneControlAssembly& sceneControl() const { return sceneControl_; }
    // The soundboard and the jingles with their windows; null until the launch wired them.
    SoundboardAssembly* soundboard() const { return soundboard_.get(); }
    // Remote guests: the Guests panel in the guest pane and what its room changes elsewhere;
    // null until the launch wired them.
    GuestsAssembly* guests() const { return guests_.get(); }


    // A changed layout, look or language, applied to every window and the menu.
    void layoutChanged() override;
    void appearanceChanged() override;
    void languageChanged() override;

    // ---- The launch's steps, in their order -------------------------------------------------
    void wireSlots();
    void buildMenu();
    // The main window, then the settings window beside it.
    void buildWindow();
    void wireCamera();
    void wireProgram();
    void wireGuests();
    void finishLaunch();

    void refreshActivity(bool force);
    void showMainWindow();
    void pickLayout(const QString& rawValue) override;
    void pickAppearance(const QString& rawValue) override;
    std::pair<int, int> preferredOutput();
    void endRecording(const ShowRecordResult& result);
    void timed(const char* step, const std::function<void()>& work);
    void windowWillClose() override;
    void sourcePaneChanged() override;
    void terminateNow();
    // A quit that waited for a recording's save goes on.
    void replyToQuit() override;

    // The root's adapters that reach its assemblies and steps.

    bool launched_ = false;
    bool finishedLaunch_ = false;
    bool stayActive_ = false;
    bool quitPending_ = false;
    bool terminated_ = false;
    QTimer* saveWait_ = nullptr;
    // How long a quit waits for a recording's save before asking the user.
    int saveWaitMs_ = 45000;
    SaveWaitQuestion* saveWaitQuestion_ = nullptr;  // borrowed, it outlives the wait
    QTimer* motionWatch_ = nullptr;  // follows the desktop's animation switch
    std::unique_ptr<ShowRequestListener> showListener_;
    std::vector<NotificationObserver> observers_;
    // What the delegate hears from the parts it owns; it stops hearing first.
    Connections links_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
