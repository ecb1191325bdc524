// The web tab's memory: the address to reopen, the host key of a site, the notes element bound
// per site (only when the site changes) and the page shape.

#include "Korvessa/SourceTabs/WebNotes.hpp"
#include "Korvessa/SourceTabs/WebTabMemory.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa {
namespace {

TEST(WebTabMemory, HostKeysOfAddresses) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://Example.COM/a?b#c", "example.com"},
        {"  docs.example.org/slides  ", "docs.example.org"},
        {"http://127.0.0.1:8080/x", "127.0.0.1"},
        {"about:blank", std::nullopt},
        {"  ", std::nullopt},
        {"two words", std::nullopt},
    };
    for (const auto& [address, host] : cases) EXPECT_EQ(WebTabMemory::siteHost(address), host) << address;
}

TEST(WebTabMemory, TheAddressToReopen) {
    auto& defaults = UserDefaults::standard();
    WebTabMemory memory(defaults);
    const std::string home = "https://search.example/";
    // The standard defaults are shared between tests, so both keys are removed first; with neither
    // present, the home address is returned.
    defaults.remove(WebTabMemory::lastURLKey);
    defaults.remove(WebTabMemory::restoreLastKey);
    EXPECT_EQ(memory.rememberedWebURL(home), home);
    // A blank page is refused even with spaces around it, and the refusal leaves the key absent,
    // so an address remembered earlier would not be replaced.
    EXPECT_FALSE(memory.rememberWebURL("  about:blank \n"));
    EXPECT_FALSE(defaults.contains(WebTabMemory::lastURLKey));
    EXPECT_TRUE(memory.rememberWebURL("  https://a.example/page\n"));
    EXPECT_EQ(defaults.string(WebTabMemory::lastURLKey), "https://a.example/page");
    EXPECT_EQ(memory.rememberedWebURL(home), "https://a.example/page");
    // The switch counts as on while its key is absent. Set to false, it makes the home address win
    // although the last address is still stored.
    defaults.set(WebTabMemory::restoreLastKey, false);
    EXPECT_EQ(memory.rememberedWebURL(home), home);
    defaults.remove(WebTabMemory::restoreLastKey);
}

TEST(WebTabMemory, ASitesNotesAreBoundOnlyWhenTheSiteChanges) {
    auto& defaults = UserDefaults::standard();
    WebTabMemory memory(defaults);
    std::string address = "https://slides.example/deck/1";
    std::vector<std::string> scripts;
    std::vector<std::string> texts;
    // The fake page holds references to the local address and script list, so assigning address
    // later acts as a navigation and each script run in the page can be inspected.
    struct Page final : WebTabMemory::Page {
        Page(const std::string& address, std::vector<std::string>& scripts) : address(address), scripts(scripts) {}
        std::string currentAddress() const override { return address; }
        std::string fieldText() const override { return {}; }
        void runInPage(const std::string& script) override { scripts.push_back(script); }
        const std::string& address;
        std::vector<std::string>& scripts;
    } page(address, scripts);
    memory.setPage(&page);
    const Connection notes = memory.onNotesText.connect([&](const std::string& text) { texts.push_back(text); });
    const std::string quoted = R"(div[data-n="it's"] </script>)";
    WebNotes::save("slides.example", quoted, "div.note");
    // Saving an empty selector forgets the site, which clears any entry left in the shared
    // defaults.
    WebNotes::save("other.example", "", "");

    memory.refreshWebHost();
    memory.applySiteFraming(address);
    EXPECT_EQ(memory.lastWebHost(), "slides.example");
    const std::string bind = WebNotes::bindScript(quoted, "div.note");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(), bind);
    // Binding the first site sends the notes text exactly once, as an empty string.
    EXPECT_EQ(texts, (std::vector<std::string> {""}));

    // Another page of the same site keeps the binding as it is.
    scripts.clear();
    // The host differs from the first address only in letter case and the path only in its number,
    // so the site key stays "slides.example" and no script may run.
    address = "https://SLIDES.example/deck/2";
    memory.applySiteFraming(address);
    EXPECT_TRUE(scripts.empty());

    // A pick on a new site ends when the site changes; its stored notes bind there.
    address = "https://other.example/";
    memory.refreshWebHost();
    memory.applySiteFraming(address);
    memory.toggleNotesPick();
    EXPECT_TRUE(memory.notesPicking());
    EXPECT_EQ(scripts.back(), WebNotes::pickScript(true));
    // The pick is stored under the host current at that moment, here "other.example", and picking
    // mode ends without a second toggle.
    memory.notesPicked("#n", "p.n");
    EXPECT_FALSE(memory.notesPicking());
    EXPECT_EQ(WebNotes::saved("other.example"), (std::pair<std::string, std::string> {"#n", "p.n"}));
    // The list is emptied so that the script checked next can only come from rebindNotes, which
    // reads the stored pair back.
    scripts.clear();
    memory.rebindNotes();
    EXPECT_EQ(scripts.back(), WebNotes::bindScript("#n", "p.n"));

    // A pick without a selector ends the pick and changes nothing.
    memory.toggleNotesPick();
    // An empty selector passed on to WebNotes::save would erase the entry, so this call must end
    // the pick without saving; "#n" is still there afterwards.
    memory.notesPicked("", "");
    EXPECT_FALSE(memory.notesPicking());
    EXPECT_EQ(WebNotes::saved("other.example").first, "#n");

    // Forgetting clears the page and both entries of the site.
    memory.forgetNotes();
    // Forgetting runs the bind call with two empty strings, so the open page drops its binding as
    // well as the store its entry.
    EXPECT_EQ(scripts.back().find("__korvessaNoteBind(\"\", \"\")") != std::string::npos, true) << scripts.back();
    EXPECT_EQ(WebNotes::saved("other.example"), (std::pair<std::string, std::string> {"", ""}));
    EXPECT_EQ(WebNotes::saved("slides.example").first, quoted);
}

// Indexes 0 to 2 are valid and other stored numbers, such as 3 or -1, fall back to 0. The aspects
// are width over height, so 0.5625 is 9/16, an upright page.
TEST(WebTabMemory, PageShapes) {
    const std::pair<long long, int> stored[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& [value, index] : stored) EXPECT_EQ(WebTabMemory::shapeIndex(value), index) << value;
    EXPECT_DOUBLE_EQ(WebTabMemory::shapeAspect(0), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(WebTabMemory::shapeAspect(1), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(WebTabMemory::shapeAspect(2), 0.5625);
    WebTabMemory memory(UserDefaults::standard());
    memory.storeShape(2);
    EXPECT_EQ(memory.storedShape(), 2);
    // Writing the key directly bypasses storeShape, which shows that the range is also enforced on
    // reading: 7 comes back as 0.
    UserDefaults::standard().set(WebTabMemory::shapeKey, 7);
    EXPECT_EQ(memory.storedShape(), 0);
}

} // namespace
} // namespace korvessa
