/*
 * Drives a player through the pointer events a viewer surface would send and checks the
 * annotations, window, view and frame that result. Each case opens the 41-slice stack at a fixed
 * output of 128 x 128, so four output pixels make one source pixel and the expected points are
 * whole or half numbers. Edits can be read right after an event, but measurement texts only after
 * the queues have settled.
 */
#include "DicomSeriesMaker.hpp"

#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;
using Kind = DicomPointerEvent::Kind;
using Button = DicomPointerEvent::Button;

namespace {
// Gives each test its own player, and helpers that take positions in output pixels.
class DicomTools : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!haveProgram("dump2dcm") || !haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
        // 32 x 32 held at scale 4: a 128-pixel output, ui 1, the pixels the cases are written in.
        player = openPlayer("stack41", ::testing::UnitTest::GetInstance()->current_test_info()->name(), 4).player;
        ASSERT_TRUE(player);
        ASSERT_EQ(player->geometry().outWidth(), 128);
    }
    void TearDown() override {
        // Null when SetUp skipped or the series did not open; gtest runs TearDown in both cases.
        if (player) {
            player->clearAnnotations();
            settle(*player);
        }
    }
    // Output pixels to the normalised point the surface sends.
    void send(Kind kind, double x, double y, Button button = Button::primary, int clicks = 1, double amount = 0) {
        // Position 40 is sent as 0.3125, which is source pixel 10 at zoom 1. `amount` is only
        // passed for pinches and scrolls.
        player->pointer({kind, button, {x / 128, y / 128}, clicks, amount});
    }
    void dragLine(double x0, double y0, double x1, double y1, Button button = Button::primary) {
        send(Kind::down, x0, y0, button);
        send(Kind::drag, x1, y1, button);
        send(Kind::up, x1, y1, button);
    }
    std::shared_ptr<DicomPlayer> player;
};
} // namespace

TEST_F(DicomTools, ClicksWithoutDragMakeNothingDragsMakeSelectedShapes) {
    for (DicomTool tool : {DicomTool::length, DicomTool::ellipse, DicomTool::rect, DicomTool::arrow}) {
        player->setTool(tool);
        player->toolChanged();
        dragLine(40, 40, 45, 40);  // 5 < 6 x ui
        EXPECT_TRUE(player->edit().annotations.empty()) << toolName(tool);
        EXPECT_FALSE(player->edit().selected);
        // Six pixels is the shortest drag that counts; the five above left nothing behind.
        dragLine(40, 40, 46, 40);
        const auto edit = player->edit();
        ASSERT_EQ(edit.annotations.size(), 1u) << toolName(tool);
        EXPECT_EQ(edit.selected, edit.annotations[0].id);
        // The stack opens on its middle slice, 20 of 0 to 40, and the shape belongs to the frame
        // it was drawn on.
        EXPECT_EQ(edit.annotations[0].frame, 20);
        // Points are stored in source pixels: 40 / 4 = 10.
        EXPECT_EQ(edit.annotations[0].points[0], (DicomPoint {10, 10}));
        // Clears the shape so the next tool starts from none and the count of 1 holds again.
        player->clearAnnotations();
    }
    // A probe click is kept at the clicked pixel; dragging first moves it.
    player->setTool(DicomTool::probe);
    send(Kind::down, 10, 10);
    send(Kind::drag, 20, 22);
    send(Kind::up, 20, 22);
    ASSERT_EQ(player->edit().annotations.size(), 1u);
    // The probe ends where the button was released: 20 / 4 = 5 and 22 / 4 = 5.5.
    EXPECT_EQ(player->edit().annotations[0].points, (std::vector<DicomPoint> {{5, 5.5}}));
}

TEST_F(DicomTools, AnglesUndoEscapeAndToolChanges) {
    player->setTool(DicomTool::angle);
    send(Kind::down, 10, 10);
    // Releasing without a drag does not end the angle; it waits for further clicks while moves
    // update the hover point.
    send(Kind::up, 10, 10);
    send(Kind::move, 60, 60);
    EXPECT_EQ(player->edit().hover, (DicomPoint {15, 15}));
    send(Kind::down, 60, 10);
    // Undo during drawing drops the whole draft with both its points, not just the last one.
    player->undo();
    EXPECT_FALSE(player->edit().draft);
    EXPECT_TRUE(player->edit().annotations.empty());

    send(Kind::down, 10, 10);
    EXPECT_TRUE(player->cancelDrawing());
    EXPECT_FALSE(player->edit().draft);
    send(Kind::down, 10, 10);
    // Switching tools abandons the unfinished angle, here with one point set.
    player->setTool(DicomTool::pan);
    player->toolChanged();
    EXPECT_FALSE(player->edit().draft);

    player->setTool(DicomTool::angle);
    // The second click is the vertex: arms from (10, 10) run right and down, making 90 degrees.
    // The third completes the angle without a release.
    for (auto [x, y] : {std::pair {100.0, 10.0}, {10.0, 10.0}, {10.0, 100.0}}) send(Kind::down, x, y);
    auto edit = player->edit();
    ASSERT_EQ(edit.annotations.size(), 1u);
    EXPECT_EQ(edit.selected, edit.annotations[0].id);
    // Measurement texts are produced on the player's queue and delivered on the main one, so they
    // can't be read before this.
    settle(*player);
    EXPECT_EQ(player->measureLines(), std::vector<std::string> {"90.0\u00b0"});

    EXPECT_TRUE(player->cancelDrawing());   // clears the selection
    EXPECT_FALSE(player->cancelDrawing());  // nothing left: the panel picks the window tool

    // Undo on a frame without annotations removes the newest of another frame.
    player->step(1);
    player->undo();
    EXPECT_TRUE(player->edit().annotations.empty());
}

TEST_F(DicomTools, NotesThroughThePrompt) {
    // Stands in for the text dialog and answers inside the call, so the note is already there when
    // send returns.
    struct Prompt final : DicomPlayer::TextPrompt {
        void askText(const std::string& initial, std::function<void(std::optional<std::string>)> done) override {
            asked = initial;
            done(answer);
        }
        std::string asked;
        std::optional<std::string> answer = "Lesion\nsecond line";
    } prompt;
    std::string& asked = prompt.asked;
    std::optional<std::string>& answer = prompt.answer;
    player->setTextPrompt(&prompt);
    player->setTool(DicomTool::text);
    send(Kind::down, 20, 20);
    ASSERT_EQ(player->edit().annotations.size(), 1u);
    EXPECT_EQ(asked, "");
    settle(*player);
    EXPECT_EQ(player->measureLines(), (std::vector<std::string> {"Lesion", "second line"}));

    player->setTool(DicomTool::select);
    answer = std::nullopt;  // cancelled: unchanged
    // The click lands at source (6, 6), just inside the note anchored at (5, 5). A double-click
    // reopens it with its current text as the initial value.
    send(Kind::down, 24, 24, Button::primary, 2);
    EXPECT_EQ(asked, "Lesion\nsecond line");
    EXPECT_EQ(player->edit().annotations.size(), 1u);
    answer = "";  // emptied: removed, nothing selected
    send(Kind::down, 24, 24, Button::primary, 2);
    EXPECT_TRUE(player->edit().annotations.empty());
    EXPECT_FALSE(player->edit().selected);

    // Also releases the pointer to the local prompt, which is destroyed before TearDown uses the
    // player again.
    player->setTextPrompt(nullptr);  // no prompt: no note
    player->setTool(DicomTool::text);
    send(Kind::down, 20, 20);
    EXPECT_TRUE(player->edit().annotations.empty());
}

TEST_F(DicomTools, SelectMovesAndReshapes) {
    player->setTool(DicomTool::length);
    // Stored as (5, 15) to (25, 15).
    dragLine(20, 60, 100, 60);
    const QUuid id = player->edit().annotations[0].id;
    player->setTool(DicomTool::select);
    send(Kind::down, 5, 5);  // nothing there: selection cleared
    EXPECT_FALSE(player->edit().selected);
    // Two output pixels below the line still counts as a hit, and away from the ends it takes the
    // whole line.
    send(Kind::down, 60, 62);  // the middle: moves the whole line
    EXPECT_EQ(player->edit().selected, id);
    send(Kind::drag, 64, 70);
    send(Kind::up, 64, 70);
    // The drag of (4, 8) output pixels is (1, 2) in the source, added to both ends.
    EXPECT_EQ(player->edit().annotations[0].points, (std::vector<DicomPoint> {{6, 17}, {26, 17}}));
    // The end now lies at output (104, 68), so this press misses it by three pixels and still
    // takes the handle.
    send(Kind::down, 101, 68);  // near the end: its handle
    send(Kind::drag, 120, 100);
    send(Kind::up, 120, 100);
    // The end goes to the pointer itself, (120 / 4, 100 / 4); keeping the three-pixel offset would
    // have given x = 30.75.
    EXPECT_EQ(player->edit().annotations[0].points[1], (DicomPoint {30, 25}));
    player->deleteSelected();
    EXPECT_TRUE(player->edit().annotations.empty());
}

TEST_F(DicomTools, WindowPanZoomStackAndResets) {
    player->setTool(DicomTool::length);
    const DicomWindow before = player->wantedWindow();
    // Right button: window with any tool; right widens, down raises the centre.
    const double range = std::max(player->info().maxValue - player->info().minValue, 2.0);
    // 64 of 128 pixels to the right is half the range in width, and 32 down is a quarter in
    // centre.
    dragLine(10, 10, 74, 42, Button::secondary);
    EXPECT_NEAR(player->wantedWindow().width, before.width + 0.5 * range, 1e-9);
    EXPECT_NEAR(player->wantedWindow().center, before.center + 0.25 * range, 1e-9);
    EXPECT_EQ(player->presetName(), "Custom");
    // The length tool is active, yet the right button must not draw with it.
    EXPECT_TRUE(player->edit().annotations.empty());

    // A pan at zoom 1 changes nothing.
    dragLine(10, 10, 60, 60, Button::other);
    EXPECT_EQ(player->edit().view, DicomView {});

    // Pinch and command-scroll hold 1 ... 16.
    send(Kind::magnify, 64, 64, Button::primary, 1, 100);
    EXPECT_DOUBLE_EQ(player->edit().view.zoom, 16);
    send(Kind::scroll, 64, 64, Button::primary, 1, -10000);
    EXPECT_DOUBLE_EQ(player->edit().view.zoom, 1);
    send(Kind::magnify, 64, 64, Button::primary, 1, -2);  // factor below 0: ignored
    EXPECT_DOUBLE_EQ(player->edit().view.zoom, 1);

    // Zoom drag up zooms in; a middle double-click resets with any tool.
    player->setTool(DicomTool::zoom);
    send(Kind::down, 64, 64);
    // A drag up over half the output height.
    send(Kind::drag, 64, 0);
    send(Kind::up, 64, 0);
    EXPECT_GT(player->edit().view.zoom, 4);
    player->setTool(DicomTool::length);
    // The press alone triggers the reset, before any release.
    send(Kind::down, 64, 64, Button::other, 2);
    EXPECT_EQ(player->edit().view, DicomView {});

    // Stack drag: half the height on 41 frames is 21 steps (rounded away from zero), clamped.
    player->setTool(DicomTool::stack);
    send(Kind::down, 64, 0);
    send(Kind::drag, 64, 64);
    // 64 / 128 x 41 = 20.5, rounded to 21; from slice 20 that would be 41, held at the last index,
    // 40.
    EXPECT_EQ(player->wantedFrame(), 40);
    // The pointer may leave the output during a drag; this one is sent with y = -1.
    send(Kind::drag, 64, -128);
    EXPECT_EQ(player->wantedFrame(), 0);
    send(Kind::up, 64, -128);
}

TEST_F(DicomTools, ViewOperations) {
    // Factors that are zero, negative or not a number must leave the view untouched.
    player->zoomStep(0);
    player->zoomStep(-1);
    player->zoomStep(std::nan(""));
    EXPECT_EQ(player->edit().view, DicomView {});
    player->zoomStep(1.4);
    const auto zoomed = player->edit().view;
    EXPECT_DOUBLE_EQ(zoomed.zoom, 1.4);
    ASSERT_TRUE(zoomed.center);
    EXPECT_EQ(*zoomed.center, (DicomPoint {16, 16}));  // the middle stays in the middle
    // Eleven steps of 1.4 would come to about 40, so the limit of 16 applies.
    for (int i = 0; i < 10; ++i) player->zoomStep(1.4);
    EXPECT_DOUBLE_EQ(player->edit().view.zoom, 16);
    player->resetView();
    player->zoomStep(1.2);
    // 1.2 x 0.714 is about 0.86, held at 1. Back at 1 the centre must be cleared as well, or the
    // view would not equal a fresh one.
    player->zoomStep(0.7142857142857143);
    EXPECT_DOUBLE_EQ(player->edit().view.zoom, 1);
    EXPECT_FALSE(player->edit().view.center);

    // Four quarter turns wrap round to rotation 0, so the view compares equal to the default.
    for (int i = 0; i < 4; ++i) player->rotate(1);
    EXPECT_EQ(player->edit().view, DicomView {});
    player->flip(true);
    player->flip(true);
    player->flip(false);
    player->flip(false);
    EXPECT_EQ(player->edit().view, DicomView {});

    // Zoomed in off-centre: the same source point stays in the middle through turns and flips.
    const DicomGeometry g = player->geometry();
    // At zoom 4 only 8 x 8 source pixels show, so around (8, 12) the view stays clear of the edges
    // and no clamping disturbs the comparison.
    player->setZoom(4, {8, 12}, {64, 64}, g);
    // Asks for the geometry on each call, as every turn or flip changes it; `g` above would be out
    // of date.
    const auto middle = [&] {
        const auto geometry = player->geometry();
        return geometry.outputToSource({64, 64});
    };
    const DicomPoint source = middle();
    // Alternates turns in both directions with both flips, so flips are also tried on a turned
    // picture. The tolerance allows for rounding in the conversions.
    for (int i = 0; i < 4; ++i) {
        player->rotate(i % 2 ? -1 : 1);
        EXPECT_NEAR(middle().x, source.x, 1e-9);
        EXPECT_NEAR(middle().y, source.y, 1e-9);
        player->flip(i % 2);
        EXPECT_NEAR(middle().x, source.x, 1e-9);
    }
    // A centre beyond the edge is held at the edge.
    player->resetView();
    player->setZoom(8, {-50, 100}, {64, 64}, player->geometry());
    // Each axis is held on its own: x from -50 to 0, y from 100 to 32, the frame's far edge.
    EXPECT_EQ(*player->edit().view.center, (DicomPoint {0, 32}));
}
