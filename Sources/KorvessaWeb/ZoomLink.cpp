#include "KorvessaWeb/ZoomLink.hpp"

#include "Platform/UserDefaults.hpp"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace korvessa::ZoomLink {

namespace {

QString digitsOf(const QString& text) {
    QString digits;
    for (QChar c : text)
        if (c.isDigit()) digits.append(c);
    return digits;
}
bool meetingDigits(const QString& digits) { return digits.size() >= 9 && digits.size() <= 12; }

Meeting make(const QString& number, const QString& password) {
    const QString host = QString::fromStdString(webHost());
    QUrl url;
    url.setScheme("https");
    url.setHost(host);
    url.setPath("/wc/" + number + "/join");
    QUrlQuery query;
    query.addQueryItem("prefer", "1");
    if (!password.isEmpty()) query.addQueryItem("pwd", password);
    query.addQueryItem("uname", "Korvessa");
    url.setQuery(query);
    if (!url.isValid()) url = QUrl("https://" + host + "/wc/" + number + "/join");
    return {number.toStdString(), password.toStdString(), url.toString(QUrl::FullyEncoded).toStdString()};
}

std::optional<QUrl> urlFrom(const QString& text) {
    const QUrl direct(text, QUrl::StrictMode);
    if (direct.isValid() && !direct.scheme().isEmpty()) return direct;
    if (!text.contains('.')) return std::nullopt;
    const QUrl prefixed("https://" + text, QUrl::StrictMode);
    if (!prefixed.isValid()) return std::nullopt;
    return prefixed;
}

std::optional<Meeting> meetingFrom(const QUrl& link) {
    const QString host = link.host().toLower();
    bool service = link.scheme() == "zoommtg" || link.scheme() == "zoomus";
    for (const std::string& domain : domains())
        if (!domain.empty() && host.contains(QString::fromStdString(domain).toLower())) service = true;
    if (!service) return std::nullopt;

    const auto items = QUrlQuery(link).queryItems(QUrl::FullyDecoded);
    QString password;
    for (const auto& [name, value] : items)
        if (name == "pwd" || name == "password") {
            password = value;
            break;
        }
    for (const auto& [name, value] : items)
        if (name == "confno" || name == "mn") {
            if (const QString digits = digitsOf(value); meetingDigits(digits)) return make(digits, password);
            break;
        }

    const QStringList pieces = link.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts);
    static const QStringList keywords {"j", "s", "join", "wc", "w", "my"};
    qsizetype at = -1;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        if (keywords.contains(pieces[i].toLower())) {
            at = i;
            break;
        }
    if (at < 0 || at + 1 >= pieces.size()) return std::nullopt;
    const QString piece = pieces[at + 1];
    if (piece.toLower() == "join" && at + 2 < pieces.size())
        if (const QString digits = digitsOf(pieces[at + 2]); meetingDigits(digits)) return make(digits, password);
    if (const QString digits = digitsOf(piece); meetingDigits(digits)) return make(digits, password);
    static const QRegularExpression name("^[A-Za-z0-9._-]+$");
    if (!piece.isEmpty() && name.match(piece).hasMatch()) return make(piece, password);
    return std::nullopt;
}

} // namespace

std::vector<std::string> domains() {
    auto& defaults = UserDefaults::standard();
    const auto stored = defaults.string(domainsKey);
    const QString text = QString::fromStdString(stored.value_or("zoom.us,zoom.com,zoomgov.com"));
    std::vector<std::string> out;
    for (const QString& domain : text.split(',', Qt::SkipEmptyParts)) out.push_back(domain.trimmed().toStdString());
    return out;
}

std::string webHost() { return UserDefaults::standard().string(webHostKey).value_or("app.zoom.us"); }

std::optional<Meeting> parse(const std::string& input) {
    const QString text = QString::fromStdString(input).trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (const auto link = urlFrom(text))
        if (auto meeting = meetingFrom(*link)) return meeting;
    for (QChar c : text)
        if (!c.isDigit() && c != ' ' && c != '-') return std::nullopt;
    const QString digits = digitsOf(text);
    if (!meetingDigits(digits)) return std::nullopt;
    return make(digits, {});
}

} // namespace korvessa::ZoomLink
