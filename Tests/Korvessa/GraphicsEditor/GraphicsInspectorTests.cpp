// The graphics desk's inspector on a private X server over a real graphics store: the unit-by-
// unit length entry, and the text style section, whose every edit is one merged undo step that
// reaches the store and the program's picture of the layer.

#include "Korvessa/SceneEditor/DeskAnswers.hpp"
#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/CountdownInspector.hpp"
#include "Korvessa/GraphicsEditor/DurationInput.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "Korvessa/GraphicsEditor/MotionImageInspector.hpp"
#include "Korvessa/GraphicsEditor/RotationInspector.hpp"
#include "Korvessa/GraphicsEditor/TextStyleInspector.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QTest>

#include "Korvessa/StudioKit/SystemColors.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include <gtest/gtest.h>

#include <chrono>

#include "SoundFiles.hpp"

#include <cstdlib>
#include <fstream>

namespace korvessa::test {
namespace {

using graphicseditor::BackgroundInspector;
using graphicseditor::CountdownInspector;
using graphicseditor::DurationInput;
using graphicseditor::LayerTextInspector;
using graphicseditor::MotionImageInspector;
using graphicseditor::RotationInspector;
using graphicseditor::TextStyleInspector;
using graphicseditor::TransitionInspector;
using Unit = ShowCountdownUnit;

// Drives the graphics inspector's sections through their Qt widgets and checks what ends up in a
// ShowGraphicsStore. TextStyleTest builds the store, the desk and a host window; the fixtures for
// layer text, countdown and background derive from it, and those for transitions and shaders
// derive from the background one. A test acts on a control, reads the stored layer or background
// back, and compares the counters steps and merged, which split the desk's change signals by their
// coalesce flag. Derived fixtures run the base SetUp first and zero both counters last, because
// setting up also changes the store. File dialogs are replaced by a preset answer, and alerts are
// found by object name while the event loop runs.
void startApplication() {
    DispatchQueue::bindMainThread();
    ensureApplication();
}

// Collects the displayed text rather than the numeric values, so leading zeros take part in a
// comparison. The order is that of boxes(), with the largest configured unit first.
std::vector<QString> texts(const DurationInput& input) {
    std::vector<QString> out;
    for (const QLineEdit* box : input.boxes()) out.push_back(box->text());
    return out;
}

// The first box carries the whole length, so its limit is 366 days in its own unit: 366 * 24 =
// 8784 hours, * 60 = 527040 minutes, * 60 = 31622400 seconds. A later box only holds the remainder
// of the unit before it, so hours stop at 23 and the others at 59. The digit count is the length
// of the limit written out, for example 6 for 527040.
TEST(DurationInputTable, LimitsAndDigitsFollowTheUnitAndItsPlace) {
    struct Row {
        Unit unit;
        bool first;
        std::int64_t limit;
        int digits;
    };
    // The last row puts days in a later place, where it is expected to take the general limit of
    // 59 and not the 366 of a first box.
    for (const Row& r : {Row {Unit::days, true, 366, 3}, Row {Unit::hours, true, 8784, 4}, Row {Unit::minutes, true, 527040, 6},
                         Row {Unit::seconds, true, 31622400, 8}, Row {Unit::hours, false, 23, 2}, Row {Unit::minutes, false, 59, 2},
                         Row {Unit::seconds, false, 59, 2}, Row {Unit::days, false, 59, 2}}) {
        EXPECT_EQ(DurationInput::limit(r.unit, r.first), r.limit) << static_cast<int>(r.unit) << r.first;
        EXPECT_EQ(DurationInput::digits(r.unit, r.first), r.digits) << static_cast<int>(r.unit) << r.first;
    }
}

// Holds one DurationInput in a window of its own. The changes counter goes up with each onChange,
// which lets a test tell a reported commit from a silent one. The input is a plain pointer that
// the fixture never deletes.
class DurationInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startApplication(); }
    void SetUp() override {
        window = std::make_unique<QWidget>();
        input = new DurationInput(window.get());
        counting = input->onChange.connect([this] { ++changes; });
        window->show();
        // Qt gives keyboard focus only to widgets in the active window. Without the wait below,
        // the hasFocus() checks and the moves from box to box would depend on how fast the window
        // system answers.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Selects the old text first so that the keys replace it instead of adding to it. No Return is
    // sent, so a test that needs the typed value committed has to press it or call
    // commitEditing(). The box index is not checked.
    void type(int box, const QString& keys) {
        QLineEdit* edit = input->boxes()[box];
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, keys);
    }
    std::unique_ptr<QWidget> window;
    DurationInput* input = nullptr;
    int changes = 0;
    Connection counting;
};

// Covers how seconds are spread over the boxes: 5400 is 1 h 30 min, 90000 stays 25 hours because
// the first box does not wrap into days, and 3725 is 62 * 60 + 5. The length is rounded before it
// is split, so 59.5 becomes 1:00 and not 0:60, and a negative length shows as zero. The first box
// has no leading zero; later ones are padded to two digits.
TEST_F(DurationInputTest, ALengthIsSplitIntoItsUnitsWithoutReporting) {
    struct Row {
        std::vector<Unit> units;
        double seconds;
        std::vector<QString> shown;
    };
    const std::vector<Unit> hms {Unit::hours, Unit::minutes, Unit::seconds}, ms {Unit::minutes, Unit::seconds};
    for (const Row& r : {Row {hms, 5400, {"1", "30", "00"}}, Row {hms, 90000, {"25", "00", "00"}}, Row {ms, 3725, {"62", "05"}},
                         Row {ms, 59.5, {"1", "00"}}, Row {ms, -20, {"0", "00"}}}) {
        input->configure(r.units, r.seconds);
        EXPECT_EQ(texts(*input), r.shown) << r.seconds;
    }
    // Filling the boxes from code must stay silent, since a refill that reported a change would be
    // written back as if the operator had typed it.
    EXPECT_EQ(changes, 0);
    // The same units keep their boxes; others rebuild them.
    const QLineEdit* firstBox = input->boxes()[0];
    input->configure(ms, 10);
    // The comparison is by address: the same widget has to survive, not merely an equal text.
    EXPECT_EQ(input->boxes()[0], firstBox);
    input->configure(hms, 10);
    ASSERT_EQ(input->boxes().size(), 3u);
    // The labels run parallel to the boxes, so index 1 is the caption of the middle box, which is
    // minutes once hours are shown.
    EXPECT_EQ(input->unitLabels()[1]->text(), QString::fromStdString(L10n::t("countdown.unit.minutes")));
}

// Follows typed text through its three stages: characters are filtered and limited in number while
// typing, the value is clamped on commit, and onChange fires only if the committed value differs
// from the one before.
TEST_F(DurationInputTest, TypedBoxesAreFilteredClampedAndReportedOnCommit) {
    input->configure({Unit::minutes, Unit::seconds}, 0);
    QLineEdit* minutes = input->boxes()[0];
    QLineEdit* seconds = input->boxes()[1];

    // Two digits in a later box normally move the focus on, but this is the last box. Return is
    // sent straight to it and clamps 75 to 59.
    type(1, "75");
    QTest::keyClick(seconds, Qt::Key_Return);
    EXPECT_EQ(seconds->text(), "59") << "a later box holds at most 59";
    EXPECT_EQ(changes, 1);

    // Eight keys are sent but only six are accepted, since 527040 has six digits. The result
    // 999999 is still over the limit, and the clamp to 527040 waits for Return.
    type(0, "99999999");
    EXPECT_EQ(minutes->text(), "999999") << "the first box takes the digits of its limit";
    QTest::keyClick(minutes, Qt::Key_Return);
    EXPECT_EQ(minutes->text(), "527040");
    EXPECT_EQ(changes, 2);

    QTest::keyClick(minutes, Qt::Key_Return);
    EXPECT_EQ(changes, 2) << "committing an unchanged box reports nothing";

    // The letter is dropped and typing goes on, so 1x2 gives 12. Two digits do not move the focus
    // here, because a first box may need more of them.
    type(0, "1x2");
    EXPECT_EQ(minutes->text(), "12");
    EXPECT_TRUE(minutes->hasFocus()) << "the first box never moves on by itself";

    // The units change here, which rebuilds the boxes. The pointers taken at the top of the test
    // must not be used after this line, so the boxes are fetched again each time.
    input->configure({Unit::hours, Unit::minutes, Unit::seconds}, 5 * 3600);
    type(1, "1x2");
    EXPECT_EQ(input->boxes()[1]->text(), "12");
    EXPECT_TRUE(input->boxes()[2]->hasFocus()) << "two digits in a later box move on";

    // Taken after the move out of the minutes box, so whatever that move reported is not part of
    // the count that follows.
    const int before = changes;
    input->boxes()[2]->clear();
    QTest::keyClick(input->boxes()[2], Qt::Key_Return);
    EXPECT_EQ(input->boxes()[2]->text(), "00");
    input->boxes()[0]->setFocus();
    input->boxes()[0]->clear();
    // Commits the box being edited without a key press. The hours go from 5 to 0, which is the one
    // change the last check counts.
    input->commitEditing();
    EXPECT_EQ(input->boxes()[0]->text(), "0") << "an emptied first box commits as 0";
    EXPECT_EQ(input->values(), (std::vector<std::int64_t> {0, 12, 0}));
    EXPECT_EQ(changes, before + 1) << "the emptied seconds box was 0 already; the emptied hours box reports once";
}

// Arrow keys change only their own box: at 0:59 an up step stays at 59 instead of becoming 1:00.
// Unlike a commit, a step reports even when the value did not move, so the first up key already
// counts as one change.
TEST_F(DurationInputTest, ArrowsStepWithoutCarryAndWalkBetweenBoxes) {
    input->configure({Unit::minutes, Unit::seconds}, 59);
    QLineEdit* seconds = input->boxes()[1];
    seconds->setFocus();
    QTest::keyClick(seconds, Qt::Key_Up);
    EXPECT_EQ(seconds->text(), "59");
    EXPECT_EQ(input->boxes()[0]->text(), "0") << "no carry into minutes";
    EXPECT_EQ(changes, 1) << "a step at the limit still reports";
    QTest::keyClick(seconds, Qt::Key_Down);
    EXPECT_EQ(seconds->text(), "58");
    EXPECT_EQ(changes, 2);

    // The step leaves the box's text selected: left arrow walks to the previous box.
    QTest::keyClick(seconds, Qt::Key_Left);
    EXPECT_TRUE(input->boxes()[0]->hasFocus());
    // In a box with the caret inside, the arrow moves the caret.
    QLineEdit* minutes = input->boxes()[0];
    // Setting the text and the caret from code leaves nothing selected, so the arrow key edits
    // inside the box. The caret goes from 1 to 2, the end of 12, and only the next right arrow
    // leaves for the seconds box.
    minutes->setText("12");
    minutes->setCursorPosition(1);
    QTest::keyClick(minutes, Qt::Key_Right);
    EXPECT_TRUE(minutes->hasFocus());
    EXPECT_EQ(minutes->cursorPosition(), 2);
    QTest::keyClick(minutes, Qt::Key_Right);
    EXPECT_TRUE(seconds->hasFocus());
}

TEST(TextStyleTable, TheNearestDirectionWinsAndTheEarlierOneOnATie) {
    for (const auto& [angle, index] : std::vector<std::pair<double, int>> {{0, 0}, {90, 1}, {45, 2}, {-45, 3}, {60, 2}, {67.5, 1},
                                                                         {22.5, 0}, {-90, 3}, {180, 1}})
        EXPECT_EQ(TextStyleInspector::nearestDirection(angle), index) << angle;
}

// The half grey checks the rounding of a fractional channel: 0.5 becomes 128, which is 80 in hex.
// An invalid QColor has to become white even though Qt reports its channels as black. The HSV row
// shows that a colour in another model is converted to RGB first.
TEST(InspectorKitTable, ColoursBecomeSixUpperCaseHexDigits) {
    for (const auto& [color, hex] : std::vector<std::pair<QColor, std::string>> {{QColor(255, 0, 16), "FF0010"},
                                                                               {QColor::fromRgbF(0.5, 0.5, 0.5), "808080"},
                                                                               {QColor(), "FFFFFF"},
                                                                               {QColor::fromHsv(120, 255, 255), "00FF00"}})
        EXPECT_EQ(graphicseditor::hexOf(color), hex);
}

// Base fixture with one text layer, "Evening news", in set s1, selected and free of entrance
// motion. Preferences, graphics and set-aside files live in a temporary folder made for each test,
// and time stands still until a test moves the clock member.
class TextStyleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startApplication(); }
    void SetUp() override {
        folder = makeTempDir("graphicsinspector");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        ShowGraphicsStore::Options options;
        options.defaults = defaults.get();
        options.folder = folder / "Graphics";
        options.asideFolder = folder / "aside";
        // The store asks the fixture for the time, so a test moves it by assigning to clock and
        // needs no real waiting.
        options.now = [this] { return clock; };
        // Work the store asks to have done later is dropped. Tests therefore see only what happens
        // at once, and no late callback can run into a fixture that is already torn down.
        options.after = [](double, std::function<void()>) {};
        options.observeImports = false;
        store = std::make_unique<ShowGraphicsStore>(options);
        ShowGraphicRaster::attach(*store);
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        desk->setID = "s1";
        desk->canvasSize = {1280, 720};
        // The conditional picks one of the two counters and the increment applies to that one. A
        // change that may merge into the previous undo step counts in merged, any other in steps.
        deskLinks += desk->onWillChange.connect([this](bool coalesce) { (coalesce ? merged : steps)++; });
        host = std::make_unique<QWidget>();
        host->resize(1280, 540);
        QWidget* canvas = desk->canvas()->view();
        canvas->setParent(host.get());
        canvas->setGeometry(0, 0, 960, 540);
        QWidget* inspector = desk->inspectorView();
        inspector->setParent(host.get());
        inspector->setGeometry(960, 0, 320, 540);
        // Controls are checked with isVisible(), which is false for any child of a window that is
        // not shown, so the host has to be on screen before a test starts.
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        desk->setActive(true);
        desk->addText();
        desk->commitEditing();  // the new title opens typed into; Escape closes it
        id = desk->selectedID;
        desk->change(id, [](ShowGraphic& g) {
            g.title = "Evening news";
            // Brings the word list in line with the new title. Tests below index the spans and
            // rely on there being one for "Evening" and one for "news".
            g.syncSpans();
            g.animation = ShowGraphicMotion::none;
            g.norm = {0.1, 0.1, 0.5, 0.2};
        });
        // Adding and preparing the layer has already raised the counters, so they start from zero
        // only here.
        steps = merged = 0;
        section = desk->inspector().textStyle;
    }
    // Both views belong to the desk but were placed inside the host window. Qt deletes the
    // children of a destroyed widget, so they have to be taken out before the host goes; otherwise
    // the desk would be left holding deleted widgets.
    void TearDown() override {
        desk->canvas()->view()->setParent(nullptr);
        desk->inspectorView()->setParent(nullptr);
        host.reset();
    }
    // Returns a copy of the stored layer, read afresh at each call, so a value kept in a test does
    // not follow later edits. If the layer is missing, a default ShowGraphic comes back and the
    // caller's comparison fails instead of the test crashing.
    ShowGraphic layer() const {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == id) return g;
        return {};
    }
    // Returns the image of the first overlay in a snapshot of the set, or a null image when there
    // are no overlays. It stands for the tested layer only as long as that layer comes first.
    QImage programPicture() {
        const auto frame = store->snapshot("s1", {}, desk->canvasSize, {0, 0, 1280, 720}, true);
        return frame.overlays.empty() ? QImage() : frame.overlays.front().image;
    }
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(). The
    // helper does both, so handlers connected to activated run as they would after a click.
    static void choose(QComboBox* popup, int index) {
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    // Members are destroyed in the reverse of this order, so the desk goes before the store it
    // refers to, and the store before the preferences whose raw pointer it was given. Keep the
    // three in this order.
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    Connections deskLinks;
    std::unique_ptr<QWidget> host;
    TextStyleInspector* section = nullptr;
    std::string id;
    int steps = 0, merged = 0;
    // The time the store reads through its now option, in seconds. It moves only when a test
    // assigns to it.
    double clock = 0;
};

TEST_F(TextStyleTest, EachControlWritesItsFieldOnceAsOneMergedStepThatTheProgramShows) {
    ASSERT_TRUE(section->isVisible());
    const QImage plain = programPicture();
    // Stops the test if nothing was drawn. The later check that the picture changed would mean
    // little against an empty image.
    ASSERT_FALSE(plain.isNull());

    // A box is chosen first because the colour, opacity and padding rows below act on controls
    // that belong to a box.
    choose(section->textBox, 1);
    EXPECT_EQ(layer().textLook.box, ShowTextBox::solid);
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(section->boxOpacity->isVisible()) << "box controls show for a box";
    EXPECT_FALSE(section->boxBlur->isVisible()) << "blur is for glass only";
    EXPECT_NE(programPicture(), plain) << "the program draws the box";

    // Each control changes its own field only, once.
    struct Row {
        // One control per row: act moves it and holds tells whether the stored look has the new
        // value. The rows run in order on the same layer and build on each other.
        const char* what;
        std::function<void()> act;
        std::function<bool(const ShowTextLook&)> holds;
    };
    const std::vector<Row> rows {
        {"box colour", [&] { section->boxColor1->choose(QColor(255, 0, 0)); }, [](const ShowTextLook& l) { return l.boxHex == "FF0000"; }},
        {"opacity", [&] { section->boxOpacity->slide(0.5); }, [](const ShowTextLook& l) { return std::abs(l.boxOpacity - 0.5) < 1e-9; }},
        {"padding", [&] { section->boxPadding->slide(30); }, [](const ShowTextLook& l) { return std::abs(l.padding - 30) < 1e-9; }},
        {"outline", [&] { section->outlineWidth->slide(3); }, [](const ShowTextLook& l) { return std::abs(l.outline - 3) < 1e-9; }},
        {"fill", [&] { choose(section->textFill, 1); }, [](const ShowTextLook& l) { return l.fill == ShowTextFill::gradient; }},
        {"direction", [&] { choose(section->textDirection, 3); }, [](const ShowTextLook& l) { return l.angle == -45; }},
    };
    for (const Row& row : rows) {
        const ShowTextLook before = layer().textLook;
        const int was = merged;
        row.act();
        const ShowTextLook after = layer().textLook;
        EXPECT_TRUE(row.holds(after)) << row.what;
        EXPECT_EQ(merged, was + 1) << row.what;
        // Copies the look after the edit and puts the six fields covered by the rows back to their
        // earlier values. Whatever still differs from the look before is a field that no row is
        // meant to write.
        ShowTextLook others = after;
        others.boxHex = before.boxHex;
        others.boxOpacity = before.boxOpacity;
        others.padding = before.padding;
        others.outline = before.outline;
        others.fill = before.fill;
        others.angle = before.angle;
        EXPECT_EQ(others, before) << row.what << " touched another field";
    }
    EXPECT_TRUE(section->outlineColor->isEnabled()) << "an outline enables its colour";
    EXPECT_EQ(steps, 0);

    // A reload refills the controls and writes nothing.
    const int was = merged;
    // Refilling the controls sets their values from code. If that were taken for an edit, every
    // reload would add an undo step, so the merged count has to stay as it was while the menu and
    // the padding slider keep their stored values.
    desk->reload();
    desk->select(id);
    EXPECT_EQ(merged, was);
    EXPECT_EQ(section->textBox->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(section->boxPadding->value(), 30);
}

TEST_F(TextStyleTest, GlassEdgesAThickBoxOnceAndSlidersWriteWithinTheirRange) {
    // Stores two values outside what the sliders can show, a corner of 200 above the maximum of
    // 120 and a blur of 1 below the minimum of 2, to see how the next edit treats them.
    desk->change(id, [](ShowGraphic& g) {
        g.textLook.box = ShowTextBox::solid;
        g.textLook.boxOpacity = 0.85;
        g.textLook.corner = 200;
        g.textLook.blur = 1;
    });
    desk->select(id);
    EXPECT_DOUBLE_EQ(section->boxCorner->value(), 120) << "the corner slider shows its maximum";

    // Going from a solid box to glass also thins it: the opacity falls from 0.85 to 0.18 and a
    // border of 1.5 appears. The same edit writes back what the sliders show, which turns the
    // stored corner of 200 into 120.
    choose(section->textBox, 3);
    ShowTextLook look = layer().textLook;
    EXPECT_EQ(look.box, ShowTextBox::glass);
    EXPECT_DOUBLE_EQ(look.boxOpacity, 0.18);
    EXPECT_DOUBLE_EQ(look.border, 1.5);
    EXPECT_EQ(look.borderHex, "E2E8F0");
    EXPECT_DOUBLE_EQ(look.corner, 120) << "the next change writes the shown corner back";
    EXPECT_GE(look.blur, 2) << "blur is never written below its minimum";
    // The sliders must show the adjusted values too, because the next edit writes back what they
    // show.
    EXPECT_DOUBLE_EQ(section->boxOpacity->value(), 0.18);
    EXPECT_DOUBLE_EQ(section->boxBorder->value(), 1.5);
    EXPECT_TRUE(section->boxBlur->isVisible());

    // Glass again, then a thicker border: the glass adjustment is not made twice.
    section->boxOpacity->slide(0.7);
    choose(section->textBox, 3);
    // The box was already glass when the item was chosen again, so the operator's 0.7 stays and is
    // not thinned to 0.18 a second time.
    EXPECT_DOUBLE_EQ(layer().textLook.boxOpacity, 0.7);
}

// Takes the preset menu through three kinds of layer: text is restyled together with its words, a
// countdown takes the look but keeps its rectangle, and a picture refuses the edit.
TEST_F(TextStyleTest, PresetsRestyleTextAndCountdownsAndPicturesAreLeftAlone) {
    const Rect placed = layer().norm;
    choose(section->textPreset, 0);
    EXPECT_EQ(merged + steps, 0) << "the title item does nothing";

    // Item 0 of the menu is its title, so a preset sits one place after its enum value.
    const int neon = static_cast<int>(ShowTextPreset::neon) + 1;
    choose(section->textPreset, neon);
    ShowGraphic styled = layer();
    ShowGraphic expected = styled;
    // The preset is applied once more to a copy of the styled layer. The look must come out
    // unchanged, which shows that the menu stored the same look that apply() produces.
    ShowTextPresets::apply(ShowTextPreset::neon, expected);
    EXPECT_EQ(styled.textLook, expected.textLook);
    EXPECT_EQ(styled.colorHex, ShowTextPresets::textColor(ShowTextPreset::neon));
    for (const ShowTextSpan& span : styled.spans) EXPECT_EQ(span.colorHex, styled.colorHex);
    EXPECT_EQ(section->textPreset->currentIndex(), 0) << "the menu returns to its title";
    EXPECT_EQ(merged, 1);

    // A countdown takes the preset as it is: no runs rebuilt, no box fitted.
    desk->addWidget(ShowWidgetKind::countdown);
    // This local name hides the fixture's clock member for the rest of the test; here it is the id
    // of the countdown widget and not a time.
    const std::string clock = desk->selectedID;
    ASSERT_NE(clock, id);
    const auto countdown = [&] {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == clock) return g;
        return ShowGraphic {};
    };
    // The rectangle is made very small on purpose. Had the preset fitted the box to its contents,
    // the comparison of the rectangle below would show it.
    desk->change(clock, [](ShowGraphic& g) { g.norm = {0.6, 0.6, 0.05, 0.05}; });
    ASSERT_TRUE(section->isVisible());
    choose(section->textPreset, static_cast<int>(ShowTextPreset::gold) + 1);
    EXPECT_EQ(countdown().textLook, ShowTextPresets::look(ShowTextPreset::gold));
    EXPECT_EQ(countdown().norm, (Rect {0.6, 0.6, 0.05, 0.05}));
    EXPECT_EQ(layer().norm.width, placed.width) << "the text layer was not touched";

    // A picture layer has no text style: the section hides, and a control changes nothing.
    ShowGraphic picture;
    picture.id = "picture";
    picture.kind = ShowGraphicKind::image;
    desk->insert({picture}, true);
    EXPECT_FALSE(section->isVisible());
    const ShowSetGraphics before = store->graphics("s1");
    const int was = merged;
    // The controls are moved directly although their section is hidden. The edit has to be refused
    // because of the layer's kind, not merely because nobody can reach the control.
    section->boxOpacity->slide(0.3);
    choose(section->textBox, 2);
    EXPECT_EQ(merged, was);
    EXPECT_EQ(store->graphics("s1").overlays, before.overlays);
}

// Changing the language fills the menus with new texts. The chosen indexes must survive that, and
// the refill must not count as an edit.
TEST_F(TextStyleTest, ALanguageChangeKeepsTheChosenItems) {
    choose(section->textBox, 2);
    choose(section->textFill, 1);
    const int was = merged;
    AppLanguage::setCurrent(AppLanguage::de);
    section->applyLanguage();
    EXPECT_EQ(section->textBox->currentIndex(), 2);
    EXPECT_EQ(section->textFill->currentIndex(), 1);
    EXPECT_EQ(section->textPreset->currentIndex(), 0);
    EXPECT_EQ(section->textPreset->count(), ShowTextPresets::count + 1);
    EXPECT_EQ(section->textBox->itemText(0).toStdString(), L10n::t("graphics.box.none"));
    EXPECT_EQ(merged, was);
    // The language is a setting of the whole process, so it is put back to English; tests that run
    // later compare against English texts.
    AppLanguage::setCurrent(AppLanguage::en);
    section->applyLanguage();
}

// The layer's section opens with its heading and the layer's own title; with nothing selected
// the background's heading shows instead. Headings are capitals, captions the small secondary
// ink, and both follow the language.
TEST_F(TextStyleTest, SectionsOpenWithTheirHeadingsAndTheLayersTitle) {
    graphicseditor::GraphicsInspector& inspector = desk->inspector();
    // Looks the text up at each call, so after a language change the same helper gives the
    // expected heading in the new language.
    const auto upper = [](const char* key) { return QString::fromStdString(L10n::t(key)).toUpper(); };
    EXPECT_TRUE(inspector.layerHeading->isVisible());
    EXPECT_EQ(inspector.layerHeading->text(), upper("graphics.layer"));
    EXPECT_TRUE(inspector.layerKind->isVisible());
    EXPECT_EQ(inspector.layerKind->text().toStdString(), ShowTextFitting::layerTitle(layer()));
    EXPECT_FALSE(inspector.backgroundHeading->isVisible());
    EXPECT_TRUE(inspector.layerHeading->font().bold());
    const QColor secondary = SystemColors::secondaryLabel().resolve(inspector.layerHeading);
    EXPECT_EQ(inspector.layerHeading->palette().color(QPalette::WindowText), secondary);
    // This caption is reached by its text, since the test takes it from the children of the
    // inspector and not from a member. If several labels carry the same text, the last one found
    // is used.
    QLabel* rotation = nullptr;
    for (QLabel* label : inspector.findChildren<QLabel*>())
        if (label->text().toStdString() == L10n::t("graphics.rotation")) rotation = label;
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->font().pointSize(), 11);
    EXPECT_EQ(rotation->palette().color(QPalette::WindowText), secondary) << "a caption in the secondary ink";

    // An empty id stands for no selection, which swaps the layer's sections for those of the
    // background.
    desk->select("");
    EXPECT_FALSE(inspector.layerHeading->isVisible());
    EXPECT_FALSE(inspector.layerKind->isVisible());
    EXPECT_TRUE(inspector.backgroundHeading->isVisible());
    EXPECT_EQ(inspector.backgroundHeading->text(), upper("graphics.background"));
    AppLanguage::setCurrent(AppLanguage::de);
    desk->applyLanguage();
    EXPECT_EQ(inspector.backgroundHeading->text(), upper("graphics.background"));
    AppLanguage::setCurrent(AppLanguage::en);
    desk->applyLanguage();
}

// Adds the layer text section to the base fixture and gives the layer known values: 48 pixels,
// white, with the second word red, so a test can tell a word's own style from the layer's.
class LayerTextTest : public TextStyleTest {
protected:
    void SetUp() override {
        TextStyleTest::SetUp();
        panel = desk->inspector().layerText;
        desk->change(id, [](ShowGraphic& g) {
            g.norm = {0.6, 0.3, 0.3, 0.15};
            g.fontSize = 48;
            g.colorHex = "FFFFFF";
            // Words made afresh at this size (new text is sized for the picture).
            g.spans.clear();
            g.syncSpans();
            g.spans[1].colorHex = "FF0000";
        });
        // The change above went through the desk and was counted, so the counters are cleared
        // again.
        steps = merged = 0;
    }
    // Imitates typing and leaving the field. setText() clears the modified flag of a QLineEdit, so
    // it is set by hand for a handler that ignores untouched fields, and editingFinished is
    // emitted because no real focus change takes place.
    static void typeInto(QLineEdit* field, const QString& text) {
        field->setText(text);
        field->setModified(true);
        emit field->editingFinished();
    }
    LayerTextInspector* panel = nullptr;
};

// The size field sets the layer and scales the words by the ratio of new to old size: 96 / 48 = 2,
// so words of 48 become 96. Colours of single words stay.
TEST_F(LayerTextTest, TextFieldsWriteTheLayerAndTheSizeScalesEveryWord) {
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->titleField->text(), "Evening news");
    typeInto(panel->sizeField, "96");
    ShowGraphic g = layer();
    EXPECT_DOUBLE_EQ(g.fontSize, 96);
    for (const ShowTextSpan& span : g.spans) EXPECT_DOUBLE_EQ(span.fontSize, 96) << span.text;
    EXPECT_EQ(g.spans[1].colorHex, "FF0000") << "words keep their own colour";
    EXPECT_EQ(merged, 1);

    struct Row {
        QLineEdit* field;
        QString typed;
        std::function<bool(const ShowGraphic&)> holds;
    };
    // The rows cover a decimal comma, text that is no number, and a longer title. "big" leaves the
    // size at 96 and "soon" ends as a gap of 0. The added word "tonight" becomes a third span at
    // 96 while the second keeps its red.
    const std::vector<Row> rows {
        {panel->holdField, "2,5", [](const ShowGraphic& l) { return l.holdSeconds == 2.5; }},
        {panel->gapField, "soon", [](const ShowGraphic& l) { return l.gapSeconds == 0; }},
        {panel->sizeField, "big", [](const ShowGraphic& l) { return l.fontSize == 96; }},
        {panel->titleField, "Evening news tonight", [](const ShowGraphic& l) {
             return l.spans.size() == 3 && l.spans[1].colorHex == "FF0000" && l.spans[2].fontSize == 96;
         }},
    };
    for (const Row& r : rows) {
        typeInto(r.field, r.typed);
        EXPECT_TRUE(r.holds(layer())) << r.typed.toStdString();
    }

    // A layer below 8 pixels scales from 8.
    desk->change(id, [](ShowGraphic& l) {
        l.fontSize = 5;
        for (ShowTextSpan& span : l.spans) span.fontSize = 10;
    });
    desk->select(id);
    typeInto(panel->sizeField, "16");
    // The old size of 5 counts as 8, so the factor is 16 / 8 = 2 and a word of 10 becomes 20.
    // Dividing by the stored 5 would have given 32.
    EXPECT_DOUBLE_EQ(layer().spans[0].fontSize, 20);
}

TEST_F(LayerTextTest, ColoursFontsAndWordsKeepWhatTheOperatorDidNotChange) {
    panel->overlayBarColor->choose(QColor(0, 0, 255));
    EXPECT_EQ(layer().barHex, "0000FF");
    EXPECT_EQ(layer().spans[1].colorHex, "FF0000") << "a bar colour keeps the words' colours";
    // Unlike the bar colour, the text colour is meant for the whole layer and overwrites the red
    // of the second word as well.
    panel->overlayTextColor->choose(QColor(0, 255, 0));
    for (const ShowTextSpan& span : layer().spans) EXPECT_EQ(span.colorHex, "00FF00");

    // One word in its own font; choosing the layer's font again keeps it, a new one resets it.
    ASSERT_GT(panel->fonts->count(), 3) << "the machine lists font families";
    // The two names come from different places in the menus, so a word's own font and the later
    // choice for the whole layer can be told apart.
    const QString own = panel->wordFonts->itemText(2), other = panel->fonts->itemText(3);
    // The word has to be chosen before its font, because the word font menu acts on the word
    // selected in the list.
    panel->wordList->setCurrentIndex(1);
    emit panel->wordList->activated(1);
    panel->wordFonts->setCurrentIndex(2);
    emit panel->wordFonts->activated(2);
    EXPECT_EQ(layer().spans[1].fontName, own.toStdString());
    // An empty name means the word has no font of its own; choosing a font for the second word
    // must not fill in one for the first.
    EXPECT_EQ(layer().spans[0].fontName, "");
    emit panel->fonts->activated(panel->fonts->currentIndex());
    EXPECT_EQ(layer().spans[1].fontName, own.toStdString()) << "the same font again keeps every word's own";
    panel->fonts->setCurrentIndex(3);
    emit panel->fonts->activated(3);
    for (const ShowTextSpan& span : layer().spans) EXPECT_EQ(span.fontName, other.toStdString());

    // A family missing from the machine is added as the last item and selected.
    LayerTextInspector::selectFont(panel->fonts, "No Such Family");
    EXPECT_EQ(panel->fonts->currentIndex(), panel->fonts->count() - 1);
    EXPECT_EQ(panel->fonts->currentText(), "No Such Family");

    // A layer without text lists the single placeholder word.
    desk->change(id, [](ShowGraphic& l) {
        // Title and spans are cleared together, as old words without a title would still be
        // listed.
        l.title.clear();
        l.spans.clear();
    });
    desk->select(id);
    ASSERT_EQ(panel->wordList->count(), 1);
    EXPECT_EQ(panel->wordList->itemText(0).toStdString(), L10n::t("graphics.word"));
    // This count holds only at this point, since the change below is a second step of the test's
    // own.
    EXPECT_EQ(steps, 1) << "every inspector edit merges; only the test's own change does not";

    // A title design's word that ends its line is listed as one line.
    desk->change(id, [](ShowGraphic& l) {
        l.title = "Full Name\nTitle";
        // The line break is part of the first span's text. The list has to show "Full Name"
        // without it, although the stored span keeps it.
        l.spans = {{"Full Name\n", "", 46, "FFFFFF"}, {"Title", "", 26, "93C5FD"}};
    });
    desk->select(id);
    ASSERT_EQ(panel->wordList->count(), 2);
    EXPECT_EQ(panel->wordList->itemText(0).toStdString(), "Full Name");
}

// Attaching a layer to a box changes what its rectangle is measured against, so the numbers must
// be converted for the picture to stay still. The box spans 0.5 to 1 across and 0.25 to 0.75 down,
// and the layer at 0.6, 0.3 sized 0.3 by 0.15 lies inside it. As fractions of the box the same
// place is 0.2, 0.1 and 0.6 by 0.3.
TEST_F(LayerTextTest, APlaceChangeKeepsTheLayerWhereItIsOnScreen) {
    ShowContainer box;
    box.id = "cam";
    box.x = 0.5;
    box.y = 0.25;
    box.w = 0.5;
    box.h = 0.5;
    desk->boxes = {box};
    desk->reload();
    // One item for the whole scene and one for the single box. Item 0 is the scene, so a box's
    // item is its index plus one.
    ASSERT_EQ(panel->place->count(), 2);
    EXPECT_EQ(panel->place->currentIndex(), 0);
    const Rect onScreen = desk->view().sceneRect(layer());

    panel->place->setCurrentIndex(1);
    emit panel->place->activated(1);
    EXPECT_EQ(layer().boxID, "cam");
    const Rect inBox = desk->view().sceneRect(layer());
    EXPECT_NEAR(inBox.x, onScreen.x, 1e-9);
    EXPECT_NEAR(inBox.y, onScreen.y, 1e-9);
    EXPECT_NEAR(inBox.width, onScreen.width, 1e-9);
    EXPECT_EQ(merged, 1);
    panel->place->setCurrentIndex(0);
    emit panel->place->activated(0);
    EXPECT_EQ(layer().boxID, "");
    // Without a box, the layer's own rectangle equals its place in the scene, so it can be
    // compared directly after the round trip.
    EXPECT_NEAR(layer().norm.x, onScreen.x, 1e-9);
    EXPECT_NEAR(layer().norm.height, onScreen.height, 1e-9);

    // A layer attached to a box that is gone shows the scene.
    desk->change(id, [](ShowGraphic& l) { l.boxID = "gone"; });
    desk->select(id);
    EXPECT_EQ(panel->place->currentIndex(), 0);
}

// A value within 0.05 of a whole number loses its decimal, the bound included, as 0.05 itself
// shows as 0. So 44.96 reads 45 but 44.94 reads 44.9. A tiny negative angle must not read as -0,
// and angles beyond 360 are not wrapped.
TEST(RotationTable, AnglesShowWholeNearAWholeNumberElseOneDecimal) {
    for (const auto& [degrees, shown] : std::vector<std::pair<double, QString>> {
             {44.96, "45"}, {44.94, "44.9"}, {-0.02, "0"}, {12.5, "12.5"}, {395, "395"}, {-15.5, "-15.5"}, {0.05, "0"}})
        EXPECT_EQ(RotationInspector::formatRotation(degrees), shown) << degrees;
}

TEST_F(TextStyleTest, RotationFollowsTheFieldWhileTypedAndStepsAddUp) {
    RotationInspector* row = desk->inspector().rotation;
    ASSERT_TRUE(row->isVisible());
    QLineEdit* field = row->rotationField;
    // setText() does not emit textEdited, which Qt reserves for the user's typing, so it is
    // emitted by hand. Committing is a separate signal, which lets each row check the live value
    // and the final one apart.
    const auto typed = [&](const QString& text) {
        field->setText(text);
        emit field->textEdited(text);
    };
    const auto committed = [&] { emit field->editingFinished(); };
    struct Row {
        QString text;
        bool commit;
        double rotation;
        QString shown;
    };
    // The rows build on each other. A readable text turns the layer at once but is not rewritten
    // while being typed; the commit then turns 12,5 into 12.5. Unreadable text leaves the 45
    // degrees alone in both cases. An empty field keeps 45 while typing and means 0 only on
    // commit, and 0.0005 is stored as exactly 0.
    for (const Row& r : std::vector<Row> {{"12,5", false, 12.5, "12,5"},
                                          {"12,5", true, 12.5, "12.5"},
                                          {"45°", false, 45, "45°"},
                                          {"abc", false, 45, "abc"},
                                          {"abc", true, 45, "abc"},
                                          {"", false, 45, ""},
                                          {"", true, 0, "0"},
                                          {"0.0005", true, 0, "0"}}) {
        typed(r.text);
        if (r.commit) committed();
        EXPECT_DOUBLE_EQ(layer().rotation, r.rotation) << r.text.toStdString() << " commit " << r.commit;
        EXPECT_EQ(field->text(), r.shown) << r.text.toStdString() << " commit " << r.commit;
    }
    desk->change(id, [](ShowGraphic& g) { g.rotation = 350; });
    desk->select(id);
    merged = 0;
    // Three right turns of 15 degrees lead from 350 to 395, which is kept as it is and not reduced
    // to 35. The minus button then takes off half a degree.
    for (int i = 0; i < 3; ++i) row->rotateRight->click();
    EXPECT_DOUBLE_EQ(layer().rotation, 395) << "steps are not wrapped";
    EXPECT_EQ(field->text(), "395");
    row->rotateMinus->click();
    EXPECT_DOUBLE_EQ(layer().rotation, 394.5);
    EXPECT_EQ(merged, 4);

    desk->select("");
    EXPECT_FALSE(row->isVisible());
    // Called directly because the buttons are hidden now. The last selected layer must not be
    // turned by a selection that no longer exists.
    row->nudgeRotation(15);
    EXPECT_DOUBLE_EQ(layer().rotation, 394.5) << "nothing selected, nothing turns";
}

// Turns four margins into the visible rectangle: x is the left margin, y the bottom one, and the
// size is what remains. Margins of 0.2, 0.1, 0.3 and 0.05 leave 1 - 0.3 = 0.7 by 1 - 0.35 = 0.65.
// Margins that eat up everything still leave 0.05 each way, so a crop never becomes empty.
TEST(MotionImageTable, CropSlidersGiveTheVisiblePartNeverNarrowerThanAPinch) {
    struct Row {
        double left, right, top, bottom;
        Rect visible;
    };
    for (const Row& r : {Row {0, 0, 0, 0, {0, 0, 1, 1}}, Row {0.45, 0.45, 0, 0, {0.45, 0, 0.1, 1}},
                         Row {0.2, 0.1, 0.3, 0.05, {0.2, 0.05, 0.7, 0.65}}, Row {0.5, 0.5, 0.6, 0.4, {0.5, 0.4, 0.05, 0.05}}}) {
        const Rect out = MotionImageInspector::crop(r.left, r.right, r.top, r.bottom);
        EXPECT_NEAR(out.x, r.visible.x, 1e-9);
        EXPECT_NEAR(out.y, r.visible.y, 1e-9);
        EXPECT_NEAR(out.width, r.visible.width, 1e-9) << r.left << " " << r.right;
        EXPECT_NEAR(out.height, r.visible.height, 1e-9) << r.top << " " << r.bottom;
    }
}

TEST_F(TextStyleTest, MotionControlsShowWhatAppliesAndWriteTheLayer) {
    MotionImageInspector* m = desk->inspector().motion;
    // The lag check box needs both a box and an entrance. With the box given here, only the
    // entrance is missing, so its appearance below can be put down to the motion menu.
    desk->change(id, [](ShowGraphic& g) { g.textLook.box = ShowTextBox::solid; });
    desk->select(id);
    merged = steps = 0;
    ASSERT_TRUE(m->isVisible());
    EXPECT_FALSE(m->motionTime->isVisible()) << "no entrance, no length";
    EXPECT_FALSE(m->textLagCheck->isVisible());
    EXPECT_FALSE(m->imageStylePanel->isVisible()) << "picture style is for pictures";
    choose(m->motionPopup, static_cast<int>(ShowGraphicMotion::fade));
    EXPECT_EQ(layer().animation, ShowGraphicMotion::fade);
    EXPECT_TRUE(m->motionTime->isVisible());
    EXPECT_TRUE(m->textLagCheck->isVisible()) << "a boxed text with an entrance can lag its text";
    EXPECT_EQ(merged, 1);

    struct ExitRow {
        int item;
        std::optional<ShowGraphicMotion> exit;
    };
    // The stored exit is optional, and no value differs from an explicit none. The menu therefore
    // has an extra first item for the unset state, and each motion sits one place after it.
    for (const ExitRow& r : {ExitRow {0, std::nullopt}, ExitRow {1, ShowGraphicMotion::none}, ExitRow {2, ShowGraphicMotion::fade}}) {
        choose(m->exitPopup, r.item);
        EXPECT_EQ(layer().exitAnimation, r.exit) << r.item;
    }
    choose(m->emphasisPopup, static_cast<int>(ShowEmphasis::floating));
    EXPECT_FALSE(m->emphasisEvery->isVisible()) << "a continuous emphasis has no repeat";
    choose(m->emphasisPopup, static_cast<int>(ShowEmphasis::pulse));
    EXPECT_TRUE(m->emphasisEvery->isVisible());
    m->motionDelay->slide(0.7);
    EXPECT_DOUBLE_EQ(layer().motionDelay, 0.7);
    m->layerOpacity->slide(0.4);
    EXPECT_DOUBLE_EQ(layer().opacity, 0.4);
    EXPECT_EQ(layer().animation, ShowGraphicMotion::fade) << "other fields kept";
    EXPECT_EQ(steps, 0);
}

// Goes through the picture controls that depend on another setting: corners on the rounded mask,
// the border colour on a border width above zero, and the key strength on a key mode. For a video
// only the key remains of the controls checked here.
TEST_F(TextStyleTest, PictureStyleFollowsTheMaskTheBorderAndVideo) {
    MotionImageInspector* m = desk->inspector().motion;
    ShowGraphic still = ShowGraphic::make("still", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    still.assetID = "photo.png";
    ShowGraphic clip = ShowGraphic::make("clip", ShowGraphicKind::image, ShowWidgetKind::lowerThird);
    // The extension is in capitals to show that a video is recognised whatever the case. Only the
    // name counts in this test; no such file is made.
    clip.assetID = "clip.MP4";
    desk->insert({still, clip}, false);
    desk->select("still");
    const auto picture = [&](const std::string& pictureID) {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == pictureID) return g;
        return ShowGraphic {};
    };
    ASSERT_TRUE(m->imageStylePanel->isVisible());
    EXPECT_FALSE(m->imageCorner->isVisible());
    choose(m->maskPopup, static_cast<int>(ShowImageMask::rounded));
    EXPECT_EQ(picture("still").mask, ShowImageMask::rounded);
    EXPECT_TRUE(m->imageCorner->isVisible()) << "corners are for the rounded mask";
    EXPECT_FALSE(m->imageBorderColor->isEnabled());
    m->imageBorder->slide(0.5);
    EXPECT_TRUE(m->imageBorderColor->isEnabled());
    // Each slider writes the combined crop, so the second must keep the margin set by the first: 1
    // - 0.45 - 0.45 leaves a width of 0.1.
    m->cropLeft->slide(0.45);
    m->cropRight->slide(0.45);
    EXPECT_NEAR(picture("still").crop.width, 0.1, 1e-9);
    EXPECT_FALSE(m->keyStrength->isVisible());
    choose(m->keyPopup, static_cast<int>(ShowKeyMode::green));
    EXPECT_EQ(picture("still").key, ShowKeyMode::green);
    EXPECT_TRUE(m->keyStrength->isVisible());

    desk->select("clip");
    EXPECT_TRUE(m->imageStylePanel->isVisible());
    EXPECT_FALSE(m->maskPopup->isVisible()) << "a video is not masked here";
    EXPECT_FALSE(m->imageShadow->isVisible());
    EXPECT_FALSE(m->cropLeft->isVisible());
    EXPECT_TRUE(m->keyPopup->isVisible());
}

TEST(CountdownTable, TheRunTheLengthOrThePauseRestartTheClock) {
    const ShowCountdown base = CountdownInspector::defaults();
    struct Row {
        const char* what;
        std::function<void(ShowCountdown&)> edit;
        bool restarts;
    };
    for (const Row& r : std::vector<Row> {{"nothing", [](ShowCountdown&) {}, false},
                                          {"format", [](ShowCountdown& c) { c.format = ShowCountdownFormat::tenths; }, false},
                                          {"hide", [](ShowCountdown& c) { c.hideAtZero = true; }, false},
                                          {"run", [](ShowCountdown& c) { c.run = ShowCountdownRun::intermittent; }, true},
                                          {"length by a second", [](ShowCountdown& c) { c.seconds += 1; }, true},
                                          {"length within 0.05 s", [](ShowCountdown& c) { c.seconds += 0.04; }, false},
                                          {"pause", [](ShowCountdown& c) { c.rest = 1.5; }, true}}) {
        ShowCountdown after = base;
        r.edit(after);
        EXPECT_EQ(CountdownInspector::restarts(base, after), r.restarts) << r.what;
    }
    // With no earlier settings there is nothing to compare with, so even the defaults count as a
    // restart.
    EXPECT_TRUE(CountdownInspector::restarts(std::nullopt, base)) << "a countdown's first settings start its clock";
}

// Adds a countdown widget beside the base fixture's text layer and leaves it selected. The id
// member still names the text layer and clockID the widget.
class CountdownTest : public TextStyleTest {
protected:
    void SetUp() override {
        TextStyleTest::SetUp();
        desk->addWidget(ShowWidgetKind::countdown);
        clockID = desk->selectedID;
        panel = desk->inspector().countdown;
        steps = merged = 0;
    }
    // Like layer(), but for the countdown: a fresh copy from the store, or a default ShowGraphic
    // if the widget is missing.
    ShowGraphic widget() const {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == clockID) return g;
        return {};
    }
    // Seconds the widget's clock has run at the test clock's time.
    double elapsed() { return store->countdownElapsed(widget(), clock, false); }
    // Starts the widget's clock at 100 and moves the time on to 130, so it has run for 30 seconds.
    // An elapsed time of 0 after this can only come from a restart.
    void startClock() {
        clock = 100;
        store->countdownElapsed(widget(), clock, true);
        clock = 130;
    }
    std::vector<QString> boxes() const { return texts(*panel->countdownDuration); }
    // Setting the texts alone commits nothing; the Return in the last box takes in the whole
    // length. There must not be more values than boxes.
    void typeLength(const std::vector<QString>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) panel->countdownDuration->boxes()[i]->setText(values[i]);
        QTest::keyClick(panel->countdownDuration->boxes().back(), Qt::Key_Return);
    }
    void typeRest(const QString& text) {
        panel->countdownRest->setText(text);
        emit panel->countdownRest->editingFinished();
    }
    std::string clockID;
    CountdownInspector* panel = nullptr;
};

TEST_F(CountdownTest, ANewCountdownShowsTheDefaultsAndItsFirstEditStartsItsClock) {
    // A new widget has no countdown settings in the store yet. The panel shows the defaults
    // without writing them, so merely selecting the widget makes no edit.
    ASSERT_FALSE(widget().countdown.has_value());
    ASSERT_TRUE(panel->isVisible());
    // isHidden() is false as long as the section itself was not hidden, whatever its parents do,
    // so the check concerns only the decision to show it.
    EXPECT_FALSE(section->isHidden()) << "a countdown is styled as text";
    EXPECT_EQ(panel->countdownFormat->currentIndex(), 0);
    EXPECT_EQ(panel->countdownRun->currentIndex(), 0);
    EXPECT_EQ(boxes(), (std::vector<QString> {"0", "01", "00"}));
    EXPECT_EQ(panel->countdownRest->text(), "3");
    EXPECT_FALSE(panel->countdownRest->isVisible());

    startClock();
    panel->countdownHide->click();
    ASSERT_TRUE(widget().countdown.has_value());
    EXPECT_TRUE(widget().countdown->hideAtZero);
    // The first edit stores the complete defaults together with the changed field, here the 60
    // seconds that the boxes showed as 0, 01, 00.
    EXPECT_DOUBLE_EQ(widget().countdown->seconds, 60);
    EXPECT_EQ(elapsed(), 0) << "the first settings start the clock";
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(steps, 0);

    // A text layer selected: the countdown section hides.
    desk->select(id);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(CountdownTest, TheLengthFormatAndPauseAreWrittenAndRestartOnlyWhenTheyShouldBe) {
    // Any first edit starts the clock. Making a harmless one now means that later restarts come
    // from the field under test.
    panel->countdownHide->click();
    startClock();

    // One hour as hours, minutes, seconds; then as minutes and seconds without a restart.
    typeLength({"1", "00", "00"});
    EXPECT_DOUBLE_EQ(widget().countdown->seconds, 3600);
    EXPECT_EQ(elapsed(), 0) << "a new length restarts";
    // The clock restarted at 130, so 20 seconds have run at 150. The checks below look for this
    // number to show that nothing restarted it.
    clock = 150;
    const QLineEdit* oldBox = panel->countdownDuration->boxes()[0];
    // The minutes format shows no hours, so 3600 seconds turn from 1, 00, 00 into 60, 00. That
    // needs other boxes, and the old pointer is only compared, never used.
    panel->countdownFormat->setCurrentIndex(3);
    emit panel->countdownFormat->activated(3);
    EXPECT_EQ(widget().countdown->format, ShowCountdownFormat::minutes);
    EXPECT_EQ(boxes(), (std::vector<QString> {"60", "00"}));
    EXPECT_NE(panel->countdownDuration->boxes()[0], oldBox);
    EXPECT_EQ(elapsed(), 20) << "a format change keeps the clock";

    typeLength({"60", "00"});
    EXPECT_EQ(elapsed(), 20) << "the same length keeps the clock";
    // A countdown of no length is refused: the stored 3600 stays, the boxes are filled with it
    // again and the clock runs on.
    typeLength({"0", "00"});
    EXPECT_DOUBLE_EQ(widget().countdown->seconds, 3600) << "all zeros keep the old length";
    EXPECT_EQ(boxes(), (std::vector<QString> {"60", "00"}));
    EXPECT_EQ(elapsed(), 20);

    struct Row {
        QString typed;
        double rest;
    };
    // The pause is held between 0 and 3600 seconds: -4 becomes 0 and 5000 becomes 3600. The last
    // row keeps the 3600 of the row before it, so the order matters.
    for (const Row& r : {Row {"1,5", 1.5}, Row {"-4", 0}, Row {"5000", 3600}, Row {"abc", 3600}}) {
        typeRest(r.typed);
        EXPECT_DOUBLE_EQ(widget().countdown->rest, r.rest) << r.typed.toStdString();
    }

    // Intermittent runs show the pause and hide the hide-at-zero box; continuous ones the reverse.
    panel->countdownRun->setCurrentIndex(1);
    emit panel->countdownRun->activated(1);
    EXPECT_EQ(widget().countdown->run, ShowCountdownRun::intermittent);
    EXPECT_TRUE(panel->countdownRest->isVisible());
    EXPECT_FALSE(panel->countdownHide->isVisible());
    panel->countdownRun->setCurrentIndex(0);
    emit panel->countdownRun->activated(0);
    EXPECT_FALSE(panel->countdownRest->isVisible());
    EXPECT_TRUE(panel->countdownHide->isVisible());
}

TEST_F(CountdownTest, RestartCommitsATypedBoxFirstThenStartsTheClockOver) {
    panel->countdownHide->click();
    startClock();
    // The typed box needs real keyboard focus, which Qt gives only inside an active window.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    QLineEdit* seconds = panel->countdownDuration->boxes()[2];
    seconds->setFocus();
    seconds->setText("30");
    // click() does not move the focus, so the seconds box gets no focus change to commit on. The
    // restart has to take in the typed text itself: 60 + 30 gives 90 seconds. Had the clock been
    // started first, the new length would not have counted for it.
    panel->countdownRestart->click();
    EXPECT_DOUBLE_EQ(widget().countdown->seconds, 90) << "the typed seconds count";
    EXPECT_EQ(elapsed(), 0);
    clock = 140;
    const int was = merged;
    panel->countdownRestart->click();
    EXPECT_EQ(elapsed(), 0) << "restarted at 140";
    EXPECT_EQ(merged, was) << "a restart is no edit";
}

// Checks which parts of a background a palette may replace. A picture or none cannot show colours
// and becomes a mesh motion; solid keeps its kind; motion keeps its own shader unless a preset is
// named, which clears the shader. For motion an intensity of 0.02 is raised to 0.25, while 0.05 is
// still accepted.
TEST(BackgroundTable, PalettesKeepTheKindTheyCanAndMotionIsNeverTooFaint) {
    const ShowPalette& ocean = ShowPalette::all()[1];
    struct Row {
        const char* what;
        ShowBackgroundKind kind;
        double intensity;
        std::string shader;
        std::optional<ShowMotionPreset> preset;
        ShowBackgroundKind expectKind;
        ShowMotionPreset expectMotion;
        double expectIntensity;
        std::string expectShader;
    };
    using K = ShowBackgroundKind;
    using M = ShowMotionPreset;
    for (const Row& r : std::vector<Row> {
             {"picture", K::image, 0.02, "", std::nullopt, K::motion, M::mesh, 0.25, ""},
             {"none", K::none, 0.05, "", std::nullopt, K::motion, M::mesh, 0.05, ""},
             {"solid", K::solid, 0.02, "", std::nullopt, K::solid, M::bokeh, 0.02, ""},
             {"own shader", K::motion, 0.5, "Waves__abc123.glsl", std::nullopt, K::motion, M::bokeh, 0.5, "Waves__abc123.glsl"},
             {"with preset", K::gradient, 0.01, "Waves__abc123.glsl", M::aurora, K::motion, M::aurora, 0.25, ""}}) {
        ShowBackground b;
        b.kind = r.kind;
        // Every row starts from bokeh, a preset that no palette sets here, so an expected bokeh
        // means the motion was left alone.
        b.motion = M::bokeh;
        b.intensity = r.intensity;
        b.customShader = r.shader;
        const ShowBackground out = BackgroundInspector::withPalette(b, ocean, r.preset);
        EXPECT_EQ(out.kind, r.expectKind) << r.what;
        EXPECT_EQ(out.motion, r.expectMotion) << r.what;
        EXPECT_DOUBLE_EQ(out.intensity, r.expectIntensity) << r.what;
        EXPECT_EQ(out.customShader, r.expectShader) << r.what;
        EXPECT_TRUE(ocean.matches(out)) << r.what;
    }
    std::vector<std::string> saved;
    // Fills the list to its limit of 16 with the colours 000000 to 00000F. A new colour then
    // pushes out the first one, so the list begins with 000001, while a known colour neither grows
    // nor reorders it.
    for (int i = 0; i < 16; ++i) saved.push_back(QString::asprintf("%06X", i).toStdString());
    EXPECT_EQ(BackgroundInspector::keeping(saved, "000003"), saved) << "a kept colour is not kept twice";
    const auto more = BackgroundInspector::keeping(saved, "ABCDEF");
    ASSERT_EQ(more.size(), 16u);
    EXPECT_EQ(more.front(), "000001") << "the oldest goes";
    EXPECT_EQ(more.back(), "ABCDEF");
}

// Works on the background with no layer selected, since the section shows only then. Every file
// request of the desk is answered with picked, and panels counts how many there were.
class BackgroundTest : public TextStyleTest {
protected:
    void SetUp() override {
        TextStyleTest::SetUp();
        panel = desk->inspector().background;
        // The panel keeps its "don't ask again" answer in these preferences. Using the fixture's
        // own file gives each test a fresh answer.
        panel->defaults = defaults.get();
        // Stands in for the file dialog. As long as picked is empty, the answer is the same as
        // that of a dialog that was cancelled.
        answersOf(*desk).pick = [this](graphicseditor::GraphicsDesk::FileKind) {
            ++panels;
            return picked;
        };
        desk->select("");
        steps = merged = 0;
    }
    ShowBackground background(const std::string& set = "s1") const { return store->graphics(set).background; }
    // Writes a real picture, because a chosen logo is imported into the store and the test asks
    // for the stored file afterwards.
    std::filesystem::path picture() {
        const auto file = folder / "logo.png";
        QImage image(64, 32, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(QString::fromStdString(file.string()));
        return file;
    }
    // Waits up to ten seconds for the offer to apply a background to all scenes. The result may be
    // null, so the caller checks it before use.
    QMessageBox* offer() {
        QMessageBox* alert = nullptr;
        (void)QTest::qWaitFor([&] {
            alert = host->findChild<QMessageBox*>("applyToAllScenes");
            return alert && alert->isVisible();
        }, 10000);
        return alert;
    }
    BackgroundInspector* panel = nullptr;
    std::optional<std::filesystem::path> picked;
    int panels = 0;
};

// Which background rows show, by the background's kind, its preset, its own shader and its brand.
TEST_F(BackgroundTest, TheRowsShownFollowTheBackgroundsKind) {
    // One flag per row of controls. The members, the columns of the table and the names array
    // share one order, and the loop at the end walks them by index; a new flag has to be added to
    // all of them, and to the loop's count.
    struct Shown {
        bool intensity, react, color1, saved, color2, color3, fit, palettes, opacity, brand;
        bool operator==(const Shown&) const = default;
    };
    const auto shown = [&] {
        // Asks whether the widget would show if the host were shown, so the result depends only on
        // what was hidden inside the host.
        const auto on = [&](const QWidget* w) { return w->isVisibleTo(host.get()); };
        return Shown {on(panel->intensity), on(panel->reactBox), on(panel->color1), on(panel->keepColorButton),
                      on(panel->color2),    on(panel->color3),   on(panel->fit),    on(panel->paletteButtons.front()),
                      on(panel->bgOpacity), on(panel->brandOpacity)};
    };
    using K = ShowBackgroundKind;
    using M = ShowMotionPreset;
    // The kinds decide most of the columns. Deep field on its own offers no colours and no
    // palettes, but the same preset with an own shader offers both again. The logo strength
    // depends on the brand style alone and appears with both picture kinds.
    struct Row {
        const char* what;
        K kind;
        M preset;
        const char* shader;
        ShowBrandStyle brand;
        Shown expected;
    } rows[] = {
        // intensity, react, colour 1, saved colours, colour 2, colour 3, fit, palettes, opacity, logo strength
        {"none", K::none, M::aurora, "", ShowBrandStyle::none, {false, false, false, false, false, false, false, true, false, false}},
        {"solid", K::solid, M::aurora, "", ShowBrandStyle::none, {false, false, true, true, false, false, false, true, true, false}},
        {"gradient", K::gradient, M::aurora, "", ShowBrandStyle::none, {false, false, true, true, true, false, false, true, true, false}},
        {"motion", K::motion, M::aurora, "", ShowBrandStyle::none, {true, true, true, true, true, true, false, true, true, false}},
        {"deep field", K::motion, M::deepField, "", ShowBrandStyle::none, {true, true, false, false, false, false, false, false, true, false}},
        {"deep field, own shader", K::motion, M::deepField, "Waves__abc123.glsl", ShowBrandStyle::none,
         {true, true, true, true, true, true, false, true, true, false}},
        {"image with a watermark", K::image, M::aurora, "", ShowBrandStyle::watermark, {false, false, false, false, false, false, true, false, true, true}},
        {"loop video", K::loopVideo, M::aurora, "", ShowBrandStyle::pattern, {false, false, false, false, false, false, true, false, true, true}},
    };
    const char* names[] = {"intensity", "react", "colour 1", "saved colours", "colour 2", "colour 3", "fit", "palettes", "opacity", "logo strength"};
    for (const Row& r : rows) {
        // Writes to the store directly, past the panel, so the reload below is what brings the
        // rows up to date.
        store->update("s1", false, false, [&](ShowSetGraphics& set) {
            set.background.kind = r.kind;
            set.background.motion = r.preset;
            set.background.customShader = r.shader;
            set.background.brandStyle = r.brand;
        });
        desk->reload();
        const Shown got = shown();
        const bool* a = &got.intensity;
        const bool* e = &r.expected.intensity;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], e[i]) << r.what << ": " << names[i];
    }
}

TEST_F(BackgroundTest, ControlsWriteTheBackgroundAsMergedStepsThatTheProgramDraws) {
    ASSERT_TRUE(panel->isVisible()) << "shown while no layer is selected";
    choose(panel->kind, 1);
    EXPECT_EQ(background().kind, ShowBackgroundKind::solid);
    EXPECT_EQ(merged, 1);
    // Takes the background as the program draws it, which shows that an edit went further than the
    // stored field.
    const auto frame = [&] { return store->snapshot("s1", {}, desk->canvasSize, {0, 0, 1280, 720}, true).backgroundImage; };
    const QImage before = frame();
    ASSERT_FALSE(before.isNull());
    panel->color1->choose(QColor(200, 30, 30));
    EXPECT_EQ(background().colorHex, "C81E1E");
    EXPECT_NE(frame(), before) << "the program draws the new colour";
    panel->bgOpacity->slide(0.5);
    EXPECT_DOUBLE_EQ(background().opacity, 0.5);
    // Kind, colour and opacity make three merged edits, with no separate step among them.
    EXPECT_EQ(merged, 3);
    EXPECT_EQ(steps, 0);
    EXPECT_FALSE(panel->intensity->isVisible()) << "intensity is for motion only";

    // The kind menu's picture kinds take no file; the editor's menu asks for one first.
    choose(panel->kind, 4);
    EXPECT_EQ(background().kind, ShowBackgroundKind::image);
    EXPECT_EQ(panels, 0);
    EXPECT_TRUE(panel->fit->isVisible());
    // The same kind of background through the desk asks for a file first. No file is set at this
    // point, so the request counts as cancelled and the earlier picture kind has to stay.
    desk->setBackground(ShowBackgroundKind::loopVideo);
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(background().kind, ShowBackgroundKind::image) << "a cancelled file leaves the background";

    // Motion from the editor's menu is never too faint to see.
    store->update("s1", false, false, [](ShowSetGraphics& set) { set.background.intensity = 0.02; });
    // Choosing motion raises an intensity of 0.02 to 0.25, the same floor that palettes use.
    desk->setBackground(ShowBackgroundKind::motion);
    EXPECT_EQ(background().kind, ShowBackgroundKind::motion);
    EXPECT_DOUBLE_EQ(background().intensity, 0.25);
    EXPECT_TRUE(panel->intensity->isVisible());
}

TEST_F(BackgroundTest, SavedColoursBrandAndPalettes) {
    // The keep button stores the colour that the control shows at that moment, so the two colours
    // are set and kept in turn. The list holds the oldest first.
    panel->color1->setHex("112233");
    panel->keepColorButton->click();
    panel->color1->setHex("445566");
    panel->keepColorButton->click();
    EXPECT_EQ(store->graphics("s1").savedColors, (std::vector<std::string> {"112233", "445566"}));
    ASSERT_EQ(panel->swatchButtons.size(), 2u);
    panel->swatchButtons[0]->click();
    EXPECT_EQ(background().colorHex, "112233");
    EXPECT_EQ(background().kind, ShowBackgroundKind::solid) << "a saved colour makes a plain background solid";
    // The click on the first swatch has chosen 112233, so that one goes. With no choice left, the
    // next click takes the newest, and a click on an empty list changes nothing.
    panel->removeColorButton->click();
    EXPECT_EQ(store->graphics("s1").savedColors, (std::vector<std::string> {"445566"})) << "the chosen one goes";
    panel->removeColorButton->click();
    EXPECT_TRUE(store->graphics("s1").savedColors.empty()) << "with none chosen the newest goes";
    panel->removeColorButton->click();
    EXPECT_TRUE(store->graphics("s1").savedColors.empty());

    // A brand style needs a logo: without one chosen nothing is stored.
    choose(panel->brandPopup, 1);
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(background().brandStyle, ShowBrandStyle::none);
    EXPECT_EQ(panel->brandPopup->currentIndex(), 0) << "the menu returns to the stored style";
    picked = picture();
    choose(panel->brandPopup, 2);
    EXPECT_EQ(background().brandStyle, ShowBrandStyle::pattern);
    EXPECT_FALSE(background().brandAssetID.empty());
    // The id stored with the background must lead to a file in the store, so the logo is known to
    // have been imported and not just noted.
    EXPECT_TRUE(store->fileURL(background().brandAssetID).has_value());
    EXPECT_TRUE(panel->brandOpacity->isVisible());

    // A palette chip on a picture background gives a meshed motion in its colours.
    store->update("s1", false, true, [](ShowSetGraphics& set) { set.background.kind = ShowBackgroundKind::image; });
    panel->paletteButtons[2]->click();
    EXPECT_EQ(background().kind, ShowBackgroundKind::motion);
    EXPECT_EQ(background().motion, ShowMotionPreset::mesh);
    EXPECT_TRUE(ShowPalette::all()[2].matches(background()));
    EXPECT_NE(panel->paletteButtons[2]->styleSheet(), panel->paletteButtons[3]->styleSheet()) << "the matching chip is marked";
}

// Landscape and vertical sets are kept apart: from s1.v the background goes to s2.v and s3.v,
// while s2 keeps its own colour. The second half checks that silencing the offer is remembered.
TEST_F(BackgroundTest, AVerticalBackgroundGoesToTheOtherVerticalSetsAndTheOfferCanBeSilenced) {
    answersOf(*desk).setIDs = {"s3", "s1", "s2"};
    // The scene ids are given out of order and include the desk's own. The result is sorted and
    // leaves that one out; under s1.v it is still made of plain scene ids.
    EXPECT_EQ(panel->otherSceneIDs(), (std::vector<std::string> {"s2", "s3"}));
    store->update("s2", false, false, [](ShowSetGraphics& set) { set.background.colorHex = "010101"; });
    desk->setID = "s1.v";
    store->update("s1.v", false, false, [](ShowSetGraphics& set) {
        set.background.kind = ShowBackgroundKind::solid;
        set.background.colorHex = "ABCDEF";
    });
    desk->reload();
    EXPECT_EQ(panel->otherSceneIDs(), (std::vector<std::string> {"s2", "s3"}));
    panel->applyAll->click();
    EXPECT_EQ(background("s2.v").colorHex, "ABCDEF");
    EXPECT_EQ(background("s3.v").colorHex, "ABCDEF");
    EXPECT_EQ(background("s2").colorHex, "010101") << "the landscape sets are untouched";
    EXPECT_TRUE(panel->applyAll->text().startsWith(QStringLiteral("✓ ")));

    // The kind menu offers the copy; "don't ask again" with "only this scene" copies nothing.
    desk->setID = "s1";
    desk->reload();
    choose(panel->kind, 2);
    QMessageBox* alert = offer();
    ASSERT_NE(alert, nullptr);
    alert->checkBox()->setChecked(true);
    // The button is found by its translated text, so this follows the current language.
    for (QAbstractButton* b : alert->buttons())
        if (b->text().toStdString() == L10n::t("graphics.applyAll.only")) b->click();
    EXPECT_NE(background("s2").kind, ShowBackgroundKind::gradient);
    EXPECT_EQ(defaults->object(BackgroundInspector::askAllScenesKey), nlohmann::json(false));
    choose(panel->kind, 1);
    // The offer comes up through the event loop, so it needs some turns to appear before its
    // absence means anything. The earlier alert must be gone too, not just hidden, since the
    // search would still find it.
    QTest::qWait(50);
    EXPECT_EQ(host->findChild<QMessageBox*>("applyToAllScenes"), nullptr) << "not asked again";
}

// Builds on the background fixture for its file answers and its empty selection. The member
// section here hides the text style section of the same name in the base class, and the soundboard
// has a folder of its own.
class TransitionTest : public BackgroundTest {
protected:
    void SetUp() override {
        BackgroundTest::SetUp();
        section = desk->inspector().transition;
        board = std::make_unique<Soundboard>(folder / "board");
        section->soundboard = board.get();
    }
    // Gives a default transition when the scene has none, so a test that must tell the two apart
    // asks the store for has_value() first.
    ShowTransition transition() const { return store->graphics("s1").transition.value_or(ShowTransition {}); }
    TransitionInspector* section = nullptr;
    std::unique_ptr<Soundboard> board;
};

TEST_F(TransitionTest, ASceneWithoutATransitionShowsTheDefaultAndEditsStartFromIt) {
    ASSERT_TRUE(section->isVisible());
    EXPECT_FALSE(section->transitionColor->isVisible()) << "no transition, no tint";
    EXPECT_FALSE(section->transitionPlay->isVisible());
    EXPECT_EQ(section->transitionGallery->text().toStdString(), L10n::t("graphics.transitionGallery"));

    // The first edit creates the transition from the defaults, a blue tint and one second, and
    // changes only the exit flag. It is a step of its own, unlike the tint and length further
    // down.
    section->setTransitionExit(true);
    ASSERT_TRUE(store->graphics("s1").transition.has_value());
    EXPECT_TRUE(transition().onExit);
    EXPECT_EQ(transition().colorHex, "1F6FEB");
    EXPECT_DOUBLE_EQ(transition().seconds, 1);
    EXPECT_EQ(steps, 1);

    const auto& entry = ShowTransitionCatalog::all().front();
    section->setTransitionStyle(ShowTransitionStyle(entry.id));
    EXPECT_EQ(transition().style.id, entry.id);
    EXPECT_TRUE(transition().onExit) << "a new style keeps the entry or exit choice";
    EXPECT_TRUE(section->transitionColor->isVisible());
    EXPECT_TRUE(section->transitionGallery->text().endsWith(QStringLiteral("▸")));
    merged = 0;
    section->transitionColor->choose(QColor(255, 128, 0));
    section->transitionSeconds->slide(2.5);
    EXPECT_EQ(transition().colorHex, "FF8000");
    EXPECT_DOUBLE_EQ(transition().seconds, 2.5);
    EXPECT_EQ(transition().style.id, entry.id);
    EXPECT_EQ(merged, 2) << "tint and length merge";
}

TEST_F(TransitionTest, TheSoundIsAPadOrANewFileAndACancelledFileChangesNothing) {
    const auto tone = makeTone(folder / "Chime.wav", 660, 0.3, 0.3);
    ASSERT_EQ(board->add({tone, makeTone(folder / "Gong.wav", 220, 0.3, 0.3)}).size(), 2u);
    section->setTransitionStyle(ShowTransitionStyle(ShowTransitionCatalog::all().front().id));
    // The menu is one item for no sound, one for each pad, and a last item that adds a file. Item
    // n is therefore pad n - 1, and the place of the last item moves as pads are added.
    ASSERT_EQ(section->transitionSound->count(), 4) << "none, two pads, add";
    choose(section->transitionSound, 2);
    EXPECT_EQ(transition().padID, board->pads()[1].id);
    EXPECT_EQ(section->transitionSound->currentIndex(), 2);

    // With nothing picked, the menu must go back from the "add" item to the pad still in use, or
    // it would show a choice that was not stored.
    choose(section->transitionSound, 3);
    EXPECT_EQ(panels, 1) << "the last item asks for a sound file";
    EXPECT_EQ(transition().padID, board->pads()[1].id) << "cancelled: unchanged";
    EXPECT_EQ(section->transitionSound->currentIndex(), 2);

    picked = makeTone(folder / "Bell.wav", 880, 0.3, 0.3);
    // The new sound joins the board as its third pad and is chosen for the transition in the same
    // action.
    choose(section->transitionSound, 3);
    ASSERT_EQ(board->pads().size(), 3u);
    EXPECT_EQ(transition().padID, board->pads()[2].id);
    choose(section->transitionSound, 0);
    EXPECT_EQ(transition().padID, "");
}

TEST_F(BackgroundTest, AStingerPlaysForItsVideosLengthAtMostEightSeconds) {
    // Makes a small test video of the wanted length with the ffmpeg program, which must be
    // installed. A failed command is reported together with its text.
    const auto movie = [&](const char* name, double seconds) {
        const auto file = folder / name;
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=10 -t " + std::to_string(seconds) +
                                    " -pix_fmt yuv420p '" + file.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    };
    struct Row {
        const char* name;
        double seconds;
        bool enter;
        double stored;
    };
    // Twelve seconds are cut to 8, and 3.5 are taken as they are. A clip of 0.1 s is too short to
    // set a length, so the entry keeps the 3.5 of the row before it, and the exit, which has none
    // yet, keeps its default. The order of the rows matters for that.
    for (const Row& r : {Row {"long.mp4", 12, true, 8}, Row {"short.mp4", 3.5, true, 3.5}, Row {"blink.mp4", 0.1, true, 3.5},
                         Row {"out.mp4", 0.1, false, ShowStinger {}.duration}}) {
        picked = movie(r.name, r.seconds);
        const int was = steps;
        desk->pickSting(r.enter);
        const ShowStinger sting = r.enter ? store->graphics("s1").stingerIn : store->graphics("s1").stingerOut;
        EXPECT_FALSE(sting.assetID.empty()) << r.name;
        // The tolerance allows for a length that is off by about one frame, which lasts 0.1 s at
        // 10 frames per second.
        EXPECT_NEAR(sting.duration, r.stored, 0.15) << r.name;
        EXPECT_EQ(steps, was + 1) << r.name;
    }
    const std::string last = store->graphics("s1").stingerIn.assetID;
    picked = folder / "blink.mp4";
    desk->pickSting(true);
    EXPECT_NE(store->graphics("s1").stingerIn.assetID, last) << "the same file again is a new copy";
}

// Covers importing, testing and removing shaders for backgrounds and transitions. The check runs
// while the window stays usable, so the tests wait for an alert or for testingShader() to turn
// false.
class ShaderTest : public BackgroundTest {
protected:
    std::filesystem::path shaderFile(const char* name, const std::string& text) {
        const auto file = folder / name;
        // Binary mode writes the text byte for byte, which matters for the tests on exact size and
        // broken characters.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // The alert of that name once shown; the main loop keeps turning meanwhile (counted).
    QMessageBox* shown(const char* name, int seconds) {
        // The timer fires only while the event loop runs, so beats measures whether the window
        // stayed responsive. It adds up over several calls. The timer is local, and its connection
        // ends with it.
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [this] { ++beats; });
        beat.start(50);
        QElapsedTimer waited;
        waited.start();
        QMessageBox* box = nullptr;
        (void)QTest::qWaitFor([&] {
            box = host->findChild<QMessageBox*>(name);
            return box && box->isVisible();
        }, seconds * 1000);
        waitedMs = waited.elapsed();
        return box;
    }
    static std::string shader(const std::string& body) {
        return "vec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3,\n"
               "                     float intensity, float pulse) {\n" + body + "\n}\n";
    }
    // Finds a button by its translated text and gives null when no button carries it.
    static QAbstractButton* button(QMessageBox* box, const char* key) {
        for (QAbstractButton* b : box->buttons())
            if (b->text().toStdString() == L10n::t(key)) return b;
        return nullptr;
    }
    int beats = 0;
    qint64 waitedMs = 0;
};

TEST_F(ShaderTest, AnErrorNamesTheUsersLineAndAGoodShaderBecomesTheBackground) {
    // The faulty line is the fourth: one comment line, two lines of signature, then the body. The
    // alert has to count like this, without any lines the program puts in front of the user's
    // source.
    picked = shaderFile("Broken.glsl", "// glow\n" + shader("    return c1 * nothing;"));
    panel->importShaderButton->click();
    EXPECT_TRUE(panel->testingShader());
    QMessageBox* box = shown("shaderAlert", 120);
    ASSERT_NE(box, nullptr);
    // Without a working OpenGL no shader can be compiled, so the test is skipped instead of
    // failing on such a machine.
    if (box->informativeText().contains("OpenGL")) GTEST_SKIP() << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().startsWith("line 4:")) << box->informativeText().toStdString();
    // A check that ends within one beat leaves nothing to count.
    if (waitedMs >= 250) {
        EXPECT_GT(beats, 0) << "the window answered during the check (" << waitedMs << " ms)";
    }
    EXPECT_TRUE(ShowCustomShaders::shared().all().empty());
    box->close();

    // A good source just under the size limit is checked, installed and drawn.
    std::string good = shader("    return mix(c1, c2, uv.y);");
    // Pads the source with a comment to one byte below the limit. The 3 stands for the two slashes
    // and the line break that are added around the filler.
    good += "//" + std::string(ShowCustomShaderStore::kMaxBytes - 1 - good.size() - 3, 'x') + "\n";
    ASSERT_EQ(good.size(), ShowCustomShaderStore::kMaxBytes - 1);
    picked = shaderFile("Waves.glsl", good);
    panel->importShaderButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->testingShader(); }, 120000));
    const auto installed = ShowCustomShaders::shared().all();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].title, "Waves");
    EXPECT_EQ(background().kind, ShowBackgroundKind::motion);
    EXPECT_EQ(background().customShader, installed[0].file);
    const auto frame = store->snapshot("s1", {}, desk->canvasSize, {0, 0, 1280, 720}, true);
    ASSERT_TRUE(frame.backgroundMotion.has_value());
    EXPECT_EQ(frame.backgroundMotion->customShader, installed[0].file) << "the program draws the shader";

    // One byte more is refused before any check.
    picked = shaderFile("Huge.glsl", good + " ");
    panel->importShaderButton->click();
    // A file of exactly kMaxBytes is already refused, since the source before it was one byte
    // smaller. The refusal comes within the click, so no check is running when it returns.
    EXPECT_FALSE(panel->testingShader());
    box = shown("shaderAlert", 10);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText().toStdString(), L10n::t("shader.unreadable"));
    box->close();

    // A file of gigabytes is refused by its size, never read.
    picked = shaderFile("Endless.glsl", good);
    // Stretches the file to 4 GiB without writing the contents. The shift is done on a wide type,
    // because 4 << 30 does not fit an int.
    std::filesystem::resize_file(*picked, std::uintmax_t(4) << 30);
    const auto start = std::chrono::steady_clock::now();
    panel->importShaderButton->click();
    // Reading that many bytes would take far longer, so the short time shows that the size is
    // looked at before the contents.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(panel->testingShader());
    box = shown("shaderAlert", 10);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText().toStdString(), L10n::t("shader.unreadable"));
    box->close();
    std::filesystem::remove(*picked);
}

TEST_F(ShaderTest, AFileThatIsNotUTF8IsRefusedWithItsOwnTextAndTheStudioGoesOn) {
    // One bad sequence in an otherwise good 396-byte file, a file of random bytes, and a good file
    // cut inside its last character.
    std::string oneBad = "// glow \xc3\x28 here\n" + shader("    return mix(c1, c2, uv.y);");
    // Fills the file up to 396 bytes, again with 3 for the slashes and the line break. The bad
    // pair in its first line is a lead byte that calls for a continuation, followed by an ordinary
    // character.
    oneBad += "//" + std::string(396 - oneBad.size() - 3, 'x') + "\n";
    ASSERT_EQ(oneBad.size(), 396u);
    std::string noise;
    std::uint32_t seed = 61;
    // A simple generator with a fixed start value, so every run sees the same bytes. The unsigned
    // arithmetic wraps, and the top byte of each state is used.
    for (int i = 0; i < 2048; ++i) noise += static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    // A good file whose last character is cut after its first byte.
    const std::string cut = shader("    return mix(c1, c2, uv.y);") + "// \xe6";
    for (const auto& [name, text] : {std::pair {"OneBadByte.glsl", oneBad}, std::pair {"Noise.glsl", noise}, std::pair {"CutAtTheEnd.glsl", cut}}) {
        SCOPED_TRACE(name);
        picked = shaderFile(name, text);
        panel->importShaderButton->click();
        EXPECT_FALSE(panel->testingShader()) << "refused before any check";
        QMessageBox* box = shown("shaderAlert", 10);
        ASSERT_NE(box, nullptr);
        // Titled for what went wrong: nothing was compiled.
        EXPECT_EQ(box->text().toStdString(), "The shader could not be read");
        EXPECT_EQ(box->informativeText().toStdString(), L10n::t("shader.unreadable"));
        box->close();
        // Lets the closing of the alert finish, so the next search under the same name does not
        // come upon the old one.
        QApplication::processEvents();

        // So is an own transition read from such a file.
        desk->inspector().transition->importTransition();
        // The transition import goes through the same refusal with the same texts, but its alert
        // has a name of its own.
        EXPECT_FALSE(desk->inspector().transition->testingShader());
        box = shown("transitionShaderAlert", 10);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), "The shader could not be read");
        EXPECT_EQ(box->informativeText().toStdString(), L10n::t("shader.unreadable"));
        box->close();
        QApplication::processEvents();
    }
    EXPECT_TRUE(ShowCustomShaders::shared().all().empty());
}

TEST_F(ShaderTest, AnEndlessShaderIsStoppedWhileTheWindowAnswers) {
    picked = shaderFile("Endless.glsl", shader("    float x = 0.0;\n    while (time > -1.0) { x += 1.0; }\n    return vec3(x);"));
    panel->importShaderButton->click();
    // llvmpipe ends a loop after 65535 turns: on a fast machine the check then finishes within
    // its deadline and the shader is only too slow, which asks before anything is added; on a
    // busy one the deadline stops it. Either way nothing reaches the studio unasked.
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [this] { ++beats; });
    // The test counts its own beats here because it waits for either of two alerts, while shown()
    // looks for one name only.
    beat.start(50);
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] {
        for (const char* name : {"shaderAlert", "shaderSlow"})
            if (auto* shownBox = host->findChild<QMessageBox*>(name); shownBox && shownBox->isVisible()) box = shownBox;
        return box != nullptr;
    }, 180000);
    ASSERT_NE(box, nullptr);
    if (box->informativeText().contains("OpenGL")) GTEST_SKIP() << box->informativeText().toStdString();
    // More than 20 beats of 50 ms mean the loop ran for over a second in total, so the check did
    // not block the window.
    EXPECT_GT(beats, 20) << "the main loop kept turning for the whole check";
    EXPECT_TRUE(ShowCustomShaders::shared().all().empty());
    EXPECT_NE(background().kind, ShowBackgroundKind::motion);
    // Which alert came up depends on the machine. The slow one still offers to add the shader, so
    // it has to be declined before the final look at the list.
    if (box->objectName() == "shaderSlow") {
        button(box, "common.cancel")->click();
        QApplication::processEvents();
        EXPECT_TRUE(ShowCustomShaders::shared().all().empty()) << "declined, not added";
    } else {
        box->close();
    }
}

TEST_F(ShaderTest, ASlowShaderAsksAndARemovedOneLeavesEveryScene) {
    double took = 6.1;
    panel->testShader = [&took](const std::string&) {
        BackgroundInspector::ShaderTest result;
        result.milliseconds = took;
        result.slow = took > 6.0;
        return result;
    };
    picked = shaderFile("Heavy.glsl", shader("    return c1;"));
    panel->importShaderButton->click();
    QMessageBox* ask = shown("shaderSlow", 30);
    ASSERT_NE(ask, nullptr);
    button(ask, "common.cancel")->click();
    EXPECT_TRUE(ShowCustomShaders::shared().all().empty()) << "declined: nothing installed";

    took = 6.0;
    panel->importShaderButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->testingShader(); }, 30000));
    // The import finishes through the event loop, so it gets a few more turns before the list is
    // read.
    QTest::qWait(20);
    ASSERT_EQ(ShowCustomShaders::shared().all().size(), 1u) << "6 ms installs without asking";
    const std::string file = ShowCustomShaders::shared().all()[0].file;
    EXPECT_EQ(background().customShader, file);

    // Another scene uses it too; removing it sends both back to their presets.
    answersOf(*desk).setIDs = {"s1", "s2"};
    // Written straight to the second scene, which is not the one on the desk, to show that
    // removing a shader reaches scenes that are not open.
    store->update("s2", false, false, [&](ShowSetGraphics& set) {
        set.background.kind = ShowBackgroundKind::motion;
        set.background.customShader = file;
    });
    panel->removeShader(file);
    QMessageBox* confirm = shown("shaderRemove", 30);
    ASSERT_NE(confirm, nullptr);
    // Cancelling first shows that the question alone removes nothing; the same request is then
    // made again and confirmed.
    button(confirm, "common.cancel")->click();
    EXPECT_EQ(background().customShader, file) << "cancelled: kept";
    panel->removeShader(file);
    confirm = shown("shaderRemove", 30);
    ASSERT_NE(confirm, nullptr);
    button(confirm, "shader.remove")->click();
    EXPECT_EQ(background().customShader, "");
    EXPECT_EQ(background().kind, ShowBackgroundKind::motion) << "the stored preset shows again";
    EXPECT_EQ(background("s2").customShader, "");
    EXPECT_TRUE(ShowCustomShaders::shared().all().empty());
}

// Takes an own transition through its whole life: checked, installed, chosen for the scene, then
// removed while two scenes use it. Only the style goes; tint, length and the exit choice stay with
// each scene.
TEST_F(ShaderTest, AnOwnTransitionIsCheckedInstalledChosenAndRemovedFromEveryScene) {
    TransitionInspector* transitions = desk->inspector().transition;
    picked = shaderFile("Wave.glsl", "vec4 transition(vec2 uv) {\n    return mix(getFromColor(uv), getToColor(uv), progress);\n}\n");
    transitions->importTransition();
    EXPECT_TRUE(transitions->testingShader());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transitions->testingShader(); }, 120000));
    if (QMessageBox* box = host->findChild<QMessageBox*>("transitionShaderAlert"))
        GTEST_SKIP() << box->informativeText().toStdString();
    const auto installed = ShowCustomTransitions::shared().all();
    ASSERT_EQ(installed.size(), 1u);
    // An own transition is stored as a style whose id is its file name behind the prefix
    // "custom:", and its title is made from the name without the file's extra parts.
    const ShowTransitionStyle style("custom:" + installed[0].file);
    ASSERT_TRUE(store->graphics("s1").transition.has_value());
    EXPECT_EQ(store->graphics("s1").transition->style, style) << "the new transition is chosen";
    EXPECT_EQ(style.title(), "✦ Wave");

    // Two scenes use it; removing it leaves both with no transition and their other settings.
    store->update("s2", false, false, [&](ShowSetGraphics& set) {
        ShowTransition t;
        t.style = style;
        t.colorHex = "123456";
        t.seconds = 2;
        t.onExit = true;
        set.transition = t;
    });
    // A third scene has a transition without a style. It gives the removal a scene that does not
    // use the shader.
    store->update("s3", false, false, [](ShowSetGraphics& set) { set.transition = ShowTransition {}; });
    const int was = steps;
    desk->openTransitionGallery(nullptr);
    ASSERT_TRUE(desk->transitionGallery() && desk->transitionGallery()->isVisible());
    transitions->removeTransitionShader(installed[0].file);
    QMessageBox* confirm = shown("transitionShaderRemove", 30);
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->text().contains("Wave")) << confirm->text().toStdString();
    // The stored file name has extra parts after a double underscore; the question should show
    // only the readable name.
    EXPECT_FALSE(confirm->text().contains("__"));
    button(confirm, "shader.remove")->click();
    // Clearing the style in several scenes counts as one single step.
    EXPECT_EQ(steps, was + 1);
    EXPECT_TRUE(store->graphics("s1").transition->style.isNone());
    const ShowTransition other = *store->graphics("s2").transition;
    EXPECT_TRUE(other.style.isNone());
    EXPECT_EQ(other.colorHex, "123456");
    EXPECT_DOUBLE_EQ(other.seconds, 2);
    EXPECT_TRUE(other.onExit);
    EXPECT_TRUE(ShowCustomTransitions::shared().all().empty());
    // Either no gallery at all or a hidden one is accepted, so the pointer is tested before it is
    // used.
    EXPECT_FALSE(desk->transitionGallery() && desk->transitionGallery()->isVisible()) << "the gallery showing its tile is closed";
}

// The limit for transitions is 4 ms, with 4.0 itself still accepted. The row that is declined
// comes first and leaves nothing installed, so the second row can expect exactly one transition.
TEST_F(ShaderTest, ATransitionAbove4MsAsksAndOneAtItDoesNot) {
    TransitionInspector* transitions = desk->inspector().transition;
    for (const auto& [ms, asks] : std::vector<std::pair<double, bool>> {{4.1, true}, {4.0, false}}) {
        transitions->testShader = [ms = ms](const std::string&) {
            TransitionInspector::ShaderTest result;
            result.milliseconds = ms;
            result.slow = ms > 4.0;
            return result;
        };
        picked = shaderFile("Fast.glsl", "vec4 transition(vec2 uv) { return getToColor(uv); }\n");
        transitions->importTransition();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !transitions->testingShader(); }, 30000));
        // An alert would come up through the event loop, so it is given time before the test
        // decides that none was shown.
        QTest::qWait(20);
        QMessageBox* ask = host->findChild<QMessageBox*>("transitionShaderSlow");
        EXPECT_EQ(ask != nullptr, asks) << ms;
        if (ask) button(ask, "common.cancel")->click();
        QTest::qWait(20);
        EXPECT_EQ(ShowCustomTransitions::shared().all().size(), asks ? 0u : 1u) << ms;
    }
}

} // namespace
} // namespace korvessa::test
