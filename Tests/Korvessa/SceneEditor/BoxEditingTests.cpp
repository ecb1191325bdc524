// The editor's box edits: margins typed in pixels, preset places and fitting to the source,
// arrangements by the number of boxes, add, delete, duplicate, sources, maximize, the frame and
// mask settings with their undo steps on an injected clock; then the inspector and the keys on
// a real editor canvas and its board column.

#include "EditorStore.hpp"

#include "Korvessa/SceneEditor/BoxesHost.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/SceneEditor/BoxEditor.hpp"
#include "Korvessa/SceneEditor/BoxInspector.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/SceneEditor/StudioLayersView.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/QtApplication.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QApplication>
#include <QSlider>
#include <QTest>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <climits>

namespace korvessa::test {
namespace {

ShowContainer square(const std::string& id, double x, double y, double w, double h) {
    ShowContainer b;
    b.id = id;
    b.setRect({x, y, w, h});
    return b;
}

class BoxEditing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        historyHost = std::make_unique<BoxesHost>(boxes);
        history = std::make_unique<EditorHistory>(*historyHost, nullptr, [this] { return clock; });
        editor = std::make_unique<BoxEditor>(host, *history);
    }
    // The editor's side: the fixture's boxes and selection on a 1920 x 1080 board, each source
    // `aspect` wide.
    class Host final : public BoxEditor::Host {
    public:
        explicit Host(BoxEditing& test) : test_(test) {}
        std::vector<ShowContainer> boxes() const override { return test_.boxes; }
        std::string selectedID() const override { return test_.selected; }
        void apply(const std::vector<ShowContainer>& b, const std::optional<std::string>& selecting) override {
            test_.boxes = b;
            ++test_.applied;
            auto holds = [&](const std::string& id) {
                return std::any_of(b.begin(), b.end(), [&](const ShowContainer& c) { return c.id == id; });
            };
            if (selecting && holds(*selecting)) test_.selected = *selecting;
            else if (!holds(test_.selected)) test_.selected = b.empty() ? "" : b.front().id;
        }
        ShowContainer clampToBoard(const ShowContainer& b) const override { return BoardGeometry::clampToBoard(b, {1920, 1080}, 1, true); }
        Size canvasSize() const override { return {1920, 1080}; }
        std::optional<double> sourceAspect(const StageFill&) const override { return test_.aspect; }

    private:
        BoxEditing& test_;
    };
    ShowContainer& box() { return boxes.front(); }
    std::size_t steps() const { return history->undoStack().size(); }

    std::vector<ShowContainer> boxes {square("c1", 0.2, 0.2, 0.5, 0.4)};
    std::string selected = "c1";
    double clock = 100;
    double aspect = 16.0 / 9.0;
    int applied = 0;
    std::unique_ptr<BoxesHost> historyHost;
    std::unique_ptr<EditorHistory> history;
    Host host {*this};
    std::unique_ptr<BoxEditor> editor;
};

TEST_F(BoxEditing, PixelEntriesAreWholeNumbersOnly) {
    const std::vector<std::pair<std::string, std::optional<long long>>> cases {
        {"100", 100}, {"-50", -50}, {"+7", 7}, {"-0", 0}, {"", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"1.5", std::nullopt}, {"abc", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt},
        {"9223372036854775807", LLONG_MAX}, {"-9223372036854775808", LLONG_MIN}, {"9223372036854775808", std::nullopt}};
    for (const auto& [text, value] : cases) EXPECT_EQ(BoxEditor::parsePixels(text), value) << text;
}

TEST_F(BoxEditing, MarginsMoveTheBoxAndKeepItsSize) {
    history->captureSaved(boxes);
    editor->setMargin(BoxEditor::Edge::left, 100);
    EXPECT_DOUBLE_EQ(box().x, 100.0 / 1920);
    EXPECT_EQ(ShowContainers::insets(box(), {1920, 1080}).right, 860);
    EXPECT_EQ(steps(), 1u);

    editor->setMargin(BoxEditor::Edge::top, -50);
    EXPECT_DOUBLE_EQ(box().y, 1 - 0.4 + 50.0 / 1080);
    EXPECT_EQ(ShowContainers::insets(box(), {1920, 1080}).top, -50);
    EXPECT_DOUBLE_EQ(box().h, 0.4);

    // No number: the coordinate stays and nothing is recorded; a far value stops at the board.
    const ShowContainer before = box();
    editor->setMargin(BoxEditor::Edge::right, std::nullopt);
    EXPECT_EQ(box(), before);
    EXPECT_EQ(steps(), 2u);
    editor->setMargin(BoxEditor::Edge::bottom, -100000);
    EXPECT_EQ(box(), BoardGeometry::clampToBoard(box(), {1920, 1080}, 1, true));
    EXPECT_GT(box().y + box().h, 0) << "part of the box stays on the board";
}

TEST_F(BoxEditing, PresetPlacesAndFittingToTheSourceShape) {
    struct Case {
        const char* what;
        std::function<void()> run;
        double aspect;
        Rect want;
    };
    const std::vector<Case> cases {
        {"top right", [this] { editor->place(ContainerPlace::topRight); }, 0, {0.7, 0.7, 0.3, 0.3}},
        {"fill", [this] { editor->place(ContainerPlace::fill); }, 0, {0, 0, 1, 1}},
        {"4:3 centred", [this] { editor->fitToSource(ContainerPlace::center); }, 4.0 / 3, {0.125, 0, 0.75, 1}},
        {"9:16 left", [this] { editor->fitToSource(ContainerPlace::left); }, 9.0 / 16, {0, 0, (9.0 / 16) / (16.0 / 9), 1}},
        {"wide source on top", [this] { editor->fitToSource(ContainerPlace::top); }, 32.0 / 9, {0, 0.5, 1, 0.5}},
        {"a flat source stops at the smallest box", [this] { editor->fitToSource(ContainerPlace::center); }, 0.001,
         {0.48, 0, 0.08, 1}},
    };
    for (const Case& c : cases) {
        boxes = {square("c1", 0.1, 0.1, 0.3, 0.3)};
        boxes[0].fills = {StageFill::web()};
        aspect = c.aspect;
        c.run();
        EXPECT_NEAR(box().x, c.want.x, 1e-9) << c.what;
        EXPECT_NEAR(box().y, c.want.y, 1e-9) << c.what;
        EXPECT_NEAR(box().w, c.want.width, 1e-9) << c.what;
        EXPECT_NEAR(box().h, c.want.height, 1e-9) << c.what;
    }
    // Without a selection nothing moves.
    selected = "gone";
    const int before = applied;
    editor->place(ContainerPlace::fill);
    EXPECT_EQ(applied, before);
}

TEST_F(BoxEditing, AddDeleteDuplicateAndSourcesRecordOneStepEach) {
    history->captureSaved(boxes);
    // Deleting the only box leaves no selection; undo brings it back.
    editor->removeSelected();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(selected, "");
    history->undoMove();
    ASSERT_EQ(boxes.size(), 1u);

    editor->addContainer();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(selected, boxes[1].id) << "the new box is selected";

    // A duplicate of a box at the right edge stays inside and sits 0.03 higher.
    boxes = {square("c1", 0.9, 0.01, 0.2, 0.3)};
    boxes[0].title = "Cam";
    selected = "c1";
    const std::size_t before = steps();
    editor->duplicate();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_DOUBLE_EQ(boxes[1].x, 0.8);
    EXPECT_DOUBLE_EQ(boxes[1].y, 0);
    EXPECT_EQ(boxes[1].title, "Cam");
    EXPECT_EQ(boxes[1].id.size(), 7u);
    EXPECT_EQ(boxes[1].id[0], 'c');
    EXPECT_EQ(selected, boxes[1].id);
    EXPECT_EQ(steps(), before + 1);

    // Unchecking the only source on air brings the first waiting one on air.
    boxes = {square("c1", 0, 0, 1, 1)};
    selected = "c1";
    box().fills = {StageFill::web()};
    box().waiting = {StageFill::slide(), StageFill::media()};
    editor->toggleSource(StageFill::web());
    EXPECT_EQ(box().fills, std::vector<StageFill> {StageFill::slide()});
    EXPECT_EQ(box().waiting, std::vector<StageFill> {StageFill::media()});
    editor->toggleSource(StageFill::media());
    EXPECT_TRUE(box().waiting.empty());
    editor->toggleSource(StageFill::camera("cam2"));
    EXPECT_EQ(box().fills.back(), StageFill::camera("cam2"));

    // Maximize needs a source; renaming to the same trimmed name records nothing.
    boxes = {square("c1", 0.1, 0.1, 0.3, 0.3)};
    const std::size_t quiet = steps();
    editor->maximize();
    EXPECT_EQ(steps(), quiet);
    box().title = "Main";
    editor->rename("  Main\n");
    EXPECT_EQ(steps(), quiet);
    editor->rename(" Wide ");
    EXPECT_EQ(box().title, "Wide");
    box().fills = {StageFill::web()};
    box().fit = true;
    editor->maximize();
    EXPECT_EQ(box().rect(), (Rect {0, 0, 1, 1}));
    EXPECT_FALSE(box().fit);
}

TEST_F(BoxEditing, ContinuousControlsRecordOneStepPerGesture) {
    history->captureSaved(boxes);
    // A drag of the opacity slider for two seconds without pausing: one step.
    for (int i = 0; i < 10; ++i) {
        editor->setOpacity(1 - 0.05 * i);
        clock += 0.2;
    }
    EXPECT_EQ(steps(), 1u);
    EXPECT_DOUBLE_EQ(box().opacity, 0.55);
    clock += 0.8;
    editor->setOpacity(0.554);  // rounds to the value it has: no step
    EXPECT_EQ(steps(), 1u);
    editor->setSoft(0.3);
    EXPECT_EQ(steps(), 2u);

    // A frame slider touched without a change after a pause still takes its step.
    clock += 1;
    editor->setFrameValue(BoxEditor::FrameValue::radius, 0);
    EXPECT_EQ(steps(), 3u);
    editor->setFrameValue(BoxEditor::FrameValue::width, 7.6);
    EXPECT_EQ(steps(), 3u) << "the same gesture";
    EXPECT_DOUBLE_EQ(box().frame.width, 8);

    // A colour for a box without a frame gives a 2-pixel frame.
    box().frame.width = 0.3;
    editor->setFrameColor("FF0000", false);
    EXPECT_EQ(box().frame.colorHex, "FF0000");
    EXPECT_DOUBLE_EQ(box().frame.width, 2);
    EXPECT_EQ(steps(), 4u);

    // The default mask style is never stored; "none" removes the shape.
    box().fills = {StageFill::web()};
    editor->setMaskShape("web", ShowImageMask::ellipse);
    EXPECT_EQ(box().masks.at("web"), ShowImageMask::ellipse);
    clock += 1;
    editor->updateMaskStyle("web", [](CellMaskStyle& s) { s.aspect = 1.5; });
    EXPECT_DOUBLE_EQ(box().maskStyles.at("web").aspect, 1.5);
    editor->updateMaskStyle("web", [](CellMaskStyle& s) { s.aspect = 0; });
    EXPECT_FALSE(box().maskStyles.contains("web"));
    editor->setMaskShape("web", ShowImageMask::none);
    EXPECT_FALSE(box().masks.contains("web"));

    // Undo walks back through all of it.
    while (history->canUndo()) history->undoMove();
    EXPECT_DOUBLE_EQ(box().opacity, 1);
}

// ---- On the editor canvas ---------------------------------------------------------------------------

class EditorCanvasBoxes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        column = new SetColumn("s1");
        column->setShowsMargins(true);
        canvas = std::make_unique<EditorCanvas>(column);
        canvas->resize(1400, 860);
        reports = column->onBoxes.connect([this](const std::vector<ShowContainer>& b, const std::string&, bool save) {
            reported = b;
            savedReports += save ? 1 : 0;
        });
        ShowContainer a = square("c1", 0.1, 0.1, 0.5, 0.5);
        column->boxes = {a};
        column->selectedID = "c1";
        column->syncCards();
        canvas->captureSaved(column->boxes);
        canvas->refreshChrome();
    }
    BoxInspector& inspector() { return *canvas->inspector(); }
    ShowContainer box() const { return column->boxes.front(); }

    SetColumn* column;
    std::unique_ptr<EditorCanvas> canvas;
    std::vector<ShowContainer> reported;
    int savedReports = 0;
    Connection reports;
};

TEST_F(EditorCanvasBoxes, TheInspectorShowsTheSelectedBox) {
    // No sources: the maximize button and the mask controls are off; the mask rows show defaults.
    EXPECT_FALSE(inspector().maxBoxButton->isEnabled());
    EXPECT_FALSE(inspector().maskSourceMenu->isEnabled());
    EXPECT_FALSE(inspector().maskShapeMenu->isEnabled());
    EXPECT_FALSE(inspector().maskToken());
    EXPECT_EQ(inspector().maskCorner.value->text(), "12%");
    EXPECT_EQ(inspector().maskSize.value->text(), "100%");
    EXPECT_EQ(inspector().maskAspect.value->text().toStdString(), L10n::t("mask.cellShape"));
    EXPECT_EQ(inspector().leftField->text(), "192");
    EXPECT_EQ(inspector().rightField->text(), "768");

    // One source on air, one waiting; a ragged frame.
    ShowContainer b = box();
    b.fills = {StageFill::web()};
    b.waiting = {StageFill::media()};
    b.frame.width = 2.5;
    b.frame.opacity = 0.125;
    b.frame.style = ContainerFrameStyle::glow;
    column->boxes = {b};
    canvas->refreshChrome();
    EXPECT_TRUE(inspector().flowSide->isEnabled());
    EXPECT_TRUE(inspector().maxBoxButton->isEnabled());
    EXPECT_EQ(inspector().maskToken(), std::optional<std::string>("web"));
    EXPECT_EQ(inspector().frameWidth.value->text(), "3px");
    EXPECT_EQ(inspector().frameOpacity.value->text(), "13%");
    EXPECT_TRUE(inspector().frameGlow.row->isVisibleTo(&inspector()));
    EXPECT_FALSE(inspector().frameColor2Row->isVisibleTo(&inspector()));
    const std::vector<StageFill> offered = BoxEditor::standardSources();
    ASSERT_EQ(inspector().sourceChecks.size(), offered.size()) << "web and media are among the standard list";
    for (const auto& [fill, check] : inspector().sourceChecks) {
        const bool waiting = fill == StageFill::media();
        EXPECT_EQ(check->isChecked(), fill == StageFill::web() || waiting) << fill.token();
        EXPECT_EQ(check->text().endsWith(QString::fromStdString(" · " + L10n::t("scenes.standby"))), waiting) << fill.token();
    }

    // A slider moved by the user becomes an edit the program sees at once, unsaved.
    inspector().boxOpacity.slider->setValue(40);
    EXPECT_DOUBLE_EQ(box().opacity, 0.4);
    ASSERT_FALSE(reported.empty());
    EXPECT_DOUBLE_EQ(reported.front().opacity, 0.4);
    EXPECT_EQ(savedReports, 0);
    EXPECT_TRUE(canvas->hasUnsavedChanges());
    // A frame colour for a frameless box shows the 2-pixel frame it gets.
    b = box();
    b.frame.width = 0;
    column->boxes = {b};
    canvas->refreshChrome();
    inspector().chooseFrameColor(QColor(255, 0, 0), false);
    EXPECT_EQ(inspector().frameWidth.value->text(), "2px");
    EXPECT_EQ(box().frame.colorHex, "FF0000");
    // In every language the 2 pixels read as the inspector shows a 2-pixel frame, also when
    // the colour is chosen with no box selected.
    const AppLanguage before = AppLanguage::current();
    for (const AppLanguage language : AppLanguage::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        AppLanguage::setCurrent(language);
        canvas->applyLanguage();
        b = box();
        b.frame.width = 2;
        column->boxes = {b};
        column->selectedID = "c1";
        canvas->refreshChrome();
        const QString shown = inspector().frameWidth.value->text();
        b.frame.width = 0;
        column->boxes = {b};
        canvas->refreshChrome();
        column->selectedID.clear();
        canvas->refreshChrome();
        inspector().chooseFrameColor(QColor(0, 0, 255), false);
        EXPECT_EQ(inspector().frameWidth.value->text(), shown);
    }
    column->selectedID = "c1";
    AppLanguage::setCurrent(before);
    canvas->applyLanguage();
}

// Every frame row is labelled alike, and a value label is as wide as what it says ("Cell shape"
// included), so none is cut off.
TEST_F(EditorCanvasBoxes, TheInspectorsLabelsAreAlikeAndWhole) {
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    QCoreApplication::processEvents();
    const QLabel* model = inspector().frameWidth.label;
    for (const QLabel* label : {inspector().frameStyleLabel, inspector().frameColorLabel, inspector().frameColor2Label}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->font().pointSize(), model->font().pointSize());
        EXPECT_EQ(label->foregroundRole(), model->foregroundRole());
    }
    const QLabel* aspect = inspector().maskAspect.value;
    ASSERT_EQ(aspect->text().toStdString(), L10n::t("mask.cellShape"));
    EXPECT_LE(aspect->fontMetrics().horizontalAdvance(aspect->text()), aspect->contentsRect().width());
}

// In every language each row of the inspector fits its panel: long row labels ("Deckkraft des
// Rahmens") wrap rather than push the sliders' values out of sight.
TEST_F(EditorCanvasBoxes, EveryRowOfTheInspectorFitsItsPanelInEveryLanguage) {
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    const AppLanguage before = AppLanguage::current();
    for (const AppLanguage language : AppLanguage::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        AppLanguage::setCurrent(language);
        canvas->applyLanguage();
        canvas->refreshChrome();
        // The labels' new words lay the rows out again, and then the scroll area its content.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        QWidget* content = inspector().widget();
        EXPECT_LE(content->minimumSizeHint().width(), inspector().viewport()->width());
        EXPECT_LE(content->width(), inspector().viewport()->width());
        for (QLabel* label : content->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(content) || !label->wordWrap()) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString() << " cut at the bottom";
        }
    }
    AppLanguage::setCurrent(before);
    canvas->applyLanguage();
}

// The wheel over a pop-up or a slider of the inspector scrolls the inspector and changes nothing,
// until the operator has clicked into that control.
TEST_F(EditorCanvasBoxes, TheWheelScrollsTheInspectorPastItsControls) {
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    inspector().resize(inspector().width(), 300);
    QScrollBar* bar = inspector().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto wheel = [](QWidget* over) {
        const QPointF at(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &event);
    };
    const ShowContainer before = box();
    const int style = inspector().frameStyle->currentIndex();
    const int opacity = inspector().boxOpacity.slider->value();
    bar->setValue(0);
    wheel(inspector().frameStyle);
    wheel(inspector().boxOpacity.slider);
    EXPECT_EQ(inspector().frameStyle->currentIndex(), style);
    EXPECT_EQ(inspector().boxOpacity.slider->value(), opacity);
    EXPECT_EQ(box(), before);
    EXPECT_GT(bar->value(), 0) << "the inspector scrolled instead";

    canvas->activateWindow();
    QApplication::setActiveWindow(canvas.get());
    inspector().frameStyle->setFocus();
    ASSERT_TRUE(inspector().frameStyle->hasFocus());
    wheel(inspector().frameStyle);
    EXPECT_NE(inspector().frameStyle->currentIndex(), style) << "a focused pop-up takes the wheel";
}

TEST_F(EditorCanvasBoxes, KeysMenusAndFieldsEditTheBoxes) {
    // The margin field takes a typed number on Return and shows what was reached.
    inspector().leftField->setFocus();
    inspector().leftField->selectAll();
    QTest::keyClicks(inspector().leftField, "100");
    QTest::keyClick(inspector().leftField, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(box().x, 100.0 / 1920);
    EXPECT_EQ(inspector().rightField->text(), "860");
    inspector().topField->setText("x1");
    inspector().topField->setModified(true);
    Q_EMIT inspector().topField->editingFinished();
    EXPECT_EQ(inspector().topField->text(), "432") << "an entry that is no number shows the margin again";

    // Shift+Right moves 10 canvas pixels; Ctrl+D duplicates; Delete removes the selected box.
    canvas->setFocus();
    QTest::keyClick(canvas.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(inspector().leftField->text(), "110");
    QTest::keyClick(canvas.get(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(column->boxes.size(), 2u);
    EXPECT_EQ(column->selectedID, column->boxes[1].id);
    QTest::keyClick(canvas.get(), Qt::Key_Delete);
    ASSERT_EQ(column->boxes.size(), 1u);
    EXPECT_EQ(column->selectedID, "c1");

    // The arrangement menu follows the number of boxes, and its choices arrange them.
    QComboBox* menu = canvas->autoMenu();
    EXPECT_EQ(menu->count(), 2) << "heading and full screen";
    canvas->addBoxButton()->click();
    canvas->addBoxButton()->click();
    ASSERT_EQ(column->boxes.size(), 3u);
    ASSERT_EQ(menu->count(), 10);
    EXPECT_EQ(menu->itemText(1).toStdString(), L10n::t("scenes.auto.mainRight"));
    EXPECT_EQ(menu->itemText(9).toStdString(), L10n::t("scenes.auto.mosaic"));
    canvas->addBoxButton()->click();
    EXPECT_EQ(menu->itemText(1).toStdString(), ContainerAutoLayout::grid(2, 2).title());
    Q_EMIT menu->activated(1);
    EXPECT_EQ(menu->currentIndex(), 0) << "the heading is chosen again";
    for (const ShowContainer& b : column->boxes) {
        EXPECT_NEAR(b.w, 0.5, 1e-9);
        EXPECT_NEAR(b.h, 0.5, 1e-9);
    }

    // The place menu in the inspector, then undo and save.
    Q_EMIT inspector().placeMenu->activated(1);  // Fill
    EXPECT_EQ(canvas->boxes().selected()->rect(), (Rect {0, 0, 1, 1}));
    const auto placed = column->boxes;
    canvas->undo();
    EXPECT_NE(column->boxes, placed);
    canvas->redo();
    EXPECT_EQ(column->boxes, placed);
    int saves = 0;
    const Connection saving = canvas->onSave.connect([&] {
        ++saves;
        canvas->markSaved(column->boxes);
    });
    canvas->history().saveNow();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(canvas->hasUnsavedChanges());
}

// ---- The layers list over a real graphics store -----------------------------------------------------

class EditorLayers : public EditorCanvasBoxes {
protected:
    void SetUp() override {
        EditorCanvasBoxes::SetUp();
        folder = makeTempDir("layers");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        store = makeEditorStore(folder, *defaults);
        store->update("s1", false, false, [](ShowSetGraphics& set) {
            for (auto [id, z] : {std::pair {"T1", 0}, {"T2", 2}, {"T3", 1}}) {
                ShowGraphic g;
                g.id = id;
                g.kind = ShowGraphicKind::text;
                g.title = id;
                g.z = z;
                set.overlays.push_back(g);
            }
        });
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        canvas->attachGraphics(desk.get(), store.get());
        canvas->captureSaved(column->boxes);
        canvas->refreshChrome();
    }
    void TearDown() override { canvas.reset(); }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& row : canvas->layers()->rows()) k.push_back(row.key());
        return k;
    }
    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
};

// The hint of an empty graphics list is shown whole in every language, at the list's width.
TEST(StudioLayers, TheEmptyListHintIsWholeInEveryLanguage) {
    ensureApplication();
    for (const AppLanguage language : AppLanguage::allCases()) {
        const std::string text = L10n::text(language, "studio.layers.empty");
        SCOPED_TRACE(std::string(language.rawValue()) + ": " + text);
        StudioLayersView layers;
        layers.setFixedWidth(232);
        layers.resize(232, 500);
        layers.show();
        layers.update({StudioLayerRow::header("G"), StudioLayerRow::hint(text)}, "");
        QCoreApplication::processEvents();
        QLabel* shown = nullptr;
        for (QLabel* label : layers.findChildren<QLabel*>())
            if (label->text().toStdString() == text) shown = label;
        ASSERT_TRUE(shown);
        ASSERT_TRUE(shown->isVisible());
        EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "cut at the bottom";
    }
}

TEST_F(EditorLayers, RowsSelectionDragsTogglesAndRenames) {
    StudioLayersView& layers = *canvas->layers();
    const std::vector<std::string> want {"h:" + L10n::t("studio.layers.graphics"), "g:T2", "g:T3", "g:T1",
                                         "h:" + L10n::t("studio.layers.boxes"), "b:c1",
                                         "h:" + L10n::t("graphics.background"), "bg"};
    EXPECT_EQ(keys(), want) << "topmost first in each section";
    EXPECT_EQ(layers.selectedKey(), "b:c1");
    EXPECT_TRUE(layers.deleteButton()->isEnabled());

    // Picking a layer moves the focus to the graphics; the background row to the background.
    layers.onPick("g:T3");
    EXPECT_EQ(desk->selectedID, "T3");
    EXPECT_EQ(layers.selectedKey(), "g:T3");
    layers.onPick("bg");
    EXPECT_TRUE(desk->selectedID.empty());
    EXPECT_FALSE(layers.deleteButton()->isEnabled());
    EXPECT_TRUE(column->selectionHidden);

    // The topmost layer dragged below the last layer goes to the bottom; across sections: refused.
    EXPECT_FALSE(layers.drop("g:T2", 5)) << "a layer into the boxes";
    EXPECT_FALSE(layers.drop("b:c1", 2)) << "a box into the layers";
    EXPECT_TRUE(layers.drop("g:T2", 4));
    EXPECT_EQ(desk->stackOrder(), (std::vector<std::string> {"T2", "T1", "T3"}));
    EXPECT_EQ(keys()[1], "g:T3");

    // Hiding is one undo step; undo shows the layer again.
    const std::size_t steps = canvas->history().undoStack().size();
    layers.onToggleVisible("T1");
    auto layer = [&](const std::string& id) {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == id) return g;
        return ShowGraphic {};
    };
    EXPECT_FALSE(layer("T1").visible);
    EXPECT_EQ(canvas->history().undoStack().size(), steps + 1);
    canvas->undo();
    EXPECT_TRUE(layer("T1").visible);

    // A name typed in place reaches the desk on the next turn.
    const std::vector<std::string> now = keys();
    const int row = int(std::find(now.begin(), now.end(), "g:T1") - now.begin());
    layers.rename(row, "Headline");
    EXPECT_EQ(layer("T1").name, "");
    QCoreApplication::processEvents();
    EXPECT_EQ(layer("T1").name, "Headline");
    EXPECT_EQ(canvas->layers()->rows()[std::size_t(row)].title, "Headline");

    // T adds a text layer, selected, as one undo step.
    const std::size_t before = store->graphics("s1").overlays.size();
    canvas->setFocus();
    QTest::keyClick(canvas.get(), Qt::Key_T);
    EXPECT_EQ(store->graphics("s1").overlays.size(), before + 1);
    EXPECT_FALSE(desk->selectedID.empty());
    EXPECT_EQ(canvas->layers()->selectedKey(), "g:" + desk->selectedID);
}

TEST(EditorBackground, TitlesNameTheKindAndTheUserShader) {
    ShowBackground b;
    EXPECT_EQ(EditorCanvas::backgroundTitle(b), L10n::t("graphics.none"));
    b.kind = ShowBackgroundKind::motion;
    b.customShader = "waves__2F9A.glsl";
    EXPECT_EQ(EditorCanvas::backgroundTitle(b), L10n::t("graphics.motion") + " · waves");
    b.customShader = "plain.glsl";
    EXPECT_EQ(EditorCanvas::backgroundTitle(b), L10n::t("graphics.motion") + " · plain");
}

} // namespace
} // namespace korvessa::test
