#include "KorvessaCore/Media/MediaLinks.hpp"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <vector>

namespace korvessa {

namespace {

constexpr const char* kYouTubeSite = "youtube";
constexpr const char* kYouTubeShort = "youtu.be";
constexpr const char* kYouTubeNoCookie = "youtube-nocookie.com";
constexpr const char* kTwitchDomain = "twitch.tv";
constexpr const char* kTwitchClips = "clips.twitch.tv";
constexpr const char* kTwitchPlayer = "player.twitch.tv";

QUrl parse(const std::string& address) { return QUrl(QString::fromStdString(address), QUrl::StrictMode); }

std::vector<QString> parts(const QUrl& url) {
    std::vector<QString> out;
    for (const auto& p : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts)) out.push_back(p);
    return out;
}

std::optional<QString> queryItem(const QUrl& url, const QString& name) {
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        if (key == name) return value;
    return std::nullopt;
}

bool numeric(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!c.isNumber()) return false;
    return true;
}

} // namespace

std::optional<std::string> YouTubeLink::validID(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = QString::fromStdString(*text).trimmed();
    static const QRegularExpression pattern("^[A-Za-z0-9_-]{6,20}$");
    if (!pattern.match(trimmed).hasMatch()) return std::nullopt;
    return trimmed.toStdString();
}

std::optional<std::string> YouTubeLink::videoID(const std::string& address) {
    const QUrl url = parse(address);
    const QString host = url.host().toLower();
    const auto p = parts(url);
    std::optional<std::string> candidate;
    if (host.contains(kYouTubeShort)) {
        if (!p.empty()) candidate = p.front().toStdString();
    } else if (host.contains(QString(kYouTubeSite) + ".") || host.contains(kYouTubeNoCookie)) {
        const QString path = url.path();
        if (path.startsWith("/watch")) {
            if (const auto v = queryItem(url, "v"); v && !v->isEmpty()) candidate = v->toStdString();
        } else if (path.startsWith("/embed/") || path.startsWith("/shorts/") || path.startsWith("/live/")) {
            if (!p.empty()) candidate = p.back().toStdString();
        }
    }
    return validID(candidate);
}

std::string YouTubeLink::watch(const std::string& id) { return "https://www.youtube.com/watch?v=" + id; }

const std::set<std::string>& TwitchLink::reserved() {
    static const std::set<std::string> words {"directory", "downloads", "jobs", "settings", "subscriptions", "inventory",
                                              "wallet", "drops", "search", "turbo", "friends", "messages", "dashboard",
                                              "broadcast", "videos", "clips", "prime", "login", "signup", "about", "privacy",
                                              "security", "user", "products"};
    return words;
}

std::optional<std::string> TwitchLink::login(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    static const QRegularExpression pattern("^[A-Za-z0-9_]{1,25}$");
    if (!pattern.match(trimmed).hasMatch()) return std::nullopt;
    return trimmed.toLower().toStdString();
}

std::optional<TwitchLink::Target> TwitchLink::target(const std::string& address) {
    const QUrl url = parse(address);
    const QString host = url.host().toLower();
    if (!host.contains(kTwitchDomain)) return std::nullopt;
    const auto p = parts(url);
    if (host.contains(kTwitchClips) && !p.empty() && p.front() != "embed") return Target {Target::Kind::clip, p.front().toStdString()};
    if (host.contains(kTwitchPlayer) || (host.contains(kTwitchClips) && !p.empty() && p.front() == "embed")) {
        if (!url.hasQuery()) return std::nullopt;
        if (const auto clip = queryItem(url, "clip"); clip && !clip->isEmpty()) return Target {Target::Kind::clip, clip->toStdString()};
        if (const auto video = queryItem(url, "video"); video && numeric(*video)) return Target {Target::Kind::video, video->toStdString()};
        if (const auto channel = queryItem(url, "channel")) {
            if (const auto l = login(channel->toStdString())) return Target {Target::Kind::channel, *l};
        }
        return std::nullopt;
    }
    if (p.size() >= 2 && p[0] == "videos" && numeric(p[1])) return Target {Target::Kind::video, p[1].toStdString()};
    if (p.size() >= 3 && p[1] == "clip" && !p[2].isEmpty()) return Target {Target::Kind::clip, p[2].toStdString()};
    if (!p.empty()) {
        const auto l = login(p[0].toStdString());
        if (l && !reserved().count(*l)) return Target {Target::Kind::channel, *l};
    }
    return std::nullopt;
}

std::string TwitchLink::Target::watch() const {
    switch (kind) {
    case Kind::channel: return "https://www.twitch.tv/" + text;
    case Kind::video: return "https://www.twitch.tv/videos/" + text;
    case Kind::clip: break;
    }
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(text), "!$&'()*+,;=:@");
    return std::string("https://") + kTwitchClips + "/" + encoded.toStdString();
}

const std::set<std::string>& DirectVideo::playerExtensions() {
    static const std::set<std::string> set {"mp4", "m4v", "mov", "m3u8"};
    return set;
}

const std::set<std::string>& DirectVideo::browserExtensions() {
    static const std::set<std::string> set {"webm", "ogv", "ogg"};
    return set;
}

std::string DirectVideo::extension(const std::string& address) {
    std::string path = address;
    if (!address.empty() && address[0] != '/') path = QUrl(QString::fromStdString(address)).path().toStdString();
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::optional<std::string> DirectVideo::url(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
    const std::string ext = extension(url.toString().toStdString());
    if (!playerExtensions().count(ext) && !browserExtensions().count(ext)) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace korvessa
