#pragma once
// The studio's single controller: the composition root of the studio role. It makes the
// assemblies (the outputs, the sound, the on-air graphics, the settings window, the remotes, the
// capture and media sources, the main window with its panes, the speech, the program, the scene
// control, the soundboard and the guests) in one fixed order, each making and connecting its
// own part, runs the launch's steps and the quit, and takes every part down in one fixed order
// across them. Main thread only; created once by the process entry and kept until the process
// ends.

#include "Korvessa/MainWindow/MainWindowOwner.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/SceneControlAssembly.hpp"
#include "Korvessa/Shell/SettingsAssembly.hpp"
#include "Korvessa/Shell/WindowAssembly.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class QMenuBar;
class QString;
class QTimer;
class QWidget;

namespace korvessa {

class AudioAssembly;
class GraphicsAssembly;
class GuestsAssembly;
class ProgramAssembly;
class ProgramParts;
class RemoteAssembly;
class SaveTroubleNotice;
class ShowRequestListener;
class SoundboardAssembly;
class SourcesAssembly;
class TranslationAssembly;
struct ShowRecordResult;

class AppDelegate : public QObject,
                    private MainWindowOwner,
                    private StatusLine,
                    private WindowAssembly::Commands,
                    private OutputsAssembly::Quit,
                    private SettingsAssembly::Studio {
    // What the assemblies reach of the program: made first, gone after every one of them.
    std::unique_ptr<ProgramParts> programParts_;
    // Remote guests, the Guests panel in the guest pane (null until the launch wired them). Goes
    // last of the assemblies: the panel's window goes before it.
    std::unique_ptr<GuestsAssembly> guests_;
    // Recording, streaming, replay, marks, away screen and teleprompter, with the recording
    // state the quit looks at. Its flags outlive every other part.
    std::unique_ptr<OutputsAssembly> outputs_;
    // The main window with its panes' parts, the board, the source tabs and the menu. Its decks
    // outlive the program, which uses them.
    std::unique_ptr<WindowAssembly> window_;
    // The soundboard and the jingles with their windows; null until the launch wired them.
    std::unique_ptr<SoundboardAssembly> soundboard_;
    // Made with the root, where the state always stood: the parts read it until the root is gone.
    std::unique_ptr<ProgramAssembly> program_;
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
    // Told at quit what could not be saved, after the last try; a dialog the user confirms
    // unless a test hands in another.
    class UnsavedAtQuit {
    public:
        virtual ~UnsavedAtQuit() = default;
        virtual void tell(const QString& text) = 0;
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

    // A changed layout, look or language, applied to every window and the menu.
    void layoutChanged() override;
    void appearanceChanged() override;
    void languageChanged() override;

    // ---- The launch's steps, in their order -------------------------------------------------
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
    // Says again, after the last save, what is still unsaved and goes with the quit.
    void tellUnsavedAtQuit();
    // A quit that waited for a recording's save goes on.
    void replyToQuit() override;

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
    // Files that cannot be saved, said while it lasts (made with the window's launch).
    std::unique_ptr<SaveTroubleNotice> saveTrouble_;
    UnsavedAtQuit* unsavedAtQuit_ = nullptr;  // borrowed
    std::vector<NotificationObserver> observers_;
    // What the delegate hears from the parts it owns; it stops hearing first.
    Connections links_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
