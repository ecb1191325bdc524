// The element desk without a page: what page messages do, which calls slots send into the page,
// and how sites take and keep their element slots.

#include "Korvessa/Web/WebElementDesk.hpp"
#include "Korvessa/Web/WebElementStrip.hpp"
#include "Korvessa/Web/WebProgram.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebSiteCrops.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvessa {
namespace {

using Strings = std::vector<std::string>;

// Compares side by side with a tolerance of 1e-9, since a crop may have been parsed from JSON text
// or moved by arithmetic: 1 - 0.08 need not be bit for bit the literal 0.92.
bool near(const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9 && std::abs(a.width - b.width) < 1e-9 &&
           std::abs(a.height - b.height) < 1e-9;
}

// The fixture is itself the desk's script sink: it inherits Scripts, so what the desk would run in
// a page lands in `calls` and what it picks lands in `picks`. Tests drive the desk with
// handleMessage or slot calls and read those two lists, with no browser involved.
class ElementDesk : public ::testing::Test, private WebElementDesk::Scripts {
protected:
    void SetUp() override {
        // Settings go first because a new desk reads its slots from them. A slot left by an
        // earlier test would shift the numbering, and the first site adopted would no longer be
        // "elem1".
        clearSettings();
        desk = std::make_unique<WebElementDesk>();
        desk->scripts = this;
        picking = desk->onPicked.connect([this](const WebElementScene& scene) { picks.push_back(scene); });
    }
    void runScript(const std::string& script) override { calls.push_back(script); }
    void TearDown() override { clearSettings(); }
    static void clearSettings() {
        for (const char* key : {"korvessa.web.elements", "korvessa.web.siteItems.json", "korvessa.web.siteCrops", "korvessa.web.siteItems"})
            UserDefaults::standard().remove(key);
    }
    // The fields are crop, picture rectangle, selector and the marked flag. The rectangle is the
    // same one a page pick gets, and the default crop has four different numbers, so swapped sides
    // would show up in a comparison.
    static WebElementScene item(const std::string& selector, Rect crop = {0.1, 0.2, 0.3, 0.4}) {
        return {crop, {0.1, 0.1, 0.8, 0.8}, selector, true};
    }
    // The calls sent since the last look, without the engine script itself.
    Strings sent() {
        Strings out;
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test: guarded calls such as "window.__korvessaBind && ..." pass, and a longer script
        // that merely contains the name later on does not.
        for (const std::string& call : calls)
            if (call.rfind("window.__korvessa", 0) == 0) out.push_back(call);
        // The whole list is emptied, skipped scripts included. A bare sent() therefore serves as a
        // reset before the step under test.
        calls.clear();
        return out;
    }

    std::unique_ptr<WebElementDesk> desk;
    Strings calls;
    std::vector<WebElementScene> picks;
    Connection picking;
};

TEST_F(ElementDesk, PageMessages) {
    struct Case {
        const char* message;
        // The crop expected from the message, or nullopt when the message must produce no pick.
        std::optional<Rect> picked;
    };
    const Case cases[] = {
        {R"({"t":"pick","selector":"#v","video":true,"tag":"video","x":0.25,"y":0.5,"w":0.5,"h":0.25})", Rect {0.25, 0.5, 0.5, 0.25}},
        // A tiny element at the right edge: sides raised to 0.08, the origin kept inside.
        {R"({"t":"pick","selector":"div>p","x":0.99,"y":0,"w":0.02,"h":0.03})", Rect {0.92, 0, 0.08, 0.08}},
        // Missing numbers: x, y 0 and w, h 1.
        {R"({"t":"pick","selector":"img"})", Rect {0, 0, 1, 1}},
        {R"({"t":"pick","selector":"","x":0.1})", std::nullopt},
        {R"({"t":"pick","selector":7})", std::nullopt},
        {R"(not json)", std::nullopt},
        {R"(["pick"])", std::nullopt},
        {R"({"t":"unknown","selector":"#v"})", std::nullopt},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the count below is this message's own: exactly one pick or
        // none.
        picks.clear();
        desk->handleMessage(c.message);
        // Has to be an ASSERT, because picks[0] is read below and must exist.
        ASSERT_EQ(picks.size(), c.picked ? 1u : 0u) << c.message;
        if (!c.picked) continue;
        EXPECT_TRUE(near(picks[0].crop, *c.picked)) << c.message;
        EXPECT_EQ(picks[0].rect, (Rect {0.1, 0.1, 0.8, 0.8}));
        EXPECT_TRUE(picks[0].marked);
    }

    // A "b" message reports where a bound element is now. The crop is found again by slot id and,
    // if "sel" is not empty, by selector too; a message without an id is dropped whole.
    desk->handleMessage(R"({"t":"b","id":"elem1","sel":"","x":0.2,"y":0.3,"w":0.5,"h":0.4})");
    // value_or turns a missing report into an empty rectangle, which fails the comparison instead
    // of reading an empty optional.
    EXPECT_TRUE(near(desk->liveCrop("elem1").value_or(Rect {}), {0.2, 0.3, 0.5, 0.4}));
    desk->handleMessage(R"({"t":"b","id":"elem2","sel":"#clip","x":0.1,"y":0.1,"w":0.2,"h":0.2})");
    EXPECT_TRUE(desk->liveCrop("#clip"));
    EXPECT_FALSE(desk->liveCrop("")) << "an empty selector is no key";
    desk->handleMessage(R"({"t":"b","sel":"#x","x":0.1})");
    EXPECT_FALSE(desk->liveCrop("#x")) << "no id, nothing stored";
}

TEST_F(ElementDesk, SitesTakeSlotsAndKeepThem) {
    // A site is known by its host, so an empty host gets no slot even with a good item.
    EXPECT_FALSE(desk->adoptSite("", "", {item("#a")}));
    int changes = 0;
    const Connection counting = desk->onChanged.connect([&] { ++changes; });
    for (const char* host : {"a.example", "b.example", "c.example", "d.example"}) ASSERT_TRUE(desk->adoptSite(host, "", {item("#a")}));
    // One change for each new slot. The count is still 4 after the refused fifth site and the
    // repeated pick below, so neither of them raises onChanged.
    EXPECT_EQ(changes, 4);
    EXPECT_FALSE(desk->adoptSite("e.example", "", {item("#a")})) << "a fifth site gets no slot";

    // Picking again on a site updates its slot in place.
    EXPECT_EQ(desk->adoptSite("b.example", "Clip", {item("#b", {0.5, 0.5, 0.25, 0.25})}), "elem2");
    EXPECT_EQ(changes, 4);
    // A copy, so the checks below do not depend on the desk's own storage.
    const WebElementRecord updated = *desk->record("elem2");
    EXPECT_EQ(updated.selector, "#b");
    EXPECT_EQ(updated.label, "Clip");
    EXPECT_EQ(updated.crop, "0.5,0.5,0.25,0.25");
    // A second desk built on the same settings must come up with equal records, which shows that
    // the update in place was written out and not only held in memory.
    EXPECT_EQ(WebElementDesk().records(), desk->records()) << "kept in the settings";
    EXPECT_EQ(desk->record("elem1")->label, "a.example") << "an empty label is the host";

    // Removing a middle slot does not renumber the rest: elem1, elem3 and elem4 stay put, so the
    // next new site lands in the gap at elem2.
    desk->remove("elem2");
    EXPECT_FALSE(desk->slotOfHost("b.example"));
    EXPECT_EQ(desk->adoptSite("e.example", "", {item("#e")}), "elem2") << "the freed slot is taken";
}

TEST_F(ElementDesk, BindingSendsEachItemAndDropsStaleOnes) {
    // Five items take the ids elem1, elem1~1, elem1~2, elem1~3 and elem1~4: the first has the bare
    // slot id, the others add their index.
    const auto id = desk->adoptSite("a.example", "", {item("#one"), item("#two"), item("#three"), item("#four"), item("#five")});
    ASSERT_EQ(id, "elem1");
    sent();
    // Going from five items to three leaves ~3 and ~4 without an item. They are unbound first,
    // then the remaining three are bound in order.
    desk->bindItems("elem1", {item("#one"), item("#two"), item("#three")});
    EXPECT_EQ(sent(), (Strings {"window.__korvessaUnbind && window.__korvessaUnbind('elem1~3');",
                                "window.__korvessaUnbind && window.__korvessaUnbind('elem1~4');",
                                "window.__korvessaBind && window.__korvessaBind('elem1', '#one');",
                                "window.__korvessaBind && window.__korvessaBind('elem1~1', '#two');",
                                "window.__korvessaBind && window.__korvessaBind('elem1~2', '#three');"}));
    // A first item without a selector binds only the others and keeps the slot's selector.
    desk->bindItems("elem1", {item(""), item("#two")});
    EXPECT_EQ(sent(), (Strings {"window.__korvessaUnbind && window.__korvessaUnbind('elem1~2');",
                                "window.__korvessaBind && window.__korvessaBind('elem1~1', '#two');"}));
    EXPECT_EQ(desk->record("elem1")->selector, "#one");
    // Quotes and backslashes in a selector reach the page as they are.
    desk->bindItems("elem1", {item(R"(a[title='it\'s'])")});
    // The selector sits inside a single-quoted script string, so each quote becomes \' and each
    // backslash \\. The selector's own \' thus turns into three backslashes and a quote. Only the
    // last call is compared, as the unbinding of dropped items comes before it.
    EXPECT_EQ(sent().back(), R"(window.__korvessaBind && window.__korvessaBind('elem1', 'a[title=\'it\\\'s\']');)");

    // After a load every slot is bound again, and picking comes back on. (A site without saved
    // items is bound by its record's selector.)
    WebSiteCrops::remove("a.example");
    desk->setInspecting(true);
    EXPECT_EQ(sent(), (Strings {"window.__korvessaPick && window.__korvessaPick(true)"}));
    desk->reinject();
    // The same escaped selector as above, written as an ordinary literal, so every backslash is
    // doubled once more for C++.
    EXPECT_EQ(sent(), (Strings {"window.__korvessaBind && window.__korvessaBind('elem1', 'a[title=\\'it\\\\\\'s\\']');",
                                "window.__korvessaPick && window.__korvessaPick(true);"}));
    desk->remove("elem1");
    EXPECT_EQ(sent(), (Strings {"window.__korvessaUnbind && window.__korvessaUnbind('elem1');"}));
}

TEST_F(ElementDesk, TheStripShowsOneTileASlot) {
    // Qt needs its application object before the first widget is built.
    test::ensureApplication();
    WebElementStrip strip(*desk);
    const Connection rebuilding = desk->onChanged.connect([&] { strip.rebuild(); });
    desk->adoptSite("a.example", "", {item("#a")});
    desk->adoptSite("b.example", "", {item("#b")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip.findChild<QWidget*>("elementTile.elem1"));
    EXPECT_TRUE(strip.findChild<QWidget*>("elementTile.elem2"));
    EXPECT_EQ(WebElementStrip::titleOf("elem1"), "Web Video");
    EXPECT_EQ(WebElementStrip::titleOf("elem3"), "Web Video 3");
    std::string removed;
    const Connection removing = strip.onRemove.connect([&](const std::string& id) { removed = id; });
    // The button is looked up inside its own tile, because the name "remove" alone does not say
    // which slot it belongs to.
    strip.findChild<QWidget*>("elementTile.elem2")->findChild<QPushButton*>("remove")->click();
    EXPECT_EQ(removed, "elem2");
}

// A slot's title writes its number as the language writes numbers, like the studio's other
// numbered sources; the first slot has none.
TEST_F(ElementDesk, SlotTitlesWriteTheirNumberInTheLanguage) {
    // The language is shared by the whole process, so it is put back at the end. The checks
    // between are EXPECTs, which let a failing test still reach that line.
    const AppLanguage before = AppLanguage::current();
    AppLanguage::setCurrent(AppLanguage::ar);
    EXPECT_EQ(WebElementStrip::titleOf("elem3"), "فيديو الويب ٣");
    EXPECT_EQ(WebElementStrip::titleOf("elem1"), "فيديو الويب");
    AppLanguage::setCurrent(before);
}

TEST_F(ElementDesk, TheProgramDrawsTheSitesElementAtItsLiveRectangle) {
    test::ensureApplication();
    WebDeck deck;
    WebProgram program(deck);
    EXPECT_FALSE(program.cachedElement("a.example")) << "no desk";
    // A plain pointer to the fixture's desk, which outlives the local program.
    program.elements = desk.get();
    desk->adoptSite("a.example", "", {item("#clip", {0.1, 0.2, 0.3, 0.4})});
    EXPECT_EQ(program.cachedElement("a.example"), "elem1");
    EXPECT_FALSE(program.cachedElement("b.example"));
    auto scenes = program.elementScenes("elem1");
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_TRUE(near(scenes[0].crop, {0.1, 0.2, 0.3, 0.4})) << "the stored crop until the page reports one";
    // The report carries the item's selector, so from here the live crop replaces the stored one
    // for that item.
    desk->handleMessage(R"({"t":"b","id":"elem1","sel":"#clip","x":0.5,"y":0.5,"w":0.25,"h":0.25})");
    scenes = program.elementScenes("elem1");
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_TRUE(near(scenes[0].crop, {0.5, 0.5, 0.25, 0.25}));
    EXPECT_EQ(scenes[0].label, "#clip");
    EXPECT_TRUE(program.elementScenes("elem4").empty());
}

TEST_F(ElementDesk, ASitesItemsAreBoundAfterEveryLoadAndGoWithItsSlot) {
    ASSERT_EQ(desk->adoptSite("a.example", "", {item("#one"), item(""), item("#three")}), "elem1");
    EXPECT_EQ(WebSiteCrops::loadItems("a.example").size(), 3u) << "the site's items are saved with its slot";
    sent();
    // The ids follow an item's place in the list, not the count of bound items: "#three" at index
    // 2 is elem1~2 although the item at index 1 has no selector and is skipped.
    desk->reinject();
    EXPECT_EQ(sent(), (Strings {"window.__korvessaBind && window.__korvessaBind('elem1', '#one');",
                                "window.__korvessaBind && window.__korvessaBind('elem1~2', '#three');"}))
        << "fresh extra ids, nothing unbound in a new page";

    // Each item takes the live crop of its own selector; the first without one the slot's.
    desk->handleMessage(R"({"t":"b","id":"elem1~2","sel":"#three","x":0.5,"y":0,"w":0.5,"h":0.5})");
    auto scenes = desk->scenes("elem1");
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_TRUE(near(scenes[2].crop, {0.5, 0, 0.5, 0.5}));
    EXPECT_TRUE(near(scenes[0].crop, {0.1, 0.2, 0.3, 0.4})) << "no report yet: the saved crop";

    // A fifth site's items are saved although it gets no slot.
    for (const char* host : {"b.example", "c.example", "d.example"}) desk->adoptSite(host, "", {item("#x")});
    EXPECT_FALSE(desk->adoptSite("e.example", "", {item("#e")}));
    EXPECT_EQ(WebSiteCrops::loadItems("e.example").size(), 1u);

    sent();
    desk->remove("elem1");
    EXPECT_TRUE(WebSiteCrops::loadItems("a.example").empty()) << "removing a slot forgets its site's items";
    // Every id the three items could hold is unbound, including elem1~1, whose item had no
    // selector and was not bound by the reinject above.
    EXPECT_EQ(sent(), (Strings {"window.__korvessaUnbind && window.__korvessaUnbind('elem1');",
                                "window.__korvessaUnbind && window.__korvessaUnbind('elem1~1');",
                                "window.__korvessaUnbind && window.__korvessaUnbind('elem1~2');"}));
    EXPECT_FALSE(desk->liveCrop("elem1"));
}

TEST_F(ElementDesk, PictureSizesAndFeedNames) {
    desk->adoptSite("a.example", "", {item("")});
    EXPECT_EQ(desk->pictureSize("elem1"), (Size {1280, 720})) << "no crop reported";
    desk->handleMessage(R"({"t":"b","id":"elem1","sel":"","x":0,"y":0,"w":0.25,"h":0.5})");
    // The crop's share of a 1920 x 1080 picture: 0.25 * 1920 = 480 and 0.5 * 1080 = 540.
    EXPECT_EQ(desk->pictureSize("elem1"), (Size {480, 540}));
    desk->handleMessage(R"({"t":"ok","id":"elem1"})");
    EXPECT_FALSE(desk->feedLive("elem1")) << "an ok without an adopted popup makes no feed";

    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::string prefix = "__korvessa_feed_";
    // A feed name is the prefix, the page's token, a number and the element id, joined by
    // underscores. The id comes back only if the token matches and the id part is there and not
    // empty; an extra item's "~1" stays part of it.
    const std::pair<std::string, std::optional<std::string>> names[] = {
        {prefix + token + "_3_elem2~1", "elem2~1"},
        {prefix + token + "_12_elem1", "elem1"},
        {prefix + token + "_3", std::nullopt},
        {prefix + token + "_3_", std::nullopt},
        {prefix + "3_elem1", std::nullopt},                                   // no token
        {prefix + "ffffffffffffffffffffffffffffffff_3_elem1", std::nullopt},  // another page's
        {"popup", std::nullopt},
    };
    for (const auto& [name, id] : names) EXPECT_EQ(WebElementDesk::feedID(name, token), id) << name;
}

} // namespace
} // namespace korvessa
