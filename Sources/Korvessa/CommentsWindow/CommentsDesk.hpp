#pragma once
// The live chat window: channels with their status, the merged feed, one click to put a
// comment on air and a second to take it off, and the on-air card's options. It holds nothing
// of its own: everything lives in the hub. Made once at start; showing it starts the hub.
// Main thread only.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"
#include "Platform/Signal.hpp"

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace korvessa {

class UserDefaults;

class CommentsDesk : public QObject {
    Q_OBJECT
public:
    static constexpr int reloadMilliseconds = 200;
    static constexpr std::array<int, 5> hideChoices {0, 10, 20, 30, 60};

    // Where the window was last left, kept across launches.
    static constexpr const char* frameKey = "korvessa.comments.desk";

    // `defaults` keeps the window's place (none: the standard defaults).
    explicit CommentsDesk(LiveCommentHub& hub, UserDefaults* defaults = nullptr);
    ~CommentsDesk() override;

    void show();
    void hide();

    // The controls' operations (public for the window's own tests).
    void addChannel();
    void removeChannel(std::size_t index);
    void rowClicked(int row);
    void clearFeed();

    QWidget* panel() const { return panel_; }
    QComboBox* platform() const { return platform_; }
    QLineEdit* field() const { return field_; }
    QListWidget* table() const { return table_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    QLabel* shownLabel() const { return shownLabel_; }
    QPushButton* hideButton() const { return hideButton_; }
    QComboBox* hideAfter() const { return hideAfter_; }
    QWidget* chips() const { return chips_; }
    int reloads() const { return reloads_; }

    // How a comment's row reads: a colour of six characters as written (white when it is not a
    // number), else the platform's; the name line with badges and amount; the row's height for a
    // width of the feed, from the message alone.
    static QColor color(const std::string& hex);
    static QColor platformColor(CommentPlatform platform);
    static QColor authorColor(const LiveComment& comment);
    static QString nameLine(const LiveComment& comment);
    static int rowHeight(const std::string& text, int tableWidth);

    // After the comment on air changed: a resting program must draw it.
    Signal<> onFeaturedChange;

private:
    void build();
    void localize();
    void refreshChannels();
    void feedChanged();
    void reload();
    void featuredChanged();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void saveFrame();
    bool restoreFrame();

    LiveCommentHub& hub_;
    Connections hubLinks_;  // the feed, the channels' statuses and the featured comment
    UserDefaults& defaults_;
    QPointer<QWidget> panel_;
    QComboBox* platform_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QWidget* chips_ = nullptr;
    QVBoxLayout* chipRows_ = nullptr;
    QListWidget* table_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* shownLabel_ = nullptr;
    QPushButton* hideButton_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QComboBox* positionPop_ = nullptr;
    QLabel* hideAfterLabel_ = nullptr;
    QComboBox* hideAfter_ = nullptr;
    QCheckBox* commandsCheck_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QTimer* reloadTimer_ = nullptr;
    bool filling_ = false;
    bool needsCenter_ = true;
    int reloads_ = 0;
};

} // namespace korvessa
