// The comment hub on a driven clock with readers that report when told, and the on-air card.
#include <gtest/gtest.h>

#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/LiveComments/LiveCommentCard.hpp"
#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;

namespace {

// Opens nothing and counts its calls. The tests speak for it by calling the onStatus that the hub
// has set on it.
struct StubReader : CommentSource {
    int starts = 0, stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
};

// A hub whose settings, clock, timers and readers are in the test's hands. Member order matters:
// `links` is destroyed before `hub`, and `hub` before the defaults, timers and reader map that its
// callbacks use.
struct Driven {
    std::filesystem::path dir = test::makeTempDir("hub");
    UserDefaults defaults {dir / "defaults.json", ""};
    double clock = 0;
    std::vector<std::pair<double, std::function<void()>>> timers;
    // Borrowed pointers: the hub owns the readers, so an entry dangles once the hub has let its
    // reader go.
    std::map<std::string, StubReader*> readers;
    std::unique_ptr<LiveCommentHub> hub;
    int featuredCalls = 0, statusCalls = 0;
    Connections links;
    Driven() {
        DispatchQueue::bindMainThread();
        make();
    }
    // Can be called again on the same defaults, which is how a test plays a restart of the
    // program.
    void make() {
        LiveCommentHub::Options options;
        options.defaults = &defaults;
        options.makeReader = [this](const CommentChannel& channel) {
            auto reader = std::make_unique<StubReader>();
            readers[channel.id()] = reader.get();
            return reader;
        };
        // Stores the absolute due time. A timer of 10 seconds set at clock 105 is due at 115.
        options.after = [this](double seconds, std::function<void()> task) { timers.push_back({clock + seconds, std::move(task)}); };
        hub = std::make_unique<LiveCommentHub>(options);
        links += hub->onFeatured.connect([this] { ++featuredCalls; });
        links += hub->onStatus.connect([this] { ++statusCalls; });
    }
    // Moves the clock, runs the due timers in the order they were added, then drains the main
    // queue so that work posted there is done on return. A task is moved out and erased before it
    // runs, because it may add timers and so reallocate the vector. After an erase `i` stays put,
    // since the next timer has slid into its place.
    void advance(double seconds) {
        clock += seconds;
        for (std::size_t i = 0; i < timers.size();)
            if (timers[i].first <= clock) {
                auto task = std::move(timers[i].second);
                timers.erase(timers.begin() + static_cast<long>(i));
                task();
            } else {
                ++i;
            }
        DispatchQueue::main().drain();
    }
};

LiveComment comment(std::string id, std::string text = "hello", CommentPlatform platform = CommentPlatform::twitch) {
    LiveComment c;
    c.id = std::move(id);
    c.platform = platform;
    c.author = "Ada";
    c.text = std::move(text);
    return c;
}

} // namespace

TEST(CommentHub, ChannelsOpenOnStartAndAddAndStatusesFollowLiveReaders) {
    Driven d;
    EXPECT_FALSE(d.hub->add(CommentPlatform::twitch, "   "));
    EXPECT_TRUE(d.hub->add(CommentPlatform::twitch, "  Foo "));
    // Refused as a duplicate because channel ids ignore case. The same name on YouTube is another
    // id and is accepted, and the stored target keeps its capitals.
    EXPECT_FALSE(d.hub->add(CommentPlatform::twitch, "foo"));
    EXPECT_TRUE(d.hub->add(CommentPlatform::youtube, "foo"));
    ASSERT_EQ(d.hub->channels().size(), 2u);
    EXPECT_EQ(d.hub->channels()[0].target, "Foo");
    EXPECT_EQ(d.hub->channels()[0].id(), "twitch:foo");
    // Adding a channel opens its reader at once, although start() was not called on this hub.
    EXPECT_EQ(d.readers.at("twitch:foo")->starts, 1);
    EXPECT_EQ(d.hub->status(d.hub->channels()[0]), CommentStatus::connecting());

    // A reader's report arrives through the main queue; after removal it is dropped.
    auto* twitch = d.readers.at("twitch:foo");
    twitch->onStatus(CommentStatus::live());
    DispatchQueue::main().drain();
    EXPECT_EQ(d.hub->status(d.hub->channels()[0]), CommentStatus::live());
    auto channel = d.hub->channels()[0];
    // Copied first, because removing the channel may destroy the reader and its callback with it.
    // The copy stands for a report already under way.
    auto late = twitch->onStatus;
    d.hub->remove(channel);
    late(CommentStatus::failed("late"));
    DispatchQueue::main().drain();
    EXPECT_EQ(d.hub->status(channel), CommentStatus::stopped());
    EXPECT_EQ(d.hub->channels().size(), 1u);

    // The list is stored; a new hub reads it and opens nothing until start(), then once.
    d.hub.reset();
    // The old hub's readers are gone, so their pointers must go too; the empty map then shows that
    // the new hub opened nothing.
    d.readers.clear();
    d.make();
    ASSERT_EQ(d.hub->channels().size(), 1u);
    EXPECT_TRUE(d.readers.empty());
    d.hub->start();
    d.hub->start();
    EXPECT_EQ(d.readers.size(), 1u);
    EXPECT_EQ(d.readers.at("youtube:foo")->starts, 1);
    d.hub->stop();
    EXPECT_EQ(d.hub->status(d.hub->channels()[0]), CommentStatus::stopped());
}

TEST(CommentHub, TheFeedDropsCommandsAndRepeatsAndKeepsFourHundred) {
    Driven d;
    std::vector<std::string> fed;
    const Connection feeding = d.hub->onFeed.connect([&](const LiveComment& c) { fed.push_back(c.id); });
    d.hub->receive(comment("a", "!uptime"));
    d.hub->receive(comment("b", "hi!"));
    // Repeats are recognised by id, so a new text under a known id is dropped as well.
    d.hub->receive(comment("b", "again"));
    EXPECT_EQ(fed, std::vector<std::string> {"b"});
    d.hub->setHidesCommands(false);
    d.hub->receive(comment("c", "!dice"));
    // Holds b and c. Showing commands applies from now on and does not bring back "a".
    EXPECT_EQ(d.hub->comments().size(), 2u);
    // With b and c this makes 402, so the two oldest fall off the front and n0 to n399 remain.
    for (int i = 0; i < 400; ++i) d.hub->receive(comment("n" + std::to_string(i)));
    EXPECT_EQ(d.hub->comments().size(), 400u);
    EXPECT_EQ(d.hub->comments().front().id, "n0");
    EXPECT_EQ(d.hub->comments().back().id, "n399");
    d.hub->receive(comment("b"));  // trimmed away earlier: accepted again
    EXPECT_EQ(d.hub->comments().back().id, "b");
    // The stored value is matched with its case, so "Top" is unknown and reads as bottom.
    d.defaults.set(LiveCommentHub::positionKey, "Top");
    EXPECT_EQ(d.hub->position(), LiveCommentHub::Position::bottom);
    d.hub->setPosition(LiveCommentHub::Position::top);
    EXPECT_EQ(d.hub->position(), LiveCommentHub::Position::top);
}

TEST(CommentHub, AutoHideOnADrivenClock) {
    Driven d;
    // Hiding when nothing is featured must not signal a change.
    d.hub->hide();
    EXPECT_EQ(d.featuredCalls, 0);
    d.hub->setAutoHide(0.5);
    d.hub->feature(comment("a"));
    d.advance(100);
    EXPECT_TRUE(d.hub->featured());  // 0.5 never hides
    d.hub->setAutoHide(10);
    d.advance(5);
    // Featured at clock 105, so b is due at 115. It must still be on at 114.9, which also proves
    // that the delay set at 100, while "a" was on, does not hide it at 110. At 115.1 it is gone.
    d.hub->feature(comment("b"));
    d.advance(9.9);
    EXPECT_EQ(d.hub->featured()->id, "b");
    d.advance(0.2);
    EXPECT_FALSE(d.hub->featured());
    d.hub->feature(comment("c"));
    // Switching off also cancels the hide already pending for c, which 60 seconds would long have
    // passed.
    d.hub->setAutoHide(0);
    d.advance(60);
    EXPECT_EQ(d.hub->featured()->id, "c");
    // A new delay also applies to a comment already on air, counted from the change. 0.6 does
    // hide, unlike 0.5 above.
    d.hub->setAutoHide(0.6);
    d.advance(0.61);
    EXPECT_FALSE(d.hub->featured());
}

TEST(CommentCard, NumbersPlacesColoursAndCache) {
    // A fixed rule replaces real text measuring: 20 per byte of the title, capped at the given
    // width, and two font sizes high. Numbers then do not depend on installed fonts. The setting
    // outlasts the test, so it is cleared at the end.
    ShowTextFitting::setMeasure([](const ShowGraphic& layer, double width) {
        return Size {std::min(width, 20.0 * static_cast<double>(layer.title.size())), 2 * layer.fontSize};
    });
    auto c = comment("x1", "a fine point");
    auto wide = LiveCommentCard::graphic(c, {1920, 1080}, LiveCommentHub::Position::bottom);
    // 4% of the height of 1080. The corner, padding and border below are 0.55, 0.65 and 0.07 of
    // that 43.2.
    EXPECT_DOUBLE_EQ(wide.fontSize, 43.2);
    EXPECT_NEAR(wide.textLook.corner, 23.76, 1e-9);
    EXPECT_NEAR(wide.textLook.padding, 28.08, 1e-9);
    EXPECT_NEAR(wide.textLook.border, 3.024, 1e-9);
    EXPECT_EQ(wide.textLook.borderHex, "9146FF");
    EXPECT_EQ(wide.spans[0].text, "Ada\n");
    EXPECT_NEAR(wide.spans[0].fontSize, 0.68 * 43.2, 1e-9);
    EXPECT_DOUBLE_EQ(wide.norm.x, 0.04);
    EXPECT_DOUBLE_EQ(wide.norm.y, 0.07);
    EXPECT_EQ(wide.animation, ShowGraphicMotion::slide);
    EXPECT_EQ(wide.id, "comment.x1");

    auto tall = LiveCommentCard::graphic(c, {1080, 1920}, LiveCommentHub::Position::top);
    // A tall picture uses 4.6% of its width of 1080. The vertical place counts from the bottom, so
    // the card's top edge lies at 1 - 0.128.
    EXPECT_NEAR(tall.fontSize, 49.68, 1e-9);
    EXPECT_NEAR(tall.norm.x, (1 - tall.norm.width) / 2, 1e-9);
    EXPECT_NEAR(tall.norm.y + tall.norm.height, 1 - 0.128, 1e-9);
    EXPECT_EQ(tall.animation, ShowGraphicMotion::drop);

    auto small = LiveCommentCard::graphic(c, {300, 200}, LiveCommentHub::Position::bottom);
    // 4% of 200 is 8, raised to the minimum of 14. Corner and padding still follow the 8 (4.4 and
    // 5.2), and the border of 0.56 is raised to 2.
    EXPECT_DOUBLE_EQ(small.fontSize, 14);
    EXPECT_NEAR(small.textLook.corner, 4.4, 1e-9);
    EXPECT_NEAR(small.textLook.padding, 5.2, 1e-9);
    EXPECT_DOUBLE_EQ(small.textLook.border, 2);
    // A square picture follows the wide rule: 4% of 1000, not 4.6%.
    EXPECT_DOUBLE_EQ(LiveCommentCard::graphic(c, {1000, 1000}, LiveCommentHub::Position::bottom).fontSize, 40);

    // Colours from the chat reach the border only as six hex digits.
    auto paid = comment("p1", "", CommentPlatform::youtube);
    paid.amount = "$5";
    paid.color = "12345";
    auto p = LiveCommentCard::graphic(paid, {1920, 1080}, LiveCommentHub::Position::bottom);
    EXPECT_EQ(p.textLook.borderHex, "FF3B30");
    // With no text, a single space still stands on the line below the name and amount.
    EXPECT_EQ(p.title, "Ada  \u00B7  $5\n ");
    // Too long, six characters that are not hex, and six characters of which only five are digits:
    // each falls back to the platform's colour.
    for (const char* hostile : {"FF0000;x", "ZZZZZZ", "#12345"}) {
        auto h = comment(std::string("h") + hostile);
        h.color = hostile;
        EXPECT_EQ(LiveCommentCard::nameColour(h), "9146FF") << hostile;
    }
    auto good = comment("g");
    good.color = "a1B2c3";
    EXPECT_EQ(LiveCommentCard::nameColour(good), "a1B2c3");

    auto longOne = comment("long", std::string(4000, 'w'));
    auto top = LiveCommentCard::graphic(longOne, {1080, 1920}, LiveCommentHub::Position::top);
    EXPECT_GE(top.norm.y, 0);
    EXPECT_LE(top.norm.height, 0.9);

    // Twelve different ids against a bound of nine, so the cache has to discard entries.
    for (int i = 0; i < 12; ++i) LiveCommentCard::graphic(comment("k" + std::to_string(i)), {640, 360}, LiveCommentHub::Position::bottom);
    EXPECT_LE(LiveCommentCard::cacheSize(), 9u);
    ShowTextFitting::setMeasure({});
}
