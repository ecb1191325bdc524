// The chat readers against real peers: a python3-websockets fake over TLS behind a test
// authority made with openssl.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "ChatFakes.hpp"
#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"
#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

using namespace korvessa;
using namespace std::chrono_literals;

TEST(TwitchChat, ASessionAgainstAFakeServerOverTLS) {
    if (!test::havePythonModule("websockets")) GTEST_SKIP() << "python3-websockets is not installed";
    // The statuses the comments window shows are in the studio's language.
    AppLanguage::setCurrent(AppLanguage::de);
    // Puts English back when the test ends, also when a failed ASSERT returns early, so that later
    // tests do not compare against German texts.
    struct English {
        ~English() { AppLanguage::setCurrent(AppLanguage::en); }
    } restore;
    auto dir = test::makeTempDir("twitch");
    auto ca = test::makeTestCA(dir, "chat");
    // This authority signs nothing the fake presents; the last part of the test trusts it in place
    // of `ca` to provoke a refusal.
    auto other = test::makeTestCA(dir, "other");
    ASSERT_TRUE(ca && other);
    // Three of the six lines should become comments: m1, m3 and m4. The blank line and the JOIN
    // carry no message, and m2 is nothing but an emote (characters 0 to 4 are the whole of
    // "Kappa"). The literal is split after \x01 because A and C are hex digits and would otherwise
    // be read into the escape.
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

    // Guards the three vectors, which the callbacks fill while the test body polls them.
    std::mutex lock;
    std::vector<LiveComment> comments;
    std::vector<CommentStatus> statuses;
    std::vector<double> waits;
    TwitchEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(fake->port);
    endpoint.extraCAFile = ca->ca.string();
    // The space, the hash and the capitals are deliberate: the log must show the channel joined as
    // #somechan.
    auto reader = std::make_unique<TwitchChatSource>(" #SomeChan", endpoint);
    reader->onComment = [&](const LiveComment& c) {
        std::lock_guard guard(lock);
        comments.push_back(c);
    };
    reader->onStatus = [&](const CommentStatus& s) {
        std::lock_guard guard(lock);
        statuses.push_back(s);
    };
    // Takes the place of the reader's timer. It records the delay asked for and runs the task at
    // once on another thread, so back-offs of 2, 4 and 8 seconds cost no time and the task does
    // not nest inside the reader's own call.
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
    // The log starts each line with the number of its connection. The fourth JOIN therefore means
    // that the first connection and three reconnections got through their login.
    ASSERT_TRUE(test::waitFor([&] { return logText().find("\n4 JOIN #somechan\n") != std::string::npos; })) << logText();
    // The JOIN in the fake's log does not prove that the reader has reported anything yet, so its
    // own last status is awaited as well.
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return !statuses.empty() && statuses.back() == CommentStatus::live() && waits.size() == 3;
    }));
    {
        std::lock_guard guard(lock);
        // One wait for each lost connection, doubling each time: 2 before the second connection, 4
        // before the third and 8 before the fourth.
        EXPECT_EQ(waits, (std::vector<double> {2, 4, 8}));
        ASSERT_EQ(comments.size(), 3u);
        EXPECT_EQ(comments[0].id, "tw:m1");
        EXPECT_EQ(comments[0].badges, std::vector<std::string> {"mod"});
        // The tag's leading # is not kept.
        EXPECT_EQ(comments[0].color, "FF0000");
        EXPECT_EQ(comments[1].text, "dances");
        // A command word inside the message text must stay text and not be handled as a command.
        EXPECT_EQ(comments[2].text, "ROOMSTATE is a word");
        // A founder badge is shown as "sub", just as a subscriber badge is.
        EXPECT_EQ(comments[2].badges, (std::vector<std::string> {"vip", "sub"}));
        EXPECT_EQ(statuses.front(), CommentStatus::connecting());
        // Four connections but two live reports, so at least two connections ended without
        // reaching live.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), CommentStatus::live()), 2);
        // Each RECONNECT ends its connection with a failure the operator can read.
        const CommentStatus lost = CommentStatus::failed(L10n::t("comments.lost"));
        // Shows that the German text is in force; otherwise the comparison below could pass with
        // an untranslated status.
        EXPECT_NE(L10n::t("comments.lost"), "The connection to the chat was lost.");
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), lost), 3);
        for (const CommentStatus& s : statuses) EXPECT_NE(s.message, "RECONNECT");
    }
    // The login, byte for byte, on every connection, and the PING answered.
    auto log = logText();
    // Keeps the lines of connection 1 and cuts off the two characters of its "1 " prefix.
    std::istringstream in(log);
    std::vector<std::string> first;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("1 ")) first.push_back(line.substr(2));
    ASSERT_GE(first.size(), 5u) << log;
    EXPECT_EQ(first[0], "CAP REQ :twitch.tv/tags twitch.tv/commands");
    EXPECT_EQ(first[1], "PASS SCHMOOPIIE");
    EXPECT_TRUE(first[2].starts_with("NICK justinfan"));
    // "NICK justinfan" has 14 characters, which leaves 6 for the suffix of the anonymous name.
    EXPECT_EQ(first[2].size(), 20u);
    EXPECT_EQ(first[3], "JOIN #somechan");
    EXPECT_EQ(first[4], "PONG :tmi.twitch.tv");
    // CAP, PASS, NICK and JOIN on each of four connections make 16 lines, and the single PONG
    // makes 17. A second session opened by the repeated start() would add more.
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
    // Drops the retry, so `refused` holds the reports of a single attempt: the opening status at
    // index 0 and its failure at index 1.
    stranger.after = [](double, std::function<void()>) {};
    stranger.start();
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return refused.size() >= 2;
    }));
    // Declared after `stranger`, so it is destroyed first and the lock is free again when the
    // reader's destructor runs.
    std::lock_guard guard(lock);
    EXPECT_EQ(refused[1].kind, CommentStatus::Kind::failed);
    // The message has to name the certificate, so that the operator can tell a refusal from a
    // dropped connection.
    EXPECT_NE(refused[1].message.find("certificate"), std::string::npos) << refused[1].message;
}

namespace {

// Collects what a YouTubeChatSource reports, under one lock. The callbacks hold `this`, so a
// Recorder must be declared before its reader and outlive it.
struct Recorder {
    std::mutex lock;
    std::vector<LiveComment> comments;
    std::vector<CommentStatus> statuses;
    std::vector<double> waits;
    void attach(YouTubeChatSource& reader) {
        reader.onComment = [this](const LiveComment& c) {
            std::lock_guard guard(lock);
            comments.push_back(c);
        };
        reader.onStatus = [this](const CommentStatus& s) {
            std::lock_guard guard(lock);
            statuses.push_back(s);
        };
        reader.onWait = [this](double seconds) {
            std::lock_guard guard(lock);
            waits.push_back(seconds);
        };
        // Keeps the test short: at this factor a 9 second wait comes to 18 ms. onWait is still
        // expected to report unscaled seconds, which is why the tests compare with values such as
        // 1.5 and 20.
        reader.waitScale = 0.002;
    }
    // The condition runs with the lock held, so it must read the vectors directly; locking again
    // inside it would deadlock on the non-recursive mutex.
    template <class F> bool until(F&& condition) {
        return test::waitFor([&] {
            std::lock_guard guard(lock);
            return condition();
        });
    }
};

} // namespace

TEST(YouTubeChat, ASessionAgainstALoopbackHTTPSFake) {
    auto dir = test::makeTempDir("youtube");
    auto ca = test::makeTestCA(dir, "pages");
    ASSERT_TRUE(ca);
    auto fake = test::Fake::start({test::sourceDir() / "Tests/KorvessaCore/LiveComments/youtube_fake.py", ca->serverCert.string(),
                                   ca->serverKey.string(), (dir / "port").string(), (dir / "log").string()},
                                  dir / "port");
    ASSERT_TRUE(fake);
    YouTubeEndpoint endpoint;
    endpoint.webHost = "127.0.0.1:" + std::to_string(fake->port);
    endpoint.bareDomain = "0.0.1:" + std::to_string(fake->port);
    endpoint.extraCAFile = ca->ca.string();
    endpoint.maxBodyBytes = 64 * 1024;

    Recorder r;
    {
        // The block ends the reader before the results are locked and read, so nothing is added
        // while they are checked. The second start() must not open a second session, which would
        // disturb the exact count of four comments and the order of the requests.
        YouTubeChatSource reader(" @show ", endpoint);
        r.attach(reader);
        reader.start();
        reader.start();
        ASSERT_TRUE(r.until([&] { return r.comments.size() >= 4; })) << r.statuses.size();
        reader.stop();
    }
    std::lock_guard guard(r.lock);
    ASSERT_EQ(r.comments.size(), 4u);
    EXPECT_EQ(r.comments[0].id, "yt:c1");
    EXPECT_EQ(r.comments[0].text, "hello \U0001F44B all");
    EXPECT_EQ(r.comments[0].badges, std::vector<std::string> {"mod"});
    EXPECT_EQ(r.comments[1].text, "");
    EXPECT_EQ(r.comments[1].amount, "$5.00");
    EXPECT_EQ(r.comments[1].badges, (std::vector<std::string> {"owner", "member"}));
    EXPECT_EQ(r.comments[2].text, "x");
    EXPECT_EQ(r.comments[2].badges, std::vector<std::string> {"verified"});
    EXPECT_EQ(r.comments[3].text, "back again");
    // Waits: 1.5 (fresh), 4.5 and 9 (quiet), back-offs 3 then 6, then 3 after the new batch.
    ASSERT_GE(r.waits.size(), 6u);
    // Compares the first six waits and ignores later ones, since the reader may poll again before
    // stop() takes effect.
    EXPECT_EQ(std::vector<double>(r.waits.begin(), r.waits.begin() + 6), (std::vector<double> {1.5, 4.5, 9, 3, 6, 3}));
    using K = CommentStatus::Kind;
    // An expected beginning, not the whole list. Live is reported again while the chat goes on,
    // and each of the two failures is followed by a new connecting. Whatever comes after the ninth
    // status, the last one must be stopped.
    std::vector<CommentStatus> expected {CommentStatus::connecting(), CommentStatus::live(), CommentStatus::live(), CommentStatus::live(),
                                         CommentStatus::failed("HTTP 403"), CommentStatus::connecting(),
                                         CommentStatus::failed(L10n::t("comments.ended")), CommentStatus::connecting(),
                                         CommentStatus::live()};
    ASSERT_GE(r.statuses.size(), expected.size());
    EXPECT_EQ(std::vector<CommentStatus>(r.statuses.begin(), r.statuses.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(r.statuses.back().kind, K::stopped);

    // The requests as the reader sent them: headers, the key quoted into the query, the bodies.
    std::istringstream log(test::readAll(dir / "log"));
    // The fake logs one JSON object per line, in the order the requests arrived.
    std::vector<nlohmann::json> requests;
    for (std::string line; std::getline(log, line);) requests.push_back(nlohmann::json::parse(line));
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0]["path"], "/@show/live");
    // The entry "@show" holds no video id, so the reader must have taken this one from the answer
    // to the first request.
    EXPECT_EQ(requests[1]["path"], "/live_chat?is_popout=1&v=AAAAAAAAAAA");
    EXPECT_EQ(requests[2]["method"], "POST");
    // Decodes to "k&y=1 2". Without the quoting, the & would end the key and begin another query
    // parameter.
    EXPECT_EQ(requests[2]["path"], "/youtubei/v1/live_chat/get_live_chat?key=k%26y%3D1%202");
    EXPECT_EQ(requests[2]["Content-Type"], "application/json");
    // Also holds if the log has no such field, because operator[] on a non-const JSON object adds
    // a missing key as null.
    EXPECT_TRUE(requests[1]["Content-Type"].is_null());
    for (auto& request : requests) {
        EXPECT_EQ(request["Cookie"], "CONSENT=YES+1; SOCS=CAI");
        EXPECT_EQ(request["Accept-Language"], "en-US,en;q=0.8");
        EXPECT_TRUE(request["User-Agent"].get<std::string>().starts_with("Mozilla/5.0 (Macintosh;"));
    }
    auto body = nlohmann::json::parse(requests[2]["body"].get<std::string>());
    EXPECT_EQ(body["context"]["client"], (nlohmann::json {{"clientName", "WEB"}, {"clientVersion", "2.2"}, {"hl", "en"}}));
    EXPECT_EQ(body["continuation"], "t1");
    // Each poll must send the token from the answer before it: t1 comes from the chat page, t2
    // from the first poll.
    EXPECT_EQ(nlohmann::json::parse(requests[3]["body"].get<std::string>())["continuation"], "t2");
}

TEST(YouTubeChat, ANotLiveChannelAndAnOversizedPage) {
    auto dir = test::makeTempDir("youtube2");
    auto ca = test::makeTestCA(dir, "pages");
    ASSERT_TRUE(ca);
    auto fake = test::Fake::start({test::sourceDir() / "Tests/KorvessaCore/LiveComments/youtube_fake.py", ca->serverCert.string(),
                                   ca->serverKey.string(), (dir / "port").string(), (dir / "log").string()},
                                  dir / "port");
    ASSERT_TRUE(fake);
    YouTubeEndpoint endpoint;
    endpoint.webHost = "127.0.0.1:" + std::to_string(fake->port);
    endpoint.extraCAFile = ca->ca.string();
    endpoint.maxBodyBytes = 64 * 1024;
    Recorder quiet, big;
    // Eleven id characters are read as a video, so the second reader goes for that video's chat,
    // while "quiet" is taken as a channel name. Both use the same fake.
    YouTubeChatSource notLive("quiet", endpoint), oversized("BBBBBBBBBBB", endpoint);
    quiet.attach(notLive);
    big.attach(oversized);
    notLive.start();
    oversized.start();
    ASSERT_TRUE(quiet.until([&] { return quiet.waits.size() >= 2; }));
    ASSERT_TRUE(big.until([&] { return big.waits.size() >= 2; }));
    notLive.stop();
    oversized.stop();
    // Takes both locks together without a risk of deadlock. It is declared last, so both are
    // released before the readers are destroyed.
    std::scoped_lock guard(quiet.lock, big.lock);
    EXPECT_EQ(quiet.statuses[1], CommentStatus::failed(L10n::t("comments.notLive")));
    // A channel that is not live is asked again at a steady 20 seconds, whereas the oversized page
    // below counts as an error and backs off from 3 to 6.
    EXPECT_EQ(quiet.waits[0], 20);
    EXPECT_EQ(quiet.waits[1], 20);
    EXPECT_EQ(big.statuses[1].kind, CommentStatus::Kind::failed);
    EXPECT_NE(big.statuses[1].message.find("MiB"), std::string::npos) << big.statuses[1].message;
    EXPECT_EQ(big.waits[0], 3);
    EXPECT_EQ(big.waits[1], 6);
    EXPECT_TRUE(quiet.comments.empty() && big.comments.empty());
}
