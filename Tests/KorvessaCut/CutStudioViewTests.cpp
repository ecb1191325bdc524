// The whole editor over the real model: the top bar's forms, the export panel, the editor's
// notifications and a language change, on a movie made and probed by the real tools.
#include "CutMovies.hpp"
#include "KorvessaCut/ClipListPanel.hpp"
#include "KorvessaCut/CutPlayer.hpp"
#include "KorvessaCut/CutStudioView.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"
#include "KorvessaCut/FFmpegService.hpp"
#include "KorvessaCut/CutViewer.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "KorvessaCut/TransportControls.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "WaitFor.hpp"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

using namespace korvessa;
using namespace korvessa::cuttest;

TEST(CutStudioView, FrameNumberAndExportPercent) {
    const struct {
        double t, rate;
        const char* shown;
    } frames[] = {{2.5, 29.97, "#00075"}, {0, 25, "#00000"}, {1.68, 25, "#00042"}, {4938.24, 25, "#123456"},
                  {-3, 25, "#00000"}, {3, 1, "#00003"}, {std::nan(""), 25, "#00000"}, {1e300, 25, "#1000000000000000"}};
    for (const auto& c : frames) EXPECT_EQ(CutViewer::frameNumber(c.t, c.rate), QString::fromLatin1(c.shown)) << c.t;

    const struct {
        double fraction;
        int percent;
    } percents[] = {{0.004, 0}, {0.125, 13}, {0.42, 42}, {1.3, 100}, {-0.2, 0}, {std::nan(""), 0}};
    for (const auto& c : percents) EXPECT_EQ(CutStudioView::exportPercent(c.fraction), c.percent) << c.fraction;
}

TEST(CutStudioView, TopBarNarrowsAtFixedWidthsAndShowsWhatIsOpen) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    EditorViewModel model;
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    ASSERT_TRUE(test::waitFor([&] { return view.topBar()->width() > 0; }));
    EXPECT_EQ(view.fileTitle()->text(), QStringLiteral("No video open"));
    EXPECT_EQ(view.fileSubtitle()->text(), QStringLiteral("MOV · MP4 · M4V · MKV · AVI"));
    EXPECT_FALSE(view.transportCluster()->isEnabled());
    EXPECT_TRUE(view.viewer()->showsEmptyState());
    EXPECT_EQ(view.timelineHolder()->height(), 126);
    EXPECT_FALSE(view.exportOverlay()->isVisible());

    // Widths of the top bar: the range list takes 249 points beside the main column.
    const struct {
        int barWidth;
        bool openLabel, compact;
        int titleLimit;
    } cases[] = {{900, true, false, 240}, {899, false, false, 150}, {780, false, false, 150}, {779, false, true, 110}};
    for (const auto& c : cases) {
        view.resize(c.barWidth, 800);
        ASSERT_TRUE(test::waitFor([&] { return view.topBar()->width() == c.barWidth; })) << c.barWidth;
        EXPECT_EQ(view.openButton()->text().isEmpty(), !c.openLabel) << c.barWidth;
        EXPECT_EQ(view.transportCluster()->isCompact(), c.compact) << c.barWidth;
        EXPECT_EQ(view.fileTitle()->maximumWidth(), c.titleLimit) << c.barWidth;
    }
    EXPECT_EQ(view.openButton()->toolTip(), QStringLiteral("Choose a video to trim"));
    EXPECT_TRUE(view.inspectorVisible());
    view.setInspectorVisible(false);
    EXPECT_FALSE(view.clipList()->isVisible());
}

TEST(CutStudioView, TheRangesButtonSlidesTheListOutAndBackWithoutLosingItsWidth) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    EditorViewModel model;
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    ASSERT_TRUE(test::waitFor([&] { return view.inspectorColumn()->width() >= 248; }));
    const int rest = view.inspectorColumn()->width();
    const int main = view.timelineHolder()->width();

    // Hiding: the list stays on screen while it slides, then goes.
    QTest::mouseClick(view.rangesButton(), Qt::LeftButton);
    EXPECT_FALSE(view.inspectorVisible());
    EXPECT_TRUE(view.clipList()->isVisible()) << "gone at once, not slid out";
    EXPECT_TRUE(view.inspectorSliding());
    ASSERT_TRUE(test::waitFor([&] { return !view.clipList()->isVisible() && !view.inspectorSliding(); }));
    EXPECT_GT(view.timelineHolder()->width(), main);

    // Shown again it comes back at its width, and the list inside keeps its own width while it
    // slides (it is revealed, not squeezed).
    QTest::mouseClick(view.rangesButton(), Qt::LeftButton);
    bool squeezed = false;
    ASSERT_TRUE(test::waitFor([&] {
        if (view.inspectorSliding() && view.clipList()->width() != rest) squeezed = true;
        return !view.inspectorSliding();
    }));
    EXPECT_FALSE(squeezed);
    EXPECT_TRUE(view.clipList()->isVisible());
    EXPECT_EQ(view.inspectorColumn()->width(), rest);
    EXPECT_EQ(view.inspectorColumn()->graphicsEffect(), nullptr);

    // Two clicks before the slide moves: it ends where the last click asked, at rest.
    QTest::mouseClick(view.rangesButton(), Qt::LeftButton);
    QTest::mouseClick(view.rangesButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return !view.inspectorSliding(); }));
    EXPECT_TRUE(view.inspectorVisible());
    EXPECT_TRUE(view.clipList()->isVisible());
    EXPECT_EQ(view.inspectorColumn()->width(), rest);
    EXPECT_EQ(view.timelineHolder()->width(), main);
}

TEST(CutStudioView, DrivesTheModelFromNotificationsAndRebuildsForANewLanguage) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    MovieFolder folder;
    const std::string path = folder.file("take one.mp4");
    makeMovie(path, 4, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}, "aac", 25);
    EditorViewModel model;
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    model.load(QString::fromStdString(path));
    ASSERT_TRUE(test::waitFor([&] { return model.duration() > 0 && !model.keyframes().times.empty(); }, 120000));
    EXPECT_EQ(view.fileTitle()->text(), QStringLiteral("take one"));
    EXPECT_EQ(view.fileSubtitle()->text(), QStringLiteral("00:00:04:00 · 25.00 fps · No ranges yet"));
    EXPECT_FALSE(view.viewer()->showsEmptyState());
    EXPECT_TRUE(view.transportCluster()->isEnabled());

    auto& centre = NotificationCenter::defaultCenter();
    centre.post("KorvessaCut.stepFrames", nullptr, {{"frames", 5}});
    EXPECT_NEAR(model.currentTime(), 0.2, 1e-6);
    centre.post("KorvessaCut.stepSeconds", nullptr, {{"seconds", "2"}});  // not a number: one second
    EXPECT_NEAR(model.currentTime(), 1.2, 1e-6);
    centre.post("KorvessaCut.markIn");
    ASSERT_TRUE(model.editingEdge());  // a mark selects its edge; stepping would move it
    centre.post("KorvessaCut.stopEditEdge");
    EXPECT_FALSE(model.editingEdge());
    const QString released = model.statusMessage();
    centre.post("KorvessaCut.stepSeconds", nullptr, {{"seconds", 1.5}});
    centre.post("KorvessaCut.markOut");
    ASSERT_TRUE(model.selectStart() && model.selectEnd());
    EXPECT_NEAR(*model.selectEnd() - *model.selectStart(), 1.5, 0.041);  // within the frame the marks snap to
    centre.post("KorvessaCut.stopEditEdge");
    const QString afterRelease = model.statusMessage();
    centre.post("KorvessaCut.stopEditEdge");  // no edge: nothing, not even the status line
    EXPECT_EQ(model.statusMessage(), afterRelease);
    EXPECT_EQ(released, afterRelease);
    EXPECT_EQ(view.viewer()->badgeTexts().size(), 3u);

    // The transport bar's Add makes a range; the list and the timeline follow.
    QTest::mouseClick(view.transportBar()->addButton(), Qt::LeftButton);
    ASSERT_EQ(model.cuts().size(), 1u);
    EXPECT_EQ(view.clipList()->rows().size(), 1u);
    EXPECT_EQ(view.timelineHolder()->height(), 152);
    EXPECT_TRUE(view.fileSubtitle()->text().endsWith(QStringLiteral(" 1 range")));
    centre.post("KorvessaCut.goToEnd");
    EXPECT_NEAR(model.currentTime(), 4, 0.05);
    centre.post("KorvessaCut.goToBeginning");
    EXPECT_EQ(model.currentTime(), 0);

    // A new language rebuilds the content in it; the range list keeps its state.
    view.setInspectorVisible(false);
    const int generation = view.contentGeneration();
    AppLanguage::setCurrent(AppLanguage::de);
    ASSERT_TRUE(test::waitFor([&] { return view.contentGeneration() == generation + 1; }));
    EXPECT_EQ(view.openButton()->toolTip(), QStringLiteral("Ein Video zum Kürzen wählen"));
    EXPECT_TRUE(view.fileSubtitle()->text().startsWith(QStringLiteral("00:00:04:00 · 25,00 fps · "))) << view.fileSubtitle()->text().toStdString();
    EXPECT_FALSE(view.inspectorVisible());
    EXPECT_FALSE(view.clipList()->isVisible());
    AppLanguage::setCurrent(AppLanguage::en);
    view.hide();
    // Hidden, the editor no longer follows the notifications.
    centre.post("KorvessaCut.stepFrames", nullptr, {{"frames", 5}});
    EXPECT_EQ(model.currentTime(), 0);
}

// Hidden, the editor reads the model once, when it shows, not at each change; a file loaded
// meanwhile still takes the picture of the one before away at once and keeps its own.
TEST(CutStudioView, AHiddenViewReadsTheModelWhenItShows) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    MovieFolder folder;
    const std::string first = folder.file("first take.mp4"), second = folder.file("second take.mp4");
    makeMovie(first, 2, {"-c:v", "libx264", "-preset", "ultrafast"}, "");
    makeMovie(second, 3, {"-c:v", "libx264", "-preset", "ultrafast"}, "");
    EditorViewModel model;
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    model.load(QString::fromStdString(first));
    ASSERT_TRUE(test::waitFor([&] { return model.duration() > 1.9; }, 60000));
    QImage picture(64, 36, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    view.setFrame(picture);
    view.hide();

    const int refreshes = view.refreshCount();
    model.load(QString::fromStdString(second));
    EXPECT_TRUE(view.viewer()->frame().isNull()) << "the first take's picture stayed";
    picture.fill(Qt::green);
    view.setFrame(picture);
    ASSERT_TRUE(test::waitFor([&] { return model.duration() > 2.9 && !model.keyframes().times.empty(); }, 60000));
    EXPECT_EQ(view.refreshCount(), refreshes) << "the hidden view read every change";
    EXPECT_EQ(view.fileTitle()->text(), QStringLiteral("first take"));

    view.show();
    EXPECT_EQ(view.refreshCount(), refreshes + 1);
    EXPECT_EQ(view.fileTitle()->text(), QStringLiteral("second take"));
    EXPECT_EQ(view.fileSubtitle()->text(), QStringLiteral("00:00:03:00 · 25.00 fps · No ranges yet"));
    ASSERT_FALSE(view.viewer()->frame().isNull()) << "the second take's picture went at the show";
    EXPECT_EQ(view.viewer()->frame().pixel(0, 0), QColor(Qt::green).rgba());
}

// The studio builds its editor hidden, ahead of the first showing: the viewer reads the model
// (its first reading loads the fonts and symbols it draws with) in a turn after the build, not
// in the build's own; shown before that turn, it reads the model as it shows.
TEST(CutStudioView, AViewerBuiltHiddenReadsTheModelInALaterTurnOrAsItShows) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    EditorViewModel model;
    {
        CutStudioView view(model);
        view.resize(1300, 800);
        EXPECT_EQ(view.viewer()->badgeTexts().size(), 3u) << "the build's turn read the model";
        EXPECT_TRUE(test::waitFor([&] { return view.viewer()->badgeTexts().empty(); }, 5000))
            << "the hidden viewer never read the model";
    }
    CutStudioView shown(model);
    shown.resize(1300, 800);
    shown.show();
    EXPECT_TRUE(shown.viewer()->badgeTexts().empty()) << "shown at once, the viewer showed what it had not read";
}

// The main column keeps its 420 points beside the range list however small the window is
// made, and the window needs the list's width only while the list shows.
TEST(CutStudioView, TheMainColumnKeepsItsWidthBesideTheRangeList) {
    test::ensureApplication();
    EditorViewModel model;
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    ASSERT_TRUE(test::waitFor([&] { return view.inspectorColumn()->width() >= 248; }));
    view.resize(200, 800);
    ASSERT_TRUE(test::waitFor([&] { return view.width() == std::max(200, view.minimumWidth()); }));
    EXPECT_GE(view.mainColumn()->width(), 420);
    EXPECT_GE(view.inspectorColumn()->width(), 248);
    view.setInspectorVisible(false);
    EXPECT_EQ(view.minimumWidth(), 420);
}

// While exporting: a turning spinner before the title, the percentage and the detail in the
// muted ink, and a long detail held to two lines that end in an ellipsis.
TEST(CutStudioView, TheExportPanelSpinsAndHoldsItsDetailToTwoLines) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    MovieFolder folder;
    const std::string path = folder.file("take.mp4");
    makeMovie(path, 4, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}, "aac", 25);
    // An ffmpeg that takes its time, so the panel stays up.
    const std::string slow = folder.file("slow-ffmpeg");
    {
        std::ofstream script(slow);
        script << "#!/bin/sh\nsleep 30\nexec ffmpeg \"$@\"\n";
    }
    std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
    FFmpegService service(slow, FFmpegService::shared().ffprobePath());
    EditorViewModel model;
    model.service = &service;
    model.chooseSaveURL = [&](const EditorViewModel::SaveRequest&) { return std::optional<QString>(QString::fromStdString(folder.file("out.mp4"))); };
    model.reveal = [](const QString&) {};
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    model.load(QString::fromStdString(path));
    ASSERT_TRUE(test::waitFor([&] { return model.duration() > 0 && !model.keyframes().times.empty(); }, 120000));
    model.setStart(1);
    model.setEnd(2);
    model.addCutFromSelection();
    model.exportKeepRemainder();
    ASSERT_TRUE(model.isExporting());
    ASSERT_TRUE(test::waitFor([&] { return view.exportOverlay()->isVisible(); }));
    QWidget* spinner = view.exportSpinner();
    ASSERT_TRUE(spinner && spinner->isVisible());
    EXPECT_LT(spinner->x(), view.exportTitleLabel()->x()) << "the spinner leads the title";
    const QImage first = spinner->grab().toImage();
    EXPECT_TRUE(test::waitFor([&] { return spinner->grab().toImage() != first; })) << "the spinner turns";
    const QColor muted = CutTheme::inkMuted(view.palette());
    EXPECT_EQ(view.exportPercentLabel()->palette().color(QPalette::WindowText), muted);
    EXPECT_EQ(view.exportDetailLabel()->palette().color(QPalette::WindowText), muted);

    const QFont font = view.exportDetailLabel()->font();
    const QString detail = QString("frame ").repeated(60);
    const QString shown = CutStudioView::twoLines(detail, font, 304);
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 1) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    for (const QString& line : shown.split(QLatin1Char('\n'))) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 304);
    EXPECT_EQ(CutStudioView::twoLines("Done", font, 304), "Done");

    model.cancelExport();
    EXPECT_TRUE(test::waitFor([&] { return !model.isExporting(); }, 60000));
}

namespace {

// The studio's player as the editor sees it: playing moves the time with the clock.
class ClockPlayer : public CutPlayer {
public:
    void load(const std::string&) override { at_ = 0; }
    void play() override {
        if (!started_) started_ = std::chrono::steady_clock::now();
    }
    void pause() override {
        at_ = currentTime();
        started_.reset();
    }
    bool isPlaying() const override { return started_.has_value(); }
    double currentTime() const override {
        if (!started_) return at_;
        return at_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - *started_).count();
    }
    void seek(double seconds, std::function<void(bool)> completion) override {
        at_ = seconds;
        if (started_) started_ = std::chrono::steady_clock::now();
        if (completion) completion(true);
    }
    void scrub(double seconds) override { at_ = seconds; }

private:
    double at_ = 0;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

} // namespace

// While a video plays, thirty times a second, only what shows the time is drawn again: the
// picture, the time and frame badges, the time field and the playhead's strips; the rest of the
// window (its top bar, the range list) is left as it is. The picture still shows each frame.
TEST(CutStudioView, PlayingRedrawsOnlyWhatShowsTheTime) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    MovieFolder folder;
    const std::string path = folder.file("playing.mp4");
    makeMovie(path, 30, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}, "aac", 25);
    ClockPlayer player;
    EditorViewModel model(&player);
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    model.load(QString::fromStdString(path));
    ASSERT_TRUE(test::waitFor([&] { return model.duration() > 0 && !model.keyframes().times.empty(); }, 120000));
    QImage red(1920, 1080, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    view.setFrame(red);
    PaintCounter topBar(view.topBar()), list(view.clipList());
    const QString before = view.transportBar()->timeLabel()->text();
    model.togglePlay();
    ASSERT_TRUE(test::waitFor([&] { return model.isPlaying(); }, 5000));
    // Settle the start, then count over 1.5 s of playing (about 45 ticks of the clock).
    ASSERT_TRUE(test::waitFor([&] { return model.currentTime() > 0.3; }, 10000));
    topBar.paints = 0;
    list.paints = 0;
    const std::size_t read = CutSymbols::drawingsRead();
    const double from = model.currentTime();
    ASSERT_TRUE(test::waitFor([&] { return model.currentTime() > from + 1.5; }, 20000));
    EXPECT_TRUE(test::waitFor([&] { return view.transportBar()->timeLabel()->text() != before; }, 5000));
    EXPECT_LE(topBar.paints, 3) << "the top bar is drawn again at every tick of the clock";
    EXPECT_LE(list.paints, 3) << "the range list is drawn again at every tick of the clock";
    // The time badges redraw with the clock; their symbols are not read again each time.
    EXPECT_EQ(CutSymbols::drawingsRead() - read, 0u);
    // Each new frame shows, also when it comes drawn from off the main thread.
    QImage blue = red.copy();
    blue.fill(QColor(20, 20, 220));
    view.setFrame(blue);
    const auto centre = [&] {
        const QImage shot = view.viewer()->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    };
    EXPECT_TRUE(test::waitFor([&] { return centre().blue() > 180 && centre().red() < 60; }, 5000)) << centre().name().toStdString();
    model.togglePlay();
    EXPECT_TRUE(test::waitFor([&] { return !model.isPlaying(); }, 5000));
}

// After Return or Esc in a time field nothing has the focus; the editor's keys must still drive
// the transport, and a click on an empty part of the editor hands them back from a field.
TEST(CutStudioView, KeysKeepDrivingTheTransportAfterATypedTime) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    MovieFolder folder;
    const std::string path = folder.file("keys.mp4");
    makeMovie(path, 8, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}, "", 25);
    EditorViewModel model;
    CutStudioView view(model);
    view.resize(1300, 800);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    model.load(QString::fromStdString(path));
    ASSERT_TRUE(test::waitFor([&] { return model.duration() > 0 && !model.keyframes().times.empty(); }, 120000));

    const auto settle = [] {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    const struct {
        Qt::Key ending;
        const char* typed;
    } endings[] = {{Qt::Key_Return, "0:05"}, {Qt::Key_Escape, "0:03"}};
    for (const auto& c : endings) {
        auto* field = view.transportBar()->inField();
        field->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == field; })) << c.typed;
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, c.ending);
        settle();
        ASSERT_FALSE(field->hasFocus()) << c.typed;
        if (c.ending == Qt::Key_Return) {
            EXPECT_EQ(model.selectStart(), 5.0);
            ASSERT_TRUE(model.editingEdge());
            QTest::keyClick(view.windowHandle(), Qt::Key_Escape);  // releases the edge the mark held
            settle();
            EXPECT_FALSE(model.editingEdge());
        }

        const double before = model.currentTime();
        QTest::keyClick(view.windowHandle(), Qt::Key_Right);
        settle();
        EXPECT_NEAR(model.currentTime(), before + 0.04, 1e-6) << c.typed;
        EXPECT_TRUE(model.statusMessage().startsWith(QStringLiteral("1 frame \u2192"))) << c.typed;
        QTest::keyClick(view.windowHandle(), Qt::Key_End);
        settle();
        EXPECT_NEAR(model.currentTime(), 8, 0.05) << c.typed;
        QTest::keyClick(view.windowHandle(), Qt::Key_O);
        settle();
        EXPECT_TRUE(model.selectEnd().has_value()) << c.typed;
        QTest::keyClick(view.windowHandle(), Qt::Key_Escape);
        QTest::keyClick(view.windowHandle(), Qt::Key_Home);
        settle();
        EXPECT_EQ(model.currentTime(), 0) << c.typed;
        model.clearSelection();
    }

    // A field being edited, then a click on an empty part of the top bar: Home goes to 0.
    auto* field = view.transportBar()->outField();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == field; }));
    QTest::mouseClick(view.topBar(), Qt::LeftButton, Qt::NoModifier, QPoint(view.topBar()->width() / 2, 3));
    settle();
    EXPECT_FALSE(field->hasFocus());
    QTest::keyClick(view.windowHandle(), Qt::Key_Home);
    settle();
    EXPECT_EQ(model.currentTime(), 0);
}
