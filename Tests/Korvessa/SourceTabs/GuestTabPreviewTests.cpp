// The guest strip over the guest tab: when it shows, and its cards from the guests provider.

#include "../Controllers/ProviderFakes.hpp"
#include "Korvessa/SourceTabs/GuestTabPreview.hpp"
#include "Support/QtApplication.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <QGraphicsDropShadowEffect>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// Each false row changes one fact of the first row, so a failure points at the condition that
// broke. In order, the facts are the guest tab's index, the shown tab's index, whether a session
// exists and how many guests joined; -1 stands for no guest tab.
TEST(GuestTabPreview, ShowsOnlyWithGuestsInTheRoomWhileAnotherTabIsShown) {
    struct Case {
        const char* name;
        GuestTabPreview::Facts facts;
        bool shows;
    };
    const Case cases[] = {
        {"guests, camera tab shown", {6, 0, true, 2}, true},
        {"the guest tab itself is shown", {6, 6, true, 2}, false},
        {"no guest has joined", {6, 0, true, 0}, false},
        {"no guest session", {6, 0, false, 2}, false},
        {"no guest tab", {-1, 0, true, 2}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(GuestTabPreview::shows(c.facts), c.shows) << c.name;
}

TEST(GuestTabPreview, CardsFollowTheGuestsAndAClickNamesTheSlot) {
    test::ensureApplication();
    test::TestGuests guests;
    PixelBuffer picture = PixelBuffer::create(64, 36, PixelFormat::bgra);
    ProgramGuest ada {"guest1", "Ada", false, false, true, {}, picture, {64, 36}};
    ProgramGuest unnamed {"guest2", "", false, false, false, {}, {}, {}};
    // The lambda captures both guests by reference and copies them at each call, so later edits to
    // ada show up the next time guests() is asked.
    guests.guestsFn = [&] { return std::vector<ProgramGuest> {ada, unnamed}; };
    GuestTabPreview strip;
    // The strip asks for pictures by slot. A slot without a guest gets an empty buffer, which a
    // card treats as no picture.
    const auto frameFor = [&](const std::string& slot) {
        for (const ProgramGuest& g : guests.guests())
            if (g.id == slot) return g.shown();
        return PixelBuffer {};
    };
    strip.update(guests.guests(), frameFor);
    ASSERT_EQ(strip.orderedSlots(), (std::vector<std::string> {"guest1", "guest2"}));
    EXPECT_EQ(strip.card("guest1")->name(), "Ada");
    EXPECT_TRUE(strip.card("guest1")->hasPicture());
    // A guest without a name is labelled with the slot id, so the card is never blank.
    EXPECT_EQ(strip.card("guest2")->name(), "guest2");
    EXPECT_FALSE(strip.card("guest2")->hasPicture());
    // The width depends on how many guests share the strip: 220 for one, 196 for two and 156 for
    // three, all checked in this test.
    EXPECT_EQ(strip.card("guest1")->width(), 196);
    // The state dot sits on a faint black shadow.
    auto* dot = strip.card("guest1")->findChild<QWidget*>("stateDot");
    ASSERT_TRUE(dot);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(dot->graphicsEffect());
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 115));
    EXPECT_EQ(shadow->offset(), QPointF(0, 0));

    std::string selected;
    const Connection selecting = strip.onSelect.connect([&](const std::string& slot) { selected = slot; });
    QTest::mouseClick(strip.card("guest2"), Qt::LeftButton);
    // The signal carries the slot and not the shown name, so it also works for guests who have no
    // name.
    EXPECT_EQ(selected, "guest2");

    // A hidden guest shows no picture; one who left loses the card.
    ada.videoHidden = true;
    guests.guestsFn = [&] { return std::vector<ProgramGuest> {ada}; };
    // The frame function is the same as before; the picture goes away because shown() now honours
    // videoHidden.
    strip.update(guests.guests(), frameFor);
    EXPECT_EQ(strip.orderedSlots(), (std::vector<std::string> {"guest1"}));
    // Asking for a departed guest's card gives null, so callers have to check before using it.
    EXPECT_EQ(strip.card("guest2"), nullptr);
    EXPECT_FALSE(strip.card("guest1")->hasPicture());
    EXPECT_EQ(strip.card("guest1")->width(), 220);
    // Three or more guests share the narrow cards.
    ProgramGuest third;
    third.id = "guest3";
    guests.guestsFn = [&] { return std::vector<ProgramGuest> {ada, unnamed, third}; };
    strip.update(guests.guests(), frameFor);
    EXPECT_EQ(strip.card("guest3")->width(), 156);
}

// A live picture fed to a card covers its name; the next update names the guest again.
TEST(GuestTabPreview, AFedPictureHidesTheNameUntilTheNextUpdate) {
    test::ensureApplication();
    ProgramGuest ada {"guest1", "Ada", true, false, true, {}, {}, {}};
    GuestTabPreview strip;
    strip.update({ada}, [](const std::string&) { return PixelBuffer {}; });
    // Qt reports a child as visible only when its ancestors are shown, so without this the name
    // checks would fail whatever the card did.
    strip.show();
    // The pointer is used again after the later update, so the strip must keep the card of a guest
    // who stays.
    GuestTabPreviewCard* card = strip.card("guest1");
    ASSERT_TRUE(card);
    auto* name = card->findChild<QLabel*>("name");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isVisible());
    strip.setPicture("guest1", PixelBuffer::create(64, 36, PixelFormat::bgra));
    EXPECT_TRUE(card->hasPicture());
    EXPECT_FALSE(name->isVisible());
    // No picture: the name shows over the empty card.
    strip.setPicture("guest1", PixelBuffer {});
    EXPECT_TRUE(name->isVisible());
    strip.setPicture("guest1", PixelBuffer::create(64, 36, PixelFormat::bgra));
    // This update supplies a picture too, yet the name comes back: only setPicture hides it, not
    // the mere presence of a picture.
    strip.update({ada}, [](const std::string&) { return PixelBuffer::create(64, 36, PixelFormat::bgra); });
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(card->name(), "Ada");
}

} // namespace
} // namespace korvessa
