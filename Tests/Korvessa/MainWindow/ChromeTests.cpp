// The main window's chrome widgets and helpers, on the offscreen platform.

#include "Korvessa/Capture/CaptureSymbols.hpp"
#include "Korvessa/Dicom/DicomBar.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/StudioKit/DeckThumbnailRail.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Korvessa/StudioKit/OutputUtilities.hpp"
#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "Korvessa/MainWindow/SceneSidebarHost.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/MainWindow/SettingsResetNotice.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Platform/SymbolImages.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/StudioKit/WindowPlacement.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/InkContrast.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QTest>
#include <QScrollBar>
#include <QScrollArea>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QLabel>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPointer>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QElapsedTimer>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace korvessa {
namespace {

class Chrome : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "chrome_tests";
        static char* argv[] = {name, nullptr};
        DispatchQueue::bindMainThread();
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};

TEST_F(Chrome, StatusBarShowsOneLineDimsLaterAndFormatsTheOutput) {
    MainStatusBar bar;
    bar.show("Saved\nshow.mov");
    EXPECT_EQ(bar.message()->text(), "Saved show.mov");
    EXPECT_EQ(bar.message()->toolTip(), "Saved show.mov");
    EXPECT_FALSE(bar.icon()->isHidden());
    EXPECT_FALSE(bar.dimmed());
    EXPECT_TRUE(bar.dimTimer()->isActive());
    EXPECT_EQ(bar.dimTimer()->interval(), 6000);
    QMetaObject::invokeMethod(bar.dimTimer(), "timeout");
    EXPECT_TRUE(bar.dimmed());
    EXPECT_EQ(bar.message()->text(), "Saved show.mov");  // dimmed, never removed
    bar.show("");
    EXPECT_TRUE(bar.icon()->isHidden());
    bar.setFormat(1280, 720, 60);
    EXPECT_EQ(bar.format()->text(), QString::fromUtf8("1280×720 · 60 fps"));
}

using test::inkContrast;
using test::luminance;

// The mean colour of a pixmap's ink (its well-covered pixels) as drawn over `background`.
QColor inkOf(const QPixmap& pixmap, const QColor& background) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 100) continue;
            const double a = c.alphaF();
            r += a * c.redF() + (1 - a) * background.redF();
            g += a * c.greenF() + (1 - a) * background.greenF();
            b += a * c.blueF() + (1 - a) * background.blueF();
            ++n;
        }
    if (n == 0) return {};
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

// Symbols of the scene editor's tool bar, the DICOM tool row and the web pane's star, made in
// one appearance and drawn after a switch to the other: readable (3:1 against the button) in both.
// The title sits in the middle of the strip whatever badges show, clear of the leading edge and
// of the badges.
TEST_F(Chrome, TheTitleStripCentresItsTitleClearOfTheBadges) {
    MainTitleStrip strip;
    strip.resize(1200, 40);
    strip.show();
    strip.setTitle("Korvessa", "Interview");
    for (int shown = 0; shown <= 3; ++shown) {
        SCOPED_TRACE(shown);
        LiveBadge* badges[] = {strip.camera, strip.record, strip.stream};
        for (int i = 0; i < 3; ++i) badges[i]->setVisible(i < shown);
        QApplication::processEvents();
        const QRect title = strip.titleLabel()->geometry();
        EXPECT_NEAR(title.center().x(), strip.width() / 2, 1);
        EXPECT_GE(title.left(), 90);
        QWidget* first = shown ? static_cast<QWidget*>(badges[0]) : strip.guest;
        EXPECT_LE(title.right() + 12, first->geometry().left());
    }
}

TEST_F(Chrome, SymbolIconsFollowThePaletteReadablyInDarkAndLight) {
    SymbolImages::ensureIconTheme();
    const QPalette before = QApplication::palette();
    applyAppearance(nullptr, AppAppearance::light);
    std::vector<std::pair<const char*, QIcon>> icons;
    for (const char* symbol : {"wand.and.stars", "pencil", "magnifyingglass", "info.circle", "trash", "star"})
        icons.emplace_back(symbol, SymbolImages::icon(QString::fromLatin1(symbol)));
    QPushButton star;
    AppChrome::styleIcon(&star, "star", "tip");
    icons.emplace_back("styled star", star.icon());
    DeviceToggleButton microphone("mic", "mic.slash");
    microphone.show(DeviceToggleButton::Light::idle, "tip");
    for (const auto appearance : {AppAppearance::dark, AppAppearance::light}) {
        applyAppearance(nullptr, appearance);
        QCoreApplication::processEvents();
        auto shown = icons;
        shown.emplace_back("device toggle", microphone.icon());  // tinted again at the switch
        const QColor button = QApplication::palette().color(QPalette::Button);
        for (const auto& [name, icon] : shown) {
            SCOPED_TRACE(std::string(name) + (appearance == AppAppearance::dark ? " dark" : " light"));
            ASSERT_FALSE(icon.isNull());
            const QColor ink = inkOf(icon.pixmap(16, 16), button);
            ASSERT_TRUE(ink.isValid());
            const double a = luminance(ink) + 0.05, b = luminance(button) + 0.05;
            EXPECT_GE(std::max(a, b) / std::min(a, b), 3.0) << ink.name().toStdString() << " on " << button.name().toStdString();
        }
    }
    QApplication::setPalette(before);
}

// Each chip of the source tab bar shows its kind's symbol before the title, the documents and
// the meeting tabs as much as the others.
TEST_F(Chrome, EverySourceTabShowsItsSymbol) {
    SymbolImages::ensureIconTheme();
    const std::vector<StageFill> fills {StageFill::camera("cam1"), StageFill::slide(),       StageFill::media(),        StageFill::web(),
                                        StageFill::screen("scr1"), StageFill::conference(), StageFill::guest("guest1")};
    SourceTabBar bar(fills);
    ASSERT_EQ(bar.tabButtons().size(), fills.size());
    for (std::size_t i = 0; i < fills.size(); ++i) {
        SCOPED_TRACE(bar.tabButtons()[i]->text().toStdString());
        const QIcon icon = bar.tabButtons()[i]->icon();
        ASSERT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(11, 11).isNull());
    }
}

// The web bar's frame zoom buttons sit beside its page zoom buttons: their symbols differ.
TEST_F(Chrome, FrameZoomSymbolsDifferFromThePageZoomOnes) {
    SymbolImages::ensureIconTheme();
    for (const auto& [frame, page] : {std::pair {"minus.viewfinder", "minus.magnifyingglass"}, {"plus.viewfinder", "plus.magnifyingglass"}}) {
        SCOPED_TRACE(frame);
        const QImage a = SymbolImages::icon(QString::fromLatin1(frame)).pixmap(16, 16).toImage();
        const QImage b = SymbolImages::icon(QString::fromLatin1(page)).pixmap(16, 16).toImage();
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        EXPECT_NE(a.convertToFormat(QImage::Format_ARGB32), b.convertToFormat(QImage::Format_ARGB32));
    }
}

// Every button of the DICOM tool row shows its symbol, readable on the dark panel: the icon
// theme has images for some, the studio draws the others.
TEST_F(Chrome, EveryDicomToolAndActionShowsAReadableSymbol) {
    SymbolImages::ensureIconTheme();
    applyAppearance(nullptr, AppAppearance::dark);
    std::vector<const char*> symbols;
    for (int raw = 0; raw < dicomToolCount; ++raw) symbols.push_back(DicomBar::toolIcon(static_cast<DicomTool>(raw)));
    for (const auto& action : DicomBar::actions()) symbols.push_back(action.icon);
    const QColor button = QApplication::palette().color(QPalette::Button);
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        const QIcon icon = SymbolImages::icon(QString::fromLatin1(symbol));
        ASSERT_FALSE(icon.isNull());
        const QColor ink = inkOf(icon.pixmap(16, 16), button);
        ASSERT_TRUE(ink.isValid());
        const double a = luminance(ink) + 0.05, b = luminance(button) + 0.05;
        EXPECT_GE(std::max(a, b) / std::min(a, b), 3.0) << ink.name().toStdString() << " on " << button.name().toStdString();
    }
}

// Texts and symbols whose ink is picked for the appearance, made in the dark one and shown after
// a switch to light and back: each stands out at least 3:1 from what it is drawn on.
TEST_F(Chrome, TextsMadeInOneAppearanceStayReadableAfterASwitch) {
    const QPalette before = QApplication::palette();
    applyAppearance(nullptr, AppAppearance::dark);
    QWidget window;
    window.resize(700, 200);
    auto* column = new QVBoxLayout(&window);
    // The main window's source tabs, their symbols left out: only the titles' ink is measured.
    auto* sources = new SourceTabBar({StageFill::camera("cam1"), StageFill::slide(), StageFill::web()});
    column->addWidget(sources);
    auto* tabs = new SourceTabStrip;
    SourceTabItem camera, slides;
    camera.title = "Camera";
    camera.selected = true;
    slides.title = "Slides";
    slides.closable = true;
    tabs->update({camera, slides});
    column->addWidget(tabs);
    auto* ready = new QLabel;
    AppChrome::setTwoLines(ready, "Ready", "1920×1080 · 30 fps");
    auto* offline = new QLabel;
    AppChrome::setTwoLines(offline, "Offline", "Custom RTMP");
    auto* shapes = SourceShapeControl::control();
    auto* row = new QHBoxLayout;
    row->addWidget(ready);
    row->addWidget(offline);
    row->addWidget(shapes);
    auto* zoomOut = CaptureSymbols::symbolButton("minus.magnifyingglass", "out", nullptr);
    auto* zoomIn = CaptureSymbols::symbolButton("plus.magnifyingglass", "in", nullptr);
    for (QToolButton* b : {zoomOut, zoomIn}) {
        b->setFixedSize(28, 24);
        row->addWidget(b);
    }
    column->addLayout(row);
    window.show();
    DispatchQueue::main().drain();
    ASSERT_EQ(tabs->chips().size(), 2u);

    for (const auto appearance : {AppAppearance::light, AppAppearance::dark}) {
        applyAppearance(&window, appearance);
        QCoreApplication::processEvents();
        DispatchQueue::main().drain();
        QCoreApplication::processEvents();
        std::vector<std::pair<std::string, const QWidget*>> shown {{"Ready", ready}, {"Offline", offline}, {"zoom out", zoomOut}, {"zoom in", zoomIn}};
        for (QWidget* chip : tabs->chips())
            if (auto* caption = chip->findChild<QPushButton*>("caption")) shown.emplace_back("tab " + caption->text().toStdString(), caption);
        for (QAbstractButton* segment : shapes->group()->buttons()) shown.emplace_back("shape " + segment->text().toStdString(), segment);
        ASSERT_EQ(shown.size(), 9u);
        for (const auto& [name, widget] : shown)
            EXPECT_GE(inkContrast(window, *widget), 3.0) << name << (appearance == AppAppearance::dark ? " dark" : " light");
        ASSERT_EQ(sources->tabButtons().size(), 3u);
        for (const QPushButton* tab : sources->tabButtons())
            EXPECT_GE(inkContrast(window, *tab, tab->iconSize().width() + 3), 3.0)
                << "source tab " << tab->text().toStdString() << (appearance == AppAppearance::dark ? " dark" : " light");
    }
    QApplication::setPalette(before);
}

// A message given by its keys is written again in a new language; a finished one goes then. A
// message about how things stand loses the part that stopped being so, and only that.
TEST_F(Chrome, StatusLinesFollowTheLanguageAndEndWithWhatTheySay) {
    AppLanguage::setCurrent(AppLanguage::en);
    MainStatusBar bar;
    const auto shown = [&] { return bar.message()->text().toStdString(); };
    bar.show(StatusText::of("record.status.recording", {FormatArg("show.mp4")}).then("toolbar.info.paused"));
    const std::string english = shown();
    EXPECT_EQ(english, L10n::text(AppLanguage::en, "record.status.recording", std::vector<FormatArg> {FormatArg("show.mp4")}) +
                           " · " + L10n::text(AppLanguage::en, "toolbar.info.paused"));
    AppLanguage::setCurrent(AppLanguage::de);
    bar.relocalise();
    EXPECT_EQ(shown(), L10n::text(AppLanguage::de, "record.status.recording", std::vector<FormatArg> {FormatArg("show.mp4")}) +
                           " · " + L10n::text(AppLanguage::de, "toolbar.info.paused"));
    EXPECT_NE(shown(), english);
    bar.end("toolbar.info.paused");
    EXPECT_EQ(shown(), L10n::text(AppLanguage::de, "record.status.recording", std::vector<FormatArg> {FormatArg("show.mp4")}));
    bar.end("devices.listed");  // not what it says: it stays
    EXPECT_FALSE(bar.message()->text().isEmpty());
    bar.end("record.status.recording");
    EXPECT_TRUE(bar.message()->text().isEmpty());
    EXPECT_TRUE(bar.icon()->isHidden());

    bar.show(StatusText::of("devices.listed"));
    bar.show(QStringLiteral("Gespeichert"));
    bar.end("devices.listed");  // a later message replaced it
    EXPECT_EQ(shown(), "Gespeichert");
    AppLanguage::setCurrent(AppLanguage::en);
    bar.relocalise();
    EXPECT_TRUE(bar.message()->text().isEmpty()) << "a finished text in the old language was kept";
}

TEST_F(Chrome, AnOutputSizeReadsLeftToRightInArabic) {
    // In a right-to-left line "1280×720" would show as "720×1280": the size keeps its order.
    const auto drawnOrder = [](const QString& text) {
        QTextLayout layout(text, QApplication::font());
        QTextOption option;
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        // The "2" inside 1280 against the "7" of 720 (a run's first character sits on a boundary).
        const int two = static_cast<int>(text.indexOf(QLatin1Char('2'))), seven = static_cast<int>(text.indexOf(QLatin1Char('7')));
        return line.cursorToX(two) < line.cursorToX(seven);
    };
    EXPECT_FALSE(drawnOrder(QString::fromUtf8("1280×720 · 60 fps"))) << "the plain text turns round";
    AppLanguage::setCurrent(AppLanguage::ar);
    MainStatusBar bar;
    bar.setFormat(1280, 720, 60);
    const QString shown = bar.format()->text();
    AppLanguage::setCurrent(AppLanguage::en);
    EXPECT_TRUE(drawnOrder(shown)) << "1280 comes first, at the left";
    bar.setFormat(1280, 720, 60);
    EXPECT_EQ(bar.format()->text(), QString::fromUtf8("1280×720 · 60 fps")) << "left-to-right languages get the text as it is";
}

TEST_F(Chrome, LiveBadgeKeepsItsPulseWhenShownAgain) {
    LiveBadge badge;
    EXPECT_TRUE(badge.isHidden());
    badge.show("REC 00:00:01", SystemColors::red(), true);
    badge.show("REC 00:00:02", SystemColors::orange(), true);
    EXPECT_EQ(badge.pulseStarts(), 1);
    EXPECT_EQ(badge.label()->text(), "REC 00:00:02");
    badge.show("PAUSED 00:00:02", SystemColors::orange(), false);
    EXPECT_FALSE(badge.pulsing());
    EXPECT_EQ(badge.dotOpacity(), 1);
    badge.hide();
    EXPECT_TRUE(badge.isHidden());
}

TEST_F(Chrome, TransportButtonsSizePaintAndPulseByRole) {
    TransportButton record(TransportButton::Role::record, "Record");
    TransportButton saved(TransportButton::Role::saved, "Record");
    EXPECT_EQ(saved.sizeHint().width(), record.sizeHint().width() + 4);
    EXPECT_EQ(record.sizeHint().height(), 32);
    EXPECT_DOUBLE_EQ(record.backgroundAlpha(), 0.07);
    EXPECT_EQ(record.shadowOpacity(), 0);
    record.setPulsing(true);
    EXPECT_EQ(record.shadowOpacity(), 0.35);
    record.setPulsing(false);
    EXPECT_EQ(record.pulseOpacity(), 0);
    EXPECT_EQ(record.shadowOpacity(), 0);

    int ran = 0;
    record.commitPress([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(record.flashing());
    saved.commitPress([&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(saved.flashing());  // no flash for the saved role, the bounce only
    EXPECT_LT(saved.pressScale(), 1.0);
    EXPECT_EQ(saved.pressAngle(), 0);
    // Pause and resume tilt opposite ways as they are pressed.
    TransportButton pause(TransportButton::Role::pause, "Pause", {});
    TransportButton resume(TransportButton::Role::resume, "Resume", {});
    pause.commitPress({});
    resume.commitPress({});
    EXPECT_DOUBLE_EQ(pause.pressAngle(), -0.18);
    EXPECT_DOUBLE_EQ(resume.pressAngle(), 0.22);
    EXPECT_DOUBLE_EQ(pause.pressScale(), 0.94);
    EXPECT_DOUBLE_EQ(record.pressScale(), 0.9);

    DeviceToggleButton toggle("video", "video.slash");
    toggle.show(DeviceToggleButton::Light::off, "tip");
    EXPECT_EQ(toggle.dotFill(), nullptr);
    toggle.show(DeviceToggleButton::Light::missing, "tip");
    EXPECT_EQ(toggle.shownSymbol(), "video.slash");
    ASSERT_NE(toggle.dotFill(), nullptr);
    EXPECT_EQ(*toggle.dotFill(), SystemColors::orange());
    toggle.show(DeviceToggleButton::Light::live, "tip");
    EXPECT_EQ(toggle.shownSymbol(), "video");
}

TEST_F(Chrome, APulsingTransportButtonLeavesTheSharedPixmapCacheAlone) {
    // The pulse repaints the record button many times a second for a whole recording: each paint
    // must reuse one scaled symbol, not push the cache's other pixmaps out with fresh copies.
    ASSERT_FALSE(SymbolImages::tinted(TransportButton::palette(TransportButton::Role::record).symbol, Qt::white, 28).isNull());
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(64);  // KB; every symbol copy counts at least 1
    TransportButton record(TransportButton::Role::record, "Record");
    record.resize(record.sizeHint());
    record.setPulsing(true);
    (void)record.grab();
    QPixmap other(8, 8);
    other.fill(Qt::red);
    QPixmapCache::insert(QStringLiteral("chrome-test-other"), other);
    for (int i = 0; i < 300; ++i) (void)record.grab();
    QPixmap found;
    EXPECT_TRUE(QPixmapCache::find(QStringLiteral("chrome-test-other"), &found));
    record.setPulsing(false);
    QPixmapCache::setCacheLimit(limit);
}

// A pulse runs for a whole recording, many steps a second: each step repaints only what it
// changes. Pictures of the widget at two steps differ only inside that area (so nothing outside
// it goes stale), and the paint a step asks for stays inside it.
TEST_F(Chrome, APulseStepRepaintsOnlyWhatItChanges) {
    struct PaintedArea : QObject {
        QRect painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted |= static_cast<QPaintEvent*>(event)->rect();
            return false;
        }
    };
    // Pixels of `a` and `b` that differ, outside `area` and inside it.
    auto differing = [](const QImage& a, const QImage& b, const QRect& area) {
        std::pair<int, int> outsideInside {0, 0};
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++(area.contains(x, y) ? outsideInside.second : outsideInside.first);
        return outsideInside;
    };
    auto check = [&](QWidget& widget, const QRect& area, const std::function<void(int)>& step) {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        step(0);
        QApplication::processEvents();
        const QImage first = widget.grab().toImage();
        PaintedArea watch;
        widget.installEventFilter(&watch);
        step(700);
        QApplication::processEvents();
        widget.removeEventFilter(&watch);
        const QImage second = widget.grab().toImage();
        const auto [outside, inside] = differing(first, second, area);
        EXPECT_EQ(outside, 0) << "pixels changed outside " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        EXPECT_GT(inside, 0);
        EXPECT_FALSE(watch.painted.isEmpty());
        EXPECT_TRUE(area.contains(watch.painted)) << watch.painted.width() << "x" << watch.painted.height();
    };
    auto pulseOf = [](QWidget& widget) {
        auto* pulse = widget.findChild<QVariantAnimation*>();
        if (pulse) pulse->pause();
        return pulse;
    };

    TransportButton live(TransportButton::Role::live, "REC 00:00:01");
    live.resize(live.sizeHint());
    live.setPulsing(true);
    QVariantAnimation* pulse = pulseOf(live);
    ASSERT_NE(pulse, nullptr);
    EXPECT_LT(live.pulseArea().width(), live.width() / 2);
    check(live, live.pulseArea(), [&](int ms) { pulse->setCurrentTime(ms); });

    LiveBadge badge;
    badge.show("REC 00:00:01", SystemColors::red(), true);
    badge.resize(badge.sizeHint());
    QVariantAnimation* dot = pulseOf(badge);
    ASSERT_NE(dot, nullptr);
    check(badge, badge.dotArea(), [&](int ms) { dot->setCurrentTime(ms); });
}

TEST_F(Chrome, ASizedFontKeepsItsFamilyAndStyleAndTakesTheSizeAndWeight) {
    QFont fixed(QStringLiteral("DejaVu Sans Mono"), 9, QFont::Bold);
    fixed.setItalic(true);
    const struct {
        int points;
        std::optional<QFont::Weight> weight;  // none: the default
        QFont::Weight expected;
    } cases[] = {{13, QFont::DemiBold, QFont::DemiBold}, {11, std::nullopt, QFont::Normal}, {16, QFont::Bold, QFont::Bold}};
    for (const auto& c : cases) {
        const QFont font = c.weight ? AppChrome::sized(fixed, c.points, *c.weight) : AppChrome::sized(fixed, c.points);
        EXPECT_EQ(font.pointSize(), c.points);
        EXPECT_EQ(font.weight(), c.expected) << c.points;
        EXPECT_EQ(font.family(), fixed.family());
        EXPECT_TRUE(font.italic());
    }
}

TEST_F(Chrome, RevealHideThenShowLeavesTheViewVisible) {
    QWidget view;
    view.show();
    TransportMotion::reveal(&view, false, true);
    TransportMotion::reveal(&view, true, true);
    EXPECT_FALSE(view.isHidden()) << "right after the show";
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(view.isHidden());
    EXPECT_EQ(view.graphicsEffect(), nullptr) << "a view shown in full paints through its fading effect";
    TransportMotion::reveal(nullptr, true, true);  // nothing to do
}

TEST_F(Chrome, TabStripRebuildsOnceWithTheLastList) {
    SourceTabStrip strip;
    SourceTabItem a {"a", "First", std::nullopt, true, true, true, true};
    SourceTabItem b {"b", std::string(80, 'x'), std::nullopt, false, false, false, false};
    strip.update({a});
    strip.update({a, b});
    EXPECT_EQ(strip.rebuildCount(), 0);
    DispatchQueue::main().drain();
    EXPECT_EQ(strip.rebuildCount(), 1);
    EXPECT_EQ(strip.chips().size(), 2u);
    strip.update({a, b});  // unchanged: nothing scheduled
    DispatchQueue::main().drain();
    EXPECT_EQ(strip.rebuildCount(), 1);
    // On air wins over waiting; only closable chips have a close button.
    QPushButton* air = strip.chips()[0]->findChild<QPushButton*>("airToggle");
    EXPECT_EQ(air->toolTip(), "First: off air");
    EXPECT_TRUE(strip.chips()[0]->findChild<QPushButton*>("close"));
    EXPECT_FALSE(strip.chips()[1]->findChild<QPushButton*>("close"));
    EXPECT_LE(strip.chips()[1]->findChild<QPushButton*>("caption")->maximumWidth(), 170);
    // Every receiver hears a choice and a close (the document pane and the source tabs both do).
    std::vector<int> selected, alsoSelected, closed, alsoClosed;
    Connections links;
    links += strip.onSelect.connect([&](int i) { selected.push_back(i); });
    links += strip.onSelect.connect([&](int i) { alsoSelected.push_back(i); });
    links += strip.onClose.connect([&](int i) { closed.push_back(i); });
    links += strip.onClose.connect([&](int i) { alsoClosed.push_back(i); });
    strip.chips()[1]->findChild<QPushButton*>("caption")->click();
    strip.chips()[0]->findChild<QPushButton*>("close")->click();
    EXPECT_EQ(selected, std::vector<int> {1});
    EXPECT_EQ(alsoSelected, std::vector<int> {1});
    EXPECT_EQ(closed, std::vector<int> {0});
    EXPECT_EQ(alsoClosed, std::vector<int> {0});
    strip.setShowsAddButton(false);
    EXPECT_TRUE(strip.addButton()->isHidden());
}

TEST_F(Chrome, SidebarWidthSettingAndHandleVisibility) {
    auto& defaults = UserDefaults::standard();
    defaults.remove(SceneSidebarHost::widthKey);
    EXPECT_EQ(SceneSidebarHost::savedWidth(), 252);
    defaults.set(SceneSidebarHost::widthKey, "wide");
    EXPECT_EQ(SceneSidebarHost::savedWidth(), 252);
    defaults.set(SceneSidebarHost::widthKey, 300.5);
    EXPECT_EQ(SceneSidebarHost::savedWidth(), 300.5);

    SceneSidebarHost host;
    host.setCollapsed(true);
    host.setResizable(true);
    EXPECT_TRUE(host.handle()->isHidden());
    EXPECT_FALSE(host.reopenButton()->isHidden());
    host.setCollapsed(false);
    EXPECT_FALSE(host.handle()->isHidden());
    EXPECT_TRUE(host.reopenButton()->isHidden());
    host.setResizable(false);
    EXPECT_TRUE(host.handle()->isHidden());
    QWidget board;
    host.embed(&board);
    EXPECT_EQ(board.parentWidget(), &host);
    host.release(&board);
    EXPECT_EQ(board.parentWidget(), nullptr);
    host.release(&board);  // safe when it sits elsewhere
}

TEST_F(Chrome, DeckRailWidthLimitsCountAndCurrentSlide) {
    auto& defaults = UserDefaults::standard();
    for (const auto& [stored, expected] : std::vector<std::pair<double, double>> {{0, 240}, {90, 150}, {900, 520}, {300, 300}}) {
        defaults.set(DeckThumbnailRail::widthKey, stored);
        DeckThumbnailRail rail;
        EXPECT_EQ(rail.railWidth(), expected) << stored;
    }
    DeckThumbnailRail rail;
    rail.setRailWidth(100);
    EXPECT_EQ(rail.railWidth(), 150);
    int widthAsked = 0;
    struct AtOnce final : DeckThumbnailSource {
        explicit AtOnce(int& widthAsked) : widthAsked(widthAsked) {}
        Making making() const override { return Making::atOnce; }
        std::optional<QImage> thumbnail(int, int width) const override {
            widthAsked = width;
            return QImage(16, 9, QImage::Format_RGB32);
        }
        int& widthAsked;
    };
    auto source = std::make_shared<AtOnce>(widthAsked);
    source->slideCount = 5;
    source->slideHeight = 0;  // treated as 16:9
    rail.update(source, 0);
    EXPECT_EQ(rail.countLabel()->text(), "5");
    EXPECT_EQ(widthAsked, 130);
    rail.setCurrent(3);
    for (std::size_t i = 0; i < rail.thumbs().size(); ++i) EXPECT_EQ(rail.thumbs()[i]->selected(), i == 3);
    rail.setCurrent(9);
    for (auto* thumb : rail.thumbs()) EXPECT_FALSE(thumb->selected());
    rail.handle()->onReset();
    EXPECT_EQ(rail.railWidth(), 240);
    EXPECT_EQ(defaults.doubleValue(DeckThumbnailRail::widthKey), 240);
    EXPECT_EQ(rail.renders(), 2);  // the reset renders again
    rail.update(std::make_shared<DeckThumbnailSource>(), 0);
    EXPECT_EQ(rail.countLabel()->text(), "");
}

TEST_F(Chrome, ALongDeckRailHoldsPicturesOnlyNearWhatItShows) {
    DeckThumbnailRail rail;
    rail.resize(240, 500);
    rail.show();
    std::vector<int> asked;
    // Made later, as a worker would: the answer comes on the main thread after the ask.
    struct Later final : DeckThumbnailSource {
        explicit Later(std::vector<int>& asked) : asked(asked) {}
        Making making() const override { return Making::offMainThread; }
        void request(int index, int, std::function<void(std::optional<QImage>)> done) const override {
            asked.push_back(index);
            QTimer::singleShot(1, [done] { done(QImage(64, 36, QImage::Format_RGB32)); });
        }
        std::vector<int>& asked;
    };
    auto source = std::make_shared<Later>(asked);
    source->slideCount = 1000;
    rail.update(source, 0);
    const auto settle = [] {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QTest::qWait(5);
        }
    };
    settle();
    EXPECT_EQ(rail.thumbs().size(), 1000u);
    EXPECT_GT(rail.picturesHeld(), 0);
    EXPECT_LT(rail.picturesHeld(), 60) << "only those in reach";
    EXPECT_LT(asked.size(), 60u) << "no slide is laid out before it comes near";
    EXPECT_TRUE(rail.thumbs()[0]->hasPicture());
    // Scrolled to the end: the last ones come, the first ones are let go.
    auto* bar = rail.findChild<QScrollArea*>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    EXPECT_TRUE(rail.thumbs().back()->hasPicture());
    EXPECT_FALSE(rail.thumbs().front()->hasPicture());
    EXPECT_LT(rail.picturesHeld(), 60);
    EXPECT_LT(asked.size(), 120u);
}

TEST_F(Chrome, ChoiceRowsSelectPickAndDrawTheMiniature) {
    std::vector<AppLayoutMode> picked;
    std::unique_ptr<ChoiceRow> row(ChoiceRow::layouts(AppLayoutMode::rail, [&](AppLayoutMode m) { picked.push_back(m); }));
    ASSERT_EQ(row->cards().size(), 3u);
    EXPECT_TRUE(row->cards()[2].second->isSelected());
    row->cards()[2].second->onClick();  // clicking the selected card picks it again
    row->cards()[0].second->onClick();
    EXPECT_EQ(picked, (std::vector<AppLayoutMode> {AppLayoutMode::rail, AppLayoutMode::sidebar}));
    EXPECT_TRUE(row->cards()[0].second->isSelected());
    EXPECT_FALSE(row->cards()[2].second->isSelected());
    row->select("none");
    for (auto& [id, card] : row->cards()) EXPECT_FALSE(card->isSelected());

    std::unique_ptr<ChoiceRow> looks(ChoiceRow::appearances(AppAppearance::dark, AppLayoutMode::sidebar, nullptr));
    for (auto& [id, card] : looks->cards()) EXPECT_EQ(card->maximumWidth(), 132);

    QImage tall(200, 400, QImage::Format_ARGB32_Premultiplied), flat(200, 30, QImage::Format_ARGB32_Premultiplied);
    QPainter p1(&tall), p2(&flat);
    EXPECT_EQ(MiniWindow::draw(p1, QRectF(0, 0, 200, 400), AppLayoutMode::sidebar, MiniPalette::dark()), 4);
    EXPECT_EQ(MiniWindow::draw(p2, QRectF(0, 0, 200, 30), AppLayoutMode::sidebar, MiniPalette::light()), 0);
}

TEST_F(Chrome, SettingsCatalogueAndValueLabels) {
    const auto items = SettingsCatalogue::settingsItems();
    ASSERT_EQ(items.size(), 13u);
    EXPECT_EQ(items[0].title.toStdString(), L10n::t("settings.tab.appearance"));
    EXPECT_TRUE(items[1].startsGroup);
    EXPECT_FALSE(items[2].startsGroup);
    EXPECT_EQ(items[12].symbol, "externaldrive.fill");
    using SettingsCatalogue::LensShape;
    EXPECT_EQ(SettingsCatalogue::lensSizeTitle(LensShape::circle, 120), QString::fromUtf8("120 × 120"));
    EXPECT_EQ(SettingsCatalogue::lensSizeTitle(LensShape::rectangle, 120), QString::fromUtf8("204 × 102"));
    EXPECT_EQ(SettingsCatalogue::audioSyncTitle(0.4), "0 ms");
    EXPECT_EQ(SettingsCatalogue::audioSyncTitle(-0.6), "-1 ms");
    EXPECT_EQ(SettingsCatalogue::audioSyncTitle(40), "+40 ms");
    EXPECT_EQ(SettingsCatalogue::originalLevelTitle(0.009), "Off");
    EXPECT_EQ(SettingsCatalogue::originalLevelTitle(1), "100%");

    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.test.language", "xx");
    std::unique_ptr<QComboBox> menu(SettingsCatalogue::languageMenu(defaults, "korvessa.test.language", "en",
                                                                     {{"tr", "Turkish"}, {"en", "English"}}));
    EXPECT_EQ(menu->currentIndex(), 0);  // an unknown stored code selects the first
    SettingsCatalogue::selectCode(menu.get(), "en");
    EXPECT_EQ(menu->currentIndex(), 1);
    SettingsCatalogue::selectCode(menu.get(), std::nullopt);
    SettingsCatalogue::selectCode(menu.get(), "de");
    EXPECT_EQ(menu->currentIndex(), 1);
    menu->addItem("none");
    menu->setCurrentIndex(2);
    EXPECT_EQ(SettingsHandlers::selectedText(menu.get()), std::nullopt);
    EXPECT_EQ(SettingsHandlers::destinationRow(103), (SettingsHandlers::DestinationRow {true, 3}));
    EXPECT_EQ(SettingsHandlers::destinationRow(7), (SettingsHandlers::DestinationRow {false, 7}));
}

// A window taller than the screen, or placed partly below it, is fitted inside the screen's
// free area; a new window is centred over the one it belongs to.
TEST_F(Chrome, WindowsStayWholeOnTheirScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect free = screen->availableGeometry();
    QWidget owner;
    owner.setGeometry(free.left() + 10, free.top() + 10, free.width() / 2, free.height() / 2);
    QWidget tall(nullptr, Qt::Window);
    tall.resize(free.width() / 3, free.height() * 2);
    WindowPlacement::keepOnScreen(&tall, &owner);
    EXPECT_LE(tall.height() + 32, free.height());
    EXPECT_TRUE(free.contains(tall.frameGeometry().topLeft()));
    EXPECT_GE(free.bottom() + 1, tall.y() + tall.height());
    EXPECT_NEAR(tall.geometry().center().x(), owner.frameGeometry().center().x(), 2);

    QWidget low(nullptr, Qt::Window);
    low.setGeometry(free.left() + 20, free.bottom() - 40, 300, 200);
    low.show();
    WindowPlacement::keepOnScreen(&low);
    EXPECT_EQ(low.size(), QSize(300, 200));
    EXPECT_LE(low.frameGeometry().bottom(), free.bottom());
    EXPECT_EQ(low.geometry().left(), free.left() + 20) << "only moved up";
}

TEST_F(Chrome, AnUnreadableSettingsFileIsToldOnceInTheUsersLanguage) {
    const auto folder = test::makeTempDir("reset");
    const auto file = folder / "defaults.json";
    std::ofstream(file) << "{\"korvessa.language\": ";
    UserDefaults defaults(file, "");
    AppLanguage::setCurrent(AppLanguage::de);
    QPointer<QMessageBox> box = SettingsResetNotice::showIfNeeded(nullptr);
    AppLanguage::setCurrent(AppLanguage::en);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QString::fromStdString(L10n::text(AppLanguage::de, "settings.reset.title")));
    EXPECT_TRUE(box->text().contains("defaults.json.broken-")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QString::fromStdString(folder.string())));
    EXPECT_TRUE(box->text().startsWith("Deine Einstellungen")) << box->text().toStdString();
    EXPECT_FALSE(SettingsResetNotice::showIfNeeded(nullptr)) << "told once";
    box->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}

TEST_F(Chrome, EachFileKeptAsideIsNamedWithWhatWasKeptAndWhy) {
    using Reason = Paths::StoredRead::Reason;
    SettingsSetAside::takeAll();
    SettingsSetAside::note({"people", "/c/defaults.json", "/d/people.v1-1.json", true, Reason::none, 2});
    SettingsSetAside::note({"pads", "/d/Soundboard/pads.json", "/d/Soundboard/pads.json.broken-1", true, Reason::none, 1});
    SettingsSetAside::note({"settings", "/c/defaults.json", "/c/defaults.json.broken-1", false, Reason::tooLarge, 0});
    SettingsSetAside::note({"secrets", "/c/secrets.json", "", false, Reason::noPermission, 0});
    QPointer<QMessageBox> box = SettingsResetNotice::showIfNeeded(nullptr);
    ASSERT_TRUE(box);
    const std::string text = box->text().toStdString();
    const auto paragraphs = QString::fromStdString(text).split("\n\n");
    ASSERT_EQ(paragraphs.size(), 4) << text;
    EXPECT_EQ(paragraphs[0].toStdString(), L10n::t("storedDocument.people.part") + " " + L10n::t("storedDocument.keptAs", "/d/people.v1-1.json"))
        << "a damaged people list is not said to be the settings";
    EXPECT_EQ(paragraphs[1].toStdString(), L10n::t("storedDocument.pads.part") + " " +
                                               L10n::t("storedDocument.keptAs", "/d/Soundboard/pads.json.broken-1"));
    EXPECT_EQ(paragraphs[2].toStdString(), L10n::t("storedDocument.settings.whole") + " " + L10n::t("storedDocument.reason.tooLarge") + " " +
                                               L10n::t("storedDocument.keptAs", "/c/defaults.json.broken-1"));
    EXPECT_EQ(paragraphs[3].toStdString(), L10n::t("storedDocument.secrets.whole") + " " + L10n::t("storedDocument.reason.noPermission") +
                                               " " + L10n::t("storedDocument.leftInPlace", "/c/secrets.json"));
    EXPECT_EQ(box->windowTitle().toStdString(), L10n::t("settings.reset.title"));
    box->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace korvessa
