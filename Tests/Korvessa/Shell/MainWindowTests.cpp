// The studio's main window on a private X server: its regions, a screenshot, the language
// change, layout switching and the quit that waits for a recording to be saved.

#include "Korvessa/Controllers/BoardHookup.hpp"
#include <QCheckBox>
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/ContainerCard.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/SceneEditor/EditorGraphics.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Platform/SystemMotion.hpp"
#include "Korvessa/MainWindow/OutputBarView.hpp"
#include "Korvessa/MainWindow/SceneSidebarHost.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/Capture/XConnection.hpp"
#include "Platform/Capture/XScreens.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/InkContrast.hpp"
#include "Support/TestEnvironment.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTreeView>
#include <QEnterEvent>
#include <QRasterWindow>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

class MainWindow : public test::StudioFixture {};

bool shown(const QWidget* view) { return view && view->isVisible() && view->width() > 0 && view->height() > 0; }

TEST_F(MainWindow, ShowsItsRegionsAndAScreenshotOfThem) {
    StudioWindow* window = studio().window().studioWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    EXPECT_EQ(window->windowTitle(), "Korvessa Studio");
    EXPECT_TRUE(shown(windowPart<MainTitleStrip>("titleStrip")));
    EXPECT_EQ(windowPart<MainTitleStrip>("titleStrip")->height(), 40);
    EXPECT_TRUE(shown(window->findChild<QWidget*>("topBar")));
    EXPECT_EQ(window->findChild<QWidget*>("topBar")->height(), 111);
    EXPECT_TRUE(shown(window->findChild<QWidget*>("sourceTabBar")));
    EXPECT_TRUE(shown(windowPart<MainStatusBar>("statusBar")));
    EXPECT_EQ(windowPart<MainStatusBar>("statusBar")->height(), 24);
    EXPECT_TRUE(shown(windowPart<SceneSidebarHost>("sceneSidebar")));
    EXPECT_TRUE(shown(windowPart<TransportButton>("recordButton")));
    EXPECT_TRUE(shown(windowPart<TransportButton>("streamButton")));
    EXPECT_TRUE(shown(windowPart<TransportButton>("savedButton")));
    EXPECT_FALSE(shown(windowPart<TransportButton>("pauseButton")));
    EXPECT_EQ(windowPart<SourceTabBar>("sourceTabRow")->tabButtons().size(), 7u);
    // Only the camera pane shows at start.
    EXPECT_TRUE(shown(windowPart("camPane")));
    for (QWidget* pane : {windowPart("webPane"), windowPart("pptPane"), windowPart("screenPane"),
                          windowPart("mediaPane"), windowPart("conferencePane"), windowPart("guestPane")})
        EXPECT_FALSE(shown(pane)) << pane->objectName().toStdString();
    EXPECT_EQ(windowPart<MainStatusBar>("statusBar")->format()->text(), QString::fromUtf8("%1×%2 · %3 fps")
                                                          .arg(studio().program().state().outputWidth)
                                                          .arg(studio().program().state().outputHeight)
                                                          .arg(studio().program().state().outputFPS));
    EXPECT_NE(windowPart<MainTitleStrip>("titleStrip")->titleLabel()->text().indexOf("Korvessa"), -1);

    // The regions sit in their order from top to bottom.
    auto top = [window](QWidget* w) { return w->mapTo(window, QPoint(0, 0)).y(); };
    EXPECT_LT(top(windowPart<MainTitleStrip>("titleStrip")), top(window->findChild<QWidget*>("topBar")));
    EXPECT_LT(top(window->findChild<QWidget*>("topBar")), top(window->findChild<QWidget*>("sourceTabBar")));
    EXPECT_LT(top(window->findChild<QWidget*>("sourceTabBar")), top(windowPart("camPane")));
    EXPECT_LT(top(windowPart("camPane")), top(windowPart<MainStatusBar>("statusBar")));

    // A source tab switches the pane.
    studio().window().mainWindow()->showSourceTab(3);
    settle();
    EXPECT_TRUE(shown(windowPart("webPane")));
    EXPECT_FALSE(shown(windowPart("camPane")));
    studio().window().mainWindow()->showSourceTab(0);

    delegate->showStatus("Ready for the show");
    settle();
    const QImage shot = window->grab().toImage();
    EXPECT_GE(shot.width(), 860);
    const auto out = test::binaryDir() / "main-window.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(out.string())));
}

TEST_F(MainWindow, LanguageChangeRelabelsTheWindowAndItsMenu) {
    const auto german = [](const char* key) { return QString::fromStdString(L10n::text(AppLanguage::de, key)); };
    ASSERT_NE(german("toolbar.record"), QString::fromStdString(L10n::text(AppLanguage::en, "toolbar.record")));
    AppLanguage::setCurrent(AppLanguage::de);
    settle();
    EXPECT_EQ(windowPart<TransportButton>("recordButton")->text(), german("toolbar.record"));
    EXPECT_EQ(windowPart<TransportButton>("recordButton")->toolTip(), german("toolbar.record.tip"));
    EXPECT_EQ(windowPart<TransportButton>("recLive")->text(), "REC");
    EXPECT_EQ(windowPart<TransportButton>("savedButton")->text(), german("saved.title"));
    EXPECT_EQ(windowPart<QPushButton>("addCameraButton")->text(), german("source.add.camera"));
    EXPECT_EQ(windowPart<SourceTabBar>("sourceTabRow")->tabButtons()[4]->text(), german("source.screen"));
    EXPECT_EQ(windowPart<SourceTabBar>("sourceTabRow")->tabButtons()[0]->toolTip(), german("source.tip.camera"));
    EXPECT_EQ(windowPart<QPushButton>("settingsButton")->toolTip(), german("toolbar.settings"));
    // Tooltips given at build time follow the language too, and a feature this build lacks says
    // so in the user's language.
    EXPECT_EQ(studio().window().mainWindow()->webBar().heart->toolTip(), german("web.favorite.tip"));
    // The call button opens the call translation panel, in the user's language.
    windowPart<QPushButton>("callTranslationButton")->click();
    QWidget* callPanel = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "callTranslatePanel") callPanel = w;
    ASSERT_TRUE(callPanel);
    EXPECT_TRUE(callPanel->isVisible());
    EXPECT_EQ(callPanel->findChild<QPushButton*>("callInstall")->text(), german("call.install"));
    callPanel->hide();
    // The comments button opens the live chat window, in the user's language.
    windowPart<QPushButton>("commentsButton")->click();
    QWidget* comments = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "commentsWindow") comments = w;
    ASSERT_TRUE(comments);
    EXPECT_TRUE(comments->isVisible());
    EXPECT_EQ(comments->windowTitle(), german("comments.title"));
    comments->hide();
    QMenuBar* bar = studio().window().studioWindow()->menuBar();
    ASSERT_TRUE(bar);
    QStringList titles;
    for (QAction* action : bar->actions()) titles << action->text();
    EXPECT_TRUE(titles.contains(german("menu.edit"))) << titles.join(",").toStdString();
    EXPECT_TRUE(titles.contains(german("menu.view")));
    // The find items too.
    QMenu* edit = bar->findChild<QMenu*>("menu.edit");
    ASSERT_TRUE(edit);
    QStringList items;
    for (QAction* action : edit->actions()) items << action->text();
    for (const char* key : {"menu.edit.findInDocument", "menu.edit.findNext", "menu.edit.findPrevious"})
        EXPECT_TRUE(items.contains(german(key))) << key << ": " << items.join(",").toStdString();
    // Windows made before the change, the idle meter line and the layout direction follow it too.
    const auto turkish = [](const char* key) { return QString::fromStdString(L10n::text(AppLanguage::tr, key)); };
    studio().outputs().control()->openRecordings();
    TeleprompterPanel::shared().applyLanguage();
    AppLanguage::setCurrent(AppLanguage::tr);
    settle();
    ASSERT_TRUE(studio().outputs().control()->recordingsDesk());
    EXPECT_EQ(studio().outputs().control()->recordingsDesk()->doneButton()->text(), turkish("saved.done"));
    EXPECT_EQ(TeleprompterPanel::shared().windowTitle(), turkish("prompter.title"));
    EXPECT_TRUE(windowPart<QLabel>("recordMeter")->text().contains(turkish("toolbar.info.ready").toHtmlEscaped()))
        << windowPart<QLabel>("recordMeter")->text().toStdString();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    AppLanguage::setCurrent(AppLanguage::ar);
    settle();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(studio().window().studioWindow()->layoutDirection(), Qt::RightToLeft);
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(windowPart<TransportButton>("recordButton")->text(), QString::fromStdString(L10n::text(AppLanguage::en, "toolbar.record")));
    EXPECT_EQ(TeleprompterPanel::shared().windowTitle(), QString::fromStdString(L10n::text(AppLanguage::en, "prompter.title")));
    studio().outputs().control()->recordingsDesk()->hide();
}

// A status line given by its keys is written again when the language changes; one that says how
// something stands goes when that ends, and not another one.
TEST_F(MainWindow, TheStatusLineFollowsTheLanguageAndWhatItSays) {
    auto* bar = windowPart<MainStatusBar>("statusBar");
    ASSERT_TRUE(bar);
    const auto text = [](AppLanguage language, const char* key) { return QString::fromStdString(L10n::text(language, key)); };
    studio().window().mainWindow()->showStatusText(StatusText::of("record.status.saving"));
    EXPECT_EQ(bar->message()->text(), text(AppLanguage::en, "record.status.saving"));
    AppLanguage::setCurrent(AppLanguage::de);
    settle();
    EXPECT_EQ(bar->message()->text(), text(AppLanguage::de, "record.status.saving"));
    studio().window().mainWindow()->endStatus("web.element.hint");
    EXPECT_EQ(bar->message()->text(), text(AppLanguage::de, "record.status.saving"));
    studio().window().mainWindow()->endStatus("record.status.saving");
    EXPECT_TRUE(bar->message()->text().isEmpty());
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
}

// The web pane's "Empty scene" (shown with the element panel) is whole and inside the window
// in every language.
TEST_F(MainWindow, TheWebPanesCaptionIsWholeInEveryLanguage) {
    auto* tabs = windowPart<SourceTabBar>("sourceTabRow");
    ASSERT_TRUE(tabs);
    QWidget* window = studio().window().view().windowWidget();
    window->resize(1920, 1080);  // a full-HD screen, as a new user has it
    const auto elementButton = [&](AppLanguage language, const char* key) -> QPushButton* {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == QString::fromStdString(L10n::text(language, key))) return b;
        return nullptr;
    };
    for (const AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        settle();
        tabs->tabButtons()[3]->click();
        settle();
        if (QPushButton* show = elementButton(language, "web.element.show")) {
            show->click();
            settle();
        }
        const QString caption = QString::fromStdString(L10n::text(language, "web.scene"));
        SCOPED_TRACE(caption.toStdString());
        QLabel* label = nullptr;
        for (QLabel* candidate : window->findChildren<QLabel*>())
            if (candidate->text() == caption && candidate->isVisible()) label = candidate;
        ASSERT_TRUE(label);
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(caption)) << "cut";
        const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << inWindow.right() << " past " << window->width();
        // Off the window's edge, where a screen's frame would cut its last letter.
        EXPECT_LE(inWindow.right(), window->width() - 9) << "flush with the window's edge";
        if (QPushButton* hide = elementButton(language, "web.element.hide")) {
            hide->click();
            settle();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
}

// Files of the fonts for Chinese other than the default sans-serif one, as fontconfig lists them.
std::vector<std::string> chineseFontFiles() {
    auto lines = [](const char* command) {
        std::vector<std::string> out;
        if (FILE* pipe = ::popen(command, "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string text(line);
                text.erase(text.find_last_not_of(" :\n") + 1);
                if (!text.empty()) out.push_back(text);
            }
            ::pclose(pipe);
        }
        return out;
    };
    const auto plain = lines("fc-match -f '%{file}\\n' sans-serif 2>/dev/null");
    auto files = lines("fc-list ':lang=zh' file 2>/dev/null");
    std::erase_if(files, [&](const std::string& file) { return std::find(plain.begin(), plain.end(), file) != plain.end(); });
    return files;
}

// Windows built hidden at launch (the settings window, the translation bar) hold pop-ups of
// language names in many scripts. Sizing them must not load a font for each script: the CJK one
// alone was 4 MB of a studio at rest, and 6.5 MB with its caches.
TEST_F(MainWindow, ALaunchedStudioLoadsNoFontForTheLanguageNamesItHasNotShown) {
    const std::vector<std::string> chinese = chineseFontFiles();
    if (chinese.empty()) GTEST_SKIP() << "no font for Chinese is installed";
    StudioWindow* window = studio().window().studioWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    QTest::qWait(1000);  // the settings window's drawing ahead runs once launch is through
    settle();
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        for (const std::string& file : chinese) EXPECT_EQ(line.find(file), std::string::npos) << line;

    // Still wide enough for the longest name.
    auto* micFrom = window->findChild<QComboBox*>("micFrom");
    ASSERT_TRUE(micFrom);
    EXPECT_GE(micFrom->sizeHint().width(), micFrom->fontMetrics().horizontalAdvance(QString::fromUtf8("Українська")));
}

// The language pop-up sits in the settings window that a language change rebuilds. Chosen as a
// user does (the key press emits the pop-up's signals), the old window must outlive the pop-up's
// own event: here every language in turn, ten times, with the mixer and recordings windows open
// and a recording and a stream that cannot connect in between.
TEST_F(MainWindow, TheLanguagePopUpCyclesEveryLanguageWithTheWindowsOpen) {
    UserDefaults::standard().set("korvessa.record.countdown", false);
    UserDefaults::standard().set("korvessa.stream.server", std::string("rtmp://127.0.0.1:9/live"));
    delegate->openSettings();
    delegate->openMixer();
    studio().outputs().control()->openRecordings();
    settle();
    const auto languageMenu = [this] {
        return studio().settings().window() ? studio().settings().window()->findChild<QComboBox*>("languageMenu") : nullptr;
    };
    const auto choose = [&](Qt::Key key) {
        QPointer<QComboBox> menu = languageMenu();
        ASSERT_TRUE(menu);
        bool goneInsideItsEvent = false, insideEvent = true;
        QObject::connect(menu, &QObject::destroyed, [&] { goneInsideItsEvent = insideEvent; });
        QTest::keyClick(menu, key);
        insideEvent = false;
        EXPECT_FALSE(goneInsideItsEvent) << "the pop-up was deleted while its own signal ran";
        // Until the rebuilt windows speak the new language, not a fixed number of turns.
        settleUntil([&] {
            return menu.isNull() && languageMenu() && studio().settings().window()->isVisible() &&
                   windowPart<TransportButton>("recordButton")->text() == QString::fromStdString(L10n::t("toolbar.record"));
        }, 10s);
        EXPECT_TRUE(menu.isNull()) << "the old settings window is gone once the loop has run";
    };
    const int languages = static_cast<int>(AppLanguage::allCases().size());
    for (int round = 0; round < 10; ++round) {
        for (int step = 1; step < languages; ++step) {
            const AppLanguage before = AppLanguage::current();
            choose(Qt::Key_Down);
            EXPECT_NE(AppLanguage::current(), before) << "round " << round << " step " << step;
            EXPECT_TRUE(studio().settings().window() && studio().settings().window()->isVisible());
            EXPECT_EQ(windowPart<TransportButton>("recordButton")->text(), QString::fromStdString(L10n::t("toolbar.record")));
            if (step == 2) {
                studio().outputs().control()->startRecording();
                settleUntil([&] {
                    return studio().outputs().control()->recordPhase() == RecordPhase::recording &&
                           studio().outputs().recorder().snapshot().frames > 0;
                }, 10s);
            }
            if (step == 3) {
                studio().outputs().control()->stopRecording();
                settleUntil([&] { return studio().outputs().control()->recordPhase() == RecordPhase::idle; }, 20s);
                studio().outputs().control()->startStream();
            }
            if (step == 4) settleUntil([&] { return !studio().outputs().control()->streaming(); }, 20s);
        }
        choose(Qt::Key_Home);
        EXPECT_EQ(AppLanguage::current(), AppLanguage::en);
    }
    EXPECT_EQ(studio().outputs().control()->recordPhase(), RecordPhase::idle);
    EXPECT_FALSE(studio().outputs().control()->streaming());
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    studio().outputs().control()->recordingsDesk()->hide();
    // The movies and settings of this test stay out of the next ones.
    std::error_code ignored;
    for (const auto& movie : std::filesystem::directory_iterator(studio().outputs().control()->recordFolder(), ignored))
        std::filesystem::remove_all(movie.path(), ignored);
    UserDefaults::standard().remove("korvessa.record.countdown");
    UserDefaults::standard().remove("korvessa.stream.server");
}

TEST_F(MainWindow, EveryStudioWindowStaysOutOfTheStudiosOwnCapture) {
    // The main window, settings, mixer, recordings and a dialog: a display capture must leave
    // each of them out, or the program shows the studio inside itself.
    delegate->openSettings();
    delegate->openMixer();
    studio().outputs().control()->openRecordings();
    QDialog dialog(studio().window().view().windowWidget());
    dialog.resize(300, 200);
    dialog.show();
    // A window that is no widget's, as the image that follows a drag is.
    QRasterWindow bare;
    bare.setGeometry(40, 40, 120, 80);
    bare.show();
    settle();
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) windows.push_back(window);
    ASSERT_GE(windows.size(), 5u);
    auto opened = XConnection::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(opened) << opened.error().detail;
    std::unique_ptr<XConnection> x = std::move(opened).value();
    std::vector<QString> left;
    settleUntil(
        [&] {
            const auto marked = XScreens::windowsExcludedFromCapture(*x);
            const auto isMarked = [&](WId id) {
                return std::find(marked.begin(), marked.end(), static_cast<std::uint32_t>(id)) != marked.end();
            };
            left.clear();
            for (QWidget* window : windows)
                if (!isMarked(window->winId()))
                    left.push_back(window->windowTitle() + QStringLiteral(" (") + QString::fromLatin1(window->metaObject()->className()) + ')');
            if (!isMarked(bare.winId())) left.push_back(QStringLiteral("a bare window"));
            return left.empty();
        },
        20s);
    for (const QString& window : left) ADD_FAILURE() << "captured: " << window.toStdString();
    dialog.hide();
    studio().outputs().control()->recordingsDesk()->hide();
}

// Pictures of the main window, settings, mixer and recordings window in English, German and
// Arabic, for the documentation (written beside the tests; docs/screenshots holds the ones
// looked at).
TEST_F(MainWindow, ScreenshotsOfTheWindowsInThreeLanguages) {
    const auto folder = test::binaryDir() / "screenshots";
    std::filesystem::create_directories(folder);
    const std::pair<AppLanguage, const char*> languages[] = {
        {AppLanguage::en, "en"}, {AppLanguage::de, "de"}, {AppLanguage::ar, "ar"}};
    for (const auto& [language, code] : languages) {
        AppLanguage::setCurrent(language);
        delegate->openSettings();
        delegate->openMixer();
        studio().outputs().control()->openRecordings();
        ASSERT_TRUE(studio().outputs().control()->recordingsDesk());
        settle();
        settleUntil([] { return false; }, 500ms);
        const std::pair<QWidget*, const char*> windows[] = {
            {studio().window().studioWindow(), "main-window"},
            {studio().settings().window(), "settings"},
            {studio().audio().settings()->mixerWindow, "mixer"},
            {studio().outputs().control()->recordingsDesk()->studioWindow(), "recordings-window"},
        };
        for (const auto& [window, name] : windows) {
            ASSERT_TRUE(window) << name;
            window->raise();
            const QImage shot = window->grab().toImage();
            EXPECT_GT(shot.width(), 200) << name;
            const auto file = folder / (std::string(name) + "-" + code + ".png");
            EXPECT_TRUE(shot.save(QString::fromStdString(file.string()))) << file;
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
    studio().outputs().control()->recordingsDesk()->hide();
}

TEST_F(MainWindow, LayoutModesMoveTheSidebarAndClampItsWidth) {
    studio().settings().build();  // its choice cards follow what the menu picks
    ASSERT_TRUE(studio().settings().layoutRow() && studio().settings().appearanceRow());
    auto chosen = [](ChoiceRow* row) {
        std::vector<std::string> ids;
        for (const auto& [id, card] : row->cards())
            if (card->isSelected()) ids.push_back(id);
        return ids;
    };
    QWidget* column = studio().window().mainWindow()->mainColumn();
    AppLayoutMode::setCurrent(AppLayoutMode::sidebarRight);
    settle();
    EXPECT_GT(windowPart<SceneSidebarHost>("sceneSidebar")->x(), column->x());
    EXPECT_EQ(windowPart<SceneSidebarHost>("sceneSidebar")->edge(), SceneSidebarHost::Edge::right);
    AppLayoutMode::setCurrent(AppLayoutMode::sidebar);
    settle();
    EXPECT_LT(windowPart<SceneSidebarHost>("sceneSidebar")->x(), column->x());

    // The layout item of the view menu is checked for the stored mode.
    QMenu* view = studio().window().studioWindow()->menuBar()->findChild<QMenu*>("menu.view");
    ASSERT_TRUE(view);
    int checked = 0;
    for (QAction* action : view->actions())
        if (action->isChecked() && action->data().toString() == "sidebar") ++checked;
    EXPECT_EQ(checked, 1);

    const double content = studio().window().studioWindow()->centralWidget()->width();
    const double upper = std::clamp(content - 860, 208.0, 420.0);
    EXPECT_EQ(studio().window().mainWindow()->clampedSidebarWidth(600, AppLayoutMode::sidebar), upper);
    EXPECT_EQ(studio().window().mainWindow()->clampedSidebarWidth(100, AppLayoutMode::sidebar), 208);
    EXPECT_EQ(studio().window().mainWindow()->clampedSidebarWidth(300, AppLayoutMode::rail), 168);
    studio().window().mainWindow()->resizeSidebar(100);
    EXPECT_EQ(UserDefaults::standard().doubleValue(SceneSidebarHost::widthKey), 208);
    EXPECT_EQ(windowPart<SceneSidebarHost>("sceneSidebar")->width(), 208);

    AppLayoutMode::setCurrent(AppLayoutMode::rail);
    settle();
    studio().window().mainWindow()->resizeSidebar(300);  // ignored in the rail
    EXPECT_EQ(UserDefaults::standard().doubleValue(SceneSidebarHost::widthKey), 208);
    EXPECT_EQ(windowPart<SceneSidebarHost>("sceneSidebar")->width(), 168);
    EXPECT_EQ(chosen(studio().settings().layoutRow()), std::vector<std::string> {"rail"});
    AppAppearance::setCurrent(AppAppearance::light);
    settle();
    EXPECT_EQ(chosen(studio().settings().appearanceRow()), std::vector<std::string> {"light"});
    AppAppearance::setCurrent(AppAppearance::dark);
    AppLayoutMode::setCurrent(AppLayoutMode::sidebar);
    settle();
    EXPECT_EQ(chosen(studio().settings().layoutRow()), std::vector<std::string> {"sidebar"});
    EXPECT_EQ(chosen(studio().settings().appearanceRow()), std::vector<std::string> {"dark"});
}

// A studio launched with the scenes panel open at the width it has when none was dragged.
class MainWindowSidebar : public MainWindow {
protected:
    void beforeLaunch() override {
        UserDefaults::standard().remove(SceneSidebarHost::widthKey);
        UserDefaults::standard().set("korvessa.containers.top.open", true);
    }
};

// Closing and opening the scenes panel slides the sidebar to its new width where the desktop
// animates, and sets it at once where it does not. Either way the collapsed sidebar shows its
// reopen button alone, and the reopened one has the width it had at launch.
TEST_F(MainWindowSidebar, CollapsesToItsReopenButtonAndReopensAtItsLaunchWidth) {
    if (SystemMotion::reduced()) GTEST_SKIP() << "the desktop asks for less motion";
    SceneSidebarHost* sidebar = windowPart<SceneSidebarHost>("sceneSidebar");
    ASSERT_TRUE(sidebar && sidebar->board());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(studio().window().studioWindow()));
    settle();
    korvessa::MainWindow& window = *studio().window().mainWindow();
    ASSERT_TRUE(window.containersOpen());
    const int launched = sidebar->width();
    EXPECT_EQ(launched, window.clampedSidebarWidth(SceneSidebarHost::defaultWidth, window.layoutMode()))
        << "the launch width is the saved width in the room the window has";
    // Past the slide's fifth of a second the width stays where it came to.
    const auto afterTheSlide = [&](int width) {
        const bool came = settleUntil([&] { return sidebar->width() == width; }, std::chrono::seconds(5));
        for (int i = 0; i < 3; ++i) settle();
        return came && sidebar->width() == width;
    };
    // What the collapsed sidebar shows: its views wider than its hairline, and the colours drawn
    // beside the reopen button and the hairline.
    const auto shownViews = [&] {
        std::vector<QWidget*> views;
        for (QWidget* child : sidebar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->width() > 1) views.push_back(child);
        return views;
    };
    const auto coloursBeside = [&] {
        const QImage shot = sidebar->grab().toImage();
        const QRect button = sidebar->reopenButton()->geometry();
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width() - 1; ++x)
                if (!button.contains(x, y)) colours.insert(shot.pixel(x, y));
        return colours.size();
    };
    const bool effects = QApplication::isEffectEnabled(Qt::UI_General);
    for (const bool animates : {true, false}) {
        SCOPED_TRACE(animates ? "effects on" : "effects off");
        QApplication::setEffectEnabled(Qt::UI_General, animates);
        window.setContainersOpen(false);
        if (animates) {
            EXPECT_EQ(sidebar->width(), launched) << "the width moves over a fifth of a second";
            EXPECT_TRUE(sidebar->board()->isVisible()) << "the scenes slide out with the sidebar";
        }
        EXPECT_TRUE(afterTheSlide(SceneSidebarHost::collapsedWidth)) << sidebar->width();
        EXPECT_FALSE(sidebar->board()->isVisible());
        EXPECT_EQ(shownViews(), std::vector<QWidget*> {sidebar->reopenButton()});
        EXPECT_EQ(coloursBeside(), 1u) << "the collapsed sidebar is its fill beside the reopen button";

        QTest::mouseClick(sidebar->reopenButton(), Qt::LeftButton);
        EXPECT_TRUE(window.containersOpen());
        EXPECT_EQ(sidebar->width(), animates ? SceneSidebarHost::collapsedWidth : launched);
        EXPECT_TRUE(afterTheSlide(launched)) << sidebar->width() << " after " << launched << " at launch";
        EXPECT_TRUE(sidebar->board()->isVisible());
        EXPECT_TRUE(sidebar->reopenButton()->isHidden());
    }
    QApplication::setEffectEnabled(Qt::UI_General, effects);
}

// A studio launched in German.
class MainWindowInGerman : public MainWindow {
protected:
    void beforeLaunch() override { AppLanguage::setCurrent(AppLanguage::de); }
};

// Qt's own file dialog, as the cut editor's save dialog is made, speaks the studio's language:
// German at a German launch and after a change to German, English again after a change back.
TEST_F(MainWindowInGerman, QtsOwnFileDialogSpeaksTheStudiosLanguage) {
    const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm";
    if (!QFileInfo::exists(catalogue))
        GTEST_SKIP() << "Qt's German translation " << catalogue.toStdString() << " is missing (Debian's qt6-translations-l10n)";
    // The dialog's buttons, its labels and its list's column titles, without their shortcut marks.
    const auto dialogWords = [] {
        QFileDialog dialog(nullptr, "Export", QDir::tempPath() + "/Korvessa_cut.mov");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        std::vector<std::string> words;
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        auto* list = dialog.findChild<QTreeView*>("treeView");
        if (!buttons || !list || !list->model()) return words;
        const auto word = [&](QString text) { words.push_back(text.remove('&').toStdString()); };
        for (QPushButton* button : {buttons->button(QDialogButtonBox::Save), buttons->button(QDialogButtonBox::Cancel)})
            word(button ? button->text() : QString());
        for (const char* name : {"lookInLabel", "fileTypeLabel"})
            word(dialog.findChild<QLabel*>(name) ? dialog.findChild<QLabel*>(name)->text() : QString());
        for (int column = 0; column < 4; ++column) word(list->model()->headerData(column, Qt::Horizontal).toString());
        return words;
    };
    const std::vector<std::string> german {"Speichern", "Abbrechen", "Suchen in:", "Dateien des Typs:", "Name", "Größe", "Typ", "Änderungsdatum"};
    const std::vector<std::string> english {"Save", "Cancel", "Look in:", "Files of type:", "Name", "Size", "Type", "Date Modified"};
    EXPECT_EQ(dialogWords(), german) << "launched in German";
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::de, AppLanguage::en}) {
        AppLanguage::setCurrent(language);
        settle();
        EXPECT_EQ(dialogWords(), language == AppLanguage::de ? german : english) << language.rawValue();
    }
}

// The red REC pill beside Pause and Stop only shows that a recording runs: it does not look like a
// control under the pointer, carries the record button's tip, and a click on it changes nothing.
TEST_F(MainWindow, TheRecPillShowsTheRecordingAndIsNoControl) {
    UserDefaults::standard().set("korvessa.record.folder", test::makeTempDir("rec-pill").string());
    UserDefaults::standard().set("korvessa.record.countdown", false);
    UserDefaults::standard().set("korvessa.record.quality", "low");
    auto* record = windowPart<QPushButton>("recordButton");
    auto* pill = windowPart<TransportButton>("recLive");
    auto* stop = windowPart<QPushButton>("stopButton");
    ASSERT_TRUE(record && pill && stop);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == AppDelegate::RecordPhase::recording && pill->isVisible(); }, 30s));
    EXPECT_EQ(pill->text().toStdString(), "REC");
    EXPECT_NE(pill->cursor().shape(), Qt::PointingHandCursor) << "the pill points like a button";
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), pill->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(pill, &enter);
    EXPECT_FALSE(pill->hovering()) << "the pill lights up like a button";
    EXPECT_EQ(pill->toolTip().toStdString(), L10n::t("toolbar.record.tip"));
    QTest::mouseClick(pill, Qt::LeftButton);
    settle();
    EXPECT_FALSE(pill->isDown());
    EXPECT_EQ(studio().outputs().recordPhase(), AppDelegate::RecordPhase::recording);
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == AppDelegate::RecordPhase::idle; }, 60s));
}

// The texts a new user met cut, untranslated, out of order or pointing at nothing, as the
// studio shows them: each whole, in the chosen language, in reading order, naming what is there.
TEST_F(MainWindow, TheTextsANewUserMeetsAreWholeTranslatedAndPointAtWhatIsThere) {
    const auto in = [](AppLanguage language, const char* key) { return QString::fromStdString(L10n::text(language, key)); };
    // The web pane's translation bar follows the language.
    AppLanguage::setCurrent(AppLanguage::de);
    settle();
    auto* translate = windowPart<QPushButton>("togglePlaybackTranslation");
    ASSERT_TRUE(translate);
    EXPECT_EQ(translate->text(), in(AppLanguage::de, "translate.start"));

    // An Arabic scene title on its card: the key gives way before the name is cut.
    AppLanguage::setCurrent(AppLanguage::ar);
    settle();
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && !board->columns().empty());
    for (const auto& [id, column] : board->columns()) {
        const QString shown = column->title()->text();
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << "cut: " << shown.toStdString();
    }
    AppLanguage::setCurrent(AppLanguage::en);
    settle();

    // The mixer's rows keep their meters and levels inside the window.
    delegate->openMixer();
    settle();
    MixerWindow* mixer = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<MixerWindow*>(top); window && window->isVisible()) mixer = window;
    ASSERT_TRUE(mixer);
    // The strip has no meta-object of its own: findChild would hand back the first widget.
    AudioMixerStrip* strip = nullptr;
    for (QWidget* child : mixer->findChildren<QWidget*>())
        if ((strip = dynamic_cast<AudioMixerStrip*>(child))) break;
    ASSERT_TRUE(strip);
    int levels = 0;
    for (QLabel* label : strip->findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->text().endsWith("dB")) continue;
        ++levels;
        const QRect at(label->mapTo(mixer, QPoint(0, 0)), label->size());
        EXPECT_LE(at.right(), mixer->width() - 1) << "a level is cut at the mixer's edge";
        EXPECT_GE(at.left(), 0);
    }
    EXPECT_GT(levels, 5);
    mixer->hide();

    // The stream meter's second line stays one line under the clock.
    QLabel* meter = windowPart<QLabel>("streamMeter");
    ASSERT_TRUE(meter);
    const auto height = [&](const std::string& detail) {
        meter->setText(OutputBarView::meterText(meter, "00:03:12", SystemColors::label(), detail, SystemColors::orange()));
        return meter->heightForWidth(meter->width());
    };
    EXPECT_EQ(height("2.5 MB sent · 517 dropped"), height("2.5 MB sent")) << "the detail wrapped under the clock";

    // In the large editor, a small box's "Add title" pill lies clear of its Max and Fit chips,
    // and the title designs list in one column.
    board->largeEdit();
    settle();
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column);
    int checked = 0;
    for (ContainerCard* card : column->cards())
        for (const auto& [token, chip] : card->personChips())
            for (const QWidget* top : {static_cast<const QWidget*>(card->maxButton()), static_cast<const QWidget*>(card->fitCheck())})
                if (chip->isVisible() && top->isVisible()) {
                    ++checked;
                    EXPECT_FALSE(chip->geometry().intersects(top->geometry())) << "the pill covers a chip in " << card->objectName().toStdString();
                }
    EXPECT_GT(checked, 0) << "no card showed both";
    QMenu* designs = board->editorCanvas()->graphics().widgetMenu()->menu();
    designs->popup(QPoint(0, 0));
    settle();
    std::set<int> columns;
    for (QAction* action : designs->actions())
        if (action->isVisible() && !action->isSeparator()) columns.insert(designs->actionGeometry(action).x());
    designs->hide();
    EXPECT_EQ(columns.size(), 1u) << "the title designs wrap into " << columns.size() << " columns";

    // Texts name what the user sees here, not another system's programs or another page.
    delegate->openSettings();
    settle();
    auto* settings = dynamic_cast<SettingsWindow*>(studio().settings().window());
    ASSERT_TRUE(settings);
    for (const int page : {SettingsWindow::appearance, SettingsWindow::recording}) {
        settings->showPage(page);
        settle();
        for (QLabel* label : settings->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(settings)) continue;
            EXPECT_FALSE(label->text().contains("like Mail")) << label->text().toStdString();
            EXPECT_FALSE(label->text().contains("Settings \u2192 Recording")) << label->text().toStdString();
        }
    }
    settings->hide();
    QString offered;
    QTimer::singleShot(0, qApp, [&] {
        settleUntil([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 10s);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            offered = box->informativeText();
            box->reject();
        }
    });
    windowPart<SourceTabBar>("sourceTabRow")->airButtons()[2]->click();  // media, in no box of this scene
    ASSERT_FALSE(offered.isEmpty()) << "no offer to place the media";
    EXPECT_FALSE(offered.contains("press +")) << offered.toStdString();
}

// The + beside Scenes, a name typed and Enter, as a new user does: the scene is called what was
// typed, not the offered "Scene 2" with the name after it.
TEST_F(MainWindow, ANewSceneIsCalledWhatWasTypedOverTheOfferedName) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    const auto& state = studio().program().state();
    const std::size_t scenes = state.containerSets.size();
    bool typed = false;
    QTimer::singleShot(0, qApp, [&] {
        settleUntil([&] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; }, 10s);
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* name = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
        if (!name) return;
        // Never left waiting: whatever Enter does, the window goes.
        QTimer::singleShot(5000, dialog, [dialog] { dialog->reject(); });
        QTest::keyClicks(name, "Movie");
        QTest::keyClick(name, Qt::Key_Return);
        typed = true;
    });
    board->newSet();
    ASSERT_TRUE(typed) << "no name field in the new-scene window";
    ASSERT_EQ(state.containerSets.size(), scenes + 1);
    const auto made = std::find_if(state.containerSets.begin(), state.containerSets.end(),
                                   [&](const ContainerSet& set) { return set.id == state.activeSetID; });
    ASSERT_NE(made, state.containerSets.end());
    EXPECT_EQ(made->title, "Movie");
}

TEST_F(MainWindow, ClosingTheWindowQuitsButWaitsForARecordingSave) {
    // A recording that never finishes saving: the quit waits, then asks instead of hanging.
    studio().outputs().recordPhase() = AppDelegate::RecordPhase::recording;
    studio().outputs().savingRecording() = true;
    // Long enough that a busy machine's settling never spans two waits.
    studio().setSaveWaitMs(500);
    // Waits once more, then quits.
    struct Asked final : AppDelegate::SaveWaitQuestion {
        int times = 0;
        bool quitWithoutSave() override { return ++times >= 2; }
    } question;
    int& asked = question.times;
    studio().setSaveWaitQuestion(&question);
    studio().window().studioWindow()->close();
    settle();
    EXPECT_TRUE(delegate->quitPending());
    EXPECT_TRUE(studio().outputs().quitAfterSave());
    for (int i = 0; i < 200 && asked < 2; ++i) QTest::qWait(50);
    settle();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(delegate->quitPending());
}

TEST_F(MainWindow, ASaveThatFinishesAnswersTheWaitingQuit) {
    studio().outputs().recordPhase() = AppDelegate::RecordPhase::recording;
    studio().outputs().savingRecording() = true;
    struct Asked final : AppDelegate::SaveWaitQuestion {
        int times = 0;
        bool quitWithoutSave() override { return ++times > 0; }
    } question;
    int& asked = question.times;
    studio().setSaveWaitQuestion(&question);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    ShowRecordResult result;
    result.message = "Saved show.mov";
    studio().endRecording(result);
    EXPECT_FALSE(delegate->quitPending());
    EXPECT_FALSE(studio().outputs().quitAfterSave());
    EXPECT_EQ(asked, 0);
    // The studio is on its way out: no summary of the save.
    EXPECT_NE(windowPart<MainStatusBar>("statusBar")->message()->text(), "Saved show.mov");
}

TEST_F(MainWindow, StreamingQuitEndsTheStreamAndQuitsAtOnce) {
    studio().outputs().streaming() = true;
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::now);
    EXPECT_FALSE(studio().outputs().streaming());
}

TEST_F(MainWindow, ProgramMetersDriveTheDeskAndTheMixerWindowFollows) {
    ProgramAudioMeters* meters = studio().window().mainWindow()->programAudioMeters();
    ASSERT_TRUE(meters);
    EXPECT_TRUE(shown(meters));
    auto control = [this](KorvessaAudioBus bus) {
        return studio().audio().desk()->busControls()[static_cast<std::size_t>(bus.index())];
    };
    ASSERT_FALSE(control(KorvessaAudioBus::mic).muted);

    meters->mic()->muteButton()->click();
    EXPECT_TRUE(control(KorvessaAudioBus::mic).muted);
    EXPECT_TRUE(meters->mic()->muteButton()->isChecked());
    meters->onAdjustVolume(KorvessaAudioBus::desktop, 0.5f);
    EXPECT_FLOAT_EQ(control(KorvessaAudioBus::desktop).volume, 0.5f);
    EXPECT_FLOAT_EQ(meters->desktop()->control().volume, 0.5f);

    // The mixer opens from the toolbar showing the same settings, and its edits come back.
    windowPart<QPushButton>("mixerButton")->click();
    settle();
    QWidget* mixer = studio().audio().settings()->mixerWindow;
    ASSERT_TRUE(mixer);
    EXPECT_TRUE(mixer->isVisible());
    AudioMixerStrip* strip = studio().audio().sources()->mixerPanelStrip;
    ASSERT_TRUE(strip);
    ASSERT_TRUE(strip->channel(KorvessaAudioBus::mic));
    EXPECT_TRUE(strip->channel(KorvessaAudioBus::mic)->control().muted);
    strip->channel(KorvessaAudioBus::mic)->muteButton()->click();
    EXPECT_FALSE(control(KorvessaAudioBus::mic).muted);
    EXPECT_FALSE(meters->mic()->muteButton()->isChecked());

    // Levels reach the meters; the desktop column shows the loudest program sound.
    studio().audio().desk()->onBusLevels({{KorvessaAudioBus::mic, 0.25f}, {KorvessaAudioBus::media, 0.75f}});
    EXPECT_FLOAT_EQ(meters->mic()->meter()->level(), 0.25f);
    EXPECT_FLOAT_EQ(meters->desktop()->meter()->level(), 0.75f);

    // Hiding the docked preview hides the meters with it.
    windowPart<QPushButton>("previewHideButton")->click();
    EXPECT_FALSE(meters->isVisible());
    windowPart<QPushButton>("previewHideButton")->click();
    EXPECT_TRUE(meters->isVisible());
}

} // namespace
} // namespace korvessa
