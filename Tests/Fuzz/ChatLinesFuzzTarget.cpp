// What the chat services send, line by line:
//   mode 0: the rest is one IRC line of the Twitch chat (tags, prefix, command, text)
//   mode 1: the rest is one JSON reply of the YouTube live chat: its continuation and every
//           action in it, as the reader walks them
// A comment that reads has an id of its own platform and a colour of six hex digits or none.

#include "KorvessaCore/LiveComments/TwitchChatSource.hpp"
#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"

#include "FuzzFolder.hpp"

#include <nlohmann/json.hpp>

#include <string>

using namespace korvessa;

namespace {

void checkComment(const LiveComment& comment, const char* prefix)
{
    FUZZ_CHECK(comment.id.rfind(prefix, 0) == 0);
    FUZZ_CHECK(comment.color.empty() || comment.color.size() == 6);
}

void walk(const nlohmann::json& value, int depth)
{
    if (depth > 8)
        return;
    if (value.is_object()) {
        (void)YouTubeChatSource::nextContinuation(value);
        if (auto comment = YouTubeChatSource::comment(value))
            checkComment(*comment, "yt:");
        for (const auto& [key, member] : value.items())
            walk(member, depth + 1);
    } else if (value.is_array()) {
        for (const auto& member : value)
            walk(member, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        if (auto comment = TwitchChatSource::parse(text))
            checkComment(*comment, "tw:");
        (void)TwitchChatSource::unescape(text);
        const auto space = text.find(' ');
        if (space != std::string::npos)
            (void)TwitchChatSource::removingEmotes(text.substr(space + 1), text.substr(0, space));
        (void)TwitchChatSource::channelName(text);
    } else {
        const auto reply = nlohmann::json::parse(text, nullptr, false);
        if (reply.is_discarded())
            return 0;
        (void)YouTubeChatSource::nextContinuation(reply);
        walk(reply, 0);
    }
    return 0;
}
