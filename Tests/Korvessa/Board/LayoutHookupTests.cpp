// The layout library and the source air strip in a window: which layouts the strip offers and
// why, using a layout from the library (the active scene takes its pieces), the library's
// operations with the recording lock, and the strip's pick that would leave a source out.

#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/LayoutLibrary/LayoutCanvas.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/LayoutWell.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/StatusLog.hpp"
#include "Support/QtApplication.hpp"
#include "../Controllers/ProviderFakes.hpp"

#include <QLabel>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

// Keeps the order of the layouts, so comparing the result checks their ranking as well as which
// ones were offered.
std::vector<std::string> ids(const std::vector<ShowLayout>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts) out.push_back(l.id);
    return out;
}

std::string list(std::initializer_list<StageFill> fills) { return SourcePlacement::sourceList({fills}); }

} // namespace

TEST(SourceAirStrip, OffersExactThenIncludingThenClosestLayouts) {
    // The expected notes are translated while the table below is being built, so the language has
    // to be fixed before it.
    AppLanguage::setCurrent(AppLanguage::en);
    const StageFill cam = StageFill::camera("cam1"), slide = StageFill::slide(), screen = StageFill::screen("scr1");
    // In a row, first names only the start of the offer while count is its whole length: for the
    // empty request nine layouts come back and two are named. The order of wanted does not carry
    // over to the note: slide and camera are asked for, and the note names the camera first.
    const struct {
        std::vector<StageFill> wanted;
        std::vector<std::string> first;  // the leading layouts offered
        std::size_t count;
        std::string note;
    } cases[] = {
        {{cam}, {"camera.16x9"}, 1, L10n::t("strip.note.exact", list({cam}))},
        {{slide, cam}, {"camslide.16x9"}, 1, L10n::t("strip.note.exact", list({cam, slide}))},
        // Every layout includes nothing; no built-in layout is empty.
        {{}, {"camera.16x9", "slide.16x9"}, 9, L10n::t("strip.note.including", list({}))},
        // Camera and screen: none has both; the camera-only layout leaves out less than the
        // camera-and-something ones, which keep their catalog order.
        {{cam, screen}, {"camera.16x9", "camslide.16x9", "cammedia.16x9"}, 5,
         L10n::t("strip.note.closest", list({cam, screen}), list({screen}))},
        {{screen}, {}, 0, L10n::t("strip.note.none", list({screen}))},
    };
    for (const auto& c : cases) {
        const auto offer = LayoutHookup::offerFor(c.wanted, 16.0 / 9.0);
        const auto got = ids(offer.layouts);
        EXPECT_EQ(got.size(), c.count) << c.note;
        // Compares only the leading layouts, three of the five in the closest case. The smaller of
        // the two sizes keeps the end iterator inside got when fewer layouts come back than the
        // row names; the shorter vector then differs from first and the check fails without
        // reading past the end.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), c.first.size())), c.first) << c.note;
        EXPECT_EQ(offer.note, c.note);
    }
}

// The operator's answers: "Panel" to every name asked, and the test's word on deleting.
struct Answers final : LayoutHookup::Questions {
    // Binds to the caller's variable instead of copying it, so a test can change its answer
    // between two operations without installing new Answers. The variable has to outlive this
    // object, which rules out passing a temporary.
    explicit Answers(const bool& confirmed) : confirmed(confirmed) {}
    std::optional<std::string> askText(const QString&, const QString&, const QString&, const QString&) override {
        return "Panel";
    }
    bool confirm(const QString&, const QString&, const QString&) override { return confirmed; }
    const bool& confirmed;
};

// Gives each test a window, a program and a hookup of its own. The stored defaults belong to the
// whole process, so SetUp clears the layout and scene keys and writes one known scene; without
// that, layouts made in one test would show up in the next.
class LayoutHookupTest : public ::testing::Test {
protected:
    // The fixture has a QWidget member, which is constructed before SetUp runs, and Qt needs the
    // application object before any widget. Hence the application is made once here, ahead of the
    // first fixture.
    static void SetUpTestSuite() { test::ensureApplication(); }
    void SetUp() override {
        DispatchQueue::bindMainThread();
        test::ensureApplication();
        AppLanguage::setCurrent(AppLanguage::en);
        auto& defaults = UserDefaults::standard();
        for (const char* key : {ContainerSets::setsKey, ContainerSets::activeKey, ShowContainers::legacyKey, ShowLayouts::currentKey,
                                ShowLayouts::customKey, ShowLayouts::editsKey, ShowLayouts::orderKey})
            defaults.remove(key);
        ContainerSets::save({{"a", "", ShowContainers::corner()}}, ContainerSets::setsKey);
        defaults.set(ContainerSets::activeKey, std::string("a"));
        // The state was constructed with the fixture, before these defaults were written, so the
        // scene and its id are handed over explicitly, and before the wiring is built on the
        // state.
        state.setActiveSetID("a");
        state.setContainerSets(ContainerSets::load(ContainerSets::setsKey));
        program = std::make_unique<ProgramWiring>(state);
        program->providers().outputs = outputs;
        // The window: a title strip above the scenes sidebar and the main column with its tab bar.
        auto* layout = new QVBoxLayout(&window);
        // These widgets start without a parent. The layouts hand them to the window, directly or
        // through the column, so the window deletes them and the raw pointers stay usable for as
        // long as it lives.
        above = new QWidget;
        above->setFixedHeight(30);
        column = new QWidget;
        auto* columnLayout = new QVBoxLayout(column);
        tabBar = new QWidget;
        tabBar->setFixedHeight(40);
        columnLayout->addWidget(tabBar);
        columnLayout->addWidget(new QWidget, 1);
        layout->addWidget(above);
        auto* middle = new QHBoxLayout;
        auto* sidebar = new QWidget;
        sidebar->setFixedWidth(200);
        middle->addWidget(sidebar);
        middle->addWidget(column, 1);
        layout->addLayout(middle, 1);
        window.resize(1200, 800);
        hookup = std::make_unique<LayoutHookup>(state, *program);
        hookup->shell.status = &statusLog;
        // Only counts the requests. The tests ask for more than zero, so the exact number of
        // rebuilds is left open.
        menuLink = hookup->shell.rebuildLayoutMenu.connect([this] { ++menus; });
        hookup->shell.questions = std::make_shared<Answers>(confirmed);
        hookup->embed(column, tabBar, above);
        window.show();
    }
    // Members are destroyed in reverse order, so the status log, the menu link and the counter,
    // declared after the hookup, would go before it. Dropping the hookup here lets it close while
    // what it points to still exists.
    void TearDown() override { hookup.reset(); }

    ProgramState state;
    std::unique_ptr<ProgramWiring> program;
    QWidget window;
    QWidget *above = nullptr, *column = nullptr, *tabBar = nullptr;
    std::unique_ptr<LayoutHookup> hookup;
    std::shared_ptr<test::TestOutputs> outputs = std::make_shared<test::TestOutputs>();
    // An alias into the fake outputs that the program's providers hold: setting it to true is what
    // makes the program look as if it were recording. It has to be declared after outputs, because
    // its initializer reads that pointer.
    bool& recording = outputs->isRecording;
    bool confirmed = true;
    int menus = 0;
    Connection menuLink;
    test::StatusLog statusLog;
    std::vector<std::string>& statuses = statusLog.lines;
};

TEST_F(LayoutHookupTest, TheLibraryTakesTheColumnsPlaceAndUsesALayout) {
    LayoutLibrary& library = *hookup->library();
    hookup->showLibrary();
    EXPECT_TRUE(library.isVisible());
    EXPECT_FALSE(column->isVisible());
    // QRect's bottom is the last row inside the rectangle, not the row after it. A strip 30 pixels
    // high with its top at 9 has its bottom at 38, so the library has to start at 39.
    EXPECT_EQ(library.geometry().top(), above->geometry().bottom() + 1) << "below the title strip";
    ASSERT_FALSE(library.cards().empty());

    // A click on a card: the active scene takes the layout's pieces, the program shows them.
    library.pick("camslide.16x9");
    EXPECT_EQ(program->showLayout().id, "camslide.16x9");
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::currentKey), "camslide.16x9");
    // The count is asserted because front() on an empty vector is undefined.
    ASSERT_EQ(program->containers().size(), 2u);
    EXPECT_EQ(program->selectedContainerID, program->containers().front().id);
    EXPECT_EQ(ShowContainers::pieces(program->containers()).size(), 2u);
    // Reads the scene back from the defaults, so a change made only in memory would fail. SetUp
    // stored a single scene, which makes front() the active one.
    EXPECT_EQ(ContainerSets::load(ContainerSets::setsKey).front().containers, program->containers()) << "the scene is stored";
    EXPECT_GT(menus, 0);

    hookup->closeLibrary();
    EXPECT_FALSE(library.isVisible());
    EXPECT_TRUE(column->isVisible());
}

TEST_F(LayoutHookupTest, LibraryOperationsAndTheRecordingLock) {
    hookup->showLibrary();
    LayoutLibrary& library = *hookup->library();
    recording = true;
    hookup->duplicateLayout("camera.16x9");
    EXPECT_TRUE(ShowLayouts::customs().empty()) << "nothing changes layouts while recording";
    recording = false;

    hookup->duplicateLayout("camera.16x9");
    ASSERT_EQ(ShowLayouts::customs().size(), 1u);
    // Kept by value, since its id is still needed after the layout has been renamed and deleted.
    const ShowLayout copy = ShowLayouts::customs().front();
    EXPECT_EQ(copy.title, L10n::t("library.copyTitle", ShowLayouts::resolved("camera.16x9")->title));
    EXPECT_EQ(library.selectedID(), copy.id) << "the copy is selected";

    hookup->renameLayout(copy.id);
    EXPECT_EQ(ShowLayouts::resolved(copy.id)->title, "Panel");
    hookup->renameLayout("camera.16x9");
    EXPECT_NE(ShowLayouts::resolved("camera.16x9")->title, "Panel") << "built-in layouts keep their titles";

    // Puts the copy on air, so that deleting it at the end also exercises the fallback to another
    // layout.
    hookup->useLayout(copy.id);
    confirmed = false;
    hookup->deleteLayout(copy.id);
    EXPECT_TRUE(ShowLayouts::resolved(copy.id)) << "a cancelled delete keeps the layout";
    // With the answer back to yes, the built-in layout's survival comes from its being built in
    // and not from a declined question.
    confirmed = true;
    hookup->deleteLayout("camera.16x9");
    EXPECT_TRUE(ShowLayouts::resolved("camera.16x9")) << "built-in layouts stay";
    hookup->deleteLayout(copy.id);
    EXPECT_FALSE(ShowLayouts::resolved(copy.id));
    EXPECT_EQ(program->showLayout().id, "web.16x9") << "deleting the layout on air puts the web layout on";
}

TEST_F(LayoutHookupTest, TheStripOffersAndPicksWithoutLeavingSourcesOut) {
    hookup->useLayout("camslide.16x9");
    // With false the strip only shows its offer, even though a single layout suits; the last step
    // of this test passes true and gets the layout put on without a pick.
    hookup->offerLayouts({StageFill::camera("cam1")}, false);
    SourceAirStrip& strip = *hookup->strip();
    EXPECT_TRUE(strip.isVisible());
    EXPECT_EQ(ids(strip.layouts()), std::vector<std::string> {"camera.16x9"});
    EXPECT_EQ(strip.caption()->text().toStdString(), L10n::t("strip.note.exact", StageFill::camera("cam1").localizedTitle()));

    // The camera-only layout would drop the slide that is on air: refused with a status.
    hookup->pickSourceLayout("camera.16x9");
    EXPECT_EQ(program->showLayout().id, "camslide.16x9");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), L10n::t("strip.leavesOut", StageFill::slide().localizedTitle()));
    EXPECT_TRUE(strip.isVisible());

    // The new offer includes the slide too, so picking the layout that already holds both sources
    // drops nothing.
    hookup->offerLayouts({StageFill::camera("cam1"), StageFill::slide()}, false);
    hookup->pickSourceLayout("camslide.16x9");
    EXPECT_FALSE(strip.isVisible()) << "a pick that keeps every source hides the strip";

    // The one layout that suits is used at once when asked.
    hookup->offerLayouts({StageFill::media(), StageFill::camera("cam1")}, true);
    EXPECT_EQ(program->showLayout().id, "cammedia.16x9");
    EXPECT_FALSE(strip.isVisible());
}

namespace {
// Looks the button up by its object name at any depth, so the tests depend neither on its place in
// the tool strip nor on its translated title.
QToolButton* tool(LayoutCanvas& editor, const char* key) { return editor.findChild<QToolButton*>(key); }
} // namespace

// New in the library opens the editor on one web piece; the tool strip adds a camera once (a
// second press selects it), a real drag moves it, its well's bar zooms its picture, and Save
// stores the named layout, puts it on and gives the active scene its pieces.
TEST_F(LayoutHookupTest, TheEditorDrawsANewLayoutThatTheSceneUses) {
    hookup->showLibrary();
    ASSERT_TRUE(hookup->library()->onNew);
    hookup->library()->onNew();
    LayoutCanvas& editor = *hookup->editor();
    // The mouse steps below work with real widget positions, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(editor.isVisible());
    EXPECT_FALSE(hookup->library()->isVisible());
    EXPECT_TRUE(editor.refreshing());
    ASSERT_EQ(editor.pieces().size(), 1u);
    EXPECT_EQ(editor.pieces()[0].fill, StageFill::web());
    EXPECT_EQ(editor.pieces()[0].rect, (Rect {0, 0, 1, 1}));
    // The cast forces a floating-point division: in whole numbers 1920 / 1080 would give 1 and the
    // nearest ratio would be the wrong one.
    EXPECT_EQ(editor.aspect, ShowLayouts::nearest(double(state.outputWidth) / state.outputHeight).ratio);

    QTest::mouseClick(tool(editor, "layoutEditor.addCamera"), Qt::LeftButton);
    QTest::mouseClick(tool(editor, "layoutEditor.addCamera"), Qt::LeftButton);
    ASSERT_EQ(editor.pieces().size(), 2u) << "the second press selects the camera";
    EXPECT_EQ(editor.selected(), std::optional<std::size_t>(1));
    // Rectangles are fractions of the stage. The right edge lies at 0.64 + 0.3 = 0.94, and there
    // is ample room for the drag to the left.
    EXPECT_EQ(editor.pieces()[1].rect, (Rect {0.64, 0.05, 0.3, 0.3}));
    ASSERT_EQ(editor.wells().size(), 2u);
    EXPECT_TRUE(editor.wells()[1]->bar()->isVisible()) << "the selected well shows its bar";
    EXPECT_FALSE(editor.wells()[0]->bar()->isVisible());

    // Drag the camera 10% of the stage to the left.
    const QRectF stage = editor.stageInWidget();
    const QPoint from = editor.pieceInWidget(1).center().toPoint() + QPoint(0, -10);
    // The pointer moves by whole pixels, so the distance is rounded: on a stage 805 pixels wide
    // 10% is 80.5, which becomes 81, or 0.1006 of the width. The tolerance of 1.5 pixels below
    // absorbs this.
    const QPoint to = from - QPoint(int(std::round(stage.width() * 0.1)), 0);
    QTest::mousePress(&editor, Qt::LeftButton, {}, from);
    // A move is not caused by a button, so NoButton comes first and the held left button goes into
    // the set of pressed buttons, which is how a drag differs from a hover. sendEvent delivers it
    // before returning, so the editor has handled the move when the release follows.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), editor.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&editor, &move);
    QTest::mouseRelease(&editor, Qt::LeftButton, {}, to);
    EXPECT_NEAR(editor.pieces()[1].rect.x, 0.54, 1.5 / stage.width());
    // Compared exactly, because the pointer kept its height throughout the drag.
    EXPECT_EQ(editor.pieces()[1].rect.y, 0.05);

    // The well's "Zoom in" acts on the press.
    LayoutZoomButton* zoomIn = editor.wells()[1]->buttons().at(1);
    QTest::mousePress(zoomIn, Qt::LeftButton);
    EXPECT_TRUE(editor.pieces()[1].keepsCrop);
    // Zooming in narrows the crop: 0.8 of the picture's width now fills the piece, which enlarges
    // it 1.25 times.
    EXPECT_NEAR(editor.pieces()[1].crop.width, 0.8, 1e-9);

    QTest::mouseClick(tool(editor, "layoutEditor.save"), Qt::LeftButton);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_TRUE(hookup->library()->isVisible());
    ASSERT_EQ(ShowLayouts::customs().size(), 1u);
    const ShowLayout made = ShowLayouts::customs().front();
    EXPECT_EQ(made.title, "Panel");
    ASSERT_EQ(made.pieces.size(), 2u);
    EXPECT_NEAR(made.pieces[1].crop.width, 0.8, 1e-9);
    EXPECT_EQ(program->showLayout().id, made.id);
    EXPECT_EQ(ShowContainers::pieces(program->containers()).size(), 2u) << "the active scene takes its pieces";
    EXPECT_TRUE(editor.wells().empty()) << "the wells and their live bindings went with the editor";
}

// Editing is refused while recording; an edit of a built-in layout is stored as its edits and
// Cancel leaves everything as it was; an emptied stage saves as the page over the whole picture.
TEST_F(LayoutHookupTest, TheEditorEditsCancelsAndRefusesWhileRecording) {
    hookup->showLibrary();
    LayoutCanvas& editor = *hookup->editor();
    recording = true;
    hookup->editLayout("camera.16x9");
    EXPECT_FALSE(editor.isVisible());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), L10n::t("layoutEditor.locked"));
    recording = false;

    hookup->editLayout("camera.16x9");
    ASSERT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.pieces(), ShowLayouts::resolved("camera.16x9")->pieces);
    // Gives Cancel a change to throw away; without it the empty edits below would prove nothing.
    QTest::mouseClick(tool(editor, "layoutEditor.addSlides"), Qt::LeftButton);
    QTest::mouseClick(tool(editor, "layoutEditor.cancel"), Qt::LeftButton);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_TRUE(ShowLayouts::edits().empty()) << "cancel stores nothing";

    hookup->editLayout("camera.16x9");
    // Remove works on the selection, so each round selects the first piece again. Index 0 is valid
    // as long as the loop condition holds.
    while (!editor.pieces().empty()) {
        editor.setSelected(0);
        QTest::mouseClick(tool(editor, "layoutEditor.remove"), Qt::LeftButton);
    }
    EXPECT_FALSE(editor.selected());
    QTest::mouseClick(tool(editor, "layoutEditor.save"), Qt::LeftButton);
    const auto edits = ShowLayouts::edits();
    // Asserted before at(), which throws when the key is missing.
    ASSERT_TRUE(edits.contains("camera.16x9"));
    ASSERT_EQ(edits.at("camera.16x9").size(), 1u);
    EXPECT_EQ(edits.at("camera.16x9")[0].fill, StageFill::web());
    EXPECT_EQ(edits.at("camera.16x9")[0].rect, (Rect {0, 0, 1, 1}));
}
