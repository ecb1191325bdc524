// The meeting tab in the running studio with a loopback page in the meeting's deck: the lens over
// the meeting pane magnifies the page and places the program's lens on the conference source,
// the stage picture follows the meeting's frames, and live translation asks for a joined meeting.

#include "../../KorvessaWeb/FixtureServer.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/ConferencePicture.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/PanelLens.hpp"
#include "Korvessa/Web/WebPageView.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "KorvessaWeb/ZoomLink.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

class MeetingStudio : public test::StudioFixture {};

TEST_F(MeetingStudio, TheLensAndTheStageFollowAJoinedMeetingPage) {
    test::FixtureServer server;
    server.add("/meeting", "<html><body style='margin:0;background:#3366cc'><div style='position:absolute;"
                           "left:0;top:0;width:50%;height:50%;background:#cc3333'></div></body></html>");
    ConferenceDeck* meeting = delegate->web->meeting();
    ASSERT_TRUE(meeting);
    // Before joining, translation is refused by the studio with its reason.
    MeetingTranslation* translation = delegate->web->meetingTranslation();
    ASSERT_TRUE(translation);
    translation->start({"de", "en", "en", "de"});
    EXPECT_EQ(meeting->translateStatus()->text().toStdString(), L10n::t("conference.translation.joinFirst"));

    UserDefaults::standard().set(ZoomLink::webHostKey, std::string("127.0.0.1"));  // nothing leaves the machine
    meeting->field()->setText("850 1234 5678");
    meeting->joinButton()->click();
    ASSERT_TRUE(meeting->joined());
    // The service's client is not here: the loopback page stands in for it in the meeting's deck.
    meeting->deck().load(server.url("/meeting"));
    WebDeck& deck = meeting->deck();
    ASSERT_TRUE(settleUntil([&] { return deck.currentURL() == server.url("/meeting") && deck.page() && deck.page()->latest(); }, 60s));

    MainWindow& window = *delegate->mainWindow;
    const auto& fills = delegate->state.sourceFills;
    const auto at = std::find(fills.begin(), fills.end(), StageFill::conference());
    ASSERT_NE(at, fills.end());
    window.showSourceTab(static_cast<int>(at - fills.begin()));
    ASSERT_TRUE(window.paneShown(StageFill::Kind::conference));
    ConferencePicture* stage = delegate->web->conferenceStage();
    ASSERT_TRUE(stage);
    stage->resize(320, 180);
    stage->show();
    EXPECT_TRUE(settleUntil([&] { return stage->hasPicture(); }, 30s)) << "the meeting's frames reach the stage";

    window.lensChrome->setChecked(true);
    WebPageView* view = deck.view();
    ASSERT_TRUE(view && view->isVisible());
    PanelLens* lens = delegate->web->lens();
    ASSERT_TRUE(lens);
    const QRectF area = view->pageArea();
    const QPoint onRed = (area.topLeft() + QPointF(area.width() * 0.25, area.height() * 0.25)).toPoint();
    const auto centreAt = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        const QImage& seen = lens->picture();
        return seen.isNull() ? QColor() : seen.pixelColor(seen.width() / 2, seen.height() / 2);
    };
    const auto nearRed = [](QColor c) { return std::abs(c.red() - 0xcc) < 12 && std::abs(c.blue() - 0x33) < 12; };
    EXPECT_TRUE(settleUntil([&] { return nearRed(centreAt(onRed)); }, 60s)) << centreAt(onRed).name().toStdString();
    EXPECT_TRUE(lens->isVisible());
    EXPECT_EQ(lens->view(), view);
    const auto spot = delegate->sourceTabs->lensSpot();
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->source, StageFill::conference());
    EXPECT_NEAR(spot->point.x, 0.25, 0.03);
    EXPECT_NEAR(spot->point.y, 0.75, 0.03) << "y up";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(lens->isVisible());
    window.lensChrome->setChecked(false);

    // A one-language direction is refused by the studio too, whatever asks.
    translation->start({"en", "en", "en", "de"});
    EXPECT_EQ(translation->note(), L10n::t("conference.translation.same"));
    meeting->leaveButton()->click();
    EXPECT_FALSE(stage->hasPicture()) << "the stage empties when the meeting ends";
    Keychain::remove(ConferenceDeck::passcodeItem);
}

} // namespace
} // namespace korvessa
