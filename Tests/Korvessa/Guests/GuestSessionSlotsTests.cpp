// The guest session's slots without a gateway: rosters mapped onto the four slots, moves,
// remembered wishes, stills, the picture a slot shows, and the program pacing.

#include "Korvessa/Controllers/GuestsProgram.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QCoreApplication>

#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

KVLinkGuest guest(const std::string& id, const std::string& name, const std::string& tag = "") {
    KVLinkGuest g;
    g.identifier = id;
    g.name = name;
    g.tag = tag;
    return g;
}

struct Counts {
    int change = 0, slotCalls = 0, picture = 0;
};

// The session's media as the test sees them: pictures counted, sound kept by slot and frames.
struct Media final : GuestMediaListener {
    explicit Media(Counts& counts) : counts(counts) {}
    void heard(const std::string& slot, const float*, std::int32_t frames, int rate) override {
        EXPECT_EQ(rate, 48000);
        sound.emplace_back(slot, frames);
    }
    void pictured(const std::string&) override { ++counts.picture; }
    Counts& counts;
    std::vector<std::pair<std::string, std::int32_t>> sound;
};

// A session that never starts: its roster comes from the test.
struct GuestSessionSlots : ::testing::Test {
    void SetUp() override {
        test::ensureApplication();
        DispatchQueue::main();  // this thread is the main thread, as the application's is
        session = GuestSession::create(GuestRoomService::Room {}, GuestServiceEndpoint {});
        links += session->onChange.connect([this] { ++counts.change; });
        links += session->onSlots.connect([this] { ++counts.slotCalls; });
        session->setMediaListener(media);
    }
    // Slot of each guest id ("" without one).
    std::map<std::string, std::string> slotOf() const {
        std::map<std::string, std::string> out;
        for (const auto& f : session->feeds())
            out[f->id] = f->slot;
        return out;
    }
    Counts counts;
    std::shared_ptr<Media> media = std::make_shared<Media>(counts);
    std::shared_ptr<GuestSession> session;
    Connections links;
};

TEST(GuestSlotNumber, NamesAndNumbers) {
    const std::vector<std::pair<std::string, int>> cases {
        {"guest1", 1}, {"guest4", 4}, {"guest12", 12}, {"guest0", 1}, {"guest", 1}, {"guestx", 1}, {"guest2x", 1}, {"mic", 1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(GuestSession::slotNumber(name), number) << name;
}

TEST_F(GuestSessionSlots, RostersFillTheLowestFreeSlotAndAFifthGuestWaits) {
    session->reconcile({guest("a", "Ana"), guest("b", "Bo"), guest("c", "Cy"), guest("d", "Di"), guest("e", "Ed")});
    EXPECT_EQ(slotOf(), (std::map<std::string, std::string> {{"a", "guest1"}, {"b", "guest2"}, {"c", "guest3"}, {"d", "guest4"}}));
    EXPECT_EQ(counts.change, 1);
    EXPECT_EQ(counts.slotCalls, 1);
    // The fifth waits in the room, and the panel can list it.
    EXPECT_EQ(session->waiting(), std::vector<std::string> {"Ed"});
    EXPECT_EQ(session->announcement(), "");

    // The same guests in another order: nothing changes, nothing is said.
    session->reconcile({guest("e", "Ed"), guest("d", "Di"), guest("c", "Cy"), guest("b", "Bo"), guest("a", "Ana")});
    EXPECT_EQ(counts.change, 1);

    // Ana leaves; Bo keeps guest2; the waiting Ed takes guest1.
    session->reconcile({guest("b", "Bo"), guest("c", "Cy"), guest("d", "Di"), guest("e", "Ed")});
    EXPECT_EQ(slotOf(), (std::map<std::string, std::string> {{"b", "guest2"}, {"c", "guest3"}, {"d", "guest4"}, {"e", "guest1"}}));
    EXPECT_EQ(session->feeds().front()->slot, "guest1");
    EXPECT_EQ(counts.change, 2);
    // Taking the freed slot, the waiting guest is announced.
    EXPECT_TRUE(session->waiting().empty());
    EXPECT_EQ(session->announcement(), L10n::t("guest.tookSlot", "Ed", 1));

    // A nameless guest is called by the generic name; a changed report of its switches counts.
    KVLinkGuest nameless = guest("f", "");
    session->reconcile({nameless});
    ASSERT_EQ(session->feeds().size(), 1u);
    EXPECT_EQ(session->feeds()[0]->name, "Guest");
    nameless.monitorMicrophone = 0;
    session->reconcile({nameless});
    EXPECT_EQ(session->feeds()[0]->guestMic, std::optional<bool>(false));
    EXPECT_EQ(session->feeds()[0]->guestSpeakers, std::nullopt);
}

TEST_F(GuestSessionSlots, MovesSwapAndRefuseWhatHasNoSlot) {
    session->reconcile({guest("a", "Ana", "t-ana"), guest("b", "Bo", "t-bo")});
    const int before = counts.change;
    struct Case {
        const char *from, *to;
    };
    for (const Case& refused : std::vector<Case> {{"guest1", "guest1"}, {"guest3", "guest1"}, {"guest1", "guest5"},
                                                  {"guest1", "host"}, {"guest1", "guestx"}, {"guest1", "guest0"}})
        EXPECT_FALSE(session->moveGuest(refused.from, refused.to)) << refused.from << " -> " << refused.to;
    EXPECT_EQ(counts.change, before);

    EXPECT_TRUE(session->moveGuest("guest1", "guest3"));
    EXPECT_EQ(slotOf(), (std::map<std::string, std::string> {{"a", "guest3"}, {"b", "guest2"}}));
    EXPECT_TRUE(session->moveGuest("guest2", "guest3"));
    EXPECT_EQ(slotOf(), (std::map<std::string, std::string> {{"a", "guest2"}, {"b", "guest3"}}));
    EXPECT_EQ(session->feeds()[0]->id, "a");
    EXPECT_EQ(counts.slotCalls, 3);

    // Both leave and come back under new ids: each finds the slot it was moved to.
    session->reconcile({});
    session->reconcile({guest("x", "Ana", "t-ana"), guest("y", "Bo", "t-bo")});
    EXPECT_EQ(slotOf(), (std::map<std::string, std::string> {{"x", "guest2"}, {"y", "guest3"}}));
}

// Guests coming back under new ids (a rejoin, or every guest after the gateway restarted, in
// the new link's order) find the slots they had, so the program's strips keep their people.
TEST_F(GuestSessionSlots, GuestsComingBackFindTheSlotsTheyHad) {
    session->reconcile({guest("a", "Ana", "t-ana"), guest("b", "Bo", "t-bo"), guest("c", "Cy"), guest("d", "Eve", "t-eve")});
    ASSERT_EQ(slotOf(), (std::map<std::string, std::string> {{"a", "guest1"}, {"b", "guest2"}, {"c", "guest3"}, {"d", "guest4"}}));

    struct Case {
        const char* what;
        std::vector<std::vector<KVLinkGuest>> rosters;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases {
        {"the gateway restarted: all back at once, in another order",
         {{}, {guest("e1", "Eve", "t-eve"), guest("e2", "Cy"), guest("e3", "Bo", "t-bo"), guest("e4", "Ana", "t-ana")}},
         {{"e1", "guest4"}, {"e2", "guest3"}, {"e3", "guest2"}, {"e4", "guest1"}}},
        {"back one at a time, the last first",
         {{}, {guest("f1", "Eve", "t-eve")}, {guest("f1", "Eve", "t-eve"), guest("f2", "Bo", "t-bo")},
          {guest("f1", "Eve", "t-eve"), guest("f2", "Bo", "t-bo"), guest("f3", "Cy"), guest("f4", "Ana", "t-ana")}},
         {{"f1", "guest4"}, {"f2", "guest2"}, {"f3", "guest3"}, {"f4", "guest1"}}},
        {"one guest rejoins while the others stay",
         {{guest("f1", "Eve", "t-eve"), guest("f2", "Bo", "t-bo"), guest("f3", "Cy")},
          {guest("a0", "Ana", "t-ana"), guest("f1", "Eve", "t-eve"), guest("f2", "Bo", "t-bo"), guest("f3", "Cy")}},
         {{"a0", "guest1"}, {"f1", "guest4"}, {"f2", "guest2"}, {"f3", "guest3"}}},
    };
    for (const Case& c : cases) {
        for (const auto& roster : c.rosters)
            session->reconcile(roster);
        EXPECT_EQ(slotOf(), c.expected) << c.what;
    }

    // A newcomer takes a slot its owner left free, and the owner coming back takes another.
    session->reconcile({guest("a0", "Ana", "t-ana"), guest("f2", "Bo", "t-bo"), guest("f3", "Cy")});
    session->reconcile({guest("a0", "Ana", "t-ana"), guest("f2", "Bo", "t-bo"), guest("f3", "Cy"), guest("n", "Nia", "t-nia")});
    session->reconcile({guest("a0", "Ana", "t-ana"), guest("f2", "Bo", "t-bo"), guest("f3", "Cy"), guest("n", "Nia", "t-nia"),
                        guest("e9", "Eve", "t-eve")});
    EXPECT_EQ(slotOf(), (std::map<std::string, std::string> {{"a0", "guest1"}, {"f2", "guest2"}, {"f3", "guest3"}, {"n", "guest4"}}));
    EXPECT_EQ(session->waiting(), std::vector<std::string> {"Eve"});
}

TEST_F(GuestSessionSlots, WishesComeBackWithTheGuestKey) {
    session->reconcile({guest("a", "Ana", "t-ana"), guest("n1", "Sam")});
    session->setCamera("guest1", 1280, 30, 720);
    session->setEncoder("guest1", GuestEncoderSettings {2500, 2, 0, 0, 0, 0});
    session->setGuestMic("guest1", true);
    session->setGuestSpeakers("guest2", false);
    EXPECT_TRUE(session->feed("guest1")->muted);

    // A rejoin in another slot (guest1 is taken meanwhile): wishes follow the tag; two nameless
    // guests called Sam share theirs.
    session->reconcile({guest("n1", "Sam")});
    session->reconcile({guest("z", "Zed"), guest("n1", "Sam"), guest("a2", "Ana", "t-ana"), guest("n2", "Sam")});
    const auto ana = session->feed("guest3");
    ASSERT_TRUE(ana);
    EXPECT_EQ(ana->id, "a2");
    EXPECT_EQ(std::tuple(ana->wantEdge, ana->wantFPS, ana->wantShort), std::tuple(1280, 30, 720));
    EXPECT_EQ(ana->wantEncoder, (GuestEncoderSettings {2500, 2, 0, 0, 0, 0}));
    EXPECT_EQ(ana->micOff, std::optional<bool>(true));
    EXPECT_TRUE(ana->muted);
    EXPECT_EQ(session->feed("guest4")->speakersOff, std::optional<bool>(false));

    // Zero wishes forget; the microphone back on lets the sound through; "none" leaves it.
    session->setCamera("guest3", 0, 0, 720);
    session->setEncoder("guest3", {});
    session->setGuestMic("guest3", false);
    EXPECT_FALSE(ana->muted);
    session->setMuted("guest3", true);
    session->setGuestMic("guest3", std::nullopt);
    EXPECT_TRUE(ana->muted);
    session->reconcile({guest("z", "Zed"), guest("n1", "Sam"), guest("n2", "Sam")});
    session->reconcile({guest("z", "Zed"), guest("n1", "Sam"), guest("n2", "Sam"), guest("a3", "Ana", "t-ana")});
    const auto back = session->feed("guest3");
    ASSERT_TRUE(back);
    EXPECT_EQ(std::tuple(back->wantEdge, back->wantFPS, back->wantShort), std::tuple(0, 0, 0));
    EXPECT_FALSE(back->wantEncoder.any());
    EXPECT_EQ(back->micOff, std::nullopt);

    // A slot nobody holds: nothing happens, nothing is said.
    const int before = counts.change;
    session->setCamera("guest4", 640, 30, 0);
    session->setStillPinned("guest4", true);
    EXPECT_EQ(counts.change, before + 1);  // guest4 holds the second Sam
    session->reconcile({guest("z", "Zed")});
    const int after = counts.change;
    session->setCamera("guest4", 640, 30, 0);
    session->setGuestMic("guest4", true);
    session->setStill("guest4", std::nullopt);
    EXPECT_EQ(counts.change, after);
}

PixelBuffer solid(int width, int height) { return PixelBuffer::create(width, height, PixelFormat::bgra); }

TEST_F(GuestSessionSlots, StillsPinAndWhatASlotShows) {
    session->reconcile({guest("a", "Ana", "t-still")});
    const auto feed = session->feed("guest1");
    const Counts before = counts;
    session->setStillPinned("guest1", true);  // no still yet: refused silently
    EXPECT_EQ(counts.change, before.change);
    EXPECT_EQ(counts.picture, before.picture);
    EXPECT_FALSE(session->surface("guest1", false));

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::green);
    session->setStill("guest1", image);
    const PixelBuffer still = session->surface("guest1", false);
    ASSERT_TRUE(still);
    EXPECT_EQ(std::pair(still.width(), still.height()), std::pair(64, 48));

    const PixelBuffer video = solid(320, 240);
    feed->store(video);
    struct Case {
        bool live, pinned, hidden, honoring;
        const char* shows;  // "video", "still" or "none"
    };
    const std::vector<Case> cases {
        {true, false, false, true, "video"},  {false, false, false, true, "still"}, {true, true, false, true, "still"},
        {false, true, false, true, "still"},  {true, false, true, true, "none"},    {true, false, true, false, "video"},
    };
    for (const Case& c : cases) {
        feed->live = c.live;
        session->setStillPinned("guest1", c.pinned);
        session->setVideoHidden("guest1", c.hidden);
        const PixelBuffer shown = session->surface("guest1", c.honoring);
        const std::string got = !shown ? "none" : shown.plane(0).data() == video.plane(0).data() ? "video" : "still";
        EXPECT_EQ(got, c.shows) << "live " << c.live << " pinned " << c.pinned << " hidden " << c.hidden << " honoring " << c.honoring;
    }
    session->setVideoHidden("guest1", false);

    // The pinned still returns with the guest; removing the still unpins and forgets it.
    session->setStillPinned("guest1", true);
    session->reconcile({});
    session->reconcile({guest("a2", "Ana", "t-still")});
    EXPECT_TRUE(session->feed("guest1")->pictures().stillPinned);
    session->setStill("guest1", std::nullopt);
    EXPECT_FALSE(session->feed("guest1")->pictures().stillPinned);
    EXPECT_FALSE(session->surface("guest1", false));
    session->reconcile({});
    session->reconcile({guest("a3", "Ana", "t-still")});
    EXPECT_FALSE(session->feed("guest1")->pictures().still);
}

void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    DispatchQueue::main().drain();
}

// Only the current link's callbacks count: a replaced link's roster, state, pictures and sound
// change nothing. Pictures of a guest without a slot are dropped; the first picture makes the
// slot live, one of another size is news, more of the same size are only pictures; sound of a
// muted guest and empty blocks are dropped before they count as heard.
TEST_F(GuestSessionSlots, OnlyTheCurrentLinksCallbacksCount) {
    const auto& heard = media->sound;
    const auto current = session->linkEventsForTesting(session->linkGeneration());
    const auto replaced = session->linkEventsForTesting(session->linkGeneration() - 1);
    replaced->onRoster({guest("a", "Ana")});
    replaced->onState(KVLinkState::Live);
    drain();
    EXPECT_TRUE(session->feeds().empty());
    EXPECT_FALSE(session->ready());
    EXPECT_EQ(counts.change, 0);
    current->onRoster({guest("a", "Ana")});
    drain();
    ASSERT_TRUE(session->feed("guest1"));
    const auto feed = session->feed("guest1");

    struct Step {
        const char* what;
        std::shared_ptr<KVHostLinkDelegate> from;
        std::string guest;
        int width;
        int pictures, changes, slotCalls;  // what the callbacks count after the step
        bool live;
    };
    const std::vector<Step> steps {
        {"a replaced link's picture", replaced, "a", 320, 0, 1, 1, false},
        {"a guest without a slot", current, "zz", 320, 0, 1, 1, false},
        {"the first picture", current, "a", 320, 1, 2, 2, true},
        {"another of that size", current, "a", 320, 2, 2, 2, true},
        {"a picture of another size", current, "a", 640, 3, 3, 2, true},
    };
    for (const Step& step : steps) {
        step.from->onGuestPicture(step.guest, PixelBuffer::create(step.width, step.width * 3 / 4, PixelFormat::bgra));
        drain();
        EXPECT_EQ(counts.picture, step.pictures) << step.what;
        EXPECT_EQ(counts.change, step.changes) << step.what;
        EXPECT_EQ(counts.slotCalls, step.slotCalls) << step.what;
        EXPECT_EQ(feed->live.load(), step.live) << step.what;
    }
    EXPECT_EQ(feed->size(), std::pair(640, 480));

    const std::vector<float> block(960, 0.25f);
    replaced->onGuestAudio("a", block.data(), 480);
    current->onGuestAudio("zz", block.data(), 480);
    current->onGuestAudio("a", block.data(), 0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(feed->pictures().audioAt, 0);
    current->onGuestAudio("a", block.data(), 480);
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::int32_t>> {{"guest1", 480}}));
    const double at = feed->pictures().audioAt;
    EXPECT_GT(at, 0);
    session->setMuted("guest1", true);
    current->onGuestAudio("a", block.data(), 480);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(feed->pictures().audioAt, at);

    replaced->onState(KVLinkState::Lost);
    current->onState(KVLinkState::Live);
    drain();
    EXPECT_TRUE(session->ready());
    EXPECT_EQ(session->status(), "");
}

// What the link tells of a guest reaches its slot: the codec its pictures come in, how its path
// treats them, and that its media stopped; a guest the link gave up on for that is said to
// have been taken off, one that simply left is not.
TEST_F(GuestSessionSlots, AGuestsPathCodecAndStoppedMediaReachItsSlotAndThePanelsWords) {
    const auto link = session->linkEventsForTesting(session->linkGeneration());
    KVLinkGuest ana = guest("a", "Ana", "t-ana"), bo = guest("b", "Bo", "t-bo");
    link->onRoster({ana, bo});
    drain();
    const auto feed = session->feed("guest1");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->videoCodec, -1);
    ana.videoCodec = 1;
    const int before = counts.change;
    link->onRoster({ana, bo});
    drain();
    EXPECT_EQ(feed->videoCodec, 1);
    EXPECT_EQ(counts.change, before + 1);

    KVLinkNetwork figures {800'000, 2'000'000, 1000, 2000};
    figures.lossPercent = 15;
    figures.roundTripMs = 300;
    std::thread([&] { link->onGuestNetwork("a", figures); }).join();
    drain();
    ASSERT_TRUE(feed->network);
    EXPECT_EQ(feed->network->lossPercent, std::optional<double>(15));
    EXPECT_EQ(feed->network->roundTripMs, std::optional<double>(300));
    EXPECT_EQ(feed->network->health(), GuestNetwork::Health::poor);
    figures.lossPercent = figures.roundTripMs = -1;  // not known yet
    std::thread([&] { link->onGuestNetwork("b", figures); }).join();
    drain();
    ASSERT_TRUE(session->feed("guest2")->network);
    EXPECT_EQ(session->feed("guest2")->network->lossPercent, std::nullopt);
    EXPECT_EQ(session->feed("guest2")->network->roundTripMs, std::nullopt);

    // Both stop sending: the panel says so, a line each, and again when one comes back.
    EXPECT_EQ(session->mediaNotice(), "");
    std::thread([&] { link->onGuestMediaStalled("a", true); link->onGuestMediaStalled("b", true); }).join();
    drain();
    EXPECT_EQ(session->mediaNotice(), L10n::t("guest.stalled", "Ana", 1) + "\n" + L10n::t("guest.stalled", "Bo", 2));
    std::thread([&] { link->onGuestMediaStalled("b", false); }).join();
    drain();
    EXPECT_EQ(session->mediaNotice(), L10n::t("guest.stalled", "Ana", 1));

    // Ana's media stays away until the link drops her; Bo, sending again, then leaves himself.
    feed->stalledAt = HostClock::nowSeconds() - (KVHostLink::kMediaGoneSeconds - KVHostLink::kMediaStalledSeconds);
    link->onRoster({bo});
    drain();
    EXPECT_EQ(session->announcement(), L10n::t("guest.stalledGone", "Ana", 1, "20 seconds"));
    EXPECT_EQ(session->mediaNotice(), "");
    link->onRoster({});
    drain();
    EXPECT_EQ(session->announcement(), L10n::t("guest.stalledGone", "Ana", 1, "20 seconds")) << "nothing new is said";
}

// The program's guest sources are filled by the active session as pictures arrive on the link's
// thread and as stills, switches and the roster change on the main thread: the program shows
// the live picture, the pinned still, or the slot's placeholder; a picture that arrives after
// its guest left the slot, or from a session that is not the active one, changes nothing.
TEST_F(GuestSessionSlots, TheProgramShowsWhatTheActiveSessionPublishes) {
    PictureSources sources;
    const PixelBuffer placeholder = PixelBuffer::create(32, 18, PixelFormat::bgra);
    GuestsProgram::registerSlots(sources, [&](const StageFill&) { return placeholder; });
    const auto shows = [&](const char* slot, const PixelBuffer& picture) {
        const auto frame = sources.picture(StageFill::guest(slot).token());
        return frame && frame->buffer.plane(0).data() == picture.plane(0).data();
    };
    session->activateForTesting();
    session->reconcile({guest("a", "Ana", "t-program")});
    EXPECT_TRUE(shows("guest1", placeholder));
    const auto link = session->linkEventsForTesting(session->linkGeneration());
    const auto deliver = [&](const std::string& who, const PixelBuffer& picture) {
        std::thread([&] { link->onGuestPicture(who, picture); }).join();  // the link's own thread
        drain();
    };
    const PixelBuffer first = solid(320, 240), second = solid(320, 240);
    deliver("a", first);
    EXPECT_TRUE(shows("guest1", first)) << "the first picture makes the slot live";
    EXPECT_TRUE(shows("guest2", placeholder));
    deliver("a", second);
    EXPECT_TRUE(shows("guest1", second)) << "each new picture replaces the one before";

    session->setVideoHidden("guest1", true);
    EXPECT_TRUE(shows("guest1", placeholder)) << "a hidden video";
    session->setVideoHidden("guest1", false);
    EXPECT_TRUE(shows("guest1", second));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::green);
    session->setStill("guest1", image);
    session->setStillPinned("guest1", true);
    const PixelBuffer still = session->surface("guest1", true);
    EXPECT_TRUE(shows("guest1", still)) << "the pinned still over the live picture";
    session->setStill("guest1", std::nullopt);
    EXPECT_TRUE(shows("guest1", second));

    // Left the slot: its placeholder, and a late picture of the guest does not bring it back.
    session->reconcile({});
    EXPECT_TRUE(shows("guest1", placeholder));
    deliver("a", first);
    EXPECT_TRUE(shows("guest1", placeholder));

    // Another session's guests do not reach the program while this one is active.
    auto other = GuestSession::create(GuestRoomService::Room {}, GuestServiceEndpoint {});
    other->reconcile({guest("b", "Bo")});
    const auto otherLink = other->linkEventsForTesting(other->linkGeneration());
    std::thread([&] { otherLink->onGuestPicture("b", first); }).join();
    drain();
    EXPECT_TRUE(shows("guest1", placeholder));

    session->reconcile({guest("a", "Ana", "t-program")});
    deliver("a", first);
    ASSERT_TRUE(shows("guest1", first));
    session->stop();
    EXPECT_TRUE(shows("guest1", placeholder)) << "the room closed";
    EXPECT_EQ(GuestSession::active(), nullptr);
}

// A placeholder is a full picture, so a slot's is painted (on the main thread) only once
// something shows the slot: a program frame about to show it, an ask on the main thread (painted
// at once), or an ask from a render queue (painted on the main thread next, once however often
// it was asked, and then the program is woken to draw it). Repainting leaves unshown slots alone.
TEST_F(GuestSessionSlots, APlaceholderIsPaintedOnceItsSlotIsShown) {
    PictureSources sources;
    std::map<std::string, int> paints;
    int wakes = 0;
    GuestsProgram::registerSlots(
        sources,
        [&](const StageFill& slot) {
            ++paints[slot.id()];
            return PixelBuffer::create(32, 18, PixelFormat::bgra);
        },
        [&] { ++wakes; });
    drain();
    EXPECT_TRUE(paints.empty());
    const auto askOffMain = [&](const char* slot) {
        std::optional<SourceFrame> frame;
        std::thread([&] { frame = sources.picture(StageFill::guest(slot).token()); }).join();
        return frame;
    };

    EXPECT_FALSE(askOffMain("guest3")) << "a render queue does not wait for the painting";
    EXPECT_FALSE(askOffMain("guest3"));
    EXPECT_TRUE(paints.empty());
    drain();
    EXPECT_EQ(paints["guest3"], 1);
    EXPECT_EQ(wakes, 1);
    const auto shown = askOffMain("guest3");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->buffer.width(), 32);

    GuestsProgram().showing({"guest4", "guest4"});
    EXPECT_EQ(paints["guest4"], 1);
    EXPECT_TRUE(askOffMain("guest4")) << "painted before the frame asks";
    EXPECT_TRUE(sources.picture(StageFill::guest("guest2").token())) << "painted at once on the main thread";
    EXPECT_EQ(paints["guest2"], 1);
    EXPECT_EQ(wakes, 1) << "nobody waits for those";

    GuestsProgram::refreshPlaceholders();
    EXPECT_EQ(paints, (std::map<std::string, int> {{"guest2", 2}, {"guest3", 2}, {"guest4", 2}}));
    drain();
    EXPECT_EQ(paints.count("guest1"), 0u);
}

TEST(GuestProgramPacing, TheIntervalFollowsTheSlowerOfOutputAndSetting) {
    test::ensureApplication();
    struct Case {
        int output, setting;
        double interval;
    };
    for (const Case& c : std::vector<Case> {{60, 30, 0.031}, {25, 30, 0.0372}, {0, 24, 0.03875}, {30, 60, 0.031}}) {
        GuestSession::setOutputFPS(c.output);
        UserDefaults::standard().set(GuestQuality::programFPSKey, c.setting);
        GuestSession::applyQuality();
        EXPECT_NEAR(GuestSession::programInterval(), c.interval, 1e-9) << c.output << " " << c.setting;
    }
    // The settings page tells the program's guests provider, which paces at once.
    GuestsProgram provider;
    ProgramGuests& guests = provider;
    GuestSession::setOutputFPS(30);
    UserDefaults::standard().set(GuestQuality::programFPSKey, 15);
    guests.applyQuality();
    EXPECT_NEAR(GuestSession::programInterval(), 0.062, 1e-9);
    UserDefaults::standard().remove(GuestQuality::programFPSKey);
    GuestSession::setOutputFPS(30);
}

TEST(GuestApproval, TheDefaultIsOnUnlessTheSettingHoldsFalse) {
    auto& defaults = UserDefaults::standard();
    const std::vector<std::pair<nlohmann::json, bool>> cases {{nullptr, true}, {false, false}, {true, true}, {0, true}, {"no", true}};
    for (const auto& [stored, expected] : cases) {
        if (stored.is_null())
            defaults.remove("korvessa.guest.approval");
        else
            defaults.set("korvessa.guest.approval", stored);
        EXPECT_EQ(GuestSession::approvalDefault(), expected) << stored.dump();
    }
    defaults.remove("korvessa.guest.approval");
}

} // namespace
} // namespace korvessa
