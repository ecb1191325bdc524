#pragma once
// The settings window: a sidebar of thirteen pages and the page shown beside it. Every control
// stores its setting the moment it changes and tells the part of the studio that owns it,
// through that page's provider; a page whose part this build does not have keeps the
// provider's stand-in, shows the stored values and says, in one note, that it is not
// available. The window is built whole and replaced whole on a language change (never from
// inside one of its own signals: the owner drops the old one later).

#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace korvessa {

class AudioMixerStrip;
class SettingsSidebar;
class StreamDestinationRows;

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

    explicit SettingsWindow(SettingsProviders providers, QWidget* parent = nullptr);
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
    QPointer<QCheckBox> desktopToggle;
    QPointer<StreamDestinationRows> extraRows, verticalExtraRows;
    QPointer<QComboBox> pointerShapeMenu, pointerColorMenu;
    QPointer<QToolButton> pointerRemoveButton;
    QPointer<QLabel> lensSizeLabel;
    // Rebuilds the pointer shapes (built in, then the custom pointers) and selects the look's.
    void refreshPointerChoices();
    void refreshStreamRate();
    void showRecordFolder(const std::string& path);
    // The stream's server and key fields hold still while it is live.
    void streamLive(bool live);
    // Saves extra destination text typed without Return.
    void commitExtraFields(bool vertical);

    const SettingsProviders& providers() const { return providers_; }
    TranslationChoices& translationChoices() { return translation_; }

    // The text of a page or action whose owner is not in this build.
    static QString notAvailableText();
    // How long a copied remote pairing link stays on the clipboard.
    static inline int remoteLinkClipboardMs = 60'000;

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
    // Reads a settings file off the main thread, the page's buttons held while it reads; a
    // sealed file asks its passphrase on the main thread and is read again with it.
    void readSettingsFile(const std::filesystem::path& file, std::optional<std::string> passphrase,
                          SettingsBackup::Current current);
    void settingsFileRead(Expected<SettingsBackup::Restore> restore);
    void backupBusy(bool busy);
    void report(const QString& text);
    // A page's sections, after the not-available note when its provider is a stand-in.
    static std::vector<QWidget*> availability(const ProgramProvider& provider, std::vector<QWidget*> sections);

    SettingsProviders providers_;
    std::shared_ptr<SettingsDialogs> dialogs_;
    SettingsSidebar* sidebar_ = nullptr;
    // The sidebar's picks and the remote page's pairing changes.
    Connections pageLinks_;
    QStackedWidget* pages_ = nullptr;
    std::vector<QWidget*> streamHorizontal_, streamVertical_;
    // The recording page's picture section, following the program's format notices.
    std::shared_ptr<SettingsRecording::FormatWatch> formatWatch_;
    // The audio page's microphone menus, following the desk's notices.
    std::shared_ptr<SettingsAudio::Watch> audioWatch_;
    TranslationChoices translation_;
    QPointer<QPushButton> importButton_, exportButton_;
    bool readingBackup_ = false;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
