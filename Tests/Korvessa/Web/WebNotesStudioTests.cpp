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
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebPage.hpp"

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

class WebNotesStudio : public test::StudioFixture {};

TEST_F(WebNotesStudio, APickedNotesElementFollowsTheSlidesAndIsForgottenOnClear) {
    test::FixtureServer server;
    server.add("/deck", kSlidesPage);
    MainWindow& window = *delegate->mainWindow;
    window.showSourceTab(3);  // the web tab
    window.addressField->setText(QString::fromStdString(server.url("/deck")));
    QTest::keyClick(window.addressField->lineEdit(), Qt::Key_Return);
    SourceTabsWiring& tabs = *delegate->sourceTabs;
    WebNotesPane* pane = tabs.notesPane();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(settleUntil([&] {
        WebDeck* deck = tabs.currentDeck();
        return deck && deck->page() && !deck->page()->isLoading() && deck->currentURL() == server.url("/deck");
    }, std::chrono::seconds(30)));
    // The engine ignores input for a moment after a page first shows.
    settleUntil([] { return false; }, std::chrono::milliseconds(1500));

    pane->pickButton()->click();
    EXPECT_EQ(pane->pickButton()->text().toStdString(), L10n::t("web.notes.cancel"));
    WebPage& page = *tabs.currentDeck()->page();
    // A click the engine drops while the page is still new leaves the pick on: click again.
    const QPointF at(50, 40);
    for (int attempt = 0; attempt < 10 && pane->text() != "First note"; ++attempt) {
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        page.sendEvent(&press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        page.sendEvent(&release);
        settleUntil([&] { return pane->text() == "First note"; }, std::chrono::seconds(1));
    }
    ASSERT_EQ(pane->text().toStdString(), "First note");
    EXPECT_EQ(pane->pickButton()->text().toStdString(), L10n::t("web.notes.pick"));
    EXPECT_EQ(WebNotes::saved("127.0.0.1").second, "div.note");

    page.evaluateJavaScript("window.scrollTo(0, document.querySelectorAll('section')[1].offsetTop);");
    EXPECT_TRUE(settleUntil([&] { return pane->text() == "Second note"; }, std::chrono::seconds(10)))
        << pane->text().toStdString();

    pane->clearButton()->click();
    EXPECT_TRUE(pane->showsEmptyNote());
    EXPECT_EQ(WebNotes::saved("127.0.0.1"), (std::pair<std::string, std::string> {"", ""}));
}

} // namespace
} // namespace korvessa
