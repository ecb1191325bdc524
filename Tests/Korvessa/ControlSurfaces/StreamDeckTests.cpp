// The Stream Deck pieces that need no other process: request reading and the query parser the
// document server shares, the command bodies, the plug-in session's keys over a scripted studio,
// the key pictures and the plug-in bundle in the test's own data folder.

#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckInstall.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckKeyArt.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckPlugin.hpp"
#include "KorvessaCore/Remote/StreamDeckWire.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <filesystem>
#include <fstream>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both tables run against the parsers directly, with no socket open. The first compares the whole
// map of query items, so an item that should have been dropped fails the row just as a missing one
// does.
TEST(StreamDeckRequests, QueryItemsAndRequestReadingFollowTheWire) {
    struct Query {
        std::string target;
        std::map<std::string, std::string> items;
    };
    // An item needs both a key and a value: of "=a&b=&c&d=1" only d=1 is kept. The first "="
    // splits, so "k=a=b" gives "a=b". A plus sign stays a plus. An escape that is no hex, or whose
    // byte alone is no UTF-8 text such as %C3, is left as written. With a repeated key the last
    // one wins.
    const Query queries[] = {
        {"/v1/state", {}},
        {"/v1/state?token=abc", {{"token", "abc"}}},
        {"/x?=a&b=&c&d=1", {{"d", "1"}}},
        {"/x?k=a=b", {{"k", "a=b"}}},
        {"/x?k=%41%20b+c", {{"k", "A b+c"}}},
        {"/x?k=%ZZ&j=%C3", {{"k", "%ZZ"}, {"j", "%C3"}}},
        {"/x?k=1&&k=2", {{"k", "2"}}},
    };
    for (const Query& q : queries) EXPECT_EQ(queryItems(q.target), q.items) << q.target;

    using Kind = LoopbackParse::Kind;
    struct Request {
        std::string bytes;
        Kind kind;
        std::string path, body;
    };
    const std::string big(20000, 'a');
    // Incomplete means read on, malformed means give up. A head without its blank line, or 4 of 5
    // promised body bytes, is incomplete. The length header matches in either case and its value
    // is trimmed; with length 3, "abcdef" is cut to "abc". A length that is no number counts as no
    // body, while a negative, overflowing or over-limit one is malformed. An overlong head is
    // refused even before its end arrives, so a client cannot make the buffer grow forever.
    const Request requests[] = {
        {"GET /v1/state HTTP/1.1\r\nHost: h\r\n", Kind::incomplete, "", ""},
        {"GET /v1/state?token=x HTTP/1.1\r\n\r\n", Kind::complete, "/v1/state", ""},
        {"GET\r\n\r\n", Kind::malformed, "", ""},
        {"POST /v1/command HTTP/1.1\r\nContent-Length: 5\r\n\r\n{\"a\"", Kind::incomplete, "", ""},
        {"POST /v1/command HTTP/1.1\r\ncontent-LENGTH:  3 \r\n\r\nabcdef", Kind::complete, "/v1/command", "abc"},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nabc", Kind::complete, "/", ""},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Kind::malformed, "", ""},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", Kind::malformed, "", ""},
        {"POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", Kind::malformed, "", ""},
        {"GET /" + big + " HTTP/1.1\r\n\r\n", Kind::malformed, "", ""},
        {"GET /" + big, Kind::malformed, "", ""},
    };
    for (const Request& r : requests) {
        const auto parsed = LoopbackParse::read(r.bytes, StreamDeckHub::maxHeadBytes, StreamDeckHub::maxBodyBytes);
        // The bytes are cut to 60 for the failure text because two rows carry a target of 20000
        // letters.
        EXPECT_EQ(parsed.kind, r.kind) << r.bytes.substr(0, 60);
        // Path and body mean something only for a complete request, so the other kinds stop here.
        if (parsed.kind != Kind::complete) continue;
        EXPECT_EQ(parsed.request.path, r.path);
        EXPECT_EQ(parsed.request.body, r.body);
    }
}

TEST(StreamDeckRequests, CommandBodiesReadLikeTheClientsWriteThem) {
    using Kind = StreamDeckCommand::Kind;
    // The defaults are what a command holds when a field is absent or unusable: number -1 and no
    // name. Rows that leave them out therefore check that nothing was made up.
    struct Case {
        std::string body;
        std::optional<Kind> kind = std::nullopt;
        int number = -1;
        std::optional<std::string> name = std::nullopt;
    };
    // Numbers come as JSON numbers or as text, and fractions are cut, so 2.9 gives 2. When
    // "number" cannot be read, "index" is tried next: "x" with index 4 gives 4. A value too large
    // for an int, such as 1e300, ends as -1. Names are trimmed and a blank one counts as none. An
    // unknown op, or a body that is no object, gives no command at all.
    const Case cases[] = {
        {R"({"op":"SLIDE_NEXT"})", Kind::slideNext},
        {R"({"op":"scene"})", Kind::scene},
        {R"({"op":"scene","number":"3"})", Kind::scene, 3},
        {R"({"op":"scene","number":2.9})", Kind::scene, 2},
        {R"({"op":"scene","number":"x","index":4})", Kind::scene, 4},
        {R"({"op":"scene","number":1e300})", Kind::scene, -1},
        {R"({"op":"scene","name":"   "})", Kind::scene},
        {R"({"op":"scene","name":" Intro "})", Kind::scene, -1, "Intro"},
        {R"({"op":"jump"})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto command = StreamDeckCommand::fromJSON(json::parse(c.body));
        // This has to be an assert: the lines below dereference both optionals, and they may do so
        // only when the two agree.
        ASSERT_EQ(command.has_value(), c.kind.has_value()) << c.body;
        if (!command) continue;
        EXPECT_EQ(command->kind, *c.kind) << c.body;
        EXPECT_EQ(command->number, c.number) << c.body;
        EXPECT_EQ(command->name, c.name) << c.body;
    }
    // A failed reply without a reason still carries the word "failed". The text also fixes the key
    // order: nlohmann's default object sorts its keys and would put "error" before "ok".
    EXPECT_EQ(StreamDeckReply({false, std::nullopt, {}}).toJSON().dump(), R"({"ok":false,"error":"failed"})");
}

TEST(StreamDeckToken, AShortTokenIsReplacedAndAnOlderSettingIsMoved) {
    // Fifteen characters, one short of the sixteen that are accepted further down, so token() has
    // to make a new one.
    Keychain::write(StreamDeckHub::tokenName, "123456789012345");
    const std::string made = StreamDeckHub::token();
    EXPECT_EQ(made.size(), 32u);
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The second call must return the same token, which shows that the new one was stored and not
    // made afresh for each caller.
    EXPECT_EQ(StreamDeckHub::token(), made);

    // The token made above has to leave the keychain first, or it would be found there and the
    // setting never looked at.
    Keychain::remove(StreamDeckHub::tokenName);
    UserDefaults::standard().set(StreamDeckHub::tokenName, "1234567890123456");
    EXPECT_EQ(StreamDeckHub::token(), "1234567890123456");
    EXPECT_EQ(Keychain::read(StreamDeckHub::tokenName), "1234567890123456");
    // The value is moved, not copied: once it is in the keychain the setting is gone.
    EXPECT_FALSE(UserDefaults::standard().string(StreamDeckHub::tokenName));
}

TEST(StreamDeckPluginArguments, FlagsAndValuesFollowTheHostsConvention) {
    // Flags match exactly, dashes included. "-port" has the value "abc", which is no number, and
    // it does not fall through to "--port". "-pluginUUID" stands last with nothing after it, so it
    // has no value.
    const std::vector<std::string> args {"-port", "abc", "--port", "28196", "-info", "{}", "-pluginUUID"};
    EXPECT_FALSE(StreamDeckPlugin::intArg("-port", args));
    EXPECT_EQ(StreamDeckPlugin::intArg("--port", args), 28196);
    EXPECT_FALSE(StreamDeckPlugin::stringArg("-pluginUUID", args));
    EXPECT_EQ(StreamDeckPlugin::stringArg("-info", args), "{}");

    struct Press {
        std::string action;
        json settings;
        std::optional<json> body;
    };
    // The scene number comes from "index", given as a number or as text, cut to a whole number
    // (2.7 gives 2) and 1 when absent. A blank name is left out; any other goes out untrimmed, as
    // " Talk " shows, since the command reader does the trimming. An action that is not ours gives
    // no body, so nothing would be posted.
    const Press presses[] = {
        {"com.quillamer.korvessa.scene", {{"index", 3}}, json {{"op", "scene"}, {"number", 3}}},
        {"com.quillamer.korvessa.scene", {{"index", "3"}}, json {{"op", "scene"}, {"number", 3}}},
        {"com.quillamer.korvessa.scene", {{"index", 2.7}}, json {{"op", "scene"}, {"number", 2}}},
        {"com.quillamer.korvessa.scene", json::object(), json {{"op", "scene"}, {"number", 1}}},
        {"com.quillamer.korvessa.scene", {{"name", "  "}}, json {{"op", "scene"}, {"number", 1}}},
        {"com.quillamer.korvessa.scene", {{"name", " Talk "}}, json {{"op", "scene"}, {"number", 1}, {"name", " Talk "}}},
        {"com.quillamer.korvessa.slide.prev", json::object(), json {{"op", "slide.prev"}}},
        {"com.quillamer.korvessa.stream", json::object(), json {{"op", "stream"}}},
        {"com.other.thing", json::object(), std::nullopt},
        {"", json::object(), std::nullopt},
    };
    for (const Press& p : presses) EXPECT_EQ(StreamDeckPlugin::command(p.action, p.settings), p.body) << p.action << p.settings;
}

// The studio as the session sees it: answers wait in the queue until the test releases them.
class ScriptedStudio final : public StreamDeckPlugin::Studio {
public:
    // Empty stands for a studio that cannot be reached.
    std::optional<json> state;
    bool accept = true;
    int stateCalls = 0;
    std::vector<json> posted;
    void loadState(std::function<void(std::optional<json>)> done) override {
        ++stateCalls;
        // The state is read when the queued block runs, not when it was asked for, so a test may
        // still change it before draining. The block holds a bare pointer to this object, which
        // therefore has to outlive the drain.
        DispatchQueue::main().async([this, done] { done(state); });
    }
    void post(json command, std::function<void(bool)> done) override {
        // The command is recorded at the call itself, while its answer waits in the queue;
        // "posted" thus keeps the order of the presses.
        posted.push_back(command);
        DispatchQueue::main().async([this, done] { done(accept); });
    }
};

class PluginSession : public ::testing::Test {
protected:
    // Besides gtest's own call, the table test calls this once per row to get a fresh session and
    // studio. It does not clear "sent", so rows have to use different contexts. The thread is
    // bound first because settle() drains the main queue from here.
    void SetUp() override {
        DispatchQueue::bindMainThread();
        studio = std::make_shared<ScriptedStudio>();
        session = std::make_shared<StreamDeckPlugin::Session>([this](std::string text) { sent.push_back(json::parse(text)); }, studio);
    }
    // Answers can queue further work (a press, then the state after it): run until none is left.
    void settle() {
        // drain() returns how much it ran. One pass is not enough, because an answer run in it may
        // queue the next request.
        while (DispatchQueue::main().drain() > 0) {
        }
    }
    // Messages pass through text, as they would from the host, and every answer has been delivered
    // when this returns. Tests can look at "sent" straight away.
    void event(const json& message) {
        session->handle(message.dump());
        settle();
    }
    void appear(const std::string& context, const std::string& action, json settings = json::object()) {
        event({{"event", "willAppear"}, {"context", context}, {"action", action}, {"payload", {{"settings", settings}}}});
    }
    // What the key shows, from every message it was sent.
    struct Look {
        std::optional<std::string> title, image;
        std::optional<int> state;
        int messages = 0;
    };
    // Replays the messages for one key, so the last title, state and picture win, as they would on
    // the device. "messages" counts only these three kinds; an alert is not a change of look. The
    // comma in each branch keeps the count under the same if.
    Look look(const std::string& context) const {
        Look out;
        for (const json& m : sent) {
            if (m.value("context", "") != context) continue;
            const std::string e = m["event"];
            if (e == "setTitle") out.title = m["payload"]["title"], ++out.messages;
            if (e == "setState") out.state = m["payload"]["state"], ++out.messages;
            if (e == "setImage") out.image = m["payload"]["image"], ++out.messages;
        }
        return out;
    }
    // A reachable, idle studio by default; "extra" overwrites or adds single fields, so a row
    // names only what matters to it.
    static json state(json scenes, json extra = json::object()) {
        json s = {{"ok", true}, {"scenes", scenes}, {"slide", 0}, {"recording", false}, {"paused", false},
                  {"streaming", false}, {"overlaysHidden", false}};
        for (auto& [k, v] : extra.items()) s[k] = v;
        return s;
    }

    std::shared_ptr<ScriptedStudio> studio;
    std::shared_ptr<StreamDeckPlugin::Session> session;
    std::vector<json> sent;
};

TEST_F(PluginSession, EachKeyShowsTheStudiosStateAndOnlyChangesAreSent) {
    const json fourScenes = json::array({{{"index", 0}, {"name", "Intro"}, {"active", false}},
                                          {{"index", 1}, {"name", "Talk"}, {"active", true}},
                                          {{"index", 2}, {"active", false}},
                                          {{"index", 3}, {"name", "End"}, {"active", false}}});
    // An empty keyState or imageStart demands that no such message was sent. An imageStart of ""
    // demands only that a picture message came, whatever it holds.
    struct Case {
        std::string action;
        json settings;
        std::optional<json> snapshot;
        std::string title;
        std::optional<int> keyState = std::nullopt;
        std::optional<std::string> imageStart = std::nullopt;  // the picture's opening, when one is sent
    };
    const std::string rec = "com.quillamer.korvessa.record", pause = "com.quillamer.korvessa.pause";
    const std::string scene = "com.quillamer.korvessa.scene", stream = "com.quillamer.korvessa.stream";
    const std::string next = "com.quillamer.korvessa.slide.next";
    // Scene settings count from 1 and the snapshot from 0: index 2 shows "Talk", marked as on air.
    // Index 0 shows the first scene, and a missing index counts as 1 whatever name is stored.
    // Scenes without a name or beyond the list show their number. Flags and slide numbers must
    // have the right JSON type: "12" and "true" as text are ignored. "paused" counts only while
    // recording. Offline, the stream and pause keys fall back to state 0, but the record key gets
    // no state.
    const Case cases[] = {
        {scene, {{"index", 2}}, state(fourScenes), "\u25CF Talk"},
        {scene, {{"index", 0}}, state(fourScenes), "Intro"},
        {scene, {{"index", 3}}, state(fourScenes), "Scene 3"},
        {scene, {{"index", 9}}, state(fourScenes), "Scene 9"},
        {scene, {{"index", 9}}, std::nullopt, "Korvessa off"},
        {scene, {{"name", "End"}}, state(fourScenes), "Intro"},
        {next, json::object(), state(fourScenes), "Next"},
        {next, json::object(), state(fourScenes, {{"slide", 12}}), "Next\n12"},
        {next, json::object(), state(fourScenes, {{"slide", "12"}}), "Next"},
        {"com.quillamer.korvessa.overlay", json::object(), state(fourScenes, {{"overlaysHidden", true}}), "Show GX"},
        {"com.quillamer.korvessa.overlay", json::object(), state(fourScenes, {{"overlaysHidden", "true"}}), "Hide GX"},
        {stream, json::object(), state(fourScenes, {{"streaming", true}}), "End live", 1},
        {stream, json::object(), std::nullopt, "Korvessa off", 0},
        {rec, json::object(), state(fourScenes, {{"recording", true}}), "REC", 1, "data:image/png;base64,"},
        {rec, json::object(), state(fourScenes, {{"recording", true}, {"paused", true}}), "Paused", 1, "data:image/png;base64,"},
        {rec, json::object(), state(fourScenes, {{"paused", true}}), "Record", 0, ""},
        {rec, json::object(), std::nullopt, "Korvessa off", std::nullopt, ""},
        {pause, json::object(), state(fourScenes, {{"recording", true}, {"paused", true}}), "Resume", 1},
        {pause, json::object(), state(fourScenes, {{"paused", true}}), "Pause", 0},
        {pause, json::object(), std::nullopt, "Korvessa off", 0},
        {"com.other.thing", json::object(), std::nullopt, "Korvessa off"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " " + c.settings.dump() + " " + (c.snapshot ? c.snapshot->dump() : "offline"));
        SetUp();
        studio->state = c.snapshot;
        // A new name per row, because "sent" still holds the messages of the rows before and
        // look() would mix them.
        const std::string context = "key" + std::to_string(n++);
        appear(context, c.action, c.settings);
        const Look first = look(context);
        EXPECT_EQ(first.title, c.title);
        EXPECT_EQ(first.state, c.keyState);
        if (c.imageStart) {
            ASSERT_TRUE(first.image);
            EXPECT_EQ(first.image->substr(0, c.imageStart->size()), *c.imageStart);
        } else {
            EXPECT_FALSE(first.image);
        }
        // Painted again with the same state: nothing new (a recording key only steps its frame).
        event({{"event", "didReceiveSettings"}, {"context", context}, {"action", c.action}, {"payload", {{"settings", json::object()}}}});
        // The title, state and picture already shown are remembered, so a second paint with the
        // same snapshot must not add a message.
        EXPECT_EQ(look(context).messages, first.messages);
    }
}

TEST_F(PluginSession, PressesMergeSettingsAndAFailedPressAlertsAndSaysOff) {
    const json twoScenes = json::array({{{"index", 0}, {"name", "A"}, {"active", true}}, {{"index", 1}, {"name", "B"}, {"active", false}}});
    studio->state = state(twoScenes);
    appear("s", "com.quillamer.korvessa.scene", {{"index", 2}, {"name", "B"}});
    // Settings without "index" or "name" are merged into the stored ones and do not replace them.
    event({{"event", "didReceiveSettings"}, {"context", "s"}, {"action", "com.quillamer.korvessa.scene"}, {"payload", {{"settings", {{"extra", 1}}}}}});
    // A key never announced is stored and fired; the stored "index" survives a merge without it.
    event({{"event", "keyDown"}, {"context", "s"}, {"action", "com.quillamer.korvessa.scene"}, {"payload", {{"settings", {{"extra", 2}}}}}});
    ASSERT_EQ(studio->posted.size(), 1u);
    // Only the fields the command knows are posted; "extra" stays in the stored settings.
    EXPECT_EQ(studio->posted[0], (json {{"op", "scene"}, {"number", 2}, {"name", "B"}}));
    EXPECT_EQ(session->contexts().at("s").settings, (json {{"index", 2}, {"name", "B"}, {"extra", 2}}));

    // The studio now says B is on air: the key follows at once.
    studio->state = state(json::array({{{"index", 0}, {"name", "A"}, {"active", false}}, {{"index", 1}, {"name", "B"}, {"active", true}}}));
    // This press brings no payload, so the stored settings are used. The state is fetched again
    // after the press, which is how the new title arrives without a tick.
    event({{"event", "keyDown"}, {"context", "s"}, {"action", "com.quillamer.korvessa.scene"}});
    EXPECT_EQ(look("s").title, "\u25CF B");

    // Only the press is refused; the state stays readable. That is why the key first says off and
    // then gets its title back.
    studio->accept = false;
    sent.clear();
    event({{"event", "keyDown"}, {"context", "n"}, {"action", "com.quillamer.korvessa.slide.next"}});
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], (json {{"event", "showAlert"}, {"context", "n"}}));
    EXPECT_EQ(sent[1]["payload"]["title"], "Korvessa off");
    // The repaint right after gives the key its own title back; the alert stays.
    EXPECT_EQ(look("n").title, "Next");

    // The inspector: "RUN" is not a run, but it is sent the scenes; "run" stores and fires.
    sent.clear();
    studio->accept = true;
    event({{"event", "sendToPlugin"}, {"context", "p"}, {"action", "com.quillamer.korvessa.scene"}, {"payload", {{"want", "RUN"}}}});
    // Still three: two presses of "s" and the refused one of "n". The comparison with "run" minds
    // the case.
    EXPECT_EQ(studio->posted.size(), 3u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["event"], "sendToPropertyInspector");
    EXPECT_EQ(sent.back()["payload"]["scenes"][1], (json {{"index", 1}, {"name", "B"}, {"active", true}}));
    // No action is given here, so the one stored for "p" by the message before has to be used. The
    // index comes as text and is posted as the number 1.
    event({{"event", "sendToPlugin"}, {"context", "p"}, {"payload", {{"want", "run"}, {"index", "1"}, {"name", "A "}}}});
    EXPECT_EQ(studio->posted.back(), (json {{"op", "scene"}, {"number", 1}, {"name", "A "}}));
    EXPECT_EQ(session->contexts().at("p").action, "com.quillamer.korvessa.scene");
}

TEST_F(PluginSession, ThePollAsksOnceASecondOnlyWhileKeysExistAndTheRecordKeyPulses) {
    // With no key present, neither a tick nor a pulse may reach the studio.
    session->tick();
    EXPECT_EQ(session->pulse(), 0);
    EXPECT_EQ(studio->stateCalls, 0);

    studio->state = state(json::array(), {{"recording", true}});
    appear("r", "com.quillamer.korvessa.record");
    // Counted after the key appeared, since appearing already asks for the state once.
    const int before = studio->stateCalls;
    // Every tick steps the frame (eight frames, five distinct pulse levels).
    const int messages = look("r").messages;
    std::set<std::string> pictures;
    for (int i = 0; i < 10; ++i) {
        session->tick();
        settle();
        pictures.insert(*look("r").image);
    }
    // Ten ticks make two polls, one in every five.
    EXPECT_EQ(studio->stateCalls - before, 2);
    // One message per tick: the new picture alone. Title and state have not changed and are not
    // sent again.
    EXPECT_EQ(look("r").messages - messages, 10);
    EXPECT_EQ(pictures.size(), 5u);

    // The studio goes away: the next poll puts the key offline with an empty picture.
    studio->state.reset();
    // Five ticks are sure to include one poll, wherever the count stood. Settling after each tick
    // delivers the empty answer before the next.
    for (int i = 0; i < 5; ++i) session->tick(), settle();
    EXPECT_EQ(look("r").title, "Korvessa off");
    // The empty text replaces the last pulse frame, which would otherwise stay on the key.
    EXPECT_EQ(look("r").image, "");
    // A key that disappears and comes back is told everything again.
    event({{"event", "willDisappear"}, {"context", "r"}});
    const std::size_t count = sent.size();
    appear("r", "com.quillamer.korvessa.record");
    // The studio is still away, so the look is the same as before. Messages come only because
    // disappearing dropped the record of what had been sent.
    EXPECT_GT(sent.size(), count);
}

// Data that is no PNG gives a null image and not a crash, so callers assert the size before they
// read pixels.
QImage decoded(const std::string& picture) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(picture.rfind(prefix, 0), 0u);
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(picture.substr(prefix.size())));
    return QImage::fromData(png, "PNG");
}

TEST(StreamDeckKeyArt, RecordFramesPulseAndThePauseSignHasTwoBars) {
    // Radius of the opaque red dot along the middle row.
    const auto dotRadius = [](const QImage& image) {
        int x = 72;
        while (x < 144 && QColor(image.pixel(x, 72)).red() > 230 && QColor(image.pixel(x, 72)).blue() < 90) ++x;
        return x - 72;
    };
    const QImage full = decoded(StreamDeckKeyArt::recordFrame(2)), small = decoded(StreamDeckKeyArt::recordFrame(6));
    ASSERT_EQ(full.size(), QSize(144, 144));
    ASSERT_EQ(small.size(), QSize(144, 144));
    // Frame 2 is the peak of the pulse and frame 6 its low, with half the radius. The tolerance of
    // 2 allows for the soft edge of the dot.
    EXPECT_NEAR(dotRadius(full), 32, 2);
    EXPECT_NEAR(dotRadius(small), 16, 2);
    EXPECT_EQ(QColor(full.pixel(2, 2)), QColor(Qt::black));
    // The plate's red follows the pulse.
    EXPECT_GT(QColor(full.pixel(14, 72)).red(), QColor(small.pixel(14, 72)).red() + 50);

    const QImage paused = decoded(StreamDeckKeyArt::pausedPicture());
    ASSERT_EQ(paused.size(), QSize(144, 144));
    // The bars are probed 15 pixels to either side of the centre, at columns 57 and 87. The centre
    // itself has to show the plate, or the two bars would have run into one.
    EXPECT_EQ(QColor(paused.pixel(72 - 15, 72)), QColor(Qt::white));
    EXPECT_EQ(QColor(paused.pixel(72 + 15, 72)), QColor(Qt::white));
    EXPECT_NE(QColor(paused.pixel(72, 72)), QColor(Qt::white));
    EXPECT_NEAR(QColor(paused.pixel(72, 72)).redF(), 0.78, 0.02);
}

TEST(StreamDeckBundle, InstallWritesTheWholeBundleIntoTheDataFolder) {
    test::ensureApplication();
    EXPECT_FALSE(StreamDeckInstall::pluginPresent());
    // An empty bundle folder must not count as an installed plug-in.
    fs::create_directories(StreamDeckInstall::bundleFolder());
    EXPECT_FALSE(StreamDeckInstall::pluginPresent());
    // The space and the apostrophe are deliberate: the launcher script has to quote this path for
    // the shell.
    const std::string executable = (fs::temp_directory_path() / "it's here" / "studio").string();
    // install() returns a value only when something went wrong, so false is success here.
    ASSERT_FALSE(StreamDeckInstall::install(executable));
    ASSERT_FALSE(StreamDeckInstall::install(executable));  // a second time replaces the files
    EXPECT_TRUE(StreamDeckInstall::pluginPresent());
    // Whether the host application is installed is a separate question from whether our bundle is
    // in place.
    EXPECT_FALSE(StreamDeckInstall::streamDeckInstalled());

    const fs::path bundle = StreamDeckInstall::bundleFolder();
    EXPECT_EQ(bundle.parent_path().parent_path(), Paths::dataDir() / "StreamDeck");
    std::ifstream in(bundle / "manifest.json");
    // The ordered variant keeps the keys as they stand in the file. The plain json type would sort
    // them, and the key order checked below would be lost.
    const nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(in);
    ASSERT_EQ(manifest["Actions"].size(), 8u);
    EXPECT_EQ(manifest["CodePath"], "plugin");
    EXPECT_EQ(manifest["Actions"][0]["PropertyInspectorPath"], "pi/scene.html");
    EXPECT_EQ(manifest["Actions"][5]["States"][1]["Image"], "imgs/recordOn");
    std::vector<std::string> keys;
    for (const auto& [k, v] : manifest["Actions"][6].items()) keys.push_back(k);
    // The order is compared too, and the list shows that this action has no inspector page of its
    // own.
    EXPECT_EQ(keys, (std::vector<std::string> {"Icon", "Name", "Tooltip", "UUID", "States"}));
    EXPECT_TRUE(fs::exists(bundle / "pi" / "scene.html"));

    struct stat info {};
    ASSERT_EQ(::stat((bundle / "plugin").c_str(), &info), 0);
    // The script has to be executable by everyone and writable by its owner only, whatever the
    // umask of the installing process.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    std::ifstream script(bundle / "plugin");
    // The extra parentheses round the first iterator keep the compiler from reading this line as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // apostrophe closes the quote, adds an escaped one and opens it again. "$@" hands the host's
    // own arguments on unchanged, each as one word.
    EXPECT_EQ(text, "#!/bin/bash\nexec '" + (fs::temp_directory_path() / "it'\\''s here" / "studio").string() + "' --streamdeck-plugin \"$@\"\n");

    int icons = 0;
    for (const char* name : {"plugin", "category", "scene", "next", "prev", "overlay", "stinger", "record", "recordOn",
                             "pause", "pauseOn", "stream", "streamOn"}) {
        // Each picture comes in two sizes, the @2x one with twice the side. Thirteen names give
        // the 26 files counted below.
        for (const auto& [suffix, side] : {std::pair {".png", 72}, std::pair {"@2x.png", 144}}) {
            const QImage icon(QString::fromStdString((bundle / "imgs" / (std::string(name) + suffix)).string()));
            EXPECT_EQ(icon.size(), QSize(side, side)) << name << suffix;
            // The plate's colour at a corner of the plate, the ground outside it.
            EXPECT_EQ(QColor(icon.pixel(1, 1)).red(), 20) << name;
            ++icons;
        }
    }
    EXPECT_EQ(icons, 26);
    const QImage record(QString::fromStdString((bundle / "imgs" / "record@2x.png").string()));
    EXPECT_NEAR(QColor(record.pixel(30, 30)).redF(), 0.72, 0.02);
}

// A studio that takes the connection and never answers: the plug-in's fetches run off the main
// thread and give up in their time, so a press is answered as failed and the state as none.
TEST(StreamDeckPluginStudio, AStudioThatNeverAnswersFailsInTime) {
    DispatchQueue::bindMainThread();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    // The port stays 0 from the empty initialiser, so the system picks a free one; getsockname()
    // reads it back further down.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the backlog, unanswered
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const fs::path handshake = StreamDeckHub::handshakeFile();
    ASSERT_FALSE(handshake.empty());
    // The plug-in learns port and token from this file, so it has to be in place before the first
    // request. sin_port is in network byte order and must be turned round for the JSON.
    ASSERT_TRUE(Paths::writeFileAtomically(
        handshake, json {{"port", ntohs(address.sin_port)}, {"token", std::string(32, 'k')}, {"pid", 1}}.dump()));

    using Clock = std::chrono::steady_clock;
    const auto studio = StreamDeckPlugin::loopbackStudio();
    std::optional<bool> pressed;
    // Two layers: the outer one says whether an answer came, the inner one whether it held a
    // state. With a single optional, "not answered yet" and "answered with nothing" would look the
    // same.
    std::optional<std::optional<json>> state;
    const auto asked = Clock::now();
    // Both callbacks write to locals by reference, so the test has to wait for them before it
    // returns.
    studio->post(json {{"op", "record"}}, [&](bool ok) { pressed = ok; });
    studio->loadState([&](std::optional<json> s) { state = std::move(s); });
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(100)) << "a fetch held up the main thread";
    // The answers come back through the main queue, so this thread has to run it while waiting;
    // simply sleeping would never see them.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return pressed && state; }, std::chrono::seconds(10)));
    const auto answered = Clock::now() - asked;
    EXPECT_EQ(pressed, false);
    EXPECT_EQ(*state, std::nullopt);
    // The time is taken once both answers are in, so it measures the slower of the two.
    EXPECT_GE(answered, std::chrono::milliseconds(1200)) << "the press gave up before its time";
    EXPECT_LT(answered, std::chrono::seconds(5));
    // Otherwise the file would go on pointing at a listener that is about to close.
    fs::remove(handshake);
    ::close(listener);
}

} // namespace
} // namespace korvessa
