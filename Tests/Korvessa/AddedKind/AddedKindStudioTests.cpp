// The studio on a private X server with a kind of picture added in this folder before its window
// is built: the kind has a tab after the built-in ones, the tab's air toggle puts its picture in
// the program, and the tab row follows the kind when it is taken back and added again.

#include "StripesKind.hpp"

#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/MainWindow/SourceTabBar.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Support/PressWhenAsked.hpp"

#include <QPushButton>

namespace korvessa::test {
namespace {

class AddedKindStudio : public StudioFixture {
protected:
    void beforeWindow() override { fill = installStripes(*studio().program().state().pictures, "one"); }
    void TearDown() override {
        if (delegate) removeStripes(*studio().program().state().pictures, "one");
        StudioFixture::TearDown();
    }
    SourceTabBar* tabs() const { return windowPart<SourceTabBar>("sourceTabRow"); }
    std::vector<std::string> titles() const {
        std::vector<std::string> all;
        if (SourceTabBar* bar = tabs())
            for (QPushButton* tab : bar->tabButtons()) all.push_back(tab->text().toStdString());
        return all;
    }
    StageFill fill = StageFill::web();
};

const std::vector<StageFill> builtInTabs {StageFill::camera("cam1"), StageFill::slide(),        StageFill::media(),
                                          StageFill::web(),          StageFill::screen("scr1"), StageFill::conference(),
                                          StageFill::guest("guest1")};

std::vector<std::string> tokens(const std::vector<StageFill>& fills) {
    std::vector<std::string> all;
    for (const StageFill& fill : fills) all.push_back(fill.token());
    return all;
}

bool green(const PixelBuffer& frame) {
    if (!frame || frame.format() != PixelFormat::bgra) return false;
    int count = 0;
    for (int y = 0; y < frame.height(); y += 4)
        for (int x = 0; x < frame.width(); x += 4) {
            const std::uint8_t* p = frame.plane(0).data() + y * frame.bytesPerRow(0) + x * 4;
            if (p[1] > 200 && p[0] < 60 && p[2] < 60) ++count;
        }
    return count > 50;
}

TEST_F(AddedKindStudio, HasATabThatPutsItOnAirAndFollowsTheKind) {
    ASSERT_TRUE(tabs());
    std::vector<StageFill> expected = builtInTabs;
    expected.push_back(fill);
    ASSERT_EQ(tokens(studio().program().state().sourceFills), tokens(expected)) << "the built-in tabs keep their order, the added kind comes last";
    ASSERT_EQ(tokens(tabs()->fills()), tokens(expected));
    const std::vector<std::string> shown = titles();
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_EQ(shown.back(), "Stripes one");

    // Its tab opens and its air toggle puts its picture in the program.
    tabs()->tabButtons().back()->click();
    EXPECT_TRUE(settleUntil([&] { return studio().program().state().sourceTab == 7; }, std::chrono::seconds(10)));
    EXPECT_TRUE(tabs()->tabButtons().back()->property("open").toBool());
    // No box holds it yet: asked where it goes, the operator takes a new box.
    {
        const PressWhenAsked answer(QString::fromStdString(L10n::t("source.newBox")));
        tabs()->airButtons().back()->click();
        EXPECT_TRUE(answer.pressed());
    }
    ProgramWiring& program = *studio().program().wiring();
    const auto onAir = [&] {
        for (const LayoutPiece& piece : program.airPieces())
            if (piece.fill == fill) return true;
        return false;
    };
    EXPECT_TRUE(settleUntil(onAir, std::chrono::seconds(20)));
    EXPECT_TRUE(settleUntil([&] { return green(program.compositor()->lastFrame()); }, std::chrono::seconds(60)))
        << "the program draws the kind's picture";
    const auto airLive = [&] { return tabs()->airButtons().back()->property("airLive").toBool(); };
    EXPECT_TRUE(settleUntil(airLive, std::chrono::seconds(10))) << "its air toggle shows it on air";

    // Taken back, its tab goes and the shown tab is the first; added again, it comes back.
    removeStripes(*studio().program().state().pictures, "one");
    EXPECT_TRUE(settleUntil([&] { return tabs()->fills() == builtInTabs; }, std::chrono::seconds(10)));
    EXPECT_EQ(titles().size(), builtInTabs.size());
    EXPECT_EQ(studio().program().state().sourceTab, 0);
    installStripes(*studio().program().state().pictures, "one");
    EXPECT_TRUE(settleUntil([&] { return tabs()->fills() == expected; }, std::chrono::seconds(10)));
    EXPECT_EQ(titles().back(), "Stripes one");
    EXPECT_TRUE(settleUntil(airLive, std::chrono::seconds(10))) << "the new air toggle shows it on air again";
}

} // namespace
} // namespace korvessa::test
