#pragma once
// The settings window: a sidebar of thirteen pages and the page shown beside it. Every control
// stores its setting the moment it changes and tells the part of the studio that owns it,
// through `SettingsServices`; a part this build does not have leaves its service empty, and
// its page shows the stored value and says the action is not available yet. The window is
// built whole and replaced whole on a language change (never from inside one of its own
// signals: the owner drops the old one later).

#include "Korvessa/Settings/SettingsBackup.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace korvessa {

class AudioMixerStrip;
class AudioSettingsControls;
class AudioSourceWiring;
class DualSettingsPane;
class SettingsSidebar;
class StreamDestinationRows;
class VirtualDevicePresence;

// What the pages reach of the rest of the studio. Any member may be empty.
struct SettingsServices {
    std::function<void(const QString&)> showStatus;

    // Recording and output.
    std::function<QComboBox*()> sizeMenu, fpsMenu;  // filled and wired by the program
    std::function<void(QComboBox* size, QComboBox* fps, QComboBox* quality, QLabel* rate, QLabel* shapeNote)>
        attachRecordViews;
    std::function<std::filesystem::path()> recordFolder;
    std::function<void()> chooseRecordFolder;
    std::function<void(const std::string&)> recordQualityChanged, recordCodecChanged;
    std::function<void(bool)> recordAudioChanged, recordCountdownChanged;
    std::function<void()> syncReplay, stopReplay, saveReplay, rebuildLayoutMenu;
    // A recording (any phase) or a stream runs.
    std::function<bool()> outputsBusy;

    // Stream.
    std::function<void(const std::string&)> streamServiceChanged, streamServerChanged, streamKeyChanged;
    std::function<void(QLineEdit* server, QLineEdit* key)> attachStreamFields;
    std::function<std::string()> streamRateText;
    // The vertical program's sections (none without one).
    DualSettingsPane* dualPane = nullptr;

    // Devices.
    VirtualDevicePresence* devices = nullptr;

    // Presentation.
    std::function<bool()> pointerOn, lensOn;
    std::function<void(bool)> togglePointer, toggleLens;
    std::function<void(const std::string&)> awayMessageChanged;
    std::function<void(bool)> awayMuteChanged;
    // The picture of a new custom pointer, and where its point is (true: the top-left tip, false:
    // the centre; none: cancelled). Empty: the file panel and the question.
    std::function<std::optional<std::filesystem::path>()> pickPointerPicture;
    std::function<std::optional<bool>()> askPointerTip;

    // Audio.
    AudioSettingsControls* audio = nullptr;
    AudioSourceWiring* audioSources = nullptr;
    std::function<void(bool levels, bool ducks, float duckDB)> setVoiceDynamics;
    std::function<void(AudioMixerStrip*)> wireMixerStrip;

    // Owners this build may lack: each is absent until its part lands.
    std::function<void()> applyHotKeys;
    std::function<std::vector<QWidget*>()> portraitSections;  // the portrait settings view's sections
    std::function<void()> clearWebCache, clearWebHistory;
    // A translation back end (translator, captions, subtitles) is in this build.
    bool translationEngine = false;

    // Backup: the file panel (save or open), the passphrase (asked with or without a
    // confirmation field; none = cancelled or left empty), and the yes/no before an import.
    std::function<std::optional<std::filesystem::path>(bool save)> pickFile;
    std::function<std::optional<std::string>(bool confirm)> askPassphrase;
    std::function<bool()> confirmImport;
    // Re-applies what live objects hold after an import; `busy` says an output ran.
    std::function<void(bool busy)> reapplySettings;
    SettingsBackup::SecretStore secrets = SettingsBackup::keychainStore();
};

// The Translation page's four language menus: the two of a channel never show one language,
// and playback follows the microphone in reverse until it is changed by hand.
struct TranslationChoices {
    QPointer<QComboBox> micFrom, micTo, speakerFrom, speakerTo, gender, voice;
    QComboBox* lastChanged = nullptr;
    bool speakerFollowsMic = false;
    bool syncing = false;
    // Moves `other` to its next item (after the last, the first) when it shows what `changed` does.
    static bool pairRule(QComboBox* changed, QComboBox* other);
    void microphoneChanged();
    void speakerChanged();
    void swap();
    // The four codes, the gender and a listed voice, under their settings.
    void store() const;
};

class SettingsWindow : public QWidget {
public:
    static constexpr int pageCount = 13;
    static constexpr const char* pageKey = "korvessa.settings.page";
    enum Page { appearance, devices, presentation, portrait, audio, web, translation, recording, stream, guests,
                streamDeck, remote, backup };

    explicit SettingsWindow(SettingsServices services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Shows a page and remembers it; an index outside the pages does nothing.
    void showPage(int index);
    int currentPage() const;
    SettingsSidebar* sidebar() const { return sidebar_; }
    QStackedWidget* pages() const { return pages_; }
    QWidget* pageWidget(int index) const;

    // The backup actions behind the Backup page's buttons.
    void exportSettings();
    void importSettings();

    // Views the studio refreshes.
    QPointer<QLineEdit> streamServerField, streamKeyField;
    QPointer<QLabel> recordFolderLabel, streamRateLabel, statusLabel;
    QPointer<QComboBox> languageMenu;
    QPointer<AudioMixerStrip> audioMixerStrip;
    QPointer<StreamDestinationRows> extraRows, verticalExtraRows;
    QPointer<QComboBox> pointerShapeMenu, pointerColorMenu;
    QPointer<QToolButton> pointerRemoveButton;
    QPointer<QLabel> lensSizeLabel;
    // Rebuilds the pointer shapes (built in, then the custom pointers) and selects the look's.
    void refreshPointerChoices();
    void refreshStreamRate();
    void showRecordFolder(const std::string& path);
    // Saves extra destination text typed without Return.
    void commitExtraFields(bool vertical);

    const SettingsServices& services() const { return services_; }
    TranslationChoices& translationChoices() { return translation_; }

    // The text of a page whose owner is not in this build.
    static QString notAvailableText();

private:
    std::vector<QWidget*> appearancePage();
    std::vector<QWidget*> devicesPage();
    std::vector<QWidget*> presentationPage();
    QWidget* pointerSection();
    void pointerShapeChanged(int index);
    void addCustomPointer();
    void removeCustomPointer();
    std::vector<QWidget*> portraitPage();
    std::vector<QWidget*> audioPage();
    std::vector<QWidget*> webPage();
    std::vector<QWidget*> translationPage();
    std::vector<QWidget*> recordingPage();
    std::vector<QWidget*> streamPage();
    std::vector<QWidget*> guestsPage();
    std::vector<QWidget*> streamDeckPage();
    std::vector<QWidget*> remotePage();
    std::vector<QWidget*> backupPage();
    void report(const QString& text);

    SettingsServices services_;
    SettingsSidebar* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<QWidget*> streamHorizontal_, streamVertical_;
    TranslationChoices translation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvessa
