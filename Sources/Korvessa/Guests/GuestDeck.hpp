#pragma once
// The host's Guests panel: opens and closes the guest room, hands out the invitation (link, QR
// code, copy, share), shows the room's time left, switches admission by approval, answers the
// door, and shows one tile per guest slot. While a room is open it owns the one GuestSession
// and tells the studio what changed (its signals); the studio answers the panel's questions
// (stage, volume, level). Main thread, but for the session's picture and sound notices.
#include "Korvessa/Guests/GuestRoomService.hpp"
#include "Korvessa/Guests/GuestServiceEndpoint.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Platform/Signal.hpp"
#include "Platform/LifetimeGuard.hpp"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace korvessa {

class GuestQualityPane;
class GuestTile;
class GuestTiles;

class GuestDeck : public QWidget {
    Q_OBJECT
public:
    // `endpoint` gives the room service's address and credentials; it is called off the main
    // thread (it may wait on the keychain). The default reads the settings.
    explicit GuestDeck(std::function<GuestServiceEndpoint()> endpoint = {}, QWidget* parent = nullptr);
    ~GuestDeck() override;

    // What the panel asks of the studio.
    class Studio {
    public:
        virtual ~Studio() = default;
        virtual bool isOnStage(const std::string& slot) const = 0;
        // A guest's gain, 0...1 and above.
        virtual float volumeOf(const std::string& slot) const = 0;
        virtual float peakOf(const std::string& slot) const = 0;
    };
    // None: nobody is on stage, the sliders stay where they are, the meters are silent.
    void setStudio(std::unique_ptr<const Studio> studio) { studio_ = std::move(studio); }
    bool isOnStage(const std::string& slot) const { return studio_ && studio_->isOnStage(slot); }

    Signal<> onChange;
    Signal<> onSlots;
    Signal<const std::string&, const PixelBuffer&> onPreviewPicture;  // slot, picture
    // Where the guests' sound goes, on a link thread; set before the first room opens. Rooms
    // share it; it hears nothing once the panel is gone.
    void setSoundListener(std::shared_ptr<GuestSoundListener> listener);
    Signal<const std::string&, bool> onStage;                       // slot, on
    Signal<const std::string&, const std::string&> onSlotsSwapped;  // from, to
    Signal<const std::string&, float> onVolume;                     // slot, gain

    void openRoom();
    void closeRoom();
    void shutdown();
    // Every text again in the current language; the tiles are made anew.
    void applyLanguage();

    std::shared_ptr<GuestSession> session() const { return session_; }
    bool opening() const { return opening_; }
    // The slots whose guest counts as a live source now: live, heard in the last 3 s, or
    // showing a still; in the session's order.
    std::vector<std::string> liveSlots() const;
    static std::vector<std::string> liveSlotsOf(const GuestSession& session);
    struct Member {
        std::string slot, name;
        bool live = false, muted = false;
    };
    // Every guest, in slot order.
    std::vector<Member> members() const;

    // The session's actions the tiles and the remote share.
    void moveGuest(const std::string& from, const std::string& to);
    void toggleMute(const std::string& slot);
    void toggleVideo(const std::string& slot);
    void toggleStage(const std::string& slot);
    void volumeChanged(const std::string& slot, double sliderValue);
    // Asks before removing: the dialog unless a question is handed in.
    void kickGuest(const std::string& slot);
    // Answers in place of the dialog (tests); borrowed, it outlives the panel's use of it.
    struct KickQuestion {
        virtual ~KickQuestion() = default;
        virtual bool confirm(const std::string& name) = 0;
    };
    void setKickQuestion(KickQuestion* question) { kickQuestion_ = question; }

    // The QR code of a text at correction level M, 8 pixels a module, on a white margin.
    static QImage qrImage(const std::string& text);
    // The outgoing-picture limits the pop-up offers: long edge, frames per second, kbit/s.
    static const std::array<std::array<int, 3>, 20> outgoingLimits;
    static std::string outgoingTitle(int edge, int fps, int kbps);
    // The "remaining" text of a room expiring at `expiresAt` (seconds since 1970) seen at `now`.
    static std::string remainingText(double expiresAt, double now);
    // A tile's state dot for its feed: yellow for a pinned still, orange while no pictures come,
    // else how the guest's path treats them while its figures are fresh; the tip says how.
    static void showDot(GuestTile& tile, const GuestFeed& feed, bool pinned);
    // "Room valid until <date and time>." of the room service's end of the room; empty without one.
    static std::string validUntilText(double expiresAt);

    // The views tests look at.
    QPushButton* openButton() const { return openButton_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* rosterHeader() const { return rosterHeader_; }
    QLineEdit* linkField() const { return linkField_; }
    QLabel* qrView() const { return qrView_; }
    QWidget* infoPanel() const { return infoPanel_; }
    QComboBox* outgoingLimit() const { return outgoingLimit_; }
    QCheckBox* approval() const { return approval_; }
    GuestTiles* tiles() const { return tiles_; }
    const std::map<std::string, GuestTile*>& tileViews() const { return tileViews_; }

private:
    void toggleRoom();
    void begin(GuestRoomService::Room room, GuestServiceEndpoint endpoint);
    void refresh();
    void applyTexts();
    void rebuildDoor(const std::vector<GuestRoomService::Request>& requests, bool force = false);
    void decide(const std::string& id, bool admit);
    void forgetLink(const GuestRoomService::Room& room);
    void showInfo(bool automatic);
    void hideInfo();
    void applyInfo();
    void startExpiryTimer();
    void tickExpiry();
    std::string remaining() const;
    std::string noticeLine() const;
    // The host pop-over's validity line: the room's end and the time left.
    std::string hostValidity() const;
    void showRoomRate(const std::optional<GuestSession::RoomFigures>& figures);
    void copyLink();
    void shareInvite();
    void toggleApproval(bool on);
    void tilePass();
    void emptyPass();
    GuestTile* makeTile();
    void updateTile(GuestTile& tile, GuestFeed& feed);
    static bool pinnedStill(const GuestFeed& feed);
    void updatePreviews();
    void pictureArrived(const std::string& slot);
    void showNetwork(const std::string& slot);
    void chooseStill(const std::string& slot);
    void updateOutgoingLimit();
    void outgoingLimitChanged(int index);
    void openHostSettings();

    std::function<GuestServiceEndpoint()> endpoint_;
    std::unique_ptr<const Studio> studio_;
    std::shared_ptr<GuestSession> session_;
    // The session's reports; a new room's replace the last one's.
    Connections sessionLinks_;
    // Each tile's reports, until the tile is let go.
    std::map<const GuestTile*, Connections> tileLinks_;
    // The host settings pop-up's changes, while it shows.
    Connection hostPaneLink_;
    KickQuestion* kickQuestion_ = nullptr;
    class Relay;
    // What every room's links deliver, passed on while the panel stands.
    std::shared_ptr<Relay> relay_;
    LifetimeGuard lifetime_;

    QPushButton *openButton_, *copyButton_, *shareButton_, *infoToggle_, *hostButton_;
    QLabel *status_, *linkLabel_, *qrView_, *headphones_, *rosterHeader_, *roomRate_, *roomValidity_;
    QLineEdit* linkField_;
    GuestTiles* tiles_;
    QCheckBox* approval_;
    QVBoxLayout* doorList_;
    QComboBox* outgoingLimit_;
    QWidget* infoPanel_;
    std::vector<GuestRoomService::Request> shownRequests_;
    bool shownFull_ = false;
    std::vector<std::string> shownWaiting_;
    bool opening_ = false;
    std::map<std::string, GuestTile*> tileViews_;
    QTimer* previewTimer_ = nullptr;
    QTimer* expiryTimer_ = nullptr;
    QTimer* infoTimer_ = nullptr;
    QPointer<QFrame> hostPopover_;
    QPointer<QLabel> hostRemaining_;
    std::string roomNotice_;  // the key of the room's notice, empty for none
    bool infoOpen_ = false, infoAuto_ = false;
    std::mutex previewLock_;
    std::set<std::string> previewPending_;
};

} // namespace korvessa
