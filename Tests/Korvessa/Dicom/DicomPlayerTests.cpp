#include "DicomSeriesMaker.hpp"

#include "Korvessa/Dicom/DicomPainter.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;

namespace {
class DicomPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!haveProgram("dump2dcm") || !haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    }
};

// Holds the render queue until released, so requests pile up behind it.
struct QueueGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void hold(DispatchQueue& queue) {
        queue.async([this] {
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return open; });
        });
    }
    void release() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};
} // namespace

TEST_F(DicomPlayerTest, OpensWhereTheSeriesSaysWithItsWindow) {
    auto stack = openPlayer("stack41").player;
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->wantedFrame(), 20);
    EXPECT_EQ(stack->scale(), 32) << "a 32 x 32 series renders 1024 pixels";
    EXPECT_EQ(stack->presetName(), "Auto");
    EXPECT_EQ(stack->storeKey(), namedSeries("stack41").string() + "#");
    auto cine = openPlayer("cine").player;
    ASSERT_TRUE(cine);
    EXPECT_DOUBLE_EQ(cine->info().fps, 25);
    EXPECT_EQ(cine->wantedFrame(), 0);
    EXPECT_EQ(openPlayer("single").player->wantedFrame(), 0);
    EXPECT_EQ(openPlayer("saved0").player->presetName(), "Auto");

    auto ct = openPlayer("ct").player;
    ASSERT_TRUE(ct);
    const auto presets = ct->presets();
    ASSERT_EQ(presets.size(), 9u);
    EXPECT_EQ(presets[0].name, "Auto");
    EXPECT_EQ(presets[6].name, "Lung");
    EXPECT_EQ(presets[6].window, (DicomWindow {-600, 1500}));
    EXPECT_EQ(stack->presets().size(), 1u);

    EXPECT_EQ(DicomPlayer::scaleFor(256, 10), 4);
    EXPECT_EQ(DicomPlayer::scaleFor(512, 10), 2);
    EXPECT_EQ(DicomPlayer::scaleFor(640, 10), 2);
    EXPECT_EQ(DicomPlayer::scaleFor(999, 10), 2);
    EXPECT_EQ(DicomPlayer::scaleFor(1000, 10), 1);
    // Small series reach about 1024 pixels, so the overlay painted into them is not blown up
    // with the picture in the pane and on air.
    EXPECT_EQ(DicomPlayer::scaleFor(16, 16), 64);
    EXPECT_EQ(DicomPlayer::scaleFor(100, 30), 11);
    EXPECT_EQ(DicomPlayer::scaleFor(1, 1), 1024);

    const auto missing = DicomPlayer::open(test::makeTempDir("empty"), std::nullopt);
    ASSERT_FALSE(missing.player);
    EXPECT_EQ(missing.error->text(), "No DICOM picture found here.");
}

// A 16 x 16 series: its information box keeps the share of the picture it has on any series
// instead of growing with the few pixels (before, it covered nearly the whole picture).
TEST_F(DicomPlayerTest, ASixteenPixelSeriesKeepsItsOverlayAtTheViewsScale) {
    const auto folder = test::makeTempDir("dicom-tiny");
    SeriesSpec spec;
    spec.columns = spec.rows = 16;
    spec.frames = 3;
    spec.uid = "1.2.826.0.1.3680043.2.1143.516";
    // White under a saved window, so the box's dark fill stands out.
    spec.modify = {"(0008,0060)=CT", "(0028,0030)=0.5\\0.5", "(0018,0050)=2", "(0028,1050)=0", "(0028,1051)=100"};
    spec.pixels = [](int, int count) { return std::vector<std::uint16_t>(std::size_t(count), 4095); };
    ASSERT_TRUE(makeSeries(folder, spec));
    auto player = DicomPlayer::open(folder, std::nullopt).player;
    ASSERT_TRUE(player);
    player->request();
    settle(*player);
    const PixelBuffer picture = player->latest();
    ASSERT_TRUE(picture);
    int boxRows = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.plane(0).data() + picture.bytesPerRow(0) * std::size_t(y);
        for (int x = 0; x < picture.width() / 3; ++x)
            if (row[4 * x + 1] < 128) {
                ++boxRows;
                break;
            }
    }
    EXPECT_GT(boxRows, 0);
    EXPECT_LT(double(boxRows) / picture.height(), 0.15) << boxRows << " of " << picture.height() << " rows";
}

TEST_F(DicomPlayerTest, CineTimingOnADrivenClock) {
    auto [cine, ticker] = openPlayer("cine");
    ASSERT_TRUE(cine);
    cine->setSpeed(0.5);
    cine->play();
    EXPECT_NEAR(ticker->interval, 1 / 12.5, 1e-12);
    cine->play();  // while playing: nothing
    EXPECT_EQ(ticker->starts, 1);
    int ends = 0;
    const Connection endLink = cine->onEnd.connect([&] { ++ends; });
    for (int i = 0; i < 4; ++i) ticker->fire();
    EXPECT_EQ(cine->wantedFrame(), 4);
    EXPECT_EQ(ends, 0);
    ticker->fire();
    ticker->fire();
    EXPECT_EQ(ends, 2);  // every tick at the last frame, never wrapping
    EXPECT_EQ(cine->wantedFrame(), 4);
    cine->pause();
    cine->play();  // at the last frame: from frame 0
    EXPECT_EQ(cine->wantedFrame(), 0);
    ticker->fire();
    EXPECT_EQ(cine->wantedFrame(), 1);

    auto [stack, stackTicker] = openPlayer("stack41");
    stack->play();
    EXPECT_NEAR(stackTicker->interval, 0.1, 1e-12);
    stack->setSpeed(0.05);
    stack->restartTimer();
    EXPECT_NEAR(stackTicker->interval, 1.0, 1e-12);

    auto [single, singleTicker] = openPlayer("single");
    single->play();
    EXPECT_EQ(singleTicker->starts, 0);
    EXPECT_FALSE(single->playing());
}

TEST_F(DicomPlayerTest, StepsAndScrollsStayInTheSeries) {
    auto stack = openPlayer("stack41").player;
    stack->seek(2);
    stack->step(-5);
    EXPECT_EQ(stack->wantedFrame(), 0);
    stack->step(100);
    EXPECT_EQ(stack->wantedFrame(), 40);
    stack->seek(20);
    for (int i = 0; i < 3; ++i) stack->scroll(0.4, true);
    EXPECT_EQ(stack->wantedFrame(), 20);
    EXPECT_NEAR(stack->wheel(), 0.12, 1e-12);
    stack->seek(20);
    auto fresh = openPlayer("stack41").player;
    fresh->scroll(2.5, false);
    EXPECT_EQ(fresh->wantedFrame(), 18);
    EXPECT_NEAR(fresh->wheel(), 0.5, 1e-12);
    // No render may still be painting when the process exits (Qt's font database goes first).
    settle(*stack);
    settle(*fresh);
}

// A picture drawn just before the player stopped is not reported after it stopped.
TEST_F(DicomPlayerTest, AStoppedPlayerReportsNoPictureItDrewBefore) {
    auto stack = openPlayer("stack41").player;
    int frames = 0, states = 0;
    const Connection frameLink = stack->onFrame.connect([&](const PixelBuffer&) { ++frames; });
    const Connection stateLink = stack->onState.connect([&] { ++states; });
    stack->request();
    stack->workQueue().sync([] {});  // drawn; its report waits on the main queue
    ASSERT_EQ(stack->renderCount(), 1u);
    stack->stop();
    settle(*stack);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(states, 0);
}

TEST_F(DicomPlayerTest, RequestsCoalesceAndWindowChangesDoNotReread) {
    auto stack = openPlayer("stack41").player;
    int delivered = 0;
    const Connection frameLink = stack->onFrame.connect([&](const PixelBuffer&) { ++delivered; });
    stack->request();
    settle(*stack);
    ASSERT_EQ(stack->renderCount(), 1u);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(stack->pixelFrame(), 20);
    EXPECT_EQ(stack->latest().width(), 1024);

    QueueGate gate;
    gate.hold(stack->workQueue());
    for (int i = 0; i < 10; ++i) stack->step(1);
    gate.release();
    settle(*stack);
    EXPECT_EQ(stack->renderCount(), 2u);
    EXPECT_EQ(stack->pixelFrame(), 30);
    EXPECT_EQ(stack->frameReads(), 2u);

    stack->setWindow({1300, 200}, "Custom");
    settle(*stack);
    EXPECT_EQ(stack->renderCount(), 3u);
    EXPECT_EQ(stack->frameReads(), 2u);
    // Nothing changed: a request renders nothing.
    stack->request();
    settle(*stack);
    EXPECT_EQ(stack->renderCount(), 3u);
}

TEST_F(DicomPlayerTest, APictureHandedOutIsNeverChangedWhileHeld) {
    auto stack = openPlayer("stack41", "held").player;
    stack->request();
    settle(*stack);
    auto picture = stack->pictureSource()->picture();
    ASSERT_TRUE(picture);
    const PixelBuffer held = picture->buffer;
    const std::vector<std::uint8_t> before(held.plane(0).begin(), held.plane(0).end());
    for (int i = 0; i < 10; ++i) {
        stack->setWindow({1000.0 + i * 50, 100}, "Custom");
        stack->step(1);
        settle(*stack);
    }
    EXPECT_GE(stack->renderCount(), 11u);
    EXPECT_NE(stack->pictureSource()->picture()->buffer.plane(0).data(), held.plane(0).data());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), held.plane(0).begin()));
}

TEST_F(DicomPlayerTest, AnUnreadableFrameKeepsThePicturesFrameForLabelsAndMeasures) {
    auto opened = openPlayer("broken", "broken-test");
    auto player = opened.player;
    ASSERT_TRUE(player);
    if (player->info().frames != 3) GTEST_SKIP() << "the reader split the odd file into a series of its own";
    player->seek(0);
    settle(*player);
    ASSERT_EQ(player->pixelFrame(), 0);
    const PixelBuffer first = player->latest();
    player->seek(1);
    settle(*player);
    EXPECT_EQ(player->pixelFrame(), 0);  // the previous picture stays
    EXPECT_EQ(player->latest().plane(0).data(), first.plane(0).data());

    // A length drawn now belongs to the frame on screen and is measured and drawn there.
    player->setTool(DicomTool::length);
    player->pointer({DicomPointerEvent::Kind::down, DicomPointerEvent::Button::primary, {0.1, 0.5}, 1, 0});
    player->pointer({DicomPointerEvent::Kind::drag, DicomPointerEvent::Button::primary, {0.9, 0.5}, 1, 0});
    player->pointer({DicomPointerEvent::Kind::up, DicomPointerEvent::Button::primary, {0.9, 0.5}, 1, 0});
    settle(*player);
    const auto edit = player->edit();
    ASSERT_EQ(edit.annotations.size(), 1u);
    EXPECT_EQ(edit.annotations[0].frame, 0);
    EXPECT_EQ(player->measureLines(), std::vector<std::string> {"25.6 px"});
    player->setWindow({1000, 50}, "Custom");
    settle(*player);
    EXPECT_EQ(player->measureLines(), std::vector<std::string> {"25.6 px"});
    EXPECT_EQ(player->pixelFrame(), 0);
    // Moving on reads the next good frame.
    player->step(1);
    settle(*player);
    EXPECT_EQ(player->pixelFrame(), 2);
    EXPECT_TRUE(player->measureLines().empty());
    player->clearAnnotations();
}

TEST_F(DicomPlayerTest, SameSeriesKeySharesAnnotations) {
    auto a = openPlayer("single", "shared").player;
    a->setTool(DicomTool::probe);
    a->pointer({DicomPointerEvent::Kind::down, DicomPointerEvent::Button::primary, {0.5, 0.5}, 1, 0});
    a->pointer({DicomPointerEvent::Kind::up, DicomPointerEvent::Button::primary, {0.5, 0.5}, 1, 0});
    auto b = openPlayer("single", "shared").player;
    EXPECT_EQ(b->edit().annotations.size(), 1u);
    b->clearAnnotations();
    EXPECT_TRUE(openPlayer("single", "shared").player->edit().annotations.empty());
    settle(*a);
    settle(*b);
}

// A CT series on air in a tall box at the defaults (cropped to fill, focus in the middle): the
// information boxes, the scale bar's label and a measurement's label lie whole in the part of
// the picture the box shows, not at the corners of the picture it crops away.
TEST_F(DicomPlayerTest, ATallBoxShowsTheWholeOverlayOfASeriesOnAir) {
    const auto folder = test::makeTempDir("dicom-tall");
    SeriesSpec spec;
    spec.columns = spec.rows = 128;
    spec.uid = "1.2.826.0.1.3680043.2.1143.528";
    spec.modify = {"(0008,0060)=CT", "(0008,103E)=Chest", "(0028,0030)=1.5625\\1.5625", "(0028,1050)=40", "(0028,1051)=400"};
    ASSERT_TRUE(makeSeries(folder, spec));
    auto player = DicomPlayer::open(folder, std::nullopt).player;
    ASSERT_TRUE(player);
    player->request();
    settle(*player);
    const PixelBuffer whole = player->latest();
    ASSERT_TRUE(whole);

    // The box the program draws: 9:16, as a phone-shaped box on a widescreen program is.
    const LayoutPiece defaults;
    const double aspect = double(whole.width()) / whole.height();
    const Rect part = CameraFraming::shownPart({0, 0, 1, 1}, aspect, 9.0 / 16.0, defaults.fit, defaults.focus.x,
                                               defaults.focus.y, defaults.zoom);
    ASSERT_LT(part.width, 0.6) << "the box crops the picture's sides";
    player->setShownPart(QRectF(part.x, part.y, part.width, part.height));
    // A probe near the right edge of what the box shows, its value's label beside it.
    player->setTool(DicomTool::probe);
    const DicomPoint probe {part.maxX() - 0.02, 0.5};
    player->pointer({DicomPointerEvent::Kind::down, DicomPointerEvent::Button::primary, probe, 1, 0});
    player->pointer({DicomPointerEvent::Kind::up, DicomPointerEvent::Button::primary, probe, 1, 0});
    settle(*player);

    const PixelBuffer picture = player->latest();
    ASSERT_TRUE(picture);
    const QRectF seen(part.x * picture.width(), part.y * picture.height(), part.width * picture.width(),
                      part.height * picture.height());
    const auto boxes = player->overlayBoxes();
    // Measured as the painter does, on a picture of 72 dots per inch (a point is a pixel).
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    const QFontMetricsF metrics(DicomPainter::labelFont(DicomPainter::overlayScale(DicomPaint {}, seen.size())), &device);
    std::vector<std::string> texts;
    for (const auto& box : boxes) {
        for (const auto& line : box.lines) texts.push_back(line);
        EXPECT_TRUE(seen.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box.rect))
            << (box.lines.empty() ? std::string() : box.lines[0]) << " at " << box.rect.left() << ".." << box.rect.right()
            << " outside the shown " << seen.left() << ".." << seen.right();
        // Every line fits its box at the font it is drawn with.
        for (const auto& line : box.lines)
            EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(line)), box.rect.width()) << line;
    }
    const auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    EXPECT_TRUE(has("CT  Chest"));
    EXPECT_TRUE(has("W 400  L 40"));
    EXPECT_TRUE(has("2 cm"));
    EXPECT_EQ(boxes.size(), 4u) << "the two information boxes, the scale bar's label and the probe's value";
    player->clearAnnotations();
    settle(*player);
}
