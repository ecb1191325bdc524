// The source tabs' rules: content, sizes and proposals, thumbnail crops, tab indexes and the air
// dot, the viewer find calls and answers, and the pointer and lens geometry.

#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QCoreApplication>
#include <QJSEngine>

#include <gtest/gtest.h>

#include <cmath>

namespace korvessa::test {
namespace {

namespace R = SourceTabRules;
using F = StageFill;

// The tolerance absorbs floating-point rounding, and the text names the failing case because the
// reported position is always inside this helper.
void expectNear(const Rect& a, const Rect& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.width, b.width, 1e-9) << what;
    EXPECT_NEAR(a.height, b.height, 1e-9) << what;
}

TEST(SourceTabRules, ContentTable) {
    R::ContentFacts none;
    R::ContentFacts page;
    page.webStarted = true;
    page.webAddress = "  https://example.org/ ";
    R::ContentFacts blank = page;
    // The spaces are deliberate: the address is trimmed before it is compared, so a padded blank
    // page still counts as empty.
    blank.webAddress = " about:blank ";
    R::ContentFacts idle = page;
    idle.webStarted = false;
    R::ContentFacts airDoc;  // on air with a closed document, the open active one does not count
    airDoc.slideOnAir = true;
    airDoc.airDocumentOpen = false;
    airDoc.activeDocumentOpen = true;
    // Off air, the active document decides; on air, only the document being aired does. The two
    // slide rows below differ in nothing but this flag.
    R::ContentFacts activeDoc = airDoc;
    activeDoc.slideOnAir = false;
    R::ContentFacts window;  // a screen slot capturing a window has content without a display
    window.screenChosen = true;
    struct Case {
        StageFill fill;
        // A reference, so the facts above must stay alive and unchanged while the table is in use.
        const R::ContentFacts& facts;
        bool content;
    };
    const Case cases[] = {
        {F::elem("elem1"), none, true},        {F::camera("cam2"), none, false}, {F::screen("scr9"), window, true},
        {F::web(), page, true},                {F::web(), blank, false},         {F::web(), idle, false},
        {F::slide(), airDoc, false},           {F::slide(), activeDoc, true},    {F::media(), none, false},
        {F::conference(), none, false},        {F::guest("g"), none, false},
    };
    for (const Case& c : cases) EXPECT_EQ(R::sourceHasContent(c.fill, c.facts), c.content) << c.fill.token();
}

TEST(SourceTabRules, SizesAndProposals) {
    R::SizeFacts f;
    f.aspect = 0.01;
    // The aspect of 0.01 is raised to 0.05 before the division, giving a height of 1920 / 0.05 =
    // 38400 and not 192000.
    EXPECT_EQ(R::sourceSize(F::screen("s"), f), (Size {1920, 1920 / 0.05})) << "no frame yet";
    f.frame = Size {2, 900};
    EXPECT_EQ(R::sourceSize(F::screen("s"), f).width, 1920) << "a side of 2 is no frame";
    f.aspect = 4.0 / 3.0;
    // A slide keeps a height of 1080 and takes its width from the aspect: 1080 × 4 / 3 = 1440. A
    // screen without a frame instead keeps the width of 1920.
    EXPECT_EQ(R::sourceSize(F::slide(), f), (Size {1440, 1080}));
    EXPECT_EQ(R::sourceSize(F::camera("c"), f), (Size {1920, 1080}));
    EXPECT_EQ(R::sourceSize(F::conference(), f), (Size {1280, 720}));
    f.frame = Size {800, 600};
    EXPECT_EQ(R::sourceSize(F::web(), f), (Size {800, 600}));
    f.element = Size {640, 360};
    EXPECT_EQ(R::sourceSize(F::web(), f), (Size {640, 360})) << "a site with an element is proposed at its size";

    R::ProfileFacts p;
    // With no facts at all there is nothing to propose.
    EXPECT_TRUE(R::openSourceProfiles(p).empty());
    p.webAddress = "about:blank";
    p.documentUsesKit = true;
    p.kitSlideCount = 0;
    p.documentOpen = true;
    p.screens = {{"scr1", 1.6, false, {1920, 1200}}, {"scr2", 1.6, true, {1280, 800}}, {"scr3", 0.01, true, {10, 1000}}};
    auto profiles = R::openSourceProfiles(p);
    // The blank web page is left out. So is scr3, although it is flagged like scr2, because of its
    // extreme shape.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0], (std::pair {F::slide(), Size {1024, 768}})) << "a kit document without slides, open";
    EXPECT_EQ(profiles[1].first, F::screen("scr2")) << "only screens on air while another tab is shown";
    p.screenTabShown = true;
    p.chosenCameras = {{"cam2", Size {1280, 720}}};
    p.liveGuests = {{"guest2", Size {640, 480}}};
    profiles = R::openSourceProfiles(p);
    // These are cam2, the slide, scr1, scr2 and guest2. Showing the screen tab lets scr1 in
    // without the flag, but scr3 still stays out.
    ASSERT_EQ(profiles.size(), 5u);
    EXPECT_EQ(profiles[0].first, F::camera("cam2"));
    EXPECT_EQ(profiles[2].first, F::screen("scr1"));
    EXPECT_EQ(profiles[4].first, F::guest("guest2"));
}

// Every built-in kind's family, content and proposed size, each asked with no facts, with every
// fact, and with a page frame but no element.
TEST(SourceTabRules, EveryKindsFamilyContentAndSize) {
    R::ContentFacts noContent;
    R::ContentFacts allContent;
    allContent.cameraChosen = allContent.screenChosen = allContent.guestsLive = true;
    allContent.slideOnAir = true;
    allContent.airDocumentOpen = true;
    allContent.activeDocumentOpen = true;
    allContent.webStarted = true;
    allContent.webAddress = "https://example.org/";
    allContent.mediaItem = allContent.meetingJoined = true;
    R::SizeFacts noSize;
    noSize.aspect = 2;
    R::SizeFacts allSize = noSize;
    allSize.capture = Size {1000, 750};
    allSize.frame = Size {800, 600};
    allSize.element = Size {640, 360};
    R::SizeFacts frameOnly = allSize;
    // Without an element the page frame is used for the web kind, while a page element ignores
    // that frame and falls back to the aspect.
    frameOnly.element.reset();
    using Fam = std::optional<R::Family>;
    struct Case {
        StageFill fill;
        Fam family;
        bool bare;  // content with no facts
        Size none, all, frame;
    };
    // With an aspect of 2, keeping the width gives 1920 / 2 = 960, and keeping the height gives
    // 1080 × 2 = 2160.
    const Size wide {1920, 960}, byAspect {2160, 1080}, meeting {1280, 720}, capture {1000, 750}, frame {800, 600},
        element {640, 360};
    const Case cases[] = {
        {F::web(), R::Family::web, false, wide, element, frame},
        {F::slide(), R::Family::office, false, byAspect, byAspect, byAspect},
        {F::camera("cam1"), Fam {}, false, {1920, 1080}, capture, capture},
        {F::screen("scr1"), Fam {}, false, wide, frame, frame},
        {F::media(), R::Family::media, false, byAspect, byAspect, byAspect},
        {F::conference(), Fam {}, false, meeting, meeting, meeting},
        {F::elem("e1"), R::Family::web, true, wide, element, wide},
        {F::guest("g1"), Fam {}, false, meeting, capture, capture},
    };
    // Kind::open serves as the count of the kinds before it, so a new built-in kind placed ahead
    // of it stops the build until it gets a row here.
    static_assert(std::size(cases) == static_cast<std::size_t>(StageFill::Kind::open), "one row per built-in kind");
    for (const Case& c : cases) {
        EXPECT_EQ(R::familyOf(c.fill), c.family) << c.fill.token();
        EXPECT_EQ(R::sourceHasContent(c.fill, noContent), c.bare) << c.fill.token();
        EXPECT_TRUE(R::sourceHasContent(c.fill, allContent)) << c.fill.token();
        EXPECT_EQ(R::sourceSize(c.fill, noSize), c.none) << c.fill.token();
        EXPECT_EQ(R::sourceSize(c.fill, allSize), c.all) << c.fill.token();
        EXPECT_EQ(R::sourceSize(c.fill, frameOnly), c.frame) << c.fill.token();
    }
}

TEST(SourceTabRules, PicturesAndBoardAspect) {
    // The second rectangle is relative to the first: x = 0.1 + 0.5 × 0.5 = 0.35, y = 0.2 + 0.5 ×
    // 0.5 = 0.45, and each side is 0.5 × 0.5 = 0.25.
    expectNear(R::mapZoom({0.1, 0.2, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}), {0.35, 0.45, 0.25, 0.25}, "zoom in base");
    EXPECT_DOUBLE_EQ(R::boardAspect(1080, 1920), 0.5625);
    // A height of zero is treated as 1, so there is no division by zero and the result is 1920 /
    // 1.
    EXPECT_DOUBLE_EQ(R::boardAspect(1920, 0), 1920.0);
    // 10 / 1000 = 0.01 is too narrow to use, so the board falls back to 16:9.
    EXPECT_DOUBLE_EQ(R::boardAspect(10, 1000), 16.0 / 9.0);
}

TEST(SourceTabRules, IndexesAirDotAndKeys) {
    EXPECT_EQ(R::clampedActive(5, 1), 0);
    // An index past the end becomes the last tab, here 2 of three, and a negative one becomes the
    // first.
    EXPECT_EQ(R::clampedActive(5, 3), 2);
    EXPECT_EQ(R::clampedActive(-2, 3), 0);
    EXPECT_EQ(R::webAirIndex(-1, 2, 4), 2) << "-1 follows the shown tab";
    // Index 7 does not exist among four tabs, so it is handled like -1 and the shown tab is used.
    EXPECT_EQ(R::webAirIndex(7, 2, 4), 2);
    EXPECT_EQ(R::webAirIndex(1, 2, 4), 1);
    struct Close {
        int index, removed, newCount, after;
    };
    // Closing a tab before the tracked one moves the index down (3 becomes 2), and closing one
    // after it changes nothing. When the tracked tab itself closes, its neighbour takes the same
    // index, or the last tab if none follows (2 becomes 1 with two left). The value -1 is kept as
    // it is.
    for (const Close& c : {Close {2, 2, 2, 1}, Close {2, 2, 3, 2}, Close {3, 1, 3, 2}, Close {0, 1, 2, 0}, Close {-1, 0, 2, -1}})
        EXPECT_EQ(R::afterClose(c.index, c.removed, c.newCount), c.after) << c.index << " " << c.removed;
    struct Tap {
        bool wasOnAir, isOnAirTab, clears, toggles;
    };
    // While the source is on air, a tap on another tab's dot neither clears the choice nor toggles
    // the scene. Off air, any tap toggles the scene and the choice is kept.
    for (const Tap& t : {Tap {true, true, true, true}, Tap {true, false, false, false}, Tap {false, true, false, true},
                         Tap {false, false, false, true}}) {
        const auto tap = R::airTap(t.wasOnAir, t.isOnAirTab);
        EXPECT_EQ(tap.clearsChoice, t.clears);
        EXPECT_EQ(tap.togglesScene, t.toggles);
    }
    using A = R::TabKey::Action;
    EXPECT_EQ(R::tabKey("t", 0).action, A::add);
    EXPECT_EQ(R::tabKey("w", 2).action, A::close);
    // Number keys count from 1 and indexes from 0, so "3" picks the last of three tabs.
    EXPECT_EQ(R::tabKey("3", 3).index, 2);
    // Ignored with three tabs: a number past the last tab, zero, two digits, another letter and no
    // text.
    for (const char* none : {"5", "0", "10", "x", ""}) EXPECT_EQ(R::tabKey(none, 3).action, A::none) << none;
    EXPECT_EQ(R::familyOf(F::elem("e")), R::Family::web);
    EXPECT_FALSE(R::familyOf(F::guest("g")));
    EXPECT_EQ(R::webTabTitle(" about:blank "), L10n::t("web.tab.new"));
    EXPECT_EQ(R::webTabTitle("https://Example.org/a"), "example.org");
    // Text that does not parse as an address is shown trimmed instead of being reduced to a host.
    EXPECT_EQ(R::webTabTitle(" not an address "), "not an address");
}

TEST(SourceTabRules, ViewerFindCarriesAnyQueryAsALiteralAndReadsTheAnswer) {
    // QCoreApplication keeps a reference to argc, so the variable has to outlive it. The
    // application itself must exist before a QJSEngine is made.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // Each query would break a carelessly built call: quotes and backslashes end or bend a
    // literal, a closing script tag ends an inline script, and U+2028 and U+2029 counted as line
    // ends inside literals in older JavaScript.
    const std::string queries[] = {"Größe café", "a'b\"c\\d", "</script><script>x=1</script>", "line\u2028sep\u2029para\n", "",
                                   std::string("broken \xff utf8")};
    for (const std::string& q : queries) {
        // A fresh engine for each query means that got cannot still hold the text of the previous
        // one.
        QJSEngine engine;
        engine.evaluate("var got = null; function kvFind(q) { got = q; return JSON.stringify({count: 3, index: 1}); }");
        const QJSValue answer = engine.evaluate(QString::fromStdString(R::viewerFindCall(q)));
        ASSERT_FALSE(answer.isError()) << answer.toString().toStdString();
        // Bytes that are not valid UTF-8 cannot survive the trip through QString, so for that
        // query only a working call is required.
        if (q.find('\xff') == std::string::npos) {
            EXPECT_EQ(engine.evaluate("got").toString().toStdString(), q);
        }
        // The pair is the index first and then the count, the reverse of the order in the JSON.
        EXPECT_EQ(R::viewerFindAnswer(answer.toString().toStdString()), (std::pair {1, 3}));
    }
    // Only the sign of the step is passed on, so -4 still moves by one match.
    EXPECT_EQ(R::viewerStepCall(-4), "kvFindStep(-1)");
    struct Answer {
        const char* text;
        std::optional<std::pair<int, int>> shown;
    };
    // An object without a usable count reads as no matches, with the index raised from -1 to 0.
    // Anything that is not a JSON object gives no answer at all.
    for (const Answer& a : {Answer {R"({"count":0,"index":-1})", std::pair {0, 0}}, Answer {R"({"count":"3"})", std::pair {0, 0}},
                            Answer {"[1,2]", std::nullopt}, Answer {"not json", std::nullopt}, Answer {"", std::nullopt}})
        EXPECT_EQ(R::viewerFindAnswer(a.text), a.shown) << a.text;
}

TEST(SourceTabRules, PointerGeometryMapsTheMouseIntoTheSourcesPicture) {
    const Rect monitor {0, 0, 400, 300};
    const Rect full {0, 0, 1, 1};
    const auto r = R::pictureRect(monitor, full, 16.0 / 9.0);
    ASSERT_TRUE(r);
    // The full width gives a height of 400 × 9 / 16 = 225, and the remaining 75 is split into bars
    // of 37.5 above and below.
    expectNear(*r, {0, 37.5, 400, 225}, "16:9 in 400 by 300");
    const auto centre = R::sourcePoint(*r, full, {200, 150});
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x, 0.5, 1e-9);
    EXPECT_NEAR(centre->y, 0.5, 1e-9);
    EXPECT_FALSE(R::sourcePoint(*r, full, {200, 20})) << "above the picture";

    const Rect crop {0.25, 0.25, 0.5, 0.5};
    const auto cropped = R::pictureRect(monitor, crop, 16.0 / 9.0);
    ASSERT_TRUE(cropped);
    expectNear(*cropped, *r, "a 16:9 crop of a 16:9 picture fills the same rectangle");
    // The top left of the drawn picture is the crop's own corner in the source, so the answer is
    // 0.25 and not 0.
    const auto corner = R::sourcePoint(*cropped, crop, {0, 37.5});
    ASSERT_TRUE(corner);
    EXPECT_NEAR(corner->x, 0.25, 1e-9);
    EXPECT_NEAR(corner->y, 0.25, 1e-9);
    // The far corner lands at 0.5 + 0.08 = 0.58; with the unclamped crop it would be 0.55.
    const auto thin = R::sourcePoint({0, 0, 100, 100}, {0.5, 0.5, 0.05, 0.05}, {100, 100});
    ASSERT_TRUE(thin);
    EXPECT_NEAR(thin->x, 0.58, 1e-9) << "a crop of 0.05 is clamped to 0.08";
    // A monitor only 2 wide has no room for a picture, so there is no rectangle.
    EXPECT_FALSE(R::pictureRect({0, 0, 2, 300}, full, 1));

    // A Qt view counts y down: its top edge is 1, its bottom edge 0.
    EXPECT_NEAR(R::pageUnit({50, 0}, {0, 0, 100, 200}, true)->y, 1, 1e-9);
    EXPECT_NEAR(R::pageUnit({50, 200}, {0, 0, 100, 200}, true)->y, 0, 1e-9);
    EXPECT_FALSE(R::pageUnit({101, 0}, {0, 0, 100, 200}, true));

    // The camera monitor's crop frame maps onto the stage view's picture frame.
    struct Aim {
        Point mouse;
        Rect crop, picture;
        std::optional<Point> at;
    };
    // In the first row the mouse is (150 - 100) / 200 = 0.25 across and (100 - 50) / 100 = 0.5
    // down the crop, which gives 0.25 × 1920 = 480 and 0.5 × 1080 = 540. The second row shows that
    // the crop's edge counts as inside and that the picture's offset is added.
    const Aim aims[] = {
        {{150, 100}, {100, 50, 200, 100}, {0, 0, 1920, 1080}, Point {480, 540}},
        {{100, 50}, {100, 50, 200, 100}, {10, 20, 400, 200}, Point {10, 20}},
        {{99, 50}, {100, 50, 200, 100}, {0, 0, 1920, 1080}, std::nullopt},  // outside the crop
        {{150, 100}, {100, 50, 2, 100}, {0, 0, 1920, 1080}, std::nullopt},  // a crop frame too thin
        {{150, 100}, {100, 50, 200, 100}, {0, 0, 0, 0}, std::nullopt},      // no picture on stage
    };
    for (const Aim& a : aims) {
        const auto at = R::stagePoint(a.mouse, a.crop, a.picture);
        // An assertion, because a.at is read below whenever the function returned a point.
        ASSERT_EQ(at.has_value(), a.at.has_value()) << a.mouse.x << "," << a.mouse.y;
        if (at) {
            EXPECT_NEAR(at->x, a.at->x, 1e-9);
            EXPECT_NEAR(at->y, a.at->y, 1e-9);
        }
    }

    Rect zoom = full;
    // Each step scales the crop around its centre: 0.8 cubed is 0.512, and the margin on each side
    // is (1 - 0.512) / 2 = 0.244.
    for (int i = 0; i < 3; ++i) zoom = R::zoomCrop(zoom, 0.8);
    expectNear(zoom, {0.244, 0.244, 0.512, 0.512}, "three steps in");
    for (int i = 0; i < 30; ++i) zoom = R::zoomCrop(zoom, 0.8);
    // Thirty more steps would shrink the crop far below this, so the width stops at the minimum of
    // 0.08.
    EXPECT_NEAR(zoom.width, 0.08, 1e-9);
}

// Media and screen monitors: the monitor pointer follows the mouse, the stage pointer only the
// part of the picture that goes on air.
TEST(SourceTabRules, MonitorPointerReachesTheStageOnlyInsideTheCrop) {
    const Rect full {0, 0, 1, 1}, rightHalf {0.5, 0, 0.5, 1};
    const Rect stage {0, 0, 640, 360};
    R::MonitorView monitor {{0, 0, 320, 180}, full, 16.0 / 9.0, false};
    struct Case {
        const char* what;
        R::MonitorView monitor;
        Point mouse;
        Rect crop, stageBounds, stagePicture;
        bool monitorShown;
        std::optional<Point> stageAt;
    };
    R::MonitorView tiny = monitor;
    tiny.bounds = {0, 0, 2, 2};
    // For the middle of the right half, 240 / 320 = 0.75 of the source, which is (0.75 - 0.5) /
    // 0.5 = 0.5 of the crop and so 320 of the 640 wide stage. The monitor's right edge still
    // counts as inside. A stage or stage picture of 2 by 2 hides only the stage pointer, while a
    // monitor that small hides both.
    const Case cases[] = {
        {"whole picture, centre to centre", monitor, {160, 90}, full, stage, stage, true, Point {320, 180}},
        {"cropped right half, mouse on the left half", monitor, {80, 90}, rightHalf, stage, stage, true, std::nullopt},
        {"cropped right half, middle of the right half", monitor, {240, 90}, rightHalf, stage, stage, true, Point {320, 180}},
        {"cropped right half, right edge", monitor, {320, 0}, rightHalf, stage, stage, true, Point {640, 0}},
        {"outside the monitor", monitor, {321, 90}, full, stage, stage, false, std::nullopt},
        {"a monitor of 2 by 2", tiny, {1, 1}, full, stage, stage, false, std::nullopt},
        {"a stage of 2 by 2", monitor, {160, 90}, full, {0, 0, 2, 2}, {0, 0, 2, 2}, true, std::nullopt},
        {"a cropped stage picture of 2 by 2", monitor, {240, 90}, rightHalf, stage, {0, 0, 2, 2}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto marks = R::monitorMarks(c.mouse, c.monitor, c.crop, c.stageBounds, c.stagePicture);
        EXPECT_EQ(marks.monitor.has_value(), c.monitorShown) << c.what;
        ASSERT_EQ(marks.stage.has_value(), c.stageAt.has_value()) << c.what;
        if (c.stageAt) {
            EXPECT_NEAR(marks.stage->x, c.stageAt->x, 1e-9) << c.what;
            EXPECT_NEAR(marks.stage->y, c.stageAt->y, 1e-9) << c.what;
        }
    }
    // A monitor zoomed onto the crop itself: the whole monitor picture goes on air.
    R::MonitorView zoomed = monitor;
    zoomed.shown = rightHalf;
    // Half the width of a 16:9 picture is 8:9, and 160 by 180 has that shape, so the picture fills
    // the monitor without bars.
    zoomed.bounds = {0, 0, 160, 180};
    const auto marks = R::monitorMarks({0, 0}, zoomed, rightHalf, stage, stage);
    ASSERT_TRUE(marks.stage);
    // The monitor's left edge is 0.5 in the source, which is where the crop begins, so the stage
    // pointer lands at 0.
    EXPECT_NEAR(marks.stage->x, 0, 1e-9);
    EXPECT_NEAR(marks.stage->y, 0, 1e-9);
}

} // namespace
} // namespace korvessa::test
