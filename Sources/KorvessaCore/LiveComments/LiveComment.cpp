/*
 * Turns channels into text and JSON and back, and holds the text helpers the readers share. A
 * stored channel passes through fromJSON, which refuses it whole unless its platform is known, and
 * id() then gives the key under which the hub files its reader and status.
 */
#include "KorvessaCore/LiveComments/LiveComment.hpp"

#include <QString>

namespace korvessa {

std::string_view rawValue(CommentPlatform platform) { return platform == CommentPlatform::twitch ? "twitch" : "youtube"; }

std::optional<CommentPlatform> commentPlatform(std::string_view raw) {
    if (raw == "twitch") return CommentPlatform::twitch;
    if (raw == "youtube") return CommentPlatform::youtube;
    return std::nullopt;
}

std::string CommentText::trimmed(std::string_view text) {
    // The length is passed because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::string CommentText::lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// Only the id is lowered, so targets "Foo" and "foo" share "twitch:foo" while toJSON keeps the
// typed case.
std::string CommentChannel::id() const { return std::string(rawValue(platform)) + ":" + CommentText::lower(target); }

nlohmann::json CommentChannel::toJSON() const {
    // Keys sort as written: "platform", then "target".
    return nlohmann::json {{"platform", rawValue(platform)}, {"target", target}};
}

std::optional<CommentChannel> CommentChannel::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto p = json.find("platform"), t = json.find("target");
    // Types are checked first because get<std::string>() throws on a non-string.
    if (p == json.end() || t == json.end() || !p->is_string() || !t->is_string()) return std::nullopt;
    auto platform = commentPlatform(p->get<std::string>());
    if (!platform) return std::nullopt;
    return CommentChannel {*platform, t->get<std::string>()};
}

} // namespace korvessa
