// The desk's galleries, preview cards and intro / outro panel on a private X server over a real
// graphics store: picks reach the scene, tiles animate only in view, stale thumbnails are
// dropped, and every package edit is one undo step kept in the store.

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/GalleryTiles.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/PackagePanel.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionRenderer.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Korvessa/SceneEditor/DeskAnswers.hpp"
#include "Korvessa/SceneEditor/EditorStore.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include "SoundFiles.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new OwnXServer);

using graphicseditor::BackgroundGalleryView;
using graphicseditor::InspectorPreviewCard;
using graphicseditor::PackagePanel;
using graphicseditor::TransitionGalleryView;

TEST(GalleryTable, TintsAndTooltips) {
    const struct {
        std::string text;
        std::array<float, 3> tint;
    } tints[] = {{"FF8000", {1, 128 / 255.0f, 0}}, {"#FF8000", {1, 128 / 255.0f, 0}}, {"", {0x1F / 255.0f, 0x6F / 255.0f, 0xEB / 255.0f}},
                 {"zz", {0x1F / 255.0f, 0x6F / 255.0f, 0xEB / 255.0f}}};
    for (const auto& t : tints) {
        const auto got = graphicseditor::transitionTint(t.text);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], t.tint[i], 1e-6) << t.text;
    }
    EXPECT_EQ(graphicseditor::catalogTooltip("Push", "Korvessa", ""), "Push \u00B7 Korvessa");
    EXPECT_EQ(graphicseditor::catalogTooltip("Wipe", "Ann", "MIT"), "Wipe \u00B7 Ann \u00B7 MIT");
    // A gallery never shows a background too faint to see, nor one that reacts to the voice.
    ShowBackground faint;
    faint.kind = ShowBackgroundKind::motion;
    faint.intensity = 0.01;
    faint.opacity = 0.2;
    faint.reactsToAudio = true;
    const ShowMotionDraw draw = graphicseditor::galleryDraw(faint);
    EXPECT_FLOAT_EQ(draw.intensity, 0.25f);
    EXPECT_FLOAT_EQ(draw.opacity, 1);
    EXPECT_FALSE(draw.reactsToAudio);
}

class Galleries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        folder = makeTempDir("galleries");
        defaults = std::make_shared<UserDefaults>(folder / "defaults.json", "");
        store = makeEditorStore(folder, *defaults);
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        desk->setID = "s1";
        deskLinks += desk->onWillChange.connect([this](bool) { ++steps; });
        answersOf(*desk).titles = {{"s1", "Intro"}, {"s2", "Talk"}, {"s3", "End"}};
        answersOf(*desk).pick = [this](graphicseditor::GraphicsDesk::FileKind) { return picked; };
        host = std::make_unique<QWidget>();
        host->resize(1400, 900);
        host->move(0, 0);
        QWidget* canvas = desk->canvas()->view();
        canvas->setParent(host.get());
        canvas->setGeometry(0, 0, 960, 540);
        QWidget* inspector = desk->inspectorView();
        inspector->setParent(host.get());
        inspector->setGeometry(1000, 0, 400, 900);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        desk->setActive(true);
        steps = 0;
    }
    void TearDown() override {
        for (QWidget* open : {desk->gallery(), desk->transitionGallery()})
            if (open) open->window()->close();
        desk->canvas()->view()->setParent(nullptr);
        desk->inspectorView()->setParent(nullptr);
        host.reset();
        // Nothing is drawing when the process ends.
        ShowTransitionRenderer::shared().finishDrawing();
    }
    ShowBackground background() const { return store->graphics("s1").background; }
    void setBackground(const std::function<void(ShowBackground&)>& change) {
        store->update("s1", false, true, [&](ShowSetGraphics& set) { change(set.background); });
        desk->reload();
    }
    BackgroundGalleryView& openBackgrounds() {
        desk->openGallery(nullptr);
        auto* view = dynamic_cast<BackgroundGalleryView*>(desk->gallery());
        EXPECT_TRUE(view && QTest::qWaitForWindowExposed(view->window()));
        return *view;
    }

    std::filesystem::path folder;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    Connections deskLinks;
    std::unique_ptr<QWidget> host;
    std::optional<std::filesystem::path> picked;
    int steps = 0;
};

// The gallery button opens the gallery and closes it again; a palette picks the preset the
// background can show it with; a kind without a background marks no palette; the tiles follow
// every edit while open.
TEST_F(Galleries, BackgroundPicksFollowTheBackgroundTheyAreMadeFor) {
    BackgroundGalleryView& gallery = openBackgrounds();
    EXPECT_EQ(gallery.motionTiles.size(), 13u);
    EXPECT_EQ(gallery.paletteTiles.size(), ShowPalette::all().size());
    EXPECT_TRUE(gallery.customTiles.empty()) << "only the import and prompt tiles without user shaders";
    ASSERT_TRUE(gallery.importTile && gallery.promptTile);
    EXPECT_TRUE(gallery.importTile->showsSymbol());
    // Its section headings read as written (the transition gallery's are in capitals).
    QStringList headings;
    for (QLabel* label : gallery.findChildren<QLabel*>())
        if (label->font().bold() && label->font().pointSize() == 11) headings << label->text();
    EXPECT_TRUE(headings.contains(QString::fromStdString(L10n::t("gallery.motion")))) << headings.join(", ").toStdString();
    EXPECT_TRUE(headings.contains(QString::fromStdString(L10n::t("gallery.palettes"))));
    EXPECT_TRUE(headings.contains(QString::fromStdString(L10n::t("gallery.custom"))));
    desk->openGallery(nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desk->gallery() || !desk->gallery()->isVisible(); }, 5000)) << "a second call closes it";

    const ShowPalette& ocean = ShowPalette::all()[1];
    struct Row {
        const char* what;
        std::function<void(ShowBackground&)> from;
        ShowMotionPreset preset;
        std::string shader;
    } rows[] = {
        {"a solid background becomes mesh", [](ShowBackground& b) { b.kind = ShowBackgroundKind::solid; }, ShowMotionPreset::mesh, ""},
        {"a colourless preset gives mesh",
         [](ShowBackground& b) {
             b.kind = ShowBackgroundKind::motion;
             b.motion = ShowMotionPreset::deepField;
         },
         ShowMotionPreset::mesh, ""},
        {"a coloured preset keeps itself",
         [](ShowBackground& b) {
             b.kind = ShowBackgroundKind::motion;
             b.motion = ShowMotionPreset::aurora;
         },
         ShowMotionPreset::aurora, ""},
        {"a user shader keeps running with the colours",
         [](ShowBackground& b) {
             b.kind = ShowBackgroundKind::motion;
             b.motion = ShowMotionPreset::bokeh;
             b.customShader = "Mine__abc123.glsl";
         },
         ShowMotionPreset::bokeh, "Mine__abc123.glsl"},
    };
    for (const Row& r : rows) {
        setBackground([&](ShowBackground& b) {
            b = ShowBackground {};
            r.from(b);
        });
        BackgroundGalleryView& open = openBackgrounds();
        const auto tile = std::find_if(open.paletteTiles.begin(), open.paletteTiles.end(), [&](const auto& e) { return e.first == ocean; });
        ASSERT_NE(tile, open.paletteTiles.end());
        tile->second->onClick();
        EXPECT_EQ(background().kind, ShowBackgroundKind::motion) << r.what;
        EXPECT_EQ(background().motion, r.preset) << r.what;
        EXPECT_EQ(background().customShader, r.shader) << r.what;
        EXPECT_TRUE(ocean.matches(background())) << r.what;
        EXPECT_TRUE(tile->second->selected) << r.what << ": the open gallery follows the edit";
        open.window()->close();
    }

    // Kind none with a palette's colours marks no palette; a preset tile marks itself only.
    setBackground([&](ShowBackground& b) {
        b = ShowBackground {};
        b.colorHex = ocean.colors[0], b.color2Hex = ocean.colors[1], b.color3Hex = ocean.colors[2];
    });
    BackgroundGalleryView& none = openBackgrounds();
    for (const auto& [palette, tile] : none.paletteTiles) EXPECT_FALSE(tile->selected) << palette.name;
    none.motionTiles[3].second->onClick();
    EXPECT_EQ(background().motion, none.motionTiles[3].first);
    for (const auto& [preset, tile] : none.motionTiles) EXPECT_EQ(tile->selected, preset == none.motionTiles[3].first);
}

// Only tiles in view are drawn, all in one pass, and nothing while the gallery is not shown; a
// user shader's tile is marked for a background running it and goes when the shader is removed.
TEST_F(Galleries, TilesAnimateInViewOnlyAndARemovedShaderLosesItsTile) {
    const auto shader = ShowCustomShaders::shared().install(
        "vec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3, float intensity, float pulse) { return c1; }\n",
        "Mine");
    ASSERT_TRUE(shader);
    setBackground([&](ShowBackground& b) {
        b.kind = ShowBackgroundKind::motion;
        b.customShader = shader->file;
    });
    BackgroundGalleryView& gallery = openBackgrounds();
    ASSERT_EQ(gallery.customTiles.size(), 1u);
    EXPECT_TRUE(gallery.customTiles[0].second->selected);
    for (const auto& [preset, tile] : gallery.motionTiles) EXPECT_FALSE(tile->selected);
    ASSERT_TRUE(gallery.link()->isActive()) << "the link runs while the gallery is shown";
    const int all = int(gallery.motionTiles.size() + gallery.paletteTiles.size() + gallery.customTiles.size());
    const int drawn = gallery.tick();
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, all) << "tiles scrolled out of view are not drawn";

    gallery.window()->hide();
    EXPECT_FALSE(gallery.link()->isActive());
    EXPECT_EQ(gallery.tick(), 0) << "a hidden gallery draws nothing";

    // Removing asks first (the question closes the popup gallery); the answer "Remove" takes
    // the shader and its tile away, from an open gallery too.
    QPointer<BackgroundGalleryView> open(&openBackgrounds());
    QTimer::singleShot(200, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                for (QAbstractButton* b : box->buttons())
                    if (box->buttonRole(b) == QMessageBox::DestructiveRole || box->buttonRole(b) == QMessageBox::AcceptRole) {
                        b->click();
                        return;
                    }
    });
    ASSERT_TRUE(open && open->customTiles.size() == 1u);
    open->customTiles[0].second->onRemove();
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] {
        QApplication::processEvents();
        return ShowCustomShaders::shared().all().empty() && (!open || open->customTiles.empty());
    }, std::chrono::seconds(10))) << "the removed shader's tile goes";
    EXPECT_TRUE(background().customShader.empty());
    if (open) open->window()->close();
    EXPECT_TRUE(openBackgrounds().customTiles.empty());
}

// The transition gallery: the no-transition tile is chosen for a scene without one and never
// drawn, user transitions sit before the import and prompt tiles, a pick is the scene's style.
TEST_F(Galleries, TransitionPicksAndUserTransitionsSitBeforeTheActionTiles) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ShowCustomTransitions::shared().install("vec4 transition(vec2 uv) { return getToColor(uv); }\n", "T" + std::to_string(i)));
    desk->openTransitionGallery(nullptr);
    auto* gallery = dynamic_cast<TransitionGalleryView*>(desk->transitionGallery());
    ASSERT_TRUE(gallery && QTest::qWaitForWindowExposed(gallery->window()));
    ASSERT_FALSE(gallery->tiles.empty());
    EXPECT_TRUE(gallery->tiles.front().first.isNone());
    EXPECT_TRUE(gallery->tiles.front().second->selected);
    EXPECT_TRUE(gallery->tiles.front().second->showsSymbol());
    std::size_t catalog = 0;
    for (const std::string_view group : ShowTransitionCatalog::groups()) catalog += ShowTransitionCatalog::entries(group).size();
    EXPECT_EQ(gallery->tiles.size(), 1 + catalog + 5);
    // Five user tiles and the two action tiles: rows of four, then three.
    QWidget* grid = gallery->importTile->parentWidget();
    ASSERT_EQ(gallery->promptTile->parentWidget(), grid);
    EXPECT_EQ(gallery->tiles.back().second->parentWidget(), grid);
    EXPECT_EQ(gallery->tiles.back().second->y(), gallery->importTile->y()) << "the fifth user tile shares the action tiles' row";
    EXPECT_LT(gallery->tiles[gallery->tiles.size() - 5].second->y(), gallery->importTile->y());

    const int drawn = gallery->tick();
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, int(gallery->tiles.size()) - 1);
    // The renderer's pictures arrive from its own queue (and it is ready before the test ends).
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] {
        gallery->tick();
        QApplication::processEvents();
        return !gallery->tiles[1].second->preview()->frame().isNull();
    }, std::chrono::seconds(30))) << "a tile in view shows its transition";
    const auto& [style, tile] = gallery->tiles[3];
    tile->onClick();
    ASSERT_TRUE(store->graphics("s1").transition);
    EXPECT_EQ(store->graphics("s1").transition->style, style);
    EXPECT_TRUE(tile->selected);
    EXPECT_FALSE(gallery->tiles.front().second->selected);
    EXPECT_EQ(steps, 1);
}

// The cards: the transition card shows the chosen style and plays it only while shown; the
// background card keeps the newest background's still when an older one arrives late.
TEST_F(Galleries, PreviewCardsShowTheBackgroundAndTransition) {
    graphicseditor::BackgroundInspector& section = *desk->inspector().background;
    InspectorPreviewCard& card = *section.transitionCard;
    EXPECT_FALSE(card.active());
    EXPECT_FALSE(card.tick()) << "no transition, nothing to play";
    store->update("s1", false, true, [](ShowSetGraphics& set) {
        ShowTransition t;
        t.style = ShowTransitionStyle("push");
        t.colorHex = "#FF0000";
        set.transition = t;
    });
    desk->reload();
    EXPECT_TRUE(card.active());
    EXPECT_EQ(card.style(), ShowTransitionStyle("push").id);
    EXPECT_NE(card.heading->text().indexOf(QString::fromUtf8("\u00B7")), -1);
    ASSERT_TRUE(card.isVisible());
    EXPECT_TRUE(card.tick());
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] {
        card.tick();
        QApplication::processEvents();
        return !card.preview()->frame().isNull();
    }, std::chrono::seconds(30))) << "the card plays the transition";
    card.exit->click();
    EXPECT_TRUE(store->graphics("s1").transition->onExit);
    EXPECT_EQ(steps, 1);

    // A still from an earlier background that arrives after the newer one's is dropped.
    InspectorPreviewCard& back = *section.backgroundCard;
    const auto first = folder / "first.png", second = folder / "second.png";
    QImage red(40, 20, QImage::Format_ARGB32), blue(40, 20, QImage::Format_ARGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(QString::fromStdString(first.string())));
    ASSERT_TRUE(blue.save(QString::fromStdString(second.string())));
    ShowBackground b;
    b.kind = ShowBackgroundKind::image;
    b.assetID = "a.png";
    back.setBackground(b, "A", second);
    back.loadThumbnail(first, false);  // late, from the same ticket: it would win
    b.assetID = "b.png";
    const int ticket = back.thumbTicket();
    back.setBackground(b, "B", second);
    EXPECT_EQ(back.thumbTicket(), ticket + 1);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !back.still().isNull(); }, std::chrono::seconds(10)));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(back.still().pixelColor(5, 5), QColor(Qt::blue)) << "the newer background's still stays";
}

class PackageTest : public Galleries {
protected:
    void SetUp() override {
        Galleries::SetUp();
        Soundboard::folderOverride() = folder / "pads";
        board = std::make_unique<Soundboard>(folder / "pads");
        desk->useSoundboard(*board);
        panel = &desk->packagePanel();
    }
    void TearDown() override {
        Galleries::TearDown();
        Soundboard::folderOverride().reset();
    }
    std::optional<ShowPackage> package(const std::string& set = "s1") const { return store->graphics(set).package; }
    PackagePanel* panel = nullptr;
    std::unique_ptr<Soundboard> board;
};

// Checking the box makes the default package and unchecking drops every setting; typed lengths
// read "," and are held within 0 and 3600; each edit is one undo step kept in the store.
TEST_F(PackageTest, ThePanelMakesEditsAndDropsThePackage) {
    ASSERT_TRUE(panel->isVisible()) << "shown with nothing selected";
    EXPECT_FALSE(panel->details->isVisible());
    panel->enable->click();
    ASSERT_TRUE(package());
    EXPECT_EQ(*package(), ([] {
        ShowPackage p;
        p.duration = 5;
        return p;
    }()));
    EXPECT_TRUE(panel->details->isVisible());
    EXPECT_EQ(panel->duration->text(), "5");
    EXPECT_EQ(steps, 1);

    for (const auto& [typed, seconds, shown] : std::vector<std::tuple<QString, double, QString>> {
             {"2,5", 2.5, "2.5"}, {"abc", 0, ""}, {"", 0, ""}, {"-4", 0, ""}, {"9999", 3600, "3600"}, {"12.25", 12.25, "12.3"}}) {
        panel->duration->setText(typed);
        panel->durationChanged();
        EXPECT_DOUBLE_EQ(package()->duration, seconds) << typed.toStdString();
        EXPECT_EQ(panel->duration->text(), shown) << typed.toStdString();
    }
    EXPECT_EQ(panel->duration->placeholderText().toStdString(), L10n::t("package.panel.durationAuto"));

    // The end menu: the next scene, every other scene by name, then the hold.
    QStringList items;
    for (int i = 0; i < panel->after->count(); ++i) items << panel->after->itemText(i);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].toStdString(), L10n::t("scenes.package.next"));
    EXPECT_EQ(items[1].toStdString(), L10n::t("package.panel.goTo", std::string("Talk")));
    EXPECT_EQ(items[2].toStdString(), L10n::t("package.panel.goTo", std::string("End")));
    EXPECT_EQ(items[4].toStdString(), L10n::t("scenes.package.hold"));
    panel->afterChanged(2);
    EXPECT_EQ(package()->end, ShowPackageEnd::next);
    EXPECT_EQ(package()->nextSetID, "s3");
    EXPECT_EQ(panel->after->currentIndex(), 2);
    panel->afterChanged(4);
    EXPECT_EQ(package()->end, ShowPackageEnd::hold);

    // Only one opening package in the show.
    store->update("s2", false, false, [](ShowSetGraphics& set) { set.package = ShowPackage {}; });
    panel->roleChanged(1);
    EXPECT_EQ(package()->role, ShowPackageRole::closing);
    EXPECT_EQ(package("s2")->role, ShowPackageRole::opening) << "choosing closing changes no other scene";
    panel->roleChanged(0);
    EXPECT_EQ(package()->role, ShowPackageRole::opening);
    EXPECT_EQ(package("s2")->role, ShowPackageRole::closing);

    panel->enable->click();
    EXPECT_FALSE(package());
    panel->enable->click();
    EXPECT_EQ(package()->duration, 5) << "the defaults again, not the earlier settings";
    EXPECT_EQ(package()->end, ShowPackageEnd::next);
}

// A pad on a package without video gives it the pad's length; removing the video of an automatic
// package without sound makes it 5 s; volumes are written without rewriting the sliders.
TEST_F(PackageTest, SoundsVideoAndVolumesFollowTheirRules) {
    const auto tone = makeTone(folder / "tone.wav", 440, 2.34);
    const auto added = board->add({tone});
    ASSERT_EQ(added.size(), 1u);
    panel->enable->click();
    panel->duration->setText("0");
    panel->durationChanged();
    panel->refresh();
    ASSERT_EQ(panel->sound->count(), 3) << "no sound, the pad, add a file";
    panel->soundChanged(1);
    EXPECT_EQ(package()->soundPadID, added[0].id);
    EXPECT_NEAR(package()->duration, 2.3, 1e-9) << "the pad's length, one decimal";
    EXPECT_TRUE(panel->soundVolume->isEnabled());
    panel->soundChanged(0);
    EXPECT_TRUE(package()->soundPadID.empty());
    EXPECT_NEAR(package()->duration, 2.3, 1e-9) << "no sound afterwards keeps the length";
    EXPECT_DOUBLE_EQ(PackagePanel::padSeconds(board.get(), "missing"), 5);

    store->update("s1", false, false, [](ShowSetGraphics& set) {
        set.package->assetID = "clip.mp4";
        set.package->duration = 0;
    });
    panel->refresh();
    EXPECT_TRUE(panel->removeVideo->isEnabled());
    panel->dropVideo();
    EXPECT_TRUE(package()->assetID.empty());
    EXPECT_DOUBLE_EQ(package()->duration, 5);
    EXPECT_FALSE(panel->removeVideo->isEnabled());

    const int before = steps;
    panel->videoVolume->setValue(400);
    EXPECT_NEAR(package()->volume, 0.4, 1e-9);
    EXPECT_EQ(panel->videoVolume->value(), 400);
    EXPECT_EQ(steps, before + 1);
}

} // namespace
} // namespace korvessa::test
