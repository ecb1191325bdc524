// The album browser as an operator meets it, offscreen: a real index over a folder of photos
// (dates set on the files) and an ffmpeg movie; adding the folder, searching, filtering,
// sorting, sections and their titles, the status line and empty states, clicks and keys that
// hand entries to the player, the context menu's commands, the history, the calendar's date
// filters, the folders menu, and the media tab's album column.

#include "Korvessa/AlbumBrowser/AlbumCalendar.hpp"
#include "Korvessa/AlbumBrowser/AlbumView.hpp"
#include "Korvessa/AlbumBrowser/PathChooser.hpp"
#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "KorvessaCore/Album/AlbumThumbs.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

::testing::AssertionResult pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return test::eventually(done, timeout, test::qtAndQueueBetween);
}

std::time_t localTime(int y, int m, int d) {
    std::tm parts {};
    parts.tm_year = y - 1900;
    parts.tm_mon = m - 1;
    parts.tm_mday = d;
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

void writePhoto(const fs::path& path, std::time_t when, QColor colour = Qt::darkGreen) {
    fs::create_directories(path.parent_path());
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG"));
    const auto run = ChildProcess::run({"touch", "-m", "-d", "@" + std::to_string(when), path.string()});
    ASSERT_TRUE(run && run->status == 0);
}

std::vector<std::string> names(const std::vector<AlbumEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(fs::path(e.path).filename().string());
    return out;
}

// The operator's answers to the browser's dialogs, and the files it opened.
struct ScriptedDesktop : AlbumView::Desktop {
    std::vector<std::string> folders;
    bool confirms = false;
    int opened = 0;
    std::vector<std::string> chooseFolders(bool) override { return folders; }
    bool confirmClearHistory() override { return confirms; }
    void openFile(const std::string&) override { ++opened; }
};

class AlbumBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        DispatchQueue::main();
        AppLanguage::setCurrent(AppLanguage::en);
        root = test::makeTempDir("albumview");
        index = std::make_unique<AlbumIndex>(root / "index.sqlite");
        thumbs = std::make_unique<AlbumThumbs>(root / "thumbs", 2);
        defaults = std::make_unique<UserDefaults>(root / "defaults.json", "album-test");
    }
    void TearDown() override {
        view.reset();
        if (index) index->waitForQueues();
    }
    AlbumView& make() {
        view = std::make_unique<AlbumView>(*index, *thumbs, *defaults);
        view->resize(600, 500);
        links += view->onShow.connect([this](const MediaItem& item, bool autoplay) { shown.emplace_back(item, autoplay); });
        links += view->onQueue.connect([this](const std::vector<MediaItem>& items) { queued = items; });
        view->setDesktop(&desktop);
        return *view;
    }
    // Photos in two months and folders, one movie; the folder is added as an operator would.
    void addLibrary() {
        photos = root / "Pictures";
        writePhoto(photos / "beach" / "sea 1.jpg", localTime(2024, 6, 3));
        writePhoto(photos / "beach" / "sea 2.jpg", localTime(2024, 6, 3) + 60, Qt::blue);
        writePhoto(photos / "home" / "cat.jpg", localTime(2024, 6, 20), Qt::red);
        writePhoto(photos / "home" / "dog.jpg", localTime(2021, 3, 9), Qt::yellow);
        clip = photos / "home" / "party.mp4";
        const auto run = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:d=3:r=10",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
        ASSERT_TRUE(run && run->status == 0);
        ASSERT_EQ(ChildProcess::run({"touch", "-m", "-d", "@" + std::to_string(localTime(2024, 5, 1)), clip.string()})->status, 0);
        desktop.folders = {photos.string()};
        view->open();
        view->addFolder();
        ASSERT_TRUE(pump([&] { return !index->scanning() && view->entries().size() == 5; }, 60s));
        ASSERT_TRUE(pump([&] { return view->statusLine().startsWith("5 items"); }));
    }
    int reloads() const { return view->generation(); }
    void settle() {
        index->waitForQueues();
        pump([] { return false; }, 200ms);
    }

    fs::path root, photos, clip;
    std::unique_ptr<AlbumIndex> index;
    std::unique_ptr<AlbumThumbs> thumbs;
    std::unique_ptr<UserDefaults> defaults;
    ScriptedDesktop desktop;
    Connections links;
    std::unique_ptr<AlbumView> view;
    std::vector<std::pair<MediaItem, bool>> shown;
    std::vector<MediaItem> queued;
};

TEST_F(AlbumBrowserTest, StoredChoicesOutsideTheirRangesFallBack) {
    const struct {
        nlohmann::json zoom, sort, filter, history;
        double wantZoom;
        AlbumSort wantSort;
        AlbumFilter wantFilter;
        bool wantHistory;
    } cases[] = {
        {50, 7, 3, false, 120, AlbumSort::newest, AlbumFilter::all, false},
        {500, 2, -1, true, 300, AlbumSort::nameAZ, AlbumFilter::all, true},
        {nullptr, nullptr, 2, nullptr, 120, AlbumSort::newest, AlbumFilter::videos, false},
        {180, 4, 1, false, 180, AlbumSort::largest, AlbumFilter::photos, false},
    };
    for (const auto& c : cases) {
        const std::vector<std::pair<const char*, nlohmann::json>> stored {
            {AlbumView::kZoomKey, c.zoom}, {AlbumView::kSortKey, c.sort}, {AlbumView::kFilterKey, c.filter}, {AlbumView::kHistoryKey, c.history}};
        for (const auto& [key, value] : stored) {
            if (value.is_null()) defaults->remove(key);
            else defaults->set(key, value);
        }
        AlbumView& v = make();
        EXPECT_EQ(v.zoom(), c.wantZoom);
        EXPECT_EQ(v.zoomSlider()->value(), static_cast<int>(c.wantZoom));
        EXPECT_EQ(v.query().sort, c.wantSort);
        EXPECT_EQ(v.query().filter, c.wantFilter);
        EXPECT_EQ(v.historyMode(), c.wantHistory);
        EXPECT_EQ(v.modeControl()->selected(), c.wantHistory ? 1 : 0);
        // History mode hides the date, sort and folder controls and shows the clear button.
        EXPECT_EQ(v.yearPopup()->isHidden(), c.wantHistory);
        EXPECT_EQ(v.calendarButton()->isHidden(), c.wantHistory);
        EXPECT_EQ(v.foldersButton()->isHidden(), c.wantHistory);
        EXPECT_EQ(v.clearHistoryButton()->isHidden(), !c.wantHistory);
    }
}

TEST(AlbumBrowserLayout, ControlsAndCellsFollowTheWidth) {
    const auto f600 = AlbumView::frames(600, 400, false);
    EXPECT_EQ(f600.folders[0], 550);
    EXPECT_EQ(f600.calendar[0], 510);
    EXPECT_EQ(f600.search[0], 142);
    EXPECT_EQ(f600.search[2], 364);
    EXPECT_EQ(f600.year[2], 96);
    EXPECT_EQ(f600.sort[0], 276);
    EXPECT_EQ(f600.sort[2], 314);
    const auto f300 = AlbumView::frames(300, 400, false);
    EXPECT_EQ(f300.search[2], 80);
    EXPECT_NEAR(f300.year[2], 50.4, 1e-9);
    EXPECT_NEAR(f300.sort[2], 63.6, 1e-9);
    const auto history = AlbumView::frames(600, 400, true);
    EXPECT_EQ(history.clearHistory[0], 174);
    EXPECT_EQ(history.clearHistory[2], 416);

    EXPECT_DOUBLE_EQ(AlbumView::cellSideFor(620, 140), 145.5);
    EXPECT_DOUBLE_EQ(AlbumView::cellSideFor(50, 120), 100);  // never narrower than 100 to work with
    const struct {
        double seconds;
        const char* text;
    } clocks[] = {{5, "0:05"}, {59.4, "0:59"}, {59.5, "1:00"}, {754, "12:34"}, {3599.5, "1:00:00"}, {4000, "1:06:40"}, {36000, "10:00:00"}, {-3, "0:00"}};
    for (const auto& c : clocks) EXPECT_EQ(AlbumGrid::clock(c.seconds), c.text) << c.seconds;
}

TEST_F(AlbumBrowserTest, EmptyStatesSayWhatIsMissing) {
    AlbumView& v = make();
    v.open();
    ASSERT_TRUE(pump([&] { return v.generation() > 0 && v.emptyLabel()->isVisibleTo(&v); }));
    settle();
    EXPECT_EQ(v.emptyLabel()->text().toStdString(), L10n::t("album.empty") + "\n\n" + L10n::t("album.empty.body"));
    EXPECT_TRUE(v.emptyButton()->isVisibleTo(&v));
    EXPECT_FALSE(v.grid()->isVisibleTo(&v));
    EXPECT_EQ(v.statusLine().toStdString(), L10n::t("album.count", "0"));
    v.modeControl()->choose(1);
    settle();
    EXPECT_EQ(v.emptyLabel()->text().toStdString(), L10n::t("album.history.empty"));
    EXPECT_FALSE(v.emptyButton()->isVisibleTo(&v));
    EXPECT_TRUE(defaults->boolValue(AlbumView::kHistoryKey));

    // Another language retitles the controls and the texts at once.
    AppLanguage::setCurrent(AppLanguage::de);
    ASSERT_TRUE(pump([&] { return v.modeControl()->title(1).toStdString() == L10n::text(AppLanguage::de, "album.tab.history"); }));
    settle();
    EXPECT_EQ(v.emptyLabel()->text().toStdString(), L10n::text(AppLanguage::de, "album.history.empty"));
    EXPECT_EQ(v.searchField()->placeholderText().toStdString(), L10n::text(AppLanguage::de, "album.search"));
    EXPECT_EQ(v.sortPopup()->itemText(0).toStdString(), L10n::text(AppLanguage::de, "album.sort.newest"));
    AppLanguage::setCurrent(AppLanguage::en);
    // A narrow browser cuts its status line; the whole line stays in the tool tip.
    v.resize(200, 400);
    v.modeControl()->choose(0);
    settle();
    EXPECT_EQ(v.statusLabel()->toolTip(), v.statusLine());
}

TEST_F(AlbumBrowserTest, AFolderIsAddedSearchedFilteredAndSorted) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    AlbumView& v = make();
    addLibrary();
    // Newest first, one section per month, titled in the chosen language.
    EXPECT_EQ(names(v.entries()), (std::vector<std::string> {"cat.jpg", "sea 2.jpg", "sea 1.jpg", "party.mp4", "dog.jpg"}));
    ASSERT_EQ(v.sections().size(), 3u);
    EXPECT_EQ(v.sections()[0], (AlbumSection {202406, 0, 3}));
    EXPECT_EQ(v.sectionTitle(202406), "June 2024");
    EXPECT_EQ(v.sectionTitle(0), "No date");
    EXPECT_EQ(v.grid()->headerHeight(), 38);
    EXPECT_EQ(v.statusLine().toStdString(), "5 items  \u00B7  4 photos, 1 video");

    // Typing quickly fires one search, after the last key.
    const int before = reloads();
    for (const char* typed : {"s", "se", "sea "}) v.searchField()->setText(typed);
    EXPECT_EQ(reloads(), before);
    ASSERT_TRUE(pump([&] { return v.entries().size() == 2; }));
    EXPECT_EQ(reloads(), before + 1);
    EXPECT_EQ(v.query().search, "sea");
    EXPECT_EQ(v.statusLine().toStdString(), L10n::t("album.countOf", "2", "5"));
    // Escape in the grid ends the search.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(v.grid(), &escape);
    ASSERT_TRUE(pump([&] { return v.entries().size() == 5; }));
    EXPECT_TRUE(v.searchField()->text().isEmpty());
    // A folder's name finds its files.
    v.searchField()->setText("home");
    ASSERT_TRUE(pump([&] { return v.entries().size() == 3; }));
    v.escapePressed();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 5; }));

    v.filterControl()->choose(2);
    ASSERT_TRUE(pump([&] { return v.entries().size() == 1 && v.entries()[0].duration > 2.5; }));
    EXPECT_EQ(v.entries()[0].kind, AlbumKind::video);
    EXPECT_EQ(defaults->integer(AlbumView::kFilterKey), 2);
    v.filterControl()->choose(0);
    ASSERT_TRUE(pump([&] { return v.entries().size() == 5; }));

    // Name order: one section without a header.
    v.sortPopup()->setCurrentIndex(static_cast<int>(AlbumSort::nameAZ));
    v.sortChanged();
    ASSERT_TRUE(pump([&] { return !v.entries().empty() && names(v.entries()).front() == "cat.jpg" && v.sections().size() == 1; }));
    EXPECT_EQ(names(v.entries()).back(), "sea 2.jpg");
    EXPECT_EQ(v.grid()->headerHeight(), 0);
    EXPECT_EQ(defaults->integer(AlbumView::kSortKey), static_cast<int>(AlbumSort::nameAZ));
}

TEST_F(AlbumBrowserTest, ClicksAndKeysHandEntriesToThePlayer) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    AlbumView& v = make();
    addLibrary();
    AlbumGrid& grid = *v.grid();
    // A plain click shows without starting; extending the selection loads nothing.
    grid.clickItem({0, 1});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first.url, v.entries()[1].path);
    EXPECT_EQ(shown[0].first.kind, MediaKind::picture);
    EXPECT_FALSE(shown[0].second);
    grid.clickItem({0, 2}, Qt::ShiftModifier);
    grid.clickItem({1, 0}, Qt::ControlModifier);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(grid.selection().size(), 3u);
    // Return starts the first selected item.
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&grid, &ret);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first.url, v.entries()[1].path);
    EXPECT_TRUE(shown[1].second);
    // A double click on the movie plays it; the first click left it alone selected.
    grid.clickItem({1, 0});
    EXPECT_EQ(grid.selection(), (std::set<AlbumIndexPath> {{1, 0}}));
    grid.clickItem({1, 0}, Qt::NoModifier, 2);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].first.kind, MediaKind::video);
    EXPECT_TRUE(shown[2].second);

    // A rubber band from empty space selects what it touches; a band over one item shows it.
    const auto band = [&](QPoint from, QPoint to) {
        QWidget* port = grid.viewport();
        QMouseEvent press(QEvent::MouseButtonPress, from, port->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, to, port->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        for (QMouseEvent* e : {&press, &move, &release}) QCoreApplication::sendEvent(port, e);
    };
    const QRect last = grid.itemRect({0, 2});
    const QPoint empty(last.right() + 40, last.center().y());
    ASSERT_FALSE(grid.itemAt(empty));
    band(empty, QPoint(grid.itemRect({0, 0}).center().x(), last.top() + 5));
    EXPECT_EQ(grid.selection(), (std::set<AlbumIndexPath> {{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(shown.size(), 3u);
    band(empty, QPoint(last.center().x(), last.top() + 5));
    EXPECT_EQ(grid.selection(), (std::set<AlbumIndexPath> {{0, 2}}));
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].first.url, v.entries()[2].path);

    // The context menu acts on every selected entry.
    EXPECT_EQ(v.menuFor(std::nullopt), nullptr);
    grid.setSelection({{0, 0}, {0, 2}, {1, 0}});
    std::unique_ptr<QMenu> menu(v.menuFor(AlbumIndexPath {0, 2}));
    ASSERT_TRUE(menu);
    EXPECT_EQ(v.menuSelection(), (std::vector<int> {0, 2, 3}));
    std::vector<QString> titles;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) titles.push_back(a->text());
    EXPECT_EQ(titles.size(), 7u);
    v.menuCopyPath();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), v.entries()[0].path + "\n" + v.entries()[2].path + "\n" + v.entries()[3].path);
    v.menuCopy();
    ASSERT_EQ(QGuiApplication::clipboard()->mimeData()->urls().size(), 3);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls()[0].toLocalFile().toStdString(), v.entries()[0].path);
    v.menuQueue();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[2].kind, MediaKind::video);
    std::vector<std::string> revealed;
    const Connection revealing = v.onReveal.connect([&](const std::vector<std::string>& paths) { revealed = paths; });
    v.menuReveal();
    EXPECT_EQ(revealed.size(), 3u);
    v.menuPlay();
    EXPECT_EQ(shown.back().first.url, v.entries()[0].path);
    EXPECT_TRUE(shown.back().second);
}

TEST_F(AlbumBrowserTest, OpeningWithDefaultAppsStopsAtTen) {
    AlbumView& v = make();
    photos = root / "Many";
    for (int i = 0; i < 25; ++i) writePhoto(photos / ("p" + std::to_string(100 + i) + ".jpg"), localTime(2023, 1, 1 + i));
    desktop.folders = {photos.string()};
    v.open();
    v.addFolder();
    ASSERT_TRUE(pump([&] { return !index->scanning() && v.entries().size() == 25; }, 60s));
    std::set<AlbumIndexPath> all;
    for (int i = 0; i < 25; ++i) all.insert(*v.grid()->pathOf(i));
    v.grid()->setSelection(all);
    std::unique_ptr<QMenu> menu(v.menuFor(AlbumIndexPath {0, 0}));
    v.menuOpen();
    EXPECT_EQ(desktop.opened, 10);
}

TEST_F(AlbumBrowserTest, HistoryListsPlayedFilesAndForgetsThemOnRequest) {
    AlbumView& v = make();
    photos = root / "Played";
    writePhoto(photos / "a.jpg", localTime(2022, 2, 2));
    writePhoto(photos / "b.jpg", localTime(2022, 2, 3));
    index->recordPlayed((photos / "a.jpg").string(), AlbumKind::photo);
    index->recordPlayed((photos / "b.jpg").string(), AlbumKind::photo);
    v.modeControl()->choose(1);
    v.open();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 2; }));
    ASSERT_EQ(v.sections().size(), 1u);
    EXPECT_EQ(v.sectionTitle(v.sections()[0].bucket), "Today");
    EXPECT_EQ(v.sectionTitle(albumDayKey(static_cast<double>(std::time(nullptr)) - 86400)), "Yesterday");
    v.grid()->setSelection({{0, 0}});
    std::unique_ptr<QMenu> menu(v.menuFor(AlbumIndexPath {0, 0}));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().back()->text().toStdString(), L10n::t("album.history.remove"));
    v.menuRemoveHistory();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 1; }));
    // Cancelling the question keeps the history; confirming clears it.
    desktop.confirms = false;
    v.clearHistory();
    settle();
    EXPECT_EQ(v.entries().size(), 1u);
    desktop.confirms = true;
    v.clearHistory();
    ASSERT_TRUE(pump([&] { return v.entries().empty(); }));
    EXPECT_EQ(v.emptyLabel()->text().toStdString(), L10n::t("album.history.empty"));
}

TEST_F(AlbumBrowserTest, DatesNarrowByDayMonthAndYear) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    AlbumView& v = make();
    addLibrary();
    // Opening moves the calendar to the newest entry's month.
    v.open();
    ASSERT_TRUE(pump([&] { return v.calendarMonth().year() == 2024 && v.calendarMonth().month() == 6; }));
    v.toggleCalendar();
    ASSERT_TRUE(v.calendarPopup()->isVisible());
    ASSERT_TRUE(pump([&] { return v.calendar()->counts == std::map<int, int> {{3, 2}, {20, 1}}; }));
    ASSERT_TRUE(pump([&] { return v.yearList() == std::vector<std::pair<int, int>> {{2024, 4}, {2021, 1}}; }));
    EXPECT_EQ(v.yearPopup()->count(), 3);

    // A day click shows that day alone and is written back to the calendar.
    v.calendarDay(QDate(2024, 6, 3));
    ASSERT_TRUE(pump([&] { return v.entries().size() == 2; }));
    EXPECT_EQ(v.calendar()->selectedDay, QDate(2024, 6, 3));
    EXPECT_FALSE(v.calendar()->summary.isEmpty());
    EXPECT_FALSE(v.query().year);
    // The whole month, pressed twice, is on and then off.
    v.calendarFilterMonth();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 3; }));
    EXPECT_TRUE(v.calendar()->monthFiltered);
    EXPECT_FALSE(v.query().day);
    v.calendarFilterMonth();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 5; }));
    EXPECT_FALSE(v.calendar()->monthFiltered);
    // Choosing a year brings the calendar to the same month of that year.
    v.yearPopup()->setCurrentIndex(v.yearPopup()->findData(2021));
    v.yearChanged();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 1; }));
    EXPECT_EQ(v.calendarMonth(), QDate(2021, 6, 1));
    EXPECT_TRUE(v.calendarButton()->autoRaise() == false);
    v.calendarClear();
    ASSERT_TRUE(pump([&] { return v.entries().size() == 5; }));
    EXPECT_FALSE(v.query().hasDate());
    // History mode closes the calendar.
    v.modeControl()->choose(1);
    EXPECT_FALSE(v.calendarPopup()->isVisible());
}

TEST(PathChooserTest, SeveralEntriesAreChosenAtOnce) {
    test::ensureApplication();
    const fs::path root = test::makeTempDir("choose-paths");
    for (const char* name : {"a", "b", "c"}) fs::create_directories(root / name);
    std::ofstream(root / "photo.jpg") << "x";
    struct Case {
        PathChoice choice;
        std::vector<std::string> picked, chosen;
    };
    const Case cases[] = {
        {PathChoice::folders, {"a", "c"}, {"a", "c"}},
        {PathChoice::filesAndFolders, {"photo.jpg", "b"}, {"b", "photo.jpg"}},
        {PathChoice::filesAndFolders, {"photo.jpg"}, {"photo.jpg"}},
        {PathChoice::filesAndFolders, {"b"}, {"b"}},
    };
    for (const Case& c : cases) {
        bool picked = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* list = dialog ? dialog->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
            if (!list || !list->model() || picked) return;
            std::vector<QModelIndex> rows;
            for (const auto& name : c.picked)
                for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                    const QModelIndex i = list->model()->index(row, 0, list->rootIndex());
                    if (i.data().toString() == QString::fromStdString(name)) rows.push_back(i);
                }
            if (rows.size() != c.picked.size()) return;  // the folder is still being read
            picked = true;
            // The message is said inside the dialog, not only in a title bar the desktop may not draw.
            bool said = false;
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                said = said || (label->isVisible() && label->text() == QStringLiteral("Pick what to add."));
            EXPECT_TRUE(said) << c.picked.front();
            // Whatever may be chosen can be clicked: files are not greyed out beside folders.
            for (const QModelIndex& i : rows) {
                const Qt::ItemFlags flags = i.flags();
                EXPECT_TRUE(flags.testFlag(Qt::ItemIsEnabled) && flags.testFlag(Qt::ItemIsSelectable)) << i.data().toString().toStdString();
            }
            for (const QModelIndex& i : rows) list->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // The user's button takes the choice.
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QPushButton* take = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
            if (!take && buttons) take = buttons->button(QDialogButtonBox::Save);
            EXPECT_TRUE(take && take->isEnabled()) << c.picked.front();
            static_cast<QDialog*>(dialog)->accept();  // the chooser's own answer to the button
        });
        poll.start();
        auto chosen = choosePaths(nullptr, c.choice, "Pick what to add.", "Add", QString::fromStdString(root.string()));
        poll.stop();
        ASSERT_TRUE(picked) << c.picked.front();
        std::sort(chosen.begin(), chosen.end());
        std::vector<std::string> expected;
        for (const auto& name : c.chosen) expected.push_back((root / name).string());
        EXPECT_EQ(chosen, expected) << c.picked.front();
    }
}

TEST(AlbumCalendarGrid, MonthsFillTheirRowsAndClicksFindTheirDays) {
    test::ensureApplication();
    AlbumCalendar calendar;
    calendar.resize(280, 410);
    // February 2026 starts on a Sunday.
    calendar.month = QDate(2026, 2, 10);
    const auto g = calendar.geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->days, 28);
    EXPECT_EQ(g->lead, (7 - AlbumCalendar::firstWeekday() + 7) % 7);
    const int rows = (g->days + g->lead + 6) / 7;
    EXPECT_DOUBLE_EQ(g->cell.height(), std::clamp((410.0 - 98 - 84 - 6) / rows, 28.0, 50.0));
    std::vector<std::optional<QDate>> reported;
    const Connection days = calendar.onDay.connect([&](std::optional<QDate> day) { reported.push_back(day); });
    const auto centre = [&](int day) {
        const int i = g->lead + day - 1;
        return QPointF(12 + g->cell.width() * (i % 7 + 0.5), 98 + g->cell.height() * (i / 7 + 0.5));
    };
    EXPECT_EQ(calendar.dayAt(centre(12)), QDate(2026, 2, 12));
    // Clicking the filtered day clears the day filter.
    QMouseEvent click(QEvent::MouseButtonPress, centre(12), calendar.mapToGlobal(centre(12)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&calendar, &click);
    calendar.selectedDay = QDate(2026, 2, 12);
    QCoreApplication::sendEvent(&calendar, &click);
    EXPECT_EQ(reported, (std::vector<std::optional<QDate>> {QDate(2026, 2, 12), std::nullopt}));
    EXPECT_FALSE(calendar.dayAt(QPointF(5, 150)));
    EXPECT_FALSE(calendar.dayAt(QPointF(100, 60)));
    // Next from 31 January lands in February; the year list holds the shown year.
    calendar.month = QDate(2026, 1, 31);
    calendar.years = {2021, 2023};
    calendar.move(1);
    EXPECT_EQ(calendar.month, QDate(2026, 2, 28));
    EXPECT_EQ(calendar.yearPopup()->count(), 3);
    EXPECT_EQ(calendar.yearPopup()->currentData().toInt(), 2026);
    EXPECT_EQ(calendar.monthButton()->text().toStdString(), L10n::t("album.calendar.month", "February 2026"));
}

TEST_F(AlbumBrowserTest, FoldersMenuFiltersExcludesAndRemoves) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    AlbumView& v = make();
    addLibrary();
    ASSERT_TRUE(pump([&] {
        for (QAction* a : v.foldersMenu()->actions())
            if (a->menu() && a->text().toStdString() == "Pictures") return true;
        return false;
    }));
    const std::string home = (photos / "home").string();
    v.folderPicked(home);
    ASSERT_TRUE(pump([&] { return v.entries().size() == 3; }));
    EXPECT_EQ(v.foldersButton()->toolTip(), "home");
    // Excluding the folder the filter names clears the filter first.
    v.excludePath(home);
    EXPECT_FALSE(v.query().folder);
    ASSERT_TRUE(pump([&] { return v.entries().size() == 2; }));
    ASSERT_EQ(index->excluded(), std::vector<std::string> {home});
    v.includeFolder(home);
    index->rescan();
    ASSERT_TRUE(pump([&] { return !index->scanning() && v.entries().size() == 5; }, 60s));
    v.removeFolder(photos.string());
    ASSERT_TRUE(pump([&] { return v.entries().empty(); }));
    EXPECT_TRUE(v.emptyButton()->isVisibleTo(&v));
}

TEST_F(AlbumBrowserTest, EveryOpenBrowserHearsTheIndex) {
    AlbumView& first = make();
    AlbumView second(*index, *thumbs, *defaults);
    second.resize(400, 400);
    photos = root / "Shared";
    writePhoto(photos / "x.jpg", localTime(2020, 1, 1));
    first.open();
    second.open();
    index->addRoot(photos);
    ASSERT_TRUE(pump([&] { return first.entries().size() == 1 && second.entries().size() == 1; }, 60s));
}

TEST_F(AlbumBrowserTest, TheMediaTabsAlbumColumnShowsEntriesInThePlayer) {
    UserDefaults::standard().set("korvessa.media.panel.tab", false);
    MediaDeck deck(defaults.get());
    MediaDeckView panel(deck);
    panel.resize(1200, 700);
    panel.show();
    ASSERT_TRUE(panel.album()->isHidden());
    panel.panelTabs()->choose(1);
    EXPECT_TRUE(panel.albumTab());
    EXPECT_FALSE(panel.album()->isHidden());
    EXPECT_TRUE(UserDefaults::standard().boolValue("korvessa.media.panel.tab"));
    EXPECT_NEAR(panel.album()->width(), MediaDeckView::listWidth(1200 - 32, true, true), 1);
    EXPECT_FALSE(panel.list()->isVisible());

    photos = root / "Tab";
    writePhoto(photos / "tabbed.jpg", localTime(2022, 8, 8));
    MediaItem item;
    item.url = (photos / "tabbed.jpg").string();
    panel.album()->onShow(item, false);
    ASSERT_TRUE(pump([&] { return panel.titleLabel()->text().contains(QString::fromStdString(L10n::t("album.preview"))); }));
    EXPECT_TRUE(deck.library.adhoc);
    EXPECT_TRUE(deck.library.items().empty());
    panel.album()->onQueue({item});
    EXPECT_EQ(deck.library.items().size(), 1u);
    panel.panelTabs()->choose(0);
    EXPECT_TRUE(panel.album()->isHidden());
    EXPECT_TRUE(panel.list()->isVisible());
}

} // namespace
} // namespace korvessa
