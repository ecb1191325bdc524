// The graphics editor in the running studio: the large editor lays the desk's canvas over its
// stage above the containers' cards, and a title added there is drawn on the canvas where the
// program has it and is picked by a click on it.

#include "Korvessa/SceneEditor/DeskAnswers.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/SceneEditor/BoxInspector.hpp"
#include "Korvessa/Board/SceneStillView.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "Korvessa/SceneEditor/StudioLayersView.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "Korvessa/GraphicsEditor/OverlayTextView.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SceneEditor/EditorGraphics.hpp"
#include "Korvessa/SceneEditor/EditorHistory.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Korvessa/Shell/BrightPixels.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Text typed into a field as a person does: the whole field replaced, then Return.
void typeInto(QLineEdit* field, const std::string& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(text));
    QTest::keyClick(field, Qt::Key_Return);
}

// The name field of a graphic's row in the Layers list; null when it has none.
QLineEdit* layerName(StudioLayersView& layers, const std::string& id) {
    const auto [from, to] = layers.range("g:");
    for (int row = from; row < to; ++row)
        if (layers.rows()[std::size_t(row)].id == id)
            return layers.table()->itemWidget(layers.table()->item(row))->findChild<QLineEdit*>();
    return nullptr;
}

class GraphicsStudio : public test::StudioFixture {
protected:
    // The large scene editor with its graphics desk, shown; null when either is missing.
    EditorCanvas* largeEditor() {
        ContainerBoard* board = studio().window().boards()->board();
        if (!board) return nullptr;
        board->largeEdit();
        settle();
        EditorCanvas* editor = board->editorCanvas();
        if (!editor || !studio().graphics().desk() || !studio().graphics().desk()->isActive()) return nullptr;
        return QTest::qWaitForWindowExposed(board->editorColumn()->window()) ? editor : nullptr;
    }
};

// Pixels of a picture that are not fully transparent.
int drawn(const QImage& picture, const QRect& area) {
    int count = 0;
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++count;
    return count;
}

TEST_F(GraphicsStudio, TheLargeEditorDrawsAndPicksTheSceneGraphicsOverItsCards) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    board->largeEdit();
    settle();
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column && studio().graphics().desk());
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ASSERT_TRUE(desk.isActive());
    graphicseditor::GraphicsCanvasView& canvas = desk.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(column->window()));

    // Over the stage, above the board the editor raises over it; the stills draw nothing twice.
    EXPECT_EQ(canvas.parentWidget(), column);
    EXPECT_TRUE(canvas.isVisible());
    EXPECT_EQ(canvas.geometry(), column->stage()->geometry());
    const QObjectList children = column->children();
    EXPECT_GT(children.indexOf(&canvas), children.indexOf(column->board())) << "the board covers the canvas";
    EXPECT_FALSE(column->stillFront()->isVisible());
    EXPECT_FALSE(column->stillBack()->isVisible());
    ASSERT_EQ(canvas.backLayer()->parentWidget(), column->stage());

    // A new title and the Lower third design: each is drawn where it lies and picked by a click.
    EditorCanvas* editor = board->editorCanvas();
    ASSERT_TRUE(editor && !column->boxes.empty());
    const std::pair<const char*, std::function<void()>> additions[] = {
        {"a new title", [&] { desk.addText(); }},
        {"the Lower third", [&] { desk.addTemplate("lowerThird"); }},
    };
    for (const auto& [what, add] : additions) {
        SCOPED_TRACE(what);
        add();
        desk.commitEditing();
        const std::string id = desk.selectedID;
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(settleUntil([&] { return !canvas.previewOverlays().empty(); }, 30s)) << "nothing was drawn on the canvas";
        const auto box = canvas.worldBox(id);
        ASSERT_TRUE(box);
        const Rect r = canvas.mapped(*box, canvas.stageRect());
        const QRect onCanvas(int(r.x), int(canvas.height() - r.y - r.height), int(r.width), int(r.height));
        canvas.repaint();
        const QImage shot = canvas.grab().toImage();
        EXPECT_GT(drawn(shot, onCanvas), 50) << "nothing drawn where the layer is";

        // The layer is what lies under the pointer there, and a click on it picks it.
        desk.select("");
        ASSERT_TRUE(desk.selectedID.empty());
        const QPoint centre = canvas.mapTo(column, onCanvas.center());
        EXPECT_EQ(column->childAt(centre), &canvas);
        // A container chosen first is in the inspector until the layer is picked.
        column->choose(column->boxes.front().id);
        editor->focusBox();
        ASSERT_FALSE(editor->inspector()->isHidden());
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, onCanvas.center());
        EXPECT_EQ(desk.selectedID, id);
        EXPECT_TRUE(editor->inspector()->isHidden()) << "the container stayed in the inspector";
        desk.remove(id);
    }
}

// The operator's way in both languages: a click on the tool bar's Text button, then typing on
// the keyboard. The new title is picked and typed into at once; every key, the shortcut letter
// T and Backspace among them, goes into it and no second title is added.
TEST_F(GraphicsStudio, ClickingTextThenTypingWritesEveryKeyIntoTheNewTitle) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics);
    board->onGraphics();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ASSERT_TRUE(desk.isActive());
    QWidget* window = board->editorColumn()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    settle();
    graphicseditor::GraphicsCanvasView& canvas = desk.view();
    EditorCanvas* editor = board->editorCanvas();
    const auto layerIDs = [&] {
        std::vector<std::string> ids;
        for (const ShowGraphic& g : ShowGraphicsStore::shared().graphics(desk.setID).overlays) ids.push_back(g.id);
        return ids;
    };
    const std::string typed = "T2 OWN TEXT: Evening News Live";
    for (const AppLanguage language : {AppLanguage(AppLanguage::en), AppLanguage(AppLanguage::de)}) {
        SCOPED_TRACE(std::string(language.rawValue()));
        AppLanguage::setCurrent(language);
        settle();
        const auto before = layerIDs();
        QPushButton* text = editor->graphics().addTextButton();
        QTest::mouseClick(text, Qt::LeftButton, {}, text->rect().center());
        settle();
        std::vector<std::string> added;
        for (const std::string& id : layerIDs())
            if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
        ASSERT_EQ(added.size(), 1u);
        const std::string id = added.front();
        EXPECT_EQ(desk.selectedID, id) << "the new title is not picked";
        EXPECT_TRUE(canvas.isEditing() && canvas.editingID == id) << "the new title is not typed into";
        EXPECT_EQ(QApplication::focusWidget(), canvas.editor()) << "the keys do not go to the new title";
        // Typed as a person does, a slip put right with Backspace on the way.
        for (const QChar c : QStringLiteral("T2 OWN TEXT: Evening News Livw")) QTest::keyClick(window->windowHandle(), c.toLatin1());
        QTest::keyClick(window->windowHandle(), Qt::Key_Backspace);
        QTest::keyClick(window->windowHandle(), 'e');
        settle();
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        settle();
        std::vector<std::string> now;
        for (const std::string& layer : layerIDs())
            if (std::find(before.begin(), before.end(), layer) == before.end()) now.push_back(layer);
        EXPECT_EQ(now.size(), 1u) << "a key added another title";
        const auto title = canvas.graphic(id);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->title, typed);
        for (const std::string& layer : now) desk.remove(layer);
    }
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
}

// Every button the graphics editor shows says what it does: a symbol or a text, none blank
// (the scene stepper's first and last buttons and Redo had symbols with no image).
TEST_F(GraphicsStudio, EveryButtonOfTheEditorShowsASymbolOrAText) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics);
    board->onGraphics();
    settle();
    ASSERT_TRUE(board->editorColumn());
    QWidget* window = board->editorColumn()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    std::string blank;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || !button->icon().isNull() || !button->text().isEmpty()) continue;
        // Buttons that draw their own face (swatches, cards, check marks) are not symbol buttons.
        if (qobject_cast<QPushButton*>(button) == nullptr || button->metaObject() != &QPushButton::staticMetaObject) continue;
        blank += " [" + button->toolTip().toStdString() + "/" + button->objectName().toStdString() + "]";
    }
    EXPECT_TRUE(blank.empty()) << "blank buttons:" << blank;
}

// The graphics are edited over the picture of the layout in use, which the scene refresh hands
// the desk: a layout whose aspect is not the output's (as the stored one is until the output is
// placed) gives the desk its own content, and the output's again once it is placed.
TEST_F(GraphicsStudio, TheGraphicsContentHasTheAspectOfTheLayoutInUse) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics && studio().graphics().desk());
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ProgramWiring& program = *studio().program().wiring();
    const auto fourByThree = ShowLayouts::resolved("camslide.4x3");
    ASSERT_TRUE(fourByThree);
    program.setLayout(*fourByThree);
    studio().window().boards()->refresh();
    board->onGraphics();
    settle();
    EXPECT_DOUBLE_EQ(desk.contentAspect, 4.0 / 3.0);
    program.placeOutput();
    studio().window().boards()->refresh();
    settle();
    const double output = board->canvasSize().width / board->canvasSize().height;
    EXPECT_DOUBLE_EQ(program.showLayout().aspect, output);
    EXPECT_DOUBLE_EQ(desk.contentAspect, output);
    board->editorWindow()->close();
    settle();
}

// The large editor's inspector with a boxed title selected is taller than the window: it
// scrolls, and every control in it keeps at least the size that shows it whole.
TEST_F(GraphicsStudio, TheInspectorScrollsAndShowsEveryControlWhole) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics);
    board->onGraphics();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ASSERT_TRUE(desk.isActive());
    QWidget* window = board->editorColumn()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    desk.addText();
    desk.commitEditing();
    desk.applyPreset("headline");
    settle();
    QWidget* view = desk.inspectorView();
    ASSERT_TRUE(view->isVisible());
    EXPECT_LE(view->height(), window->height());
    auto* scroll = qobject_cast<QScrollArea*>(view);
    ASSERT_TRUE(scroll && scroll->widget());
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the inspector is cut at its side";
    int checked = 0;
    for (QWidget* w : view->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w);
        if (!control) continue;
        ++checked;
        const QString what = w->metaObject()->className() + QStringLiteral(" ") +
                             (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text() : w->objectName());
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << what.toStdString() << " is squeezed";
        if (auto* button = qobject_cast<QPushButton*>(w); button && !button->text().isEmpty()) {
            const QStyle* style = button->style();
            const int whole = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() +
                              style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                              2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            EXPECT_GE(button->width(), whole) << what.toStdString() << " is cut";
        }
    }
    EXPECT_GT(checked, 20);
    desk.remove(desk.selectedID);
}

// At the editor's default size, with a title picked, in every language: each control of the
// inspector lies inside the window with its text whole (German cut "Nach rechts drehen" and
// "Größer" and hid the colour wells), and so do the tool bar's buttons and menus.
TEST_F(GraphicsStudio, AtItsDefaultSizeTheEditorShowsItsInspectorAndToolBarWholeInEveryLanguage) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics);
    board->onGraphics();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ASSERT_TRUE(desk.isActive());
    QWidget* window = board->editorColumn()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(window->size(), QSize(1480, 900));
    EditorCanvas* editor = board->editorCanvas();
    editor->graphics().addTextButton()->click();
    settle();
    desk.commitEditing();
    const std::string id = desk.selectedID;
    ASSERT_FALSE(id.empty());
    auto* scroll = qobject_cast<QScrollArea*>(desk.inspectorView());
    ASSERT_TRUE(scroll && scroll->widget());
    QWidget* tools = editor->autoMenu()->parentWidget();

    // A text's width in its widget, the style's room around it included.
    const auto textRoom = [](QWidget* w) -> std::optional<std::pair<int, int>> {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty() || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                return std::nullopt;
            return std::pair {label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()};
        }
        if (auto* button = qobject_cast<QPushButton*>(w); button && !button->text().isEmpty()) {
            const QStyle* style = button->style();
            int need = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() +
                       style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                       2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            if (!button->icon().isNull()) need += button->iconSize().width() + 4;
            return std::pair {need, button->width()};
        }
        if (auto* box = qobject_cast<QComboBox*>(w); box && !box->currentText().isEmpty()) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = box->isEditable();
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
            return std::pair {box->fontMetrics().horizontalAdvance(box->currentText()), field.width()};
        }
        return std::nullopt;
    };
    for (const AppLanguage language : AppLanguage::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        AppLanguage::setCurrent(language);
        settle();
        desk.select(id);
        settle();
        ASSERT_TRUE(scroll->isVisible());
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the inspector is cut at its side";
        const QRect viewport(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
        EXPECT_TRUE(window->rect().contains(viewport)) << "the inspector runs out of the window";
        const auto checkWhole = [&] {
            int checked = 0;
            for (QWidget* part : {static_cast<QWidget*>(scroll->widget()), tools}) {
                for (QWidget* w : part->findChildren<QWidget*>()) {
                    if (!w->isVisibleTo(window)) continue;
                    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                                         qobject_cast<QLabel*>(w) || qobject_cast<QSlider*>(w);
                    if (!control) continue;
                    ++checked;
                    QString what = QString::fromLatin1(w->metaObject()->className());
                    if (auto* b = qobject_cast<QAbstractButton*>(w)) what += QStringLiteral(" ") + b->text();
                    if (auto* l = qobject_cast<QLabel*>(w)) what += QStringLiteral(" ") + l->text();
                    if (auto* c = qobject_cast<QComboBox*>(w)) what += QStringLiteral(" ") + c->currentText();
                    SCOPED_TRACE(what.toStdString());
                    const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
                    EXPECT_TRUE(at.left() >= 0 && at.right() < window->width()) << "past the window's side: " << at.left() << "-" << at.right() << " of " << window->width();
                    if (part != tools) {
                        const QRect seen(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
                        EXPECT_LE(seen.right(), scroll->viewport()->width() - 1) << "cut at the inspector's side";
                    }
                    if (const auto room = textRoom(w)) {
                        EXPECT_LE(room->first, room->second) << "its text is cut";
                    }
                }
            }
            return checked;
        };
        EXPECT_GT(checkWhole(), 40);
        // With nothing picked the inspector shows the scene's background, transitions and intro:
        // inside the inspector, their texts whole in the language chosen since the editor opened.
        {
            SCOPED_TRACE("nothing picked");
            desk.select("");
            settle();
            EXPECT_GT(checkWhole(), 20);
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    settle();
    desk.remove(id);
}

// Text typed into the inspector's field fits its box as text typed on the canvas does, and a
// click on a layer's name in the Layers list picks that layer; on the picked one it renames.
TEST_F(GraphicsStudio, TypedTextFitsItsBoxAndTheLayersListPicksByName) {
    EditorCanvas* editor = largeEditor();
    ASSERT_TRUE(editor);
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    desk.addText();
    desk.commitEditing();
    const std::string first = desk.selectedID;
    desk.addText();
    desk.commitEditing();
    const std::string second = desk.selectedID;
    ASSERT_NE(first, second);
    settle();

    // The title typed as a person does: into the field, then Return.
    QLineEdit* field = desk.inspector().layerText->titleField;
    ASSERT_TRUE(field->isVisible());
    const auto before = desk.view().graphic(second);
    ASSERT_TRUE(before);
    typeInto(field, "T3 OWN TEXT");
    settle();
    const auto typed = desk.view().graphic(second);
    ASSERT_TRUE(typed && typed->title == "T3 OWN TEXT");
    ShowGraphic hugged = *typed;
    ShowTextFitting::hugText(hugged, graphicseditor::parentSize(desk, hugged));
    EXPECT_NEAR(typed->norm.width, hugged.norm.width, 0.002) << "the box kept its old size";
    EXPECT_NEAR(typed->norm.height, hugged.norm.height, 0.002);
    EXPECT_GT(typed->norm.width, before->norm.width * 1.5);

    // The Layers list: a click on the first title's name picks it, a second click renames.
    StudioLayersView* layers = editor->layers();
    ASSERT_TRUE(layers);
    settle();
    QLineEdit* name = layerName(*layers, first);
    ASSERT_TRUE(name);
    ASSERT_EQ(desk.selectedID, second);
    QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
    settle();
    EXPECT_EQ(desk.selectedID, first) << "a click on the name did not pick the layer";
    EXPECT_EQ(layers->selectedKey(), "g:" + first);
    EXPECT_FALSE(name->hasFocus());
    QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
    EXPECT_TRUE(name->hasFocus()) << "the picked layer's name is not typed into";
    desk.remove(first);
    desk.remove(second);
}

// A new title typed over the Title card design, into the inspector's field as a person does:
// every word takes the design's title style, and the Layers list shows the name from its start,
// ending in an ellipsis.
TEST_F(GraphicsStudio, ATitleTypedOverTheTitleDesignKeepsItsStyleAndIsListedFromItsStart) {
    EditorCanvas* editor = largeEditor();
    ASSERT_TRUE(editor);
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    desk.addTemplate("title");
    settle();
    const std::string id = desk.selectedID;
    const auto design = desk.view().graphic(id);
    ASSERT_TRUE(design && design->spans.size() == 2);
    const ShowTextSpan style = design->spans.front();

    QLineEdit* field = desk.inspector().layerText->titleField;
    ASSERT_TRUE(field->isVisible());
    const std::string typed = "T2 OWN TEXT: Evening News Live";
    typeInto(field, typed);
    settle();
    const auto layer = desk.view().graphic(id);
    ASSERT_TRUE(layer && layer->title == typed);
    ASSERT_EQ(layer->spans.size(), 6u);
    for (const ShowTextSpan& word : layer->spans) {
        SCOPED_TRACE(word.text);
        EXPECT_EQ(word.fontSize, style.fontSize) << "a word took the subtitle's size";
        EXPECT_EQ(word.colorHex, style.colorHex);
    }

    StudioLayersView* layers = editor->layers();
    ASSERT_TRUE(layers);
    settle();
    QLineEdit* name = layerName(*layers, id);
    ASSERT_TRUE(name);
    const QString whole = QString::fromStdString(typed);
    ASSERT_GT(name->fontMetrics().horizontalAdvance(whole), name->width()) << "the name fits: nothing to see";
    // Shown from its start, ending in an ellipsis inside its room; renamed from the whole name.
    const auto shortened = [&] {
        const QString shown = name->text();
        return shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)) && name->cursorPosition() == 0 &&
               name->fontMetrics().horizontalAdvance(shown) <= name->width() - 4;
    };
    EXPECT_TRUE(shortened()) << name->text().toStdString() << " in " << name->width();
    ASSERT_EQ(desk.selectedID, id);
    QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
    ASSERT_TRUE(name->hasFocus());
    EXPECT_EQ(name->text(), whole);
    name->clearFocus();
    settle();
    EXPECT_TRUE(shortened()) << name->text().toStdString();
    EXPECT_EQ(desk.view().graphic(id)->title, typed) << "leaving the name renamed the layer";
    desk.remove(id);
}

// Edits wait for the scene's Save, but quitting with the editor open keeps them as closing it
// does.
TEST_F(GraphicsStudio, QuittingWithTheEditorOpenKeepsItsGraphics) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    board->largeEdit();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    desk.addText();
    desk.change(desk.selectedID, [](ShowGraphic& g) { g.title = "Kept at quit"; });
    const auto stored = [] {
        const auto document = UserDefaults::standard().object(ShowGraphicsStore::documentKey);
        return document ? document->dump() : std::string();
    };
    ASSERT_EQ(stored().find("Kept at quit"), std::string::npos) << "saved before the scene was";
    delegate->applicationWillTerminate();
    delegate.reset();
    settle();
    EXPECT_NE(stored().find("Kept at quit"), std::string::npos);
}


constexpr int kWidth = 640, kHeight = 360;

using test::brightCentre;

class GraphicsCamera : public test::StudioFixture {
protected:
    void beforeLaunch() override { ASSERT_EQ(startVirtualCamera(kWidth, kHeight), ""); }
    std::optional<QPointF> cameraCentre() {
        const auto frame = lastCameraFrame();
        if (!frame) return std::nullopt;
        return brightCentre(reinterpret_cast<const std::uint8_t*>(frame->data()), kWidth * 4, kWidth, kHeight);
    }
    void relaunch() {
        delegate->applicationWillTerminate();
        delegate.reset();
        settle();
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        settle();
    }
};

// The operator's way: the board's Graphics button opens the scene's graphics, a title is typed
// in place, dragged with Alt into the camera's box and saved; the virtual camera shows it where
// the canvas had it, also after a restart.
TEST_F(GraphicsCamera, ATitleTypedAndMovedIntoTheCameraBoxShowsOnTheVirtualCameraWhereTheCanvasHadIt) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics);
    board->onGraphics();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ASSERT_TRUE(desk.isActive()) << "the Graphics button opens the editor";
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(column->window()));
    std::optional<ShowContainer> cameraBox;
    for (const auto& box : column->boxes)
        for (const auto& fill : box.fills)
            if (!cameraBox && fill.kind() == StageFill::Kind::camera) cameraBox = box;
    ASSERT_TRUE(cameraBox) << "the first scene shows no camera";
    graphicseditor::GraphicsCanvasView& canvas = desk.view();

    board->editorCanvas()->graphics().addTextButton()->click();
    settle();
    ASSERT_TRUE(canvas.isEditing()) << "a new title opens typed into";
    const std::string id = canvas.editingID;
    QTest::keyClicks(canvas.editor(), "LIVE");
    QTest::keyClick(canvas.editor(), Qt::Key_Escape);
    ASSERT_FALSE(canvas.isEditing());
    const auto typed = canvas.graphic(id);
    ASSERT_TRUE(typed && typed->title == "LIVE");

    // Alt-drag from the title's centre to the camera box's centre: it drops into the box.
    const auto onScreen = [&](const Rect& world) {
        const Rect r = canvas.mapped(world, canvas.stageRect());
        return QPointF(r.x + r.width / 2, canvas.height() - r.y - r.height / 2);
    };
    const QPointF from = onScreen(*canvas.worldBox(id));
    const Rect content = canvas.programContent();
    const QPointF to = onScreen({content.x + (cameraBox->x + cameraBox->w / 2) * content.width - 1,
                                 content.y + (cameraBox->y + cameraBox->h / 2) * content.height - 1, 2, 2});
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::AltModifier, from.toPoint());
    for (int i = 1; i <= 6; ++i) {
        const QPointF at = from + (to - from) * (i / 6.0);
        QMouseEvent move(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
        QApplication::sendEvent(&canvas, &move);
    }
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::AltModifier, to.toPoint());
    settle();
    ASSERT_EQ(canvas.graphic(id)->boxID, cameraBox->id) << "the title went into the camera's box";
    board->editorCanvas()->history().saveNow();

    // Where the canvas has it, as fractions of the picture from the top left.
    const Rect world = *canvas.worldBox(id);
    const QPointF expected((world.x + world.width / 2) / desk.canvasSize.width, 1 - (world.y + world.height / 2) / desk.canvasSize.height);
    // A camera client wakes the program; its first pictures may come before the title is drawn.
    std::optional<QPointF> seen;
    ASSERT_TRUE(settleUntil([&] { return (seen = cameraCentre()).has_value(); }, 120s)) << "no title on the virtual camera";
    EXPECT_NEAR(seen->x(), expected.x(), 0.06);
    EXPECT_NEAR(seen->y(), expected.y(), 0.06);

    relaunch();
    std::optional<QPointF> again;
    ASSERT_TRUE(settleUntil([&] { return (again = cameraCentre()).has_value(); }, 120s)) << "the title is gone after a restart";
    EXPECT_NEAR(again->x(), expected.x(), 0.06);
    EXPECT_NEAR(again->y(), expected.y(), 0.06);
}

// The on-air scene's loop-video background keeps playing while its other settings are edited.
TEST_F(GraphicsCamera, EditingTheOnAirScenesLoopBackgroundKeepsItPlaying) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const auto clip = test::makeTempDir("graphics-loop") / "loop.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-pix_fmt",
                                   "yuv420p", clip.string()},
                                  "", 60s);
    ASSERT_TRUE(made && made->status == 0 && std::filesystem::exists(clip));
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    board->onGraphics();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    test::answersOf(desk).pick = [&](graphicseditor::GraphicsDesk::FileKind) { return std::optional<std::filesystem::path>(clip); };
    // On air: a camera client reads the program.
    const auto out = test::makeTempDir("graphics-loop") / "frames.raw";
    auto reader = readVirtualCamera(600, out);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(settleUntil([&] { return studio().program().wiring()->compositor()->isLive(); }, 60s)) << "the program is not on air";
    desk.select("");
    graphicseditor::BackgroundInspector& section = *desk.inspector().background;
    section.pick(ShowBackgroundKind::loopVideo);
    settle();
    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    ASSERT_EQ(store.graphics(studio().program().state().activeSetID).background.kind, ShowBackgroundKind::loopVideo);
    ASSERT_TRUE(settleUntil([&] { return store.loop().running(); }, 30s)) << "the loop does not play on air";
    const auto playing = store.loop().file();
    section.bgOpacity->slide(0.6);
    section.fit->setCurrentIndex(1);
    emit section.fit->activated(1);
    settle();
    EXPECT_TRUE(store.loop().running()) << "an edit stopped the on-air loop";
    EXPECT_EQ(store.loop().file(), playing);
    reader->stop();
}

// The lower third's plate on a camera's picture, found by its colour, and how many of the rows
// of its upper half carry its name's white ink.
struct Plate {
    QRect rect;
    int nameRows = 0;
};
std::optional<Plate> plateOn(const std::string& frame, QSize size) {
    const auto pixel = [&](int x, int y) { return reinterpret_cast<const std::uint8_t*>(frame.data()) + (y * size.width() + x) * 4; };
    QRect found;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const std::uint8_t* p = pixel(x, y);  // the bar colour 1E3A5F over black
            if (std::abs(p[0] - 78) < 14 && std::abs(p[1] - 48) < 14 && std::abs(p[2] - 25) < 14) found |= QRect(x, y, 1, 1);
        }
    if (found.width() < 20 || found.height() < 10) return std::nullopt;
    Plate plate {found};
    for (int y = found.top(); y < found.center().y(); ++y)
        for (int x = found.left(); x <= found.right(); ++x)
            if (pixel(x, y)[0] > 200 && pixel(x, y)[1] > 200 && pixel(x, y)[2] > 200) {
                ++plate.nameRows;
                break;
            }
    return plate;
}

class GraphicsCameras : public test::StudioFixture {
protected:
    void beforeLaunch() override { ASSERT_EQ(startVirtualCamera(1280, 720), ""); }
};

// A lower third added in the graphics editor and typed into as the operator does: on the
// landscape camera its name and role are set to its plate's size, and on the vertical camera
// the plate keeps its landscape shape instead of growing over what lies above it.
TEST_F(GraphicsCameras, TheLowerThirdReadsOnItsPlateOnBothCameras) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board && board->onGraphics);
    board->onGraphics();
    settle();
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    ASSERT_TRUE(desk.isActive());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(board->editorColumn()->window()));
    desk.addWidget(ShowWidgetKind::lowerThird);
    settle();
    graphicseditor::LayerTextInspector& fields = *desk.inspector().layerText;
    for (const auto& [field, text] : {std::pair {fields.titleField, "Dr. Mira Solberg-Hansen"}, std::pair {fields.subtitleField, "Radiology, T2 Clinic"}}) {
        ASSERT_TRUE(field->isVisible());
        typeInto(field, text);
    }
    settle();
    board->editorCanvas()->history().saveNow();

    // Each camera's program plays the plate's entrance first: its name stands once it is over.
    // On the vertical camera the name takes the share of its plate it takes on the landscape one.
    std::optional<Plate> wide, tall;
    const auto share = [](const std::optional<Plate>& plate) { return plate ? double(plate->nameRows) / plate->rect.height() : 0.0; };
    EXPECT_TRUE(settleUntil([&] {
        const auto frame = lastCameraFrame(4);
        return frame && share(wide = plateOn(*frame, {1280, 720})) > 0.2;
    }, 60s)) << "the name is small on its plate: " << share(wide);
    EXPECT_TRUE(settleUntil([&] {
        const auto frame = lastCameraFrame(4, true);
        return frame && share(tall = plateOn(*frame, verticalSize())) > 0.7 * share(wide);
    }, 60s)) << "the name is small on its plate on the vertical camera: " << share(tall) << " against " << share(wide);
    ASSERT_TRUE(wide && tall) << "no lower third on a camera";
    const double shape = double(wide->rect.width()) / wide->rect.height(), upright = double(tall->rect.width()) / tall->rect.height();
    EXPECT_NEAR(upright, shape, 0.1 * shape) << "the plate changed its shape on the vertical camera";
}

} // namespace
} // namespace korvessa
