/*
 * Drives a real panel window with a fake model and compares the widgets' texts and states, and the
 * commands they send, with fixed values. The fake answers from plain fields and logs its commands
 * as short lines of text, but a command changes none of those fields. A test therefore sets the
 * state by hand, calls refresh() where the panel has to redraw, then acts on a widget and compares
 * the whole log in order. Ranges appear in the log by their place in the list, counted from 1.
 */
#include "KorvessaCut/ClipListModel.hpp"
#include "KorvessaCut/ClipListPanel.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "WaitFor.hpp"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvessa;

namespace {

// Commands only append to `calls`, so a click on a remove button leaves `cuts_` as it was. A test
// that needs the effect of a command has to write the fields itself.
class Model : public ClipListModel {
public:
    // Order matters: index() and the expected row numbers both come from the position in this
    // vector.
    std::vector<CutRange> cuts_;
    std::optional<QUuid> selected_;
    std::optional<CutEditEdge> editing_;
    bool exporting_ = false, video_ = false, canExport_ = false;
    std::vector<std::string> calls;

    const std::vector<CutRange>& cuts() const override { return cuts_; }
    std::optional<QUuid> selectedCutID() const override { return selected_; }
    std::optional<CutEditEdge> editingEdge() const override { return editing_; }
    bool isExporting() const override { return exporting_; }
    bool hasVideo() const override { return video_; }
    bool canExport() const override { return canExport_; }
    // Adds up the lengths and counts overlapping ranges twice. Ranges 1 to 2.5 and 5 to 8 give 1.5
    // + 3 = 4.5 seconds, the amount the summary text is expected to show as 00:00:04:50.
    double programDuration() const override {
        double sum = 0;
        for (const auto& c : cuts_) sum += c.end - c.start;
        return sum;
    }
    void jumpToCut(const CutRange& cut) override { calls.push_back("jump " + index(cut.id)); }
    void beginEditCut(const CutRange& cut, CutEditEdge edge, bool toggle) override {
        // The word "toggle" is logged only when the flag is set, so "edit 2 start toggle" proves
        // both the edge and that a second click may release it.
        calls.push_back("edit " + index(cut.id) + (edge == CutEditEdge::start ? " start" : " end") + (toggle ? " toggle" : ""));
    }
    void setCutEdgeTime(const QUuid& id, CutEditEdge edge, double s) override {
        // QString::number drops trailing zeros, so an edge set to 4.0 seconds is logged as "4".
        calls.push_back("time " + index(id) + (edge == CutEditEdge::start ? " start " : " end ") + QString::number(s).toStdString());
    }
    void removeCut(const QUuid& id) override { calls.push_back("remove " + index(id)); }
    void removeAllFiles() override { calls.push_back("clear"); }
    void exportExtractParts() override { calls.push_back("parts"); }
    void exportKeepRemainder() override { calls.push_back("rest"); }
    void addFiles(const std::vector<QString>& paths) override {
        std::string line = "add";
        for (const auto& path : paths) line += " " + path.toStdString();
        calls.push_back(line);
    }
    void releaseEdge() override { calls.push_back("release"); }

    // Turns an id into its 1-based place at the moment of the call, so lines logged before and
    // after a change of `cuts_` may number the same range differently. An id that is not in the
    // list gives "?" and makes the log comparison fail.
    std::string index(const QUuid& id) const {
        for (std::size_t i = 0; i < cuts_.size(); ++i)
            if (cuts_[i].id == id) return std::to_string(i + 1);
        return "?";
    }
};

// Member order is part of the setup: `ready` comes first so that the application exists before a
// widget is built, and `model` precedes `panel` because the panel is built on it and has to be
// destroyed before it.
struct Fixture {
    // The comma expression runs both calls for their effect and then yields true, whatever set()
    // returns. The language is fixed here because the tests compare English texts.
    bool ready = (test::ensureApplication(), UserDefaults::standard().set("korvessa.language", std::string("en")), true);
    Model model;
    ClipListPanel panel {model};

    Fixture() {
        panel.resize(320, 700);
        panel.show();
        panel.activateWindow();
        // Focus and typed keys need an active window. A constructor cannot use ASSERT, so a
        // timeout is recorded as a failure but the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&panel, 10000));
    }
};

} // namespace

// Covers the list without ranges in its two forms, before and after a video is open, and then the
// drag and drop that the empty area takes.
TEST(ClipListPanel, EmptyStateExplainsWhatToDoNext) {
    Fixture f;
    EXPECT_TRUE(f.panel.emptyState()->isVisible());
    EXPECT_STREQ(f.panel.emptySymbol(), "film");
    EXPECT_EQ(f.panel.emptyTitle()->text(), QStringLiteral("No video open"));
    EXPECT_EQ(f.panel.emptyBody()->text(), QStringLiteral("Choose the video to cut"));
    // No detail at all is expected next to the section title, not a "0 ranges" text; the zero
    // count belongs to the summary line.
    EXPECT_FALSE(f.panel.sectionLabel()->detail());
    EXPECT_FALSE(f.panel.clearButton()->isVisible());
    EXPECT_EQ(f.panel.summary()->text(), QStringLiteral("0 ranges · 00:00:00:00 removed"));
    EXPECT_FALSE(f.panel.keepPartsButton()->isEnabled());
    EXPECT_FALSE(f.panel.keepRestButton()->isEnabled());
    EXPECT_FALSE(f.panel.deleteButton()->isEnabled());

    // The export buttons follow canExport() and not the number of ranges: `cuts_` is still empty
    // here, yet both have to become enabled.
    f.model.video_ = true;
    f.model.canExport_ = true;
    f.panel.refresh();
    EXPECT_STREQ(f.panel.emptySymbol(), "scissors");
    EXPECT_EQ(f.panel.emptyTitle()->text(), QStringLiteral("No ranges yet"));
    EXPECT_TRUE(f.panel.emptyBody()->text().startsWith(QStringLiteral("Mark In and Out on the timeline")));
    EXPECT_TRUE(f.panel.keepPartsButton()->isEnabled());
    EXPECT_TRUE(f.panel.keepRestButton()->isEnabled());

    // A dragged file shows the hint and opens on drop; a text snippet is refused.
    QMimeData files;
    // The path need not exist, since the fake model only logs it. The events point to this data
    // without owning it, so it has to outlive both of them.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/take.mov"))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(f.panel.emptyState(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(f.panel.dropHint()->isVisible());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(f.panel.emptyState(), &drop);
    EXPECT_FALSE(f.panel.dropHint()->isVisible());
    QMimeData snippet;
    snippet.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &snippet, Qt::LeftButton, {});
    // Starts the event as ignored, so that an accepted state afterwards can only come from a
    // receiver.
    refused.ignore();
    QApplication::sendEvent(f.panel.emptyState(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    // One entry for the file and none for the snippet, which also shows that entering with a drag
    // adds nothing before the drop.
    EXPECT_EQ(f.model.calls, (std::vector<std::string> {"add /tmp/take.mov"}));
}

// Follows two ranges through display, edge editing, typed times, the row menu and removal. The row
// pointers taken at the start are used to the end, so the test also demands that refresh() keeps a
// row's widget for as long as its range exists.
TEST(ClipListPanel, RowsShowTheRangesAndCallTheModel) {
    Fixture f;
    f.model.video_ = true;
    f.model.cuts_ = {CutRange(1, 2.5), CutRange(5, 8)};
    f.panel.refresh();
    auto rows = f.panel.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->numberText(), QStringLiteral("01"));
    EXPECT_EQ(rows[1]->labelText(), QStringLiteral("00:00:05:00 → 00:00:08:00  (−00:00:03:00)"));
    EXPECT_EQ(f.panel.sectionLabel()->detail(), QStringLiteral("2 ranges"));
    // The last field counts hundredths of a second, so 4.5 seconds reads 04:50.
    EXPECT_EQ(f.panel.summary()->text(), QStringLiteral("2 ranges · 00:00:04:50 removed"));
    EXPECT_TRUE(f.panel.clearButton()->isVisible());

    // In/Out buttons: pick the edge, help shows what a second click does.
    EXPECT_EQ(rows[1]->inButton()->toolTip(), QStringLiteral("Go to Start (I)"));
    // The click only logs "edit 2 start toggle". Selection and edge are then set by hand, as a
    // real model would do in answer.
    QTest::mouseClick(rows[1]->inButton(), Qt::LeftButton);
    f.model.selected_ = f.model.cuts_[1].id;
    f.model.editing_ = CutEditEdge::start;
    f.panel.refresh();
    EXPECT_TRUE(rows[1]->inButton()->isActive());
    EXPECT_FALSE(rows[0]->inButton()->isActive());
    EXPECT_EQ(rows[1]->inButton()->toolTip(), QStringLiteral("Click again to release the edge"));
    EXPECT_TRUE(rows[1]->startField()->borderWidth() == 1.5);
    EXPECT_TRUE(f.panel.releaseButton()->isVisible());
    EXPECT_TRUE(f.panel.edgeHint()->isVisible());
    // Logs "release" but leaves `editing_` at start, which the menu checks further down rely on.
    QTest::mouseClick(f.panel.releaseButton(), Qt::LeftButton);

    // A typed end time goes to the model for that range and edge.
    rows[0]->endField()->setFocus();
    // Lets the focus change settle before the text is selected, so that the typed keys replace the
    // old time.
    QApplication::processEvents();
    rows[0]->endField()->selectAll();
    QTest::keyClicks(rows[0]->endField(), QStringLiteral("0:04"));
    f.panel.refresh();  // the row and the typed text survive a redraw
    // Compares pointers: a rebuilt row would lose both the focus and the half-typed text.
    EXPECT_EQ(f.panel.rows()[0], rows[0]);
    EXPECT_EQ(rows[0]->endField()->text(), QStringLiteral("0:04"));
    // Return hands the time over: "0:04" is 0 minutes and 4 seconds, logged as "time 1 end 4".
    QTest::keyClick(rows[0]->endField(), Qt::Key_Return);

    // A click on the row itself, outside its controls.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(rows[0]->width() - 4, 4));
    EXPECT_EQ(f.model.calls, (std::vector<std::string> {"edit 2 start toggle", "release", "time 1 end 4", "jump 1"}));

    // Menu: the release item only on the selected row while an edge is edited.
    const auto shown = [](const ClipRow* row, const char* key) {
        // A key that the menu does not list counts as not shown, the same as a hidden item.
        for (const auto& [k, visible] : row->menuItems())
            if (std::string_view(k) == key) return visible;
        return false;
    };
    EXPECT_TRUE(shown(rows[1], "release"));
    EXPECT_FALSE(shown(rows[0], "release"));
    EXPECT_TRUE(shown(rows[0], "remove"));
    f.model.editing_.reset();
    // There is no refresh() after the edge is cleared, so menuItems() has to ask the model each
    // time it is called.
    EXPECT_FALSE(shown(rows[1], "release"));
    f.model.calls.clear();
    rows[1]->runMenuItem("remove");
    rows[0]->runMenuItem("badge.end.tip");
    EXPECT_EQ(f.model.calls, (std::vector<std::string> {"remove 2", "edit 1 end toggle"}));

    // A removed range takes its row with it; numbers follow the list.
    f.model.cuts_.erase(f.model.cuts_.begin());
    // Only rows[1] may be used from here on, as the widget behind rows[0] went with its range. The
    // surviving widget moves from place 2 to place 1 and has to show the new number.
    f.panel.refresh();
    ASSERT_EQ(f.panel.rows().size(), 1u);
    EXPECT_EQ(f.panel.rows()[0], rows[1]);
    EXPECT_EQ(f.panel.rows()[0]->numberText(), QStringLiteral("01"));
}

TEST(ClipListPanel, FooterButtonsFollowSelectionExportAndTheShortcut) {
    Fixture f;
    f.model.video_ = true;
    // A hundred ranges of half a second reach the three-digit numbers: two digits are the minimum
    // width, not a limit.
    for (int i = 0; i < 100; ++i) f.model.cuts_.push_back(CutRange(i, i + 0.5));
    f.panel.refresh();
    const auto rows = f.panel.rows();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows[8]->numberText(), QStringLiteral("09"));
    EXPECT_EQ(rows[9]->numberText(), QStringLiteral("10"));
    EXPECT_EQ(rows[99]->numberText(), QStringLiteral("100"));

    EXPECT_FALSE(f.panel.deleteButton()->isEnabled());
    // Keys go to the window and not to a widget, so they pass through shortcut handling as real
    // ones do.
    QTest::keyClick(f.panel.windowHandle(), Qt::Key_E, Qt::ControlModifier);  // disabled: nothing
    f.model.selected_ = f.model.cuts_[3].id;
    f.model.canExport_ = true;
    f.panel.refresh();
    EXPECT_TRUE(f.panel.deleteButton()->isEnabled());
    QTest::mouseClick(f.panel.deleteButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel.keepPartsButton(), Qt::LeftButton);
    rows[0]->startField()->setFocus();  // also while a time is being typed
    QApplication::processEvents();
    QTest::keyClick(f.panel.windowHandle(), Qt::Key_E, Qt::ControlModifier);  // the button shows its press, then clicks
    // The third entry, "rest", arrives some time after the key. Without this wait the click on the
    // clear button could be logged before it and break the expected order.
    ASSERT_TRUE(test::waitFor([&] { return f.model.calls.size() == std::size_t(3); })) << "f.model.calls.size()";
    QTest::mouseClick(f.panel.clearButton(), Qt::LeftButton);
    EXPECT_EQ(f.model.calls, (std::vector<std::string> {"remove 4", "parts", "rest", "clear"}));

    // A selection and canExport() are still set, so only the running export can account for the
    // four disabled buttons.
    f.model.exporting_ = true;
    f.panel.refresh();
    for (QPushButton* button : {f.panel.clearButton(), f.panel.deleteButton(), f.panel.keepPartsButton(), f.panel.keepRestButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
}

// Files dragged over the empty list: the hint is a raised capsule outlined in the accent, with
// the document-arrow symbol before its text.
TEST(ClipListPanel, TheDropHintIsAnOutlinedCapsuleWithItsSymbol) {
    Fixture f;
    f.model.video_ = true;
    f.panel.refresh();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/take.mov"))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, {});
    // The hint is shown only during a drag, so the event has to come before anything is measured.
    QApplication::sendEvent(f.panel.emptyState(), &enter);
    ASSERT_TRUE(f.panel.dropHint()->isVisible());
    QWidget* hint = f.panel.dropHint();
    const auto labels = hint->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->property("cutSymbol").toString(), QStringLiteral("arrow.down.doc"));
    EXPECT_FALSE(labels[0]->pixmap().isNull());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Drop to add to the program"));
    EXPECT_GE(hint->width(), labels[0]->width() + labels[1]->width() + 6 + 20);

    const QImage shown = f.panel.emptyState()->grab().toImage();
    // The hint's geometry is relative to its parent. Using it as image coordinates needs the hint
    // to be a direct child of the grabbed widget and the image to have one pixel per unit.
    const QRect r = hint->geometry();
    const QColor behind = shown.pixelColor(r.left() - 3, r.center().y());
    // A rounded corner leaves the outermost pixel unpainted, so it has to match the background
    // sampled three pixels to the left of the hint.
    EXPECT_EQ(shown.pixelColor(r.topLeft()), behind) << "the hint's corner is not rounded";
    const QColor edge = shown.pixelColor(r.center().x(), r.top());
    const QColor accent = CutTheme::accent(f.panel.palette());
    ASSERT_GT(accent.blue(), accent.red() + 80);  // the check below reads the accent's blue
    // Asks for a smaller lead of blue over red than the accent itself has, which leaves room for
    // the outline being blended with its surroundings.
    EXPECT_GT(edge.blue(), edge.red() + 40) << "the top edge is not outlined in the accent";
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(f.panel.emptyState(), &drop);
}
