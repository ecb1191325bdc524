/*
 * Runs the transport cluster and the transport bar against a model that answers from fields and
 * logs requests. A changed field reaches the widgets through refresh(), and clicks, keys and typed
 * timecodes come back as entries in calls, whose order the tests compare. The bar also rearranges
 * itself by its width, so one test walks through the widths at which its form changes. Room for
 * text is measured with the widgets' own font metrics.
 */
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "KorvessaCut/KeyCatcher.hpp"
#include "KorvessaCut/TransportControls.hpp"
#include "KorvessaCut/TransportModel.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "WaitFor.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvessa;

namespace {

// togglePlay() and the others leave the fields alone, so a test that wants the playing state sets
// playing_ itself and then calls refresh().
class Model : public TransportModel {
public:
    bool clips_ = true, playing_ = false, canAdd_ = false;
    double time_ = 61.5, duration_ = 3600;
    std::optional<double> start_, end_;
    std::optional<CutEditEdge> editing_;
    QString status_ = QStringLiteral("Ready");
    std::vector<std::string> calls;

    bool hasClips() const override { return clips_; }
    bool isPlaying() const override { return playing_; }
    double currentTime() const override { return time_; }
    double duration() const override { return duration_; }
    std::optional<double> selectStart() const override { return start_; }
    std::optional<double> selectEnd() const override { return end_; }
    std::optional<CutEditEdge> editingEdge() const override { return editing_; }
    bool canAddFromSelection() const override { return canAdd_; }
    QString statusMessage() const override { return status_; }
    void relocate(double s, const QString& label) override { log("relocate " + num(s) + " " + label.toStdString()); }
    void stepSeconds(double s) override { log("seconds " + num(s)); }
    void stepFrames(int n) override { log("frames " + std::to_string(n)); }
    void togglePlay() override { log("play"); }
    void goToEnd() override { log("end"); }
    void setSelectionMarkIn() override { log("in"); }
    void setSelectionMarkOut() override { log("out"); }
    void setStart(double s) override { log("start " + num(s)); }
    // Worded differently from goToEnd(), which logs a bare "end".
    void setEnd(double s) override { log("end at " + num(s)); }
    void addCutFromSelection() override { log("add"); }
    void clearSelection() override { log("clear"); }

private:
    void log(std::string line) { calls.push_back(std::move(line)); }
    static std::string num(double s) { return QString::number(s).toStdString(); }
};

// To be called before the first widget is made, which needs the application object. The language
// lives in shared defaults, and the texts compared below are English.
bool ready() {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", std::string("en"));
    return true;
}

} // namespace

TEST(TransportControls, ClusterStepsAndNarrows) {
    ready();
    Model model;
    TransportCluster cluster(model);
    cluster.show();
    const std::vector<QString> wide {"backward.end.fill", "-10s", "-5s", "-1s", "chevron.backward", "play",
                                     "chevron.forward", "+1s", "+5s", "+10s", "forward.end.fill"};
    EXPECT_EQ(cluster.shownButtons(), wide);
    cluster.setCompact(true);
    std::vector<QString> compact = wide;
    // From the back, so that the second index still holds: with "-10s" gone first, index 9 would
    // be "forward.end.fill" instead of "+10s".
    compact.erase(compact.begin() + 9);
    compact.erase(compact.begin() + 1);
    EXPECT_EQ(cluster.shownButtons(), compact);
    cluster.setCompact(false);

    // findChildren() goes by the order in which children were added, and the list below needs that
    // to be the order in the row. The cluster is wide again by now, so the two outer steps are
    // there to click.
    for (auto* button : cluster.findChildren<QAbstractButton*>()) QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(model.calls, (std::vector<std::string> {"relocate 0 Beginning", "seconds -10", "seconds -5", "seconds -1",
                                                       "frames -1", "play", "frames 1", "seconds 1", "seconds 5",
                                                       "seconds 10", "end"}));
    EXPECT_EQ(cluster.playButton()->toolTip(), QStringLiteral("Play"));
    model.playing_ = true;
    cluster.refresh();
    EXPECT_EQ(cluster.playButton()->toolTip(), QStringLiteral("Pause"));
    EXPECT_EQ(cluster.playButton()->property("cutSymbol").toString(), QStringLiteral("pause.fill"));
    EXPECT_EQ(cluster.playButton()->palette().color(QPalette::Button), CutTheme::markOut(cluster.palette()));

    model.clips_ = false;
    cluster.refresh();
    EXPECT_FALSE(cluster.isEnabled());
}

TEST(TransportControls, BarFormsFollowItsWidth) {
    ready();
    Model model;
    // One word without a break and far too long for the bar, so the status has to give way at
    // every width.
    model.status_ = QString(200, QChar('x'));
    TransportBar bar(model);
    bar.show();
    // Neighbouring widths stand on both sides of each change: 720 widens the fields, 780 brings
    // the labels, 820 widens fields and spacing, 900 brings the status. At 1400 the status fits
    // beside the controls.
    const struct {
        int width, field, spacing;
        bool labels, status, ownLine;
    } cases[] = {
        {719, 88, 8, false, false, false},   {720, 100, 8, false, false, false}, {779, 100, 8, false, false, false},
        {780, 100, 8, true, false, false},   {819, 100, 8, true, false, false},  {820, 112, 12, true, false, false},
        {899, 112, 12, true, false, false},  {900, 112, 12, true, true, true},   {1400, 112, 12, true, true, false},
    };
    for (const auto& c : cases) {
        bar.resize(c.width, 38);
        QApplication::processEvents();
        // The steps of the width, but never so narrow that a timecode is cut.
        const int whole = bar.inField()->minimumSizeHint().width();
        EXPECT_GE(whole, bar.inField()->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")) + 12);
        // The width's step is a lower bound: if a timecode needed 95 points, 719 would give 95 and
        // not 88, while 720 would still give 100.
        EXPECT_EQ(bar.fieldWidth(), std::max(c.field, whole)) << c.width;
        EXPECT_EQ(bar.inField()->width(), bar.fieldWidth()) << c.width;
        EXPECT_EQ(bar.rowSpacing(), c.spacing) << c.width;
        EXPECT_EQ(bar.addButton()->text().isEmpty(), !c.labels) << c.width;
        EXPECT_EQ(bar.clearButton()->text().isEmpty(), !c.labels) << c.width;
        EXPECT_EQ(bar.statusLabel()->isVisible(), c.status) << c.width;
        // Where the row leaves the status less than its whole width, it has a line of its own
        // under the controls, as wide as the bar.
        EXPECT_EQ(bar.statusOnOwnLine(), c.ownLine) << c.width;
        // The loop asks for 38 each time, so a greater height comes from the bar making room for
        // the second line.
        EXPECT_EQ(bar.height() > 38, c.ownLine) << c.width << " " << bar.height();
        if (c.ownLine) {
            EXPECT_EQ(bar.statusLabel()->width(), c.width - 24);
            EXPECT_GE(bar.statusLabel()->height(), bar.statusLabel()->fontMetrics().height());
            EXPECT_GE(bar.height() - bar.statusLabel()->geometry().top(), bar.statusLabel()->height());
        }
        // Labelled, Add and Clear are never clipped: the status gives way first.
        for (QPushButton* button : {bar.addButton(), bar.clearButton()}) {
            if (c.labels) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << c.width << " " << button->text().toStdString();
            }
        }
        // Shown means readable: the whole elided text has its room in the row.
        if (c.status) {
            EXPECT_GE(bar.statusLabel()->width(), bar.statusLabel()->fontMetrics().horizontalAdvance(bar.statusLabel()->text()))
                << c.width;
        }
    }
    EXPECT_EQ(bar.addButton()->text(), QStringLiteral("Add"));
    // Still the state of the last row, 1400: beside the controls the status is capped, even in a
    // wide bar.
    EXPECT_LE(bar.statusLabel()->maximumWidth(), 300);
    EXPECT_TRUE(bar.statusLabel()->text().contains(QChar(0x2026)));  // one long word: cut where it runs out
    // Beside the controls, words that do not fit on one line go on to a second, whole.
    model.status_ = QStringLiteral("Added: 00:00:19:93 \u2192 00:00:20:10  (\u221200:00:00:17)");
    bar.refresh();
    bar.resize(1400, 38);
    QApplication::processEvents();
    const QLabel* status = bar.statusLabel();
    ASSERT_LT(status->width(), status->fontMetrics().horizontalAdvance(model.status_)) << "the status had room for one line";
    const QStringList lines = status->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 2) << status->text().toStdString();
    // Just the words are compared: simplified() folds the space from the line break and the double
    // space before the bracket into single ones.
    EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified(), model.status_.simplified());
    for (const QString& line : lines) EXPECT_LE(status->fontMetrics().horizontalAdvance(line), status->width()) << line.toStdString();
    EXPECT_EQ(bar.statusLabel()->toolTip(), model.status_);
    // On its own line, a long file name reads whole on that one line.
    model.status_ = QStringLiteral("Korvessa 2024-05-01 10-00-00 Interview with the guests of the morning show.mov");
    bar.refresh();
    bar.resize(900, 38);
    QApplication::processEvents();
    ASSERT_TRUE(bar.statusOnOwnLine());
    EXPECT_EQ(status->text(), model.status_);
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->width());
    EXPECT_EQ(bar.timeLabel()->text(), QStringLiteral("00:01:01:50"));
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("/ 01:00:00:00"));
}

TEST(TransportControls, MarksShowTheSelectionAndTheEditedEdge) {
    ready();
    Model model;
    // As in the editor: a key catcher behind the content holds the focus.
    QWidget window;
    auto* catcher = new KeyCatcher(&window);
    catcher->setGeometry(0, 0, 900, 60);
    // Owned by window like the catcher, and added after it, so the bar lies on top and gets the
    // clicks. Both go before model, which is declared earlier.
    TransportBar& bar = *new TransportBar(model, &window);
    bar.setGeometry(0, 0, 900, 38);
    window.resize(900, 60);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    // The focus has to rest outside the bar, so that the shortcut below is seen to work without
    // one of its fields being clicked first.
    ASSERT_TRUE(test::waitFor([&] { return window.focusWidget() == static_cast<QWidget*>(catcher); })) << "window.focusWidget()";
    const QPalette& p = bar.palette();
    EXPECT_FALSE(bar.clearButton()->isEnabled());

    model.start_ = 2;
    bar.refresh();
    EXPECT_TRUE(bar.clearButton()->isEnabled());
    EXPECT_TRUE(bar.inButton()->isActive());
    EXPECT_FALSE(bar.outButton()->isActive());
    // The accent is dimmed to 0.6 for an edge that has a mark but is not being edited, then once
    // more for the idle border; the edited edge further down skips the first step.
    EXPECT_EQ(bar.inField()->borderColor(), CutTheme::withOpacity(CutTheme::withOpacity(CutTheme::markIn(p), 0.6), 0.5));
    EXPECT_EQ(bar.outField()->borderWidth(), 1.0);
    EXPECT_EQ(bar.inField()->text(), QStringLiteral("00:00:02:00"));

    model.editing_ = CutEditEdge::end;
    bar.refresh();
    // Editing outranks the marks: start_ is still 2, yet its button goes off, and Out is lit
    // although end_ has no value.
    EXPECT_FALSE(bar.inButton()->isActive());
    EXPECT_TRUE(bar.outButton()->isActive());
    EXPECT_EQ(bar.outField()->borderColor(), CutTheme::withOpacity(CutTheme::markOut(p), 0.5));  // full accent, idle border

    // The shortcut adds only while adding is allowed.
    QTest::keyClick(window.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    model.canAdd_ = true;
    bar.refresh();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    // Exactly one entry: the first key press, while canAdd_ was false, must have left nothing
    // behind.
    ASSERT_TRUE(test::waitFor([&] { return model.calls.size() == std::size_t(1); })) << "model.calls.size()";
    QTest::mouseClick(bar.clearButton(), Qt::LeftButton);
    QTest::mouseClick(bar.inButton(), Qt::LeftButton);
    QTest::mouseClick(bar.outButton(), Qt::LeftButton);
    bar.inField()->setFocus();
    QApplication::processEvents();
    // Typing then replaces the 00:00:02:00 already in the field. "1:30" is read as minutes and
    // seconds, which is the 90 s logged on Return.
    bar.inField()->selectAll();
    QTest::keyClicks(bar.inField(), QStringLiteral("1:30"));
    QTest::keyClick(bar.inField(), Qt::Key_Return);
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    // Comparing the whole list also shows that "start 90" comes once: the click on play after
    // Return does not send the time again.
    EXPECT_EQ(model.calls, (std::vector<std::string> {"add", "clear", "in", "out", "start 90", "play"}));

    model.clips_ = false;
    model.canAdd_ = false;
    bar.refresh();
    EXPECT_FALSE(bar.playButton()->isEnabled());
    EXPECT_FALSE(bar.inField()->isEnabled());
    EXPECT_FALSE(bar.addButton()->isEnabled());
    EXPECT_TRUE(bar.clearButton()->isEnabled());  // a mark is still set
}
