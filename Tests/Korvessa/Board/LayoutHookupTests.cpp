// The layout library and the source air strip in a window: which layouts the strip offers and
// why, using a layout from the library (the active scene takes its pieces), the library's
// operations with the recording lock, and the strip's pick that would leave a source out.

#include "Korvessa/Board/LayoutHookup.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/MainWindow/SourcePlacement.hpp"
#include "Korvessa/Wiring/ProgramState.hpp"
#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "../Wiring/ProviderFakes.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

std::vector<std::string> ids(const std::vector<ShowLayout>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts) out.push_back(l.id);
    return out;
}

std::string list(std::initializer_list<StageFill> fills) { return SourcePlacement::sourceList({fills}); }

} // namespace

TEST(SourceAirStrip, OffersExactThenIncludingThenClosestLayouts) {
    AppLanguage::setCurrent(AppLanguage::en);
    const StageFill cam = StageFill::camera("cam1"), slide = StageFill::slide(), screen = StageFill::screen("scr1");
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
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), c.first.size())), c.first) << c.note;
        EXPECT_EQ(offer.note, c.note);
    }
}

class LayoutHookupTest : public ::testing::Test {
protected:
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
        state.activeSetID = "a";
        state.containerSets = ContainerSets::load(ContainerSets::setsKey);
        program = std::make_unique<ProgramWiring>(state);
        program->providers().outputs = outputs;
        // The window: a title strip above the scenes sidebar and the main column with its tab bar.
        auto* layout = new QVBoxLayout(&window);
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
        hookup->shell.showStatus = [this](const QString& text) { statuses.push_back(text.toStdString()); };
        hookup->shell.rebuildLayoutMenu = [this] { ++menus; };
        hookup->shell.confirm = [this](const QString&, const QString&, const QString&) { return confirmed; };
        hookup->shell.askText = [](const QString&, const QString&, const QString&, const QString&) {
            return std::optional<std::string>("Panel");
        };
        hookup->embed(column, tabBar, above);
        window.show();
    }
    void TearDown() override { hookup.reset(); }

    ProgramState state;
    std::unique_ptr<ProgramWiring> program;
    QWidget window;
    QWidget *above = nullptr, *column = nullptr, *tabBar = nullptr;
    std::unique_ptr<LayoutHookup> hookup;
    std::shared_ptr<test::TestOutputs> outputs = std::make_shared<test::TestOutputs>();
    bool& recording = outputs->isRecording;
    bool confirmed = true;
    int menus = 0;
    std::vector<std::string> statuses;
};

TEST_F(LayoutHookupTest, TheLibraryTakesTheColumnsPlaceAndUsesALayout) {
    LayoutLibrary& library = *hookup->library();
    hookup->showLibrary();
    EXPECT_TRUE(library.isVisible());
    EXPECT_FALSE(column->isVisible());
    EXPECT_EQ(library.geometry().top(), above->geometry().bottom() + 1) << "below the title strip";
    ASSERT_FALSE(library.cards().empty());

    // A click on a card: the active scene takes the layout's pieces, the program shows them.
    library.pick("camslide.16x9");
    EXPECT_EQ(program->showLayout().id, "camslide.16x9");
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::currentKey), "camslide.16x9");
    ASSERT_EQ(program->containers().size(), 2u);
    EXPECT_EQ(program->selectedContainerID, program->containers().front().id);
    EXPECT_EQ(ShowContainers::pieces(program->containers()).size(), 2u);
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
    const ShowLayout copy = ShowLayouts::customs().front();
    EXPECT_EQ(copy.title, L10n::t("library.copyTitle", ShowLayouts::resolved("camera.16x9")->title));
    EXPECT_EQ(library.selectedID(), copy.id) << "the copy is selected";

    hookup->renameLayout(copy.id);
    EXPECT_EQ(ShowLayouts::resolved(copy.id)->title, "Panel");
    hookup->renameLayout("camera.16x9");
    EXPECT_NE(ShowLayouts::resolved("camera.16x9")->title, "Panel") << "built-in layouts keep their titles";

    hookup->useLayout(copy.id);
    confirmed = false;
    hookup->deleteLayout(copy.id);
    EXPECT_TRUE(ShowLayouts::resolved(copy.id)) << "a cancelled delete keeps the layout";
    confirmed = true;
    hookup->deleteLayout("camera.16x9");
    EXPECT_TRUE(ShowLayouts::resolved("camera.16x9")) << "built-in layouts stay";
    hookup->deleteLayout(copy.id);
    EXPECT_FALSE(ShowLayouts::resolved(copy.id));
    EXPECT_EQ(program->showLayout().id, "web.16x9") << "deleting the layout on air puts the web layout on";
}

TEST_F(LayoutHookupTest, TheStripOffersAndPicksWithoutLeavingSourcesOut) {
    hookup->useLayout("camslide.16x9");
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

    hookup->offerLayouts({StageFill::camera("cam1"), StageFill::slide()}, false);
    hookup->pickSourceLayout("camslide.16x9");
    EXPECT_FALSE(strip.isVisible()) << "a pick that keeps every source hides the strip";

    // The one layout that suits is used at once when asked.
    hookup->offerLayouts({StageFill::media(), StageFill::camera("cam1")}, true);
    EXPECT_EQ(program->showLayout().id, "cammedia.16x9");
    EXPECT_FALSE(strip.isVisible());
}
