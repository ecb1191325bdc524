// The editor's graphics tools over a real graphics store and desk: the mini bar's controls by
// layer kind and its place over the layer, its edits with their undo steps, the backgrounds
// menu, the title and widget menu, hiding all graphics, dropped picture files and the stacking
// menu of a layer.

#include "EditorStore.hpp"

#include "Korvessa/SceneEditor/DeskAnswers.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/SceneEditor/BoxInspector.hpp"
#include "Korvessa/SceneEditor/EditorGraphics.hpp"
#include "Korvessa/SceneEditor/EditorHistory.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/SceneEditor/StudioLayersView.hpp"
#include "Korvessa/SceneEditor/StudioMiniBar.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QButtonGroup>
#include <QColorDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace korvessa::test {
namespace {

ShowGraphic made(const std::string& id, ShowGraphicKind kind, ShowWidgetKind widget = ShowWidgetKind::lowerThird) {
    ShowGraphic g;
    g.id = id;
    g.kind = kind;
    g.widget = widget;
    g.title = id;
    return g;
}

TEST(StudioMiniBar, ShowsTheControlsThatFitTheLayer) {
    ensureApplication();
    StudioMiniBar bar;
    struct Case {
        const char* name;
        ShowGraphic layer;
        bool plate;
        bool sizes, colour, style, stacking;
    };
    const Case cases[] = {
        {"text", made("t", ShowGraphicKind::text), false, true, true, true, true},
        {"clock", made("c", ShowGraphicKind::widget, ShowWidgetKind::clock), false, true, true, false, true},
        {"ticker", made("k", ShowGraphicKind::widget, ShowWidgetKind::ticker), false, true, true, false, true},
        {"logo bug", made("l", ShowGraphicKind::widget, ShowWidgetKind::logoBug), false, false, false, false, true},
        {"qr", made("q", ShowGraphicKind::widget, ShowWidgetKind::qr), false, false, false, false, true},
        {"lower third", made("w", ShowGraphicKind::widget, ShowWidgetKind::lowerThird), false, false, true, false, true},
        {"picture with a widget kind", made("i", ShowGraphicKind::image, ShowWidgetKind::lowerThird), false, false, false, false, true},
        {"nameplate", made("p", ShowGraphicKind::text), true, true, true, true, false},
    };
    for (const Case& c : cases) {
        bar.load(c.layer, c.plate);
        EXPECT_EQ(bar.smaller()->isVisibleTo(&bar), c.sizes) << c.name;
        EXPECT_EQ(bar.bigger()->isVisibleTo(&bar), c.sizes) << c.name;
        EXPECT_EQ(bar.color()->isVisibleTo(&bar), c.colour) << c.name;
        EXPECT_EQ(bar.preset()->isVisibleTo(&bar), c.style) << c.name;
        EXPECT_EQ(bar.alignRow()->isVisibleTo(&bar), c.style) << c.name;
        for (QPushButton* b : {bar.forward(), bar.backward(), bar.duplicate(), bar.remove()})
            EXPECT_EQ(b->isVisibleTo(&bar), c.stacking) << c.name;
        EXPECT_EQ(bar.loadedID(), c.layer.id);
    }
    // The well takes the text colour of a text layer and the bar colour of a widget.
    ShowGraphic text = made("t2", ShowGraphicKind::text);
    text.colorHex = "FF8800";
    text.align = ShowTextAlign::right;
    bar.load(text, false);
    EXPECT_EQ(bar.colorHex(), "FF8800");
    EXPECT_EQ(bar.align()->checkedId(), 2);
    ShowGraphic clock = made("c2", ShowGraphicKind::widget, ShowWidgetKind::clock);
    clock.barHex = "123456";
    bar.load(clock, false);
    EXPECT_EQ(bar.colorHex(), "123456");
    EXPECT_EQ(bar.preset()->menu()->actions().size(), ShowTextPresets::count);
}

TEST(StudioMiniBar, SitsOverTheItemInsideTheVisibleArea) {
    const QRectF area(8, 8, 600, 400);
    const QSizeF size(200, 30);
    struct Case {
        const char* name;
        QRectF item;
        std::optional<QRectF> frame;
    };
    const Case cases[] = {
        {"centred above", QRectF(200, 200, 100, 50), QRectF(150, 160, 200, 30)},
        {"near the top: below", QRectF(200, 20, 100, 50), QRectF(150, 80, 200, 30)},
        {"near the left edge: kept inside", QRectF(0, 200, 40, 40), QRectF(8, 160, 200, 30)},
        {"wider than the area", QRectF(-100, 200, 900, 40), QRectF(250, 160, 200, 30)},
        {"scrolled out of view", QRectF(700, 200, 50, 50), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(StudioMiniBar::place(c.item, area, size), c.frame) << c.name;
    // A bar wider than the area starts at its left edge.
    const auto wide = StudioMiniBar::place(QRectF(20, 200, 50, 50), QRectF(8, 8, 100, 400), size);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->x(), 8);
}

// Each row's symbol and each show/hide and lock toggle draws a picture, in both states.
TEST(StudioLayersView, EveryRowAndToggleShowsItsSymbol) {
    ensureApplication();
    StudioLayersView view;
    view.resize(260, 400);
    view.update({StudioLayerRow::header("Layers"), StudioLayerRow::graphic("a", "Shown", "textformat", true, false),
                 StudioLayerRow::graphic("b", "Hidden", "photo", false, true), StudioLayerRow::plate("p", "Plate", "Box"),
                 StudioLayerRow::box("c", "Box"), StudioLayerRow::background("Background")},
                "");
    const auto drawn = [](const QPixmap& picture) {
        const QImage image = picture.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) return true;
        return false;
    };
    for (const char* tip : {"studio.visible", "studio.lock"}) {
        const auto buttons = view.findChildren<QToolButton*>(QString::fromLatin1(tip));
        ASSERT_EQ(buttons.size(), 2) << tip;
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(drawn(buttons[i]->icon().pixmap(14, 14))) << tip << " of layer " << i;
    }
    int symbols = 0;
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->size() == QSize(18, 16)) {
            ++symbols;
            EXPECT_TRUE(drawn(label->pixmap())) << "row symbol " << symbols;
        }
    EXPECT_EQ(symbols, 5);
}

// The four buttons under the list show their symbols, never a stand-in character.
TEST(StudioLayersView, TheFooterButtonsShowTheirSymbols) {
    ensureApplication();
    StudioLayersView view;
    for (QPushButton* button : {view.duplicateButton(), view.forwardButton(), view.backwardButton(), view.deleteButton()}) {
        SCOPED_TRACE(button->toolTip().toStdString());
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_TRUE(button->text().isEmpty());
    }
}

class EditorGraphicsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        folder = makeTempDir("editorgraphics");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        store = makeEditorStore(folder, *defaults, 2.0);
        store->update("s1", false, false, [](ShowSetGraphics& set) {
            for (auto [id, z] : {std::pair {"T1", 0}, {"T2", 1}}) {
                ShowGraphic g = made(id, ShowGraphicKind::text);
                g.z = z;
                g.norm = {0.3, 0.4, 0.3, 0.15};
                g.spans = ShowGraphic::spansFrom(id, "", 48, "FFFFFF");
                set.overlays.push_back(g);
            }
        });
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        answersOf(*desk).setIDs = {"s1", "s2"};
        answersOf(*desk).pick = [this](graphicseditor::GraphicsDesk::FileKind kind) { return kind == graphicseditor::GraphicsDesk::FileKind::picture ? picked : pickedMovie; };
        column = new SetColumn("s1");
        column->setShowsMargins(true);
        editor = std::make_unique<EditorCanvas>(column);
        editor->resize(1400, 860);
        ShowContainer box;
        box.id = "c1";
        box.setRect({0.1, 0.1, 0.5, 0.5});
        column->boxes = {box};
        column->selectedID = "c1";
        column->syncCards();
        editor->attachGraphics(desk.get(), store.get());
        editor->captureSaved(column->boxes);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->fitScene();
    }
    void TearDown() override { editor.reset(); }

    ShowGraphic layer(const std::string& id) const {
        for (const ShowGraphic& g : store->graphics("s1").overlays)
            if (g.id == id) return g;
        return {};
    }
    std::size_t steps() { return editor->history().undoStack().size(); }
    std::filesystem::path picture(const std::string& name) const {
        const auto file = folder / name;
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(QString::fromStdString(file.string()), "PNG");
        return file;
    }
    QAction* item(QToolButton* menu, const QString& title) const {
        for (QAction* a : menu->menu()->actions())
            if (a->text() == title) return a;
        return nullptr;
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    SetColumn* column;
    std::unique_ptr<EditorCanvas> editor;
    std::optional<std::filesystem::path> picked, pickedMovie;
};

TEST_F(EditorGraphicsTest, TheMiniBarFollowsTheSelectedLayerAndEditsIt) {
    StudioMiniBar& bar = *editor->graphics().miniBar();
    EXPECT_FALSE(bar.isVisible()) << "a box has the focus";
    editor->layers()->onPick("g:T1");
    ASSERT_TRUE(bar.isVisible());
    // Over the layer (the layer's top edge), inside the scene's view.
    const auto rect = editor->graphics().selectedLayer();
    ASSERT_TRUE(rect);
    EXPECT_EQ(bar.loadedID(), "T1");
    EXPECT_TRUE(QRect(QPoint(0, 0), editor->size()).contains(bar.geometry()));

    const std::size_t before = steps();
    const double size = layer("T1").spans.front().fontSize;
    bar.bigger()->click();
    EXPECT_GT(layer("T1").spans.front().fontSize, size);
    bar.smaller()->click();
    EXPECT_EQ(steps(), before + 2) << "each size step is one undo step";

    // Colours picked in one gesture are one step; the text and every span take the colour.
    bar.colorPanel()->setCurrentColor(QColor("#FF0000"));
    bar.colorPanel()->setCurrentColor(QColor("#00FF00"));
    EXPECT_EQ(layer("T1").colorHex, "00FF00");
    EXPECT_EQ(layer("T1").spans.front().colorHex, "00FF00");
    EXPECT_EQ(steps(), before + 3);

    bar.align()->button(1)->click();
    EXPECT_EQ(layer("T1").align, ShowTextAlign::center);
    bar.preset()->menu()->actions().at(static_cast<int>(ShowTextPreset::neon))->trigger();
    EXPECT_EQ(layer("T1").textLook, ShowTextPresets::look(ShowTextPreset::neon));

    // Stacking, duplicate and delete act on the selected layer.
    bar.forward()->click();
    EXPECT_EQ(desk->stackOrder(), (std::vector<std::string> {"T2", "T1"}));
    bar.backward()->click();
    EXPECT_EQ(desk->stackOrder(), (std::vector<std::string> {"T1", "T2"}));
    bar.duplicate()->click();
    EXPECT_EQ(store->graphics("s1").overlays.size(), 3u);
    EXPECT_NE(desk->selectedID, "T1") << "the copy is selected";
    bar.remove()->click();
    EXPECT_EQ(store->graphics("s1").overlays.size(), 2u);
    EXPECT_FALSE(bar.isVisible()) << "nothing selected: no bar";

    editor->layers()->onPick("g:T2");
    ASSERT_TRUE(bar.isVisible());
    QTest::keyClick(editor.get(), Qt::Key_Escape);
    EXPECT_FALSE(bar.isVisible()) << "the background has the focus";
}

TEST_F(EditorGraphicsTest, TheBackgroundMenuSetsKindsFilesStingersAndCopiesToAllScenes) {
    QToolButton* menu = editor->graphics().backgroundMenu();
    std::vector<QString> titles;
    for (QAction* a : menu->menu()->actions()) titles.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    auto t = [](const char* key) { return QString::fromStdString(L10n::t(key)); };
    const std::vector<QString> want {t("graphics.none"), t("graphics.solid"), t("graphics.gradient"), t("graphics.motionGallery"),
                                     t("graphics.transitionGallery") + QStringLiteral("\u2026"),
                                     t("graphics.stingerIn") + t("graphics.stingerVideo"), t("graphics.stingerOut") + t("graphics.stingerVideo"),
                                     QStringLiteral("-"), t("studio.bg.image"), t("studio.bg.loop"), QStringLiteral("-"), t("graphics.applyAll")};
    EXPECT_EQ(titles, want);

    const std::size_t before = steps();
    item(menu, t("graphics.solid"))->trigger();
    EXPECT_EQ(store->graphics("s1").background.kind, ShowBackgroundKind::solid);
    EXPECT_EQ(editor->layers()->selectedKey(), "bg") << "the background has the focus";
    EXPECT_EQ(steps(), before + 1);

    // A picture background asks for its file; cancelling keeps the background.
    item(menu, t("studio.bg.image"))->trigger();
    EXPECT_EQ(store->graphics("s1").background.kind, ShowBackgroundKind::solid);
    picked = picture("back.png");
    item(menu, t("studio.bg.image"))->trigger();
    EXPECT_EQ(store->graphics("s1").background.kind, ShowBackgroundKind::image);
    EXPECT_FALSE(store->graphics("s1").background.assetID.empty());

    pickedMovie = picture("sting.mp4");  // the store keeps any file it is given
    item(menu, t("graphics.stingerIn") + t("graphics.stingerVideo"))->trigger();
    EXPECT_FALSE(store->graphics("s1").stingerIn.assetID.empty());
    EXPECT_TRUE(store->graphics("s1").stingerOut.assetID.empty());

    item(menu, t("graphics.applyAll"))->trigger();
    EXPECT_EQ(store->graphics("s2").background, store->graphics("s1").background);

    // The layers list names the background by its kind.
    EXPECT_EQ(editor->layers()->rows().back().title, L10n::t("graphics.image"));
}

TEST_F(EditorGraphicsTest, TitlesWidgetsHidingDropsAndTheStackingMenu) {
    EditorGraphics& g = editor->graphics();
    QMenu* widgets = g.widgetMenu()->menu();
    int designs = 0, kinds = 0;
    bool afterHeading = false;
    for (QAction* a : widgets->actions()) {
        if (a->isSeparator()) continue;
        if (!a->isEnabled()) {
            afterHeading = true;
            continue;
        }
        ++(afterHeading ? kinds : designs);
    }
    EXPECT_EQ(designs, 32);
    EXPECT_EQ(kinds, 11);
    // "Date & time" shows its "&" rather than underlining the next letter.
    for (QAction* a : widgets->actions())
        if (a->data().toString() == QStringLiteral("dateTime")) {
            EXPECT_EQ(a->iconText().toStdString(), L10n::t("widget.dateTime"));
        }
    item(g.widgetMenu(), QString::fromStdString(L10n::t("widget.clock")))->trigger();
    const ShowGraphic clock = layer(desk->selectedID);
    EXPECT_EQ(clock.kind, ShowGraphicKind::widget);
    EXPECT_EQ(clock.widget, ShowWidgetKind::clock);
    EXPECT_EQ(editor->layers()->rows()[1].symbol, "clock");
    const std::size_t count = store->graphics("s1").overlays.size();
    widgets->actions().front()->trigger();  // the first title design
    EXPECT_GT(store->graphics("s1").overlays.size(), count);
    for (const ShowGraphic& l : store->graphics("s1").overlays) {
        EXPECT_GE(l.norm.x, 0) << l.id;
        EXPECT_LE(l.norm.x + l.norm.width, 1.0 + 1e-9) << l.id;
    }

    // Hiding all graphics.
    g.hideButton()->click();
    EXPECT_TRUE(store->overlaysHidden());
    EXPECT_EQ(g.hideButton()->text().toStdString(), L10n::t("studio.showGraphics"));
    g.hideButton()->click();
    EXPECT_FALSE(store->overlaysHidden());
    EXPECT_EQ(g.hideButton()->text().toStdString(), L10n::t("studio.hideGraphics"));

    // Dropped files: only pictures count, the extension in any case; the layer lands where dropped.
    const auto text = folder / "notes.txt";
    std::ofstream(text) << "notes";
    QMimeData onlyText;
    onlyText.setUrls({QUrl::fromLocalFile(QString::fromStdString(text.string()))});
    EXPECT_FALSE(g.acceptsDrop(&onlyText));
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(QString::fromStdString(text.string())),
                   QUrl::fromLocalFile(QString::fromStdString(picture("LOGO.PNG").string()))});
    EXPECT_TRUE(g.acceptsDrop(&mixed));
    const std::size_t beforeDrop = store->graphics("s1").overlays.size();
    const QPoint at = g.miniBar()->parentWidget()->rect().center();
    ASSERT_TRUE(g.drop(&mixed, at));
    EXPECT_EQ(store->graphics("s1").overlays.size(), beforeDrop + 1);
    const ShowGraphic dropped = layer(desk->selectedID);
    EXPECT_EQ(dropped.kind, ShowGraphicKind::image);
    desk->selectedID = dropped.id;
    editor->focusGraphics();
    ASSERT_TRUE(g.miniBar()->isVisible());
    // The bar sits centred over the dropped picture.
    EXPECT_NEAR(g.miniBar()->geometry().center().x(), at.x(), 2);

    // The stacking menu of the topmost layer: front and forward change nothing.
    const std::string top = desk->stackOrder().back();
    auto menu = g.applyMenu(top, false);
    const auto actions = menu->actions();
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[3]->isEnabled());
    actions[3]->trigger();
    EXPECT_EQ(desk->stackOrder().front(), top);
}

// Every title design, widget and background item of the tool bar's menus shows its symbol before
// its title, as the layers list does for the layers they add.
TEST_F(EditorGraphicsTest, EveryItemOfTheTitleWidgetAndBackgroundMenusShowsItsSymbol) {
    for (QToolButton* button : {editor->graphics().widgetMenu(), editor->graphics().backgroundMenu()}) {
        ASSERT_TRUE(button->menu());
        int items = 0;
        for (QAction* a : button->menu()->actions()) {
            if (a->isSeparator()) continue;
            ++items;
            EXPECT_FALSE(a->icon().pixmap(12, 12).isNull()) << a->text().toStdString();
        }
        EXPECT_GT(items, 5);
    }
}

TEST_F(EditorGraphicsTest, ATitleDesignHoldsItsTextAtTheStageSizeAndNewTextKeepsClearOfIt) {
    ShowGraphicRaster::attach(*store);
    desk->canvasSize = {1280, 720};
    const std::size_t before = store->graphics("s1").overlays.size();
    desk->addTemplate("lowerThird");
    ASSERT_EQ(store->graphics("s1").overlays.size(), before + 1);
    const ShowGraphic band = layer(desk->selectedID);
    // Sizes are for a 1080-pixel stage: on 720 the name is two thirds of 46 pixels.
    EXPECT_NEAR(band.spans.front().fontSize, 46 * 720 / 1080.0, 0.01);
    const QSizeF text = ShowGraphicRaster::measure(band, 4000);
    ASSERT_GT(text.width(), 100);
    const double pad = band.textLook.padding;
    EXPECT_GE(band.norm.width * 1280, text.width() + 2 * pad) << "the name fits across the band";
    EXPECT_GE(band.norm.height * 720, text.height() + 1.2 * pad) << "both lines fit in the band";
    EXPECT_LT(band.norm.width, 0.6);
    EXPECT_NEAR(band.norm.x, 0.05, 1e-6);
    EXPECT_NEAR(band.norm.y, 0.08, 1e-6);

    // A new text on the stage takes its place mid-picture, clear of the band below.
    column->selectedID.clear();
    desk->selectedBoxID.clear();
    desk->addText();
    const ShowGraphic added = layer(desk->selectedID);
    EXPECT_GE(added.norm.y, band.norm.y + band.norm.height) << "the new text lands above the band";

    // A selected layer takes the container's settings off the inspector; a container brings them back.
    editor->layers()->onPick("g:" + band.id);
    EXPECT_FALSE(editor->inspector()->isVisible());
    editor->layers()->onPick("b:c1");
    EXPECT_TRUE(editor->inspector()->isVisible());
}

// The desk's canvas places the mini bar again; a canvas that outlives its desk (kept by its
// host) reaches the editor no more.
TEST_F(EditorGraphicsTest, TheCanvasReachesTheEditorUntilItsDeskEnds) {
    StudioMiniBar& bar = *editor->graphics().miniBar();
    editor->layers()->onPick("g:T1");
    ASSERT_TRUE(bar.isVisible());
    bar.hide();
    GraphicsCanvasView* canvas = desk->canvas();
    canvas->onGeometry();
    EXPECT_TRUE(bar.isVisible()) << "placed again over the selected layer";

    QWidget host;
    canvas->view()->setParent(&host);
    editor->attachGraphics(nullptr, store.get());
    ASSERT_TRUE(canvas->onGeometry.connected()) << "the editor keeps the canvas while the desk lives";
    desk.reset();
    EXPECT_FALSE(canvas->onGeometry.connected());
    EXPECT_FALSE(canvas->onContextMenu.connected());
}

} // namespace
} // namespace korvessa::test
