// A kind of picture added the way a built-in one is made, in this folder alone: the source tabs
// show its symbol and title, the board its colour, the layout editor puts a new piece of it where
// the kind says, its people take its nameplate group, and the program draws its picture by its
// own look and shape.

#include "ProgramTestSupport.hpp"
#include "StripesKind.hpp"

#include <QPushButton>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/LayoutLibrary/LayoutCanvas.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"

namespace korvessa::test {
namespace {

// The BGRA pixel at (x, y) of a picture, rows from the top.
std::array<int, 3> pixel(const PixelBuffer& picture, int x, int y) {
    const std::uint8_t* p = picture.plane(0).data() + y * picture.bytesPerRow(0) + x * 4;
    return {p[0], p[1], p[2]};
}

bool samePicture(const QIcon& a, const QIcon& b) {
    return !a.isNull() && !b.isNull() && a.pixmap(24).toImage() == b.pixmap(24).toImage();
}

class AddedKind : public ProgramTest {
protected:
    void TearDown() override { removeStripes(*state.pictures, "one"); }
};

TEST_F(AddedKind, IsSeenInTheTabsOnTheBoardInTheEditorAndInTheProgram) {
    const StageFill fill = installStripes(*state.pictures, "one");
    ASSERT_EQ(StageFill::parse(fill.token()), fill) << "scenes carry its fills";

    // Its tab: its own symbol and title.
    SourceTabBar tabs({StageFill::camera("cam1"), fill});
    ASSERT_EQ(tabs.tabButtons().size(), 2u);
    QPushButton* tab = tabs.tabButtons()[1];
    EXPECT_EQ(tab->text().toStdString(), "Stripes one");
    EXPECT_TRUE(samePicture(tab->icon(), SymbolImages::icon("star")));
    EXPECT_FALSE(samePicture(tab->icon(), SymbolImages::icon("globe")));

    // Its card on the board while it has no picture: its colour.
    const QImage card = BoardSpace::placeholder(fill, QSize(160, 90));
    EXPECT_EQ(card.pixelColor(2, 2), QColor(250, 200, 10));

    // The layout editor puts a new piece of it where the kind says.
    LayoutCanvas canvas;
    canvas.add(fill);
    ASSERT_EQ(canvas.pieces().size(), 1u);
    EXPECT_EQ(canvas.pieces()[0].rect, (Rect {0.25, 0.25, 0.5, 0.5}));

    EXPECT_EQ(SceneNameplates::group(fill), NameplateGroup::media);

    // In the program: one fitted box over the 16:9 picture shows the green half of the square
    // picture, 90 of 320 pixels wide in the middle.
    ShowContainer whole = box("A", {fill}, 0, 0, 1, 1);
    whole.fit = true;
    state.setOutput(320, 180, state.fps);
    state.setContainerSets({{"set1", "Scene 1", {whole}}});
    ProgramWiring::Compositors compositors;
    compositors.main = ShowCompositor::create(false, FrameBus::Channel::main);
    makeProgram(std::move(compositors));
    program->wire();
    program->placeOutput();
    auto green = [](std::array<int, 3> bgr) { return bgr[1] > 200 && bgr[2] < 60 && bgr[0] < 60; };
    PixelBuffer frame;
    const bool drawn = DispatchQueue::main().drainUntil(
        [&] {
            QCoreApplication::processEvents();
            frame = program->compositor()->lastFrame();
            return frame && frame.width() == 320 && green(pixel(frame, 160, 90));
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(green(pixel(frame, 125, 90)));
    EXPECT_TRUE(green(pixel(frame, 195, 90)));
    EXPECT_FALSE(green(pixel(frame, 100, 90))) << "nothing beside the fitted picture";
    EXPECT_LT(pixel(frame, 215, 90)[2], 60) << "the red half is not shown";
    program->shutdown();
}

// The tab list is the built-in tabs, then one for each added kind standing for its first source;
// the registry tells of every kind and source that comes or goes, and of nothing else.
TEST(AddedKindTabs, FollowTheRegistrysKindsAndSources) {
    PictureSources pictures;
    int told = 0;
    const Connection watch = pictures.changed.connect([&] { ++told; });
    const std::vector<StageFill> builtIn = SourceTabRules::tabFills(pictures);
    ASSERT_EQ(builtIn.size(), 7u);
    const auto stripes = [](const char* id) { return *StageFill::open(StripesKind::name, id); };
    const auto lastTab = [&] { return SourceTabRules::tabFills(pictures).back().token(); };

    ASSERT_TRUE(pictures.describe(StripesKind::name, std::make_shared<StripesKind>()));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(lastTab(), stripes("").token()) << "without a source the tab stands for the kind";
    pictures.add(stripes("two").token(), stripesSource());
    pictures.add(stripes("one").token(), stripesSource());
    EXPECT_EQ(told, 3);
    EXPECT_EQ(lastTab(), stripes("one").token());
    pictures.add(stripes("one").token(), stripesSource());  // a source replaced: nothing came or went
    pictures.addIfAbsent(stripes("one").token(), stripesSource());
    EXPECT_EQ(told, 3);
    pictures.remove(stripes("one").token());
    EXPECT_EQ(told, 4);
    EXPECT_EQ(lastTab(), stripes("two").token());
    pictures.remove(stripes("one").token());  // gone already
    EXPECT_EQ(told, 4);

    pictures.describe(StripesKind::name, nullptr);
    EXPECT_EQ(told, 5);
    EXPECT_EQ(SourceTabRules::tabFills(pictures), builtIn);
}

} // namespace
} // namespace korvessa::test
