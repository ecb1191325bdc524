/*
 * Drives a TimelineView in a shown window against a scripted model and checks its header, zooming,
 * panning, painting and pointer handling. A test overwrites the model's fields and calls
 * refresh(), after which the view shows the new values; what the view asks of the model comes back
 * as strings in calls, in order. Wheel events are built by hand and sent to a chosen widget, and a
 * pan is read off the horizontal scroll bar. Some effects arrive through the event loop, so those
 * checks poll or process events first.
 */
#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "KorvessaCut/TimelineModel.hpp"
#include "KorvessaCut/TimelineScrollBridge.hpp"
#include "KorvessaCut/TimelineView.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "WaitFor.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvessa;

namespace {

// Requests are recorded and change nothing: seekPlayhead() leaves currentTime_ at 50, so after a
// drag the playhead is still where the test put it.
class Model : public TimelineModel {
public:
    double duration_ = 100, frameRate_ = 30, currentTime_ = 50;
    std::vector<double> keyframes_ {0, 2, 4};
    std::vector<CutRange> cuts_;
    std::optional<double> selectStart_, selectEnd_;
    std::optional<QUuid> selectedCutID_;
    std::optional<CutEditEdge> editingEdge_;
    std::optional<QString> previewing_;
    std::vector<std::string> calls;

    double duration() const override { return duration_; }
    double frameRate() const override { return frameRate_; }
    double currentTime() const override { return currentTime_; }
    const std::vector<double>& keyframeTimes() const override { return keyframes_; }
    const std::vector<CutRange>& cuts() const override { return cuts_; }
    std::optional<double> selectStart() const override { return selectStart_; }
    std::optional<double> selectEnd() const override { return selectEnd_; }
    std::optional<QUuid> selectedCutID() const override { return selectedCutID_; }
    std::optional<CutEditEdge> editingEdge() const override { return editingEdge_; }
    std::optional<QString> previewingFileName() const override { return previewing_; }
    bool hasClips() const override { return duration_ > 0; }
    // Whole seconds, not frames of 1/30 s. A pointer position is a whole pixel, and at about 8
    // points a second it can miss its time by up to 1/8 s; a time such as 29.9 still snaps to 30.
    double snapToFrame(double s) const override { return std::round(s); }
    void scrubPreview(double s) override { calls.push_back("preview " + std::to_string(int(s))); }
    void selectTimelineEdge(CutEditEdge, bool) override { calls.push_back("edge"); }
    void scrubEditingEdge(double, bool) override { calls.push_back("scrub"); }
    void updateSelection(double a, double b) override {
        calls.push_back("selection " + std::to_string(int(a)) + " " + std::to_string(int(b)));
    }
    void jumpToCut(const CutRange&) override { calls.push_back("jump"); }
    void stopEditingCut() override { calls.push_back("stop"); }
    void seekPlayhead(double s, bool, std::optional<QString>) override { calls.push_back("seek " + std::to_string(int(s))); }
};

struct Fixture {
    // Declared first because members are initialised in this order: the application object has to
    // exist before window is constructed. The comma expression does both steps and yields true.
    // English is set for each fixture, since one of the tests leaves the shared defaults on
    // German.
    bool ready = (test::ensureApplication(), UserDefaults::standard().set("korvessa.language", std::string("en")), true);
    // Outlives window, which is destroyed first and takes the view that was built on this model
    // with it.
    Model model;
    QWidget window;
    QWidget* video;
    TimelineView* view;

    Fixture() {
        auto* layout = new QVBoxLayout(&window);
        video = new QWidget;
        video->setMinimumHeight(100);
        layout->addWidget(video);
        view = new TimelineView(model);
        layout->addWidget(view);
        window.resize(820, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        // EXPECT, because an ASSERT contains a return and does not compile in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
        QApplication::processEvents();
    }

    QScrollBar* bar() const { return view->scrollArea()->horizontalScrollBar(); }

    // Angles are in eighths of a degree, so 120 is one notch of 15 degrees; pixel is the exact
    // distance that a trackpad reports.
    void wheel(QWidget* target, QPoint angle, QPoint pixel = {}, Qt::KeyboardModifiers mods = {}) {
        const QPointF local(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(local, target->mapToGlobal(local), pixel, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
};

} // namespace

TEST(TimelineView, HeaderFollowsTheModel) {
    Fixture f;
    f.model.duration_ = 0;
    f.view->refresh();
    EXPECT_FALSE(f.view->sectionLabel()->detail());
    EXPECT_EQ(f.view->sectionLabel()->shownTitle(), QStringLiteral("TIMELINE"));
    EXPECT_FALSE(f.view->rangesBadge()->isVisible());
    EXPECT_FALSE(f.view->previewBadge()->isVisible());
    EXPECT_FALSE(f.view->edgePill()->isVisible());
    // At zoom 1: out and fit disabled, in enabled (the limit is at least 8).
    EXPECT_FALSE(f.view->zoomOutButton()->isEnabled());
    EXPECT_FALSE(f.view->fitButton()->isEnabled());
    EXPECT_TRUE(f.view->zoomInButton()->isEnabled());

    f.model.duration_ = 61.5;
    f.model.cuts_ = {CutRange(1, 2), CutRange(5, 6)};
    f.model.editingEdge_ = CutEditEdge::end;
    f.model.previewing_ = QStringLiteral("take 2");
    f.view->refresh();
    // The last pair counts hundredths and not frames: 61.5 s is 1 min, 1 s and 50 hundredths,
    // where half a second at 30 fps would be 15 frames.
    EXPECT_EQ(f.view->sectionLabel()->detail(), QStringLiteral("00:01:01:50"));
    EXPECT_TRUE(f.view->rangesBadge()->isVisible());
    EXPECT_EQ(f.view->rangesBadge()->toolTip(), QStringLiteral("The parts of this video that will be removed"));
    EXPECT_TRUE(f.view->previewBadge()->isVisible());
    EXPECT_TRUE(f.view->edgePill()->isVisible());
    UserDefaults::standard().set("korvessa.language", std::string("de"));
    f.view->refresh();
    EXPECT_EQ(f.view->sectionLabel()->shownTitle(), QStringLiteral("ZEITLEISTE"));
    EXPECT_EQ(f.view->zoomInButton()->toolTip(), QStringLiteral("Vergrößern (⌘+)"));
}

TEST(TimelineView, ZoomStepsStayWithinTheBoundsAndANewFileFitsAgain) {
    Fixture f;  // 100 s at 30 fps in about 800 points: limit 37.5
    const double limit = f.view->zoomLimit();
    // 3000 frames at 10 points each make a track of 30000 points; divided by a viewport of about
    // 800 that is the zoom at which a frame is 10 points wide.
    EXPECT_NEAR(limit, 30.0 * 100 * 10 / f.view->scrollArea()->viewport()->width(), 1e-9);
    f.view->zoomIn();
    EXPECT_DOUBLE_EQ(f.view->zoom(), 1.35);
    EXPECT_EQ(f.view->zoomLabel(), QStringLiteral("1.4×"));
    EXPECT_EQ(f.view->track()->width(), std::lround(1.35 * f.view->scrollArea()->viewport()->width()));
    for (int i = 0; i < 30; ++i) f.view->zoomIn();
    EXPECT_DOUBLE_EQ(f.view->zoom(), limit);
    EXPECT_FALSE(f.view->zoomInButton()->isEnabled());
    f.view->zoomByDelta(0.1);  // too small to count
    EXPECT_DOUBLE_EQ(f.view->zoom(), limit);
    f.view->zoomByDelta(-0.5);
    EXPECT_DOUBLE_EQ(f.view->zoom(), limit / 1.12);
    // The playhead is brought to the middle after a zoom.
    ASSERT_TRUE(test::waitFor([&] { return std::abs(f.bar()->value() + f.view->scrollArea()->viewport()->width() / 2 -
                                      f.view->layout().x(50)) <= 2; }));
    // A different duration is enough to count as a new file: the zoom falls from limit / 1.12
    // straight back to 1, where the track just fills the viewport.
    f.model.duration_ = 200;
    f.view->refresh();
    EXPECT_DOUBLE_EQ(f.view->zoom(), 1);
    for (int i = 0; i < 30; ++i) f.view->zoomOut();
    EXPECT_DOUBLE_EQ(f.view->zoom(), 1);
}

TEST(TimelineView, WheelOverTheTimelinePansOrZoomsAndOverTheVideoItIsForwarded) {
    Fixture f;
    f.view->zoomIn();
    f.view->zoomIn();
    f.view->zoomIn();  // about 2.46×: room to pan
    // Lets the centring that a zoom puts off run now; later it would replace the 500 set below. At
    // 2.46× the track is about 1970 points wide, so the bar can go to roughly 1170 and 500 is far
    // from both ends.
    QApplication::processEvents();
    f.bar()->setValue(500);
    QWidget* viewport = f.view->scrollArea()->viewport();

    // The bar moves against the sign of the delta. In the last row the two axes would give
    // different signs, -4 for x and +4 for y, so the result tells which was taken.
    const struct {
        QPoint angle, pixel;
        int moved;
    } pans[] = {
        {{0, -120}, {}, +10},         // one notch down: 10 points toward the end
        {{0, 240}, {}, -20},          // two notches up
        {{}, {-30, 5}, +30},          // a trackpad: the dominant direction, exactly
        {{}, {4, -4}, +4},            // equal magnitudes: vertical
    };
    for (const auto& c : pans) {
        // Read anew for each row, since the moves add up: 500, 510, 490, 520, 524.
        const int before = f.bar()->value();
        f.wheel(viewport, c.angle, c.pixel);
        ASSERT_TRUE(test::waitFor([&] { return f.bar()->value() == before + c.moved; })) << "f.bar()->value()";
    }
    // The ends hold.
    f.bar()->setValue(3);
    f.wheel(viewport, {0, 360});
    ASSERT_TRUE(test::waitFor([&] { return f.bar()->value() == 0; })) << "f.bar()->value()";

    // Alt zooms in for a positive delta.
    const double zoom = f.view->zoom();
    f.wheel(viewport, {0, 120}, {}, Qt::AltModifier);
    ASSERT_TRUE(test::waitFor([&] { return f.view->zoom() == zoom * 1.12; })) << "f.view->zoom()";

    // Over the video: forwarded while the window is active.
    f.bar()->setValue(500);
    QApplication::processEvents();
    VideoScrollForwarder forwarder(f.video);
    f.wheel(f.video, {0, -120});
    ASSERT_TRUE(test::waitFor([&] { return f.bar()->value() == 510; })) << "f.bar()->value()";

    // The notification itself: only a real true "option" zooms; anything else pans.
    auto& centre = NotificationCenter::defaultCenter();
    // Posted values count point for point, with no division by 12 as for a wheel angle: 510 -
    // (-12) is 522. The value is read right away because post() has done its work when it returns.
    centre.post("KorvessaCut.timelineScroll", nullptr, {{"dx", 0}, {"dy", -12}, {"option", "yes"}});
    EXPECT_EQ(f.bar()->value(), 522);
    centre.post("KorvessaCut.timelineScroll", nullptr, {{"dx", 7}});
    EXPECT_EQ(f.bar()->value(), 515);
    const double before = f.view->zoom();
    centre.post("KorvessaCut.timelineScroll", nullptr, {{"dx", -3}, {"dy", 0}, {"option", true}});
    EXPECT_DOUBLE_EQ(f.view->zoom(), before / 1.12);
    QApplication::processEvents();  // the zoom's deferred centring
    f.bar()->setValue(510);

    // A scroll elsewhere passes through untouched.
    QWidget other;
    other.resize(100, 100);
    other.show();
    f.wheel(&other, {0, -120});
    QApplication::processEvents();
    EXPECT_EQ(f.bar()->value(), 510);

    // Ctrl with "=" and "-" zoom the timeline.
    QApplication::setActiveWindow(&f.window);
    const double start = f.view->zoom();
    QTest::keyClick(viewport, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(f.view->zoom(), std::min(start * 1.35, f.view->zoomLimit()));
    QTest::keyClick(viewport, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(viewport, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_LT(f.view->zoom(), start);
}

TEST(TimelineView, TrackDrawsCutsPlayheadAndHandlesAndTakesThePointer) {
    Fixture f;
    f.model.cuts_ = {CutRange(10, 20)};
    f.model.selectStart_ = 70;
    f.model.selectEnd_ = 90;
    f.view->refresh();
    const TimelineLayout layout = f.view->layout();
    const QImage image = f.view->track()->grab().toImage();
    const auto at = [&](double t, int y) { return image.pixelColor(int(layout.x(t)), y); };
    const QColor cut = at(15, 40), playhead = at(50, 40), in = at(70, 60), plain = at(40, 40);
    EXPECT_LT(cut.green(), plain.green() - 20);          // the removed range is reddish
    EXPECT_GT(cut.red(), cut.green() + 20);
    EXPECT_GT(playhead.red(), 200);                      // the pink line
    EXPECT_LT(playhead.green(), 120);
    EXPECT_GT(in.green(), in.red());                     // the green In handle
    // Nothing of the kind without a duration.
    f.model.duration_ = 0;
    f.model.selectStart_.reset();
    f.model.selectEnd_.reset();
    f.view->refresh();
    const QImage empty = f.view->track()->grab().toImage();
    // The middle is where the playhead was at 50 of 100 s, and a quarter across was bare track.
    // Equal colours mean that the line is gone.
    EXPECT_EQ(empty.pixelColor(empty.width() / 2, 40), empty.pixelColor(empty.width() / 4, 40));

    // A real drag on the track draws a selection and seeks to its end.
    f.model.duration_ = 100;
    f.view->refresh();
    QWidget* track = f.view->track();
    const auto xOf = [&](double t) { return QPoint(int(f.view->layout().x(t)), 40); };
    // 30 s is clear of the cut at 10 to 20, and the marks are gone, so the press starts a new
    // selection and does not take hold of something that is already there.
    QTest::mousePress(track, Qt::LeftButton, {}, xOf(30));
    QTest::mouseMove(track, xOf(35));
    QTest::mouseMove(track, xOf(40));
    QTest::mouseRelease(track, Qt::LeftButton, {}, xOf(40));
    ASSERT_FALSE(f.model.calls.empty());
    // The press previews before any selection exists and the release seeks last. What the moves
    // add in between is not counted, so the finished selection is merely searched for.
    EXPECT_EQ(f.model.calls.front(), "preview 30");
    EXPECT_EQ(f.model.calls.back(), "seek 40");
    EXPECT_NE(std::find(f.model.calls.begin(), f.model.calls.end(), "selection 30 40"), f.model.calls.end());
    EXPECT_TRUE(f.view->hoverX().has_value());
}

// The track area is clipped to a rounded rectangle and outlined by a hairline inside it.
TEST(TimelineView, TheTrackAreaHasRoundedCornersAndAHairline) {
    Fixture f;
    f.view->refresh();
    QApplication::processEvents();
    const QRect area = f.view->scrollArea()->geometry();
    const QImage image = f.view->grab().toImage();
    const QColor corner = image.pixelColor(area.topLeft());
    const QColor ruler = image.pixelColor(area.left() + 20, area.top() + 3);
    const QColor outside = image.pixelColor(area.left() + 20, area.top() - 2);
    EXPECT_NE(corner, ruler) << "the corner is not rounded off";
    EXPECT_EQ(corner, outside) << "the corner does not show what lies behind the track area";
    // Three quarters down is on the straight part of the sides, away from the rounded corners and
    // the ruler.
    const int mid = area.top() + area.height() * 3 / 4;
    const QColor edge = image.pixelColor(area.left(), mid), inside = image.pixelColor(area.left() + 4, mid);
    EXPECT_NE(edge, inside) << "no outline on the left edge";
    // QRect::right() is left + width - 1, the last column that still belongs to the area, so the
    // outline has to be inside it.
    const QColor right = image.pixelColor(area.right(), mid), insideRight = image.pixelColor(area.right() - 4, mid);
    EXPECT_NE(right, insideRight) << "no outline on the right edge";
}
