// The address bar's history, catalog, completion and resolution, the favourites store and its
// stored form, and the two widgets as the operator uses them.

#include "Korvessa/Web/AddressBook.hpp"
#include "Korvessa/Web/FavoritesPanel.hpp"
#include "Korvessa/Web/FavoritesStore.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebProgram.hpp"
#include "KorvessaWeb/AddressRules.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvessa {
namespace {

using Strings = std::vector<std::string>;

TEST(AddressBook, CatalogCompletionAndResolution) {
    const Strings history {"https://news.example/today", "http://127.0.0.1:8080/page", "https://www.shop.example/cart"};
    struct Case {
        const char* typed;
        std::optional<std::string> catalog, completes;
        std::string resolves;
    };
    const std::vector<Case> cases {
        // One site's alias begun: its host key when that begins with the letters, else its address.
        {"yo", "https://www.youtube.com", "youtube.com", "https://www.youtube.com"},
        {"gm", "https://mail.google.com", "https://mail.google.com", "https://mail.google.com"},
        {"YT", "https://www.youtube.com", "https://www.youtube.com", "https://www.youtube.com"},
        // Two sites begin with "ma" (mail, maps): no catalog match, so the first suggestion decides.
        {"ma", std::nullopt, "mail.google.com", "ma"},
        // An exact alias wins over the other entries it begins.
        {"x", "https://x.com", std::nullopt, "https://x.com"},
        // A dot or a slash never uses the catalog; history does.
        {"you.example", std::nullopt, std::nullopt, "you.example"},
        {"news", std::nullopt, "news.example", "https://news.example/today"},
        {"shop", std::nullopt, "shop.example", "https://www.shop.example/cart"},
        {"127.0", std::nullopt, "127.0.0.1", "http://127.0.0.1:8080/page"},
        {"two words", std::nullopt, std::nullopt, "two words"},
        {"  ", std::nullopt, std::nullopt, "https://search.example"},
        {"file:///tmp/x", std::nullopt, std::nullopt, "file:///tmp/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AddressBook::firstCatalog(c.typed), c.catalog);
        EXPECT_EQ(AddressBook::completion(c.typed, AddressBook::matches(history, c.typed)), c.completes);
        EXPECT_EQ(AddressBook::resolve(c.typed, history, "https://search.example"), c.resolves);
    }
}

TEST(AddressBook, HistoryKeepsOneEntryPerAddressNewestFirst) {
    Strings history;
    AddressBook::record(history, "https://Example.com/a");
    AddressBook::record(history, "  ");
    AddressBook::record(history, "about:blank");
    AddressBook::record(history, "https://other.example");
    AddressBook::record(history, " https://example.com/A/#part \n");
    EXPECT_EQ(history, (Strings {"https://example.com/A/#part", "https://other.example"}));

    for (int i = 0; i < 41; ++i) AddressBook::record(history, "https://site" + std::to_string(i) + ".example");
    ASSERT_EQ(history.size(), 40u);
    EXPECT_EQ(history.front(), "https://site40.example");
    EXPECT_EQ(history.back(), "https://site1.example");  // the 41st pushed site0 and the rest out

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json").toStdString(), "");
    defaults.set(AddressBook::historyKey, nlohmann::json {"a", 3});
    EXPECT_TRUE(AddressBook::history(defaults).empty());
    defaults.set(AddressBook::historyKey, "not a list");
    AddressBook::record(defaults, "https://kept.example");
    EXPECT_EQ(defaults.object(AddressBook::historyKey), nlohmann::json::array({"https://kept.example"}));
}

TEST(AddressBook, SuggestionsForEmptyAndTypedText) {
    Strings history;
    for (int i = 0; i < 10; ++i) history.push_back("https://h" + std::to_string(i) + ".example");
    history.push_back("https://www.youtube.com/");  // the same page as a catalog entry
    const Strings empty = AddressBook::matches(history, "");
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_EQ(empty[7], "https://h7.example");
    EXPECT_EQ(empty[8], AddressBook::catalog()[0].address);

    const Strings you = AddressBook::matches(history, " YOU");
    EXPECT_EQ(you, (Strings {"https://www.youtube.com/"}));  // the catalog copy is the same address
    EXPECT_EQ(AddressBook::matches(history, "h1"), (Strings {"https://h1.example"}));
    EXPECT_EQ(AddressBook::catalog().size(), 21u);
}

TEST(WebPaint, WhoPaintsAndHowFast) {
    struct Case {
        WebPaintFacts facts;
        std::vector<WebPaint> tabs;
    };
    const std::vector<Case> cases {
        // Pane hidden, nothing on air: every page hidden at 1.
        {{false, false, false, 0, 0, 2, 30}, {{false, 1}, {false, 1}}},
        // On air with the pane hidden: the on-air tab at the output rate, the other in use at 8.
        {{false, true, false, 0, 1, 2, 30}, {{false, 8}, {true, 30}}},
        // The pane shown: the selected tab at 60 even while another is on air.
        {{true, true, false, 0, 1, 2, 25}, {{true, 60}, {true, 25}}},
        // An element on air keeps the on-air tab painting; an out-of-range air tab means the selected one.
        {{false, false, true, 1, 5, 2, 90}, {{false, 8}, {true, 60}}},
        // One tab, a selected index past it: the first tab plays the part.
        {{true, false, false, 3, 0, 1, 30}, {{true, 60}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t tab = 0; tab < cases[i].tabs.size(); ++tab)
            EXPECT_EQ(webPaintFor(cases[i].facts, static_cast<int>(tab)), cases[i].tabs[tab]) << "case " << i << " tab " << tab;
}

class Favorites : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string file = dir.filePath("defaults.json").toStdString();
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(file, "");

    static Strings urls(const FavoritesStore& store) {
        Strings out;
        for (const auto& page : store.items()) out.push_back(page.url);
        return out;
    }
};

TEST_F(Favorites, StartersComeBackAndTheStoredFormSurvivesARestart) {
    {
        FavoritesStore store(*defaults);
        ASSERT_EQ(store.items().size(), 2u);
        EXPECT_EQ(store.items()[0].title, "YouTube");
        EXPECT_EQ(store.items()[1].url, "https://www.google.com");
        store.toggle("  Fixture  ", "http://127.0.0.1:9/page");
        ASSERT_TRUE(defaults->synchronize());
    }
    defaults = std::make_unique<UserDefaults>(file, "");  // a relaunch reads the file again
    const auto stored = defaults->object(FavoritesStore::key);
    ASSERT_TRUE(stored && stored->is_array() && stored->size() == 3);
    const auto& first = (*stored)[0];
    EXPECT_EQ(first["title"], "Fixture");
    EXPECT_EQ(first["url"], "http://127.0.0.1:9/page");
    const std::string id = first["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());

    // Only the second starter missing: it goes in front of everything.
    defaults->set(FavoritesStore::key, nlohmann::json::array({(*stored)[1], (*stored)[0]}));
    FavoritesStore again(*defaults);
    EXPECT_EQ(urls(again), (Strings {"https://www.google.com", "https://www.youtube.com", "http://127.0.0.1:9/page"}));

    // An unreadable value counts as empty and is replaced.
    defaults->set(FavoritesStore::key, nlohmann::json::array({{{"id", "no uuid"}, {"title", "x"}, {"url", "y"}}}));
    FavoritesStore fresh(*defaults);
    EXPECT_EQ(urls(fresh), (Strings {"https://www.youtube.com", "https://www.google.com"}));
    EXPECT_EQ(defaults->object(FavoritesStore::key)->size(), 2u);
}

TEST_F(Favorites, ToggleEditMoveAndRemove) {
    FavoritesStore store(*defaults);
    int notices = 0;
    const Connection noticing = store.onChange.connect([&] { ++notices; });

    store.toggle("", "https://Page.example/a/");
    EXPECT_EQ(store.items().front().title, "https://Page.example/a/");
    for (const char* same : {"https://page.example/a", " https://PAGE.example/a//#x ", "https://page.example/a#y"})
        EXPECT_TRUE(store.isFavorite(same)) << same;
    EXPECT_FALSE(store.isFavorite("https://page.example/ab"));
    EXPECT_EQ(FavoritesStore::identity("/"), "/");
    store.toggle("again", "HTTPS://page.example/a#frag");  // the same page: removed, not added twice
    EXPECT_FALSE(store.isFavorite("https://page.example/a"));
    EXPECT_EQ(notices, 2);

    const std::string first = store.items()[0].id, second = store.items()[1].id;
    store.update(second, "  ", "  https://www.youtube.com/  ");  // a duplicate address is accepted
    EXPECT_EQ(store.items()[1].title, "https://www.youtube.com/");
    store.update(second, "t", " ");    // blank address: nothing
    store.update("unknown", "t", "u");  // unknown id: nothing
    EXPECT_EQ(notices, 3);
    store.toggle("x", "https://www.youtube.com");  // removes only the first of the two
    EXPECT_EQ(urls(store), (Strings {"https://www.youtube.com/"}));
    EXPECT_EQ(notices, 4);

    store.toggle("b", "https://b.example");
    const std::string top = store.items()[0].id;
    store.move(top, -1);                                   // past the top: nothing, no notice
    store.move(store.items().back().id, 1);                // past the end: nothing
    EXPECT_EQ(notices, 5);
    store.move(top, 1);
    EXPECT_EQ(store.items()[1].id, top);
    store.remove("unknown");  // still saves and tells
    EXPECT_EQ(notices, 7);
    store.remove(top);
    store.remove(store.items()[0].id);
    EXPECT_TRUE(store.items().empty());
    store.reload();  // a settings import: the starters are back
    EXPECT_EQ(store.items().size(), 2u);
    (void)first;
}

TEST(WebAddressBar, TypingCompletesInPlaceAndListsSuggestions) {
    test::ensureApplication();
    UserDefaults::standard().set(AddressBook::historyKey, nlohmann::json::array({"https://news.example/today"}));
    WebAddressBar bar;
    EXPECT_EQ(bar.count(), 12);  // one history entry, then the catalog, twelve at most
    EXPECT_EQ(bar.itemText(0), "https://news.example/today");
    bar.show();
    bar.lineEdit()->setFocus();
    QTest::keyClicks(bar.lineEdit(), "yo");
    EXPECT_EQ(bar.text(), "youtube.com");
    EXPECT_EQ(bar.lineEdit()->selectedText(), "utube.com");
    EXPECT_EQ(bar.count(), 1);
    QTest::keyClick(bar.lineEdit(), Qt::Key_Backspace);  // removes the completed tail, completes nothing
    EXPECT_EQ(bar.text(), "yo");
    QTest::keyClicks(bar.lineEdit(), "u");
    EXPECT_EQ(bar.text(), "youtube.com");
    EXPECT_EQ(WebAddressBar::resolve("yo"), "https://www.youtube.com");

    UserDefaults::standard().remove(AddressBook::historyKey);  // the settings' clearing
    bar.setText("");
    bar.refreshSuggestions();
    EXPECT_EQ(bar.itemText(0).toStdString(), AddressBook::catalog()[0].address);
}

// The empty field names the site an empty address opens.
TEST(WebAddressBar, ThePlaceholderIsTheSearchSiteAnEmptyAddressOpens) {
    test::ensureApplication();
    auto& defaults = UserDefaults::standard();
    struct Case {
        std::optional<std::string> stored;
        const char* shown;
    };
    for (const Case& c : {Case {std::nullopt, "google.com"}, Case {"https://duckduckgo.com", "duckduckgo.com"}}) {
        if (c.stored) defaults.set(WebDeck::searchBaseKey, *c.stored);
        else defaults.remove(WebDeck::searchBaseKey);
        WebAddressBar bar;
        EXPECT_EQ(bar.lineEdit()->placeholderText().toStdString(), c.shown);
        EXPECT_EQ(AddressRules::host(WebAddressBar::resolve("")), c.shown);
    }
    defaults.remove(WebDeck::searchBaseKey);
}

TEST(FavoritesPanel, ActionsWorkOnTheSelectedEntry) {
    test::ensureApplication();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json").toStdString(), "");
    FavoritesStore store(defaults);
    Strings opened;
    FavoritesPanel panel(store, [&](const std::string& url) { opened.push_back(url); });
    int asked = 0;
    struct Answers final : FavoritesPanel::Questions {
        explicit Answers(int& asked) : asked(asked) {}
        std::optional<std::pair<std::string, std::string>> edit(const FavoritePage&) override {
            ++asked;
            return std::pair<std::string, std::string> {"Edited", "https://edited.example"};
        }
        bool remove(const FavoritePage&) override { return ++asked > 0; }
        int& asked;
    } answers(asked);
    panel.setQuestions(&answers);
    panel.show();
    ASSERT_EQ(panel.list()->count(), 2);

    panel.list()->clearSelection();
    panel.editSelected();
    panel.deleteSelected();
    panel.moveSelected(1);
    panel.openSelected();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(opened.empty());

    panel.list()->setCurrentRow(0);
    panel.moveSelected(1);
    EXPECT_EQ(store.items()[1].title, "YouTube");
    EXPECT_EQ(panel.list()->currentRow(), 1);  // the moved entry stays selected
    panel.editSelected();
    EXPECT_EQ(store.items()[1].url, "https://edited.example");
    QApplication::processEvents();
    const QPoint row = panel.list()->visualItemRect(panel.list()->item(1)).center();
    QTest::mouseClick(panel.list()->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(panel.list()->viewport(), Qt::LeftButton, {}, row);
    EXPECT_EQ(opened, (Strings {"https://edited.example"}));

    EXPECT_TRUE(panel.emptyLabel()->isHidden());
    panel.deleteSelected();
    panel.list()->setCurrentRow(0);
    panel.deleteSelected();
    EXPECT_TRUE(store.items().empty());
    EXPECT_FALSE(panel.emptyLabel()->isHidden());
    store.toggle("t", "https://t.example");
    EXPECT_TRUE(panel.emptyLabel()->isHidden());
}

} // namespace
} // namespace korvessa
