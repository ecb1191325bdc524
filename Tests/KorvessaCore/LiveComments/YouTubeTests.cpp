// The YouTube reader's readings: entries, chat actions and continuations.
#include <gtest/gtest.h>

#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace korvessa;
using Json = nlohmann::json;

TEST(YouTubeChat, EntriesNameAVideoOrAChannelsLivePage) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> videos {
        {"  dQw4w9WgXcQ ", "dQw4w9WgXcQ"},
        {"https://anything.example/watch?x=1&v=dQw4w9WgXcQ&t=3", "dQw4w9WgXcQ"},
        {"https://youtu.be/dQw4w9WgXcQ?si=x", "dQw4w9WgXcQ"},
        {"https://m.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"@dQw4w9WgXcQ", std::nullopt},
        {"somechannel", "somechannel"},  // eleven id characters read as a video
        {"some.channel", std::nullopt},
    };
    for (auto& [entry, id] : videos) EXPECT_EQ(YouTubeChatSource(entry).videoIDOfEntry(), id) << entry;
    const std::vector<std::pair<std::string, std::optional<std::string>>> pages {
        {"show", "https://www.youtube.com/@show/live"},
        {"@show/videos", "https://www.youtube.com/@show/live"},
        {"https://www.youtube.com/@show/featured", "https://www.youtube.com/@show/live"},
        {"http://m.youtube.com/channel/UC123/streams/x", "https://www.youtube.com/channel/UC123/live"},
        {"c/Name/about", "https://www.youtube.com/c/Name/live"},
        {"/ /", std::nullopt},
        {"@a?b=c", std::nullopt},
    };
    for (auto& [entry, page] : pages) EXPECT_EQ(YouTubeChatSource(entry).channelLivePage(), page) << entry;
}

TEST(YouTubeChat, ActionsAndContinuations) {
    auto action = [](Json renderer, const char* kind = "liveChatTextMessageRenderer") {
        return Json {{"addChatItemAction", {{"item", {{kind, renderer}}}}}};
    };
    Json text {{"id", "a"},
               {"authorName", {{"simpleText", "Ada"}}},
               {"message", {{"runs", Json::array({{{"text", " hi "}}, {{"emoji", {{"emojiId", "\U0001F600"}}}}})}}},
               {"authorBadges", Json::array({{{"liveChatAuthorBadgeRenderer", {{"tooltip", "Owner and member"}}}},
                                             {{"liveChatAuthorBadgeRenderer", {{"tooltip", "Moderator"}}}}})},
               {"timestampUsec", "1700000000000001"}};
    auto c = YouTubeChatSource::comment(action(text));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "yt:a");
    EXPECT_EQ(c->text, "hi \U0001F600");
    EXPECT_EQ(c->badges, (std::vector<std::string> {"owner", "mod"}));
    EXPECT_EQ(std::chrono::round<std::chrono::microseconds>(c->date.time_since_epoch()).count(), 1700000000000001);
    EXPECT_EQ(c->color, "");

    Json paid {{"id", "p"}, {"authorName", {{"simpleText", "Bo"}}}, {"purchaseAmountText", {{"simpleText", "€2,00"}}}};
    c = YouTubeChatSource::comment(action(paid, "liveChatPaidMessageRenderer"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->text, "");
    EXPECT_EQ(c->amount, "€2,00");
    Json custom = text;
    custom["message"]["runs"] = Json::array({{{"emoji", {{"emojiId", "UC/abc"}}}}, {{"emoji", {{"emojiId", "123456789"}}}}});
    EXPECT_FALSE(YouTubeChatSource::comment(action(custom)));
    Json nameless = text;
    nameless.erase("authorName");
    EXPECT_FALSE(YouTubeChatSource::comment(action(nameless)));
    EXPECT_FALSE(YouTubeChatSource::comment(Json {{"removeChatItemAction", {}}}));

    auto next = YouTubeChatSource::nextContinuation(
        Json {{"continuations", Json::array({{{"other", 1}}, {{"reloadContinuationData", {{"continuation", "r"}}}, {"timedContinuationData", {{"continuation", "t"}, {"timeoutMs", 500}}}}})}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->token, "t");
    EXPECT_EQ(next->timeoutMs, 500);
    next = YouTubeChatSource::nextContinuation(Json {{"continuations", Json::array({{{"reloadContinuationData", {{"continuation", "r"}}}}})}});
    EXPECT_EQ(next->timeoutMs, 4000);
    EXPECT_FALSE(YouTubeChatSource::nextContinuation(Json {{"continuations", Json::array({1})}}));
    EXPECT_FALSE(YouTubeChatSource::nextContinuation(Json::object()));
}

namespace {

// A number of the process's status: "VmSize" (kB) or "Threads".
std::size_t processStatus(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    return 0;
}
std::size_t addressSpace() { return processStatus("VmSize") * 1024; }
// Waits until no more than `count` threads run (every stopped run has returned).
bool threadsDownTo(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (processStatus("Threads") > count)
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

} // namespace

// A reader stopped and started again many times holds the thread of no ended run: each one's
// stack would stay mapped until the reader goes.
TEST(YouTubeChat, StartingAfterStopLeavesNoEndedRunsThreadBehind) {
    // A bound port that does not listen refuses every connection at once.
    const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    YouTubeEndpoint endpoint;
    endpoint.webHost = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // Threads that meet in malloc would each reserve an arena of their own; one arena keeps
    // the count to the threads' stacks.
    ::mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_getattr_default_np(&attributes), 0);
    std::size_t stack = 0;
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
    ASSERT_GT(stack, 0u);

    std::atomic<int> waits {0};
    YouTubeChatSource reader("AAAAAAAAAAA", endpoint);
    reader.onWait = [&](double) { ++waits; };
    const auto round = [&] {
        const int before = waits;
        reader.start();
        // Each run fails to connect and waits to try again; stop cuts the wait short.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waits == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        reader.stop();
        return waits > before;
    };
    const std::size_t idle = processStatus("Threads");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(round());
    ASSERT_TRUE(threadsDownTo(idle));
    const std::size_t settled = addressSpace();
    constexpr int rounds = 48;
    for (int i = 0; i < rounds; ++i) ASSERT_TRUE(round()) << i;
    // Once every stopped run has returned, a start joins them all; only its own run remains.
    ASSERT_TRUE(threadsDownTo(idle));
    ASSERT_TRUE(round());
    const std::size_t grown = addressSpace() > settled ? addressSpace() - settled : 0;
    // The C library keeps a few joined stacks for reuse; a stack per run would be 48.
    EXPECT_LT(grown, 16 * stack) << grown / (1024 * 1024) << " MiB more after " << rounds << " runs";
    ::close(socketFd);
}
