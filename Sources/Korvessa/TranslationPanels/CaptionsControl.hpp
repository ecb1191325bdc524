#pragma once
// The studio's control of live captions: switching them on and off (menu, hot key, settings),
// the spoken language, the lines on screen, the subtitle-file languages and the text size; and
// the program's side of them (the line and card of each job, the recording's transcript).

#include "Korvessa/AudioDesk/MixListeners.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Captions/LiveCaptions.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace korvessa {

class CaptionLanguagePacks;
class PlaybackSubtitles;

class UserDefaults;

class CaptionsControl final : public ProgramCaptions, public std::enable_shared_from_this<CaptionsControl> {
public:
    // What takes the desk's caption voice while captions run: it hands each block to the engine.
    using Voice = std::shared_ptr<CaptionVoiceListener>;
    // What captions ask of the studio around them.
    class Studio {
    public:
        virtual ~Studio() = default;
        // Installs the audio desk's caption voice listener (none removes it).
        virtual void setVoice(Voice voice) = 0;
        // Live translation runs, so recordings get its track.
        virtual bool translationRunning() = 0;
        // Whether a language pair can be translated here: an installed Apertium pair.
        virtual bool pairInstalled(const std::string& from, const std::string& to);
        // What installs a missing pair (through PackageKit on the system bus by default).
        virtual std::unique_ptr<CaptionLanguagePacks> languagePacks();
    };

    // `studio` none: no voice is taken and translation never runs. `subtitles`: the playback
    // subtitles drawn into the picture (the shared ones when null).
    static std::shared_ptr<CaptionsControl> make(std::shared_ptr<LiveCaptions> engine, UserDefaults& defaults,
                                                 std::unique_ptr<Studio> studio, PlaybackSubtitles* subtitles = nullptr);
    CaptionsControl(std::shared_ptr<LiveCaptions> engine, UserDefaults& defaults, std::unique_ptr<Studio> studio,
                    PlaybackSubtitles* subtitles = nullptr);
    ~CaptionsControl();

    // A message for the status label and bar.
    Signal<const std::string&> onStatus;
    // The layout menu shows the caption items afresh.
    Signal<> onMenuChanged;

    LiveCaptions& engine() { return *engine_; }
    bool isOn() const;

    void setCaptions(bool on);
    void setCaptionLanguage(const std::string& identifier);
    // The spoken languages this machine can hear, and whether the chosen one is among them.
    std::vector<std::string> heardLanguages() const;
    bool hearsSpokenLanguage() const;
    // What to tell the user when the chosen spoken language cannot be heard here; empty when it can.
    std::string missingRecogniser() const;
    // Listens for `identifier` and turns captions on.
    void listenFor(const std::string& identifier);
    // `id`: the empty text for the spoken line, else a two-letter code.
    void setCaptionScreen(const std::string& id, bool on);
    bool captionScreenShows(const std::string& id) const;
    // A translation from the spoken language into `code` can be made here.
    bool canTranslate(const std::string& code) const;
    void setSubtitleFiles(bool on);
    void setSubtitleLanguage(const std::string& code, bool on);
    void setSize(int index);
    // A pair from the spoken language into `code` that is missing but can be installed gets the
    // download panel; one that cannot is said to be untranslatable.
    void offerLanguagePack(const std::string& code);
    CaptionLanguagePacks& languagePacks() { return *packs_; }
    // A stored setting changed elsewhere (the settings page writes the keys it shows).
    void settingChanged(const std::string& key);

    // ProgramCaptions.
    std::optional<Line> line() override;
    double scale() override;
    std::optional<std::string> subtitleLine() override;
    std::optional<CaptionPicture> card(Size size, const Line& line, double scale) override;
    void setTranscriptClock(std::function<double()> clock) override;
    void freshTranscript() override;
    void rollOver() override;
    void finishTranscript(std::optional<std::filesystem::path> movie, std::function<void(int written)> done) override;
    bool translationRunning() override { return studio_ && studio_->translationRunning(); }
    void toggle() override { setCaptions(!isOn()); }
    bool captionsOn() override { return isOn(); }
    void pickLanguage(const std::string& identifier) override { setCaptionLanguage(identifier); }
    void flipScreen(const std::string& entry) override { setCaptionScreen(entry, !captionScreenShows(entry)); }

private:
    void status(const std::string& text) const;
    void rebuildMenu() const;
    bool pairInstalled(const std::string& from, const std::string& to) const;
    // Opens the download panel of a pair that can be installed, else says it cannot be
    // translated (and `done` never runs).
    void offerPair(const std::string& from, const std::string& to, std::function<void()> done);

    std::shared_ptr<LiveCaptions> engine_;
    UserDefaults& defaults_;
    std::unique_ptr<Studio> studio_;
    PlaybackSubtitles* subtitles_;
    std::unique_ptr<CaptionLanguagePacks> packs_;
    bool running_ = false;
    // The subtitle languages last seen stored, so that a newly ticked one is offered.
    std::vector<std::string> subtitleLanguages_;
};

} // namespace korvessa
