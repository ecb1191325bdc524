#pragma once
// The album browser in the media tab's album column: every photo and video of the album index
// as a sectioned grid of thumbnails, or the play history; search words, kind, year, month, day
// and folder filters, five sorts and a thumbnail size; a status line with the totals and the
// scan's progress; the folders menu (add, rescan, exclude, bring back, remove) and the context
// menu of selected entries; and the hand-off of entries to the media player (`onShow`) or the
// playlist (`onQueue`). Every open browser subscribes to the index's reports.
//
// Main thread only; the index answers on the main queue and a newer reload drops older answers.

#include "Korvessa/AlbumBrowser/AlbumGrid.hpp"
#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "KorvessaCore/Media/MediaItem.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QDate>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace korvessa {

class AlbumCalendar;
class AlbumSegments;
class AlbumThumbs;
class UserDefaults;

class AlbumView : public QWidget, private AlbumGrid::Questions {
public:
    static constexpr const char* kSortKey = "korvessa.album.sort";
    static constexpr const char* kFilterKey = "korvessa.album.filter";
    static constexpr const char* kZoomKey = "korvessa.album.panel.zoom";
    static constexpr const char* kHistoryKey = "korvessa.album.history";
    static constexpr int kOpenLimit = 10, kSubfolderLimit = 60;
    static constexpr double kRescanAfter = 90;  // seconds since the last scan

    AlbumView(AlbumIndex& index, AlbumThumbs& thumbs, UserDefaults& defaults, QWidget* parent = nullptr);
    // The studio's album: the shared index, thumbnails and settings.
    explicit AlbumView(QWidget* parent = nullptr);
    ~AlbumView() override;

    // Shows the browser and brings it up to date (rescanning when the last scan is old).
    void open();

    // An entry for the media player (autoplay or not), entries for the playlist.
    Signal<const MediaItem&, bool> onShow;
    Signal<const std::vector<MediaItem>&> onQueue;
    // The operator asked to see files in the file manager.
    Signal<const std::vector<std::string>&> onReveal;

    // The media item of an entry (a picture or video file).
    static MediaItem mediaItem(const AlbumEntry& entry);
    // The side of the square cells for a grid width and a wanted size.
    static double cellSideFor(double gridWidth, double zoom);
    // Frames of the controls for a view size, as (x, y, w, h) from the bottom-left corner.
    struct Frames {
        double folders[4], calendar[4], mode[4], search[4], filter[4], year[4], sort[4], clearHistory[4], zoom[4],
            spinner[4], status[4], scroll[4];
    };
    static Frames frames(double W, double H, bool historyMode);

    // State, for the media panel and tests.
    const AlbumQuery& query() const { return query_; }
    bool historyMode() const { return historyMode_; }
    double zoom() const { return zoom_; }
    const std::vector<AlbumEntry>& entries() const { return entries_; }
    const std::vector<AlbumSection>& sections() const { return sections_; }
    bool grouped() const;
    int generation() const { return generation_; }
    QDate calendarMonth() const { return calendarMonth_; }
    const std::vector<std::pair<int, int>>& yearList() const { return yearList_; }
    QString sectionTitle(std::int32_t bucket);

    // Parts, for tests.
    AlbumGrid* grid() const { return grid_; }
    AlbumCalendar* calendar() const { return calendar_; }
    AlbumSegments* modeControl() const { return modeControl_; }
    AlbumSegments* filterControl() const { return filterControl_; }
    QLineEdit* searchField() const { return searchField_; }
    QComboBox* yearPopup() const { return yearPopup_; }
    QComboBox* sortPopup() const { return sortPopup_; }
    QToolButton* foldersButton() const { return foldersPopup_; }
    QToolButton* calendarButton() const { return calendarButton_; }
    QSlider* zoomSlider() const { return zoomSlider_; }
    QPushButton* clearHistoryButton() const { return clearHistoryButton_; }
    QLabel* statusLabel() const { return statusLabel_; }
    // The whole status line (the label shows it cut to its width).
    const QString& statusLine() const { return statusLine_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    QPushButton* emptyButton() const { return emptyButton_; }
    QWidget* calendarPopup() const { return popover_; }

    // What the browser asks of the desktop: the folder choosers, the clear-history question and
    // opening a file with its default application. Its own answer shows the system's dialogs;
    // tests hand in theirs.
    class Desktop {
    public:
        virtual ~Desktop() = default;
        virtual std::vector<std::string> chooseFolders(bool exclude) = 0;
        virtual bool confirmClearHistory() = 0;
        virtual void openFile(const std::string& path) = 0;
    };
    // Borrowed; nullptr brings back the browser's own.
    void setDesktop(Desktop* desktop);

    // The operator's actions (the controls call them; tests too).
    void modeChanged();
    void filterChanged();
    void sortChanged();
    void searchEdited();
    void runSearch();
    void escapePressed();
    void zoomChanged();
    void yearChanged();
    void toggleCalendar();
    void calendarDay(std::optional<QDate> day);
    void calendarFilterMonth();
    void calendarClear();
    void calendarMonthShown(QDate month);
    void folderPicked(const std::string& path);
    void addFolder();
    void rescanFolders();
    void excludePath(const std::string& path);
    void chooseExcludedFolder();
    void includeFolder(const std::string& path);
    void removeFolder(const std::string& path);
    void clearHistory();
    // Hands one entry to `onShow`.
    void showEntry(int index, bool autoplay);
    // The context menu for a clicked grid item, or none.
    QMenu* menuFor(std::optional<AlbumIndexPath> path) override;
    std::vector<int> menuSelection() const { return menuSelection_; }
    void menuPlay();
    void menuQueue();
    void menuCopy();
    void menuCopyPath();
    void menuOpen();
    void menuReveal();
    void menuExcludeFolder();
    void menuRemoveHistory();
    QMenu* foldersMenu() const;
    void reload();
    void reloadAll();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class SystemDesktop;

    QString headerTitle(std::int32_t bucket) override { return sectionTitle(bucket); }
    QString countText(int count) override { return counted(count); }
    void loadPreferences();
    void buildControls();
    void applyTitles();
    void languageChanged();
    void indexChanged();
    void progressed(AlbumIndex::Progress progress);
    void historyChanged();
    void apply(std::vector<AlbumEntry> entries, bool resetScroll);
    void buildSections();
    void updateStatus();
    void elideStatus();
    void updateEmptyState();
    void updateModeVisibility();
    void updateCellSide();
    void loadStats();
    void loadDayCounts();
    void loadYears();
    void rebuildYearMenu();
    void syncDateControls();
    void dateFilterChanged();
    void updateCalendarSummary();
    void newestMonthIfNeeded();
    void loadFolderTree();
    void rebuildFoldersMenu();
    void gridSelected(const std::set<AlbumIndexPath>& added, Qt::KeyboardModifiers modifiers);
    std::vector<int> selectedIndexes() const;
    QString counted(std::int64_t number);
    void layoutControls();

    AlbumIndex& index_;
    AlbumThumbs& thumbs_;
    UserDefaults& defaults_;
    int observer_ = 0;

    AlbumSegments* modeControl_;
    QLineEdit* searchField_;
    AlbumSegments* filterControl_;
    QComboBox* yearPopup_;
    QComboBox* sortPopup_;
    QToolButton* foldersPopup_;
    QToolButton* calendarButton_;
    QSlider* zoomSlider_;
    QPushButton* clearHistoryButton_;
    QLabel* statusLabel_;
    QProgressBar* spinner_;
    QLabel* emptyLabel_;
    QPushButton* emptyButton_;
    AlbumGrid* grid_;
    QWidget* popover_;
    AlbumCalendar* calendar_;
    QTimer* searchWork_;

    std::vector<AlbumEntry> entries_;
    std::vector<AlbumSection> sections_;
    AlbumQuery query_;
    bool historyMode_ = false;
    double zoom_ = 120;
    double cellSide_ = 120;
    int generation_ = 0;
    QDate calendarMonth_ = QDate::currentDate();
    std::int64_t photoCount_ = 0, videoCount_ = 0;
    std::vector<std::pair<int, int>> yearList_;
    std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> folderTree_;
    std::vector<int> menuSelection_;
    bool resetScrollNext_ = true;
    int scanFiles_ = 0;
    bool opened_ = false;
    std::map<std::int32_t, QString> titles_;
    std::string titlesLanguage_;
    QString statusLine_;
    NotificationObserver languageWatch_;
    std::unique_ptr<Desktop> systemDesktop_;
    Desktop* desktop_ = nullptr;
    // The grid's, the calendar's and the mode controls' reports.
    Connections partLinks_;
    LifetimeGuard lifetime_;
};

// A row of buttons of which one is chosen (the mode and kind controls).
class AlbumSegments : public QWidget {
public:
    AlbumSegments(int count, QWidget* parent = nullptr);
    int selected() const { return selected_; }
    void setSelected(int index);
    void setTitles(const std::vector<QString>& titles);
    QString title(int index) const;
    // The operator chose a segment.
    Signal<> onChange;
    void choose(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<QPushButton*> buttons_;
    int selected_ = 0;
};

} // namespace korvessa
