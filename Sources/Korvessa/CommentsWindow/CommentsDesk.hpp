#pragma once
// The live chat window: channels with their status, the merged feed, one click to put a
// comment on air and a second to take it off, and the on-air card's options. It holds nothing
// of its own: everything lives in the hub. Made once at start; showing it starts the hub.
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace korvessa {

class CommentsDesk : public QObject {
    Q_OBJECT
public:
    static constexpr int reloadMilliseconds = 200;
    static constexpr std::array<int, 5> hideChoices {0, 10, 20, 30, 60};

    explicit CommentsDesk(LiveCommentHub& hub);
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

private:
    void build();
    void localize();
    void refreshChannels();
    void feedChanged();
    void reload();
    void featuredChanged();

    LiveCommentHub& hub_;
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
