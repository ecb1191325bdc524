/*
 * Checks the way from a room answer in JSON to the gateway connection settings, and the log the
 * link writes. roomFromJSON decides whether an answer is usable, MakeConfig turns the room into a
 * Janus configuration, and ParseGatewayAddress decides which gateway addresses may be used at all.
 * The log test works on the real file in the cache directory, so it removes the file first and
 * flushes before each reading.
 */
#include "GuestLink/LinkRoom.hpp"

#include "Platform/Paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvessa {
namespace {

using nlohmann::json;

TEST(LinkRoom, RoomFromJSONNeedsThreeStringsAndDefaultsTheRest) {
    const json base = {{"janus_ws", "wss://gw.example/janus"}, {"janus_token", "t0k"}, {"room", "1234"}};
    ASSERT_TRUE(KVLinkRoom::roomFromJSON(base));

    struct Case {
        const char* what;
        json change;  // merged into base; null values remove the key
        bool valid;
        std::string pin;
        std::size_t iceCount;
    };
    // The three required values must be strings: a room given as the number 1234 refuses the whole
    // answer instead of being converted. A pin or server list of the wrong type only falls back to
    // empty. The entries of the list are not looked at here, so 1 and "x" are still counted.
    const Case cases[] = {
        {"room as a number", {{"room", 1234}}, false, "", 0},
        {"token missing", {{"janus_token", nullptr}}, false, "", 0},
        {"ws as an object", {{"janus_ws", json::object()}}, false, "", 0},
        {"no pin", json::object(), true, "", 0},
        {"pin as a number", {{"pin", 77}}, true, "", 0},
        {"pin as a string", {{"pin", "0042"}}, true, "0042", 0},
        {"ice servers as a dictionary", {{"ice_servers", {{"urls", "stun:x"}}}}, true, "", 0},
        {"ice servers kept as received", {{"ice_servers", json::array({1, "x", json::object()})}}, true, "", 3},
        {"empty ws accepted", {{"janus_ws", ""}}, true, "", 0},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy, so a key erased for one case is back for the next.
        json answer = base;
        for (const auto& [key, value] : c.change.items()) {
            if (value.is_null())
                answer.erase(key);
            else
                answer[key] = value;
        }
        const auto room = KVLinkRoom::roomFromJSON(answer);
        ASSERT_EQ(room.has_value(), c.valid) << c.what;
        if (!room)
            continue;
        EXPECT_EQ(room->pin, c.pin) << c.what;
        EXPECT_TRUE(room->iceServers.is_array()) << c.what;
        EXPECT_EQ(room->iceServers.size(), c.iceCount) << c.what;
    }
    // An answer that is not an object is refused without an exception.
    EXPECT_FALSE(KVLinkRoom::roomFromJSON(json::array()));
}

TEST(LinkRoom, MakeConfigGivesOneIceServerPerStringURL) {
    using janus::IceServer;
    struct Case {
        const char* what;
        json entries;
        std::vector<IceServer> expected;
    };
    // Lists are spelled json::array because nlohmann::json turns nested braces made up only of
    // pairs that start with a string into an object. An unusable entry or URL is skipped without
    // losing the ones after it: of five entries in the last case only "stun:f" is left.
    const Case cases[] = {
        {"two urls share the credentials",
         json::array({{{"urls", {"turn:a", "turns:b"}}, {"username", "u"}, {"credential", "c"}}}),
         {{"turn:a", "u", "c"}, {"turns:b", "u", "c"}}},
        {"urls wins over url", json::array({{{"urls", "stun:a"}, {"url", "stun:b"}}}), {{"stun:a", "", ""}}},
        {"url alone", json::array({{{"url", "stun:b"}}}), {{"stun:b", "", ""}}},
        {"a number among the urls", json::array({{{"urls", json::array({3, "stun:c"})}}}), {{"stun:c", "", ""}}},
        {"credentials that are not strings",
         json::array({{{"urls", "turn:d"}, {"username", 5}, {"credential", nullptr}}}), {{"turn:d", "", ""}}},
        {"entries that are not dictionaries or have no url",
         json::array({"stun:e", 7, json::object(), {{"urls", 9}}, {{"url", "stun:f"}}}), {{"stun:f", "", ""}}},
    };
    for (const auto& c : cases) {
        KVLinkRoom room;
        room.ws = "wss://gw.example/";
        room.token = "tok";
        room.room = "r";
        room.pin = "p";
        room.iceServers = c.entries;
        const auto config = MakeConfig(room);
        // The comparison includes the order, so servers must come out in the order of the entries
        // and of the URLs inside them.
        EXPECT_EQ(config.iceServers, c.expected) << c.what;
        EXPECT_EQ(config.ws, room.ws);
        EXPECT_EQ(config.token, "tok");
        EXPECT_EQ(config.room, "r");
        EXPECT_EQ(config.pin, "p");
    }
}

TEST(LinkRoom, PlainWebSocketsReachOnlyThisMachine) {
    struct Case {
        const char* ws;
        bool allowed;
        bool tls;
        const char* host;
        const char* port;
        const char* target;
    };
    // Without TLS only localhost, 127.x.x.x and ::1 are accepted, judged on the whole host:
    // "127.0.0.1.gw.example.org" merely begins like a local address. User data before an @ is
    // refused even with TLS. A missing port becomes 80 or 443 and a missing path "/", while the
    // fragment and the brackets around an IPv6 host are dropped.
    const Case cases[] = {
        {"ws://127.0.0.1:8188/", true, false, "127.0.0.1", "8188", "/"},
        {"ws://127.9.8.7:8188", true, false, "127.9.8.7", "8188", "/"},
        {"WS://LocalHost/janus?x=1#f", true, false, "LocalHost", "80", "/janus?x=1"},
        {"ws://[::1]:8989/j", true, false, "::1", "8989", "/j"},
        {"wss://gw.example.org/janus", true, true, "gw.example.org", "443", "/janus"},
        {"wss://10.1.2.3:8989", true, true, "10.1.2.3", "8989", "/"},
        {"ws://10.1.2.3:8188/", false, false, "", "", ""},
        {"ws://gw.example.org/", false, false, "", "", ""},
        {"ws://127.0.0.1.gw.example.org/", false, false, "", "", ""},
        {"ws://127.0.0.1@gw.example.org/", false, false, "", "", ""},
        {"ws://[::ffff:10.0.0.1]/", false, false, "", "", ""},
        {"wss://user:pw@gw.example.org/", false, false, "", "", ""},
        {"https://gw.example.org/", false, false, "", "", ""},
        {"wss:///janus", false, false, "", "", ""},
        {"wss://gw.example.org:99999/", false, false, "", "", ""},
        {"wss://gw.example.org:80x/", false, false, "", "", ""},
        {"wss://gw.exa mple.org/", false, false, "", "", ""},
        {"", false, false, "", "", ""},
    };
    for (const auto& c : cases) {
        janus::GatewayAddress address;
        // An empty string means the address was accepted; otherwise it holds the reason for the
        // refusal.
        const std::string refusal = janus::ParseGatewayAddress(c.ws, address);
        EXPECT_EQ(refusal.empty(), c.allowed) << c.ws << ": " << refusal;
        if (!c.allowed || !refusal.empty())
            continue;
        EXPECT_EQ(address.tls, c.tls) << c.ws;
        EXPECT_EQ(address.host, c.host) << c.ws;
        EXPECT_EQ(address.port, c.port) << c.ws;
        EXPECT_EQ(address.target, c.target) << c.ws;
    }
}

std::string readAll(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are, so the text can be compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LinkRoom, TheLinkLogCutsLongLinesAndRestartsAGrownFile) {
    InstallLog();
    const auto file = Paths::cacheDir() / "korvessa-link.log";
    std::filesystem::remove(file);

    LinkLog("first %d", 1);
    // Of the 2000 characters 1199 are kept, which makes 1200 bytes with the line end.
    LinkLog("%s", std::string(2000, 'x').c_str());
    FlushLinkLogForTesting();
    EXPECT_EQ(readAll(file), "first 1\n" + std::string(1199, 'x') + "\n");

    // Grown past 256 KiB: the next line replaces the file.
    {
        std::ofstream grow(file, std::ios::binary | std::ios::app);
        // One byte more than 256 KiB (262144), on top of the 1208 bytes already logged.
        grow << std::string(262145, 'y');
    }
    LinkLog("after %s", "rotation");
    LinkLog("and on");
    FlushLinkLogForTesting();
    // Only the first line after the limit replaces the file; the second is appended to it again.
    EXPECT_EQ(readAll(file), "after rotation\nand on\n");
    // The file made anew must also be readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace korvessa
