#pragma once
// The meeting tab: a pasted meeting link joins the meeting in the service's web client on a web
// deck of its own, whose sound goes to the conference bus and whose picture is the conference
// source while joined. The page is steered to the studio's virtual microphone: its microphone
// requests are pointed at it, and the client's own microphone menu is set to it once. The
// translation popup chooses the two directions of live translation; the studio carries it out and
// reports back through showTranslation. Main thread.

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/Signal.hpp"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace korvessa {

class WebDeck;

class ConferenceDeck : public QWidget {
public:
    static constexpr const char* linkKey = "korvessa.conference.link";
    // The keychain item that keeps a pasted link's passcode out of the settings.
    static constexpr const char* passcodeItem = "korvessa.conference.link";

    explicit ConferenceDeck(QWidget* parent = nullptr);
    ~ConferenceDeck() override;

    // Joins the meeting the field names (Join and Return); a text that names none changes only
    // the status line.
    void join();
    void leave();
    bool joined() const { return joined_; }
    // A scene without the conference keeps the meeting's sound out of the program.
    void setScenePaused(bool paused);
    // Keeps the meeting page rendering (the conference is on air).
    void track();
    // The meeting picture while joined, nothing otherwise (any thread).
    std::shared_ptr<PictureSource> picture() const { return picture_; }
    WebDeck& deck() { return *deck_; }
    // The microphone pick found the studio microphone in the client's menu.
    bool microphoneChosen() const { return micChosen_; }

    QLineEdit* field() const { return field_; }
    QPushButton* joinButton() const { return joinButton_; }
    QPushButton* leaveButton() const { return leaveButton_; }
    QLabel* status() const { return status_; }

    // ---- Live translation ----
    // The operator's direction (spoken, sent) and the meeting's (spoken there, heard here).
    struct Languages {
        std::string youFrom, youTo, meetingFrom, meetingTo;
        bool operator==(const Languages&) const = default;
    };
    // The translation languages in menu order.
    static const std::array<const char*, 14>& languageCodes();
    // Without a translation engine the languages can be chosen and stored, but Start stays off
    // and says why.
    void setTranslationAvailable(bool available);
    // The Live Translation button: stops a running translation, else opens or closes the popup.
    void showLanguages();
    // Start or Stop in the popup.
    void toggleTranslation();
    // The studio's translation state; `status` empty shows the usual line.
    void showTranslation(const Languages& languages, bool running, const std::string& status);
    Languages languages() const;
    bool translating() const { return translating_; }
    bool meetingFollowsYou() const { return meetingFollowsYou_; }
    QPushButton* liveButton() const { return liveButton_; }
    QFrame* translationPopup() const { return popup_; }
    QComboBox* languageMenu(int index) const { return menus_[static_cast<std::size_t>(index)]; }
    QPushButton* translateButton() const { return translateButton_; }
    QLabel* translateStatus() const { return translateStatus_; }

    // Every text of the tab and its popup in the studio's current language.
    void applyLanguage();

    // A still of the meeting, made at most twice a second however often it is asked; none when
    // not joined and nothing was made before.
    QImage lastPicture();

    Signal<> onLeave;
    Signal<const Languages&> onLanguages;
    Signal<const Languages&> onStartTranslation;
    Signal<> onStopTranslation;
    // A still of the meeting (null when it ends) and each new meeting frame while joined.
    Signal<const QImage&> onPicture;
    Signal<const PixelBuffer&> onSurface;

    static const char* microphoneHookScript();
    static const char* joinFromBrowserScript();
    static const char* microphonePickScript();

private:
    void pageLoaded(bool ok);
    void pickMicrophone();
    void setStatus(const char* key);
    void buildTranslationPopup();
    void languageChanged(QComboBox* sender);
    // Moves a row's to-menu on when both menus of the row name one language.
    void separate(QComboBox* from, QComboBox* to);
    void select(QComboBox* menu, const std::string& code);
    static std::string code(const QComboBox* menu);

    std::unique_ptr<WebDeck> deck_;
    Connections deckLinks_;
    std::shared_ptr<PictureSource> picture_;
    QLineEdit* field_ = nullptr;
    QPushButton* joinButton_ = nullptr;
    QPushButton* leaveButton_ = nullptr;
    QLabel* status_ = nullptr;
    const char* statusKey_ = "conference.status.idle";
    QTimer* micTimer_ = nullptr;
    bool joined_ = false;
    bool micChosen_ = false;

    QPushButton* liveButton_ = nullptr;
    QFrame* popup_ = nullptr;
    QLabel* headphones_ = nullptr;
    QWidget* youRow_ = nullptr;
    QWidget* meetingRow_ = nullptr;
    // The rows' labels with their keys.
    std::array<std::pair<QLabel*, const char*>, 2> rowLabels_ {};
    // youFrom, youTo, meetingFrom, meetingTo.
    std::array<QComboBox*, 4> menus_ {};
    QPushButton* translateButton_ = nullptr;
    QLabel* translateStatus_ = nullptr;
    bool reflecting_ = false;
    bool translating_ = false;
    bool meetingFollowsYou_ = true;
    bool translationAvailable_ = false;
    QImage pictureCache_;
    std::int64_t pictureStampMs_ = 0;
};

} // namespace korvessa
