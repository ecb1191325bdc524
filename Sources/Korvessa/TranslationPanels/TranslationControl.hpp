#pragma once
// The studio's side of live translation: starting and stopping the desk from the controls,
// handing it the host's voice (the audio desk then leaves the virtual microphone to the
// translation) and the page sound, and showing what it reports on the Translation page and
// the status line. One lives for the whole run; main thread.

#include "Korvessa/AudioDesk/MixListeners.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"
#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "Platform/SpscRing.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>

#include <array>
#include <atomic>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvessa {

class AudioDesk;
class TranslationBar;
class TranslationPlaybackFeed;

class TranslationControl {
public:
    // What the control asks of the studio around it; where translated speech plays too (any
    // thread).
    // Its `dub` is the recordings' translation track; any thread.
    class Studio : public SpeakerSink, public LiveTranslateDesk::Dub {
    public:
        // Flushes the video delay lines.
        virtual void resetDelay() = 0;
        // The media players' picture delay (0: none).
        virtual void setMediaPictureDelay(double seconds) = 0;
    };
    struct Parts {
        std::shared_ptr<AudioDesk> audioDesk;
        // None: nothing is dubbed, flushed or delayed, and speech plays on the default sink.
        // Shared with the speakers, which may outlive the control.
        std::shared_ptr<Studio> studio;
    };
    // The Translation page's live parts; any of them may be gone.
    struct PageParts {
        QPointer<QLabel> status, you, them;
        QPointer<QPushButton> start;
        QPointer<QComboBox> micFrom, micTo, speakerFrom, speakerTo, gender, voice;
    };

    // `services` empty: the desk talks to the translation service of the settings.
    explicit TranslationControl(Parts parts, std::optional<LiveTranslateDesk::Services> services = std::nullopt);
    ~TranslationControl();
    TranslationControl(const TranslationControl&) = delete;
    TranslationControl& operator=(const TranslationControl&) = delete;

    // For the main status line.
    Signal<const std::string&> onStatus;
    // After every start that was not refused.
    Signal<> onStarted;
    // The meeting's translation strip shows the controls' languages and states afresh: after
    // every status (a refused start too) and whenever the bars are brought in line.
    Signal<> onMeetingChanged;

    LiveTranslateDesk& desk() { return *desk_; }
    // Window build: the service's voices into the voice menus.
    void loadVoices();
    const std::vector<TranslateSession::Voice>& voices() const { return voices_; }

    // Starts (both directions, or playback only) or stops.
    void toggle(bool includeMicrophone);
    void startTranslation(bool includeMicrophone);
    // The voice a start asks for: the listed one chosen, else the gender's default.
    std::string selectedVoiceName() const;

    void attachPage(PageParts parts);
    // A bar over a pane: it mirrors the page, its changes go to the page, its start is
    // playback only.
    void addBar(TranslationBar* bar);
    void reflectBars();
    // The bars' texts in the language now chosen (the settings page is built anew for it).
    void applyLanguage();

    // Languages chosen elsewhere (the meeting's menus), in the order of `languages()`: the page's
    // menus select those they offer, their choices are stored, and the bars follow.
    void selectLanguages(const std::array<std::string, 4>& codes);
    // The page's menus changed (stored): the bars follow; a new gender lists its voices.
    void choicesChanged(bool gender);
    // A playback subtitle setting changed: the line goes when no subtitles are wanted, and a
    // live desk makes its subtitles afresh.
    void subtitlesChanged();
    bool running() const { return desk_->running() || desk_->opening(); }

    // The Original level as stored; applied clamped to 0-1.
    void originalLevelChanged(double stored);
    void applyOriginalLevel(double level);
    // The video delay as stored: the delay lines are flushed unless the delay is in force.
    void delayChanged(double seconds);
    const std::string& status() const { return status_; }
    // The four languages of the controls (the page's menus, else as stored; "tr", "en", "en",
    // "tr" when none): spoken and target of the microphone channel, then of the playback one.
    std::array<std::string, 4> languages() const;

    // Quit: translation stops and hands the microphone and the page sound back.
    void shutdown();

private:
    void showStatus(const std::string& text);
    void runningChanged(bool running);
    void handBack();
    // The voices into the menus, then `then` (with or without them); at a start the gender stays.
    void loadVoices(bool forStart, std::function<void()> then);
    void refillVoices(const std::string& preferring);

    Parts parts_;
    // Translated speech on its way to the virtual microphone: the outward channel writes, the
    // audio desk's mix step reads it in place of the program while it yields the microphone.
    struct Speech final : YieldedMicrophone {
        SpscRing<float> ring {48000 * 2 * 20};
        std::atomic<bool> flush {false};
        void read(std::span<float> stereo) noexcept override {
            if (flush.exchange(false)) ring.skip(ring.readable());
            ring.read(stereo);
        }
    };
    std::shared_ptr<Speech> speech_ = std::make_shared<Speech>();
    std::shared_ptr<LiveTranslateDesk> desk_;
    std::unique_ptr<TranslationPlaybackFeed> playbackSound_;  // page and player sound while translating
    Connection tapStatus_;                                    // the engine streams' tap status
    Connections deskLinks_;                                   // the desk's status, lines and running state
    PageParts page_;
    std::vector<QPointer<TranslationBar>> bars_;
    Connections barLinks_;  // the bars' changes and start requests
    std::vector<TranslateSession::Voice> voices_;
    std::string status_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
