/*
 * Plays pointer events into a TimelineGesture and checks, as text, which model operations it calls
 * and in what order. RecordingModel supplies the state the gesture reads, set by each test through
 * public fields, and its operations append a line to `calls`. A gesture is a changed at the press
 * point, further changed calls while moving and one released, all with the same start point; drag
 * plays such a sequence. The gesture keeps its own drag state between these calls, while the
 * selected edge lives in the model. Tests clear `calls` between parts but keep the rest of the
 * model's state.
 */
#include "KorvessaCut/TimelineGesture.hpp"
#include "KorvessaCut/TimelineModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvessa;

namespace {

// Records every operation the gesture calls; edge selection acts like the model's toggle.
class RecordingModel : public TimelineModel {
public:
    double duration_ = 100;
    std::vector<double> keyframes_;
    std::vector<CutRange> cuts_;
    std::optional<double> selectStart_, selectEnd_;
    std::optional<QUuid> selectedCutID_;
    std::optional<CutEditEdge> editingEdge_;
    bool hasClips_ = true;
    std::vector<std::string> calls;

    double duration() const override { return duration_; }
    double frameRate() const override { return 25; }
    double currentTime() const override { return 0; }
    const std::vector<double>& keyframeTimes() const override { return keyframes_; }
    const std::vector<CutRange>& cuts() const override { return cuts_; }
    std::optional<double> selectStart() const override { return selectStart_; }
    std::optional<double> selectEnd() const override { return selectEnd_; }
    std::optional<QUuid> selectedCutID() const override { return selectedCutID_; }
    std::optional<CutEditEdge> editingEdge() const override { return editingEdge_; }
    std::optional<QString> previewingFileName() const override { return std::nullopt; }
    bool hasClips() const override { return hasClips_; }
    // Returns the time unchanged, so the expected values are the plain pointer times.
    double snapToFrame(double seconds) const override { return seconds; }

    void scrubPreview(double s) override { log("preview", s); }
    void selectTimelineEdge(CutEditEdge edge, bool toggle) override {
        calls.push_back(std::string("edge ") + name(edge) + (toggle ? " toggle" : ""));
        // Toggling the edge that is already selected clears it. Any other call selects the given
        // edge, even if it was selected before.
        editingEdge_ = toggle && editingEdge_ == edge ? std::nullopt : std::optional(edge);
    }
    // A drag reports its moves with finalize false and its end with true; the two words keep them
    // apart in the record.
    void scrubEditingEdge(double s, bool finalize) override { log(finalize ? "commit" : "move", s); }
    void updateSelection(double a, double b) override { log("selection", a, b); }
    void jumpToCut(const CutRange& cut) override { calls.push_back("jump " + cut.id.toString().toStdString()); }
    void stopEditingCut() override { calls.push_back("stop"); }
    void seekPlayhead(double s, bool snap, std::optional<QString> status) override {
        // Checked on every seek in these tests: the gesture passes the pointer's time as it is and
        // asks for no snapping.
        EXPECT_FALSE(snap);
        log("seek", s);
        if (status) calls.back() += " \"" + status->toStdString() + "\"";
    }

    // Must build the same text as jumpToCut above, since the tests compare the two.
    std::string jumpTo(const CutRange& cut) const { return "jump " + cut.id.toString().toStdString(); }

private:
    static const char* name(CutEditEdge e) { return e == CutEditEdge::start ? "start" : "end"; }
    // Four fixed decimals hide floating-point noise but still show a tenth of a millisecond, which
    // the tolerance test needs.
    void log(const char* what, double a) { calls.push_back(std::string(what) + " " + QString::number(a, 'f', 4).toStdString()); }
    void log(const char* what, double a, double b) {
        calls.push_back(std::string(what) + " " + QString::number(a, 'f', 4).toStdString() + " " +
                        QString::number(b, 'f', 4).toStdString());
    }
};

// Press at x0, move through each x of `path`, release at the last (y changes by `dy`).
void drag(TimelineGesture& gesture, const TimelineLayout& layout, double x0, std::vector<double> path, double dy = 0) {
    const QPointF start(x0, 30);
    // The press arrives as a changed whose location equals its start. With an empty path the
    // release follows at once, which makes a click.
    gesture.changed(start, start, layout);
    for (double x : path) gesture.changed(start, QPointF(x, 30 + dy), layout);
    gesture.released(start, QPointF(path.empty() ? x0 : path.back(), 30 + dy), layout);
}

const TimelineLayout layout(100, 1000);  // 10 points a second

} // namespace

TEST(TimelineGesture, HoldingStillPreviewsAndReleasingSeeksWithoutStatus) {
    RecordingModel model;
    TimelineGesture gesture(model);
    drag(gesture, layout, 200, {201.5});
    // 1.5 points are too few for a range, so the preview follows the pointer. The seek carries no
    // status text.
    EXPECT_EQ(model.calls, (std::vector<std::string> {"preview 20.0000", "preview 20.1500", "seek 20.1500"}));
    EXPECT_FALSE(gesture.draggingEdge());
    EXPECT_FALSE(gesture.rangeAnchor());
}

TEST(TimelineGesture, ClicksJumpToTheFirstCutOrPickTheHandleOverIt) {
    RecordingModel model;
    const CutRange a(30, 40), b(35, 45);
    model.cuts_ = {a, b};
    TimelineGesture gesture(model);
    drag(gesture, layout, 300, {});  // exactly at a cut's start
    drag(gesture, layout, 370, {});  // inside both: the first in the list
    // Pressing already previews the time under the pointer; the jump to the cut comes with the
    // release.
    EXPECT_EQ(model.calls, (std::vector<std::string> {"preview 30.0000", model.jumpTo(a), "preview 37.0000", model.jumpTo(a)}));

    // A handle over a cut wins; a second click on the selected edge releases it.
    model.calls.clear();
    model.selectStart_ = 31;
    model.selectEnd_ = 60;
    // The start handle is at 310, so 305 is within its reach and also inside the first cut. The
    // handle takes the press, and neither a preview nor a jump is recorded.
    drag(gesture, layout, 305, {});
    drag(gesture, layout, 312, {313});  // moved by 1 point: still a click
    EXPECT_EQ(model.calls, (std::vector<std::string> {"edge start toggle", "edge start toggle"}));
    EXPECT_FALSE(model.editingEdge_);
}

TEST(TimelineGesture, DraggingAHandleMovesThatEdgeAndCommitsItClampedToTheMedia) {
    RecordingModel model;
    model.selectStart_ = 10;
    model.selectEnd_ = 20;
    TimelineGesture gesture(model);
    // The end handle is at 200. The move to 202 is too small to record, 250 gives 25 s without
    // correcting for the grab one point off the handle, and 1400 would be 140 s and is held at
    // 100.
    drag(gesture, layout, 201, {202, 250, 1400});
    EXPECT_EQ(model.calls, (std::vector<std::string> {"edge end", "move 25.0000", "move 100.0000", "commit 100.0000"}));
    EXPECT_EQ(model.editingEdge_, CutEditEdge::end);

    // A gesture that starts on a handle stays an edge drag, whatever it crosses.
    model.calls.clear();
    // The recorder doesn't apply the moves, so the handles are still at 100 and 200. The end edge
    // is still selected from the first drag, yet this press picks the start and keeps it past the
    // end handle, also with the pointer 5 points lower.
    drag(gesture, layout, 100, {100, 40, 400}, 5);
    EXPECT_EQ(model.calls.front(), "edge start");
    EXPECT_EQ(model.calls.back(), "commit 40.0000");
}

TEST(TimelineGesture, DraggingElsewhereDrawsASelectionAndSeeksToItsEnd) {
    RecordingModel model;
    TimelineGesture gesture(model);
    const QPointF start(400, 30);
    gesture.changed(start, start, layout);
    // Three points are enough to begin a range. Its anchor is the time of the press, 40 s, not the
    // time where the range began to show.
    gesture.changed(start, QPointF(403, 30), layout);
    EXPECT_EQ(gesture.rangeAnchor(), 40.0);
    gesture.changed(start, QPointF(200, 30), layout);
    // The release sends the selection once more, then seeks to the later end of the range, 40 s,
    // although the pointer is at 20 s.
    gesture.released(start, QPointF(200, 30), layout);
    EXPECT_EQ(model.calls, (std::vector<std::string> {"preview 40.0000", "selection 40.0000 40.3000", "selection 20.0000 40.0000",
                                                      "selection 20.0000 40.0000", "seek 40.0000 \"Go to: 00:00:40:00\""}));
    EXPECT_FALSE(gesture.rangeAnchor());

    // Shorter than 0.01 s (at 100000 points a second): nothing selected, no seek.
    model.calls.clear();
    const TimelineLayout fine(100, 1e7);
    // From 0.01 s to 0.015 s is only 0.005 s. Just the preview from the press is recorded.
    drag(gesture, fine, 1000, {1500});
    EXPECT_EQ(model.calls, (std::vector<std::string> {"preview 0.0100"}));

    // No video open: nothing while dragging; the release selects once a video is open.
    model.calls.clear();
    model.hasClips_ = false;
    // The press still sends its preview without clips; it is the move to 500 that draws no
    // selection. The release asks hasClips again and so selects from 40 to 50 s.
    gesture.changed(start, start, layout);
    gesture.changed(start, QPointF(500, 30), layout);
    model.hasClips_ = true;
    gesture.released(start, QPointF(500, 30), layout);
    EXPECT_EQ(model.calls, (std::vector<std::string> {"preview 40.0000", "selection 40.0000 50.0000", "seek 50.0000 \"Go to: 00:00:50:00\""}));
}

TEST(TimelineGesture, ClickInsideTheSelectionGoesToItsStartWithinAMillisecond) {
    RecordingModel model;
    // The two ends are in reverse order on purpose: the start of the selection is the smaller
    // value, 60.
    model.selectStart_ = 70;
    model.selectEnd_ = 60;
    TimelineGesture gesture(model);
    const TimelineLayout fine(100, 1e7);  // handles are 10 points, the tolerance 100 here
    // 0.9 ms and 1.1 ms past the end at 70 s, which is 90 and 110 points here. Both are beyond the
    // handle's reach of 10 points, so only the tolerance of 1 ms decides.
    const double inside = 70.0009 * 1e5, outside = 70.0011 * 1e5;
    // A release without an earlier changed still counts as a click, judged from its two points
    // alone.
    gesture.released(QPointF(inside, 30), QPointF(inside, 30), fine);
    gesture.released(QPointF(outside, 30), QPointF(outside, 30), fine);
    gesture.released(QPointF(6.5e6, 30), QPointF(6.5e6, 30), fine);
    ASSERT_EQ(model.calls.size(), 3u);
    EXPECT_EQ(model.calls[0], "seek 60.0000 \"Go to: 00:01:00:00\"");
    EXPECT_EQ(model.calls[1], "seek 70.0011");
    EXPECT_EQ(model.calls[2], "seek 60.0000 \"Go to: 00:01:00:00\"");
}

TEST(TimelineGesture, WhileAnEdgeIsSelectedAClickInAnotherCutStopsEditing) {
    RecordingModel model;
    const CutRange edited(30, 40), other(50, 60);
    model.cuts_ = {edited, other};
    model.selectedCutID_ = edited.id;
    model.editingEdge_ = CutEditEdge::start;
    TimelineGesture gesture(model);

    // While an edge is selected the press sends no preview. The recorder's stop only logs, so the
    // edge and the cut stay selected for the clicks below.
    drag(gesture, layout, 550, {551});  // small moves stay in the larger dead zone
    EXPECT_EQ(model.calls, (std::vector<std::string> {"stop", model.jumpTo(other)}));

    model.calls.clear();
    drag(gesture, layout, 350, {});  // inside the cut being edited: no stop, a jump
    EXPECT_EQ(model.calls, (std::vector<std::string> {model.jumpTo(edited)}));

    model.calls.clear();
    // selectStart and selectEnd are empty here, so the handle comes from the range of the selected
    // cut: its end is at 400, 2 points away.
    drag(gesture, layout, 402, {});  // on the edited cut's Out handle
    EXPECT_EQ(model.calls, (std::vector<std::string> {"edge end toggle"}));
}

TEST(TimelineGesture, WithoutDurationNothingHappens) {
    RecordingModel model;
    model.duration_ = 0;
    model.selectStart_ = 0;
    TimelineGesture gesture(model);
    const TimelineLayout empty(0, 800);
    // The press lies right on the start handle at 0, which hitEdge would report even without a
    // duration, so the gesture has to turn it away itself.
    drag(gesture, empty, 0, {300});
    EXPECT_TRUE(model.calls.empty());
    EXPECT_FALSE(gesture.draggingEdge());
    EXPECT_FALSE(gesture.rangeAnchor());
}
