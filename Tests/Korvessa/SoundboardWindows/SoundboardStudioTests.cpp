// The whole studio under a private PipeWire: the main window's soundboard and jingles buttons
// open the windows, two sounds added in the window are fired while recording, one by a click
// on its tile and one by its system-wide hot key (pressed through xdotool), and both are heard
// in the movie: ffprobe finds its sound, sox the level of each pad's pitch.

#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/ControlSurfaces/GlobalHotKeys.hpp"
#include "Korvessa/ControlSurfaces/SoundHotKeys.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Shell/StackingWindowManager.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/SoundboardWindows/JingleDesk.hpp"
#include "Korvessa/SoundboardWindows/PadGrid.hpp"
#include "Korvessa/SoundboardWindows/ShortcutRecorder.hpp"
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "SoundFiles.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/FfProbe.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace korvessa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SoundboardStudio : public StudioFixture {
protected:
    void beforeLaunch() override {
        pipewire = std::make_unique<PrivatePipeWire>(PrivatePipeWire::Options {});
        pipewireError = pipewire->start();
        auto& defaults = UserDefaults::standard();
        ShowContainer box;
        box.id = "display";
        box.setRect({0, 0, 1, 1});
        box.fills = {StageFill::screen("scr1")};
        ContainerSets::save({ContainerSet {"set1", "Display", {box}}}, ContainerSets::setsKey);
        defaults.set(ContainerSets::activeKey, "set1");
        folder = makeTempDir("soundboard-recordings");
        defaults.set("korvessa.record.folder", folder.string());
        defaults.set("korvessa.record.countdown", false);
        defaults.set("korvessa.record.quality", "low");
    }
    std::string pipewireError;
    fs::path folder;
};

// sox's reading of one stretch of a sound file: its peak and rough frequency.
struct Stretch {
    double peak = 0;
    double hz = 0;
};

std::vector<Stretch> stretches(const fs::path& wav, double seconds) {
    std::vector<Stretch> out;
    const auto length = ChildProcess::run({"soxi", "-D", wav.string()});
    if (!length || length->out.empty()) return out;
    static const std::regex peak(R"(Maximum amplitude:\s+([-0-9.]+))"), hz(R"(Rough\s+frequency:\s+([-0-9]+))");
    for (double t = 0; t + seconds <= std::stod(length->out); t += seconds) {
        const auto stat = ChildProcess::run({"sox", wav.string(), "-n", "trim", std::to_string(t), std::to_string(seconds), "stat"});
        if (!stat) break;
        std::smatch a, b;
        Stretch s;
        if (std::regex_search(stat->err, a, peak)) s.peak = std::stod(a[1]);
        if (std::regex_search(stat->err, b, hz)) s.hz = std::stod(b[1]);
        out.push_back(s);
    }
    return out;
}

TEST_F(SoundboardStudio, PadsFromTheWindowAndAHotKeyAreHeardInTheRecording) {
    if (!pipewireError.empty()) GTEST_SKIP() << "no private PipeWire: " << pipewireError;
    for (const char* tool : {"ffmpeg", "ffprobe", "sox", "xdotool"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    ASSERT_TRUE(studio().soundboard() && studio().soundboard()->desk());

    // The main window's buttons open the two windows.
    auto* sounds = windowPart<QPushButton>("soundboardButton");
    auto* clips = windowPart<QPushButton>("jinglesButton");
    ASSERT_NE(sounds, nullptr);
    ASSERT_NE(clips, nullptr);
    sounds->click();
    clips->click();
    settle();
    EXPECT_TRUE(studio().soundboard()->desk()->panel()->isVisible());
    EXPECT_TRUE(studio().soundboard()->jingles()->panel()->isVisible());

    // Two sounds added in the window: 440 Hz fired by a click, 1500 Hz (hold) by Ctrl+Shift+J.
    const fs::path sources = makeTempDir("soundboard-sources");
    const auto low = makeTone(sources / "Low.wav", 440, 1.5, 0.5);
    const auto high = makeTone(sources / "High.wav", 1500, 20.0, 0.5);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    Soundboard& board = Soundboard::shared();
    const std::size_t before = board.pads().size();
    studio().soundboard()->desk()->add({QString::fromStdString(low.string()), QString::fromStdString(high.string())});
    ASSERT_TRUE(settleUntil([&] { return board.pads().size() == before + 2; }, 20s));
    const SoundPad clicked = board.pads()[before];
    SoundPad held = board.pads()[before + 1];
    held.mode = PadMode::hold;
    held.shortcut = SoundShortcut {38, SoundShortcut::control | SoundShortcut::shift, "J"};
    board.update(held);
    EXPECT_EQ(SoundHotKeys::shared().plan(board.pads(), board.stopShortcut(), {}).pads.count(static_cast<std::uint32_t>(before + 2)), 1u);
    board.waitQueued();

    OutputControl& outputs = *studio().outputs().control();
    outputs.beginRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 30s)) << "no program frame";
    settleUntil([] { return false; }, 500ms);

    PadView* tile = studio().soundboard()->desk()->view(clicked.id);
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return board.isPlaying(clicked.id); }, 10s));
    ASSERT_TRUE(settleUntil([&] { return !board.isPlaying(clicked.id); }, 20s));

    const std::string display = std::getenv("DISPLAY");
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool keydown ctrl+shift+j >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(settleUntil([&] { return board.isPlaying(held.id); }, 10s));
    settleUntil([] { return false; }, 1500ms);
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool keyup j keyup shift keyup ctrl >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(settleUntil([&] { return !board.isPlaying(held.id); }, 10s)) << "the hold pad stops on release";
    settleUntil([] { return false; }, 500ms);

    outputs.stopRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 30s));
    const fs::path movie = folder / outputs.recordFileName();
    ASSERT_TRUE(fs::exists(movie)) << movie;

    EXPECT_EQ(test::ffprobeEntry(movie.string(), "a:0", "stream=sample_rate"), "48000") << "the movie carries 48 kHz sound";
    EXPECT_EQ(test::ffprobeEntry(movie.string(), "a:0", "stream=channels"), "2") << "the movie carries stereo sound";
    const fs::path wav = std::getenv("KEEP_WAV") ? fs::path(std::getenv("KEEP_WAV")) : sources / "movie.wav";
    ASSERT_TRUE(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie.string(), "-vn", "-ac", "1", wav.string()}));
    // Each pad's pitch at its level (0.5 through the effects bus at unity and the encoder), in
    // quarter seconds; the held pad (a 20 s sound) only as long as its key was down.
    int lowStretches = 0, highStretches = 0;
    std::string seen;
    for (const Stretch& s : stretches(wav, 0.25)) {
        seen += std::to_string(static_cast<int>(s.hz)) + "@" + std::to_string(s.peak).substr(0, 4) + " ";
        const bool level = s.peak > 0.4 && s.peak < 0.65;
        if (level && std::abs(s.hz - 440) < 20) ++lowStretches;
        if (level && std::abs(s.hz - 1500) < 40) ++highStretches;
    }
    EXPECT_GE(lowStretches, 4) << "the clicked pad, 1.5 s: " << seen;
    EXPECT_GE(highStretches, 4) << "the hot key's pad, held 1.5 s: " << seen;
    EXPECT_LT(highStretches, 40) << "released, the hold pad stopped: " << seen;
}

// The studio's global hot keys hold Ctrl+Alt+1 on the X server; pressed while the stop-all
// recorder records, it is answered as taken instead of vanishing into the grab, and a free
// combination is still recorded.
class SoundboardShortcuts : public StudioFixture {};

TEST_F(SoundboardShortcuts, ACombinationTheStudioGrabsIsShownAsTaken) {
    if (!haveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    const auto grabbed = GlobalHotKeys::shared().registered();
    ASSERT_NE(std::find(grabbed.begin(), grabbed.end(), GlobalHotKeyAction::sceneAt(0)), grabbed.end())
        << "Ctrl+Alt+1 is held by the global hot keys";
    auto* sounds = windowPart<QPushButton>("soundboardButton");
    ASSERT_NE(sounds, nullptr);
    sounds->click();
    ShortcutRecorder* recorder = studio().soundboard()->desk()->stopRecorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(recorder->window(), 20000));
    const std::string display = std::getenv("DISPLAY");
    auto press = [&](const char* keys) {
        return std::system(("DISPLAY=" + display + " xdotool key " + keys + " >/dev/null 2>&1").c_str());
    };
    const QString before = recorder->text();
    const auto stopKey = Soundboard::shared().stopShortcut();

    recorder->click();
    ASSERT_TRUE(recorder->recording());
    ASSERT_EQ(press("ctrl+alt+1"), 0);
    EXPECT_TRUE(settleUntil([&] { return recorder->text().toStdString() == L10n::t("soundboard.shortcut.used"); }, 10s))
        << "the recorder shows: " << recorder->text().toStdString();
    EXPECT_TRUE(recorder->recording());
    ASSERT_EQ(press("Escape"), 0);
    ASSERT_TRUE(settleUntil([&] { return !recorder->recording(); }, 10s));
    EXPECT_EQ(recorder->text(), before);
    EXPECT_EQ(Soundboard::shared().stopShortcut(), stopKey);

    recorder->click();
    ASSERT_EQ(press("ctrl+shift+k"), 0);
    ASSERT_TRUE(settleUntil([&] { return !recorder->recording(); }, 10s));
    EXPECT_EQ(Soundboard::shared().stopShortcut(), (SoundShortcut {40, SoundShortcut::control | SoundShortcut::shift, "K"}));
    Soundboard::shared().setStopShortcut(stopKey);
}

// The soundboard is drawn once hidden after launch, in the studio's language, so that its first
// opening only shows it: no native window and no stored frame come of that drawing, and the
// button still opens it.
class SoundboardLaunch : public StudioFixture {};

TEST_F(SoundboardLaunch, TheSoundboardIsDrawnHiddenAfterLaunch) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    ASSERT_TRUE(studio().soundboard() && studio().soundboard()->desk());
    SoundboardDesk& desk = *studio().soundboard()->desk();
    QWidget* panel = desk.panel();
    EXPECT_TRUE(settleUntil([&] { return desk.emptyLabel()->text().toStdString() == L10n::t("soundboard.empty"); }, 5s))
        << "not drawn ahead: " << desk.emptyLabel()->text().toStdString();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->testAttribute(Qt::WA_WState_Created));
    EXPECT_FALSE(UserDefaults::standard().object(SoundboardDesk::frameSetting));

    auto* sounds = windowPart<QPushButton>("soundboardButton");
    ASSERT_NE(sounds, nullptr);
    sounds->click();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(500, 420));
}

// With a window manager that keeps the floating panels above other windows (openbox, as a
// desktop does), the "New scene" dialog opens over the Soundboard and Jingles panels, never
// hidden under them while the rest of the studio waits for it.
class FloatingPanelsStudio : public StudioFixture {
protected:
    void beforeLaunch() override { manager.start(); }
    void TearDown() override {
        StudioFixture::TearDown();
        manager.stop();
    }
    static std::vector<unsigned long> stacking() { return StackingWindowManager::stacking(); }
    StackingWindowManager manager;
};

TEST_F(FloatingPanelsStudio, TheNewSceneDialogOpensOverTheFloatingPanels) {
    if (!manager.running()) GTEST_SKIP() << "openbox or xprop missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    auto* sounds = windowPart<QPushButton>("soundboardButton");
    auto* clips = windowPart<QPushButton>("jinglesButton");
    ASSERT_TRUE(sounds && clips);
    sounds->click();
    clips->click();
    QWidget* panels[] = {studio().soundboard()->desk()->panel(), studio().soundboard()->jingles()->panel()};
    for (QWidget* panel : panels) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
        // Over the middle of the main window, where the dialog opens.
        panel->move(studio().window().view().windowWidget()->geometry().center() - panel->rect().center());
    }
    settle();

    // The dialog as the board's New scene button opens it; looked at while it waits.
    std::optional<std::vector<unsigned long>> seen;
    unsigned long dialog = 0;
    QTimer::singleShot(0, qApp, [&] {
        settleUntil([&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return false;
            dialog = modal->winId();
            const auto order = stacking();
            if (std::find(order.begin(), order.end(), dialog) == order.end()) return false;
            seen = order;
            return true;
        }, 20s);
        settleUntil([] { return false; }, 500ms);
        seen = stacking();
        if (QWidget* modal = QApplication::activeModalWidget()) static_cast<QDialog*>(modal)->reject();
    });
    studio().window().boards()->board()->newSet();
    ASSERT_TRUE(seen && dialog) << "no dialog came";
    const auto at = [&](unsigned long id) { return std::find(seen->begin(), seen->end(), id) - seen->begin(); };
    std::string listed;
    for (unsigned long id : *seen) listed += std::to_string(id) + " ";
    ASSERT_LT(at(dialog), static_cast<long>(seen->size())) << "dialog " << dialog << " not among " << listed;
    for (QWidget* panel : panels) EXPECT_GT(at(dialog), at(panel->winId())) << "the dialog is under a floating panel";
}

} // namespace
} // namespace korvessa::test
