// The canvas's own editing on a private X server over a real graphics store and people store:
// titles typed in place (runs stored at program size whatever the canvas is drawn at), and
// nameplates moved, sized and reset on the canvas with their person's section of the inspector.

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/CountdownInspector.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "Korvessa/GraphicsEditor/MotionImageInspector.hpp"
#include "Korvessa/GraphicsEditor/TextStyleInspector.hpp"
#include "Korvessa/GraphicsEditor/OverlayTextView.hpp"
#include "Korvessa/GraphicsEditor/PlateInspector.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Korvessa/SceneEditor/DeskAnswers.hpp"
#include "Korvessa/SceneEditor/EditorStore.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <fstream>

namespace korvessa::test {
namespace {

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new OwnXServer);

using graphicseditor::GraphicsCanvasView;

class CanvasEditing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        folder = makeTempDir("canvasediting");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        store = makeEditorStore(folder, *defaults);
        people = std::make_unique<PeopleStore>(PeopleStore::Options {defaults.get(), folder / "people-aside"});
        plates = std::make_unique<SceneNameplates>(*store, *people);
        plates->install();
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        desk->setID = "s1";
        deskLinks += desk->onWillChange.connect([this](bool coalesce) { (coalesce ? merged : steps)++; });
        desk->usePeople(*plates, *people);
        host = std::make_unique<QWidget>();
        host->resize(1280, 540);
        QWidget* view = desk->canvas()->view();
        view->setParent(host.get());
        view->setGeometry(0, 0, 960, 540);  // half the program's 1920 x 1080
        QWidget* inspector = desk->inspectorView();
        inspector->setParent(host.get());
        inspector->setGeometry(960, 0, 320, 540);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        desk->setActive(true);
    }
    void TearDown() override {
        if (desk) {
            desk->canvas()->view()->setParent(nullptr);
            desk->inspectorView()->setParent(nullptr);
        }
        host.reset();
        desk.reset();
        plates.reset();
    }
    GraphicsCanvasView& canvas() { return desk->view(); }
    graphicseditor::OverlayTextView* editor() { return canvas().editor(); }
    ShowGraphic layer(const std::string& id) const {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == id) return g;
        return {};
    }
    // The centre of a rectangle in container fractions of `box`, in canvas widget pixels.
    QPoint widgetPoint(const ShowContainer& box, double fx, double fy) {
        const double x = (box.x + fx * box.w) * canvas().width();
        const double y = canvas().height() - (box.y + fy * box.h) * canvas().height();
        return {int(std::lround(x)), int(std::lround(y))};
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* view = &canvas();
        QTest::mousePress(view, Qt::LeftButton, modifiers, from);
        for (int i = 1; i <= 4; ++i) {
            const QPointF at = from + (to - from) * (i / 4.0);
            QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, modifiers, to);
    }
    // A camera box over the whole picture carrying Ada.
    ShowContainer adaOnCamera(std::vector<StageFill> fills = {StageFill::camera("cam1")}) {
        Person ada("ada");
        ada.name = "Ada";
        ada.title = "Host";
        people->add(ada);
        ShowContainer box;
        box.id = "b1";
        box.x = 0, box.y = 0, box.w = 1, box.h = 1;
        box.fills = std::move(fills);
        box.people["camera"] = "ada";
        desk->boxes = {box};
        desk->reload();
        return box;
    }
    std::string textPlate() {
        for (const ShowGraphic& g : canvas().plates())
            if (const auto owner = SceneNameplates::plateOwner(g.id); owner && owner->part.rfind("qr", 0) != 0) return g.id;
        return {};
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<PeopleStore> people;
    std::unique_ptr<SceneNameplates> plates;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    Connections deskLinks;
    std::unique_ptr<QWidget> host;
    int steps = 0, merged = 0;
};


// A new title opens typed into with its placeholder selected; every key reaches the store, the
// runs are stored at program size (the canvas shows the program at half size), Return breaks the
// line, Escape closes with the text kept, and adding and typing are one undo step.
TEST_F(CanvasEditing, ATitleIsTypedInPlaceAndKeptAtProgramSize) {
    desk->addText();
    const std::string id = desk->selectedID;
    ASSERT_TRUE(canvas().isEditing());
    EXPECT_EQ(canvas().editingID, id);
    EXPECT_DOUBLE_EQ(canvas().editorScale(), 0.5);
    EXPECT_EQ(editor()->textCursor().selectedText().toStdString(), L10n::t("graphics.title.placeholder"));
    const double size = layer(id).spans.front().fontSize;
    const double width = layer(id).norm.width;
    QTest::keyClicks(editor(), "Evening");
    EXPECT_EQ(layer(id).title, "Evening") << "each key reaches the store";
    EXPECT_GT(layer(id).norm.width, width) << "the box hugs the longer text";
    QTest::keyClick(editor(), Qt::Key_Return);
    QTest::keyClicks(editor(), "news");
    const ShowGraphic typed = layer(id);
    EXPECT_EQ(typed.title, "Evening\nnews");
    ASSERT_FALSE(typed.spans.empty());
    std::string joined;
    for (const ShowTextSpan& span : typed.spans) {
        joined += span.text;
        EXPECT_NEAR(span.fontSize, size, 1e-9) << "program pixels, not the canvas's";
        EXPECT_EQ(span.fontName, "") << "the system font is stored without a name";
    }
    EXPECT_EQ(joined, typed.title);
    // A reload while typing leaves the editor alone.
    desk->reload();
    EXPECT_TRUE(canvas().isEditing());
    EXPECT_EQ(editor()->toPlainText().toStdString(), "Evening\nnews");
    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_FALSE(canvas().isEditing());
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_EQ(layer(id).title, "Evening\nnews");
    EXPECT_EQ(steps, 1) << "adding and typing the title are one step";

    // A double click opens it again with the caret at the end; a key typed on a selected title
    // (not being edited) replaces its text.
    const Rect r = canvas().mapped(*canvas().worldBox(id), canvas().stageRect());
    const QPoint centre(int(r.x + r.width / 2), int(canvas().height() - r.y - r.height / 2));
    QTest::mouseDClick(&canvas(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(canvas().isEditing());
    EXPECT_EQ(editor()->textCursor().position(), editor()->toPlainText().size());
    EXPECT_FALSE(editor()->textCursor().hasSelection());
    canvas().endEditing();
    canvas().setFocus();
    QTest::keyClick(&canvas(), Qt::Key_H);
    EXPECT_TRUE(canvas().isEditing());
    EXPECT_EQ(layer(id).title, "h");
    canvas().endEditing();
}

// Size steps on the edited text stay within 8 and 400 program pixels, run by run; fonts and
// colours go on a range cut to the text; an empty editor scales the layer itself.
TEST_F(CanvasEditing, StyleOperationsWorkOnRunsOfTheEditedText) {
    desk->addText();
    const std::string id = desk->selectedID;
    canvas().endEditing();
    desk->change(id, [](ShowGraphic& g) {
        g.title = "Big small";
        g.spans = {{"Big", "", 40, "FFFFFF"}, {"small", "", 8, "FFFFFF"}};
    });
    const double layerSize = layer(id).fontSize;
    canvas().startEditing(id, true);
    QTest::keyClick(editor(), Qt::Key_Equal, Qt::ControlModifier);
    ASSERT_GE(layer(id).spans.size(), 2u);
    EXPECT_NEAR(layer(id).spans.front().fontSize, 43.2, 1e-9);
    EXPECT_NEAR(layer(id).spans.back().fontSize, 8.64, 1e-9);
    EXPECT_NEAR(layer(id).fontSize, layerSize * 1.08, 1e-9) << "the layer's size follows its largest run, never down on a step up";
    for (int i = 0; i < 3; ++i) QTest::keyClick(editor(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(layer(id).spans.back().fontSize, 8, 1e-9) << "never below 8";
    desk->change(id, [](ShowGraphic& g) {
        g.title = "Huge";
        g.spans = {{"Huge", "", 380, "FFFFFF"}};
    });
    QTest::keyClick(editor(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(layer(id).spans.front().fontSize, 400, 1e-9) << "never above 400";

    desk->change(id, [](ShowGraphic& g) {
        g.title = "abcdefghij";
        g.spans = {{"abcdefghij", "", 48, "FFFFFF"}};
    });
    canvas().applyColor(QColor(255, 0, 0), 3, 100);
    const QTextCursor chosen = editor()->textCursor();
    EXPECT_EQ(chosen.selectionStart(), 3);
    EXPECT_EQ(chosen.selectionEnd(), 10);
    ASSERT_EQ(layer(id).spans.size(), 2u);
    EXPECT_EQ(layer(id).spans[0].text, "abc");
    EXPECT_EQ(layer(id).spans[0].colorHex, "FFFFFF");
    EXPECT_EQ(layer(id).spans[1].text, "defghij");
    EXPECT_EQ(layer(id).spans[1].colorHex, "FF0000");
    canvas().applyFont("DejaVu Serif", 0, 3);
    EXPECT_EQ(layer(id).spans[0].fontName, "DejaVu Serif");
    EXPECT_EQ(layer(id).spans[1].fontName, "");

    const double before = layer(id).fontSize;
    editor()->clear();
    desk->change(id, [](ShowGraphic& g) {
        g.title.clear();
        g.spans.clear();
        g.fontSize = 50;
    });
    QTest::keyClick(editor(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(layer(id).fontSize, 54, 1e-9) << "an empty editor scales the layer (was " << before << ")";
    canvas().endEditing();
}

// A nameplate on the canvas: grabbing its text moves the whole text group and stores only the
// scene's centre for it, a corner drag is held within a quarter and four times the start on the
// canvas and within 0.4 and 3 in the store, Delete puts that part back, typing asks for the
// person, and Delete through the desk unassigns the person.
TEST_F(CanvasEditing, ANameplateIsMovedSizedAndResetOnTheCanvas) {
    const ShowContainer box = adaOnCamera();
    const std::string id = textPlate();
    ASSERT_FALSE(id.empty()) << "Ada's nameplate is on the canvas";
    const auto rows = canvas().plateRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Ada \u00B7 " + StageFill::camera("cam1").localizedTitle());
    const Rect start = *canvas().plateGroupRect("b1", "camera");

    drag(widgetPoint(box, start.midX(), start.midY()), widgetPoint(box, start.midX() + 0.1, start.midY()), Qt::ControlModifier);
    EXPECT_EQ(desk->selectedID.rfind("nameplate.b1.camera.", 0), 0u) << "the grabbed part is selected";
    auto tweaks = plates->plateTweaks("s1", "b1", "camera");
    ASSERT_TRUE(tweaks && tweaks->count("text"));
    EXPECT_NEAR(*tweaks->at("text").cx, start.midX() + 0.1, 0.002);
    EXPECT_NEAR(*tweaks->at("text").cy, start.midY(), 0.002);
    EXPECT_DOUBLE_EQ(tweaks->at("text").scale, 1) << "a move keeps the size";
    EXPECT_EQ(steps, 1) << "one step for the drag";
    EXPECT_TRUE(canvas().plateLayer(id).has_value());

    // The top-right handle of the grabbed part, far out: four times on the canvas, three stored.
    const ShowGraphic part = *canvas().plateLayer(id);
    const Rect group = *canvas().plateGroupRect("b1", "camera");
    QWidget* view = &canvas();
    const QPoint handle = widgetPoint(box, part.norm.x + part.norm.width, part.norm.y + part.norm.height);
    QTest::mousePress(view, Qt::LeftButton, {}, handle);
    const QPointF far = widgetPoint(box, 0.99, 0.99);
    QMouseEvent move(QEvent::MouseMove, far, view->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view, &move);
    const Rect grown = *canvas().plateGroupRect("b1", "camera");
    EXPECT_LE(grown.width, 4 * group.width + 1e-9);
    QTest::mouseRelease(view, Qt::LeftButton, {}, far.toPoint());
    tweaks = plates->plateTweaks("s1", "b1", "camera");
    ASSERT_TRUE(tweaks && tweaks->count("text"));
    EXPECT_GE(tweaks->at("text").scale, 0.4);
    EXPECT_LE(tweaks->at("text").scale, 3.0);

    // Delete puts the part back; the nameplate stays.
    canvas().setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_FALSE(plates->plateTweaks("s1", "b1", "camera").has_value());
    EXPECT_TRUE(canvas().plateLayer(id).has_value());

    // Typing on it opens the person.
    struct AskedPeople final : graphicseditor::GraphicsDesk::PeopleWindow {
        std::optional<std::string> asked;
        void editPerson(const std::string& caption, const std::optional<std::string>& personID, NameplateGroup, bool,
                        std::function<void(std::optional<std::string>)>) override {
            asked = caption;
            EXPECT_EQ(personID, std::optional<std::string>("ada"));
        }
    };
    const auto people = std::make_shared<AskedPeople>();
    desk->peopleWindow = people;
    QTest::keyClick(view, Qt::Key_A);
    ASSERT_TRUE(people->asked.has_value());
    EXPECT_NE(people->asked->find(StageFill::camera("cam1").localizedTitle()), std::string::npos);

    // Deleting the selection through the desk takes Ada off that source.
    std::optional<std::string> assigned = "unset";
    const Connection assigning =
        desk->onPlateAssign.connect([&](const std::string& container, const std::string& stream, std::optional<std::string> person) {
            EXPECT_EQ(container, "b1");
            EXPECT_EQ(stream, "camera");
            assigned = person;
        });
    ASSERT_TRUE(canvas().onDelete);
    canvas().onDelete();
    EXPECT_FALSE(assigned.has_value());
    EXPECT_TRUE(desk->selectedID.empty());
    EXPECT_TRUE(canvas().plateRows().empty());
}

// An arrow step is a program pixel of the source's cell: in a box of two sources side by side it
// moves the nameplate by two pixels of the picture; against the edge it does nothing.
TEST_F(CanvasEditing, ANameplateNudgeStepsByPixelsOfItsCell) {
    adaOnCamera({StageFill::camera("cam1"), StageFill::screen("scr1")});
    const std::string id = textPlate();
    ASSERT_FALSE(id.empty());
    desk->select(id);
    const Rect before = *canvas().plateGroupRect("b1", "camera");
    canvas().setFocus();
    QTest::keyClick(&canvas(), Qt::Key_Right);
    const Rect after = *canvas().plateGroupRect("b1", "camera");
    EXPECT_NEAR((after.x - before.x) * 1920, 2, 1e-6) << "two program pixels";
    EXPECT_EQ(steps, 1);
    // Pushed against the left edge, a step left changes nothing and asks for no step.
    for (int i = 0; i < 200; ++i) QTest::keyClick(&canvas(), Qt::Key_Left, Qt::ShiftModifier);
    const int at = steps;
    const Rect edge = *canvas().plateGroupRect("b1", "camera");
    EXPECT_NEAR(edge.x, 0, 1e-9);
    QTest::keyClick(&canvas(), Qt::Key_Left);
    EXPECT_EQ(steps, at);
}

// The person's section: it shows only for a selected nameplate, fills without writing back, each
// control writes its setting once, and the layout button is offered exactly when the scene holds
// a layout of its own for that nameplate (a person's own tweaks are not what it clears).
TEST_F(CanvasEditing, ThePlateSectionEditsThePersonAndResetsTheScenesLayout) {
    const ShowContainer box = adaOnCamera();
    Person ada = *people->person("ada");
    ada.tweaks["text"] = PartTweak {0.3, 0.3, 1.2};
    people->update(ada);
    const std::string id = textPlate();
    auto& section = *desk->inspector().plate;
    EXPECT_FALSE(section.isVisible());
    const auto stamp = people->stamp();
    desk->select(id);
    ASSERT_TRUE(section.isVisible());
    EXPECT_EQ(people->stamp(), stamp) << "filling the section wrote nothing";
    EXPECT_FALSE(desk->inspector().background->isVisible());
    EXPECT_EQ(section.ownerLabel->text().toStdString(), "Ada  \u00B7  " + groupTitle(NameplateGroup::person));
    EXPECT_FALSE(section.layoutReset->isEnabled()) << "the person's own tweaks are not the scene's";
    EXPECT_FALSE(section.styleReset->isEnabled());

    struct Row {
        const char* what;
        std::function<void()> act;
        std::function<bool(const Person&)> holds;
    };
    const Row rows[] = {
        {"accent", [&] { section.accent->choose(QColor(255, 0, 0)); }, [](const Person& p) { return p.accentHex == "FF0000"; }},
        {"text colour", [&] { section.textColor->choose(QColor(0, 255, 0)); },
         [](const Person& p) { return p.plateTextHexes.count("person") && p.plateTextHexes.at("person") == "00FF00"; }},
        {"size", [&] { section.size->slide(1.5); }, [](const Person& p) { return std::abs(p.scale - 1.5) < 1e-9; }},
        {"QR", [&] { section.qr->click(); }, [](const Person& p) { return p.showQR; }},
        {"position", [&] {
             section.align->setCurrentIndex(2);
             emit section.align->activated(2);
         },
         [](const Person& p) { return p.align == NameplateAlign::right; }},
    };
    for (const Row& r : rows) {
        const auto was = people->stamp();
        r.act();
        EXPECT_TRUE(r.holds(*people->person("ada"))) << r.what;
        EXPECT_EQ(people->stamp(), was + 1) << r.what << " written once";
    }
    EXPECT_TRUE(section.styleReset->isEnabled()) << "the text colour is an override";

    // A move on the canvas gives the scene a layout; the button clears it and keeps the person's.
    desk->select(id);
    const Rect start = *canvas().plateGroupRect("b1", "camera");
    drag(widgetPoint(box, start.midX(), start.midY()), widgetPoint(box, start.midX(), start.midY() + 0.1), Qt::ControlModifier);
    ASSERT_TRUE(section.isVisible());
    EXPECT_TRUE(section.layoutReset->isEnabled());
    section.layoutReset->click();
    EXPECT_FALSE(plates->plateTweaks("s1", "b1", "camera").has_value());
    EXPECT_TRUE(people->person("ada")->tweaks.count("text")) << "the person's own layout stays";
    EXPECT_FALSE(section.layoutReset->isEnabled());
}

// A quick style from the mini bar restyles a selected nameplate (its person's look and text
// colour for the group) and a title with its runs made again and its box fitted to the text.
TEST_F(CanvasEditing, AMiniBarStyleRestylesNameplatesAndRefitsTitles) {
    adaOnCamera();
    desk->select(textPlate());
    ASSERT_FALSE(desk->selectedID.empty());
    const auto preset = ShowTextPresets::fromRawValue(1);  // Lower-third bar
    ASSERT_TRUE(preset);
    const auto stamp = people->stamp();
    steps = merged = 0;
    desk->applyPreset(std::string(ShowTextPresets::key(*preset)));
    const Person ada = *people->person("ada");
    ASSERT_TRUE(ada.plateLooks.count("person")) << "the nameplate took the style";
    EXPECT_EQ(ada.plateLooks.at("person"), ShowTextPresets::look(*preset));
    ASSERT_TRUE(ada.plateTextHexes.count("person"));
    EXPECT_EQ(ada.plateTextHexes.at("person"), ShowTextPresets::textColor(*preset));
    EXPECT_GT(people->stamp(), stamp);
    EXPECT_EQ(steps, 1) << "one undo step";
    EXPECT_EQ(store->graphics("s1").overlays.size(), 0u) << "no layer was made";

    // A title whose box is far too small and whose runs lag behind its text.
    ShowGraphic title = ShowGraphic::make("t1", ShowGraphicKind::text, ShowWidgetKind::titleCard, "Breaking news tonight");
    title.spans = ShowGraphic::spansFrom("Breaking", "", 48, "FF0000");
    title.fontSize = 48;
    title.norm = {0.1, 0.1, 0.05, 0.02};
    store->update("s1", false, false, [&](ShowSetGraphics& set) { set.overlays = {title}; });
    desk->select("t1");
    desk->applyPreset("headline");
    const ShowGraphic styled = store->graphics("s1").overlays.front();
    std::string runs;
    for (const ShowTextSpan& span : styled.spans) runs += span.text;
    EXPECT_NE(runs.find("tonight"), std::string::npos) << "the runs follow the title";
    const auto headline = ShowTextPresets::fromRawValue(3);
    ASSERT_TRUE(headline);
    for (const ShowTextSpan& span : styled.spans) EXPECT_EQ(span.colorHex, ShowTextPresets::textColor(*headline));
    // Fitted: the box grew to the restyled text, and fitting it again changes nothing.
    EXPECT_GT(styled.norm.height, 0.05);
    ShowGraphic again = styled;
    ShowTextFitting::fitText(again, {1920, 1080});
    EXPECT_EQ(again.norm, styled.norm) << "the text is cut";
}

// A nameplate's context menu: its four entries in order, each with its symbol, the last one
// after a separator.
TEST_F(CanvasEditing, ANameplateMenuOffersItsFourEntriesWithTheirSymbols) {
    adaOnCamera();
    desk->showPlateMenu("b1", "camera", "text", canvas().mapToGlobal(QPoint(10, 10)));
    QMenu* menu = desk->plateMenu();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            titles << "|";
            continue;
        }
        titles << action->text();
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString() << " has no symbol";
    }
    const auto t = [](const char* key) { return QString::fromStdString(L10n::t(key)); };
    EXPECT_EQ(titles, (QStringList {t("nameplate.menu"), t("nameplate.layout.reset"), t("plate.style.reset"), "|", t("nameplate.unassign")}));
    menu->close();
}

// The pulse ticks with the desk: a desk let go while open leaves no timer behind that would
// tick into it.
TEST_F(CanvasEditing, ThePulseGoesWithItsDesk) {
    ASSERT_TRUE(desk->pulsing());
    desk->canvas()->view()->setParent(nullptr);
    desk->inspectorView()->setParent(nullptr);
    desk.reset();
    QTest::qWait(150);
    EXPECT_EQ(QApplication::topLevelWidgets().count(), 1) << "only the test's host is left";
}

// Which controls the inspector shows for which layer: exactly one view, and within the layer
// section the rows that apply to its kind.
TEST_F(CanvasEditing, TheInspectorShowsTheControlsThatApplyToTheSelectedLayer) {
    auto& inspector = desk->inspector();
    auto& text = *inspector.layerText;
    struct Shown {
        bool title, subtitle, countdown, url, fonts, align, words, flow, colours, bar, style, fit, opacity;
    };
    const auto shown = [&] {
        const auto on = [&](const QWidget* w) { return w->isVisibleTo(host.get()); };
        return Shown {on(text.titleField), on(text.subtitleField), on(inspector.countdown), on(text.urlField), on(text.sizeRow()),
                      on(text.alignRows()), on(text.wordRows()), on(text.flowRows()), on(text.colourRow()), on(text.barColourRow()),
                      on(inspector.textStyle), on(text.overlayFit), on(inspector.motion->layerOpacityRow())};
    };
    struct Row {
        const char* what;
        ShowGraphicKind kind;
        ShowWidgetKind widget;
        Shown expected;
    } rows[] = {
        // title, subtitle, countdown, url, fonts, align, words, flow, colours, bar (inside the colour row), style, fit, opacity
        {"text", ShowGraphicKind::text, ShowWidgetKind::titleCard, {true, false, false, false, true, true, true, true, true, false, true, false, false}},
        {"picture", ShowGraphicKind::image, ShowWidgetKind::titleCard, {false, false, false, false, false, false, false, false, false, false, false, true, true}},
        {"clock", ShowGraphicKind::widget, ShowWidgetKind::clock, {false, true, false, false, true, false, false, false, true, true, false, false, false}},
        {"countdown", ShowGraphicKind::widget, ShowWidgetKind::countdown, {true, false, true, false, true, true, false, false, true, false, true, false, false}},
        {"ticker", ShowGraphicKind::widget, ShowWidgetKind::ticker, {true, false, false, false, true, true, false, true, true, true, false, false, false}},
        {"qr", ShowGraphicKind::widget, ShowWidgetKind::qr, {true, true, false, true, false, false, false, false, false, false, false, false, false}},
        {"logo bug", ShowGraphicKind::widget, ShowWidgetKind::logoBug, {true, true, false, false, false, false, false, false, false, false, false, false, true}},
    };
    EXPECT_TRUE(inspector.background->isVisibleTo(host.get())) << "nothing selected: the background";
    for (const Row& r : rows) {
        ShowGraphic layer = ShowGraphic::make("L-" + std::string(r.what), r.kind, r.widget, "Words");
        if (r.widget == ShowWidgetKind::countdown) layer.countdown = ShowCountdown {};
        desk->insert({layer}, true);
        const Shown got = shown();
        const bool* a = &got.title;
        const bool* e = &r.expected.title;
        const char* names[] = {"title", "subtitle", "countdown", "url", "fonts", "align", "words", "flow", "colours", "bar", "style", "fit", "opacity"};
        for (int i = 0; i < 13; ++i) EXPECT_EQ(a[i], e[i]) << r.what << ": " << names[i];
        EXPECT_FALSE(inspector.background->isVisibleTo(host.get())) << r.what;
        EXPECT_FALSE(inspector.plate->isVisibleTo(host.get())) << r.what;
        EXPECT_EQ(text.titleField->placeholderText().toStdString(),
                  L10n::t(r.widget == ShowWidgetKind::countdown && r.kind == ShowGraphicKind::widget ? "countdown.label" : "graphics.title.placeholder"))
            << r.what;
    }
}

// Each widget starts at its own place, and the timed ones without an entrance, in their size.
TEST_F(CanvasEditing, WidgetsStartWhereAndAsTheyReadWell) {
    desk->selectedBoxID = "box";
    int asked = 0;
    answersOf(*desk).pick = [&](graphicseditor::GraphicsDesk::FileKind kind) {
        EXPECT_EQ(kind, graphicseditor::GraphicsDesk::FileKind::logo) << "a logo takes still pictures only";
        ++asked;
        return std::optional<std::filesystem::path>();
    };
    const struct {
        ShowWidgetKind kind;
        Rect norm;
        double fontSize;  // 0: left as made
        bool still;
    } rows[] = {
        {ShowWidgetKind::lowerThird, {0.04, 0.06, 0.46, 0.14}, 0, false}, {ShowWidgetKind::nameTag, {0.04, 0.06, 0.55, 0.16}, 0, false},
        {ShowWidgetKind::logoBug, {0.86, 0.84, 0.10, 0.10}, 0, false},    {ShowWidgetKind::clock, {0.78, 0.86, 0.18, 0.10}, 56, true},
        {ShowWidgetKind::date, {0.04, 0.86, 0.32, 0.10}, 36, true},       {ShowWidgetKind::dateTime, {0.04, 0.84, 0.40, 0.12}, 32, true},
        {ShowWidgetKind::countdown, {0.30, 0.38, 0.40, 0.24}, 84, true},  {ShowWidgetKind::ticker, {0.00, 0.02, 1.00, 0.09}, 36, true},
        {ShowWidgetKind::titleCard, {0.18, 0.38, 0.64, 0.24}, 0, false},  {ShowWidgetKind::social, {0.04, 0.18, 0.28, 0.10}, 0, false},
        {ShowWidgetKind::qr, {0.86, 0.06, 0.10, 0.16}, 0, false},
    };
    for (const auto& r : rows) {
        desk->addWidget(r.kind);
        const ShowGraphic g = layer(desk->selectedID);
        ASSERT_EQ(g.widget, r.kind);
        EXPECT_EQ(g.norm, r.norm) << korvessa::title(r.kind);
        if (r.fontSize > 0) {
            EXPECT_DOUBLE_EQ(g.fontSize, r.fontSize) << korvessa::title(r.kind);
        }
        if (r.still) {
            EXPECT_EQ(g.animation, ShowGraphicMotion::none) << korvessa::title(r.kind);
        }
        EXPECT_EQ(g.boxID, r.kind == ShowWidgetKind::nameTag ? "box" : "") << korvessa::title(r.kind);
        EXPECT_FALSE(canvas().isEditing()) << "a widget opens no editor";
    }
    EXPECT_EQ(asked, 1) << "the logo bug asks for its picture, and comes without one";
    const auto made = store->graphics("s1").overlays;
    const auto found = std::find_if(made.begin(), made.end(), [](const ShowGraphic& g) { return g.widget == ShowWidgetKind::countdown; });
    ASSERT_NE(found, made.end());
    const ShowGraphic& countdown = *found;
    EXPECT_EQ(countdown.textLook.box, ShowTextBox::solid);
    EXPECT_EQ(countdown.textLook.boxHex, "111827");
    EXPECT_TRUE(countdown.title.empty());
}

// Picking a word in the word list while its title is being typed selects that word in the editor.
TEST_F(CanvasEditing, PickingAWordSelectsItInTheOpenEditor) {
    ShowGraphic title = ShowGraphic::make("T", ShowGraphicKind::text, ShowWidgetKind::titleCard, "Hello big world");
    title.norm = {0.1, 0.4, 0.8, 0.2};
    desk->insert({title}, true);
    canvas().startEditing("T", false, false);
    ASSERT_TRUE(canvas().isEditing());
    auto& text = *desk->inspector().layerText;
    ASSERT_EQ(text.wordList->count(), 3);
    for (const auto& [index, word] : {std::pair {1, "big"}, {2, "world"}, {0, "Hello"}}) {
        text.wordList->setCurrentIndex(index);
        text.pickWord();
        EXPECT_EQ(editor()->textCursor().selectedText().toStdString(), word);
    }
}

// The mini bar's alignment and colour on a selected nameplate go to its person's design; on a
// title being typed they show in the editor at once.
TEST_F(CanvasEditing, MiniBarAlignAndColourReachNameplatesAndTheOpenEditor) {
    adaOnCamera();
    const std::string plate = textPlate();
    ASSERT_FALSE(plate.empty());
    desk->select(plate);
    const std::string group(rawValue(SceneNameplates::group(StageFill::camera("cam1"))));
    for (const ShowTextAlign a : {ShowTextAlign::right, ShowTextAlign::center, ShowTextAlign::left, ShowTextAlign::right}) {
        const int before = steps;
        desk->setAlign(a);
        EXPECT_EQ(people->person("ada")->align, static_cast<NameplateAlign>(a)) << rawValue(a);
        EXPECT_EQ(steps, before + 1) << "one undo step per alignment";
    }
    const int mergedBefore = merged;
    desk->setMainColor("FF0000");
    EXPECT_EQ(people->person("ada")->plateTextHexes[group], "FF0000");
    EXPECT_EQ(merged, mergedBefore + 1) << "colours picked in one gesture merge";
    EXPECT_TRUE(store->graphics("s1").overlays.empty()) << "no scene layer touched";

    desk->addText();
    ASSERT_TRUE(canvas().isEditing());
    const std::string title = desk->selectedID;
    desk->setAlign(ShowTextAlign::right);
    EXPECT_EQ(layer(title).align, ShowTextAlign::right);
    EXPECT_TRUE(editor()->document()->firstBlock().blockFormat().alignment().testFlag(Qt::AlignRight)) << "the typed text follows";
    desk->setMainColor("00FF00");
    EXPECT_EQ(layer(title).colorHex, "00FF00");
    QTextCursor at(editor()->document());
    at.setPosition(1);
    EXPECT_EQ(at.charFormat().foreground().color(), QColor(0, 255, 0)) << "the typed text takes the colour";
    EXPECT_TRUE(canvas().isEditing());
}

// A picture's box takes the picture's own shape, stays on the picture and goes into the selected
// box, whether it is dropped on the canvas or chosen in the file panel.
TEST_F(CanvasEditing, PicturesGetABoxOfTheirOwnShape) {
    const auto picture = [&](const char* name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const auto file = folder / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        return file;
    };
    const auto wide = picture("wide.png", 4000, 1000), tall = picture("tall.png", 1000, 3000), square = picture("square.png", 100, 100);
    const auto broken = folder / "broken.png";
    { std::ofstream(broken) << "not a picture"; }
    ShowContainer corner;
    corner.id = "corner";
    corner.x = 0.5, corner.y = 0, corner.w = 0.5, corner.h = 0.5;
    desk->boxes = {corner};
    const struct {
        const char* what;
        std::filesystem::path file;
        bool panel;        // through the open panel, else dropped
        Point at;          // where it was dropped
        std::string box;   // the selected box
        Rect norm;
    } rows[] = {
        {"wide, dropped", wide, false, {0.5, 0.5}, "", {0.35, 0.5 - 0.2 / 3, 0.3, 0.4 / 3}},
        {"tall, from the panel", tall, true, {}, "", {0.745, 0.2, 0.15, 0.8}},
        {"square at the right edge", square, false, {0.99, 0.5}, "", {0.7, 0.5 - 0.8 / 3, 0.3, 1.6 / 3}},
        {"unreadable: square", broken, false, {0.5, 0.5}, "", {0.35, 0.5 - 0.8 / 3, 0.3, 1.6 / 3}},
        {"into the selected box", square, false, {0.75, 0.25}, "corner", {0.2, 0, 0.6, 1}},
    };
    for (const auto& r : rows) {
        desk->selectedBoxID = r.box;
        answersOf(*desk).pick = [&](graphicseditor::GraphicsDesk::FileKind) { return std::optional<std::filesystem::path>(r.file); };
        const std::string before = desk->selectedID;
        if (r.panel) desk->addImageOverlay();
        else desk->dropPictures({r.file}, r.at);
        ASSERT_NE(desk->selectedID, before) << r.what;
        const ShowGraphic g = layer(desk->selectedID);
        EXPECT_EQ(g.kind, ShowGraphicKind::image) << r.what;
        EXPECT_EQ(g.widget, ShowWidgetKind::logoBug) << r.what;
        EXPECT_EQ(g.boxID, r.box) << r.what;
        EXPECT_NEAR(g.norm.x, r.norm.x, 1e-9) << r.what;
        EXPECT_NEAR(g.norm.y, r.norm.y, 1e-9) << r.what;
        EXPECT_NEAR(g.norm.width, r.norm.width, 1e-9) << r.what;
        EXPECT_NEAR(g.norm.height, r.norm.height, 1e-9) << r.what;
    }
}

} // namespace
} // namespace korvessa::test
