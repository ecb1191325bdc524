// The per-site element store's three forms, and the element stage: where picks are placed and
// what its own edits hand back.

#include "Korvessa/Web/PickGuideView.hpp"
#include "Korvessa/Web/WebElementStage.hpp"
#include "Korvessa/Web/WebSiteCrops.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {
namespace {

// Compares with a small tolerance, since sums such as 0.5 - 0.21 - 0.03 need not land on the exact
// double of 0.26.
bool closeTo(const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9 && std::abs(a.width - b.width) < 1e-9 &&
           std::abs(a.height - b.height) < 1e-9;
}

class SiteCrops : public ::testing::Test {
protected:
    // The store lives in the shared user defaults, so the three tables are removed before and
    // after each test. Otherwise one test's sites would turn up in the next.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* key : {WebSiteCrops::itemsJsonKey, WebSiteCrops::cropsKey, WebSiteCrops::olderItemsKey})
            UserDefaults::standard().remove(key);
    }
    static std::string entry(const char* key, const std::string& host) {
        const auto table = UserDefaults::standard().object(key);
        if (!table || !table->contains(host)) return "<none>";
        return (*table)[host].get<std::string>();
    }
};

TEST_F(SiteCrops, HostsAndRectangleTexts) {
    const std::pair<const char*, const char*> hosts[] = {
        {"https://www.Example.com:8080/watch?v=1", "www.example.com"},
        {"  example.org/path  ", "example.org"},
        {"http://127.0.0.1:9000/", "127.0.0.1"},
        {"", ""},
        {"about:blank", ""},
        {"two words", ""},
        {"https://", ""},
    };
    for (const auto& [address, host] : hosts) EXPECT_EQ(WebSiteCrops::host(address), host) << address;

    // In the clamped row, width and height are first raised to the minimum 0.08, then x is pulled
    // back to 1 - 0.08 = 0.92 so the rectangle still ends inside the unit square.
    const std::pair<const char*, std::optional<Rect>> texts[] = {
        {"0.1,0.2,0.3,0.4", Rect {0.1, 0.2, 0.3, 0.4}},
        {",0.1,,0.2,0.3,0.4,", Rect {0.1, 0.2, 0.3, 0.4}},   // empty pieces dropped
        {"x,0.1,0.2,0.3,0.4", Rect {0.1, 0.2, 0.3, 0.4}},    // a non-number dropped
        {"0.1, 0.2,0.3,0.4", std::nullopt},                  // " 0.2" is no number: three left
        {"0.1,0.2,0.3", std::nullopt},
        {"0.99,0,0.02,0.03", Rect {0.92, 0, 0.08, 0.08}},    // clamped
    };
    for (const auto& [text, rect] : texts) {
        const auto parsed = WebSiteCrops::parse(text);
        // Must stop the test on a mismatch: the comparison below dereferences parsed whenever a
        // rectangle is expected.
        ASSERT_EQ(parsed.has_value(), rect.has_value()) << text;
        if (rect) {
            EXPECT_TRUE(closeTo(*parsed, *rect)) << text;
        }
    }
    // Whole numbers keep their ".0" and the digits are enough to read back the same double, so 0.1
    // + 0.2 is not shortened to 0.3.
    EXPECT_EQ(WebSiteCrops::text({0, 0, 1, 1}), "0.0,0.0,1.0,1.0");
    EXPECT_EQ(WebSiteCrops::text({0.1, 0.00001, 0.1 + 0.2, 0.5}), "0.1,1e-05,0.30000000000000004,0.5");
}

TEST_F(SiteCrops, ItemsAreStoredInTheirThreeFormsAndReadInOrder) {
    // The fields are crop, rect, label and marked, stored as "crop", "piece", "selector" and
    // "isVideo". The second item is unmarked on purpose: it must still be stored and loaded as a
    // video.
    const std::vector<WebElementScene> items = {{{0, 0.5, 0.5, 0.5}, {0.08, 0.29, 0.42, 0.42}, "#c", true},
                                                {{0.5, 0, 0.5, 0.5}, {0.12, 0.26, 0.42, 0.42}, "div>video:nth-of-type(2)", false}};
    WebSiteCrops::save(items, "a.example");
    // Compared as text, so key order counts: nlohmann::json sorts object keys by default.
    EXPECT_EQ(entry(WebSiteCrops::itemsJsonKey, "a.example"),
              R"x([{"crop":"0.0,0.5,0.5,0.5","isVideo":true,"piece":"0.08,0.29,0.42,0.42","selector":"#c"},)x"
              R"x({"crop":"0.5,0.0,0.5,0.5","isVideo":true,"piece":"0.12,0.26,0.42,0.42","selector":"div>video:nth-of-type(2)"}])x");
    // The crop entry has room for one element, the first, written as crop|piece.
    EXPECT_EQ(entry(WebSiteCrops::cropsKey, "a.example"), "0.0,0.5,0.5,0.5|0.08,0.29,0.42,0.42");
    auto loaded = WebSiteCrops::loadItems("a.example");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].label, "div>video:nth-of-type(2)");
    EXPECT_TRUE(loaded[1].marked) << "always a video to the program";

    // Without the JSON list: the older list, then the crop entry's own piece; no crop entry, nothing.
    auto& defaults = UserDefaults::standard();
    // Each set replaces the whole table. Text that does not parse as JSON counts as no list, so
    // loading goes on to the older one.
    defaults.set(WebSiteCrops::itemsJsonKey, nlohmann::json {{"b.example", "not json"}});
    defaults.set(WebSiteCrops::cropsKey, nlohmann::json {{"b.example", "0.1,0.1,0.5,0.5|0.2,0.2,0.4,0.4"}});
    // Parts are split at ";" and each needs crop|piece. "broken" has no piece and the last part's
    // piece "x" is no rectangle, which leaves only the first.
    defaults.set(WebSiteCrops::olderItemsKey, nlohmann::json {{"b.example", "0.1,0.1,0.2,0.2|0.5,0.5,0.3,0.3;broken;0.3,0.3,0.2,0.2|x"}});
    loaded = WebSiteCrops::loadItems("b.example");
    ASSERT_EQ(loaded.size(), 1u) << "the broken parts are skipped";
    EXPECT_TRUE(closeTo(loaded[0].rect, {0.5, 0.5, 0.3, 0.3}));
    defaults.set(WebSiteCrops::olderItemsKey, nlohmann::json::object());
    loaded = WebSiteCrops::loadItems("b.example");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(closeTo(loaded[0].rect, {0.2, 0.2, 0.4, 0.4}));
    defaults.set(WebSiteCrops::cropsKey, nlohmann::json {{"b.example", "0.1,0.1,0.5,0.5"}});
    EXPECT_TRUE(WebSiteCrops::loadItems("b.example").empty()) << "a crop without a piece places nothing";
    // The second entry has no selector but is a video, so it stays. Its unreadable crop becomes
    // the full page and its unreadable piece the default one.
    defaults.set(WebSiteCrops::itemsJsonKey, nlohmann::json {{"c.example", R"([{"crop":"0,0,1,1","piece":"junk","selector":""},
                                                                                 {"crop":"junk","piece":"junk","isVideo":true}])"}});
    loaded = WebSiteCrops::loadItems("c.example");
    ASSERT_EQ(loaded.size(), 1u) << "no selector and not a video: skipped";
    EXPECT_TRUE(closeTo(loaded[0].crop, {0, 0, 1, 1}));
    EXPECT_TRUE(closeTo(loaded[0].rect, WebSiteCrops::defaultPiece));

    // An empty list removes the site everywhere; other sites stay.
    WebSiteCrops::save({}, "a.example");
    EXPECT_EQ(entry(WebSiteCrops::itemsJsonKey, "a.example"), "<none>");
    EXPECT_EQ(entry(WebSiteCrops::cropsKey, "a.example"), "<none>");
    EXPECT_FALSE(WebSiteCrops::loadItems("c.example").empty());
    WebSiteCrops::save(items, "");
    // The table still exists because c.example is in it, so there is a value to look into. An
    // empty host must not become a key.
    EXPECT_FALSE(UserDefaults::standard().object(WebSiteCrops::itemsJsonKey)->contains(""));
}

TEST(ElementStage, PicksArePlacedAndEditsReachTheOwner) {
    // The larger side is 0.42 of the frame; each further element is offset right and down.
    EXPECT_TRUE(closeTo(WebElementStage::placement({0, 0.5, 0.5, 0.5}, 16.0 / 9.0, 0), {0.08, 0.29, 0.42, 0.42}));
    // The crop's longer side 0.5 becomes 0.42, a factor of 0.84, so 0.25 becomes 0.21. Index 1
    // adds 0.04 to x and takes 0.03 from y, which means down because y counts from the bottom.
    EXPECT_TRUE(closeTo(WebElementStage::placement({0, 0, 0.25, 0.5}, 16.0 / 9.0, 1), {0.12, 0.5 - 0.21 - 0.03, 0.21, 0.42}));
    EXPECT_TRUE(closeTo(WebElementStage::placement({0, 0, 1, 0.25}, 16.0 / 9.0, 0), {0.08, 0.4475, 0.42, 0.105}));

    test::ensureApplication();
    WebElementStage stage;
    stage.resize(656, 385);  // a 640 × 360 frame inside the 8-point inset
    std::vector<std::vector<WebElementScene>> changes;
    const Connection changing = stage.onChange.connect([&](const std::vector<WebElementScene>& items) { changes.push_back(items); });
    // The rectangle passed in is not kept: add() replaces it with the placement for index 0 and
    // selects the new element.
    stage.add({{0, 0.5, 0.5, 0.5}, {0.1, 0.1, 0.8, 0.8}, "#c", true});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(closeTo(changes.back()[0].rect, {0.08, 0.29, 0.42, 0.42}));
    EXPECT_EQ(stage.selected, 0u);

    // Dragging the element by 64 points right and 36 up moves it by 0.1 both ways.
    const QRectF frame = stage.frameOf(stage.items[0].rect);
    const QPoint from = frame.center().toPoint();
    QTest::mousePress(&stage, Qt::LeftButton, {}, from);
    // The frame is 640 by 360, so 64 / 640 and 36 / 360 are both 0.1. Widget y grows downwards
    // while rect.y grows upwards, so -36 raises y from 0.29 to 0.39.
    QTest::mouseMove(&stage, from + QPoint(64, -36));
    QTest::mouseRelease(&stage, Qt::LeftButton, {}, from + QPoint(64, -36));
    // A whole drag reports one change, so an owner that saves on each change does so once per
    // drag.
    ASSERT_EQ(changes.size(), 2u);
    // The tolerance covers rounding to whole points: one point is about 0.0016 of the width and
    // 0.0028 of the height.
    EXPECT_NEAR(changes.back()[0].rect.x, 0.18, 0.003);
    EXPECT_NEAR(changes.back()[0].rect.y, 0.39, 0.003);
    EXPECT_NEAR(changes.back()[0].rect.width, 0.42, 1e-9) << "a move keeps the size";

    // The bottom-right corner drags the size; a click on empty frame clears the selection.
    const QRectF moved = stage.frameOf(stage.items[0].rect);
    QTest::mousePress(&stage, Qt::LeftButton, {}, moved.bottomRight().toPoint());
    QTest::mouseMove(&stage, moved.bottomRight().toPoint() + QPoint(-64, 0));
    QTest::mouseRelease(&stage, Qt::LeftButton, {}, moved.bottomRight().toPoint() + QPoint(-64, 0));
    // 64 points to the left take 0.1 off the width: 0.42 becomes 0.32.
    EXPECT_NEAR(changes.back()[0].rect.width, 0.32, 0.003);
    QTest::mouseClick(&stage, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(stage.selected);
    EXPECT_EQ(changes.size(), 3u) << "a plain click changes nothing";

    // Delete takes the selected element away.
    QTest::mouseClick(&stage, Qt::LeftButton, {}, stage.frameOf(stage.items[0].rect).center().toPoint());
    // The click before this is needed because the selection was cleared. It reports nothing, so
    // the fourth change comes from the key alone.
    QTest::keyClick(&stage, Qt::Key_Delete);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_TRUE(changes.back().empty());
}

} // namespace
} // namespace korvessa

namespace korvessa {
namespace {

// Counts the presses that reach the page view under the guide.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(PickGuide, DrawsTheLastMessageAndTakesOnlyItsButtons) {
    test::ensureApplication();
    PressCounter page;
    page.resize(1280, 720);
    page.show();
    // Declared after its parent, so it is destroyed first. The other way round, the parent would
    // delete a child that lives on the stack.
    PickGuideView guide(&page);
    std::vector<int> picked;
    const Connection picking = guide.onPick.connect([&](int index) { picked.push_back(index); });

    guide.apply(nlohmann::json::parse(R"({"t":"g","vw":1280,"vh":720,"o":[[2,100,200,100],[1,2,3],[600,300,200,100]],"hb":true,
        "h":{"r":[600,300,200,100],"m":[1,2,3,4],"b":"junk","p":[0,0,0,0],"n":"video#v  200×100"}})"));
    ASSERT_EQ(guide.outlines().size(), 2u) << "a malformed outline is skipped";
    ASSERT_TRUE(guide.hover());
    EXPECT_EQ(guide.hover()->border, (std::array<double, 4> {})) << "a malformed border counts as zeros";
    EXPECT_EQ(guide.hover()->name, "video#v  200×100");
    auto buttons = guide.buttonRects();
    ASSERT_EQ(buttons.size(), 2u);
    // Centred on the element's height: 100 + 50 - 13 = 137.
    EXPECT_EQ(buttons[0], QRectF(8, 137, 26, 26)) << "near the left edge: inside the element";
    // Right edges line up, 600 + 200 - 26 = 774, with a gap of 4 above the top: 300 - 26 - 4 =
    // 270.
    EXPECT_EQ(buttons[1], QRectF(774, 270, 26, 26)) << "the hovered element's: above its top right";

    // The click is sent to the page itself, so the press count stays 0 only if the guide takes the
    // event first. The index counts the kept outlines: 1, though this one came third in the
    // message.
    QTest::mouseClick(&page, Qt::LeftButton, {}, buttons[1].center().toPoint());
    EXPECT_EQ(picked, (std::vector<int> {1}));
    EXPECT_EQ(page.presses, 0) << "a press on a button reached the page";
    QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(400, 600));
    EXPECT_EQ(page.presses, 1) << "a press elsewhere is the page's";
    EXPECT_EQ(picked.size(), 1u);

    // At the viewport's top the hovered element's button moves inside, 4 points down.
    guide.apply(nlohmann::json::parse(R"({"vw":1280,"vh":720,"o":[[600,0,200,100]],"hb":true,"h":null})"));
    // Above the element the button would start at 0 - 26 - 4 = -30, out of view.
    EXPECT_EQ(guide.buttonRects().at(0).y(), 4);
    EXPECT_FALSE(guide.hover());
    // A half-size view keeps the buttons' size and scales their places.
    page.resize(640, 360);
    QCoreApplication::processEvents();
    // At half scale the element spans 300 to 400, so x is 400 - 26 = 374. The gap of 4 is not
    // scaled.
    EXPECT_EQ(guide.buttonRects().at(0), QRectF(374, 4, 26, 26));

    guide.apply(nlohmann::json::parse(R"({"vw":1,"vh":720,"o":[]})"));
    EXPECT_EQ(guide.outlines().size(), 1u) << "a message without a viewport is ignored";
    // This message has no viewport either, yet it must be obeyed, so "off" has to be handled
    // before the viewport check.
    guide.apply(nlohmann::json::parse(R"({"t":"g","off":true})"));
    EXPECT_TRUE(guide.outlines().empty());
    EXPECT_TRUE(guide.buttonRects().empty());
}

} // namespace
} // namespace korvessa
