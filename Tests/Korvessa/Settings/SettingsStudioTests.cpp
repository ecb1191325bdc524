// The settings window in the running studio, as a user drives it: a local stream server, a key
// and an extra destination typed without Return, then a stream that nginx receives on both;
// a folder, a size, a rate and HEVC without sound, then a recording ffprobe agrees with; and
// the language changed over and over from the window's own pop-up.

#include "Shell/StackingWindowManager.hpp"
#include "Shell/StudioFixture.hpp"
#include "Korvessa/Settings/MapSecretStore.hpp"
#include "../Controllers/ProviderFakes.hpp"

#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "KorvessaCore/Media/MediaLibrary.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/Decks/DeckProgram.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/Recordings/StreamDestinationRows.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "Korvessa/Settings/SettingsBackup.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Support/NginxRtmp.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

const nlohmann::json* firstStream(const nlohmann::json& info, const std::string& type) {
    if (!info.contains("streams")) return nullptr;
    for (const auto& s : info["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

void pick(QComboBox* menu, const QVariant& value) {
    ASSERT_NE(menu, nullptr);
    const int index = menu->findData(value);
    ASSERT_GE(index, 0) << value.toString().toStdString();
    menu->setCurrentIndex(index);
    Q_EMIT menu->activated(index);
}

class SettingsStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        auto& defaults = UserDefaults::standard();
        for (const char* key : {"korvessa.settings.page", "korvessa.stream.service", "korvessa.stream.server",
                                "korvessa.record.codec", "korvessa.record.audio", "korvessa.record.folder"})
            defaults.remove(key);
        StreamKeys::write(StreamKeys::mainKey, "");
        StreamDestination::save(StreamDestination::load(false), false);
        FrameBus::store(640, 360, 30);
        // A display fills the program (no camera exists on a test machine).
        ShowContainer box;
        box.id = "display";
        box.setRect({0, 0, 1, 1});
        box.fills = {StageFill::screen("scr1")};
        ContainerSets::save({ContainerSet {"set1", "Display", {box}}}, ContainerSets::setsKey);
        defaults.set(ContainerSets::activeKey, "set1");
        defaults.set("korvessa.record.countdown", false);
        defaults.set("korvessa.record.quality", "low");
    }
    SettingsWindow* window() { return dynamic_cast<SettingsWindow*>(studio().settings().window()); }
    template <class T> T* control(const char* key) { return window()->findChild<T*>(key); }
};

TEST_F(SettingsStudio, StreamsToALocalServerAndRecordsHEVCAsSet) {
    std::string why;
    auto nginx = test::NginxRtmp::start({}, &why);
    if (!nginx) GTEST_SKIP() << why;
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_NE(window(), nullptr);
    OutputControl& outputs = *studio().outputs().control();
    const std::string server = "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live";

    // Local with its server emptied: nothing connects, the Stream page opens instead.
    pick(control<QComboBox>("korvessa.stream.service"), QString("local"));
    EXPECT_EQ(control<QLineEdit>("korvessa.stream.server")->text(), "rtmp://127.0.0.1/live");
    control<QLineEdit>("korvessa.stream.server")->setText("");
    outputs.startStream();
    settle();
    EXPECT_FALSE(studio().outputs().streaming());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->currentPage(), SettingsWindow::stream);

    // The server, a key and a second destination typed without Return.
    control<QLineEdit>("korvessa.stream.server")->setText(QString::fromStdString(server));
    control<QLineEdit>(StreamKeys::mainKey)->setText("studio");
    StreamDestinationRows* extra = window()->extraRows;
    ASSERT_NE(extra, nullptr);
    extra->checkBox(0)->click();
    pick(extra->serviceMenu(0), QString("local"));
    extra->serverField(0)->setText(QString::fromStdString(server));
    extra->keyField(0)->setText("extra");
    outputs.startStream();
    ASSERT_TRUE(studio().outputs().streaming());
    ASSERT_TRUE(settleUntil([&] { return outputs.streamMeterRunning(); }, 15s)) << "the stream did not go live";
    // Sound goes out at once; the first pictures may take seconds on a busy machine. Stream
    // until nginx has written pictures of both (what it saved is read again after the stop).
    auto lastLook = std::chrono::steady_clock::now() - 1s;
    settleUntil([&] {
        if (std::chrono::steady_clock::now() - lastLook < 500ms) return false;
        lastLook = std::chrono::steady_clock::now();
        for (const char* name : {"studio", "extra"})
            if (!firstStream(test::probe(nginx->recording(name)), "video")) return false;
        return true;
    }, 90s);
    outputs.stopStream();
    settle();
    for (const char* name : {"studio", "extra"}) {
        const auto info = test::probe(nginx->recording(name));
        EXPECT_NE(firstStream(info, "video"), nullptr) << name << ": " << info.dump();
    }

    // A folder, 1280x720 at 25 fps, HEVC, no sound.
    const auto folder = test::makeTempDir("settings-recordings");
    // The folder dialog answers at once; the window's label stays the studio's.
    auto picked = std::make_shared<test::TestOutputSettings>();
    picked->studio = outputs.outputProviders().settings;
    picked->pickFn = [&](const std::string&) { return std::optional(folder.string()); };
    OutputProviders providers = outputs.outputProviders();
    providers.settings = picked;
    outputs.attachProviders(providers);
    window()->findChild<QPushButton*>("chooseRecordFolder")->click();
    EXPECT_EQ(window()->recordFolderLabel->text().toStdString(), folder.string());
    pick(control<QComboBox>("korvessa.output.size"), QString("1280x720"));
    pick(control<QComboBox>("korvessa.output.fps"), 25);
    pick(control<QComboBox>("korvessa.record.codec"), QString("hevc"));
    control<QCheckBox>("korvessa.record.audio")->click();
    EXPECT_FALSE(UserDefaults::standard().boolValue("korvessa.record.audio", true));
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().outputWidth == 1280 && studio().program().state().outputFPS == 25; }, 5s));

    outputs.beginRecording();
    ASSERT_EQ(studio().outputs().recordPhase(), RecordPhase::recording);
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 30s));
    // The size is locked while recording: the menu snaps back.
    pick(control<QComboBox>("korvessa.output.size"), QString("1920x1080"));
    EXPECT_EQ(control<QComboBox>("korvessa.output.size")->currentData().toString(), "1280x720");
    EXPECT_EQ(studio().program().state().outputWidth, 1280);
    settleUntil([] { return false; }, 3s);
    outputs.stopRecording();
    // Saving waits for the HEVC encoder's held-back pictures: on a busy 2-core machine that
    // took 60-92 s for a few seconds of 1280x720.
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 180s));
    const auto info = test::probe(folder / outputs.recordFileName());
    const auto* video = firstStream(info, "video");
    ASSERT_NE(video, nullptr) << info.dump();
    EXPECT_EQ((*video)["codec_name"], "hevc");
    EXPECT_EQ((*video)["width"], 1280);
    EXPECT_EQ((*video)["height"], 720);
    // The movie's nominal rate is the chosen one (a loaded machine may still drop frames).
    EXPECT_EQ((*video).value("r_frame_rate", ""), "25/1");
    EXPECT_EQ(firstStream(info, "audio"), nullptr) << "sound was recorded though switched off";
}

// The studio hands every page the provider of its part; the parts this build lacks keep their
// stand-ins, and only their pages say so.
TEST_F(SettingsStudio, OnlyThePagesOfMissingPartsSayNotAvailable) {
    ASSERT_NE(window(), nullptr);
    const auto saysNotAvailable = [&](int page) {
        return !window()->pageWidget(page)->findChildren<QLabel*>("notAvailable").isEmpty();
    };
    for (int page : {SettingsWindow::appearance, SettingsWindow::devices, SettingsWindow::presentation,
                     SettingsWindow::portrait, SettingsWindow::audio, SettingsWindow::web, SettingsWindow::translation,
                     SettingsWindow::recording,
                     SettingsWindow::stream, SettingsWindow::guests, SettingsWindow::streamDeck, SettingsWindow::remote,
                     SettingsWindow::backup})
        EXPECT_FALSE(saysNotAvailable(page)) << page;
    // The guests page is the guest quality pane.
    EXPECT_NE(window()->pageWidget(SettingsWindow::guests)->findChild<QComboBox*>("korvessa.guest.preset"), nullptr);
}

// The Audio page's desktop-sound switch: off mutes the desktop bus in the program and on hears
// it again; a mute of that bus in the mixer turns the switch off.
TEST_F(SettingsStudio, TheDesktopSoundSwitchMutesTheDesktopBusAndFollowsTheMixer) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    auto* desktop = control<QCheckBox>("settings.desktopAudio");
    ASSERT_TRUE(desktop && studio().audio().desk());
    const auto desktopMuted = [&] {
        return studio().audio().desk()->busControls()[std::size_t(KorvessaAudioBus(KorvessaAudioBus::desktop).index())].muted;
    };
    EXPECT_TRUE(desktop->isChecked());
    EXPECT_FALSE(desktopMuted());
    desktop->click();
    EXPECT_TRUE(desktopMuted());
    desktop->click();
    EXPECT_FALSE(desktopMuted());
    ASSERT_TRUE(window()->audioMixerStrip);
    window()->audioMixerStrip->onChange(KorvessaAudioBus::desktop, AudioBusControl {true, 1.0f, 0.0f});
    EXPECT_TRUE(desktopMuted());
    EXPECT_FALSE(desktop->isChecked()) << "the switch follows the mixer";
    window()->audioMixerStrip->onChange(KorvessaAudioBus::desktop, AudioBusControl {false, 1.0f, 0.0f});
    EXPECT_TRUE(desktop->isChecked());
}

// The look chosen on the Presentation page is the one the slide decks draw their pointer with.
TEST_F(SettingsStudio, APointerLookChosenInSettingsIsTheOneTheDecksDraw) {
    ASSERT_NE(window(), nullptr);
    pick(control<QComboBox>("korvessa.pointer.shape"), QString("ring"));
    pick(control<QComboBox>("korvessa.pointer.color"), QString("cyan"));
    const PointerLook look = LaserOverlay::currentLook();
    EXPECT_EQ(look.shape, PointerShape::ring);
    EXPECT_EQ(look.color, PointerPalette::cyan);
    EXPECT_EQ(DeckProgram().currentLook(), look);
}

// The settings window stays a window of its own while it is used: a size picked there leaves
// it in front, Ctrl+Q quits from it, and a service picked there is the one the main window's
// stream line names.
TEST_F(SettingsStudio, TheWindowStaysInFrontAndQuitsAndNamesTheServiceChosenThere) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_NE(window(), nullptr);
    delegate->openSettings();
    ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == window(); }, 15s))
        << "the settings window never became active";

    pick(control<QComboBox>("korvessa.output.size"), QString("1280x720"));
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().outputWidth == 1280; }, 5s));
    // Given time to bring the main window forward, which it must not.
    EXPECT_FALSE(settleUntil([&] { return QApplication::activeWindow() != window(); }, 2s))
        << "a size picked in settings sent the settings window behind";

    QLabel* streamLine = windowPart<QLabel>("streamMeter");
    ASSERT_NE(streamLine, nullptr);
    pick(control<QComboBox>("korvessa.stream.service"), QString("custom"));
    EXPECT_TRUE(streamLine->text().contains(QString::fromStdString(StreamServices::title("custom")).toHtmlEscaped()))
        << streamLine->text().toStdString();
    EXPECT_FALSE(streamLine->text().contains(QString::fromStdString(StreamServices::title("youtube"))))
        << streamLine->text().toStdString();

    // Ctrl+Q typed into the settings window reaches the quit command of the main menu.
    QAction* quit = nullptr;
    for (QAction* action : delegate->menuBar()->findChildren<QAction*>())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = action;
    ASSERT_NE(quit, nullptr);
    int quits = 0;
    QObject::connect(quit, &QAction::triggered, quit, [&quits] { ++quits; });
    ASSERT_EQ(QApplication::activeWindow(), window());
    QWidget* focus = window()->focusWidget() ? window()->focusWidget() : window();
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    settle();
    EXPECT_EQ(quits, 1);
}

// The mixer is a window of its own: it goes when the studio does, as the user quits.
TEST_F(SettingsStudio, TheMixerWindowGoesWithTheStudio) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    delegate->openMixer();
    ASSERT_TRUE(studio().audio().settings());
    const QPointer<QWidget> mixer = studio().audio().settings()->mixerWindow;
    ASSERT_TRUE(mixer);
    delegate->applicationWillTerminate();
    delegate.reset();
    settle();
    EXPECT_TRUE(mixer.isNull()) << "the mixer window outlived the studio";
}

// A microphone plugged in while the studio runs: on a private PipeWire a USB-like source comes
// after launch and is in Settings > Audio > Microphone when the window opens again, and while
// the page stays open another comes and the first goes, as the menu shows.
class MicrophoneStudio : public SettingsStudio {
protected:
    void beforeLaunch() override {
        SettingsStudio::beforeLaunch();
        const std::string error = startVirtualCamera(640, 360);
        ASSERT_TRUE(error.empty()) << error;
        plugIn("test-mic", "Test Microphone");
    }
    void plugIn(const std::string& name, const std::string& description) {
        ASSERT_EQ(pipewire->tool({"pw-cli", "create-node", "adapter",
                                  "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=\"" + description +
                                      "\" media.class=Audio/Source object.linger=true audio.position=[MONO] }"}),
                  0);
    }
    void unplug(const std::string& name) {
        const auto graph = pipewire->dump();
        ASSERT_TRUE(graph);
        for (const auto& object : *graph)
            if (object.value("type", "") == "PipeWire:Interface:Node" &&
                object["info"]["props"].value("node.name", "") == name) {
                ASSERT_EQ(pipewire->tool({"pw-cli", "destroy", std::to_string(object.value("id", 0))}), 0);
                return;
            }
        FAIL() << name << " is not in the graph";
    }
    static bool lists(QComboBox* menu, const QString& name) { return menu->findText(name) >= 0; }
};

TEST_F(MicrophoneStudio, TheMicrophoneMenuFollowsDevicesAsTheyComeAndGo) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    AudioDesk& desk = *studio().audio().desk();
    const auto deskHas = [&](const std::string& name) {
        const auto devices = desk.inputDevices();
        return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.name == name; });
    };
    ASSERT_TRUE(settleUntil([&] { return deskHas("Test Microphone"); }, 20s));
    delegate->openSettings();
    window()->showPage(SettingsWindow::audio);
    auto* menu = control<QComboBox>("korvessa.mic");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(settleUntil([&] { return lists(menu, "Test Microphone"); }, 10s));
    window()->close();

    plugIn("usb-mic", "USB Microphone");
    ASSERT_TRUE(settleUntil([&] { return deskHas("USB Microphone"); }, 10s)) << "the desk never saw the new source";
    delegate->openSettings();
    window()->showPage(SettingsWindow::audio);
    EXPECT_TRUE(settleUntil([&] { return lists(menu, "USB Microphone"); }, 10s)) << "not listed after reopening";

    plugIn("usb-mic-2", "Second USB Microphone");
    EXPECT_TRUE(settleUntil([&] { return lists(menu, "Second USB Microphone"); }, 10s)) << "not listed while the page is open";
    unplug("usb-mic");
    EXPECT_TRUE(settleUntil([&] { return !lists(menu, "USB Microphone"); }, 10s)) << "an unplugged microphone is still listed";
    EXPECT_TRUE(lists(menu, "Test Microphone") && lists(menu, "Second USB Microphone"));
    window()->close();
}

// Under a window manager, as on a desktop: the mixer floats over the main window, a dialog of
// the studio still opens over the mixer, the user cannot resize it, and it opens centred on the
// screen each time, wherever it was left.
class MixerStudio : public SettingsStudio {
protected:
    void beforeLaunch() override {
        SettingsStudio::beforeLaunch();
        manager.start();
    }
    void TearDown() override {
        SettingsStudio::TearDown();
        manager.stop();
    }
    static long at(const std::vector<unsigned long>& order, QWidget* window) {
        const auto found = std::find(order.begin(), order.end(), static_cast<unsigned long>(window->winId()));
        return found == order.end() ? -1 : static_cast<long>(found - order.begin());
    }
    test::StackingWindowManager manager;
};

TEST_F(MixerStudio, FloatsOverTheMainWindowUnderDialogsFixedInSizeAndCentred) {
    if (!manager.running()) GTEST_SKIP() << "openbox or xprop missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    QWidget* main = studio().window().studioWindow();
    ASSERT_NE(main, nullptr);
    delegate->openMixer();
    QPointer<QWidget> mixer = studio().audio().settings()->mixerWindow;
    ASSERT_TRUE(mixer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mixer, 20000));
    const QPoint middle = mixer->screen()->availableGeometry().center();
    // The window's own area, as the server last configured it: Qt's frame margins of a window
    // mapped again can be stale for a while. Its centre lies half a title bar below the frame's.
    const auto centred = [&] { return (mixer->geometry().center() - middle).manhattanLength() <= 24; };
    const auto where = [&] {
        const QRect area = mixer->geometry(), frame = mixer->frameGeometry();
        return QString("%1,%2 %3x%4 (frame %5,%6 %7x%8), the middle %9,%10")
            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
            .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
            .arg(middle.x()).arg(middle.y()).toStdString();
    };
    EXPECT_TRUE(settleUntil(centred, 10s)) << "opened at " << where();
    // The size its rows ask for from the first opening on, not a squeezed one until it opens again.
    const QSize firstSize = mixer->size();

    // What the window manager is told: no size but this one.
    const auto hints = ChildProcess::run({"xprop", "-id", std::to_string(mixer->winId()), "WM_NORMAL_HINTS"});
    ASSERT_TRUE(hints);
    const std::string size = std::to_string(mixer->width()) + " by " + std::to_string(mixer->height());
    EXPECT_NE(hints->out.find("program specified minimum size: " + size), std::string::npos) << hints->out;
    EXPECT_NE(hints->out.find("program specified maximum size: " + size), std::string::npos) << hints->out;

    // The main window brought forward stays under the mixer.
    main->raise();
    main->activateWindow();
    ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == main; }, 15s));
    std::vector<unsigned long> order;
    settleUntil([&] {
        order = test::StackingWindowManager::stacking();
        return at(order, main) >= 0 && at(order, mixer) >= 0;
    }, 10s);
    EXPECT_GT(at(order, mixer), at(order, main)) << "the main window covers the mixer";

    // A question of the studio (a modal dialog) opens over the mixer.
    QDialog dialog(main);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle("A question");
    dialog.resize(320, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 20000));
    EXPECT_TRUE(settleUntil([&] {
        order = test::StackingWindowManager::stacking();
        return at(order, &dialog) > at(order, mixer) && at(order, mixer) >= 0;
    }, 10s)) << "the dialog opened under the mixer";
    dialog.hide();

    // Moved aside and closed, it opens in the middle again.
    mixer->move(middle.x() / 4, middle.y() / 4);
    ASSERT_TRUE(settleUntil([&] { return (mixer->geometry().center() - middle).manhattanLength() > 60; }, 10s)) << where();
    mixer->close();
    settle();
    delegate->openMixer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mixer, 20000));
    EXPECT_TRUE(settleUntil(centred, 10s)) << "opened again at " << where();
    EXPECT_EQ(mixer->width(), firstSize.width());
    EXPECT_EQ(mixer->height(), firstSize.height());
    mixer->close();
}

// A restored file takes effect at once: the program's size and rate, the look of the windows,
// the stream service the toolbar names, and the Recording page's note about the size.
TEST_F(SettingsStudio, AnImportedFileTakesEffectWithoutARelaunch) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_NE(window(), nullptr);
    auto& defaults = UserDefaults::standard();
    const auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    std::map<std::string, std::string> dropped;
    const test::MapSecretStore noSecrets {dropped};
    const auto setUp = [&](const char* size, int fps, const char* service, AppAppearance look) {
        pick(control<QComboBox>("korvessa.output.size"), QString(size));
        pick(control<QComboBox>("korvessa.output.fps"), fps);
        pick(control<QComboBox>("korvessa.stream.service"), QString(service));
        AppAppearance::setCurrent(look);
        settle();
    };

    setUp("1080x1080", 25, "custom", AppAppearance::light);
    defaults.synchronize();
    const auto saved = SettingsBackup::snapshot(defaults, camera.get(), std::nullopt, noSecrets);
    setUp("1280x720", 30, "youtube", AppAppearance::dark);
    ASSERT_EQ(studio().program().state().outputWidth, 1280);

    // What the Backup page's Open does once the file is read and confirmed.
    const auto restore = SettingsBackup::check(saved, [] { return std::optional<std::string>(); });
    ASSERT_TRUE(restore);
    SettingsBackup::apply(*restore, defaults, camera.get(), noSecrets);
    window()->providers().backup->reapply(false);
    settle();

    EXPECT_EQ(studio().program().state().outputWidth, 1080);
    EXPECT_EQ(studio().program().state().outputHeight, 1080);
    EXPECT_EQ(studio().program().state().outputFPS, 25);
    EXPECT_GT(studio().window().studioWindow()->palette().color(QPalette::Window).lightness(), 128) << "the main window stayed dark";
    QLabel* streamLine = windowPart<QLabel>("streamMeter");
    ASSERT_NE(streamLine, nullptr);
    EXPECT_TRUE(streamLine->text().contains(QString::fromStdString(StreamServices::title("custom")).toHtmlEscaped()))
        << streamLine->text().toStdString();
    ASSERT_NE(window(), nullptr);
    auto* note = window()->pageWidget(SettingsWindow::recording)->findChild<QLabel*>("shapeNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains(QString::fromUtf8("1080×1080"))) << note->text().toStdString();
    AppAppearance::setCurrent(AppAppearance::dark);
}

// The media tab goes back to the playlist position the imported file holds, without a relaunch.
TEST_F(SettingsStudio, AnImportedFileTakesTheMediaTabBackToItsPosition) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_NE(window(), nullptr);
    auto& defaults = UserDefaults::standard();
    const auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    std::map<std::string, std::string> none;
    const test::MapSecretStore noSecrets {none};
    const auto folder = test::makeTempDir("settings-media");
    std::vector<std::string> pictures;
    for (const char* name : {"first.png", "second.png"}) {
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(QString::fromStdString((folder / name).string())));
        pictures.push_back((folder / name).string());
    }
    MediaLibrary& library = studio().sources().media()->mediaSessions().front()->deck->library;
    library.open(pictures, true, false);
    // The list is read off the main thread; it is the new one once it names these pictures.
    ASSERT_TRUE(settleUntil([&] {
        const auto& items = library.items();
        return items.size() == 2 && items[0].url == pictures[0] && items[1].url == pictures[1];
    }, 10s));
    library.select(1);
    defaults.synchronize();
    const auto saved = SettingsBackup::snapshot(defaults, camera.get(), std::nullopt, noSecrets);
    library.select(0);
    ASSERT_EQ(library.current()->url, pictures[0]);

    const auto restore = SettingsBackup::check(saved, [] { return std::optional<std::string>(); });
    ASSERT_TRUE(restore);
    SettingsBackup::apply(*restore, defaults, camera.get(), noSecrets);
    window()->providers().backup->reapply(false);
    settle();
    EXPECT_EQ(library.index(), 1);
    ASSERT_TRUE(library.current());
    EXPECT_EQ(library.current()->url, pictures[1]) << "the media tab kept the position it had before the import";
}

// An imported file's scenes are on the board and on air at once, not after a relaunch; the
// portrait picked on the live portrait page stays picked after a relaunch, with no camera to
// wear it.
TEST_F(SettingsStudio, AnImportedFilesScenesComeAtOnceAndThePickedPortraitStays) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_NE(window(), nullptr);
    auto& defaults = UserDefaults::standard();
    const auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    std::map<std::string, std::string> dropped;
    const test::MapSecretStore noSecrets {dropped};
    SceneControl& scenes = studio().sceneControl().wiring()->scenes();
    scenes.createScene("From the file");
    const std::string made = studio().program().state().activeSetID;
    defaults.synchronize();
    const auto saved = SettingsBackup::snapshot(defaults, camera.get(), std::nullopt, noSecrets);
    ASSERT_TRUE(scenes.removeScene(made));
    settle();
    const auto titled = [&] {
        for (const ContainerSet& set : studio().program().state().containerSets)
            if (set.title == "From the file") return true;
        return false;
    };
    ASSERT_FALSE(titled());

    const auto restore = SettingsBackup::check(saved, [] { return std::optional<std::string>(); });
    ASSERT_TRUE(restore);
    SettingsBackup::apply(*restore, defaults, camera.get(), noSecrets);
    window()->providers().backup->reapply(false);
    settle();
    EXPECT_TRUE(titled()) << "the file's scene waits for a relaunch";
    EXPECT_EQ(studio().program().state().activeSetID, made);
    EXPECT_EQ(studio().window().boards()->board()->columns().count(made), 1u) << "the board does not show it";

    // The page's thumbnails, in catalog order; the second one picked as a person does.
    const auto thumbs = [&] {
        std::vector<QToolButton*> found;
        for (QToolButton* button : window()->pageWidget(SettingsWindow::portrait)->findChildren<QToolButton*>())
            if (button->property("chosen").isValid()) found.push_back(button);
        return found;
    };
    window()->showPage(SettingsWindow::portrait);
    settle();
    ASSERT_GE(thumbs().size(), 2u);
    QTest::mouseClick(thumbs()[1], Qt::LeftButton);
    settle();
    ASSERT_TRUE(thumbs()[1]->property("chosen").toBool());
    TearDown();
    SetUp();
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    delegate->openSettings();
    settle();
    ASSERT_NE(window(), nullptr);
    window()->showPage(SettingsWindow::portrait);
    settle();
    ASSERT_GE(thumbs().size(), 2u);
    EXPECT_TRUE(thumbs()[1]->property("chosen").toBool()) << "the page went back to the first portrait";
    EXPECT_FALSE(thumbs()[0]->property("chosen").toBool());
}

// The language chosen as a user does right after the outputs ran: English to Deutsch after a
// recording and a stream that could not connect, Arabic to Deutsch after a stream, with a
// layout picked from the main window's View menu in between (the menu bar is rebuilt from
// inside that menu's own action).
TEST_F(SettingsStudio, TheLanguageChangesRightAfterARecordingAndAStream) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    OutputControl& outputs = *studio().outputs().control();
    std::string why;
    auto nginx = test::NginxRtmp::start({}, &why);
    // Every window a user may have open stays open through the changes.
    const auto otherWindowsStayOpen = [&] {
        ASSERT_TRUE(studio().audio().settings() && studio().audio().settings()->mixerWindow);
        EXPECT_TRUE(studio().audio().settings()->mixerWindow->isVisible());
        ASSERT_NE(studio().window().boards()->layouts().library(), nullptr);
        EXPECT_TRUE(studio().window().boards()->layouts().library()->isVisible());
        // ...and speaks the language chosen.
        EXPECT_EQ(studio().window().boards()->layouts().library()->tool("new")->text().toStdString(), L10n::t("library.new"));
    };
    const auto chooseLanguage = [&](const char* code) {
        QPointer<QComboBox> menu = window()->languageMenu;
        ASSERT_TRUE(menu);
        const int index = menu->findData(QString(code));
        menu->setCurrentIndex(index);
        Q_EMIT menu->activated(index);
        ASSERT_TRUE(settleUntil([&] { return AppLanguage::current().rawValue() == code && window() &&
                                             window()->languageMenu && window()->languageMenu->currentData() == code; },
                                5s))
            << code;
        EXPECT_TRUE(menu.isNull()) << "the old window is gone";
        EXPECT_TRUE(window()->isVisible());
        otherWindowsStayOpen();
    };
    const auto pickLayoutFromViewMenu = [&] {
        QMenuBar* bar = delegate->menuBar();
        ASSERT_NE(bar, nullptr);
        auto* view = bar->findChild<QMenu*>("menu.view");
        ASSERT_NE(view, nullptr);
        QPointer<QAction> layout;
        for (QAction* action : view->actions())
            if (action->isCheckable() && !action->isChecked()) layout = action;
        ASSERT_TRUE(layout);
        bool goneInsideItsAction = false, insideAction = true;
        QObject::connect(bar, &QObject::destroyed, [&] { goneInsideItsAction = insideAction; });
        layout->trigger();
        insideAction = false;
        EXPECT_FALSE(goneInsideItsAction) << "the menu bar was deleted while its own action ran";
        settle();
        EXPECT_NE(delegate->menuBar(), bar);
    };
    const auto streamTo = [&](const std::string& server) {
        pick(control<QComboBox>("korvessa.stream.service"), QString("custom"));
        control<QLineEdit>("korvessa.stream.server")->setText(QString::fromStdString(server));
        control<QLineEdit>(StreamKeys::mainKey)->setText("studio");
        outputs.startStream();
        EXPECT_TRUE(outputs.streaming()) << "the stream did not start";
    };
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
    delegate->openSettings();
    window()->showPage(SettingsWindow::devices);
    delegate->openMixer();
    ASSERT_TRUE(studio().window().boards());
    studio().window().boards()->layouts().showLibrary();
    outputs.beginRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 30s));
    outputs.stopRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 60s));
    streamTo("rtmp://127.0.0.1:9/live");
    ASSERT_TRUE(settleUntil([&] { return !outputs.streaming(); }, 30s)) << "nothing listens on port 9";
    chooseLanguage("de");
    pickLayoutFromViewMenu();

    chooseLanguage("ar");
    if (nginx) {
        streamTo("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live");
        ASSERT_TRUE(settleUntil([&] { return outputs.streamMeterRunning(); }, 15s)) << "the stream did not go live";
        settleUntil([] { return false; }, 1s);
        outputs.stopStream();
        settle();
    }
    pickLayoutFromViewMenu();
    chooseLanguage("de");
    EXPECT_EQ(window()->currentPage(), SettingsWindow::devices);
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
}

TEST_F(SettingsStudio, TheLanguageChangesTwentyTimesFromTheWindowsOwnPopUp) {
    ASSERT_NE(window(), nullptr);
    delegate->openSettings();
    window()->showPage(SettingsWindow::devices);
    settle();
    const char* codes[] = {"de", "ar", "tr", "fr", "es", "en"};
    for (int i = 0; i < 20; ++i) {
        const QString code = codes[i % 6];
        QComboBox* menu = window()->languageMenu;
        ASSERT_NE(menu, nullptr);
        const int index = menu->findData(code);
        menu->setCurrentIndex(index);
        Q_EMIT menu->activated(index);
        ASSERT_TRUE(settleUntil([&] { return AppLanguage::current().rawValue() == code.toStdString() && window() &&
                                             window()->languageMenu && window()->languageMenu->currentData() == code; },
                                5s))
            << i;
        EXPECT_TRUE(window()->isVisible()) << i;
        EXPECT_EQ(window()->currentPage(), SettingsWindow::devices) << i;
        EXPECT_EQ(QApplication::layoutDirection(), code == "ar" ? Qt::RightToLeft : Qt::LeftToRight) << i;
    }
}

} // namespace
} // namespace korvessa
