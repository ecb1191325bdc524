// The studio launched on a private X server: the composition root starts the program at the
// chosen output, the docked previews show it, and the preview buttons and the size menu drive
// the compositor.

#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Recording/IsolatedRecording.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/Capture/XConnection.hpp"
#include "Platform/Capture/XScreens.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace korvessa::test {
namespace {

using Demand = ShowCompositor::Demand;

class ProgramStudio : public StudioFixture {
protected:
    void beforeLaunch() override { FrameBus::store(640, 360, 25); }
    void SetUp() override {
        StudioFixture::SetUp();
        waitFor([] { return false; }, std::chrono::milliseconds(100));
    }
    // The first screen slot fills the whole program.
    void putTheDisplayOnAir() {
        ProgramWiring& program = *studio().program().wiring();
        ASSERT_FALSE(studio().sources().screens()->order().empty());
        ShowContainer screen;
        screen.id = "S";
        screen.w = screen.h = 1;
        screen.fills = {StageFill::screen(studio().sources().screens()->order().front())};
        program.setEditBoxes({screen});
        program.syncAirFromLayout();
        program.placeOutput();
    }
    // A plain white window on top of everything else on the display, marked as another
    // program's window (the studio keeps its own out of its captures).
    std::unique_ptr<QWidget> showWhiteWindow() {
        auto white = std::make_unique<QWidget>();
        white->setWindowFlag(Qt::X11BypassWindowManagerHint);
        white->setStyleSheet("background: white;");
        white->setAutoFillBackground(true);
        QPalette palette = white->palette();
        palette.setColor(QPalette::Window, Qt::white);
        white->setPalette(palette);
        white->setGeometry(0, 0, 800, 600);
        white->show();
        white->raise();
        auto opened = XConnection::open(std::getenv("DISPLAY"));
        EXPECT_TRUE(opened) << opened.error().detail;
        if (!opened) return white;
        std::unique_ptr<XConnection> x = std::move(opened).value();
        xcb_delete_property(x->get(), static_cast<xcb_window_t>(white->winId()), x->atom(XScreens::excludeFromCaptureProperty));
        xcb_flush(x->get());
        EXPECT_TRUE(waitFor(
            [&] {
                const auto marked = XScreens::windowsExcludedFromCapture(*x);
                return std::find(marked.begin(), marked.end(), static_cast<std::uint32_t>(white->winId())) == marked.end();
            },
            std::chrono::seconds(10)));
        return white;
    }
    // Samples of a program frame with their channels above 150.
    static int bright(const PixelBuffer& frame) {
        if (!frame) return 0;
        int count = 0;
        const auto bytes = frame.plane(0);
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4) {
                const std::uint8_t* p = bytes.data() + y * frame.bytesPerRow(0) + x * 4;
                if (p[0] > 150 && p[1] > 150 && p[2] > 150) ++count;
            }
        return count;
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return DispatchQueue::main().drainUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            timeout);
    }
};

TEST_F(ProgramStudio, LaunchStartsTheProgramAndThePreviewButtonsDriveIt) {
    ProgramWiring& program = *studio().program().wiring();
    ASSERT_TRUE(program.compositor());
    EXPECT_EQ(studio().program().state().outputWidth, 640);
    EXPECT_EQ(studio().program().state().outputFPS, 25);
    EXPECT_TRUE(windowPart<QLabel>("recordMeter")->text().contains(QString::fromUtf8("640×360 · 25 fps")));
    EXPECT_TRUE(windowPart<QLabel>("streamMeter")->text().contains("YouTube"));
    ASSERT_TRUE(waitFor([&] { return program.compositor()->isPulling() && program.dockedPreview()->surface(); },
                        std::chrono::seconds(60)));
    const PixelBuffer frame = program.compositor()->lastFrame();
    EXPECT_EQ(frame.width(), 640);
    EXPECT_EQ(frame.height(), 360);
    EXPECT_TRUE(program.dockedPreview()->isVisible());
    EXPECT_TRUE(waitFor([&] { return bool(program.verticalPreview()->surface()); }, std::chrono::seconds(30)));
    EXPECT_EQ(program.dual()->size(), (DualProgram::Size {360, 640}));
    EXPECT_EQ(program.compositor()->demand(), Demand::preview);
    // The docked view is a fraction of the program: so is the picture it holds, never smaller
    // than it shows.
    const QSize docked = program.dockedPreview()->shownSize();
    ASSERT_LT(docked.width(), 320);
    ASSERT_TRUE(waitFor([&] { return program.dockedPreview()->surface().width() < 640; }, std::chrono::seconds(30)));
    const PixelBuffer& small = program.dockedPreview()->surface();
    EXPECT_TRUE(small.width() >= docked.width() || small.height() >= docked.height())
        << small.width() << "x" << small.height() << " shown at " << docked.width() << "x" << docked.height();
    EXPECT_NE(small.plane(0).data(), program.compositor()->lastFrame().plane(0).data());

    windowPart<QPushButton>("previewHideButton")->click();
    EXPECT_TRUE(studio().program().state().previewHidden);
    EXPECT_FALSE(program.dockedPreview()->isVisible());
    EXPECT_FALSE(program.verticalPreview()->isVisible());
    EXPECT_EQ(program.compositor()->demand(), Demand::idle);

    windowPart<QPushButton>("previewLargeButton")->click();
    ASSERT_TRUE(program.programWindow());
    EXPECT_EQ(program.compositor()->demand(), Demand::full);
    EXPECT_TRUE(delegate->holdsActivity()) << "a program at full rate keeps the studio active";
    EXPECT_TRUE(waitFor([&] { return bool(program.previewLarge()->surface()); }, std::chrono::seconds(30)));
    // The program window is larger than the program: it shows the program's own picture.
    EXPECT_TRUE(waitFor([&] { return program.previewLarge()->surface().width() == 640; }, std::chrono::seconds(30)))
        << program.previewLarge()->shownSize().width();
    program.programWindow()->close();  // by its close button
    EXPECT_FALSE(program.programWindow());
    EXPECT_EQ(program.compositor()->demand(), Demand::idle);
    EXPECT_FALSE(delegate->holdsActivity());
    windowPart<QPushButton>("previewHideButton")->click();
    EXPECT_EQ(program.compositor()->demand(), Demand::preview);
}

TEST_F(ProgramStudio, TheSettingsSizeMenuRestartsTheProgramAtTheNewSize) {
    ProgramWiring& program = *studio().program().wiring();
    studio().settings().build();
    QComboBox* size = studio().settings().window()->findChild<QComboBox*>("korvessa.output.size");
    ASSERT_TRUE(size);
    ASSERT_EQ(size->count(), 11);
    // 640 x 360 is no preset: the menu keeps its first item until the output is one.
    const int portrait = size->findData("720x1280");
    size->setCurrentIndex(portrait);
    Q_EMIT size->activated(portrait);
    EXPECT_EQ(studio().program().state().outputWidth, 720);
    EXPECT_EQ(studio().program().state().outputHeight, 1280);
    EXPECT_EQ(FrameBus::savedSize(), (FrameBus::Size {720, 1280}));
    EXPECT_TRUE(waitFor([&] { return program.compositor()->lastFrame().height() == 1280; }, std::chrono::seconds(60)));
    // A portrait output has no vertical program beside it.
    EXPECT_FALSE(program.verticalPreview()->isVisible());
    EXPECT_FALSE(windowPart<QPushButton>("verticalLargeButton")->isVisible());
    EXPECT_FALSE(program.dual()->monitoring());
}

TEST_F(ProgramStudio, ADisplayOnAirReachesTheProgram) {
    ProgramWiring& program = *studio().program().wiring();
    putTheDisplayOnAir();
    const auto white = showWhiteWindow();
    EXPECT_TRUE(waitFor([&] { return bright(program.compositor()->lastFrame()) > 500; }, std::chrono::seconds(60)))
        << "bright samples " << bright(program.compositor()->lastFrame()) << " wanted "
        << studio().sources().screens()->main().isWanted() << " buffer " << bool(studio().sources().screens()->main().latestBuffer())
        << " display " << studio().sources().screens()->main().displayID() << " frame " << program.compositor()->lastFrame().width()
        << " demand " << int(program.compositor()->demand()) << " pieces " << program.compositeJob().pieces.size();
    EXPECT_TRUE(studio().sources().screens()->main().isWanted());
}

// Studio windows open over the captured display all the time (dialogs, settings, tool
// windows); none may reach the program, not even in the frames right after it shows.
TEST_F(ProgramStudio, AStudioWindowThatOpensNeverReachesTheDisplayCapture) {
    putTheDisplayOnAir();
    ScreenFeed& feed = studio().sources().screens()->main();
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(feed.latestBuffer()); }, std::chrono::seconds(60)));
    const auto hasRed = [](const PixelBuffer& frame) {
        const auto bytes = frame.plane(0);
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4) {
                const std::uint8_t* p = bytes.data() + y * frame.bytesPerRow(0) + x * 4;
                if (p[2] > 200 && p[1] < 40 && p[0] < 40) return true;
            }
        return false;
    };
    int frames = 0, framesWithTheWindow = 0;
    MediaTime last;
    const auto look = [&] {
        const PixelBuffer frame = feed.latestBuffer();
        if (!frame || frame.presentationTime() == last) return false;
        last = frame.presentationTime();
        ++frames;
        framesWithTheWindow += hasRed(frame);
        return false;
    };
    const auto redDialog = [&](int i) {
        auto dialog = std::make_unique<QDialog>(studio().window().view().windowWidget());
        QPalette palette = dialog->palette();
        palette.setColor(QPalette::Window, Qt::red);
        dialog->setPalette(palette);
        dialog->setAutoFillBackground(true);
        dialog->setGeometry(60 + 150 * i, 60, 300, 200);
        dialog->show();
        return dialog;
    };
    for (int i = 0; i < 3; ++i) {
        auto dialog = redDialog(i);
        waitFor(look, std::chrono::milliseconds(800));
    }
    EXPECT_GE(frames, 6);
    EXPECT_EQ(framesWithTheWindow, 0) << "of " << frames << " frames";

    // The same window without its mark is captured: the look above could see it.
    auto unmarked = redDialog(0);
    auto opened = XConnection::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(opened) << opened.error().detail;
    std::unique_ptr<XConnection> x = std::move(opened).value();
    xcb_delete_property(x->get(), static_cast<xcb_window_t>(unmarked->winId()), x->atom(XScreens::excludeFromCaptureProperty));
    xcb_flush(x->get());
    EXPECT_TRUE(waitFor(
        [&] {
            look();
            return framesWithTheWindow > 0;
        },
        std::chrono::seconds(20)));
}

// A source taken out of every scene also leaves the live layout at once: its box stays, empty,
// and nothing keeps it wanted on air.
TEST_F(ProgramStudio, ASourceDroppedFromTheScenesLeavesTheLiveLayout) {
    ProgramWiring& program = *studio().program().wiring();
    ASSERT_FALSE(studio().sources().screens()->order().empty());
    const StageFill screen = StageFill::screen(studio().sources().screens()->order().front());
    ShowContainer left, right;
    left.id = "L";
    right.id = "R";
    left.w = right.w = 0.5;
    left.h = right.h = 1;
    right.x = 0.5;
    left.fills = {screen};
    right.fills = {StageFill::web(), screen};
    program.setEditBoxes({left, right});
    program.syncAirFromLayout();
    ASSERT_NE(std::find(program.wanted().begin(), program.wanted().end(), screen), program.wanted().end());

    studio().dropFillFromScenes(screen);
    EXPECT_EQ(std::find(program.wanted().begin(), program.wanted().end(), screen), program.wanted().end());
    for (const LayoutPiece& piece : program.airPieces()) EXPECT_NE(piece.fill, screen);
    ASSERT_EQ(program.containers().size(), 2u);
    EXPECT_TRUE(program.containers()[0].fills.empty());
    EXPECT_EQ(program.containers()[1].fills, std::vector<StageFill> {StageFill::web()});
}

TEST_F(ProgramStudio, TheProgramCarriesTheAwayCardAndFeedsTheReplayAndIsolatedRecordings) {
    ProgramWiring& program = *studio().program().wiring();
    OutputControl& outputs = *studio().outputs().control();
    ASSERT_TRUE(waitFor([&] { return program.compositor()->isPulling(); }, std::chrono::seconds(60)));

    outputs.toggleAway();
    EXPECT_FALSE(program.compositeJob().awayCard.isNull());
    outputs.toggleAway();
    EXPECT_TRUE(program.compositeJob().awayCard.isNull());

    // The replay buffer needs every frame and follows a new output size.
    UserDefaults::standard().set("korvessa.replay.on", true);
    outputs.syncReplay();
    EXPECT_EQ(program.compositor()->demand(), Demand::full);
    program.applyOutput(1280, 720, 25, true);
    ASSERT_TRUE(outputs.replay().format());
    EXPECT_EQ(outputs.replay().format()->width, 1280);
    EXPECT_EQ(outputs.replay().format()->height, 720);
    UserDefaults::standard().set("korvessa.replay.on", false);
    outputs.syncReplay();
    EXPECT_EQ(program.compositor()->demand(), Demand::preview);

    // The isolated recording gets the sources' pictures from the program's jobs.
    UserDefaults::standard().set("korvessa.record.iso", true);
    const auto folder = makeTempDir("program-iso");
    outputs.startIsolatedRecording(folder, "2026-01-02 03-04-05", "Korvessa 2026-01-02 03-04-05");
    ASSERT_TRUE(outputs.iso().isOpen());
    waitFor([] { return false; }, std::chrono::seconds(2));
    int kept = -1;
    outputs.iso().stop([&](int files) { kept = files; });
    ASSERT_TRUE(waitFor([&] { return kept >= 0; }, std::chrono::seconds(60)));
    EXPECT_GE(kept, 1);
}

TEST_F(ProgramStudio, WithNothingOnAirTheProgramRestsUntilSomethingNeedsItsPicture) {
    ProgramWiring& program = *studio().program().wiring();
    ShowCompositor& compositor = *program.compositor();
    auto rests = [&] { return waitFor([&] { return compositor.isResting(); }, std::chrono::seconds(60)); };
    auto stillForASecond = [&](const std::string& what) {
        const std::uint64_t gathers = compositor.gathers(), drawn = compositor.framesRendered();
        waitFor([] { return false; }, std::chrono::seconds(1));
        EXPECT_EQ(compositor.gathers() - gathers, 0u) << what;
        EXPECT_EQ(compositor.framesRendered() - drawn, 0u) << what;
    };
    ASSERT_TRUE(rests()) << "demand " << int(compositor.demand()) << " pieces " << [&] {
        std::string text;
        for (const LayoutPiece& piece : program.compositeJob().pieces)
            text += piece.fill.token() + (compositor.picture(piece.fill.token()) ? "(picture) " : "(none) ");
        return text;
    }();
    stillForASecond("resting");
    const PixelBuffer resting = compositor.lastFrame();
    ASSERT_TRUE(resting);
    auto differs = [&](const PixelBuffer& frame) {
        if (!frame || frame.width() != resting.width() || frame.height() != resting.height()) return bool(frame);
        int count = 0;
        for (int y = 0; y < frame.height(); y += 8)
            for (int x = 0; x < frame.width(); x += 8)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(frame.plane(0)[y * frame.bytesPerRow(0) + x * 4 + c]) -
                                 int(resting.plane(0)[y * resting.bytesPerRow(0) + x * 4 + c])) > 24)
                        ++count;
        return count > 50;
    };

    OutputControl& outputs = *studio().outputs().control();
    std::unique_ptr<QWidget> shown;
    std::uint64_t from = 0;  // frames drawn before the wake
    struct Need {
        std::string what;
        std::function<void()> wake, undo;
        std::function<bool()> shows;
    };
    const std::vector<Need> needs {
        {"the away card", [&] { outputs.toggleAway(); }, [&] { outputs.toggleAway(); },
         [&] { return differs(compositor.lastFrame()); }},
        {"the large program window",
         [&] { windowPart<QPushButton>("previewLargeButton")->click(); },
         [&] { program.programWindow()->close(); },
         [&] { return program.previewLarge() && program.previewLarge()->surface() && compositor.framesRendered() > from + 10; }},
        {"the display on air",
         [&] {
             shown = showWhiteWindow();
             putTheDisplayOnAir();
         },
         [&] {
             program.setEditBoxes({});
             program.syncAirFromLayout();
             program.placeOutput();
             shown.reset();
         },
         [&] { return bright(compositor.lastFrame()) > 500; }},
        {"a featured chat comment",
         [&] {
             LiveComment comment;
             comment.id = "tw:rest-1";
             comment.author = "viewer";
             comment.text = "Hello from the chat";
             comment.date = std::chrono::system_clock::now();
             LiveCommentHub::shared().feature(comment);
         },
         [&] { LiveCommentHub::shared().hide(); }, [&] { return differs(compositor.lastFrame()); }},
    };
    for (const Need& need : needs) {
        ASSERT_TRUE(rests()) << need.what << ": before";
        from = compositor.framesRendered();
        need.wake();
        EXPECT_TRUE(waitFor([&] { return !compositor.isResting(); }, std::chrono::seconds(5))) << need.what;
        EXPECT_TRUE(waitFor(need.shows, std::chrono::seconds(60))) << need.what << ": its picture";
        need.undo();
        EXPECT_TRUE(rests()) << need.what << ": rests again once it is gone";
        stillForASecond(need.what);
    }
}

// The studio minimised with the display on air and nobody watching: the program makes no frame
// and the display is not grabbed; a recording takes every frame again, and so does nothing less
// than the restored window's preview.
TEST_F(ProgramStudio, MinimisedWithTheDisplayOnAirTheProgramRestsUntilARecordingOrTheWindowWantsIt) {
    ProgramWiring& program = *studio().program().wiring();
    ShowCompositor& compositor = *program.compositor();
    ScreenFeed& feed = studio().sources().screens()->main();
    StudioWindow* window = studio().window().studioWindow();
    ASSERT_TRUE(window);
    putTheDisplayOnAir();
    const auto white = showWhiteWindow();
    ASSERT_TRUE(waitFor([&] { return bright(compositor.lastFrame()) > 500; }, std::chrono::seconds(60)));
    auto restsUnseen = [&](const std::string& what) {
        EXPECT_TRUE(waitFor([&] { return compositor.isResting(); }, std::chrono::seconds(30)))
            << what << ": demand " << ShowCompositor::name(compositor.demand());
        EXPECT_EQ(compositor.demand(), Demand::idle) << what;
        EXPECT_TRUE(feed.isPaused()) << what << ": the display is still grabbed";
        EXPECT_TRUE(feed.isWanted()) << what << ": the display keeps its stream";
        const std::uint64_t drawn = compositor.framesRendered();
        EXPECT_FALSE(waitFor([&] { return compositor.framesRendered() != drawn; }, std::chrono::seconds(1)))
            << what << ": a frame was drawn";
    };

    window->showMinimized();
    restsUnseen("minimised");

    const auto folder = makeTempDir("unseen-recordings");
    UserDefaults::standard().set("korvessa.record.folder", folder.string());
    UserDefaults::standard().set("korvessa.record.countdown", false);
    OutputControl& outputs = *studio().outputs().control();
    const std::uint64_t before = compositor.framesRendered();
    outputs.beginRecording();
    ASSERT_TRUE(waitFor([&] { return studio().outputs().recorder().snapshot().frames > 0; }, std::chrono::seconds(60)))
        << "nothing recorded";
    EXPECT_EQ(compositor.demand(), Demand::full);
    EXPECT_FALSE(feed.isPaused()) << "a recording wants the display";
    EXPECT_TRUE(waitFor([&] { return compositor.framesRendered() > before + 10; }, std::chrono::seconds(30)));
    outputs.stopRecording();
    ASSERT_TRUE(waitFor([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, std::chrono::seconds(60)));
    restsUnseen("after the recording");

    window->showNormal();
    const std::uint64_t restored = compositor.framesRendered();
    EXPECT_TRUE(waitFor([&] { return compositor.demand() == Demand::preview && compositor.framesRendered() > restored; },
                        std::chrono::seconds(30)))
        << "demand " << ShowCompositor::name(compositor.demand());
    EXPECT_FALSE(feed.isPaused()) << "the preview shows the display";
}

// A program at 60 frames a second, read through the virtual camera by PipeWire clients.
class ProgramCameraStudio : public ProgramStudio {
protected:
    void beforeLaunch() override {
        for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"})
            if (!haveProgram(program)) missing = program;
        if (!missing.empty()) return;
        pipewireError = startVirtualCamera(1280, 720);  // the vertical camera's smallest is 540 x 960
        FrameBus::store(1280, 720, 60);
        UserDefaults::standard().set("korvessa.output.preferred", "1280x720");
    }
    // A client of the main camera at `fps` frames a second, reading until it is stopped.
    std::unique_ptr<ChildProcess> reader(int fps) const {
        return pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Korvessa Virtual Camera",
                                "num-buffers=1000000", "!",
                                "video/x-raw,format=NV12,width=1280,height=720,framerate=" + std::to_string(fps) + "/1", "!",
                                "fakesink"});
    }
    // Frames drawn over `seconds` of the loop.
    static double drawnPerSecond(ShowCompositor& compositor, double seconds) {
        const std::uint64_t before = compositor.framesRendered();
        const auto start = std::chrono::steady_clock::now();
        waitFor([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return static_cast<double>(compositor.framesRendered() - before) / took;
    }
    std::string missing, pipewireError;
};

TEST_F(ProgramCameraStudio, AReaderSlowerThanTheProgramHasItDrawnAtItsOwnRateUntilSomethingTakesMore) {
    if (!missing.empty()) GTEST_SKIP() << missing << " is needed";
    ASSERT_EQ(pipewireError, "");
    ProgramWiring& program = *studio().program().wiring();
    ShowCompositor& compositor = *program.compositor();
    ASSERT_EQ(studio().program().state().outputFPS, 60);
    putTheDisplayOnAir();
    auto slow = reader(30);
    ASSERT_TRUE(slow);
    ASSERT_TRUE(waitFor([&] { return compositor.demand() == Demand::full && compositor.takenFPS() == 30; }, std::chrono::seconds(30)))
        << "taken at " << compositor.takenFPS() << ", demand " << ShowCompositor::name(compositor.demand());
    EXPECT_EQ(compositor.stride(), 2);
    // A loaded machine draws fewer, never more: the program's own 60 would be far above this.
    const double slowRate = drawnPerSecond(compositor, 3);
    EXPECT_LT(slowRate, 40) << "a 30 fps reader has the program drawn at " << slowRate;
    EXPECT_GT(slowRate, 0);

    // The large program window shows every frame of the program.
    program.toggleProgramWindow();
    EXPECT_TRUE(waitFor([&] { return compositor.takenFPS() == 0 && compositor.stride() == 1; }, std::chrono::seconds(10)));
    program.closeProgramWindow();
    EXPECT_TRUE(waitFor([&] { return compositor.takenFPS() == 30; }, std::chrono::seconds(10)));

    // A reader at the program's rate takes every frame.
    slow->stop();
    EXPECT_TRUE(waitFor([&] { return !program.mainCameraInUse(); }, std::chrono::seconds(30)));
    auto fast = reader(60);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(waitFor([&] { return program.mainCameraInUse() && compositor.demand() == Demand::full; }, std::chrono::seconds(30)));
    waitFor([] { return false; }, std::chrono::seconds(1));  // its rate comes with the status
    EXPECT_EQ(compositor.takenFPS(), 0);
    EXPECT_EQ(compositor.stride(), 1);
    fast->stop();
}

// The vertical program is drawn only while something takes it: unseen and unread it draws
// nothing, and a reader of the vertical camera has its picture.
TEST_F(ProgramCameraStudio, TheVerticalProgramDrawsOnlyForItsPreviewOrAReader) {
    if (!missing.empty()) GTEST_SKIP() << missing << " is needed";
    ASSERT_EQ(pipewireError, "");
    ProgramWiring& program = *studio().program().wiring();
    ShowCompositor* vertical = program.verticalCompositor();
    ASSERT_TRUE(vertical);
    DualProgram& dual = *program.dual();
    StudioWindow* window = studio().window().studioWindow();
    ASSERT_TRUE(window);
    putTheDisplayOnAir();
    EXPECT_TRUE(waitFor([&] { return dual.running() && dual.monitoring(); }, std::chrono::seconds(20))) << "the docked preview shows it";

    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return !dual.running(); }, std::chrono::seconds(20))) << "minimised, nobody takes it";
    const std::uint64_t drawn = vertical->framesRendered();
    EXPECT_FALSE(waitFor([&] { return vertical->framesRendered() != drawn; }, std::chrono::seconds(2))) << "a frame was drawn";

    const auto frame = lastCameraFrame(10, true);
    ASSERT_TRUE(frame) << "the vertical camera's reader had no picture";
    const QSize size = verticalSize();
    EXPECT_EQ(frame->size(), static_cast<std::size_t>(size.width()) * size.height() * 4);
    EXPECT_GT(vertical->framesRendered(), drawn) << "drawn for the reader";
    EXPECT_TRUE(waitFor([&] { return !dual.running(); }, std::chrono::seconds(30))) << "and no more once it left";
}

} // namespace
} // namespace korvessa::test
