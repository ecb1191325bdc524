// The notes element per site: stored and forgotten per host, and handed to the page as string
// literals that a script engine reads back unchanged whatever the page picked.

#include "Korvessa/SourceTabs/WebNotes.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCoreApplication>
#include <QJSEngine>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

// Each pair goes through bindScript, is evaluated by a real script engine and is compared with
// what the stubbed page function received, so the test checks the parsed result and not a
// particular way of escaping.
TEST(WebNotes, ThePageBindScriptCarriesAnySelectorUnchanged) {
    int argc = 0;
    // QJSEngine needs a living QCoreApplication, and the application keeps a reference to argc, so
    // argc is declared first and outlives it.
    QCoreApplication app(argc, nullptr);
    const std::pair<std::string, std::string> cases[] = {
        {R"(div[data-x="a'b"] > p)", "^Notes:\\s+(.*)$"},
        {"</script><script>alert(1)</script>", "\"); window.pwned = true; (\""},
        {"p.note\u2028line\u2029para\n\ttab", "\\u0041 \xc3\xa9\xf0\x9f\x8e\xa4"},
        {"", ""},
    };
    for (const auto& [selector, pattern] : cases) {
        // A fresh engine per pair keeps a value of got from an earlier pair from passing a later
        // check.
        QJSEngine engine;
        engine.evaluate("var window = {}; var got = null; window.__korvessaNoteBind = function (s, p) { got = [s, p]; };");
        const QJSValue result = engine.evaluate(QString::fromStdString(WebNotes::bindScript(selector, pattern)));
        ASSERT_FALSE(result.isError()) << result.toString().toStdString();
        EXPECT_EQ(engine.evaluate("got[0]").toString().toStdString(), selector);
        EXPECT_EQ(engine.evaluate("got[1]").toString().toStdString(), pattern);
        // The second pattern closes a string literal and the call; with its quote unescaped, the
        // assignment would run and define window.pwned.
        EXPECT_TRUE(engine.evaluate("window.pwned === undefined").toBool());
    }
}

TEST(WebNotes, ASiteKeepsItsNotesElementUntilAnEmptySelectorForgetsIt) {
    auto& defaults = UserDefaults::standard();
    // A stored value of the wrong type has to read as no entry, and the saves below must still
    // work on top of it.
    defaults.set(WebNotes::selectorsKey, "not a dictionary");
    EXPECT_EQ(WebNotes::saved("a.example"), (std::pair<std::string, std::string> {"", ""}));
    WebNotes::save("a.example", "#notes", "x");
    WebNotes::save("b.example", ".n", "");
    WebNotes::save("", ".ignored", "");
    EXPECT_EQ(WebNotes::saved("a.example"), (std::pair<std::string, std::string> {"#notes", "x"}));
    WebNotes::save("a.example", "", "");
    EXPECT_EQ(WebNotes::saved("a.example"), (std::pair<std::string, std::string> {"", ""}));
    EXPECT_EQ(WebNotes::saved("b.example").first, ".n");
}

} // namespace
} // namespace korvessa::test
