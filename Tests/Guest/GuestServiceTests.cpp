// The entry request and the speed test through libcurl against the loopback TLS service.

#include "Guest/Sources/GuestService.hpp"
#include "Guest/Sources/JoinCode.hpp"
#include "ScriptedGuestService.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using Kind = GuestAnswer::Kind;

// Calls the blocking forms of the client's requests and compares their results with what a
// scripted service was told to answer. The first test walks a table of status codes and bodies,
// then inspects the requests the service recorded. The second covers failures before any answer
// arrives and the choice of address, where a failed connection may be retried but an unusable
// address ends the visit. The last runs the speed test against a live service and a dead port.
TEST(GuestService, EachAnswerOfTheServiceMapsToOneOutcome) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::ScriptedGuestService service(nlohmann::json::array({{202, ""}}));
    HttpsGuestService client({service.base, service.cert.string()});
    const std::string room = R"({"janus_ws":"wss://gw/ws","janus_token":"t","room":"r7","tag":"b"})";
    struct Case {
        int status;
        std::string body;
        Kind kind;
        GuestPhase end;
        bool unreachable;
    } cases[] = {
        {200, room, Kind::room, GuestPhase::failed, false},
        {200, "[1,2]", Kind::end, GuestPhase::failed, false},
        {200, "not json", Kind::end, GuestPhase::failed, false},
        {202, "", Kind::retry, GuestPhase::failed, false},
        {403, R"({"error":"banned"})", Kind::end, GuestPhase::banned, false},
        {403, R"({"error":"Banned"})", Kind::end, GuestPhase::denied, false},
        {403, R"({"error":"denied"})", Kind::end, GuestPhase::denied, false},
        {403, "", Kind::end, GuestPhase::denied, false},
        {404, "", Kind::end, GuestPhase::notFound, false},
        {429, "", Kind::end, GuestPhase::busy, false},
        {500, "", Kind::retry, GuestPhase::failed, true},
        {503, "{}", Kind::retry, GuestPhase::failed, true},
        {599, "", Kind::retry, GuestPhase::failed, true},
        {401, "", Kind::end, GuestPhase::failed, false},
        {418, "", Kind::end, GuestPhase::failed, false},
    };
    // Each row replaces the script, so one request meets exactly one answer. The error text is
    // compared exactly: a 403 with "banned" ends as banned, while "Banned" falls back to denied.
    for (const Case& c : cases) {
        service.setAnswers(nlohmann::json::array({{c.status, c.body}}));
        const GuestAnswer answer = client.requestEntryNow("ABCDEFGH", "Ayla");
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(answer.kind, c.kind);
        // Only the field that belongs to the outcome is compared; the others are filler in the
        // table. Both 202 and 500 give a retry, for example, but only 500 counts as unreachable.
        if (c.kind == Kind::end) {
            EXPECT_EQ(answer.end, c.end);
        } else if (c.kind == Kind::retry) {
            EXPECT_EQ(answer.unreachable, c.unreachable);
        } else {
            EXPECT_EQ(answer.room.value("room", ""), "r7");
        }
    }

    // Each request was a JSON POST of the code, the name and the stored device id.
    const auto requests = service.requests();
    // One request per row also shows that the client does not repeat a request by itself, even for
    // the retry outcomes. It guards the front() calls below as well.
    ASSERT_EQ(requests.size(), std::size(cases));
    const auto body = nlohmann::json::parse(requests.front()["body"].get<std::string>());
    EXPECT_EQ(requests.front()["path"], "/api/korvessa/guest/join");
    EXPECT_EQ(requests.front()["content_type"], "application/json");
    EXPECT_EQ(requests.front()["accept"], "application/json");
    EXPECT_EQ(body["code"], "ABCDEFGH");
    EXPECT_EQ(body["name"], "Ayla");
    EXPECT_EQ(body["gid"], JoinCode::deviceID());
    EXPECT_EQ(body["gid"].get<std::string>().size(), 36u);
}

TEST(GuestService, AServiceThatCannotBeReachedOrTrustedIsRetriedAndABadAddressFails) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::ScriptedGuestService service(nlohmann::json::array({{200, R"({"janus_ws":"w","janus_token":"t","room":"r"})"}}));

    // A certificate the client does not trust is a failed transport, never an answer.
    HttpsGuestService untrusted({service.base, ""});
    // The script would hand out a room, so a retry here means the exchange broke off before any
    // answer. The empty request log confirms that the code and name were not delivered.
    const GuestAnswer refused = untrusted.requestEntryNow("ABCDEFGH", "A");
    EXPECT_EQ(refused.kind, Kind::retry);
    EXPECT_TRUE(refused.unreachable);
    EXPECT_TRUE(service.requests().empty());

    // Nothing listening.
    HttpsGuestService closed({"https://127.0.0.1:1", service.cert.string()});
    EXPECT_EQ(closed.requestEntryNow("ABCDEFGH", "A").kind, Kind::retry);

    // No usable https origin: the visit fails at once, and nothing is sent in the clear.
    for (const char* address : {"", "http://127.0.0.1:8080", "https://", "https:///path", "https://u@host", "https://u@host/p",
                                "https://ho st", "ftp://h"}) {
        HttpsGuestService bad({address, service.cert.string()});
        const GuestAnswer answer = bad.requestEntryNow("ABCDEFGH", "A");
        // Asking again cannot mend an address, so the outcome is an end and not a retry, unlike
        // the closed port above.
        EXPECT_EQ(answer.kind, Kind::end) << address;
        EXPECT_EQ(answer.end, GuestPhase::failed) << address;
    }
    // The setting is read when no address is handed in; the host side keeps its room service's
    // path in it, of which only the origin counts here.
    for (const std::string& stored : {service.base + "/", service.base + "/api/korvessa/host", service.base + "?x#y"}) {
        // The setting is stored before the client is built. All three forms, with a slash, a path,
        // or a query and fragment, must reduce to the same origin.
        UserDefaults::standard().set(HttpsGuestService::addressKey, stored);
        HttpsGuestService fromSetting({"", service.cert.string()});
        EXPECT_EQ(fromSetting.baseAddress(), service.base) << stored;
        // The script's single answer serves all three requests, so each stored form is proven by a
        // real round trip and not just by its text.
        EXPECT_EQ(fromSetting.requestEntryNow("ABCDEFGH", "A").kind, Kind::room) << stored;
    }
    // The defaults are shared by the whole process, so a leftover address would reach later
    // clients that are given none.
    UserDefaults::standard().remove(HttpsGuestService::addressKey);
}

TEST(GuestService, TheSpeedTestMeasuresBothDirections) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::ScriptedGuestService service(nlohmann::json::array({{202, ""}}));
    HttpsGuestService client({service.base, service.cert.string()});
    const auto result = client.speedTestNow();
    // The result is optional, so it has to be checked before the fields are read.
    ASSERT_TRUE(result);
    // Loopback speed depends on the machine, so any positive figure passes.
    EXPECT_GT(result->upload, 0);
    EXPECT_GT(result->download, 0);
    HttpsGuestService nowhere({"https://127.0.0.1:1", service.cert.string()});
    // An unreachable service gives no result at all, which callers can tell apart from a measured
    // speed of zero.
    EXPECT_FALSE(nowhere.speedTestNow());
}

} // namespace
} // namespace korvessa
