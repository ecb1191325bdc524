// Join codes, the guest's own texts and logo, and the visit's phases on a driven clock.

#include "Guest/Sources/GuestStudio.hpp"
#include "Guest/Sources/GuestStudioView.hpp"
#include "Guest/Sources/GuestTexts.hpp"
#include "Guest/Sources/JoinCode.hpp"
#include "GuestFakes.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <mutex>

namespace korvessa {
namespace {

using test::DrivenVisit;
using P = GuestPhase;

// The three readers differ in how much they demand of the same text. joinCode needs a link with a
// usable code, code falls back to the trimmed text whatever it holds, and pastedCode takes a bare
// text only if it looks like a code. So "ab2z" comes back from code but not from pastedCode. A
// link's 25 letters are cut to 20, while 21 bare letters are not cut: code returns them whole and
// pastedCode refuses them. Length alone does not decide either, as the eight characters of
// "abcd0189" are refused when pasted.
TEST(JoinCode, CodesAreReadFromLinksTypedAndPastedText) {
    struct Case {
        std::string text;
        std::optional<std::string> link;   // joinCode
        std::string typed;                 // code
        std::optional<std::string> pasted;  // pastedCode
    } cases[] = {
        {"https://guest.example/join/abcDEF23", "abcDEF23", "abcDEF23", "abcDEF23"},
        {"https://guest.example/join/ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST",
         "ABCDEFGHIJKLMNOPQRST"},
        {"  Come on the show: https://x.example/join/room-2345 see you ", "room-2345", "room-2345", "room-2345"},
        {"  ab2z  ", std::nullopt, "ab2z", std::nullopt},
        {"\n\nabcd-2345\n", std::nullopt, "abcd-2345", "abcd-2345"},
        // Copied from a chat or a mail: no-break, narrow and ideographic spaces, a line separator.
        {"\u00A0abcd-2345\u00A0", std::nullopt, "abcd-2345", "abcd-2345"},
        {"\u202Fhttps://x.example/join/room-2345\u3000", "room-2345", "room-2345", "room-2345"},
        {"\u2009abcd-2345\u2028", std::nullopt, "abcd-2345", "abcd-2345"},
        {"abcd0189", std::nullopt, "abcd0189", std::nullopt},
        {"two words here", std::nullopt, "two words here", std::nullopt},
        {"https://x.example/join/short", std::nullopt, "https://x.example/join/short", std::nullopt},
        {"ABCDEFGHIJKLMNOPQRSTU", std::nullopt, "ABCDEFGHIJKLMNOPQRSTU", std::nullopt},
        {"   ", std::nullopt, "", std::nullopt},
        {"", std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JoinCode::joinCode(c.text), c.link);
        EXPECT_EQ(JoinCode::code(c.text), c.typed);
        EXPECT_EQ(JoinCode::pastedCode(c.text), c.pasted);
    }
}

// deviceID reads and writes the shared standard settings, so the test sets the stored id before a
// call and removes it at the end, leaving no made-up id for tests that run later.
TEST(JoinCode, TheDeviceIdIsRandomHexAndKeptOnceLongEnough) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set("korvessa.guest.id", "12345678901");  // 11: replaced
    const std::string made = JoinCode::deviceID();
    ASSERT_EQ(made.size(), 36u);
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The second call has to find what the first one stored; an id made anew on every call would
    // pass the length and hex checks above but fail here.
    EXPECT_EQ(JoinCode::deviceID(), made);
    defaults.remove("korvessa.guest.id");
    EXPECT_NE(JoinCode::deviceID(), made);
    defaults.set("korvessa.guest.id", "123456789012");  // 12: kept
    // Twelve characters are kept although a made id has 36, so the stored id is held to a minimum
    // length and not to the form of a new one.
    EXPECT_EQ(JoinCode::deviceID(), "123456789012");
    defaults.remove("korvessa.guest.id");
}

// A LANGUAGE that is set and not empty decides alone, and by its first entry: "en_GB:tr" gives
// English even with a Turkish LANG. An empty LANGUAGE counts as unset, so "" with "tr_TR" is
// Turkish. The comparison ignores case, as "TR_CY" shows.
TEST(GuestTexts, TheSystemLanguageChoosesTheTableAndUnknownKeysComeBack) {
    struct Case {
        const char* language;  // LANGUAGE, null: unset
        const char* lang;      // LANG
        bool turkish;
    } cases[] = {
        {nullptr, "tr_TR.UTF-8", true}, {nullptr, "TR_CY", true},        {"tr:en", "en_US.UTF-8", true},
        {"en_GB:tr", "tr_TR.UTF-8", false}, {"de", "tr_TR.UTF-8", false}, {"", "tr_TR", true},
        {nullptr, "de_DE.UTF-8", false}, {nullptr, "C", false},          {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " / " + (c.lang ? c.lang : "-"));
        // Both variables are set or unset for each row because the environment belongs to the
        // whole process, and a value left from the row before would decide this one.
        c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        EXPECT_EQ(guestTextsAreTurkish(), c.turkish);
        // The texts change between rows of one run, so L has to follow the environment as it is
        // now; a table chosen once at first use would fail from the first row that switches
        // language.
        EXPECT_EQ(L("phase.busy"), c.turkish ? "Oda dolu ya da meşgul. Birazdan tekrar dene."
                                             : "The room is full or busy. Try again in a moment.");
        EXPECT_EQ(L("guest.default"), c.turkish ? "Konuk" : "Guest");
    }
    // The checks below compare against English wording, so the environment left by the last row is
    // replaced with a known one.
    unsetenv("LANGUAGE");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(L("phase.bussy"), "phase.bussy");
    // Keys are matched with their case: "phase.busy" exists, yet "Phase.busy" is returned as it
    // came.
    EXPECT_EQ(L("Phase.busy"), "Phase.busy");
    // Settings are the desktop's here: no text sends the guest to another system's panels.
    for (const char* key : {"mic.silent", "phase.noAccess", "access.camera", "access.microphone", "studio.rooms.note"})
        EXPECT_EQ(L(key).find("System Settings"), std::string::npos) << key;
    // The guest's input is the studio's virtual microphone: the silence hint names it, not the desktop's input.
    EXPECT_NE(L("mic.silent").find("Korvessa virtual microphone"), std::string::npos);
    EXPECT_EQ(L("mic.silent").find("desktop"), std::string::npos);
}

TEST(GuestTexts, TheLogoIsTheCarriedPictureAtSixtyFourPoints) {
    const QImage& logo = GuestLogo::image();
    ASSERT_FALSE(logo.isNull());
    // The picture has 128 pixels a side and a device pixel ratio of 2, which gives the 64 points
    // checked next. Losing the ratio would draw the logo at twice its size.
    EXPECT_EQ(logo.size(), QSize(128, 128));
    EXPECT_EQ(logo.deviceIndependentSize(), QSizeF(64, 64));
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);       // rounded corner
    EXPECT_EQ(qAlpha(logo.pixel(64, 10)), 255);   // the tile
    EXPECT_EQ(&GuestLogo::image(), &logo);        // made once
}

// The first argument is in bits a second: divided by 8 and multiplied by 2.5 it gives the bytes to
// transfer, which are then held between the two bounds. For 8e6 that is 1,000,000 bytes a second
// and 2,500,000 bytes in all. A rate of 0 ends at the lower bound, so a transfer still has a size.
TEST(GuestService, MainTransfersLastTwoAndAHalfSecondsWithinTheirBounds) {
    EXPECT_EQ(speedTestBytes(1e6, 1'000'000, 16'000'000), 1'000'000);     // 312,500 raised
    EXPECT_EQ(speedTestBytes(100e6, 1'000'000, 16'000'000), 16'000'000);  // 31,250,000 cut
    EXPECT_EQ(speedTestBytes(8e6, 1'000'000, 16'000'000), 2'500'000);
    EXPECT_EQ(speedTestBytes(3.3e6, 500'000, 8'000'000), 1'031'250);
    EXPECT_EQ(speedTestBytes(0, 500'000, 8'000'000), 500'000);
}

TEST(GuestVisit, WaitingRoomThenAdmittedThenLive) {
    DrivenVisit v;
    // The spaces around both arguments are part of the test: the service must get the bare code
    // from the link and the trimmed name, and the trimmed name is also what is stored for next
    // time.
    v.client->join("  https://guest.example/join/abcDEF23 ", "  Ayla  ");
    EXPECT_EQ(v.client->phase(), P::connecting);
    v.clock->advance();
    ASSERT_EQ(v.service->open(), 1u);
    EXPECT_EQ(v.service->entries[0].code, "abcDEF23");
    EXPECT_EQ(v.service->entries[0].name, "Ayla");
    EXPECT_EQ(UserDefaults::standard().string("korvessa.guest.name"), "Ayla");
    EXPECT_TRUE(v.camera->running);
    EXPECT_TRUE(v.mic->running);

    // Three retry answers follow the first entry, so the visit has asked four times when it is let
    // in. The 2.49 and 0.01 second steps pin the waiting room's pause to 2.5 seconds from both
    // sides.
    for (int i = 0; i < 3; ++i) {
        v.service->answer(GuestAnswer::retryAnswer(false));
        EXPECT_EQ(v.client->phase(), P::waiting);
        v.clock->advance(2.49);
        EXPECT_EQ(v.service->open(), 0u) << "asked again too early";
        v.clock->advance(0.01);
        ASSERT_EQ(v.service->open(), 1u);
    }
    EXPECT_DOUBLE_EQ(v.service->entries[3].at - v.service->entries[2].at, 2.5);
    v.service->answer(DrivenVisit::room());
    // Being let in is not yet being live: the phase goes back to connecting until the link reports
    // Live or a program picture arrives.
    EXPECT_EQ(v.client->phase(), P::connecting);
    ASSERT_EQ(v.links.size(), 1u);
    auto& link = *v.links[0];
    EXPECT_TRUE(link.started);
    EXPECT_EQ(link.room.room, "r1");
    EXPECT_EQ(link.tag, "t9");
    EXPECT_EQ(link.maxBitrate, 20'000'000);
    EXPECT_EQ(link.fps, 30);
    EXPECT_EQ(link.formats, "1920x1080@30");
    EXPECT_EQ(link.speed, (std::pair<std::int32_t, std::int32_t> {3'200'000, 16'000'000}));
    // The monitor state is reported through the control queue, so the queue is flushed before the
    // link is asked what it last received.
    v.client->flushControlQueue();
    EXPECT_EQ(link.lastMonitor(), (std::pair {1, 1}));

    // The first program picture makes the visit live before the link says so.
    link.events()->onProgramPicture(PixelBuffer::create(64, 36, PixelFormat::bgra), 9000);
    // The picture has been handed over, but the client's state does not change until the clock
    // runs. The same check after advance() shows the difference.
    EXPECT_FALSE(v.client->hostPictureSeen());
    v.clock->advance();
    EXPECT_EQ(v.client->phase(), P::live);
    EXPECT_TRUE(v.client->hostPictureSeen());
    EXPECT_EQ(v.client->screen().shownCount(), 1u);
    EXPECT_EQ(link.programFrames.load(), 1);
    // The picture has already made the visit live, so the link's own Live must not add a phase;
    // the list below would otherwise end in live twice.
    v.state(KVLinkState::Live);
    EXPECT_EQ(v.phases, (std::vector {P::connecting, P::waiting, P::connecting, P::live}));

    // Joining again during the visit does nothing.
    v.client->join("zzzzzzzz", "B");
    // Ten seconds leave room for a second visit to show itself. The count of four entries below is
    // still that of the first join and its three retries.
    v.clock->advance(10);
    EXPECT_EQ(v.client->phase(), P::live);
    EXPECT_EQ(v.service->entries.size(), 4u);

    v.client->leave();
    EXPECT_EQ(v.client->phase(), P::idle);
    EXPECT_TRUE(link.stopped);
    EXPECT_FALSE(v.camera->running);
    EXPECT_FALSE(v.mic->running);
    // Leaving by the guest's own choice does not ask for attention, unlike being kicked or finding
    // the room closed.
    EXPECT_EQ(v.attention, 0);
}

// The link's setup leaves its whole trace in the log, in order, as support compares it.
TEST(GuestVisit, TheLinkSetupLogsEachStep) {
    // The lock keeps the list whole if a message is logged from another thread while this one
    // reads or adds lines.
    std::mutex lock;
    std::vector<std::string> lines;
    SystemLog::setObserver([&](std::string_view message) {
        const std::string_view prefix = "Korvessa Guest: ";
        if (message.substr(0, prefix.size()) != prefix) return;
        std::lock_guard guard(lock);
        lines.emplace_back(message.substr(prefix.size()));
    });
    DrivenVisit v;
    v.client->join("abcDEF23", "Ayla");
    v.clock->advance();
    ASSERT_EQ(v.service->open(), 1u);
    v.service->answer(DrivenVisit::room());
    ASSERT_EQ(v.links.size(), 1u);
    // The observer is taken off before leave(), so what leaving logs does not reach the list.
    SystemLog::setObserver({});
    v.client->leave();

    // The order is part of the check. The closure lines stand before "link configured" and "link
    // start requested", so a callback set up after the start would show here, as would a monitor
    // state sent before the link runs.
    const std::vector<std::string> expected = {
        "link created",        "link reset",           "link muted",          "link monitor skipped before start",
        "camera formats",      "camera formats set",   "format list closure", "host request closure",
        "orientation closure", "state closure",        "picture closure",     "network closure",
        "return audio closure", "link configured",     "link start requested"};
    std::lock_guard guard(lock);
    // Lines logged earlier in the visit are passed over, and the resize below drops those after
    // the fifteen expected ones, so other log lines may be added before or after the setup but not
    // within it.
    const auto first = std::find(lines.begin(), lines.end(), "link created");
    ASSERT_NE(first, lines.end());
    std::vector<std::string> setup(first, lines.end());
    // The size is checked first because resize would fill a short list with empty strings and hide
    // how many lines were really logged.
    ASSERT_GE(setup.size(), expected.size());
    setup.resize(expected.size());
    EXPECT_EQ(setup, expected);
}

// The same answer can mean two things. Denied before the visit was live is a refusal, but after a
// lost link it means the host removed the guest, so it becomes kicked and asks for attention. Not
// found turns into closed in the same way, while busy stays busy and asks for none.
TEST(GuestVisit, EachEndingAnswerEndsTheVisitInItsPhase) {
    struct Case {
        GuestAnswer answer;
        bool afterLive;
        GuestPhase phase;
        int attention;
    } cases[] = {
        {GuestAnswer::endAnswer(P::denied), false, P::denied, 0},
        {GuestAnswer::endAnswer(P::banned), false, P::banned, 0},
        {GuestAnswer::endAnswer(P::notFound), false, P::notFound, 0},
        {GuestAnswer::endAnswer(P::busy), false, P::busy, 0},
        {GuestAnswer::endAnswer(P::failed), false, P::failed, 0},
        {GuestAnswer::roomAnswer({{"janus_ws", "w"}, {"room", "r"}}), false, P::failed, 0},  // no token
        {GuestAnswer::endAnswer(P::denied), true, P::kicked, 1},
        {GuestAnswer::endAnswer(P::banned), true, P::kicked, 1},
        {GuestAnswer::endAnswer(P::notFound), true, P::closed, 1},
        {GuestAnswer::endAnswer(P::busy), true, P::busy, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(phaseName(c.phase)) + (c.afterLive ? " after live" : ""));
        DrivenVisit v;
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        // To be asked for entry a second time, a visit has to go live and lose its link. The new
        // entry is open without the clock moving, and the row's answer then goes to that one.
        if (c.afterLive) {
            v.service->answer(DrivenVisit::room());
            v.state(KVLinkState::Live);
            v.state(KVLinkState::Lost);
            EXPECT_EQ(v.client->phase(), P::reconnecting);
            EXPECT_TRUE(v.links[0]->stopped);
            EXPECT_TRUE(v.camera->running) << "a lost link keeps the camera";
            ASSERT_EQ(v.service->open(), 1u) << "a lost link asks for entry again";
        }
        v.service->answer(c.answer);
        EXPECT_EQ(v.client->phase(), c.phase);
        EXPECT_EQ(v.attention, c.attention);
        EXPECT_FALSE(v.camera->running);
        EXPECT_FALSE(v.mic->running);
        EXPECT_FALSE(v.client->hasLink());
        // Thirty seconds is well past both the 2.5 second pause of the waiting room and the 3
        // second pause after a failure, so a retry still pending would show up.
        v.clock->advance(30);
        EXPECT_EQ(v.service->open(), 0u) << "a final phase asks nothing more";
    }
}

// A link that ran and is lost asks for entry again at once; one lost before it got in (a
// gateway still down, a room it lost and the host has yet to make again) waits 3 s each time,
// and gets in once the gateway lets it.
TEST(GuestVisit, ALinkLostBeforeItGotInIsTriedAgainEveryThreeSeconds) {
    DrivenVisit v;
    v.client->join("abcdefgh", "A");
    v.clock->advance();
    v.service->answer(DrivenVisit::room());
    v.state(KVLinkState::Live);
    v.state(KVLinkState::Lost);
    ASSERT_EQ(v.service->open(), 1u) << "a link that ran is asked for again at once";
    // These links are lost without having reported Live, which is what brings the pause. The first
    // link is already in the list, so attempt 1 expects two links and attempt 3 expects four.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        v.service->answer(DrivenVisit::room());
        ASSERT_EQ(v.links.size(), std::size_t(attempt + 1));
        v.state(KVLinkState::Lost);
        EXPECT_EQ(v.client->phase(), P::reconnecting);
        v.clock->advance(2.9);
        EXPECT_EQ(v.service->open(), 0u) << "asked again before the pause";
        v.clock->advance(0.1);
        ASSERT_EQ(v.service->open(), 1u);
    }
    v.service->answer(DrivenVisit::room());
    v.state(KVLinkState::Live);
    EXPECT_EQ(v.client->phase(), P::live);
    // Leaving in a pause ends it: nothing is asked afterwards.
    v.state(KVLinkState::Lost);
    // The loss above came after Live and was asked for again at once; this second link is lost
    // before Live, so leave() falls into the 3 second pause.
    v.service->answer(DrivenVisit::room());
    v.state(KVLinkState::Lost);
    v.client->leave();
    v.clock->advance(10);
    EXPECT_EQ(v.service->open(), 0u);
    EXPECT_EQ(v.client->phase(), P::idle);
}

TEST(GuestVisit, AnUnreachableServiceIsAskedEveryThreeSecondsAndTheLinkEndsTheVisit) {
    DrivenVisit v;
    v.client->join("abcdefgh", "A");
    v.clock->advance();
    // The flag tells the two retries apart: true gives reconnecting and a 3 second pause, false
    // gives waiting and 2.5 seconds.
    v.service->answer(GuestAnswer::retryAnswer(true));
    EXPECT_EQ(v.client->phase(), P::reconnecting);
    v.clock->advance(2.9);
    EXPECT_EQ(v.service->open(), 0u);
    v.clock->advance(0.1);
    ASSERT_EQ(v.service->open(), 1u);
    v.service->answer(DrivenVisit::room());
    // The link may end the visit before it was ever live; the phase goes straight from connecting
    // to kicked.
    v.state(KVLinkState::Kicked);
    EXPECT_EQ(v.client->phase(), P::kicked);
    EXPECT_EQ(v.attention, 1);
    EXPECT_FALSE(v.camera->running);

    // From a final phase a new join starts a new visit; the room closing ends it too.
    v.client->join("abcdefgh", "A");
    v.clock->advance();
    EXPECT_EQ(v.service->speedTests, 1) << "a reading under 600 s is reused";
    v.service->answer(DrivenVisit::room());
    v.state(KVLinkState::Closed);
    EXPECT_EQ(v.client->phase(), P::closed);
    // The count runs on across visits of one client: one for the kick and one for the closed room.
    EXPECT_EQ(v.attention, 2);
}

// A visit starts in a fixed order: speed test, camera, microphone, entry. Each block leaves at a
// different point of it and then delivers the result that was still due. The blocks use their own
// DrivenVisit so that counts of starts and entries begin at zero.
TEST(GuestVisit, ResultsThatArriveAfterTheVisitChangeNothing) {
    // The speed test of a visit left meanwhile.
    {
        DrivenVisit v;
        // With no result prepared, the speed test stays open until answerSpeedTest, which lets the
        // guest leave in between. The camera waits for the test, so its count of starts must stay
        // 0.
        v.service->speedResult.reset();
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        v.client->leave();
        v.service->answerSpeedTest(SpeedTestResult {1e6, 1e6});
        v.clock->advance(10);
        EXPECT_EQ(v.client->phase(), P::idle);
        EXPECT_FALSE(v.client->speedTestReading());
        EXPECT_EQ(v.camera->starts, 0);
    }
    // An entry answer, a waiting room's retry and a link's state after leave.
    {
        DrivenVisit v;
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        v.service->answer(GuestAnswer::retryAnswer(false));
        v.client->leave();
        v.clock->advance(10);
        EXPECT_EQ(v.service->entries.size(), 1u) << "the waiting loop ended with the visit";
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        ASSERT_EQ(v.service->open(), 1u);
        v.service->answer(DrivenVisit::room());
        // The events object is kept past leave() to play a link that still reports afterwards.
        // Taken seriously, its Kicked would change the phase and raise the attention count, and
        // its picture would mark the host as seen.
        auto oldEvents = v.links[0]->events();
        v.client->leave();
        oldEvents->onState(KVLinkState::Kicked);
        oldEvents->onProgramPicture(PixelBuffer::create(16, 16, PixelFormat::bgra), 0);
        v.clock->advance();
        EXPECT_EQ(v.client->phase(), P::idle);
        EXPECT_FALSE(v.client->hostPictureSeen());
        EXPECT_EQ(v.attention, 0);
    }
    // A camera and a microphone whose start completes after leave are stopped at once.
    {
        DrivenVisit v;
        v.camera->autoStart = false;
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        v.client->leave();
        // The camera reports success after the visit has ended. It must be stopped then, or it
        // would go on running with no visit to stop it, and the microphone, next in the order,
        // must not be started.
        v.camera->complete(*v.clock, true);
        EXPECT_FALSE(v.camera->running);
        EXPECT_EQ(v.mic->starts, 0);
    }
    {
        DrivenVisit v;
        v.mic->autoStart = false;
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        v.client->leave();
        v.mic->complete(*v.clock, true);
        EXPECT_FALSE(v.mic->running);
        // Entry is asked for after the microphone has started, so a visit left during that start
        // has not reached the service at all.
        EXPECT_EQ(v.service->entries.size(), 0u);
    }
    // A picture of a link replaced after a loss.
    {
        DrivenVisit v;
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        v.service->answer(DrivenVisit::room());
        auto first = v.links[0]->events();
        v.state(KVLinkState::Lost);
        // The first link was lost before Live, so the 3 seconds must pass before there is an entry
        // to answer and a second link to make.
        v.clock->advance(3);
        v.service->answer(DrivenVisit::room());
        first->onProgramPicture(PixelBuffer::create(16, 16, PixelFormat::bgra), 0);
        v.clock->advance();
        // A picture from the current link would have made the visit live; one from the replaced
        // link must leave it connecting.
        EXPECT_EQ(v.client->phase(), P::connecting);
        EXPECT_FALSE(v.client->hostPictureSeen());
    }
}

// The two devices weigh differently. Without a microphone the visit ends in noAccess, the camera
// already started is stopped and no entry is asked for. Without a camera the visit goes on with
// sound.
TEST(GuestVisit, DevicesThatFailToStart) {
    DrivenVisit v;
    v.mic->startsOK = false;
    v.client->join("abcdefgh", "A");
    v.clock->advance();
    EXPECT_EQ(v.client->phase(), P::noAccess);
    EXPECT_EQ(v.client->noAccessDetail(), "microphone device: KorvessaVirtualMicrophone is missing");
    EXPECT_EQ(v.camera->stops, 1);
    EXPECT_EQ(v.service->entries.size(), 0u);

    DrivenVisit sound;
    sound.camera->startsOK = false;
    sound.client->join("abcdefgh", "A");
    sound.clock->advance();
    EXPECT_TRUE(sound.client->cameraMissing());
    EXPECT_FALSE(sound.client->camOn());
    sound.service->answer(DrivenVisit::room());
    EXPECT_TRUE(sound.links[0]->videoMuted) << "sound only: the host gets black";
    sound.camera->startsOK = true;
    // Retrying works within the running visit: the same link has its video unmuted once the camera
    // starts, with no new entry or link.
    sound.client->retryCamera();
    sound.clock->advance();
    EXPECT_FALSE(sound.client->cameraMissing());
    EXPECT_TRUE(sound.client->camOn());
    EXPECT_FALSE(sound.links[0]->videoMuted);
}

TEST(GuestVisit, TheHostMaySwitchOffAndOnlyRestoreWhatItSwitchedOff) {
    DrivenVisit v;
    v.client->join("abcdefgh", "A");
    v.clock->advance();
    v.service->answer(DrivenVisit::room());
    auto& link = *v.links[0];
    // In a wish, 0 is off, 1 is on and -1 leaves that side alone. The clock delivers the wish to
    // the client and the flush passes the client's report back to the link, so both are needed
    // before the checks.
    auto wish = [&](int m, int s) {
        link.events()->onHostMonitor(m, s);
        v.clock->advance();
        v.client->flushControlQueue();
    };
    struct Step {
        const char* what;
        int mic, speakers;  // the wish, or -2: the guest's own toggle of the microphone
        bool micOn, speakersOn;
    } steps[] = {
        {"microphone left, speakers off", -1, 0, true, false},
        {"both on again", 1, 1, true, true},
        {"microphone off", 0, -1, false, true},
        {"microphone on again", 1, -1, true, true},
        {"the guest mutes", -2, -1, false, true},
        {"a wish cannot lift the guest's mute", 1, 1, false, true},
        {"a further off changes nothing", 0, -1, false, true},
    };
    // The steps share one visit, and each starts from the state the one before left. A wish for
    // the microphone lifts the host's own mute in the fourth step, but not the guest's mute in the
    // sixth, though the wish is the same 1.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.mic == -2) {
            v.client->setMicOn(false);
            v.client->flushControlQueue();
        } else {
            wish(s.mic, s.speakers);
        }
        EXPECT_EQ(v.client->micOn(), s.micOn);
        EXPECT_EQ(v.client->speakersOn(), s.speakersOn);
        EXPECT_EQ(link.audioMuted, !s.micOn);
        EXPECT_EQ(v.audio->outputMuted, !s.speakersOn);
        // The report carries the state the guest really has, not the wish: after the refused wish
        // of 1 and 1 it is 0 and 1.
        EXPECT_EQ(link.lastMonitor(), (std::pair {s.micOn ? 1 : 0, s.speakersOn ? 1 : 0})) << "reported back";
    }
}

TEST(GuestVisit, NamesAreTrimmedCutAndDefaulted) {
    // The name used for a blank entry comes from the text table, so the language is fixed before
    // "Guest" is expected.
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    struct Case {
        std::string typed, sent;
    } cases[] = {
        {" \t ", "Guest"},
        {std::string(60, 'n'), std::string(40, 'n')},
        {"\tDeniz Ö.\t", "Deniz Ö."},
        {std::string(39, 'a') + "e\u0301xyz", std::string(39, 'a') + "e\u0301"},
    };
    for (const Case& c : cases) {
        DrivenVisit v;
        v.client->join("abcdefgh", c.typed);
        v.clock->advance();
        ASSERT_EQ(v.service->entries.size(), 1u);
        // The limit of 40 counts characters as they are seen. In the last row 39 letters and an e
        // with its combining accent are 41 code points, yet they are kept whole and the cut falls
        // before the x; counting code points would strip the accent.
        EXPECT_EQ(v.service->entries[0].name, c.sent);
        EXPECT_EQ(UserDefaults::standard().string("korvessa.guest.name"), c.sent);
    }
    DrivenVisit v;
    // Without a code there is nothing to join, so the call leaves the client idle.
    v.client->join("   ", "A");
    EXPECT_EQ(v.client->phase(), P::idle);
}

TEST(GuestVisit, TheStatusFollowsThePhaseAndTheMicrophonesFailure) {
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    struct Case {
        std::string failure;
        const char* key;
    } cases[] = {
        {"camera permission: denied", "access.camera"},
        {"microphone permission: denied", "access.microphone"},
        {"microphone device: missing", "studio.mic.missing"},
        {"engine start: no stream", "access.audio"},
        {"Engine start: no stream", "phase.noAccess"},
        {"", "phase.noAccess"},
    };
    // The text is chosen by how the failure begins, with case: "engine start" has its own message,
    // but "Engine start" and an empty failure fall back to the general one.
    for (const Case& c : cases) {
        DrivenVisit v;
        v.mic->startsOK = false;
        v.mic->failure = c.failure;
        v.client->join("abcdefgh", "A");
        v.clock->advance();
        ASSERT_EQ(v.client->phase(), P::noAccess);
        EXPECT_EQ(statusText(*v.client), L(c.key)) << c.failure;
    }
    DrivenVisit v;
    EXPECT_EQ(statusText(*v.client), L("studio.idle"));
    v.client->join("abcdefgh", "A");
    EXPECT_EQ(statusText(*v.client), L("phase.connecting"));
    v.clock->advance();
    v.service->answer(GuestAnswer::retryAnswer(false));
    EXPECT_EQ(statusText(*v.client), L("phase.waiting"));
    v.clock->advance(2.5);
    v.service->answer(DrivenVisit::room());
    v.state(KVLinkState::Live);
    // Live without a picture has its own text. Once the first picture is in, the status is empty,
    // unless the host has no free slot.
    EXPECT_EQ(statusText(*v.client), L("phase.live.wait"));
    v.links[0]->events()->onProgramPicture(PixelBuffer::create(16, 16, PixelFormat::bgra), 0);
    v.clock->advance();
    EXPECT_EQ(statusText(*v.client), "");
    // Let in while the host's slots are all taken: the guest is told, until a slot is free.
    v.links[0]->events()->onHostSlot(true);
    v.clock->advance();
    EXPECT_EQ(statusText(*v.client), L("phase.live.slot"));
    v.links[0]->events()->onHostSlot(false);
    v.clock->advance();
    EXPECT_EQ(statusText(*v.client), "");
    // The slot is reported as taken once more so that the loss has something to clear; otherwise
    // the last check would pass on a flag that was already off.
    v.links[0]->events()->onHostSlot(true);
    v.clock->advance();
    v.state(KVLinkState::Lost);
    EXPECT_EQ(statusText(*v.client), L("phase.reconnecting"));
    EXPECT_FALSE(v.client->waitingForSlot()) << "a new link starts with a slot to be found";
}

TEST(GuestWindowParts, TheMeterAndItsReadout) {
    struct Case {
        float level;
        bool micOn;
        double fraction;
        QColor colour;
        const char* readout;
    } cases[] = {
        {-2, true, 58.0 / 60, QColor(255, 69, 58), "-2 dB"},
        {-3, true, 57.0 / 60, QColor(255, 214, 10), "-3 dB"},
        {-12, true, 48.0 / 60, QColor(48, 209, 88), "-12 dB"},
        {-60, true, 0, QColor(48, 209, 88), "-60 dB"},
        {3, true, 1, QColor(255, 69, 58), "3 dB"},
        {-88.6f, true, 0, QColor(48, 209, 88), "-89 dB"},
        {-89, true, 0, QColor(48, 209, 88), "-∞ dB"},
        {-20, false, 40.0 / 60, QColor(48, 209, 88), "-∞ dB"},
    };
    // The bar fills by (level + 60) / 60, held between 0 and 1: -12 gives 48 / 60 and 3 gives 1.
    // The readout has its own floor, tested before rounding: -88.6 is shown as -89, while -89
    // itself is shown as minus infinity. A muted microphone changes the readout but not the bar.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(GuestMeter::fraction(c.level), c.fraction) << c.level;
        EXPECT_EQ(GuestMeter::colour(c.level), c.colour) << c.level;
        EXPECT_EQ(levelReadout(c.micOn, c.level).toStdString(), c.readout) << c.level;
    }
}

TEST(GuestVisit, TheNetworkLogStartsAgainPastItsLimit) {
    const auto file = Paths::cacheDir() / "network.log";
    std::filesystem::create_directories(file.parent_path());
    // The file starts 4 bytes below the limit of 262,144, so one more line is sure to cross it.
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before writeGuestStats looks at it.
    std::ofstream(file) << std::string(262'140, 'x');
    writeGuestStats("first");
    EXPECT_GT(std::filesystem::file_size(file), 262'144u) << "the line that crosses the limit is still written";
    // The size is judged before a line is written: the first call found the file under the limit
    // and added to it, this one finds it over and begins again. Under 200 bytes in the check below
    // means that the filling is gone.
    writeGuestStats("second");
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_LT(all.size(), 200u);
    EXPECT_NE(all.find(" Korvessa Guest: second\n"), std::string::npos);
}

} // namespace
} // namespace korvessa
