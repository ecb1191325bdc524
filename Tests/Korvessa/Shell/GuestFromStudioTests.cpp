// The guest window reached from the studio: the title strip's guest button shows the shared
// guest window with the guest logo, the mini panel rides on the studio window, and quitting
// leaves the visit first.

#include "Guest/Sources/GuestStudio.hpp"
#include "Guest/Sources/GuestTexts.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "Korvessa/MainWindow/MainTitleStrip.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

class GuestFromStudio : public test::StudioFixture {};

TEST_F(GuestFromStudio, TheGuestButtonOpensTheWindowAndQuittingLeavesTheVisit) {
    StudioWindow* window = studio().window().studioWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    auto* strip = windowPart<MainTitleStrip>("titleStrip");
    ASSERT_TRUE(strip);
    // The button shows the guest logo.
    const QImage icon = strip->guest->icon().pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage logo = GuestLogo::image().scaled(icon.size()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull());
    for (QPoint at : {QPoint(32, 8), QPoint(40, 30), QPoint(2, 2)})
        EXPECT_NEAR(qBlue(icon.pixel(at)), qBlue(logo.pixel(at)), 24) << at.x() << "," << at.y();

    EXPECT_FALSE(GuestStudio::existing()) << "nothing of the guest side is made before it is asked for";
    QTest::mouseClick(strip->guest, Qt::LeftButton);
    GuestStudio* guest = GuestStudio::existing();
    ASSERT_TRUE(guest);
    ASSERT_TRUE(settleUntil([&] { return guest->window() && guest->window()->isVisible(); }, 10s));
    EXPECT_EQ(guest->window()->windowTitle().toStdString(), L("studio.title"));
    ASSERT_TRUE(guest->anchorWindow);
    EXPECT_EQ(guest->anchorWindow(), window);

    // The microphone's meter is the guest window's own, here among the desk's: silent, it shows
    // only its grey track.
    auto* meter = guest->window()->findChild<QWidget*>("guestMeter");
    ASSERT_TRUE(meter);
    const QImage bar = meter->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int coloured = 0;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) {
            const QRgb p = bar.pixel(x, y);
            coloured += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 24;
        }
    EXPECT_EQ(coloured, 0) << "a silent microphone's meter shows a coloured bar";
    // And the desk's meters stay the desk's.
    LevelMeter deskMeter;
    EXPECT_TRUE(dynamic_cast<PeakMeterView*>(static_cast<QWidget*>(&deskMeter)));

    guest->shrink();
    ASSERT_TRUE(guest->miniPanel());
    EXPECT_EQ(guest->miniPanel()->parentWidget(), window);
    EXPECT_FALSE(guest->window()->isVisible());
    guest->show();
    EXPECT_FALSE(guest->miniPanel()->isVisible());

    // Without the virtual microphone here the visit cannot start: it ends at once and says why,
    // instead of joining silently.
    guest->client().join("abcdefgh", "Studio");
    ASSERT_TRUE(settleUntil([&] { return guest->client().phase() == GuestPhase::noAccess; }, 30s));
    const std::string why = statusText(guest->client());
    EXPECT_TRUE(why == L("studio.mic.missing") || why == L("access.audio")) << why;

    delegate->applicationWillTerminate();
    EXPECT_EQ(guest->client().phase(), GuestPhase::idle);
}

} // namespace
} // namespace korvessa
