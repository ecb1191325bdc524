// The presenter's notes from a web page in the running studio: the element picked with the notes
// pane's button is remembered for its site by a pattern without state classes, and the notes
// follow the slide in view.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/SourceTabs/WebNotes.hpp"
#include "Korvessa/SourceTabs/WebNotesPane.hpp"
#include "Korvessa/Web/WebAddressBar.hpp"
#include "Korvessa/Controllers/MainView.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebElementDesk.hpp"
#include "Korvessa/Web/PickGuideView.hpp"
#include "Korvessa/Web/WebElementStage.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Retake.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

constexpr const char* kSlidesPage = R"(<html><body style='margin:0'>
<section class='slide' style='height:100vh'><div class='note active' style='width:400px;height:100px'>First note</div></section>
<section class='slide' style='height:100vh'><div class='note' style='width:400px;height:100px'>Second note</div></section>
</body></html>)";

class WebNotesStudio : public test::StudioFixture {
protected:
    // What a script run in the page answers ("" when it gives no answer in 20 s).
    static std::string answerOf(WebPage& page, const std::string& script) {
        std::string answer;
        page.evaluateJavaScript(script, [&](const std::string& text) { answer = text; });
        return settleUntil([&] { return !answer.empty(); }, std::chrono::seconds(20)) ? answer : std::string();
    }

    // The slides page typed into the web tab, loaded.
    void openSlides(const std::string& address) {
        MainWindow& window = *studio().window().mainWindow();
        window.showSourceTab(3);  // the web tab
        window.addressBar()->setText(QString::fromStdString(address));
        QTest::keyClick(window.addressBar()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(studio().window().sourceTabs()->notesPane());
        ASSERT_TRUE(settleUntil([&] {
            WebDeck* deck = studio().window().sourceTabs()->currentDeck();
            return deck && deck->page() && !deck->page()->isLoading() && deck->currentURL() == address;
        }, std::chrono::seconds(30)));
        // The engine ignores input for a moment after a page first shows.
        settleUntil([] { return false; }, std::chrono::milliseconds(1500));
    }
    // The notes pane's pick, then a click on the first note.
    void pickFirstNote() {
        SourceTabsWiring& tabs = *studio().window().sourceTabs();
        WebNotesPane* pane = tabs.notesPane();
        pane->pickButton()->click();
        EXPECT_EQ(pane->pickButton()->text().toStdString(), L10n::t("web.notes.cancel"));
        WebPage& page = *tabs.currentDeck()->page();
        // A click the engine drops while the page is still new leaves the pick on: click again.
        const QPointF at(50, 40);
        test::Retakes takes("the click on the first note", 10);
        do {
            QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            page.sendEvent(&press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            page.sendEvent(&release);
            settleUntil([&] { return pane->text() == "First note"; }, std::chrono::seconds(1));
        } while (takes.again(pane->text() != "First note", [] { return std::string("the page dropped the click"); }));
        ASSERT_EQ(pane->text().toStdString(), "First note");
    }
};

TEST_F(WebNotesStudio, APickedNotesElementFollowsTheSlidesAndIsForgottenOnClear) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    ASSERT_NO_FATAL_FAILURE(openSlides(server.url("/deck")));
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    WebNotesPane* pane = tabs.notesPane();
    ASSERT_NO_FATAL_FAILURE(pickFirstNote());
    EXPECT_EQ(pane->pickButton()->text().toStdString(), L10n::t("web.notes.pick"));
    EXPECT_EQ(WebNotes::saved("127.0.0.1").second, "div.note");

    WebPage& page = *tabs.currentDeck()->page();
    page.evaluateJavaScript("window.scrollTo(0, document.querySelectorAll('section')[1].offsetTop);");
    EXPECT_TRUE(settleUntil([&] { return pane->text() == "Second note"; }, std::chrono::seconds(10)))
        << pane->text().toStdString();

    pane->clearButton()->click();
    EXPECT_TRUE(pane->showsEmptyNote());
    EXPECT_EQ(WebNotes::saved("127.0.0.1"), (std::pair<std::string, std::string> {"", ""}));
}

// With element picking on as well, the double click that picks the notes element adds no element
// slot; a double click a moment later does.
TEST_F(WebNotesStudio, TheDoubleClickThatPicksTheNotesAddsNoElementSlot) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    ASSERT_NO_FATAL_FAILURE(openSlides(server.url("/deck")));
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    WebNotesPane* pane = tabs.notesPane();
    WebElementDesk& desk = *studio().window().web()->elements;
    pane->pickButton()->click();
    desk.setInspecting(true);
    WebPage& page = *tabs.currentDeck()->page();
    const auto ask = [&](const std::string& script) { return answerOf(page, script); };
    // Both pickings reached the page (in order: notes first).
    ASSERT_TRUE(settleUntil([&] { return ask("String(!!(window.__korvessaElem && window.__korvessaElem.pick))") == "true"; },
                            std::chrono::seconds(20)));
    std::vector<std::string> picked;
    const Connection picking = desk.onPicked.connect([&](const WebElementScene& scene) { picked.push_back(scene.label); });
    // Clicks, then the double click, on the first note in one turn of the page.
    const std::string fire = "function fire(el, type, x) { el.dispatchEvent(new MouseEvent(type, {clientX: x, clientY: 40,"
                             " altKey: true, bubbles: true, cancelable: true})); } var n = document.querySelector('.note');";
    page.evaluateJavaScript(fire + " fire(n, 'click', 50); fire(n, 'click', 50); fire(n, 'dblclick', 50);");
    ASSERT_TRUE(settleUntil([&] { return pane->text() == "First note"; }, std::chrono::seconds(20))) << pane->text().toStdString();
    // A double click on the slide around it, a moment later, is a pick.
    settleUntil([] { return false; }, std::chrono::milliseconds(1200));
    page.evaluateJavaScript(fire + " fire(n.parentElement, 'dblclick', 600);");
    EXPECT_TRUE(settleUntil([&] { return !picked.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(picked, std::vector<std::string> {"html>body>section:nth-of-type(1)"})
        << "the notes pick's own double click picked an element";
    desk.setInspecting(false);
}

// While the notes element is being picked, element picking waits: a right click adds no element
// slot; once the notes pick ends, it does.
TEST_F(WebNotesStudio, WhileTheNotesArePickedARightClickAddsNoElementSlot) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    ASSERT_NO_FATAL_FAILURE(openSlides(server.url("/deck")));
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    WebElementDesk& desk = *studio().window().web()->elements;
    tabs.notesPane()->pickButton()->click();
    desk.setInspecting(true);
    WebPage& page = *tabs.currentDeck()->page();
    const auto ask = [&](const std::string& script) { return answerOf(page, script); };
    ASSERT_TRUE(settleUntil([&] { return ask("String(!!(window.__korvessaElem && window.__korvessaElem.pick && window.__korvessaNotePicking))") == "true"; },
                            std::chrono::seconds(20)));
    std::vector<std::string> picked;
    const Connection picking = desk.onPicked.connect([&](const WebElementScene& scene) { picked.push_back(scene.label); });
    const std::string menu = "document.querySelector('.note').parentElement.dispatchEvent(new MouseEvent('contextmenu', {clientX: 600,"
                             " clientY: 40, bubbles: true, cancelable: true})); 'sent'";
    ASSERT_EQ(ask(menu), "sent");
    settleUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(picked.empty()) << "a right click while picking the notes added " << (picked.empty() ? "" : picked.front());
    ASSERT_EQ(ask("window.__korvessaNotePick(false); 'ended'"), "ended");
    settleUntil([] { return false; }, std::chrono::milliseconds(1000));
    ASSERT_EQ(ask(menu), "sent");
    EXPECT_TRUE(settleUntil([&] { return !picked.empty(); }, std::chrono::seconds(20))) << "element picking did not come back";
    desk.setInspecting(false);
}

// While the notes element is picked, the guide over the page names the element under the mouse,
// without outlines or a + button, and goes when the pick is cancelled.
TEST_F(WebNotesStudio, PickingTheNotesShowsTheElementUnderTheMouse) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    ASSERT_NO_FATAL_FAILURE(openSlides(server.url("/deck")));
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    WebNotesPane* pane = tabs.notesPane();
    pane->pickButton()->click();
    WebPage& page = *tabs.currentDeck()->page();
    PickGuideView& guide = *studio().window().web()->pickGuide();
    const auto hovered = [&] { return guide.hover() ? guide.hover()->name : std::string(); };
    test::Retakes takes("the mouse over the first note", 10);
    int step = 0;
    do {
        // A move to where the mouse already is moves nothing: each take moves a little.
        const QPointF at(60 + step++, 50);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        page.sendEvent(&move);
        settleUntil([&] { return !hovered().empty(); }, std::chrono::seconds(1));
    } while (takes.again(hovered().empty(), [] { return std::string("no guide yet"); }));
    EXPECT_EQ(hovered(), "div.note  400\u00d7100");
    EXPECT_TRUE(guide.outlines().empty());
    EXPECT_FALSE(guide.hoverButton());
    pane->pickButton()->click();  // cancel
    EXPECT_TRUE(settleUntil([&] { return !guide.hover(); }, std::chrono::seconds(20))) << "the guide stayed";
}

// A slot bound to the slide that holds the notes is not pinned in place on a scroll: the notes
// scroll with the page.
TEST_F(WebNotesStudio, ASlotAroundTheNotesScrollsWithThePage) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    ASSERT_NO_FATAL_FAILURE(openSlides(server.url("/deck")));
    WebPage& page = *studio().window().sourceTabs()->currentDeck()->page();
    const auto ask = [&](const std::string& script) { return answerOf(page, script); };
    const std::string pinned = "String(!!document.querySelector('[data-korvessa-pin]'))";
    ASSERT_EQ(ask("window.__korvessaBind('elemT', 'section'); 'bound'"), "bound");
    // Without notes the scrolled slot is pinned (the page's own element pinning).
    ASSERT_EQ(ask("window.scrollTo(0, 30); 'scrolled'"), "scrolled");
    ASSERT_TRUE(settleUntil([&] { return ask(pinned) == "true"; }, std::chrono::seconds(10))) << "the slot was never pinned";
    ASSERT_EQ(ask("window.scrollTo(0, 0); dispatchEvent(new Event('resize')); 'back'"), "back");
    ASSERT_NO_FATAL_FAILURE(pickFirstNote());
    ASSERT_EQ(ask("window.scrollTo(0, 60); 'scrolled'"), "scrolled");
    settleUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(ask(pinned), "false") << "the slot around the notes stayed pinned";
}

// The site's notes element is bound again when the studio reopens its page after a relaunch.
TEST_F(WebNotesStudio, ASitesNotesComeBackAfterARelaunch) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    ASSERT_NO_FATAL_FAILURE(openSlides(server.url("/deck")));
    ASSERT_NO_FATAL_FAILURE(pickFirstNote());
    ASSERT_TRUE(UserDefaults::standard().synchronize());

    TearDown();
    SetUp();
    studio().window().mainWindow()->showSourceTab(3);
    SourceTabsWiring& tabs = *studio().window().sourceTabs();
    ASSERT_TRUE(tabs.notesPane());
    EXPECT_TRUE(settleUntil([&] { return tabs.notesPane()->text() == "First note"; }, std::chrono::seconds(60)))
        << "notes '" << tabs.notesPane()->text().toStdString() << "', page "
        << (tabs.currentDeck() ? tabs.currentDeck()->currentURL() : std::string("none"));
}

// Beside the page: the notes pane below it at its own height, inset from the pane's sides, and
// the element stage at its own width, from under its caption down to the page's bottom.
TEST_F(WebNotesStudio, TheNotesPaneAndTheElementStageKeepTheirPlacesBesideThePage) {
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    ASSERT_TRUE(window.webBar().elementPick && window.webBar().sceneCaption);
    window.webBar().elementPick->click();
    const MainView& view = window;
    QWidget* pane = view.host(MainView::Host::webPane);
    QWidget* deck = view.host(MainView::Host::webDeck);
    QWidget* caption = window.webBar().sceneCaption;
    WebNotesPane* notes = studio().window().sourceTabs()->notesPane();
    WebElementStage* stage = studio().window().web()->elementStage();
    ASSERT_TRUE(pane && deck && notes && stage);
    const auto place = [&](QWidget* widget) { return QRect(widget->mapTo(pane, QPoint(0, 0)), widget->size()); };
    settleUntil([&] { return stage->isVisible() && place(stage).bottom() == place(deck).bottom(); }, std::chrono::seconds(5));
    ASSERT_TRUE(stage->isVisible());
    EXPECT_EQ(place(notes).height(), 170);
    EXPECT_EQ(place(notes).left(), 8);
    EXPECT_EQ(pane->width() - place(notes).right() - 1, 8);
    EXPECT_EQ(stage->width(), 380);
    EXPECT_GE(stage->minimumWidth(), 260);
    EXPECT_EQ(place(stage).top(), place(caption).bottom() + 1 + 6);
    EXPECT_EQ(place(stage).bottom(), place(deck).bottom()) << "deck " << deck->height() << ", stage " << stage->height();
}

// The notes pane follows a language change and comes back with English.
TEST_F(WebNotesStudio, TheNotesPaneFollowsTheLanguage) {
    MainWindow& window = *studio().window().mainWindow();
    window.showSourceTab(3);
    WebNotesPane* pane = studio().window().sourceTabs()->notesPane();
    ASSERT_TRUE(pane);
    const std::string englishPick = L10n::t("web.notes.pick");
    for (const AppLanguage language : {AppLanguage::de, AppLanguage::en}) {
        AppLanguage::setCurrent(language);
        settle();
        SCOPED_TRACE(std::string(language.rawValue()));
        if (language == AppLanguage::de) {
            EXPECT_NE(L10n::t("web.notes.pick"), englishPick);
        }
        EXPECT_EQ(pane->pickButton()->text().toStdString(), L10n::t("web.notes.pick"));
        EXPECT_EQ(pane->clearButton()->text().toStdString(), L10n::t("web.notes.clear"));
    }
}

} // namespace
} // namespace korvessa
