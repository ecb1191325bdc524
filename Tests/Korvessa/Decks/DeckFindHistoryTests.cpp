// Find in a deck (the bar and the matching over both canvases) and the recent documents.

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/Decks/DeckFindBar.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <fstream>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace sorrelin::test;

QString words(int id, const QString& text, long long y = 914400) {
    return textShape(id, {}, xfrm(914400, y, 3657600, 914400), para(text));
}

class DeckFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        // Five slides: the word on slides 2 and 5, "aaaa" on slide 1.
        const auto deck = PackageBuilder::deck({words(2, "aaaa"), words(2, "Caf\u00e9 one"), words(2, "none"), words(2, "nothing"),
                                                words(2, "CAFE five") + words(3, "cafe again", 2743200)})
                              .write("find.pptx");
        for (DeckCanvas* c : {&canvas, &mirror}) {
            c->resize(1000, 1000);
            c->show();
            ASSERT_TRUE(c->open(deck));
        }
        canvas.mirror = &mirror;
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(bar.field(), &event);
    }
    void type(const QString& text) {
        bar.field()->setText(text);
        emit bar.field()->textEdited(text);
    }
    // The deck's text is read off the main thread for the first query.
    ::testing::AssertionResult read() {
        return test::eventually([&] { return !find.reading(); }, std::chrono::milliseconds(20000), test::qtEventsBetween);
    }
    bool app = (test::ensureApplication(), true); // before the widgets below
    DeckCanvas canvas, mirror;
    DeckFindBar bar;
    DeckFind find {&bar, &canvas, &mirror};
};

TEST_F(DeckFindTest, MatchesIgnoringCaseAndDiacriticsAndStartsAtTheShownSlide) {
    EXPECT_EQ(foldForFind("Caf\u00e9"), foldForFind("CAFE"));
    canvas.show(3);
    mirror.show(3);
    find.query("  cafe ");
    ASSERT_TRUE(read());
    ASSERT_EQ(find.hits().size(), 3u);
    EXPECT_EQ(find.selected(), 1); // the first hit on slide 4 or later: slide 5
    EXPECT_EQ(canvas.index(), 5);
    EXPECT_EQ(mirror.index(), 5);
    EXPECT_EQ(canvas.highlights.size(), 2u);
    EXPECT_EQ(mirror.currentHighlight, canvas.currentHighlight);
    find.step(1);
    find.step(1); // past the last: wraps to the first, on slide 2
    EXPECT_EQ(find.selected(), 0);
    EXPECT_EQ(canvas.index(), 2);
    ASSERT_EQ(canvas.highlights.size(), 1u);
    find.step(-1);
    EXPECT_EQ(find.selected(), 2);

    find.query("aa");
    EXPECT_EQ(find.hits().size(), 2u); // aaaa holds two, not three
}

TEST_F(DeckFindTest, BarDebouncesReturnStepsAndEscapeClears) {
    bar.open();
    type("cafe");
    EXPECT_TRUE(bar.hasPending());
    EXPECT_TRUE(find.hits().empty());
    press(Qt::Key_Return); // runs the pending query, does not step
    EXPECT_FALSE(bar.hasPending());
    ASSERT_TRUE(read());
    ASSERT_EQ(find.hits().size(), 3u);
    EXPECT_EQ(find.selected(), 0);
    EXPECT_EQ(bar.counter()->text(), "1 / 3");
    press(Qt::Key_Return);
    EXPECT_EQ(find.selected(), 1);
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(find.selected(), 0);

    type("zebra");
    press(Qt::Key_Return);
    EXPECT_EQ(bar.counter()->text(), QString::fromStdString(L10n::t("office.find.notFound")));
    bar.field()->clear();
    bar.showResult(-1, 0);
    EXPECT_EQ(bar.counter()->text(), "");

    type("cafe");
    press(Qt::Key_Return);
    EXPECT_FALSE(canvas.highlights.empty());
    press(Qt::Key_Escape);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_TRUE(canvas.highlights.empty());
    EXPECT_TRUE(mirror.highlights.empty());
    EXPECT_FALSE(mirror.currentHighlight);
    EXPECT_EQ(bar.field()->text(), "");
}

// ---- Recent documents --------------------------------------------------------------------------

class DocumentHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        UserDefaults::standard().remove(DocumentHistoryStore::key);
        UserDefaults::standard().remove(DocumentHistoryRail::openKey);
        dir = test::makeTempDir("history");
    }
    fs::path file(const std::string& name) {
        std::ofstream(dir / name) << "x";
        return dir / name;
    }
    fs::path dir;
};

TEST_F(DocumentHistoryTest, KeepsFortyNewestAndRefreshesKnownEntriesInPlace) {
    DocumentHistoryStore store;
    for (int i = 0; i < 41; ++i) store.remember(file("doc" + std::to_string(i) + ".pdf"));
    ASSERT_EQ(store.items.size(), 40u);
    EXPECT_EQ(store.items.front().name, "doc40.pdf");
    EXPECT_EQ(store.items.back().name, "doc1.pdf");

    const auto id = store.items[5].id;
    store.remember(dir / "doc35.pdf");
    EXPECT_EQ(store.items[5].id, id); // keeps its place
    EXPECT_EQ(store.items.size(), 40u);

    // Two stored entries of one path become one when it is opened again.
    store.items.push_back(store.items[5]);
    store.items.back().id = QUuid::createUuid();
    store.remember(dir / "doc35.pdf");
    EXPECT_EQ(std::count_if(store.items.begin(), store.items.end(), [&](auto& i) { return i.name == "doc35.pdf"; }), 1);

    // A deleted file is gone at the next start, and the stored list no longer holds it.
    fs::remove(dir / "doc40.pdf");
    DocumentHistoryStore next;
    EXPECT_EQ(next.items.size(), 39u);
    EXPECT_EQ(next.items.front().name, "doc39.pdf");
    EXPECT_EQ(UserDefaults::standard().object(DocumentHistoryStore::key)->size(), 39u);

    // Data that does not decode is an empty list.
    UserDefaults::standard().set(DocumentHistoryStore::key, nlohmann::json {{"not", "a list"}});
    EXPECT_TRUE(DocumentHistoryStore().items.empty());
}

TEST_F(DocumentHistoryTest, RailRowsFoldingSelectionAndRemoval) {
    UserDefaults::standard().set(DocumentHistoryRail::openKey, "yes"); // not a truth value: open
    DocumentHistoryRail rail;
    rail.resize(220, 400);
    rail.show();
    EXPECT_TRUE(rail.listOpen());
    EXPECT_TRUE(rail.emptyLabel()->isVisible());
    // Seen, not drawn under the list: the label is the topmost widget at its own centre.
    const QPoint middle = rail.emptyLabel()->mapTo(&rail, rail.emptyLabel()->rect().center());
    EXPECT_EQ(rail.childAt(middle), rail.emptyLabel());
    EXPECT_EQ(DocumentHistoryRail::rowText("Talk.pptx"), QString::fromUtf8("PPTX  \u00B7  Talk.pptx"));

    std::vector<fs::path> picked;
    const Connection picking = rail.onPick.connect([&](const fs::path& p) { picked.push_back(p); });
    rail.remember(file("a.pdf"));
    rail.remember(file("b.docx"));
    EXPECT_TRUE(picked.empty()); // recording selects the row without opening it
    EXPECT_EQ(rail.table()->currentRow(), 0);
    EXPECT_FALSE(rail.emptyLabel()->isVisible());
    rail.table()->setCurrentRow(1);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], dir / "a.pdf");

    // A secondary click opens nothing and leaves the selection.
    const QPoint second = rail.table()->visualItemRect(rail.table()->item(0)).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, second, rail.table()->viewport()->mapToGlobal(second), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(rail.table()->viewport(), &click);
    }
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_EQ(rail.table()->currentRow(), 1);

    rail.table()->setCurrentRow(-1);
    rail.removeSelected(); // nothing selected: nothing changes
    EXPECT_EQ(rail.store().items.size(), 2u);
    rail.table()->setCurrentRow(0);
    rail.removeSelected();
    EXPECT_EQ(rail.store().items.size(), 1u);
    rail.table()->setCurrentRow(0);
    rail.removeSelected();
    EXPECT_TRUE(rail.store().items.empty());
    EXPECT_TRUE(fs::exists(dir / "a.pdf")); // the file itself stays

    rail.toggle();
    EXPECT_FALSE(rail.listOpen());
    EXPECT_FALSE(rail.emptyLabel()->isVisible()); // folded: no empty text
    EXPECT_EQ(rail.width(), 36);
    EXPECT_FALSE(UserDefaults::standard().boolValue(DocumentHistoryRail::openKey, true));
}

} // namespace
} // namespace korvessa
