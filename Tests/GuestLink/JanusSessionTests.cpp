// The session's protocol logic against a scripted transport: the malformed and out-of-order
// messages a real gateway does not send on demand.

#include "GuestLink/JanusSession.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using nlohmann::json;
using janus::Session;

// What the test and the scripted transport share. The session owns the transport, so the record is
// held by shared_ptr on both sides and can still be read whatever becomes of the transport.
struct Wire {
    std::mutex mutex;  // the ticker thread sends too
    // Not owned: it points into the session's transport and is set by that transport's
    // constructor.
    janus::Transport* transport = nullptr;
    std::string url, protocol;
    std::vector<json> sent;
    bool closed = false;
};

struct ScriptedTransport final : janus::Transport {
    // The parameter has been moved from by the time the body runs, so the body must go through
    // this->wire to reach the member.
    explicit ScriptedTransport(std::shared_ptr<Wire> wire) : wire(std::move(wire)) { this->wire->transport = this; }
    // Opening only records its arguments. The test calls onOpen, onText and onClose itself, which
    // makes each step happen on the test's thread and in a chosen order.
    void open(const std::string& url, const std::string& protocol) override {
        wire->url = url;
        wire->protocol = protocol;
    }
    // Parsing throws on text that is not JSON, so a badly formed request from the session cannot
    // pass unnoticed.
    void send(const std::string& text) override {
        std::lock_guard lock(wire->mutex);
        wire->sent.push_back(json::parse(text));
    }
    // Does not call onClose, just as the real transport does not report a close that was asked
    // for.
    void close() override { wire->closed = true; }
    std::shared_ptr<Wire> wire;
};

// A session that has connected with gateway session id 9001.
struct Connected {
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::shared_ptr<Session> session;
    // Neither a success, which is the empty string, nor a real error, so a callback that never ran
    // can be told apart.
    std::string connectError = "unset";

    // With reply set to false the create request stays unanswered, which leaves the session
    // between an open socket and a gateway session id.
    explicit Connected(bool reply = true) {
        janus::Config config;
        config.ws = "ws://127.0.0.1:8188/";
        config.token = "tok";
        session = Session::create(std::make_unique<ScriptedTransport>(wire), config);
        session->connect([this](const std::string& error) { connectError = error; });
        wire->transport->onOpen();
        if (reply)
            answer({{"janus", "success"}, {"data", {{"id", 9001}}}});
    }
    // Answers the latest request with the given message.
    void answer(json message) {
        // The transaction is what ties a reply to its request. It is copied from the last message
        // sent, so answer() must be called before anything else goes out; several answers in a row
        // all go to the same request.
        message["transaction"] = wire->sent.back()["transaction"];
        deliver(message);
    }
    // Delivers a message as it stands, for events that belong to no request or to one that is not
    // the latest.
    void deliver(const json& message) { wire->transport->onText(message.dump()); }
};

TEST(JanusSession, RequestsCarryTheirIdentifiersAndFailAtOnceWhenNotConnected) {
    Connected c(false);
    EXPECT_EQ(c.wire->protocol, "janus-protocol");
    ASSERT_EQ(c.wire->sent.size(), 1u);
    EXPECT_EQ(c.wire->sent[0]["janus"], "create");
    EXPECT_FALSE(c.wire->sent[0].contains("session_id"));

    std::string attachError;
    // The callback runs inside the call, and nothing goes out: the wire still holds only the
    // create request.
    c.session->attach("janus.plugin.videoroom", [&](const std::string&, const std::string& e) { attachError = e; });
    EXPECT_EQ(attachError, "closed") << "before the create reply";
    EXPECT_EQ(c.wire->sent.size(), 1u);

    // The refused attach was never sent, so the latest request is still the create and answer()
    // finds the right transaction.
    c.answer({{"janus", "success"}, {"data", {{"id", 9001}}}});
    EXPECT_EQ(c.connectError, "");
    std::string handle;
    c.session->attach("janus.plugin.videoroom", [&](const std::string& h, const std::string&) { handle = h; });
    // A reference into the vector, which the next send may reallocate. Its last use is the copy of
    // the transaction, before anything more is sent.
    const json& attach = c.wire->sent.back();
    EXPECT_EQ(attach["session_id"], 9001);
    EXPECT_EQ(attach["token"], "tok");
    EXPECT_EQ(attach["plugin"], "janus.plugin.videoroom");
    const std::string transaction = attach["transaction"];
    EXPECT_EQ(transaction.size(), 12u);
    EXPECT_EQ(transaction.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    c.answer({{"janus", "success"}, {"data", {{"id", 77}}}});
    EXPECT_EQ(handle, "77");
    // Both the jsep and the callback may be null; a null jsep is left out of the message
    // altogether.
    c.session->message(handle, {{"request", "list"}}, nullptr, nullptr);
    EXPECT_EQ(c.wire->sent.back()["handle_id"], 77) << "the handle goes back as a number";
    EXPECT_FALSE(c.wire->sent.back().contains("jsep"));

    c.session->close();
    // Closing twice is allowed, and the count below shows that only the first close sends a
    // destroy.
    c.session->close();
    ASSERT_EQ(c.wire->sent.back()["janus"], "destroy");
    EXPECT_EQ(c.wire->sent.back()["session_id"], 9001);
    EXPECT_EQ(std::count_if(c.wire->sent.begin(), c.wire->sent.end(), [](const json& m) { return m["janus"] == "destroy"; }), 1);
    EXPECT_TRUE(c.wire->closed);
    std::string after;
    c.session->message(handle, json::object(), nullptr, [&](const json&, const std::string& e) { after = e; });
    EXPECT_EQ(after, "closed");

    // Closed before the create reply there is no id to destroy, so the create remains the only
    // message.
    Connected early(false);
    early.session->close();
    EXPECT_EQ(early.wire->sent.size(), 1u) << "no destroy before the session exists";
}

TEST(JanusSession, RepliesFindTheirRequestAndEventsTheirSink) {
    Connected c;
    std::vector<std::string> seen;
    Session::Sink sink;
    sink.onEvent = [&](const json& data, const json& jsep) { seen.push_back("event " + data.dump() + " " + jsep.dump()); };
    sink.onTrickle = [&](const json& candidate) { seen.push_back("trickle " + candidate.dump()); };
    sink.onHangup = [&](const std::string& reason) { seen.push_back("hangup " + reason); };
    // Sinks are keyed by the handle as text, though the gateway names the sender by number. Below,
    // both 77 and "77" reach this one.
    c.session->setSink("77", sink);

    std::vector<std::string> replies;
    const auto reply = [&](const json&, const std::string& error) { replies.push_back(error); };
    c.session->message("77", {{"request", "join"}}, {{"type", "offer"}}, reply);
    EXPECT_EQ(c.wire->sent.back()["jsep"]["type"], "offer");
    c.answer({{"janus", "ack"}});
    EXPECT_TRUE(replies.empty()) << "an ack leaves a message pending";
    // Nothing was sent since the join, so this event carries its transaction as the ack did. That
    // match, not the sender, decides that it goes to the request.
    c.answer({{"janus", "event"}, {"sender", 77}, {"plugindata", {{"data", {{"joined", 1}}}}}});
    EXPECT_EQ(replies, std::vector<std::string>{""});
    EXPECT_TRUE(seen.empty()) << "the answer went to the request, not the sink";

    c.session->trickle("77", {{"completed", true}});
    c.answer({{"janus", "ack"}});  // completes a trickle

    // A transaction nobody waits for does not hold an event back from the sink. Parts that are
    // missing arrive as null: here the jsep, in the next message the data.
    c.deliver({{"janus", "event"}, {"sender", "77"}, {"transaction", "nobodyasked1"}, {"plugindata", {{"data", 1}}}});
    c.deliver({{"janus", "event"}, {"sender", 77}, {"jsep", {{"type", "answer"}}}});
    c.deliver({{"janus", "trickle"}, {"sender", 77}, {"candidate", {{"completed", true}}}});
    // Without a reason the message's own type is used, which gives "hangup hangup" and, for the
    // next one, "hangup detached".
    c.deliver({{"janus", "hangup"}, {"sender", 77}});
    c.deliver({{"janus", "detached"}, {"sender", 77}});
    c.deliver({{"janus", "hangup"}, {"sender", 77}, {"reason", "DTLS alert"}});
    // A success is no event and its transaction is unknown, and handle 78 has no sink, so the last
    // two messages are dropped. Eight deliveries leave six entries.
    c.deliver({{"janus", "success"}, {"sender", 77}, {"transaction", "nobodyasked2"}});
    c.deliver({{"janus", "event"}, {"sender", 78}});
    EXPECT_EQ(seen, (std::vector<std::string>{"event 1 null", "event null {\"type\":\"answer\"}",
                                              "trickle {\"completed\":true}", "hangup hangup", "hangup detached",
                                              "hangup DTLS alert"}));

    struct ErrorCase {
        json answer;
        const char* error;
    };
    // A gateway error yields its reason, or "janus error" without one. A plugin error is its text
    // with the code in brackets, and either half has a default: code 436 alone gives "plugin error
    // (436)", and a text alone gives "No such room (0)".
    const ErrorCase errors[] = {
        {{{"janus", "error"}}, "janus error"},
        {{{"janus", "error"}, {"error", {{"code", 458}, {"reason", "No such session"}}}}, "No such session"},
        {{{"janus", "event"}, {"plugindata", {{"data", {{"error_code", 436}}}}}}, "plugin error (436)"},
        {{{"janus", "event"}, {"plugindata", {{"data", {{"error", "No such room"}}}}}}, "No such room (0)"},
        // Members of other types than the gateway's: the request fails, nothing throws.
        {{{"janus", 5}}, "malformed gateway message"},
        {{{"janus", "error"}, {"error", "text"}}, "malformed gateway message"},
        {{{"janus", "event"}, {"plugindata", json::array()}}, "malformed gateway message"},
        {{{"janus", "event"}, {"plugindata", {{"data", {{"error_code", "436"}}}}}}, "malformed gateway message"},
        {{{"janus", "event"}, {"plugindata", {{"data", {{"error", 3}}}}}}, "malformed gateway message"},
        {{{"janus", "hangup"}, {"reason", 3}}, "malformed gateway message"},
    };
    // Each round sends a new request, so the answer carries that request's transaction. An error
    // still at "none" would mean the callback never ran.
    for (const auto& e : errors) {
        std::string error = "none";
        c.session->message("77", json::object(), nullptr, [&](const json&, const std::string& text) { error = text; });
        c.answer(e.answer);
        EXPECT_EQ(error, e.error) << e.answer.dump();
    }
    std::string attachError = "none";
    c.session->attach("p", [&](const std::string&, const std::string& e) { attachError = e; });
    // An id that is null cannot become a handle, so the attach fails even though the gateway said
    // success.
    c.answer({{"janus", "success"}, {"data", {{"id", nullptr}}}});
    EXPECT_EQ(attachError, "malformed gateway message");
    std::string badHandle = "none";
    // An empty handle is reported by the call itself, with no answer from the gateway.
    c.session->message("", json::object(), nullptr, [&](const json&, const std::string& e) { badHandle = e; });
    EXPECT_EQ(badHandle, "bad handle");
    // No JSON, an array, a bare string and an object cut short: none is a message, and an
    // exception from any of them would fail the test.
    for (const char* text : {"not json", "[1,2]", "\"text\"", "{\"janus\":"})
        c.wire->transport->onText(text);
    // Text that is not UTF-8 is sent with replacement characters instead of throwing.
    c.session->message("77", {{"display", std::string("\xff\xfe")}}, nullptr, nullptr);
    // Neither byte is valid UTF-8, and each becomes its own U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(c.wire->sent.back()["body"]["display"], "\xEF\xBF\xBD\xEF\xBF\xBD");

    // Detaching removes the sink first, so its "detached" reaches nobody.
    c.session->detach("77");
    EXPECT_EQ(c.wire->sent.back()["janus"], "detach");
    c.deliver({{"janus", "detached"}, {"sender", 77}});
    // Still the six entries from before: neither the failed requests nor the detach added one.
    EXPECT_EQ(seen.size(), 6u);
}

TEST(JanusSession, UnansweredRequestsTimeOutAfterTwentyFiveSeconds) {
    Connected c;
    // Taken before the request is sent, so at start + 25 s the request is at most 25 s old and
    // must still be pending. The half second more in the second call covers the time between the
    // two.
    const auto start = std::chrono::steady_clock::now();
    std::string error = "none";
    c.session->message("77", json::object(), nullptr, [&](const json&, const std::string& e) { error = e; });
    // The time is passed in, so the test does not have to wait for it.
    c.session->expireForTesting(start + std::chrono::seconds(25));
    EXPECT_EQ(error, "none");
    c.session->expireForTesting(start + std::chrono::milliseconds(25500));
    EXPECT_EQ(error, "timeout");
    c.answer({{"janus", "success"}});  // too late: dropped
    EXPECT_EQ(error, "timeout");
}

TEST(JanusSession, ALostSocketFailsRequestsThenHangsUpThenReportsTheLoss) {
    Connected c;
    std::vector<std::string> order;
    c.session->setOnLost([&] { order.push_back("lost"); });
    Session::Sink sink;
    sink.onHangup = [&](const std::string& reason) { order.push_back("hangup " + reason); };
    c.session->setSink("77", sink);
    c.session->message("77", json::object(), nullptr, [&](const json&, const std::string& e) { order.push_back("request " + e); });
    // The transport's code is cut off: requests and sinks both see "closed", not "closed (1006)".
    c.wire->transport->onClose("closed (1006)");
    EXPECT_EQ(order, (std::vector<std::string>{"request closed", "hangup closed", "lost"}));

    // Before the create reply a lost socket is a failed connect, not a loss. The transport's
    // reason is passed on, with "connection failed" in place of an empty one.
    for (const auto& [reason, expected] : {std::pair<std::string, std::string>{"refused", "refused"}, {"", "connection failed"}}) {
        Connected early(false);
        bool lost = false;
        early.session->setOnLost([&] { lost = true; });
        early.wire->transport->onClose(reason);
        EXPECT_EQ(early.connectError, expected);
        EXPECT_FALSE(lost);
    }

    // After close nothing more is called back, whatever the transport still delivers.
    Connected closed;
    bool called = false;
    closed.session->setOnLost([&] { called = true; });
    closed.session->message("77", json::object(), nullptr, [&](const json&, const std::string&) { called = true; });
    // A copy taken before close(), which sends a destroy. After that answer() would use the
    // destroy's transaction, so the late reply is built by hand.
    const json pending = closed.wire->sent.back();
    closed.session->close();
    closed.wire->transport->onText(json{{"janus", "success"}, {"transaction", pending["transaction"]}}.dump());
    closed.wire->transport->onClose("closed (1000)");
    // One flag serves both callbacks, so this also shows that close() drops a pending request
    // without calling it back.
    EXPECT_FALSE(called);
}

TEST(JanusSession, AKeepAliveLeavesOnTheTenthTickAndItsFailureIsALoss) {
    // Taken before the session exists, so the time measured below cannot come out shorter than the
    // ticker's own.
    const auto start = std::chrono::steady_clock::now();
    Connected c;
    std::atomic<int> losses{0};
    c.session->setOnLost([&] { ++losses; });
    // Returns a copy made under the lock, because the ticker thread may add to the list at any
    // moment. Null means that no keepalive has gone out yet.
    const auto keepalive = [&]() -> json {
        std::lock_guard lock(c.wire->mutex);
        for (const auto& message : c.wire->sent)
            if (message["janus"] == "keepalive")
                return message;
        return nullptr;
    };
    json sent;
    (void)korvessa::test::eventually([&] { return !(sent = keepalive()).is_null(); }, std::chrono::seconds(40),
                                     korvessa::test::Waiting {std::chrono::milliseconds(50)});
    ASSERT_FALSE(sent.is_null()) << "no keepalive within 40 s";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(sent["session_id"], 9001);
    // Uses the keepalive's own transaction instead of answer(), which would take that of whatever
    // was sent last.
    c.deliver({{"janus", "error"}, {"transaction", sent["transaction"]}, {"error", {{"reason", "No such session"}}}});
    EXPECT_EQ(losses, 1);
}

} // namespace
} // namespace korvessa
