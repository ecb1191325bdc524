// The comments window over a hub whose readers report when told: chips, the coalesced feed,
// featuring by click, clearing, and the options shown from the hub.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "Korvessa/CommentsWindow/CommentsDesk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;

namespace {

// Both calls are empty, so no reader ever reports by itself; a status reaches the hub only when a
// test calls `onStatus`.
struct StubReader : CommentSource {
    void start() override {}
    void stop() override {}
};

// Everything one test needs, built in dependency order: the settings, then the hub that reads
// them, then the desk over both. The hub's factory captures `this`, so a Window must stay where it
// was made.
struct Window {
    std::filesystem::path dir = test::makeTempDir("commentsdesk");
    UserDefaults defaults {dir / "defaults.json", ""};
    // Borrowed pointers by channel id. The hub owns the readers, so an entry is good only while
    // the hub keeps that reader.
    std::map<std::string, StubReader*> readers;
    std::unique_ptr<LiveCommentHub> hub;
    std::unique_ptr<CommentsDesk> desk;
    Window() {
        test::ensureApplication();
        DispatchQueue::bindMainThread();
        // Written before the hub and the desk exist, so the first show already meets a stored
        // value that is not among the choices.
        defaults.set(LiveCommentHub::autoHideKey, 15.0);
        LiveCommentHub::Options options;
        options.defaults = &defaults;
        options.makeReader = [this](const CommentChannel& channel) {
            auto reader = std::make_unique<StubReader>();
            readers[channel.id()] = reader.get();
            return reader;
        };
        hub = std::make_unique<LiveCommentHub>(options);
        desk = std::make_unique<CommentsDesk>(*hub, &defaults);
    }
    ~Window() {
        // The desk was built on a reference to the hub, so it goes first.
        desk.reset();
        hub.reset();
    }
    // Runs what is waiting on the main queue; no event loop does it between a test's steps.
    void settle() { DispatchQueue::main().drain(); }
};

LiveComment comment(std::string id, std::string author = "Ada") {
    LiveComment c;
    c.id = std::move(id);
    c.author = std::move(author);
    c.text = "hello";
    return c;
}

} // namespace

TEST(CommentsDesk, ChannelsFeedAndFeaturing) {
    Window w;
    w.desk->show();
    EXPECT_EQ(w.desk->hideAfter()->currentIndex(), 0);  // 15 s is no choice: "never" shows
    // Asked relative to the panel, so the answer is the widget's own shown or hidden state,
    // whatever becomes of the window.
    EXPECT_TRUE(w.desk->emptyLabel()->isVisibleTo(w.desk->panel()));
    EXPECT_FALSE(w.desk->chips()->isVisibleTo(w.desk->panel()));

    w.desk->field()->setText("https://www.twitch.tv/SomeOne/videos");
    w.desk->addChannel();
    EXPECT_TRUE(w.desk->field()->text().isEmpty());
    w.desk->field()->setText("HTTPS://WWW.TWITCH.TV/someone/VIDEOS");
    w.desk->addChannel();  // the same channel: refused, the text stays
    EXPECT_EQ(w.desk->field()->text(), "HTTPS://WWW.TWITCH.TV/someone/VIDEOS");
    w.settle();
    // The chip's object name is "chip-" and the channel id, which is in lower case although the
    // address was typed as "SomeOne".
    auto* chip = w.desk->chips()->findChild<QWidget*>("chip-twitch:https://www.twitch.tv/someone/videos");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->findChild<QLabel*>("title")->text(), "Twitch · someone");
    // The duplicate was refused, so the first reader is the only one.
    w.readers.begin()->second->onStatus(CommentStatus::failed("refused"));
    w.settle();
    // Looked up afresh, so the check holds even if the new status rebuilt the chips and the old
    // pointer is gone.
    chip = w.desk->chips()->findChild<QWidget*>("chip-twitch:https://www.twitch.tv/someone/videos");
    EXPECT_EQ(chip->findChild<QLabel*>("status")->text(), "refused");

    // Ten comments at once: one reload.
    const int before = w.desk->reloads();
    // Ids and authors carry the row number: row 3 is "c3" by "A3", which the clicks below rely on.
    for (int i = 0; i < 10; ++i) w.hub->receive(comment("c" + std::to_string(i), "A" + std::to_string(i)));
    QTRY_VERIFY_WITH_TIMEOUT(w.desk->reloads() > before, 10000);
    // The first reload has been seen; this wait leaves time for a second one to show itself before
    // the exact count.
    QTest::qWait(400);
    EXPECT_EQ(w.desk->reloads(), before + 1);
    EXPECT_EQ(w.desk->table()->count(), 10);
    EXPECT_FALSE(w.desk->emptyLabel()->isVisibleTo(w.desk->panel()));

    w.desk->rowClicked(3);
    ASSERT_TRUE(w.hub->featured());
    EXPECT_EQ(w.hub->featured()->id, "c3");
    EXPECT_EQ(w.desk->shownLabel()->text().toStdString(), L10n::t("comments.onscreen", std::string("A3")));
    EXPECT_TRUE(w.desk->hideButton()->isEnabled());
    // Another row replaces the featured comment, the same row again takes it off, and a row past
    // the end changes nothing.
    w.desk->rowClicked(5);
    EXPECT_EQ(w.hub->featured()->id, "c5");
    w.desk->rowClicked(5);
    EXPECT_FALSE(w.hub->featured());
    EXPECT_FALSE(w.desk->hideButton()->isEnabled());
    w.desk->rowClicked(42);
    EXPECT_FALSE(w.hub->featured());

    w.desk->rowClicked(1);
    w.desk->clearFeed();
    EXPECT_EQ(w.desk->table()->count(), 0);
    EXPECT_TRUE(w.desk->emptyLabel()->isVisibleTo(w.desk->panel()));
    EXPECT_EQ(w.hub->featured()->id, "c1");  // stays on air
    // A disabled button ignores `click()`, so this also shows that clearing the feed left the
    // button enabled.
    w.desk->hideButton()->click();
    EXPECT_FALSE(w.hub->featured());

    w.desk->removeChannel(7);  // no such chip: nothing
    EXPECT_EQ(w.hub->channels().size(), 1u);
    w.desk->removeChannel(0);
    EXPECT_TRUE(w.hub->channels().empty());
}

TEST(CommentsDesk, RowsShowTheirColoursAndTheOnAirMarkAndTheWindowKeepsItsPlace) {
    Window w;
    struct Colour {
        CommentPlatform platform;
        std::string tag;
        QColor drawn;
    };
    for (const auto& c : std::vector<Colour> {
             {CommentPlatform::twitch, "1E90FF", QColor(0x1E, 0x90, 0xFF)},
             {CommentPlatform::twitch, "1E90", QColor(0x91, 0x46, 0xFF)},  // not six: the platform's
             {CommentPlatform::youtube, "", QColor(0xFF, 0x3B, 0x30)},
             {CommentPlatform::youtube, "GG00ZZ", Qt::white},  // six, not a number
         }) {
        LiveComment x = comment("x");
        x.platform = c.platform;
        x.color = c.tag;
        EXPECT_EQ(CommentsDesk::authorColor(x), c.drawn) << c.tag;
    }
    LiveComment paid = comment("p", "Bo");
    paid.badges = {"moderator", "subscriber"};
    paid.amount = "$5.00";
    // Name, badges and amount stand two spaces apart; the badges are joined by a middle dot.
    EXPECT_EQ(CommentsDesk::nameLine(paid), "Bo  moderator \u00B7 subscriber  $5.00");
    const int one = CommentsDesk::rowHeight("hello", 400);
    EXPECT_GT(one, 38);
    // Two words of 60 letters with a single space, the natural place to break the line.
    EXPECT_GT(CommentsDesk::rowHeight(std::string(60, 'w') + " " + std::string(60, 'w'), 400), one) << "a long message wraps";
    EXPECT_EQ(CommentsDesk::rowHeight(std::string(30, 'w') + " x", 100), CommentsDesk::rowHeight(std::string(30, 'w') + " x", 200))
        << "the narrowest measure is 200 points";

    w.desk->panel()->resize(400, 660);
    w.desk->show();
    LiveComment red = comment("r", "Red");
    // The tag is pure green, with no blue in it, so the blue measured below can come only from the
    // platform's colour and not from the author's.
    red.color = "00FF00";
    w.hub->receive(red);
    w.hub->receive(comment("s", "Second"));
    w.desk->rowClicked(0);  // on air: reloads at once
    ASSERT_EQ(w.desk->table()->count(), 2);
    // The item's rectangle and the grabbed picture both use the viewport's coordinates, so offsets
    // from the row's corner can be read straight from the image.
    const QRect row = w.desk->table()->visualItemRect(w.desk->table()->item(0));
    const QImage drawn = w.desk->table()->viewport()->grab().toImage();
    const QColor dot = drawn.pixelColor(row.left() + 16, row.top() + 17);
    EXPECT_GT(dot.blue(), 200) << "the Twitch dot";
    // The mark begins 38 points from the row's right edge, and the sample lies 3 inside it: in a
    // row 400 wide starting at 0, x is 365.
    const QColor mark = drawn.pixelColor(row.left() + row.width() - 38 + 3, row.top() + 13);
    EXPECT_GT(mark.red(), 200);
    EXPECT_LT(mark.green(), 100) << "the red ON mark";
    const QRect other = w.desk->table()->visualItemRect(w.desk->table()->item(1));
    // The same spot in the second row, which is not featured.
    const QColor plain = drawn.pixelColor(other.left() + other.width() - 38 + 3, other.top() + 13);
    EXPECT_FALSE(plain.red() > 200 && plain.green() < 100) << "only the featured row";

    w.desk->panel()->move(123, 77);
    const QRect kept = w.desk->panel()->geometry();
    w.desk->hide();
    // The first desk is gone before the next is built, so the place can only come through the
    // shared settings or the hub. It is compared before and after `show()`, since showing could
    // move the panel too.
    w.desk.reset();
    w.desk = std::make_unique<CommentsDesk>(*w.hub, &w.defaults);
    EXPECT_EQ(w.desk->panel()->geometry(), kept);
    w.desk->show();
    EXPECT_EQ(w.desk->panel()->geometry(), kept) << "not centred over the kept place";
}
