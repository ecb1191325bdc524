// The YouTube reader's readings: entries, chat actions and continuations.
#include <gtest/gtest.h>

#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"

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
