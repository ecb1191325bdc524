#pragma once
// What each settings page reaches of the rest of the studio: one provider per page, handed to
// the window at construction. A page whose part is not in this build keeps its stand-in
// (`available()` false): the page shows the one "not available in this build" note and still
// stores what the user sets there. The interfaces' own answers are the stand-ins' answers.
// Main thread.

#include "Korvessa/AudioDesk/AudioSourceRow.hpp"
#include "Korvessa/Controllers/FormatChoices.hpp"
#include "Korvessa/Controllers/Provider.hpp"
#include "Korvessa/Settings/SettingsBackup.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Platform/Signal.hpp"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace korvessa {

class AudioMixerStrip;
class VirtualDevicePresence;

// The studio's status line.
class SettingsShell : public ProgramProvider, public StatusLine {
public:
    void showStatus(const QString& /*text*/) override {}
};

// Devices page: the virtual devices and the global shortcuts.
class SettingsDevices : public ProgramProvider {
public:
    // The devices' lights and installers; none leaves the install buttons off.
    virtual VirtualDevicePresence* presence() { return nullptr; }
    // The shortcuts follow the stored switch.
    virtual void applyHotKeys() {}
};

// Presentation page: the presenter's pointer and lens, and the away screen.
class SettingsPresentation : public ProgramProvider {
public:
    // What the switches show when nothing is stored.
    virtual bool pointerOn() { return true; }
    virtual bool lensOn() { return false; }
    virtual void setPointer(bool /*on*/) {}
    virtual void setLens(bool /*on*/) {}
    virtual void awayMessageChanged(const std::string& /*text*/) {}
    virtual void awayMuteChanged(bool /*on*/) {}
};

// Live portrait page: the engine's own sections, placed before the stored engine choices.
class SettingsPortrait : public ProgramProvider {
public:
    virtual std::vector<QWidget*> sections() { return {}; }
};

// Audio page.
class SettingsAudio : public ProgramProvider {
public:
    // What the microphone and rate menus show; none leaves them off.
    struct Microphones {
        std::vector<std::pair<std::string, std::uint32_t>> mics;  // name, id; none: no microphone
        std::optional<std::uint32_t> selected;
        std::vector<double> rates;  // highest first
        std::optional<double> rate;
    };
    virtual std::optional<Microphones> microphones() { return std::nullopt; }
    virtual void chooseMic(std::uint32_t /*id*/) {}
    virtual void chooseRate(double /*rate*/) {}
    virtual void setNoiseReduction(bool /*on*/) {}
    // The desktop bus heard (on) or muted in the program.
    virtual void setDesktopAudio(bool /*on*/) {}
    // An extra microphone picked for `bus` (after the page stored it).
    virtual void useExtraMic(KorvessaAudioBus /*bus*/, const std::string& /*uid*/) {}
    // The delays as their sliders give them; the value kept comes back (the stand-in stores it
    // as given). `applyAudioSync` applies the stored delay when the page is built.
    virtual double audioSyncChanged(double ms);
    virtual double mediaSyncChanged(double ms);
    virtual void applyAudioSync(double /*ms*/) {}
    // Told when the microphones or the extra microphones' rows change; null stops it.
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual void microphonesChanged() = 0;
        virtual void extraMicsChanged(const std::vector<AudioSourceRow>& rows) = 0;
    };
    virtual void watch(Watch* /*watch*/) {}
    virtual void setVoiceDynamics(bool /*levels*/, bool /*ducks*/, float /*duckDB*/) {}
    // The page's mixer strip: its mute, volume and source choices reach the desk.
    virtual void wireMixerStrip(AudioMixerStrip* /*strip*/) {}
};

// Web page: the browser engine's stored data.
class SettingsWeb : public ProgramProvider {
public:
    virtual void clearCache() {}
    // After the stored history list went.
    virtual void clearHistory() {}
};

// Translation page: the translator, captions and subtitles engine. The page's choices are
// stored for it either way.
class SettingsTranslation : public ProgramProvider {
public:
    // Starts or stops translating.
    virtual void toggle() {}
    // The page's live parts, handed over when the page is built: the translator shows its
    // status and lines there, titles the start button and fills the voices.
    struct PageParts {
        QLabel *status = nullptr, *you = nullptr, *them = nullptr;
        QPushButton* start = nullptr;
        QComboBox *micFrom = nullptr, *micTo = nullptr, *speakerFrom = nullptr, *speakerTo = nullptr, *gender = nullptr,
                  *voice = nullptr;
    };
    virtual void attachPage(const PageParts& /*parts*/) {}
    // After the page stored them.
    virtual void originalLevelChanged(double /*level*/) {}
    virtual void delayChanged(double /*seconds*/) {}
    // A language, gender or voice menu changed (stored): the bars follow; a new gender lists
    // its voices.
    virtual void choicesChanged(bool /*gender*/) {}
    // A playback subtitle setting changed (stored).
    virtual void subtitlesChanged() {}
    // While it runs, the channels keep their languages.
    virtual bool running() const { return false; }
};

// Translation page, live captions: the lines on screen and the translations this machine makes.
class SettingsCaptions : public ProgramProvider {
public:
    // `id`: the empty text for the spoken line, else a two-letter code.
    virtual bool screenShows(const std::string& id) { return id.empty(); }
    virtual void setScreen(const std::string& /*id*/, bool /*on*/) {}
    // The spoken language can be translated into `code` here.
    virtual bool translates(const std::string& /*code*/) { return false; }
    // The language the captions listen for (the stored one, or the engine's own choice).
    virtual std::string spokenLanguage();
    // The spoken languages this machine has a recogniser for, and whether the chosen one is
    // among them (the stand-in hears everything: it says nothing is missing).
    virtual std::vector<std::string> heardLanguages() { return {}; }
    virtual bool hearsSpokenLanguage() { return true; }
    // Listens for that language and turns captions on.
    virtual void listenFor(const std::string& /*identifier*/) {}
};

// Recording page: where recordings go, how they are encoded, and the replay.
class SettingsRecording : public ProgramProvider {
public:
    // The program's output format; the stand-in offers no sizes or rates to pick.
    virtual FormatChoices format() { return {}; }
    virtual void chooseSize(const QString& /*value*/) {}
    virtual void chooseFPS(int /*fps*/) {}
    // Told whenever the format may read differently (a pick, an output starting or ending, a
    // codec or quality change); null stops the notices.
    class FormatWatch {
    public:
        virtual ~FormatWatch() = default;
        virtual void formatChanged() = 0;
    };
    virtual void watchFormat(FormatWatch* /*watch*/) {}
    // Where recordings go; none shows the stored folder.
    virtual std::optional<std::filesystem::path> folder() { return std::nullopt; }
    virtual void chooseFolder() {}
    // The stand-in stores the choice.
    virtual void qualityChanged(const std::string& tier);
    virtual void codecChanged(const std::string& codec);
    // After the stored switch changed.
    virtual void audioChanged(bool /*on*/) {}
    virtual void countdownChanged(bool /*on*/) {}
    virtual void syncReplay() {}
    virtual void stopReplay() {}
    virtual void saveReplay() {}
    virtual void rebuildLayoutMenu() {}
    // The vertical recording's section; none without a vertical program.
    virtual QWidget* verticalSection() { return nullptr; }
};

// Stream page: the main destination and the vertical stream.
class SettingsStream : public ProgramProvider {
public:
    // The stand-in stores the choice (the key in the keychain).
    virtual void serviceChanged(const std::string& id);
    virtual void serverChanged(const std::string& text);
    virtual void keyChanged(const std::string& text);
    // The main stream runs: its server and key cannot change meanwhile.
    virtual bool live() { return false; }
    // The stream's picture and bit rate in a line.
    virtual std::string rateText() { return {}; }
    // The vertical stream's section; none without a vertical program.
    virtual QWidget* verticalSection() { return nullptr; }
};

// Guests page: the remote guests' quality settings, built by their own part.
class SettingsGuests : public ProgramProvider {
public:
    virtual std::vector<QWidget*> sections() { return {}; }
};

// Stream Deck page: the control surface's plug-in.
class SettingsStreamDeck : public ProgramProvider {
public:
    // Writes the plug-in bundle; what to show of the outcome.
    virtual QString installPlugin() { return {}; }
    // The connection line: connected, waiting for the plug-in, or no plug-in.
    virtual QString status() { return {}; }
};

// Phone remote page: the hub the phones reach the studio through.
class SettingsRemote : public ProgramProvider {
public:
    // After the stored switch changed.
    virtual void enabledChanged(bool /*on*/) {}
    // What the page shows: the link a phone pairs with (as a QR code, the room as its tool tip)
    // and the link's status in the user's words.
    struct Pairing {
        std::string link, room, status;
    };
    virtual std::optional<Pairing> pairing() { return std::nullopt; }
    // A new key; every paired phone has to scan again.
    virtual void renew() {}
    // Whenever what pairing() says changed; the shown page listens.
    Signal<> onChange;
};

// Backup page: what an import touches besides the stored settings.
class SettingsBackupHost : public ProgramProvider {
public:
    // A recording (any phase) or a stream runs: an import keeps the running format.
    virtual bool outputsBusy() { return false; }
    // Live objects take the restored settings.
    virtual void reapply(bool /*busy*/) {}
    // Where the sealed secrets come from and go to.
    virtual const SettingsBackup::SecretStore& secrets() { return SettingsBackup::keychainStore(); }
};

// What the pages ask the user. The window's own dialogs unless another port is handed in.
class SettingsDialogs {
public:
    virtual ~SettingsDialogs() = default;
    // A settings file to write (`save`) or read; none: cancelled.
    virtual std::optional<std::filesystem::path> pickFile(bool save) = 0;
    // A passphrase, with a second field to confirm it when `confirm`; none: cancelled, left
    // empty or not confirmed.
    virtual std::optional<std::string> askPassphrase(bool confirm) = 0;
    // The yes before an import replaces the settings.
    virtual bool confirmImport() = 0;
    // The yes before a new remote key disconnects every paired phone.
    virtual bool confirmNewRemoteKey() = 0;
    // The picture of a new custom pointer, and where its point is (true: the top-left tip,
    // false: the centre); none: cancelled.
    virtual std::optional<std::filesystem::path> pickPointerPicture() = 0;
    virtual std::optional<bool> askPointerTip() = 0;
};

// Modal Qt dialogs over `parent`.
std::unique_ptr<SettingsDialogs> windowDialogs(QWidget* parent);

struct SettingsProviders {
    std::shared_ptr<SettingsShell> shell = missingProvider<SettingsShell>();
    std::shared_ptr<SettingsDevices> devices = missingProvider<SettingsDevices>();
    std::shared_ptr<SettingsPresentation> presentation = missingProvider<SettingsPresentation>();
    std::shared_ptr<SettingsPortrait> portrait = missingProvider<SettingsPortrait>();
    std::shared_ptr<SettingsAudio> audio = missingProvider<SettingsAudio>();
    std::shared_ptr<SettingsWeb> web = missingProvider<SettingsWeb>();
    std::shared_ptr<SettingsTranslation> translation = missingProvider<SettingsTranslation>();
    std::shared_ptr<SettingsCaptions> captions = missingProvider<SettingsCaptions>();
    std::shared_ptr<SettingsRecording> recording = missingProvider<SettingsRecording>();
    std::shared_ptr<SettingsStream> stream = missingProvider<SettingsStream>();
    std::shared_ptr<SettingsGuests> guests = missingProvider<SettingsGuests>();
    std::shared_ptr<SettingsStreamDeck> streamDeck = missingProvider<SettingsStreamDeck>();
    std::shared_ptr<SettingsRemote> remote = missingProvider<SettingsRemote>();
    std::shared_ptr<SettingsBackupHost> backup = missingProvider<SettingsBackupHost>();
    // None: the window's own dialogs.
    std::shared_ptr<SettingsDialogs> dialogs;
};

} // namespace korvessa
