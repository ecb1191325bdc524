#pragma once
// The studio's speech as the composition root assembles it: live captions, call translation
// (the translator with the sound devices a crashed run left switched put back, its far side on
// the user's own speakers and in the show if wanted, the call button, the tray item and the
// panel), live speech translation with its desk and bars, the web picture held back while
// translation dubs it, and the playback subtitle strip over the main window. Made before the
// program, its strip with the main window and its web delay with the source tabs; its callbacks
// run while the root lives, whose lifetime it is handed. Main thread only, but for the dub.

#include <QPointer>

#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <memory>
#include <span>
#include <vector>

class QObject;
class QRect;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace korvessa {

class AudioAssembly;
class CallTranslatePanel;
class CallTranslator;
class CaptionsControl;
class DelayedPicture;
class LifetimeGuard;
class OutputsAssembly;
class PictureSources;
class PlaybackSubtitleWindow;
class ProgramParts;
class SourcesAssembly;
class StatusLine;
class TranslationControl;
class WindowAssembly;

class TranslationAssembly {
public:
    struct Parts {
        const ProgramParts& programParts;
        AudioAssembly& audio;
        OutputsAssembly& outputs;  // the recorder the dub goes into, the phase the notice reads
        StatusLine& status;
        QObject& owner;  // the tray item's parent
        // The web pane's sources, the media tabs and the main window, each only while it exists.
        WindowAssembly& window;
        SourcesAssembly& sources;
    };
    // Captions, then call translation, then speech translation.
    TranslationAssembly(Parts parts, const LifetimeGuard& lifetime);
    ~TranslationAssembly();
    TranslationAssembly(const TranslationAssembly&) = delete;
    TranslationAssembly& operator=(const TranslationAssembly&) = delete;

    // With the main window: the playback subtitle strip over `host`.
    void showSubtitles(QWidget* host);
    // With the source tabs: the web source they made, held back while translation dubs it.
    void delayWebPicture(PictureSources& pictures);
    // With the web pane: the meeting's translation over the guest and host lanes of the slot
    // "conference". The connections go into `links`, which the root ends before its parts go.
    void wireMeeting(Connections& links);

    // The call button, the tray item and the panel follow call translation.
    void callChanged();
    // The call panel beside `anchor` (the cursor when none), above it; hides a shown one.
    void openCallPanel(QWidget* anchor);
    // The two-tracks notice after a translation start.
    void warnIfRecordingNeedsDualAudio();

    // At launch: the captions follow their settings from now on (the observer goes into
    // `observers`, which the root ends before its parts go), and come on at the launch's end
    // when they were left on.
    void followCaptionSettings(std::vector<NotificationObserver>& observers);
    void restoreCaptions();
    // At quit, with speech translation shut down: the captions' voice off the desk, the call
    // panel, the call (handing the user's sound devices back) and the captions' engine.
    void stop();

    // A new language: speech translation's desk and bars.
    void languageChanged();

    // The parts, for the root's wiring and for tests.
    const std::shared_ptr<CaptionsControl>& captions() const { return captions_; }
    CallTranslator* call() const { return call_.get(); }
    CallTranslatePanel* callPanel() const;
    // Exists exactly while call translation runs.
    QSystemTrayIcon* callStatusItem() const;
    // The far side as the lanes leave it or translate it: the speakers, the show if wanted.
    const std::function<void(std::span<const float>)>& callSound() const { return callSound_; }
    TranslationControl* control() const { return control_.get(); }

    // The root's teardown, in its one order: the subtitle strip (before the main window); the
    // rest goes with the assembly.
    void releaseSubtitles();

private:
    std::shared_ptr<CaptionsControl> makeCaptions();
    void makeCall();
    std::unique_ptr<TranslationControl> makeControl();
    class ControlStudio;
    class CaptionsStudio;
    void updateCallStatusItem(bool running, bool live);
    void showCallPanel(const QRect& anchor, bool above);
    // The main window's widget, and whether the window was built.
    QWidget* mainWidget() const;
    bool windowBuilt() const;

    Parts parts_;
    const LifetimeGuard& lifetime_;
    std::shared_ptr<CaptionsControl> captions_;
    std::unique_ptr<CallTranslator> call_;
    QPointer<CallTranslatePanel> callPanel_;
    Connection callLink_, callPanelLink_;  // the call's changes, the panel's install request
    Connections laneLinks_;                // the translators' call lanes
    QPointer<QSystemTrayIcon> callStatusItem_;
    QPointer<QTimer> callStatusPulse_;
    std::function<void(std::span<const float>)> callSound_;
    std::unique_ptr<TranslationControl> control_;
    Connections controlLinks_;  // the control's and the captions' status and meeting reports
    std::shared_ptr<DelayedPicture> webDelay_;
    std::unique_ptr<PlaybackSubtitleWindow> subtitleWindow_;
};

} // namespace korvessa
