// The media tab as a user meets it: DICOM series opened in the engine (items, frames by time,
// resume, quick switches, cine end), the panel's layout, keys, toolbar and language, the
// display surface's pointer mapping, and the tabs feeding the program's picture registry.
// Series are made with dcmtk (child processes).

#include "Korvessa/Dicom/DicomBar.hpp"
#include "Korvessa/Dicom/DicomStudy.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/MediaPanel/FileReveal.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/MediaPanel/MediaDicom.hpp"
#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include "Korvessa/Dicom/DicomSeriesMaker.hpp"
#include "KorvessaCore/Media/MediaMovies.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "Support/Eventually.hpp"

#include <QBuffer>
#include <QComboBox>
#include <QImageReader>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using test::dicom::namedSeries;

::testing::AssertionResult pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return test::eventually(done, timeout, test::qtAndQueueBetween);
}

QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class MediaPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        DispatchQueue::bindMainThread();
        if (!test::haveProgram("dump2dcm") || !test::haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
        MediaDicom::install();
        folder = test::makeTempDir("media-panel");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json", "");
        playlist = std::make_unique<MediaPlaylist>(*defaults);
    }
    std::unique_ptr<MediaSession> session() { return std::make_unique<MediaSession>(defaults.get(), playlist.get()); }
    // Opens `paths` replacing the list and waits for the DICOM player of the first item.
    static bool openDicom(MediaLibrary& library, const std::vector<std::string>& paths) {
        library.open(paths, true, false);
        return pump([&] { return library.dicom() && library.currentFrame(); });
    }
    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MediaPlaylist> playlist;
};

// ---- the engine ----

TEST_F(MediaPanelTest, AStudyOpensAsOneItemPerSeriesAndIsScannedAgain) {
    const auto study = folder / "study";
    test::dicom::SeriesSpec spec;
    spec.columns = spec.rows = 16;
    spec.uid = "1.2.826.0.1.3680043.2.1143.901";
    spec.modify = {"(0008,0060)=MR", "(0008,103e)=Head"};
    ASSERT_TRUE(test::dicom::makeSeries(study / "a", spec));
    spec.uid = "1.2.826.0.1.3680043.2.1143.902";
    spec.frames = 3;
    spec.modify = {"(0008,0060)=CT"};
    ASSERT_TRUE(test::dicom::makeSeries(study / "b", spec));
    spec.uid = "1.2.826.0.1.3680043.2.1143.903";
    spec.frames = 2;
    spec.modify = {};
    ASSERT_TRUE(test::dicom::makeSeries(study / "c", spec));

    const auto scans = DicomStudies::scanCount();
    auto items = MediaLibrary::items(study.string());
    ASSERT_EQ(items.size(), 3u);
    std::set<std::string> uids;
    for (const auto& item : items) {
        EXPECT_EQ(item.kind, MediaKind::dicom);
        EXPECT_EQ(item.url, study.string());
        ASSERT_TRUE(item.seriesUID);
        uids.insert(*item.seriesUID);
    }
    EXPECT_EQ(uids.size(), 3u);
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item.name.value_or(""));
    // Description (the reader names a series by its folder when the files name none), modality,
    // and the frame count only when more than one.
    EXPECT_EQ(names, (std::set<std::string> {"Head \u00b7 MR", "b \u00b7 CT \u00b7 3", "c \u00b7 CT \u00b7 2"}));
    MediaLibrary::items(study.string());
    EXPECT_EQ(DicomStudies::scanCount(), scans + 2) << "an address opened again is scanned again";
    // A DICOM file found by its signature, and an address that holds nothing.
    EXPECT_EQ(MediaLibrary::items((study / "a" / "f1000.dcm").string()).size(), 1u);
    EXPECT_TRUE(MediaLibrary::items((folder / "missing").string()).empty());
}

TEST_F(MediaPanelTest, ASeriesReachesTheProgramAndMovesByFrames) {
    auto s = session();
    MediaLibrary& library = s->deck->library;
    ASSERT_TRUE(openDicom(library, {namedSeries("stack41").string()}));
    auto source = s->deck->pictureSource();
    auto picture = source->picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->buffer.width(), 1024);  // 32 pixels at the player's scale of 32
    EXPECT_EQ(s->item->kind, MediaKind::dicom);
    // No rate in the file: ten frames a second for time arithmetic.
    auto series = library.dicom();
    EXPECT_NEAR(library.duration(), 4.1, 1e-9);
    struct Seek {
        double seconds;
        int frame;
    };
    for (const Seek& c : {Seek {2.0, 20}, Seek {100, 40}, Seek {0.05, 1}, Seek {-3, 0}}) {
        library.seekTo(c.seconds);
        EXPECT_EQ(series->wantedFrame(), c.frame) << c.seconds;
    }
    library.seekTo(100);
    EXPECT_DOUBLE_EQ(library.fraction(), 1.0);
    library.endScrub(0.5);
    EXPECT_EQ(series->wantedFrame(), 20);
    EXPECT_NEAR(library.elapsed(), 2.0, 1e-9);
    // Previous goes back to the first frame and stays on the item.
    library.previous();
    EXPECT_EQ(series->wantedFrame(), 0);
    EXPECT_EQ(library.current()->kind, MediaKind::dicom);
    // The picture follows the frame.
    library.seekTo(3.0);
    ASSERT_TRUE(pump([&] { return library.preview.dicomBuffer() && !library.preview.mirroredImage().isNull(); }));
    EXPECT_EQ(library.preview.mirroredImage().size(), QSize(1024, 1024));

    // The position is kept for the next engine; the first and the last frame are not kept.
    library.rememberPosition();
    const std::string key = library.current()->key();
    EXPECT_EQ(ResumePoints::value(key, *defaults), 30);
    s.reset();
    auto again = session();
    ASSERT_TRUE(pump([&] { return again->deck->library.dicom() != nullptr; }));
    EXPECT_EQ(again->deck->library.dicom()->wantedFrame(), 30);
    again->deck->library.seekTo(100);
    again->deck->library.rememberPosition();
    EXPECT_FALSE(ResumePoints::value(key, *defaults));
}

// The options strip's "Volume" is whole in every language and clear of the slider after it.
TEST_F(MediaPanelTest, TheVolumeCaptionIsWholeInEveryLanguage) {
    auto s = session();
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    view.show();
    for (const AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        view.applyLanguage();
        QCoreApplication::processEvents();
        const QString text = QString::fromStdString(L10n::t("media.volume"));
        SCOPED_TRACE(text.toStdString());
        QLabel* caption = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == text && label->isVisible()) caption = label;
        ASSERT_TRUE(caption);
        EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(text)) << "cut";
        for (QWidget* other : caption->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == caption || !other->isVisible()) continue;
            EXPECT_FALSE(other->geometry().intersects(caption->geometry())) << other->metaObject()->className();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(MediaPanelTest, TheSeriesFollowsThePositionSliderWhileItIsDragged) {
    auto s = session();
    MediaLibrary& library = s->deck->library;
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    ASSERT_TRUE(openDicom(library, {namedSeries("stack41").string()}));
    QSlider* slider = view.slider();
    ASSERT_TRUE(pump([&] { return slider->isEnabled(); }));
    auto series = library.dicom();
    ASSERT_EQ(series->wantedFrame(), 20);
    slider->setSliderDown(true);
    for (const auto& [position, frame] : {std::pair {2500, 10}, std::pair {7500, 30}}) {
        slider->setSliderPosition(position);
        EXPECT_EQ(series->wantedFrame(), frame) << "still dragging at " << position;
    }
    slider->setSliderDown(false);
    EXPECT_EQ(series->wantedFrame(), 30);
}

TEST_F(MediaPanelTest, ADicomOpenThatFindsNoSeriesSaysSoUntilTheNextOpen) {
    const auto empty = folder / "no-dicom";
    std::filesystem::create_directories(empty);
    { std::ofstream(empty / "notes.txt") << "not a picture"; }
    auto s = session();
    MediaLibrary& library = s->deck->library;
    struct Chosen final : MediaDeckView::FileChooser {
        std::vector<std::string> paths;
        std::vector<std::string> choose(bool, bool) override { return paths; }
    } chosen;
    chosen.paths = {empty.string()};
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    view.setFileChooser(&chosen);
    const QString none = QString::fromStdString(L10n::t("media.dicom.none"));
    view.addDicom();
    ASSERT_TRUE(pump([&] { return view.titleLabel()->text().contains(none); }));
    // The engine redraws every quarter second: the message stays.
    const auto until = std::chrono::steady_clock::now() + 800ms;
    while (std::chrono::steady_clock::now() < until) {
        DispatchQueue::main().drain();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(view.titleLabel()->text().contains(none)) << view.titleLabel()->text().toStdString();
    EXPECT_TRUE(library.items().empty());

    chosen.paths = {namedSeries("stack41").string()};
    view.addDicom();
    ASSERT_TRUE(pump([&] { return library.dicom() != nullptr; }));
    EXPECT_FALSE(view.titleLabel()->text().contains(none)) << view.titleLabel()->text().toStdString();
}

// A file whose header nests 5,000 sequences deep brought the reader's worker down, and the
// user was told no series was found: it is a file that could not be read, alone or in a folder.
TEST_F(MediaPanelTest, ADicomFileTheReaderCannotReadIsSaidToBeUnreadable) {
    const auto nested = folder / "nested";
    std::filesystem::create_directories(nested);
    test::dicom::writeNestedSequences(nested / "IM1.dcm", 5000);
    auto s = session();
    struct Chosen final : MediaDeckView::FileChooser {
        std::vector<std::string> paths;
        std::vector<std::string> choose(bool, bool) override { return paths; }
    } chosen;
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    view.setFileChooser(&chosen);
    const QString unreadable = QString::fromStdString(L10n::errorText("media.dicomUnreadable"));
    const QString none = QString::fromStdString(L10n::t("media.dicom.none"));
    for (const auto& chosenPath : {nested / "IM1.dcm", nested}) {
        SCOPED_TRACE(chosenPath.string());
        chosen.paths = {chosenPath.string()};
        const std::size_t listed = s->deck->library.items().size();
        view.addDicom();
        EXPECT_TRUE(pump([&] { return view.titleLabel()->text().contains(unreadable); })) << view.titleLabel()->text().toStdString();
        EXPECT_FALSE(view.titleLabel()->text().contains(none));
        EXPECT_EQ(s->deck->library.items().size(), listed);
        // The next open starts from an empty title again.
        chosen.paths = {namedSeries("stack41").string()};
        view.addDicom();
        ASSERT_TRUE(pump([&] { return !view.titleLabel()->text().contains(unreadable); }));
    }
    // Opened as media, the folder says the same.
    std::optional<Error> refused;
    s->deck->library.onOpened = [&](const std::optional<Error>& why) { refused = why; };
    s->deck->library.open({nested.string()}, false, false);
    ASSERT_TRUE(pump([&] { return refused.has_value(); }));
    EXPECT_EQ(refused->code, "media.dicomUnreadable");
}

TEST_F(MediaPanelTest, OnlyTheLastOfQuickSwitchesIsShown) {
    const auto still = folder / "still.png";
    ASSERT_TRUE(solid(64, 36, Qt::yellow).save(QString::fromStdString(still.string())));
    auto s = session();
    MediaLibrary& library = s->deck->library;
    library.open({namedSeries("stack41").string(), still.string(), namedSeries("cine").string()}, true, false);
    ASSERT_TRUE(pump([&] { return library.items().size() == 3; }));
    library.select(0);
    library.select(1);
    library.select(2);
    ASSERT_TRUE(pump([&] { return library.dicom() && library.currentFrame(); }));
    pump([] { return false; }, 300ms);
    EXPECT_EQ(library.dicom()->frames(), 5) << "the stack's late answer must be dropped";
    // Leaving the series unloads its player; the still is the program's picture.
    library.select(1);
    EXPECT_FALSE(library.dicom());
    EXPECT_FALSE(library.currentFrame());
    EXPECT_EQ(s->deck->programPicture().image.size(), QSize(64, 36));
}

TEST_F(MediaPanelTest, ACineEndsOrLoops) {
    auto s = session();
    MediaLibrary& library = s->deck->library;
    ASSERT_TRUE(openDicom(library, {namedSeries("cine").string()}));
    library.play();
    ASSERT_TRUE(library.playing());
    ASSERT_TRUE(pump([&] { return !library.playing(); }, 5s)) << "a series without loop pauses at its end";
    EXPECT_EQ(library.dicom()->wantedFrame(), 4);
    EXPECT_FALSE(library.dicom()->timerRunning());

    library.setLoop(MediaLoop::one);
    library.play();  // from the first frame again
    int restarts = 0, last = -1;
    pump([&] {
        const int f = library.dicom()->wantedFrame();
        if (f < last) ++restarts;
        last = f;
        return restarts >= 2;
    }, 5s);
    EXPECT_GE(restarts, 2);
    EXPECT_TRUE(library.playing());
    library.pause();
    EXPECT_FALSE(library.dicom()->timerRunning());
}

// ---- the panel ----

TEST_F(MediaPanelTest, LayoutFollowsTheListColumn) {
    auto s = session();
    MediaDeckView view(*s->deck);
    view.resize(600, 520);
    if (!view.listOpen()) view.togglePlaylist();
    EXPECT_EQ(view.list()->width(), 250);
    EXPECT_EQ(view.preview()->x(), 282);
    view.togglePlaylist();
    EXPECT_FALSE(view.list()->isVisibleTo(&view));
    EXPECT_EQ(view.preview()->x(), 16 + 36 + 8);
    view.togglePlaylist();
    EXPECT_TRUE(view.listOpen());
    EXPECT_EQ(MediaDeckView::listWidth(2000, true), 340);

    struct Clock {
        double seconds;
        const char* text;
    };
    for (const Clock& c : {Clock {75, "1:15"}, Clock {5400, "90:00"}, Clock {3599.6, "60:00"}, Clock {-4, "0:00"},
                           Clock {std::nan(""), "0:00"}})
        EXPECT_EQ(MediaDeckView::clockText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(view.titleLabel()->text(), "Open a picture, video or DICOM folder");

    // The shape switch keeps room for its labels in every language ("Phone 9:16" was cut).
    view.resize(1300, 700);
    for (const AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        view.applyLanguage();
        view.resize(1300, 701);
        view.resize(1300, 700);
        EXPECT_GE(view.shapeControl()->width(), view.shapeControl()->sizeHint().width()) << language.rawValue();
    }
    AppLanguage::setCurrent(AppLanguage::en);
    view.applyLanguage();
}

TEST_F(MediaPanelTest, PicturesTurnAndTheListShowsThem) {
    const auto still = folder / "wide.png";
    ASSERT_TRUE(solid(160, 90, Qt::red).save(QString::fromStdString(still.string())));
    auto s = session();
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    s->deck->library.open({still.string()}, true, false);
    ASSERT_TRUE(pump([&] { return view.list()->count() == 1; }));
    EXPECT_EQ(view.list()->item(0)->text(), "Image  \u00b7  wide");
    EXPECT_EQ(view.titleLabel()->text(), "wide  \u00b7  Image  \u00b7  1/1");
    ASSERT_TRUE(view.rotateLeftButton()->isEnabled());
    view.rotateLeftButton()->click();
    EXPECT_EQ(s->deck->programPicture().image.size(), QSize(90, 160));
    // The picture is drawn in the preview.
    const QImage shot = view.preview()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::red));
}

// A view nobody sees (its pane hidden in a shown window, the window minimised) lays out nothing
// as the playlist changes; its pane shown again, it is up to date at once, and the window
// restored, at the library's next quarter-second.
TEST_F(MediaPanelTest, AViewNobodySeesCatchesUpWhenSeenAgain) {
    std::vector<MediaItem> items;
    for (const char* name : {"first", "second", "third"}) {
        const auto file = folder / (std::string(name) + ".png");
        ASSERT_TRUE(solid(160, 90, Qt::blue).save(QString::fromStdString(file.string())));
        items.push_back(MediaItem {file.string(), MediaKind::picture, std::nullopt, std::nullopt});
    }
    auto s = session();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pane = new QWidget;
    layout->addWidget(pane);
    auto* view = new MediaDeckView(*s->deck, pane);
    (new QVBoxLayout(pane))->addWidget(view);
    window.resize(900, 600);
    window.show();
    MediaLibrary& library = s->deck->library;
    library.open({items[0].url}, true, false);
    ASSERT_TRUE(pump([&] { return view->list()->count() == 1; }));

    pane->hide();
    library.enqueue({items[1]});
    pump([] { return false; }, 600ms);
    EXPECT_EQ(view->list()->count(), 1) << "a hidden pane's view was laid out";
    pane->show();
    EXPECT_EQ(view->list()->count(), 2) << "the view shown again was not up to date";

    window.showMinimized();
    library.enqueue({items[2]});
    pump([] { return false; }, 600ms);
    EXPECT_EQ(view->list()->count(), 2) << "a minimised window's view was laid out";
    window.showNormal();
    EXPECT_TRUE(pump([&] { return view->list()->count() == 3; }, 3s));
}

// An album entry is shown beside the list; a click on the list's current row brings that row
// back (the row kept its current mark, so the click changed nothing).
TEST_F(MediaPanelTest, AClickOnTheListLeavesAnAlbumPreview) {
    std::vector<std::string> paths;
    for (const auto& [name, colour] : {std::pair {"red.png", Qt::red}, std::pair {"blue.png", Qt::blue}}) {
        paths.push_back((folder / name).string());
        ASSERT_TRUE(solid(64, 36, colour).save(QString::fromStdString(paths.back())));
    }
    const auto album = folder / "green.png";
    ASSERT_TRUE(solid(64, 36, Qt::green).save(QString::fromStdString(album.string())));
    auto s = session();
    MediaLibrary& library = s->deck->library;
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    view.show();
    library.open(paths, true, false);
    ASSERT_TRUE(pump([&] { return view.list()->count() == 2; }));
    ASSERT_EQ(library.index(), 0);

    library.adhoc = MediaItem {album.string(), MediaKind::picture, std::nullopt, std::nullopt};
    library.showCurrent(false);
    ASSERT_TRUE(pump([&] { return view.list()->selectedItems().isEmpty(); }));

    QListWidget* list = view.list();
    const QPoint at = list->visualItemRect(list->item(0)).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &click);
    }
    ASSERT_TRUE(pump([&] { return !library.adhoc.has_value(); }, 5s)) << "the click did not reach the list";
    ASSERT_TRUE(library.current());
    EXPECT_EQ(library.current()->url, paths[0]);
    EXPECT_EQ(list->currentRow(), 0);
}

// A secondary click opens the row's menu and leaves the item on air as it is.
TEST_F(MediaPanelTest, ASecondaryClickOnARowDoesNotChangeTheItemShown) {
    std::vector<std::string> paths;
    for (const auto& [name, colour] : {std::pair {"red.png", Qt::red}, std::pair {"blue.png", Qt::blue}}) {
        paths.push_back((folder / name).string());
        ASSERT_TRUE(solid(64, 36, colour).save(QString::fromStdString(paths.back())));
    }
    auto s = session();
    MediaLibrary& library = s->deck->library;
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    view.show();
    library.open(paths, true, false);
    ASSERT_TRUE(pump([&] { return view.list()->count() == 2 && library.index() == 0; }));

    QListWidget* list = view.list();
    const QPoint at = list->visualItemRect(list->item(1)).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, list->viewport()->mapToGlobal(at), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &click);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(library.index(), 0) << "the secondary click put the other row on air";
    EXPECT_EQ(list->currentRow(), 0);
}

// Files that cannot be shown stay out of the list and the title says why, until the next
// opening: an empty movie, damaged movies whose container still reads (a WebM cut after its
// first kilobyte, an MP4 whose pictures were zeroed), random bytes named .dcm, a picture too
// large to decode, a folder with no DICOM series in it.
TEST_F(MediaPanelTest, FilesThatCannotBeShownAreRefusedWithTheReason) {
    const auto empty = folder / "empty.mp4";
    std::ofstream(empty).close();
    const auto cut = folder / "cut.webm";
    const auto zeroed = folder / "zeroed.mp4";
    for (const auto& [file, codec] : {std::pair {cut, "libvpx"}, std::pair {zeroed, "libx264"}}) {
        const auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc=size=320x180:rate=25:duration=2", "-c:v", codec, "-movflags",
                                             "+faststart", file.string()});
        ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not start");
    }
    std::filesystem::resize_file(cut, 1024);
    {
        std::fstream movie(zeroed, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(movie)), std::istreambuf_iterator<char>());
        const auto mdat = bytes.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        movie.seekp(static_cast<std::streamoff>(mdat + 4));
        movie << std::string(bytes.size() - mdat - 4, '\0');
    }
    const auto noise = folder / "noise.dcm";
    {
        std::ofstream out(noise, std::ios::binary);
        std::uint32_t x = 2463534242u;
        for (int i = 0; i < 4096; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            out.put(static_cast<char>(x & 0xff));
        }
    }
    // A PNG whose header asks for 20000 x 20000 pixels.
    const auto huge = folder / "huge.png";
    {
        const auto crc = [](const std::string& bytes) {
            std::uint32_t c = 0xffffffffu;
            for (unsigned char b : bytes) {
                c ^= b;
                for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
            }
            return c ^ 0xffffffffu;
        };
        const auto be = [](std::uint32_t v) {
            return std::string {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                static_cast<char>(v)};
        };
        const std::string header = "IHDR" + be(20000) + be(20000) + std::string {8, 6, 0, 0, 0};
        const auto chunk = [&](const std::string& body) { return be(static_cast<std::uint32_t>(body.size() - 4)) + body + be(crc(body)); };
        std::ofstream(huge, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk(header) << chunk("IDAT")
                                              << chunk("IEND");
    }
    // Random bytes under a browser movie's name, and a WebP cut after its header: its size
    // reads, its picture does not.
    const auto noiseMovie = folder / "random.webm";
    std::filesystem::copy_file(noise, noiseMovie);
    const auto cutPicture = folder / "cut.webp";
    {
        QByteArray webp;
        QBuffer buffer(&webp);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && solid(64, 36, Qt::red).save(&buffer, "WEBP"));
        std::ofstream(cutPicture, std::ios::binary) << webp.left(40).toStdString();
        ASSERT_EQ(QImageReader(QString::fromStdString(cutPicture.string())).size(), QSize(64, 36));
    }
    const auto good = folder / "good.png";
    ASSERT_TRUE(solid(64, 36, Qt::blue).save(QString::fromStdString(good.string())));
    const auto pictures = folder / "pictures";
    std::filesystem::create_directories(pictures);
    ASSERT_TRUE(solid(64, 36, Qt::green).save(QString::fromStdString((pictures / "green.png").string())));

    auto s = session();
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    MediaLibrary& library = s->deck->library;
    const QString unreadable = QString::fromStdString(L10n::errorText("media.unreadable"));
    const QString tooLarge = QString::fromStdString(L10n::errorText("media.tooLarge"));
    const QString noSeries = QString::fromStdString(L10n::errorText("media.noSeries"));
    ASSERT_NE(unreadable, QString::fromStdString(L10n::errorText("no.such.code")));
    ASSERT_NE(noSeries, QString::fromStdString(L10n::errorText("no.such.code")));
    const struct {
        std::filesystem::path file;
        QString says;
    } cases[] = {{empty, unreadable}, {cut, unreadable},      {zeroed, unreadable},    {noise, unreadable},
                 {huge, tooLarge},    {pictures, noSeries},   {noiseMovie, unreadable}, {cutPicture, unreadable}};
    for (const auto& c : cases) {
        view.titleLabel()->clear();
        library.open({c.file.string()}, true, false);
        // The refusal names the file it is about.
        const QString says = QString::fromStdString(L10n::t("media.refused", c.file.filename().string(), c.says.toStdString()));
        EXPECT_TRUE(pump([&] { return view.titleLabel()->text() == says; })) << c.file << ": " << view.titleLabel()->text().toStdString();
        EXPECT_TRUE(library.items().empty()) << c.file;
        EXPECT_EQ(view.list()->count(), 0) << c.file;
    }
    // Among good files the bad one is left out and named; the next opening clears the reason.
    library.open({empty.string(), good.string()}, true, false);
    ASSERT_TRUE(pump([&] { return view.list()->count() == 1 && view.titleLabel()->text().contains(unreadable); }))
        << view.titleLabel()->text().toStdString();
    library.open({good.string()}, true, false);
    ASSERT_TRUE(pump([&] { return !view.titleLabel()->text().contains(unreadable); }));
    EXPECT_EQ(view.titleLabel()->text(), "good  \u00b7  Image  \u00b7  1/1");
}

// While a series is shown, a folder of only files the reader cannot read, or of only links (to
// such files, and to nothing), opened either way: a plain message says so, and the list and the
// series shown stay as they were.
TEST_F(MediaPanelTest, ADicomFolderOfBadFilesOrLinksIsSaidSoAndTheSeriesShownStays) {
    const auto bad = folder / "bad-files";
    const auto links = folder / "links-only";
    std::filesystem::create_directories(bad);
    std::filesystem::create_directories(links);
    for (const char* name : {"IM1.dcm", "IM2.dcm"}) {
        std::ofstream out(bad / name, std::ios::binary);
        std::uint32_t x = 88172645u;
        out << std::string(128, '\0') << "DICM";
        for (int i = 0; i < 2048; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            out.put(static_cast<char>(x & 0xff));
        }
    }
    std::filesystem::create_symlink(bad / "IM1.dcm", links / "IM1.dcm");
    std::filesystem::create_symlink(folder / "gone.dcm", links / "IM2.dcm");

    auto s = session();
    struct Chosen final : MediaDeckView::FileChooser {
        std::vector<std::string> paths;
        std::vector<std::string> choose(bool, bool) override { return paths; }
    } chosen;
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    view.setFileChooser(&chosen);
    MediaLibrary& library = s->deck->library;
    ASSERT_TRUE(openDicom(library, {namedSeries("stack41").string()}));
    const std::string shownURL = library.current()->url;
    const auto series = library.dicom();
    const QString none = QString::fromStdString(L10n::t("media.dicom.none"));
    const QString noSeries = QString::fromStdString(L10n::errorText("media.noSeries"));
    const struct {
        std::filesystem::path folder;
        QString dicomSays, openSays;
    } cases[] = {{bad, none, noSeries}, {links, none, noSeries}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.filename().string());
        chosen.paths = {c.folder.string()};
        for (const bool asDicom : {true, false}) {
            SCOPED_TRACE(asDicom ? "the DICOM button" : "open");
            if (asDicom) view.addDicom();
            else view.openNew();
            const QString says = asDicom ? c.dicomSays
                                         : QString::fromStdString(L10n::t("media.refused", c.folder.filename().string(),
                                                                          c.openSays.toStdString()));
            EXPECT_TRUE(pump([&] { return view.titleLabel()->text() == says; })) << view.titleLabel()->text().toStdString();
            EXPECT_EQ(library.items().size(), 1u);
            ASSERT_TRUE(library.current());
            EXPECT_EQ(library.current()->url, shownURL);
            EXPECT_EQ(library.dicom(), series) << "the series shown was replaced";
            EXPECT_EQ(view.list()->count(), 1);
        }
    }
}

TEST_F(MediaPanelTest, ADamagedSeriesAddedWhileMediaIsOnAirIsRefusedAndTheProgramKeepsItsPicture) {
    // One slice whose pixel data was cut short: the header lists it, its picture does not decode.
    const auto damaged = folder / "damaged";
    test::dicom::SeriesSpec spec;
    spec.uid = "1.2.826.0.1.3680043.2.1143.661";
    ASSERT_TRUE(test::dicom::makeSeries(damaged, spec));
    for (const auto& file : std::filesystem::directory_iterator(damaged))
        std::filesystem::resize_file(file.path(), std::filesystem::file_size(file.path()) - 3000);
    const auto good = folder / "good.png";
    ASSERT_TRUE(solid(64, 36, Qt::blue).save(QString::fromStdString(good.string())));

    auto s = session();
    MediaDeckView view(*s->deck);
    view.resize(900, 600);
    MediaLibrary& library = s->deck->library;
    library.open({good.string()}, true, true);
    ASSERT_TRUE(pump([&] { return library.items().size() == 1 && s->deck->programPicture().image.size() == QSize(64, 36); }));

    const QString unreadable = QString::fromStdString(L10n::errorText("media.unreadable"));
    library.open({damaged.string()}, false, true);
    EXPECT_TRUE(pump([&] { return view.titleLabel()->text().contains(unreadable); })) << view.titleLabel()->text().toStdString();
    ASSERT_EQ(library.items().size(), 1u) << "the damaged series never reaches the list";
    EXPECT_EQ(library.items()[0].url, good.string());
    EXPECT_FALSE(library.dicom());
    pump([] { return false; }, std::chrono::milliseconds(300));
    const QImage program = s->deck->programPicture().image;
    ASSERT_EQ(program.size(), QSize(64, 36)) << "the program keeps its picture";
    EXPECT_EQ(program.pixelColor(32, 18), QColor(Qt::blue));

    // The DICOM button's own way in refuses it too.
    std::optional<int> found;
    library.openDicom({damaged.string()}, [&](int count, bool) { found = count; });
    ASSERT_TRUE(pump([&] { return found.has_value(); }));
    EXPECT_EQ(*found, 0);
    EXPECT_EQ(library.items().size(), 1u);
}

TEST_F(MediaPanelTest, DicomKeysToolbarAndWindowReachTheProgram) {
    auto s = session();
    MediaLibrary& library = s->deck->library;
    MediaDeckView view(*s->deck);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(openDicom(library, {namedSeries("ct").string()}));
    ASSERT_TRUE(pump([&] { return view.dicomBar()->isVisibleTo(&view); }));
    auto player = MediaDicom::playerOf(library.dicom());
    ASSERT_TRUE(player);
    EXPECT_FALSE(view.rotateLeftButton()->isEnabled()) << "a DICOM series does not turn";
    EXPECT_EQ(view.durationLabel()->text(), "3");
    EXPECT_EQ(view.elapsedLabel()->text(), QString::number(player->wantedFrame() + 1));
    EXPECT_TRUE(view.titleLabel()->text().contains("DICOM"));

    auto key = [&](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, code, modifiers, text);
        return view.handleKey(&event);
    };
    EXPECT_TRUE(key(Qt::Key_L, Qt::NoModifier, "l"));
    EXPECT_EQ(player->tool(), DicomTool::length);
    EXPECT_EQ(view.preview()->pointerCursor(), Qt::CrossCursor);
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_EQ(player->tool(), DicomTool::window);
    EXPECT_FALSE(key(Qt::Key_Escape)) << "nothing to cancel and the window tool already chosen";
    EXPECT_FALSE(key(Qt::Key_Q, Qt::NoModifier, "q"));
    EXPECT_FALSE(key(Qt::Key_Z, Qt::AltModifier, "z"));
    player->seek(0);
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(player->wantedFrame(), 1);
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_EQ(player->wantedFrame(), 2);
    view.backTen();  // ten frames back, not ten seconds
    EXPECT_EQ(player->wantedFrame(), 0);

    // A length drawn on the preview with the mouse, undone with Ctrl+Z.
    EXPECT_TRUE(key(Qt::Key_L, Qt::NoModifier, "l"));
    ASSERT_TRUE(pump([&] { return view.preview()->framePoint({10, 10}).has_value(); }));
    const QRect r = view.preview()->rect();
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view.preview()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(view.preview(), &event);
    };
    mouse(QEvent::MouseButtonPress, QPointF(r.center()) - QPointF(40, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(r.center()) + QPointF(40, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPointF(r.center()) + QPointF(40, 0), Qt::NoButton);
    ASSERT_EQ(player->edit().annotations.size(), 1u);
    EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier, "z"));
    EXPECT_TRUE(player->edit().annotations.empty());

    // Typing in a field of the window is never taken.
    QLineEdit field(&view);
    field.show();
    field.setFocus();
    QApplication::setActiveWindow(&view);
    if (QApplication::focusWidget() == &field) {
        EXPECT_FALSE(key(Qt::Key_Space, Qt::NoModifier, " "));
    }
    field.clearFocus();

    // The Lung preset changes what the program shows.
    test::dicom::settle(*player);
    const auto before = library.currentFrame();
    ASSERT_TRUE(before);
    QComboBox* presets = view.dicomBar()->presetControl();
    const int lung = presets->findText("Lung");
    ASSERT_GE(lung, 0);
    presets->setCurrentIndex(lung);
    view.dicomBar()->presetPicked();
    EXPECT_DOUBLE_EQ(player->wantedWindow().center, -600);
    EXPECT_DOUBLE_EQ(player->wantedWindow().width, 1500);
    test::dicom::settle(*player);
    const auto after = s->deck->pictureSource()->picture();
    ASSERT_TRUE(after);
    const auto a = before->plane(0), b = after->buffer.plane(0);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin())) << "the window did not reach the program picture";

    // In German the presets read German and still pick by position.
    AppLanguage::setCurrent(AppLanguage::de);
    view.applyLanguage();
    EXPECT_EQ(presets->itemText(lung), "Lunge");
    EXPECT_EQ(view.dicomBar()->widthSlider()->toolTip(), "Fensterbreite (Kontrast)");
    presets->setCurrentIndex(0);
    view.dicomBar()->presetPicked();
    EXPECT_EQ(player->presetName(), "Auto");
    presets->setCurrentIndex(lung);
    view.dicomBar()->presetPicked();
    EXPECT_EQ(player->presetName(), "Lung");
    AppLanguage::setCurrent(AppLanguage::en);
}

// ---- the display surface ----

TEST(MediaSurfaceViewTest, PointerPositionsAreNormalisedInTheFittedFrame) {
    test::ensureApplication();
    MediaSurface surface;
    MediaSurfaceView view(surface);
    view.resize(400, 400);
    std::vector<DicomPointerEvent> sent;
    std::vector<std::pair<double, bool>> scrolled;
    const Connection pointerLink = view.onPointer.connect([&](const DicomPointerEvent& e) { sent.push_back(e); });
    const Connection scrollLink = view.onScroll.connect([&](double amount, bool precise) { scrolled.emplace_back(amount, precise); });

    auto press = [&](QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(QEvent::MouseButtonPress, at, view.mapToGlobal(at), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    press({10, 10});
    EXPECT_TRUE(sent.empty()) << "no DICOM frame: the widget behaves as any other";

    surface.showDicom(pixelBufferFromImage(solid(200, 100, Qt::white)));  // fitted: 400 x 200 at y 100
    struct Case {
        QPointF at;
        double x, y;
    };
    for (const Case& c : {Case {{0, 100}, 0, 0}, Case {{400, 300}, 1, 1}, Case {{200, 200}, 0.5, 0.5}, Case {{100, 50}, 0.25, -0.25}}) {
        sent.clear();
        press(c.at);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0].point.x, c.x, 1e-9) << c.at.x();
        EXPECT_NEAR(sent[0].point.y, c.y, 1e-9) << c.at.y();
        EXPECT_EQ(sent[0].kind, DicomPointerEvent::Kind::down);
    }
    sent.clear();
    press({200, 200}, Qt::RightButton);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].button, DicomPointerEvent::Button::secondary);

    auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(200, 200), view.mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    };
    sent.clear();
    wheel(Qt::ControlModifier);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, DicomPointerEvent::Kind::scroll);
    EXPECT_DOUBLE_EQ(sent[0].amount, 4) << "a wheel line counts four";
    wheel(Qt::NoModifier);
    ASSERT_EQ(scrolled.size(), 1u);
    EXPECT_DOUBLE_EQ(scrolled[0].first, 1);
    EXPECT_FALSE(scrolled[0].second);

    // A pinch over the frame zooms about the fingers; beside the frame it is the widget's.
    auto pinch = [&](QPointF at, double value) {
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  view.mapToGlobal(at), value, QPointF());
        return QCoreApplication::sendEvent(&view, &event);
    };
    sent.clear();
    EXPECT_TRUE(pinch({300, 150}, 0.25));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, DicomPointerEvent::Kind::magnify);
    EXPECT_EQ(sent[0].button, DicomPointerEvent::Button::primary);
    EXPECT_DOUBLE_EQ(sent[0].amount, 0.25);
    EXPECT_EQ(sent[0].clicks, 1);
    EXPECT_NEAR(sent[0].point.x, 0.75, 1e-9);
    EXPECT_NEAR(sent[0].point.y, 0.25, 1e-9);

    // A crop of the middle quarter, fitted: the picture is drawn twice as large.
    surface.showImage(solid(160, 90, Qt::blue));
    surface.outputCrop = {0.25, 0.25, 0.5, 0.5};
    const auto layout = MediaSurfaceView::layoutFor(surface.outputCrop, 16.0 / 9.0, false, {0, 0, 320, 180});
    EXPECT_NEAR(layout.layer.width, 640, 1e-9);
    EXPECT_NEAR(layout.layer.midX(), 160, 1e-9);
    EXPECT_NEAR(layout.pictureFrame.width, 320, 1e-9);
}

// A playing movie is scaled for its view only while the view can be seen: not while the window
// is minimised (the view still counts as visible then) or its pane is hidden, and seen again it
// shows the movie's moment at once.
TEST(MediaSurfaceViewTest, APlayingMovieIsScaledOnlyWhileItsViewIsSeen) {
    test::ensureApplication();
    DispatchQueue::bindMainThread();
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPlayer player;
    player.setLooping(true);
    player.load(test::makeMovie({"numbered"}).string());
    ASSERT_TRUE(pump([&] { return player.status() == MediaPlayer::Status::ready; }));
    MediaSurface surface;
    surface.showPlayer(&player);
    QWidget window;
    auto* pane = new QWidget;
    (new QVBoxLayout(&window))->addWidget(pane);
    auto* view = new MediaSurfaceView(surface, pane);
    (new QVBoxLayout(pane))->addWidget(view);
    window.resize(640, 400);
    window.show();
    player.play();

    // Each scaled picture is a new image; holding one keeps its address from being reused.
    const auto image = [&] {
        const auto p = view->moviePicture();
        return p ? p->image : nullptr;
    };
    std::shared_ptr<const QImage> held;
    ASSERT_TRUE(pump([&] { return (held = image()) != nullptr; }));
    ASSERT_TRUE(pump([&] { return image() && image() != held; }, 3s)) << "the shown view's movie does not move";

    struct Case {
        const char* what;
        std::function<void()> hide, show;
    };
    for (const Case& c : {Case {"minimised", [&] { window.showMinimized(); }, [&] { window.showNormal(); }},
                          Case {"pane hidden", [&] { pane->hide(); }, [&] { pane->show(); }}}) {
        c.hide();
        pump([] { return false; }, 100ms);
        PreviewScaler::settle();
        pump([] { return false; }, 50ms);
        held = image();
        pump([] { return false; }, 600ms);
        PreviewScaler::settle();
        EXPECT_EQ(image(), held) << c.what << ": a picture was scaled for a view nobody sees";
        c.show();
        EXPECT_TRUE(pump([&] { return image() != held; }, 1s)) << c.what << ": the view seen again did not catch up";
    }
}

// ---- the tabs ----

TEST_F(MediaPanelTest, TheLiveTabFeedsTheProgramRegistry) {
    const auto wide = folder / "wide.png";
    const auto tall = folder / "tall.png";
    ASSERT_TRUE(solid(160, 90, Qt::green).save(QString::fromStdString(wide.string())));
    ASSERT_TRUE(solid(90, 160, Qt::green).save(QString::fromStdString(tall.string())));
    ProgramState state;
    QWidget deckHost, stageHost;
    MediaWiring wiring(state, nullptr, &deckHost, &stageHost);
    const std::string token = StageFill::media().token();
    ASSERT_TRUE(state.pictures->find(token));
    auto sessions = wiring.mediaSessions();
    ASSERT_EQ(sessions.size(), 1u);
    sessions[0]->deck->library.open({wide.string()}, true, false);
    ASSERT_TRUE(pump([&] { return state.pictures->picture(token).has_value(); }));
    EXPECT_EQ(state.pictures->picture(token)->buffer.width(), 160);
    auto media = wiring.programMedia();
    EXPECT_NEAR(media->aspect().value_or(0), 16.0 / 9.0, 1e-6);

    // On air, the tab stays live while another is opened and shown.
    wiring.markAir(true);
    EXPECT_EQ(wiring.airMediaSession(), sessions[0]);
    wiring.addMediaTab();
    EXPECT_EQ(wiring.activeMediaTab(), 1);
    EXPECT_EQ(&wiring.liveMediaSession(), sessions[0]);
    EXPECT_TRUE(state.pictures->picture(token));
    // Off air, the shown (new, empty) tab is the live one.
    wiring.markAir(false);
    EXPECT_FALSE(state.pictures->picture(token));
    auto second = wiring.mediaSessions()[1];
    // A tab's new item is told to the source tab row's air toggle as well as to the chips.
    int airRefreshes = 0;
    const Connection airLink = wiring.refreshAirButtons.connect([&] { ++airRefreshes; });
    second->deck->library.open({tall.string()}, true, false);
    ASSERT_TRUE(pump([&] { return state.pictures->picture(token).has_value(); }));
    EXPECT_GT(airRefreshes, 0) << "the air toggle keeps its look from before the item";
    EXPECT_EQ(state.pictures->picture(token)->buffer.width(), 90);
    EXPECT_NEAR(media->aspect().value_or(0), 90.0 / 160.0, 1e-6);
    EXPECT_EQ(MediaWiring::chip(*second).title, "tall");
    // Closing the shown tab goes back to the first; closing the last leaves a fresh one.
    wiring.closeMediaTab(1);
    EXPECT_EQ(wiring.mediaSessions().size(), 1u);
    wiring.closeMediaTab(0);
    ASSERT_EQ(wiring.mediaSessions().size(), 1u);
    EXPECT_FALSE(wiring.mediaSessions()[0]->item);
    EXPECT_EQ(MediaWiring::chip(*wiring.mediaSessions()[0]).title, "New Media Tab");
}

// What the program's boxes show of the media picture reaches the live tab's DICOM player, also
// one loaded later, and a tab that is no longer live lays its overlay over its whole picture.
TEST_F(MediaPanelTest, TheLiveTabsSeriesLaysItsOverlayWhereTheProgramShowsIt) {
    ProgramState state;
    QWidget deckHost, stageHost;
    MediaWiring wiring(state, nullptr, &deckHost, &stageHost);
    auto first = wiring.mediaSessions()[0];
    MediaLibrary& library = first->deck->library;
    ASSERT_TRUE(openDicom(library, {namedSeries("single").string()}));
    const Rect tall {0.21875, 0, 0.5625, 1};
    wiring.programMedia()->setShownPart(tall);
    const auto player = MediaDicom::playerOf(library.dicom());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->shownPart(), QRectF(0.21875, 0, 0.5625, 1));
    ASSERT_TRUE(pump([&] {
        const auto boxes = player->overlayBoxes();
        const double w = player->latest().width();
        return !boxes.empty() && std::all_of(boxes.begin(), boxes.end(), [&](const DicomPainter::Box& b) {
            return b.rect.left() >= 0.21875 * w && b.rect.right() <= 0.78125 * w;
        });
    })) << "the picture is drawn again with its overlay inside the part shown";

    // The next series of the tab starts with the same part.
    library.open({namedSeries("stack41").string()}, true, false);
    ASSERT_TRUE(pump([&] {
        const auto shown = MediaDicom::playerOf(library.dicom());
        return shown && shown != player && library.currentFrame();
    }));
    const auto next = MediaDicom::playerOf(library.dicom());
    EXPECT_EQ(next->shownPart(), QRectF(0.21875, 0, 0.5625, 1));

    // Another tab goes live: the first lays its overlay over the whole picture again.
    wiring.addMediaTab();
    ASSERT_NE(&wiring.liveMediaSession(), first);
    wiring.programMedia()->setShownPart(tall);
    EXPECT_EQ(next->shownPart(), QRectF(0, 0, 1, 1));
    // The live tab closed, the first is live again and takes the part.
    wiring.closeMediaTab(1);
    ASSERT_EQ(&wiring.liveMediaSession(), first);
    wiring.programMedia()->setShownPart(tall);
    EXPECT_EQ(next->shownPart(), QRectF(0.21875, 0, 0.5625, 1));
}

TEST(FileRevealTest, AddressesArePercentEncoded) {
    EXPECT_EQ(FileReveal::fileAddress("/home/a b/ç#1.png"), "file:///home/a%20b/%C3%A7%231.png");
}

} // namespace
} // namespace korvessa
