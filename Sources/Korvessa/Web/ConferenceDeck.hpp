#pragma once
// The meeting tab: a pasted meeting link joins the meeting in the service's web client on a web
// deck of its own, whose sound goes to the conference bus and whose picture is the conference
// source while joined. The page is steered to the studio's virtual microphone: its microphone
// requests are pointed at it, and the client's own microphone menu is set to it once. Main thread.

#include "KorvessaCore/Compositor/PictureSource.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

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

    std::function<void()> onLeave;

    static const char* microphoneHookScript();
    static const char* joinFromBrowserScript();
    static const char* microphonePickScript();

private:
    void pageLoaded(bool ok);
    void pickMicrophone();
    void setStatus(const char* key);

    std::unique_ptr<WebDeck> deck_;
    std::shared_ptr<PictureSource> picture_;
    QLineEdit* field_ = nullptr;
    QPushButton* joinButton_ = nullptr;
    QPushButton* leaveButton_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* micTimer_ = nullptr;
    bool joined_ = false;
    bool micChosen_ = false;
};

} // namespace korvessa
