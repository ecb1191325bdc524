// The Twitch reader: channel names, line parsing, and a session against a python3-websockets
// fake over TLS behind a test authority.
#include <gtest/gtest.h>

#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"

using namespace korvessa;
using namespace std::chrono_literals;

TEST(TwitchChat, ChannelNamesTagsAndEmotes) {
    // Addresses give the first part of their path, without the query; names lose their # or @ and
    // their capitals. A lone # leaves an empty name.
    const std::vector<std::pair<std::string, std::string>> names {
        {"  #SomeOne ", "someone"}, {"@someone", "someone"}, {"https://www.twitch.tv/SomeOne/videos?x=1", "someone"},
        {"twitch.tv/someone", "someone"}, {"www.twitch.tv/someone?ref=a", "someone"}, {" # ", ""},
    };
    for (auto& [target, name] : names) EXPECT_EQ(TwitchChatSource::channelName(target), name) << target;
    EXPECT_EQ(TwitchChatSource::unescape("a\\sb\\:c\\\\d\\"), "a b;c\\d");
    EXPECT_EQ(TwitchChatSource::unescape("plain"), "plain");
    // The range includes both ends, so 3-7 is "Kappa". One of the two spaces around it goes as
    // well.
    EXPECT_EQ(TwitchChatSource::removingEmotes("hi Kappa there", "25:3-7"), "hi there");
    EXPECT_EQ(TwitchChatSource::removingEmotes("a  b", "1:9-12"), "a  b");  // out of range: unchanged
    // é is one code point but two bytes in UTF-8, so Kappa lies at 2-6; counted in bytes, the cut
    // would be off by one. The malformed and reversed ranges are passed over.
    EXPECT_EQ(TwitchChatSource::removingEmotes("é Kappa x", "1:2-6,x-3,5-2/bad"), "é x");  // code points
}

TEST(TwitchChat, ParsedLines) {
    auto c = TwitchChatSource::parse(
        "@badge-info=;badges=subscriber/12,broadcaster/1,glhf/1;color=#1E90FF;display-name=Ada;emotes=;id=abc-1;"
        "tmi-sent-ts=1700000000123;bits=100 :ada!ada@ada.tmi.twitch.tv PRIVMSG #chan :hello: RECONNECT 001 world ");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "tw:abc-1");
    EXPECT_EQ(c->author, "Ada");
    EXPECT_EQ(c->text, "hello: RECONNECT 001 world");
    // The order is fixed and not that of the tag, where the subscriber comes first. Badges without
    // a meaning here, such as glhf, are left out.
    EXPECT_EQ(c->badges, (std::vector<std::string> {"owner", "sub"}));
    EXPECT_EQ(c->color, "1E90FF");
    EXPECT_EQ(c->amount, "100 bits");
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(c->date.time_since_epoch()).count(), 1700000000123);

    // Each missing or unusable tag has a fallback: the login for the empty display name, no colour
    // for "abc", and the present for the send time. The id is made up, 36 characters after "tw:".
    auto action = TwitchChatSource::parse("@display-name=;color=abc :bo!bo@x PRIVMSG #chan :\x01" "ACTION waves\x01");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text, "waves");
    EXPECT_EQ(action->author, "bo");
    EXPECT_EQ(action->color, "");
    EXPECT_TRUE(action->id.starts_with("tw:"));
    EXPECT_EQ(action->id.size(), 3u + 36u);
    EXPECT_LT(std::chrono::system_clock::now() - action->date, 60s);

    // No comment at all when removing the emotes leaves no text.
    EXPECT_FALSE(TwitchChatSource::parse("@emotes=25:0-4 :bo!bo@x PRIVMSG #chan :Kappa"));
    EXPECT_FALSE(TwitchChatSource::parse("@noSpace"));
    EXPECT_FALSE(TwitchChatSource::parse(":bo!bo@x PRIVMSG #chan no colon"));
    EXPECT_FALSE(TwitchChatSource::parse(":tmi.twitch.tv NOTICE * :Login failed"));
    // The space before 12 makes the send time unusable, so the present is used. Runs of spaces
    // inside the text stay when no emote is removed.
    auto spaced = TwitchChatSource::parse("@tmi-sent-ts= 12 :bo!bo@x PRIVMSG #c :a   b");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->text, "a   b");
    EXPECT_LT(std::chrono::system_clock::now() - spaced->date, 60s);
    // A send time the clock cannot hold is no time at all: the comment comes now.
    for (const char* sent : {"1.7e20", "-1.7e20", "9e18", "-1"}) {
        SCOPED_TRACE(sent);
        auto far = TwitchChatSource::parse(std::string("@tmi-sent-ts=") + sent + " :bo!bo@x PRIVMSG #c :hi");
        ASSERT_TRUE(far);
        EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - far->date), 60s);
    }
}


TEST(CommentModel, PlatformsChannelIdsAndTheStoredChannel) {
    EXPECT_EQ(commentPlatform("twitch"), CommentPlatform::twitch);
    EXPECT_EQ(commentPlatform("youtube"), CommentPlatform::youtube);
    EXPECT_FALSE(commentPlatform("Twitch"));
    EXPECT_FALSE(commentPlatform("YouTube"));
    CommentChannel channel {CommentPlatform::twitch, "SomeOne"};
    EXPECT_EQ(channel.id(), "twitch:someone");
    EXPECT_NE(channel.id(), (CommentChannel {CommentPlatform::youtube, "SomeOne"}).id());
    // Equality compares the target as typed, whereas the id ignores case, so two unequal channels
    // can share an id.
    EXPECT_NE(channel, (CommentChannel {CommentPlatform::twitch, "someone"}));
    EXPECT_EQ(channel.toJSON().dump(), R"({"platform":"twitch","target":"SomeOne"})");
    // Both fields must be strings and the platform a known one. An extra key is tolerated on
    // reading and, as the last check shows, not written back.
    const std::vector<std::pair<const char*, bool>> stored {
        {R"({"platform":"youtube","target":"@show","extra":1})", true},
        {R"({"platform":"twitch"})", false},
        {R"({"platform":"twitch","target":3})", false},
        {R"({"platform":"kick","target":"x"})", false},
        {R"({"target":"x"})", false},
        {R"([])", false},
    };
    for (auto& [text, reads] : stored) EXPECT_EQ(CommentChannel::fromJSON(nlohmann::json::parse(text)).has_value(), reads) << text;
    auto extra = CommentChannel::fromJSON(nlohmann::json::parse(stored[0].first));
    EXPECT_EQ(extra->toJSON().dump(), R"({"platform":"youtube","target":"@show"})");
}
