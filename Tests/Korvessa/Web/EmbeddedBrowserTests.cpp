// The hidden tab browser: its tabs are real engine pages on a loopback fixture; the mirror canvas's
// pointer and selection follow only tokened messages of the selected tab.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "../../KorvessaWeb/WebEngineTestSupport.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/Web/EmbeddedBrowser.hpp"
#include "Korvessa/Web/PointerOverlay.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/TabPage.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Support/Retake.hpp"

#include <QJSEngine>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvessa {
namespace {

using nlohmann::json;

// The suite's X server and application; no studio is launched.
class HiddenBrowser : public test::StudioFixture {
protected:
    void SetUp() override { AppLanguage::setCurrent(AppLanguage::en); }
    // The engine's profile goes with the suite's application, as at a studio's quit.
    void TearDown() override { WebRuntime::shutdown(); }

    // The page host laid out at 800 × 600 without a window on screen.
    static void layOut(EmbeddedBrowser& browser) {
        PageHost* host = browser.pageHost();
        // Set before show(): Qt then runs the show and layout but puts no window on the screen.
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->resize(800, 600);
        host->show();
        // Delivers the events still queued by the resize and the show, so that a caller can read
        // the canvas's sizes straight after layOut.
        QCoreApplication::processEvents();
    }
};

// No engine page exists until one is needed: not at launch, not for a laid-out host, a
// selection or a message; the tab's page is made when it is first asked for.
TEST_F(HiddenBrowser, StartsWithOneBlankTabAndLoadsNothing) {
    EmbeddedBrowser browser;
    ASSERT_EQ(browser.tabCount(), 1);
    EXPECT_EQ(browser.selectedIndex(), 0);
    EXPECT_EQ(browser.tabTitle(0), L10n::t("web.tab.new"));
    layOut(browser);
    browser.select(0, true);
    // The messages name no tab on purpose: asking for browser.tab(0) here would itself make the
    // engine page that the test says must not exist yet.
    browser.pageChanged(nullptr, "pointer", {{"x", 1}, {"y", 1}});
    browser.pageChanged(nullptr, "selection", {{"collapsed", false}, {"rects", json::array()}});
    // The condition is never true, so this runs the event loop for the full 300 ms and gives a
    // page made late, from a queued event, time to show up in the count.
    test::spinUntil([] { return false; }, 300);
    EXPECT_EQ(browser.enginePages(), 0);
    // tab(0) makes the page, so the count of 0 has to be read before this line and the count of 1
    // after it.
    EXPECT_TRUE(browser.tab(0)->currentURL().empty());
    EXPECT_EQ(browser.enginePages(), 1);
}

// A slide rectangle (sl, st, sw, sh) in the message stretches over the whole content frame;
// without a usable one the 800 × 600 viewport does, at 1440 / 800 = 1.8 canvas units per page
// pixel.
TEST_F(HiddenBrowser, PointerMessagesMapTheSlideOntoTheContent) {
    EmbeddedBrowser browser;
    layOut(browser);
    OutputCanvas& canvas = *browser.stageView();
    ASSERT_EQ(canvas.contentSize(), QSizeF(800, 600));
    ASSERT_EQ(canvas.contentFrame(), QRectF(0, 0, 1440, 1080));
    const TabPage* selected = browser.tab(0);
    struct Case {
        const char* name;
        json body;
        bool shown;
        QPointF spot;
    };
    // First case: (150 - 100) / 200 = 0.25 of 1440 is 360, and (100 - 50) / 100 = 0.5 of 1080 is
    // 540. The far edges count as inside, since x 300 gives exactly 1.0, while 300.5 gives 1.0025
    // and hides the pointer. With sw 2 the slide is ignored and 400 / 800 and 300 / 600 put the
    // spot at the centre.
    const std::vector<Case> cases {
        {"inside the slide", {{"x", 150}, {"y", 100}, {"sl", 100}, {"st", 50}, {"sw", 200}, {"sh", 100}}, true, {360, 540}},
        {"on the right and bottom edges", {{"x", 300}, {"y", 150}, {"sl", 100}, {"st", 50}, {"sw", 200}, {"sh", 100}}, true, {1440, 1080}},
        {"just outside", {{"x", 300.5}, {"y", 150}, {"sl", 100}, {"st", 50}, {"sw", 200}, {"sh", 100}}, false, {}},
        {"slide of 2 or less: the whole viewport", {{"x", 400}, {"y", 300}, {"sw", 2}, {"sh", 100}}, true, {720, 540}},
        {"no slide at all", {{"x", 0}, {"y", 0}}, true, {0, 0}},
        {"hide", {{"hide", true}, {"x", 10}, {"y", 10}}, false, {}},
        {"no y", {{"x", 10}}, false, {}},
        {"y not a number", {{"x", 10}, {"y", "10"}}, false, {}},
        {"not a dictionary", json::array({1, 2}), false, {}},
    };
    for (const Case& c : cases) {
        // Starts each case from the opposite state, so a message that is merely ignored fails: a
        // malformed body has to hide a pointer that was showing.
        canvas.pointer()->showsPointer = !c.shown;
        browser.pageChanged(selected, "pointer", c.body);
        EXPECT_EQ(canvas.pointer()->showsPointer, c.shown) << c.name;
        if (c.shown && canvas.pointer()->hotSpot) {
            EXPECT_NEAR(canvas.pointer()->hotSpot->x(), c.spot.x(), 1e-6) << c.name;
            EXPECT_NEAR(canvas.pointer()->hotSpot->y(), c.spot.y(), 1e-6) << c.name;
        }
    }
    // Switched off, every pointer message hides it; selections still arrive.
    browser.pointerEnabled = false;
    // A well-formed point, the same one that lands at (720, 540) in the table while the pointer is
    // enabled.
    browser.pageChanged(selected, "pointer", {{"x", 400}, {"y", 300}});
    EXPECT_FALSE(canvas.pointer()->showsPointer);
    browser.pageChanged(selected, "selection", {{"w", 800}, {"h", 600}, {"rects", {{{"x", 0}, {"y", 0}, {"w", 80}, {"h", 60}}}}});
    EXPECT_EQ(canvas.selection()->cssRects.size(), 1U);
}

// layOut is left out here, so the content frame is empty and even a well-formed message from the
// selected tab has nothing to be mapped onto.
TEST_F(HiddenBrowser, WithoutAContentSizeThePointerStaysHidden) {
    EmbeddedBrowser browser;
    OutputCanvas& canvas = *browser.stageView();
    EXPECT_FALSE(canvas.viewportShown());
    EXPECT_TRUE(canvas.contentFrame().isEmpty());
    browser.pageChanged(browser.tab(0), "pointer", {{"x", 1}, {"y", 1}});
    EXPECT_FALSE(canvas.pointer()->showsPointer);
}

TEST_F(HiddenBrowser, SelectionMessagesAndTheirHighlights) {
    EmbeddedBrowser browser;
    layOut(browser);
    OutputCanvas& canvas = *browser.stageView();
    // Three rectangles for three outcomes: the first is stored and drawn, the second has no h and
    // is dropped on arrival, the third is stored but at 0.5 wide is left out of the highlights.
    const json rects = {{{"x", 80}, {"y", 60}, {"w", 160}, {"h", 30}}, {{"x", 1}, {"y", 1}, {"w", 5}}, {{"x", 1}, {"y", 1}, {"w", 0.5}, {"h", 9}}};
    struct Case {
        const char* name;
        json body;
        std::size_t stored;
        std::size_t drawn;
    };
    // The cases share one browser, so their order matters. The third sends no w and h and must not
    // draw with the 800 × 600 of the cases before it; the fourth must clear the two rectangles the
    // third left stored.
    const std::vector<Case> cases {
        {"rects; one without h skipped, one too thin not drawn", {{"w", 800}, {"h", 600}, {"rects", rects}}, 2, 1},
        {"collapsed clears even with rects", {{"w", 800}, {"h", 600}, {"collapsed", true}, {"rects", rects}}, 0, 0},
        {"no viewport draws nothing", {{"rects", rects}}, 2, 0},
        {"rects not a list", {{"w", 800}, {"h", 600}, {"rects", "x"}}, 0, 0},
        {"not a dictionary", "text", 0, 0},
    };
    for (const Case& c : cases) {
        browser.pageChanged(browser.tab(0), "selection", c.body);
        SelectionOverlay& overlay = *canvas.selection();
        EXPECT_EQ(overlay.cssRects.size(), c.stored) << c.name;
        const auto drawn = SelectionOverlay::highlights(overlay.cssRects, overlay.cssViewport, overlay.contentFrame);
        EXPECT_EQ(drawn.size(), c.drawn) << c.name;
        if (c.drawn == 1) {
            // The first rectangle times 1.8: 80, 60, 160, 30 become 144, 108, 288, 54.
            EXPECT_EQ(drawn[0], QRectF(144, 108, 288, 54)) << c.name;
        }
    }
}

// targetFrame returns where the whole content goes so that the crop covers the bounds. The size is
// the bounds divided by the crop's size, 1440 / 0.5 = 2880, and the origin moves left and up by
// the part cut off before the crop.
TEST_F(HiddenBrowser, ACropEnlargesTheContentSoItFillsTheCanvas) {
    const QSizeF bounds(1440, 1080);
    EXPECT_EQ(OutputCanvas::targetFrame({0, 0, 1, 1}, bounds), QRectF(0, 0, 1440, 1080));
    // A crop within rounding of the whole counts as the whole; dividing by 0.99995 would give a
    // width of about 1440.07.
    EXPECT_EQ(OutputCanvas::targetFrame({0.00005, 0, 0.99995, 1.00005}, bounds), QRectF(0, 0, 1440, 1080));
    // The top-left quarter (origin bottom-left: y 0.5) fills the canvas.
    EXPECT_EQ(OutputCanvas::targetFrame({0, 0.5, 0.5, 0.5}, bounds), QRectF(0, 0, 2880, 2160));
    // The bottom-right quarter.
    EXPECT_EQ(OutputCanvas::targetFrame({0.5, 0, 0.5, 0.5}, bounds), QRectF(-1440, -1080, 2880, 2160));
}

// The path lists child indexes starting from documentElement: [1,0] is the second child's first
// child.
TEST_F(HiddenBrowser, TheScrollScriptScrollsTheNodeOnItsPath) {
    const std::string script = EmbeddedBrowser::scrollScript(12, 34.5, "[1,0]");
    EXPECT_NE(script.find("const path = [1,0];"), std::string::npos);
    EXPECT_NE(script.find("const x = 12.0;"), std::string::npos);
    EXPECT_NE(script.find("const y = 34.5;"), std::string::npos);
    QJSEngine engine;
    engine.evaluate("var scrolled = null;"
                    "var target = { childNodes: [], scrollTo: function(x, y) { scrolled = [x, y]; } };"
                    "var document = { documentElement: { childNodes: [ {}, { childNodes: [ target ] } ] } };");
    const QJSValue result = engine.evaluate(QString::fromStdString(script));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    // The script's 12.0 is the number 12 in JavaScript and joins as "12". The guard keeps a scroll
    // that never happened from raising an error in the join.
    EXPECT_EQ(engine.evaluate("scrolled && scrolled.join(',')").toString(), "12,34.5");
    engine.evaluate("scrolled = null;");
    // The root has two children, so index 5 leads to no node and nothing may scroll.
    engine.evaluate(QString::fromStdString(EmbeddedBrowser::scrollScript(1, 2, "[5]")));
    EXPECT_TRUE(engine.evaluate("scrolled").isNull());
}

TEST_F(HiddenBrowser, TheSelectedPageReportsThroughItsTokenAndPopupsBecomeTabs) {
    test::FixtureServer server;
    server.add("/slides", R"(<html><head><title>   </title></head><body style="margin:0">
<div id="slide" style="position:absolute;left:100px;top:50px;width:200px;height:100px">Slide text here</div>
</body></html>)");
    server.add("/other", "<html><head><title>Other page</title></head><body>other</body></html>");
    std::vector<std::string> addresses;
    int tabChanges = 0;
    EmbeddedBrowser browser;
    // Declared after the browser and the variables the lambdas write to, so it is destroyed before
    // them.
    Connections heard;
    heard += browser.onAddressChange.connect([&](const std::string& address) { addresses.push_back(address); });
    heard += browser.onTabsChange.connect([&] { ++tabChanges; });
    layOut(browser);
    TabPage& first = *browser.tab(0);
    ASSERT_TRUE(first.isValid());
    first.load(server.url("/slides"));
    ASSERT_TRUE(test::spinUntil([&] { return !addresses.empty() && addresses.back() == server.url("/slides"); }, 20000));
    // A title of white space only: the host.
    EXPECT_TRUE(test::spinUntil([&] { return browser.tabTitle(0) == "127.0.0.1"; }, 20000)) << browser.tabTitle(0);
    EXPECT_GT(tabChanges, 0);

    OutputCanvas& canvas = *browser.stageView();
    // The watch script's own report of a pointer move over the slide. The address is out before the
    // document has loaded: move again until its script answers.
    test::Retakes takes("the pointer move over the slide", 20);
    do {
        first.run("document.dispatchEvent(new MouseEvent('mousemove', {clientX: 200, clientY: 75, bubbles: true}));");
        (void)test::spinUntil([&] { return canvas.pointer()->showsPointer; }, 1000);
    } while (takes.again(!canvas.pointer()->showsPointer, [] { return std::string("no answer from the page's script yet"); }));
    ASSERT_TRUE(canvas.pointer()->showsPointer);
    // The slide is 200 × 100 at (100, 50): (200 - 100) / 200 = 0.5 of 1440 is 720, and (75 - 50) /
    // 100 = 0.25 of 1080 is 270.
    EXPECT_NEAR(canvas.pointer()->hotSpot->x(), 720, 1e-6);
    EXPECT_NEAR(canvas.pointer()->hotSpot->y(), 270, 1e-6);

    // Hidden first, so that a pointer showing after the page's own lines could only come from
    // them.
    canvas.hidePointer();
    // Lines the page writes itself, untokened or with a made-up token, move nothing.
    first.run(R"(console.log('__KORVESSA__' + JSON.stringify({n: 'pointer', b: {x: 150, y: 100}}));
                 console.log('__KORVESSA__' + JSON.stringify({k: '0123456789abcdef0123456789abcdef', n: 'pointer', b: {x: 150, y: 100}}));)");
    // That nothing happens can only be seen by waiting, so the whole second is spent.
    test::spinUntil([] { return false; }, 1000);
    EXPECT_FALSE(canvas.pointer()->showsPointer);

    first.run("getSelection().selectAllChildren(document.getElementById('slide'));");
    ASSERT_TRUE(test::spinUntil([&] { return !canvas.selection()->cssRects.empty(); }, 20000));
    // The page reports its viewport in its own pixels, which is the size layOut gave the host.
    EXPECT_EQ(canvas.selection()->cssViewport, QSizeF(800, 600));
    EXPECT_FALSE(SelectionOverlay::highlights(canvas.selection()->cssRects, canvas.selection()->cssViewport,
                                              canvas.selection()->contentFrame)
                     .empty());

    // A page's new window becomes the last tab, selected; the old tab no longer moves the pointer.
    first.run("window.open('" + server.url("/other") + "');");
    ASSERT_TRUE(test::spinUntil([&] { return browser.tabCount() == 2; }, 10000));
    EXPECT_EQ(browser.selectedIndex(), 1);
    EXPECT_FALSE(canvas.pointer()->showsPointer);
    EXPECT_TRUE(test::spinUntil([&] { return browser.tabTitle(1) == "Other page"; }, 10000)) << browser.tabTitle(1);
    EXPECT_EQ(addresses.back(), server.url("/other"));
    // The same move that showed the pointer earlier, now sent from a tab that is no longer
    // selected.
    first.run("document.dispatchEvent(new MouseEvent('mousemove', {clientX: 200, clientY: 75, bubbles: true}));");
    test::spinUntil([] { return false; }, 500);
    EXPECT_FALSE(canvas.pointer()->showsPointer);

    // Selecting the selected tab again publishes nothing; a place outside the list does nothing.
    const std::size_t published = addresses.size();
    const int changes = tabChanges;
    // The address listeners stay quiet, but onTabsChange is still raised once.
    browser.select(1);
    EXPECT_EQ(addresses.size(), published);
    EXPECT_EQ(tabChanges, changes + 1);
    browser.select(7);
    EXPECT_EQ(tabChanges, changes + 1);
    // Coming back to the first tab publishes its address again, though its page has not navigated.
    browser.select(0);
    EXPECT_EQ(addresses.back(), server.url("/slides"));

    browser.closeAll();
    // Closing everything leaves no tab at all; no blank one takes its place as at the start.
    EXPECT_EQ(browser.tabCount(), 0);
}

} // namespace
} // namespace korvessa
