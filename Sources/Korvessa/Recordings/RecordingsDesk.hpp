#pragma once
// The recordings window: the movies of the recordings folder in a collapsible list on the
// left (thumbnail, name, date and size, newest first), and on the right a preview with its
// transport row and sound-track choice, or, while cutting, the lossless cut editor. The owner
// makes one desk for the life of the studio, answers where the recordings are, and listens to
// its folder choice and status reports.

#include "Korvessa/Recordings/RecordingsFolder.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QDateTime>
#include <QStringList>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QLabel;

class QMenu;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTimer;
class QToolButton;

namespace korvessa {

class CutEditor;
class MoviePlayer;

class RecordingsDesk : public QWidget {
    Q_OBJECT

public:
    explicit RecordingsDesk(QWidget* parent = nullptr);
    ~RecordingsDesk() override;

    // What the desk asks its owner: the folder it lists.
    struct Owner {
        virtual ~Owner() = default;
        virtual std::string recordingsFolder() const = 0;
    };
    // The two questions the file actions ask the user.
    struct Questions {
        virtual ~Questions() = default;
        virtual std::optional<QString> newName(const QString& currentName) = 0;
        virtual bool confirmTrash(const QString& fileName) = 0;
    };
    // Borrowed, and outlive the desk or are taken back. Without an owner the desk lists no
    // folder; without questions it asks in modal dialogs (tests hand in their own).
    void setOwner(const Owner* owner) { owner_ = owner; }
    void setQuestions(Questions* questions) { questions_ = questions; }

    // The operator asked to choose the recordings folder.
    Signal<> onChooseFolder;
    // A file action failed; the message is for the status line.
    Signal<const StatusText&> onStatus;
    // A later rename or move to the Trash went through: the status line takes back a message of
    // an earlier failure that says this key.
    Signal<const std::string&> onStatusEnd;

    // Shows the window near `near`; its list fills in the next turn.
    void show(QWidget* near);
    // Makes the window without showing it and draws it once off screen, so that its first
    // showing finds its controls polished, laid out and their fonts loaded.
    void drawWindowAhead();
    void applyLanguage();
    // Reads the folder again, off the main thread, and fills the list when the reading is back,
    // selecting `select` if it is listed; while the window is opening, its coming fill does.
    void reload(const std::optional<std::filesystem::path>& select);
    std::optional<std::filesystem::path> selectedURL() const;

    // Actions.
    void toggleSidebar();
    void playSelected();
    void renameSelected();
    void deleteSelected();
    void revealFolder();
    void chooseFolder();
    void openEditor();
    void closeEditor();
    void togglePlay();
    void skip(double seconds);
    void skipBack() { skip(-10); }
    void skipForward() { skip(10); }
    void rewind();
    void fastForward();
    void goStart();
    void goEnd();
    void pickAudio(int index);

    void load(const std::filesystem::path& url, bool play);

    // What the window shows, for the owner and the tests.
    const std::vector<RecordingFile>& items() const { return items_; }
    QMainWindow* studioWindow() const { return studioWindow_; }
    MoviePlayer& player() const { return *player_; }
    QTableWidget* table() const { return table_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QComboBox* audioMenu() const { return audioMenu_; }
    QLabel* listLabel() const { return listLabel_; }
    QPushButton* cutterButton() const { return cutterButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    QWidget* previewView() const { return preview_; }
    QWidget* transport() const { return transport_; }
    QWidget* host() const { return host_; }
    QMenu* listMenu() const { return menu_; }
    bool listOpen() const { return listOpen_; }
    bool editing() const { return editing_; }
    float chosenRate() const { return rate_; }
    bool preferTranslation() const { return preferTranslation_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    int dividerPosition() const;
    // "mm:ss" without folding minutes into hours.
    static QString clockText(double seconds);
    // A row's date: the studio's language, medium date and short time.
    static QString rowDate(const QDateTime& date);
    // The forms of a row's date, longest first, each with the short time: the medium date, without
    // its year when it is this year's, the short numeric date (again without this year), and the
    // time alone. The row shows the first that leaves its time and size whole.
    static QStringList rowDates(const QDateTime& date);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The window closed: nothing plays on unseen (a movie left playing in the editor kept the
    // main thread busy drawing it to its end).
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fileActionDone();
    void build();
    void buildTransport();
    void buildMenu();
    void layoutDesk();
    void applySplit();
    void refreshChrome();
    void fillAfterVisible();
    void readFolder();
    void fill(std::vector<RecordingFile> files);
    void makeWindow();
    void watchFolder();
    void fillRow(int row);
    void refreshRowEmphasis();
    void selectionChanged();
    void clock();
    void refreshPlayButton();
    void armStudio();
    void drawEditorAhead();
    void drawAhead(std::shared_ptr<std::vector<QPointer<QWidget>>> parts, std::size_t next);
    void inspectAudio();
    void fillAudioMenu();
    void applyAudio(bool dub, int attempt);
    void discardWindow();
    std::string folder() const;

    const Owner* owner_ = nullptr;
    Questions* questions_ = nullptr;
    QPointer<QMainWindow> studioWindow_;
    QSplitter* split_ = nullptr;
    QWidget* leading_ = nullptr;
    QWidget* rail_ = nullptr;
    QWidget* navigator_ = nullptr;
    QWidget* stage_ = nullptr;
    QLabel* listLabel_ = nullptr;
    QToolButton* hideListButton_ = nullptr;
    QToolButton* showListButton_ = nullptr;
    QPushButton* cutterButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QTableWidget* table_ = nullptr;
    QWidget* preview_ = nullptr;
    MoviePlayer* player_ = nullptr;
    QWidget* transport_ = nullptr;
    std::vector<QToolButton*> symbolButtons_;
    std::vector<QPushButton*> textButtons_;
    QToolButton* playButton_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QComboBox* audioMenu_ = nullptr;
    QMenu* menu_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    QFileSystemWatcher* folderWatch_ = nullptr;
    std::unique_ptr<CutEditor> editor_;
    QWidget* host_ = nullptr;

    std::vector<RecordingFile> items_;
    std::optional<std::filesystem::path> lastSelected_;
    bool preferTranslation_ = false;
    bool editing_ = false;
    bool listOpen_ = true;
    bool listOpenBeforeEditing_ = true;
    std::optional<std::filesystem::path> previewURL_;
    float rate_ = 1;
    int audioInspection_ = 0;
    bool filling_ = false;
    bool armAfterPaint_ = false;
    // Between the window's show and the filling of its list, and what a reload meanwhile asked
    // to select.
    bool fillPending_ = false;
    std::optional<std::filesystem::path> pendingSelection_;
    // Between the show and the turn that asks for the list's first reading.
    bool fillArmed_ = false;
    // Readings of the folder: the latest asked for, the latest sent, and whether one is out.
    std::uint64_t readAsked_ = 0;
    std::uint64_t readSent_ = 0;
    bool readingOut_ = false;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
