// The web tabs over fake pages: the saved list's round trip, adding, closing (the last one
// too), selecting, the on-air tab that follows the shown one, the air dot and the chips.

#include "Korvessa/SourceTabs/WebTabFamily.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

struct FakePage : WebTabPage {
    std::string url;
    std::vector<std::string> loads;
    bool closed = false;
    std::string currentURL() const override { return url; }
    void load(const std::string& address) override {
        loads.push_back(address);
        url = address;
    }
    void closeSession() override { closed = true; }
};

class WebTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = makeTempDir("webtabs");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json", "");
        make();
    }
    // The studio side as the test sets it.
    struct Host final : WebTabFamily::Host {
        explicit Host(WebTabsTest& t) : t(t) {}
        std::shared_ptr<WebTabPage> makePage() override {
            auto page = std::make_shared<FakePage>();
            t.pages.push_back(page);
            return page;
        }
        std::string rememberedWebURL() const override { return "https://home.example/"; }
        bool familyOnAir() const override { return t.onAir; }
        bool isWaiting() const override { return t.waiting; }
        WebTabsTest& t;
    };
    void make() {
        links.clear();
        family = std::make_unique<WebTabFamily>(state, *defaults);
        family->setHost(&host);
        auto& h = family->hooks;
        links += h.showPage.connect([this](WebTabPage& page) { shown = &page; });
        links += h.showAddress.connect([this](const std::string& a) { address = a; });
        links += h.toggleOnAir.connect([this] {
            ++toggles;
            onAir = !onAir;
        });
    }
    FakePage& page(int i) { return static_cast<FakePage&>(*family->tabs()[static_cast<std::size_t>(i)].page); }
    std::vector<std::string> saved() const {
        std::vector<std::string> out;
        const nlohmann::json list = defaults->object(WebTabFamily::tabsKey).value_or(nlohmann::json::array());
        for (const auto& a : list) out.push_back(a.get<std::string>());
        return out;
    }

    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    ProgramState state;
    std::unique_ptr<WebTabFamily> family;
    std::vector<std::shared_ptr<FakePage>> pages;
    WebTabPage* shown = nullptr;
    std::string address;
    bool onAir = false, waiting = false;
    int toggles = 0;
    Host host {*this};
    Connections links;
};

TEST_F(WebTabsTest, TheSavedListComesBackWithTheShownTab) {
    defaults->set(WebTabFamily::tabsKey, nlohmann::json::array({"https://a.example/x", "", "https://b.example/"}));
    state.setActiveWebTab(9);
    const auto& tabs = family->tabs();
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].id, "web1");
    EXPECT_EQ(tabs[2].id, "web3");
    EXPECT_EQ(tabs[0].title, "a.example");
    EXPECT_EQ(tabs[1].title, L10n::t("web.tab.new"));
    EXPECT_EQ(state.activeWebTab, 2) << "clamped into the list";

    // Selecting the empty tab opens the remembered page; the page's real address is kept.
    family->select(1);
    EXPECT_EQ(page(1).loads, std::vector<std::string> {"https://home.example/"});
    EXPECT_EQ(address, "https://home.example/");
    page(1).url = "https://c.example/deep";
    family->addressChanged(page(1), " https://c.example/deep ");
    family->addressChanged(page(1), "about:blank");  // a redirect to a blank page keeps the address
    EXPECT_EQ(saved(), (std::vector<std::string> {"https://a.example/x", "https://c.example/deep", "https://b.example/"}));
    EXPECT_EQ(defaults->integer(WebTabFamily::activeKey), 1);
    family->titleChanged(page(1), "  ");
    EXPECT_EQ(family->tabs()[1].title, "c.example") << "an empty title leaves the chip";
    family->titleChanged(page(1), " Deep page ");
    EXPECT_EQ(family->chips()[1].title, "Deep page");

    // A relaunch restores the same addresses with fresh ids and unloaded pages.
    state.setAirWebTab(-1);
    state.setActiveWebTab(static_cast<int>(defaults->integer(WebTabFamily::activeKey)));
    make();
    EXPECT_EQ(family->tabs()[1].address, "https://c.example/deep");
    EXPECT_FALSE(family->tabs()[1].loaded);
    EXPECT_EQ(state.activeWebTab, 1);

    // Shown (or on air) without a tap on its chip, the restored tab loads its own address once;
    // an empty restored tab loads the remembered page.
    family->loadIfWaiting(family->current());
    family->loadIfWaiting(family->current());
    EXPECT_EQ(page(1).loads, std::vector<std::string> {"https://c.example/deep"});
    EXPECT_TRUE(page(0).loads.empty()) << "a tab nobody shows stays unloaded";
    defaults->set(WebTabFamily::tabsKey, nlohmann::json::array({""}));
    state.setActiveWebTab(0);
    make();
    family->loadIfWaiting(family->current());
    EXPECT_EQ(page(0).loads, std::vector<std::string> {"https://home.example/"});
}

TEST_F(WebTabsTest, ClosingTabsMovesTheShownAndOnAirTabs) {
    defaults->set(WebTabFamily::tabsKey, nlohmann::json::array({"https://a.example/", "https://b.example/", "https://c.example/"}));
    family->select(2);
    state.setAirWebTab(2);
    FakePage* closing = &page(2);
    family->close(2);
    EXPECT_TRUE(closing->closed);
    EXPECT_EQ(state.activeWebTab, 1);
    EXPECT_EQ(state.airWebTab, 1);
    EXPECT_EQ(shown, &page(1));
    family->close(0);
    EXPECT_EQ(state.activeWebTab, 0);
    EXPECT_EQ(state.airWebTab, 0);
    state.setAirWebTab(-1);
    family->close(7);  // outside the list: nothing
    ASSERT_EQ(family->tabs().size(), 1u);

    // The last tab becomes one blank tab that stays blank when selected.
    FakePage* last = &page(0);
    family->close(0);
    ASSERT_EQ(family->tabs().size(), 1u);
    EXPECT_TRUE(last->closed);
    EXPECT_EQ(family->tabs()[0].title, L10n::t("web.tab.new"));
    EXPECT_EQ(state.airWebTab, -1);
    family->select(0);
    EXPECT_TRUE(page(0).loads.empty());
    EXPECT_EQ(saved(), std::vector<std::string> {""});

    // A tab from the add button opens the remembered page when first selected.
    const int added = family->add(std::nullopt, true);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(family->tabs()[1].id.rfind("web-", 0), 0u);
    EXPECT_EQ(page(1).loads, std::vector<std::string> {"https://home.example/"});
}

TEST_F(WebTabsTest, TheAirDotChoosesTheTabOnAirAndTogglesTheKind) {
    defaults->set(WebTabFamily::tabsKey, nlohmann::json::array({"https://a.example/", "https://b.example/"}));
    family->select(0);
    // Off air: the dot of the other tab puts it on air and selects it.
    family->airTapped(1);
    EXPECT_EQ(state.airWebTab, 1);
    EXPECT_EQ(state.activeWebTab, 1);
    EXPECT_EQ(toggles, 1);
    auto chips = family->chips();
    EXPECT_TRUE(chips[1].onAir && chips[1].selected);
    EXPECT_FALSE(chips[0].onAir);
    // On air: another tab's dot switches the tab without touching the scene.
    family->airTapped(0);
    EXPECT_EQ(state.airWebTab, 0);
    EXPECT_EQ(toggles, 1);
    // A tab shown in the pane but not on air: its dot puts it on air in place of the other
    // (its chip was grey), the kind stays in the scene.
    family->select(1);
    ASSERT_FALSE(family->chips()[1].onAir);
    family->airTapped(1);
    EXPECT_EQ(state.airWebTab, 1);
    EXPECT_EQ(toggles, 1) << "the dot of a tab not on air took the page off";
    family->airTapped(0);
    // The on-air tab's dot clears the choice and takes the kind off.
    family->airTapped(0);
    EXPECT_EQ(state.airWebTab, -1);
    EXPECT_EQ(toggles, 2);
    EXPECT_FALSE(family->chips()[0].onAir);
    // -1 follows the shown tab: the chip on air and the live page are the shown one.
    onAir = true;
    family->select(1);
    chips = family->chips();
    EXPECT_TRUE(chips[1].onAir);
    EXPECT_EQ(family->live(), &page(1));
    waiting = true;
    onAir = false;
    chips = family->chips();
    EXPECT_TRUE(chips[1].waiting);
    EXPECT_FALSE(chips[0].waiting);
}

} // namespace
} // namespace korvessa::test
