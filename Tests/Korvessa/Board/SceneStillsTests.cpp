// The scene board's thumbnail frames: a scene with a ticking widget is drawn again every few
// seconds, a scene without one only when its graphics change.

#include "Korvessa/Board/SceneStills.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace korvessa;

TEST(SceneStills, AClockSceneIsRedrawnEveryFiveSecondsAndAStillSceneOnlyWhenItChanges) {
    test::ensureApplication();
    const auto dir = test::makeTempDir("scenestills");
    UserDefaults defaults(dir / "defaults.json", "");
    ShowGraphicsStore::Options options;
    options.defaults = &defaults;
    options.folder = dir / "Graphics";
    options.asideFolder = dir;
    options.observeImports = false;
    ShowGraphicsStore store(options);
    store.update("clocked", false, false, [](ShowSetGraphics& s) {
        s.overlays = {ShowGraphic::make("clock", ShowGraphicKind::widget, ShowWidgetKind::clock)};
    });
    store.update("plain", false, false, [](ShowSetGraphics& s) {
        s.overlays = {ShowGraphic::make("title", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Evening news")};
    });

    double now = 1000;
    std::int64_t people = 0;
    SceneStills stills(store, [&now] { return now; }, [&people] { return people; });
    const Size canvas {640, 360};
    const Rect content {0, 0, 640, 360};
    auto revision = [&](const std::string& set) { return stills.frame(set, {}, canvas, content).second; };

    const long clocked = revision("clocked"), plain = revision("plain");
    now += 4.5;
    EXPECT_EQ(revision("clocked"), clocked);
    EXPECT_EQ(revision("plain"), plain);

    now += 0.5;
    const long clockedAgain = revision("clocked");
    EXPECT_NE(clockedAgain, clocked);
    EXPECT_EQ(revision("plain"), plain);
    now += 60;
    EXPECT_NE(revision("clocked"), clockedAgain);
    EXPECT_EQ(revision("plain"), plain);

    // An edit draws the still scene at once; adding a clock to it makes it tick too.
    store.update("plain", false, true, [](ShowSetGraphics& s) {
        s.overlays.push_back(ShowGraphic::make("date", ShowGraphicKind::widget, ShowWidgetKind::date));
    });
    const long edited = revision("plain");
    EXPECT_NE(edited, plain);
    EXPECT_EQ(revision("plain"), edited);
    now += 5;
    EXPECT_NE(revision("plain"), edited);

    // A change of the people directory redraws: assigned nameplates may have changed.
    const long before = revision("plain");
    EXPECT_EQ(revision("plain"), before);
    people = 1;
    EXPECT_NE(revision("plain"), before);
}
