// The chat readers against real peers: a python3-websockets fake over TLS behind a test
// authority made with openssl.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "ChatFakes.hpp"
#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"

using namespace korvessa;
using namespace std::chrono_literals;

TEST(TwitchChat, ASessionAgainstAFakeServerOverTLS) {
    if (!test::havePythonModule("websockets")) GTEST_SKIP() << "python3-websockets is not installed";
    auto dir = test::makeTempDir("twitch");
    auto ca = test::makeTestCA(dir, "chat");
    auto other = test::makeTestCA(dir, "other");
    ASSERT_TRUE(ca && other);
    std::ofstream(dir / "script.txt")
        << "@badges=moderator/1;color=#FF0000;display-name=Mod;id=m1;tmi-sent-ts=1700000000000 :mod!mod@x PRIVMSG #somechan :first\r\n"
           "\r\n"
           "@id=m2;emotes=25:0-4 :v!v@x PRIVMSG #somechan :Kappa\r\n"
           "@id=m3 :v!v@x PRIVMSG #somechan :\x01" "ACTION dances\x01\r\n"
           ":v!v@x JOIN #somechan\r\n"
           "@id=m4;badges=vip/1,founder/0 :w!w@x PRIVMSG #somechan :ROOMSTATE is a word\r\n";
    auto fake = test::Fake::start({test::sourceDir() / "Tests/KorvessaCore/LiveComments/twitch_fake.py", ca->serverCert.string(),
                                   ca->serverKey.string(), (dir / "port").string(), (dir / "log").string(),
                                   (dir / "script.txt").string()},
                                  dir / "port");
    ASSERT_TRUE(fake);

    std::mutex lock;
    std::vector<LiveComment> comments;
    std::vector<CommentStatus> statuses;
    std::vector<double> waits;
    TwitchEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(fake->port);
    endpoint.extraCAFile = ca->ca.string();
    auto reader = std::make_unique<TwitchChatSource>(" #SomeChan", endpoint);
    reader->onComment = [&](const LiveComment& c) {
        std::lock_guard guard(lock);
        comments.push_back(c);
    };
    reader->onStatus = [&](const CommentStatus& s) {
        std::lock_guard guard(lock);
        statuses.push_back(s);
    };
    reader->after = [&](double seconds, std::function<void()> task) {
        {
            std::lock_guard guard(lock);
            waits.push_back(seconds);
        }
        std::thread(std::move(task)).detach();  // the wait itself is not what is measured
    };
    reader->start();
    reader->start();  // a second start opens nothing more

    auto logText = [&] { return test::readAll(dir / "log"); };
    ASSERT_TRUE(test::waitFor([&] { return logText().find("\n4 JOIN #somechan\n") != std::string::npos; })) << logText();
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return !statuses.empty() && statuses.back() == CommentStatus::live() && waits.size() == 3;
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(waits, (std::vector<double> {2, 4, 8}));
        ASSERT_EQ(comments.size(), 3u);
        EXPECT_EQ(comments[0].id, "tw:m1");
        EXPECT_EQ(comments[0].badges, std::vector<std::string> {"mod"});
        EXPECT_EQ(comments[0].color, "FF0000");
        EXPECT_EQ(comments[1].text, "dances");
        EXPECT_EQ(comments[2].text, "ROOMSTATE is a word");
        EXPECT_EQ(comments[2].badges, (std::vector<std::string> {"vip", "sub"}));
        EXPECT_EQ(statuses.front(), CommentStatus::connecting());
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), CommentStatus::live()), 2);
    }
    // The login, byte for byte, on every connection, and the PING answered.
    auto log = logText();
    std::istringstream in(log);
    std::vector<std::string> first;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("1 ")) first.push_back(line.substr(2));
    ASSERT_GE(first.size(), 5u) << log;
    EXPECT_EQ(first[0], "CAP REQ :twitch.tv/tags twitch.tv/commands");
    EXPECT_EQ(first[1], "PASS SCHMOOPIIE");
    EXPECT_TRUE(first[2].starts_with("NICK justinfan"));
    EXPECT_EQ(first[2].size(), 20u);
    EXPECT_EQ(first[3], "JOIN #somechan");
    EXPECT_EQ(first[4], "PONG :tmi.twitch.tv");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4 * 4 + 1);

    reader->stop();
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return statuses.back() == CommentStatus::stopped();
    }));
    reader.reset();

    // Another authority's server certificate is refused: a failure, no comment.
    endpoint.extraCAFile = other->ca.string();
    std::vector<CommentStatus> refused;
    TwitchChatSource stranger("somechan", endpoint);
    stranger.onStatus = [&](const CommentStatus& s) {
        std::lock_guard guard(lock);
        refused.push_back(s);
    };
    stranger.onComment = [&](const LiveComment&) { ADD_FAILURE() << "a comment through a refused connection"; };
    stranger.after = [](double, std::function<void()>) {};
    stranger.start();
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return refused.size() >= 2;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(refused[1].kind, CommentStatus::Kind::failed);
    EXPECT_NE(refused[1].message.find("certificate"), std::string::npos) << refused[1].message;
}
