// The room service client and the speed test against the tests' guest service on loopback TLS, which makes its
// rooms on a private Janus gateway: what each call sends (method, path, headers, body,
// time-out), how each answer is read, and codes that would change a path.

#include "Korvessa/Guests/GuestRoomService.hpp"
#include "Korvessa/Guests/SpeedTest.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace korvessa;
using Room = GuestRoomService::Room;
using Failure = GuestRoomService::Failure;

namespace {

// Runs the real room client and speed test over TLS against a local service and checks both ends
// of each exchange. The room tests share one fixture, made once for the suite, and its request log
// grows from test to test, so each test notes the log's length at its start and looks only at what
// came later. The client's sender is wrapped to keep what went out, while the fixture tells what
// arrived. Answers come from the service itself or, for odd replies, from a script queued before
// the call. The service holds only a few open rooms, so tests close the real ones they open.
class GuestRoomServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without these programs the pointer stays null, and SetUp turns that into a skip of each
        // test.
        if (!test::haveProgram("janus") || !test::haveProgram("openssl")) return;
        // The service allows three open rooms at once; the test of the limit counts on this
        // number.
        fixture = new test::GuestServiceFixture(3);
    }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies use
        // the fixture without checking it.
        if (!fixture) GTEST_SKIP() << "janus or openssl missing";
        ASSERT_TRUE(fixture->ok()) << fixture->error();
        seenBefore = fixture->requests().size();
    }

    GuestServiceEndpoint endpoint() const {
        GuestServiceEndpoint e;
        e.serviceBase = fixture->hostBase();
        // Differs from the service's own address, so a join link built from the wrong base would
        // show.
        e.siteBase = "https://site.test";
        e.credentials = test::GuestServiceFixture::credentials;
        // Lets the client accept the certificate of the local service.
        e.extraCAFile = fixture->caFile();
        return e;
    }
    // Sends through the real client and keeps what went out.
    GuestRoomService service() {
        // The sender captures this, so the client must not outlive the test object.
        return GuestRoomService(endpoint(), [this](const HttpsRequest& r) {
            {
                // The lock covers only the list. It is released before the send, so a slow request
                // does not hold up a reader of the list.
                std::lock_guard hold(m);
                sent.push_back(r);
            }
            return Https::send(r);
        });
    }
    // The requests the service received since the test began.
    std::vector<nlohmann::json> received() const {
        auto all = fixture->requests();
        // Skips the entries of earlier tests: with 6 in the log at the start and 9 now, the last 3
        // are returned.
        return {all.begin() + static_cast<long>(seenBefore), all.end()};
    }
    static std::string header(const nlohmann::json& entry, const std::string& name) {
        for (const auto& pair : entry["headers"])
            if (pair[0] == name) return pair[1];
        return "<none>";
    }
    std::vector<HttpsRequest> sentNow() {
        // Returns a copy made under the lock, so the caller can read it freely.
        std::lock_guard hold(m);
        return sent;
    }

    static test::GuestServiceFixture* fixture;
    std::size_t seenBefore = 0;
    // Guards sent, which the sender fills and sentNow() copies.
    std::mutex m;
    std::vector<HttpsRequest> sent;
};

test::GuestServiceFixture* GuestRoomServiceTest::fixture = nullptr;

::testing::AssertionResult eventually(const std::function<bool()>& condition) {
    return test::eventually(condition, std::chrono::seconds(30));
}

} // namespace

TEST_F(GuestRoomServiceTest, ARoomLivesOnTheGatewayFromOpenToCloseAndEveryCallSendsItsRequest) {
    auto rooms = service();
    const auto opened = rooms.open();
    ASSERT_TRUE(std::holds_alternative<Room>(opened));
    const Room room = std::get<Room>(opened);
    EXPECT_FALSE(room.code.empty());
    // The shown code has a hyphen after the fifth character; the plain code is what goes into
    // paths and links.
    EXPECT_EQ(room.displayCode, room.code.substr(0, 5) + "-" + room.code.substr(5));
    EXPECT_EQ(room.joinURL, "https://site.test/join/" + room.code);  // the service sent none
    EXPECT_EQ(room.janusWS.rfind("ws://127.0.0.1:", 0), 0u);
    // The half must survive, so the time is not cut to a whole number.
    EXPECT_EQ(room.expiresAt, 1893456000.5);
    EXPECT_EQ(room.iceServers, nlohmann::json::array());
    // Asks the gateway itself, so a room that exists only in the service's answer would not pass.
    const auto onGateway = fixture->janusRooms();
    EXPECT_NE(std::find(onGateway.begin(), onGateway.end(), room.room), onGateway.end());

    // A guest knocks while approval is on, is listed, admitted, then removed.
    EXPECT_TRUE(rooms.setApproval(room.code, true));
    // The guest joins through the fixture and not through the client, so this request reaches the
    // service's log but not sent. 202 means the guest has to wait.
    EXPECT_EQ(fixture->join(room.code, "Ana", "0123456789abcdef").first, 202);
    const auto waiting = rooms.requests(room.code);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(*waiting, (std::vector<GuestRoomService::Request> {{"0123456789abcdef", "Ana"}}));
    EXPECT_TRUE(rooms.decide(room.code, "0123456789abcdef", true));
    // The same guest id asks again: once admitted, it gets 200 and the room.
    const auto [status, answer] = fixture->join(room.code, "Ana", "0123456789abcdef");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.value("room", ""), room.room);
    EXPECT_TRUE(rooms.kick(room.code, "g-01234567", "feed-1"));
    // After the kick the same id is refused, although it was admitted before.
    EXPECT_EQ(fixture->join(room.code, "Ana", "0123456789abcdef").first, 403);
    rooms.close(room.code);
    // close() gives no result to check, so the gateway's list is polled until the room has gone.
    EXPECT_TRUE(eventually([&] {
        const auto now = fixture->janusRooms();
        return std::find(now.begin(), now.end(), room.room) == now.end();
    }));

    // What went out, as the service saw it (the guest's own joins left out) and as it was sent.
    struct Expected {
        const char* method;
        std::string path;
        // None means that neither a body nor a Content-Type goes out.
        std::optional<nlohmann::json> body;
        int timeoutSeconds;
    };
    const std::string at = "/api/korvessa/host/rooms";
    const std::vector<Expected> expected {
        {"POST", at, std::nullopt, 15},
        {"PUT", at + "/" + room.code, nlohmann::json {{"approval", true}}, 10},
        {"GET", at + "/" + room.code + "/requests", std::nullopt, 10},
        {"POST", at + "/" + room.code + "/requests/0123456789abcdef", nlohmann::json {{"verdict", "admit"}}, 10},
        {"POST", at + "/" + room.code + "/kick", nlohmann::json {{"tag", "g-01234567"}, {"participant", "feed-1"}}, 10},
        {"DELETE", at + "/" + room.code, std::nullopt, 8},
    };
    std::vector<nlohmann::json> host;
    // Guests' joins have another path prefix and drop out here, which leaves the log in step with
    // sent.
    for (const auto& entry : received())
        if (entry["path"].get<std::string>().rfind("/api/korvessa/host", 0) == 0) host.push_back(entry);
    const auto out = sentNow();
    // Both sizes are asserted first, since the loop indexes the two lists side by side with the
    // table.
    ASSERT_EQ(host.size(), expected.size());
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(host[i]["method"], e.method);
        EXPECT_EQ(host[i]["path"], e.path);
        EXPECT_EQ(header(host[i], "Authorization"), std::string("Bearer ") + test::GuestServiceFixture::credentials);
        // Closing is the one call in the table that sends no Accept header.
        const bool isClose = std::string(e.method) == "DELETE";
        EXPECT_EQ(header(host[i], "Accept"), isClose ? "<none>" : "application/json");
        EXPECT_EQ(header(host[i], "Content-Type"), e.body ? "application/json" : "<none>");
        // dump() writes no spaces and sorts the keys, so the kick body must arrive as
        // {"participant":"feed-1","tag":"g-01234567"} although the table names the tag first.
        EXPECT_EQ(host[i]["body"], e.body ? e.body->dump() : "");  // compact
        EXPECT_EQ(out[i].timeout, std::chrono::seconds(e.timeoutSeconds));
    }
}

TEST_F(GuestRoomServiceTest, OpeningPastTheServicesLimitIsTooManyAndWrongCredentialsFail) {
    auto rooms = service();
    std::vector<Room> opened;
    // Starts as failed, so tooMany can only come from an actual answer.
    Failure last = Failure::failed;
    // One more than the service allows: three opens give rooms and the fourth gives the failure.
    for (int i = 0; i < 4; ++i) {
        const auto answer = rooms.open();
        if (const auto* room = std::get_if<Room>(&answer))
            opened.push_back(*room);
        else
            last = std::get<Failure>(answer);
    }
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(last, Failure::tooMany);
    // Closing frees the service's places again, and the gateway's rooms go with them.
    for (const auto& room : opened) rooms.close(room.code);
    // Waits until none of the three rooms is left on the gateway, not just the last one closed.
    EXPECT_TRUE(eventually([&] {
        const auto now = fixture->janusRooms();
        return std::none_of(opened.begin(), opened.end(), [&](const Room& r) {
            return std::find(now.begin(), now.end(), r.room) != now.end();
        });
    }));
    // Proves that the places were given back; without that, this open would be tooMany as well.
    const auto again = rooms.open();
    ASSERT_TRUE(std::holds_alternative<Room>(again));
    rooms.close(std::get<Room>(again).code);

    auto e = endpoint();
    // Refused credentials must be told apart from a full service: this is failed, not tooMany.
    e.credentials = "wrong";
    const auto refused = GuestRoomService(e).open();
    ASSERT_TRUE(std::holds_alternative<Failure>(refused));
    EXPECT_EQ(std::get<Failure>(refused), Failure::failed);
}

TEST_F(GuestRoomServiceTest, AnOpenAnswerIsARoomOnlyWhenEveryRequiredKeyIsThere) {
    // Holds just the keys an answer needs to become a room. Each case below changes or removes one
    // of them, or adds an optional one.
    const nlohmann::json good {{"ok", true}, {"code", "AB12"}, {"room", "r1"}, {"pin", "9"}, {"janus_ws", "wss://gw.test/ws"}, {"janus_token", "t"}};
    const auto with = [&](const char* key, nlohmann::json value) {
        auto j = good;
        // A discarded value is the mark for removing the key. Null would not do, as it is a JSON
        // value that an answer could carry.
        if (value.is_discarded())
            j.erase(key);
        else
            j[key] = std::move(value);
        return j;
    };
    const nlohmann::json gone = nlohmann::json::value_t::discarded;
    struct Case {
        const char* name;
        int status;
        nlohmann::json body;
        // A set value is the failure that open() must return.
        std::optional<Failure> failure;  // none: a room
        std::function<void(const Room&)> check;
    };
    // The status is judged before the body: a complete room with 429 is tooMany, and with 500 or
    // 201 it is failed. A wrong type in a required key loses the room, while an optional key is
    // more lenient: "soon" as the expiry gives 0 and the room still counts.
    const std::vector<Case> cases {
        {"whole", 200, good, std::nullopt, [](const Room& r) {
             // Four characters are too few for the hyphen, so the code is shown as it is.
             EXPECT_EQ(r.displayCode, "AB12");
             EXPECT_EQ(r.joinURL, "https://site.test/join/AB12");
             EXPECT_EQ(r.expiresAt, 0);
             EXPECT_EQ(r.iceServers, nlohmann::json::array());
         }},
        {"ok false", 200, with("ok", false), Failure::failed, {}},
        {"ok missing", 200, with("ok", gone), Failure::failed, {}},
        {"room as a number", 200, with("room", 1234), Failure::failed, {}},
        {"token missing", 200, with("janus_token", gone), Failure::failed, {}},
        {"429 whatever the body", 429, good, Failure::tooMany, {}},
        {"429 without a body", 429, "", Failure::tooMany, {}},
        {"500 with a room", 500, good, Failure::failed, {}},
        {"201 with a room", 201, good, Failure::failed, {}},
        {"not an object", 200, nlohmann::json::array({good}), Failure::failed, {}},
        {"expires as text", 200, with("expires_at", "soon"), std::nullopt, [](const Room& r) { EXPECT_EQ(r.expiresAt, 0); }},
        {"ice servers as they came", 200, with("ice_servers", {{"urls", "stun:x"}}), std::nullopt,
         [](const Room& r) { EXPECT_EQ(r.iceServers, (nlohmann::json {{"urls", "stun:x"}})); }},
        {"ice servers as a string", 200, with("ice_servers", "odd"), std::nullopt, [](const Room& r) { EXPECT_EQ(r.iceServers, "odd"); }},
        {"join link given", 200, with("join_url", "https://x.test/j/AB12"), std::nullopt,
         [](const Room& r) { EXPECT_EQ(r.joinURL, "https://x.test/j/AB12"); }},
        {"odd code in the made link", 200, with("code", "a/b?c"), std::nullopt,
         [](const Room& r) { EXPECT_EQ(r.joinURL, "https://site.test/join/a%2Fb%3Fc"); }},
        // The token and PIN would travel in the clear to another machine.
        {"plain ws to another machine", 200, with("janus_ws", "ws://192.0.2.7:8188/"), Failure::failed, {}},
        {"plain ws to this machine", 200, with("janus_ws", "ws://127.0.0.1:8188/"), std::nullopt, {}},
        {"not a gateway address", 200, with("janus_ws", "https://gw.test/"), Failure::failed, {}},
    };
    auto rooms = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queues one answer for the one open() that follows. A string body goes out as it stands,
        // so "" stays empty; dumping it would send two quotation marks. Other bodies are sent as
        // JSON text.
        fixture->script(nlohmann::json::array({{{"status", c.status}, {"body", c.body.is_string() ? c.body : nlohmann::json(c.body.dump())}}}));
        const auto opened = rooms.open();
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<Failure>(opened));
            EXPECT_EQ(std::get<Failure>(opened), *c.failure);
        } else {
            ASSERT_TRUE(std::holds_alternative<Room>(opened));
            // Cases without a check only require that a room comes back.
            if (c.check) c.check(std::get<Room>(opened));
        }
    }
}

TEST_F(GuestRoomServiceTest, OnlyStatus200CountsAndRequestListsAreReadEntryByEntry) {
    auto rooms = service();
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool yes;                                                         // setApproval, decide, kick
        // None means that no list could be read, which differs from an empty list: {"requests":[]}
        // says that nobody is waiting.
        std::optional<std::vector<GuestRoomService::Request>> requests;  // what requests() gives
    };
    // In the first case "a" is kept with its name and "b" with an empty one, while the entry with
    // the number 7 as id and the one with no id are dropped. So four entries give two requests. A
    // list of plain texts gives no list at all.
    const std::vector<Case> cases {
        {"200 with a list", 200, R"({"requests":[{"id":"a","name":"Ana"},{"id":"b"},{"id":7,"name":"x"},{"name":"y"}]})", true,
         std::vector<GuestRoomService::Request> {{"a", "Ana"}, {"b", ""}}},
        {"200 empty list", 200, R"({"requests":[]})", true, std::vector<GuestRoomService::Request> {}},
        {"200 without a list", 200, R"({"ok":true})", true, std::nullopt},
        {"200 with a list of texts", 200, R"({"requests":["a"]})", true, std::nullopt},
        {"204", 204, "", false, std::nullopt},
        {"404", 404, R"({"requests":[]})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json four = nlohmann::json::array();
        // One scripted answer for each of the four calls below. The numbers must match, or the
        // answers would slip into the next case.
        for (int i = 0; i < 4; ++i) four.push_back({{"status", c.status}, {"body", c.body}});
        fixture->script(four);
        // Even 204 counts as a no, though it is a success status in HTTP; only 200 gives true.
        EXPECT_EQ(rooms.setApproval("R1", true), c.yes);
        EXPECT_EQ(rooms.decide("R1", "a", false), c.yes);
        EXPECT_EQ(rooms.kick("R1", "t", "p"), c.yes);
        EXPECT_EQ(rooms.requests("R1"), c.requests);
    }
}

TEST_F(GuestRoomServiceTest, CodesAndIdsNeverChangeWhichPathIsAsked) {
    auto rooms = service();
    // These codes name no real rooms, so both answers are scripted; the test is about the path
    // that is asked.
    fixture->script(nlohmann::json::array({{{"status", 200}, {"body", "{}"}}, {{"status", 200}, {"body", "{}"}}}));
    rooms.setApproval("../../x y", false);
    rooms.decide("R1", "../kick?a=b", true);
    const auto seen = received();
    ASSERT_EQ(seen.size(), 2u);
    // The slashes become %2F and the space %20, so "../../x y" stays a single path segment and
    // cannot climb out of the rooms path. The dots may stay as they are.
    EXPECT_EQ(seen[0]["path"], "/api/korvessa/host/rooms/..%2F..%2Fx%20y");
    // The question mark and equals sign are escaped too; otherwise the rest of the id would be
    // taken as a query.
    EXPECT_EQ(seen[1]["path"], "/api/korvessa/host/rooms/R1/requests/..%2Fkick%3Fa%3Db");
    // An empty code names no room: nothing goes out.
    EXPECT_FALSE(rooms.setApproval("", true));
    EXPECT_FALSE(rooms.requests(""));
    rooms.close("");
    // Still the two requests from above, counted in the client's own sender, so the three calls
    // with an empty code stopped before sending.
    EXPECT_EQ(sentNow().size(), 2u);
}

TEST_F(GuestRoomServiceTest, TheEndpointComesFromTheSettingsAndTheCredentialsFromTheKeychain) {
    auto& defaults = UserDefaults::standard();
    // Stored first, as current() builds the endpoint from what the settings and the keychain hold
    // at the time of the call.
    defaults.set(GuestServiceEndpoint::serviceKey, fixture->hostBase());
    defaults.set(GuestServiceEndpoint::siteKey, "https://site.test");
    defaults.set(GuestServiceEndpoint::authorityKey, fixture->caFile());
    ASSERT_TRUE(Keychain::write(GuestServiceEndpoint::credentialsItem, test::GuestServiceFixture::credentials));
    const auto e = GuestServiceEndpoint::current();
    EXPECT_EQ(e.serviceBase, fixture->hostBase());
    EXPECT_EQ(e.credentials, test::GuestServiceFixture::credentials);
    // Searches all settings as one text, so the credentials would be found under whatever key they
    // had been stored.
    const auto dump = defaults.dictionaryRepresentation().dump();
    EXPECT_EQ(dump.find(test::GuestServiceFixture::credentials), std::string::npos);

    // A real open shows that the address, authority file and credentials read back work together.
    const auto opened = GuestRoomService(e).open();
    ASSERT_TRUE(std::holds_alternative<Room>(opened));
    GuestRoomService(e).close(std::get<Room>(opened).code);

    // Neither a plain http address nor a missing one gives a room. current() is called anew each
    // time, because e still holds the earlier values.
    defaults.set(GuestServiceEndpoint::serviceKey, "http://127.0.0.1:1/insecure");
    EXPECT_TRUE(std::holds_alternative<Failure>(GuestRoomService(GuestServiceEndpoint::current()).open()));
    defaults.remove(GuestServiceEndpoint::serviceKey);
    EXPECT_TRUE(std::holds_alternative<Failure>(GuestRoomService(GuestServiceEndpoint::current()).open()));
}

namespace {

// Reads the number after "bytes=", which is 6 characters long. stoll stops at the first character
// that is not a digit, so "down?bytes=600000&t=1" gives 600000. A URL without the parameter gives
// -1.
std::int64_t bytesAsked(const std::string& url) {
    const auto at = url.find("bytes=");
    return at == std::string::npos ? -1 : std::stoll(url.substr(at + 6));
}

} // namespace

TEST(SpeedTestService, FourTransfersGoOutInOrderAndGiveBothRates) {
    if (!test::haveProgram("janus") || !test::haveProgram("openssl")) GTEST_SKIP() << "janus or openssl missing";
    // Has a service of its own, so its log starts empty and the exact request counts below hold.
    test::GuestServiceFixture service;
    ASSERT_TRUE(service.ok()) << service.error();
    GuestServiceEndpoint e;
    e.speedTestBase = service.speedTestBase();
    e.extraCAFile = service.caFile();
    std::vector<HttpsRequest> sent;
    // The recording sender passes each request on to the real one, so the rates come from actual
    // transfers.
    const auto result = SpeedTest::run(e, nullptr, [&](const HttpsRequest& r) {
        sent.push_back(r);
        return Https::send(r);
    });
    ASSERT_TRUE(result);
    EXPECT_GT(result->up, 0);
    EXPECT_GT(result->down, 0);

    const auto seen = service.requests();
    // Must hold before the loop, which reads four entries by index.
    ASSERT_EQ(seen.size(), 4u);
    const auto header = [](const nlohmann::json& entry, const std::string& name) -> std::string {
        for (const auto& pair : entry["headers"])
            if (pair[0] == name) return pair[1];
        return "<none>";
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The first two transfers are downloads and the last two uploads; the checks below all
        // turn on this.
        const bool down = i < 2;
        const std::string path = seen[i]["path"];
        EXPECT_EQ(seen[i]["method"], down ? "GET" : "POST");
        EXPECT_EQ(path.rfind(down ? "/api/korvessa/speedtest/down?bytes=" : "/api/korvessa/speedtest/up", 0), 0u);
        // Only the downloads carry the extra t parameter.
        EXPECT_EQ(path.find("&t=") != std::string::npos, down);
        EXPECT_EQ(header(seen[i], "Accept"), "application/json");
        EXPECT_EQ(header(seen[i], "Content-Type"), down ? "<none>" : "application/octet-stream");
        EXPECT_EQ(seen[i].value("allZ", false), !down);
        EXPECT_EQ(sent[i].timeout, std::chrono::seconds(15));
        // A transfer has two limits: 15 seconds in all, and a shorter one for a stall.
        EXPECT_EQ(sent[i].stallTimeout, std::chrono::seconds(8));
    }
    // The first transfer of each direction has a fixed size: 600'000 bytes down, 300'000 up. The
    // second may differ from run to run, so only its bounds are checked.
    EXPECT_EQ(bytesAsked(seen[0]["path"]), 600'000);
    const auto second = bytesAsked(seen[1]["path"]);
    EXPECT_GE(second, 1'000'000);
    EXPECT_LE(second, 16'000'000);
    EXPECT_EQ(seen[2]["length"], 300'000);
    EXPECT_GE(seen[3]["length"].get<std::int64_t>(), 500'000);
    EXPECT_LE(seen[3]["length"].get<std::int64_t>(), 8'000'000);

    // A first download answered 200 with nothing in it ends the run after one request.
    service.script(nlohmann::json::array({{{"status", 200}, {"body", ""}}}));
    // An empty first download gives no result, even though its status is 200.
    EXPECT_FALSE(SpeedTest::run(e));
    // The four requests of the full run plus this single one; a run that went on after the empty
    // answer would have added more.
    EXPECT_EQ(service.requests().size(), 5u);
}
