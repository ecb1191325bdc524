/*
 * Turns pairs of times into ordered ranges with an id, converts seconds to timecode text and back,
 * and decides which movie extensions and MIME types can be opened or written. Typed text goes
 * through parse(), which splits it at colons and hands each field to one strict number reader;
 * format() goes the other way and clamps a bad time instead of refusing it. The file type helpers
 * judge by name alone, from fixed extension lists and Qt's MIME database, so no movie is read
 * here. The lists are built on first use and then shared as constants.
 */
#include "KorvessaCut/CutRange.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvessa {

namespace {

// A whole optionally signed decimal number; no spaces, no "inf" or "nan".
std::optional<double> wholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    // std::from_chars takes a minus but no plus, so a single plus is dropped by hand. A second
    // sign is refused here, or "+-5" would be read as -5.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::general);
    // The end pointer must reach the last character, so "12x" fails instead of giving 12.
    // from_chars also accepts "inf" and "nan", which the finite check refuses.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::string countedKey(std::string_view key, long long count) { return L10n::counted(key, static_cast<double>(count)); }

CutRange::CutRange(double a, double b, std::optional<QUuid> keepId)
    : id(keepId ? *keepId : QUuid::createUuid()), start(std::min(a, b)), end(std::max(a, b)) {}

QString CutRange::label() const {
    return format(start) + QStringLiteral(" \u2192 ") + format(end) + QStringLiteral("  (\u2212") +
           format(end - start) + QStringLiteral(")");
}

QString CutRange::format(double seconds) {
    // NaN has to go here: it would pass through std::min unchanged and reach llround, whose result
    // for it is unspecified.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, maxSeconds);
    // Rounding to whole hundredths comes before the split, so carries work: 59.999 becomes 6000
    // and prints as 00:01:00:00. 3725.5 becomes 372550, which splits into 01, 02, 05 and 50.
    const long long n = std::llround(seconds * 100);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", n / 360000, (n % 360000) / 6000,
                  (n % 6000) / 100, n % 100);
    return QString::fromLatin1(text);
}

std::optional<double> CutRange::parse(const QString& text) {
    const QByteArray utf8 = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toUtf8();
    if (utf8.isEmpty()) return std::nullopt;
    const std::string_view whole(utf8.constData(), static_cast<size_t>(utf8.size()));
    std::optional<double> result;
    if (whole.find(':') == std::string_view::npos) {
        result = wholeNumber(whole);
    } else {
        double parts[4];
        size_t count = 0;
        size_t from = 0;
        while (true) {
            const size_t colon = whole.find(':', from);
            // Tested before the field is stored, so a fifth field ends the parse instead of
            // writing past `parts`.
            if (count == 4) return std::nullopt;
            const auto part = wholeNumber(whole.substr(from, colon == std::string_view::npos ? colon : colon - from));
            if (!part) return std::nullopt;
            parts[count++] = *part;
            if (colon == std::string_view::npos) break;
            from = colon + 1;
        }
        // A colon was found, so there are two to four fields. They are not held below 60: "1:90"
        // gives 150 seconds, and "0:1:2:50" gives 60 + 2 + 50 / 100 = 62.5.
        switch (count) {
        case 2: result = parts[0] * 60 + parts[1]; break;
        case 3: result = parts[0] * 3600 + parts[1] * 60 + parts[2]; break;
        default: result = parts[0] * 3600 + parts[1] * 60 + parts[2] + parts[3] / 100; break;
        }
    }
    if (!result || !std::isfinite(*result) || std::fabs(*result) > maxSeconds) return std::nullopt;
    return result;
}

const QStringList& MediaFormats::extensions() {
    static const QStringList list{"mov", "mp4", "m4v", "mkv", "avi"};
    return list;
}

bool MediaFormats::accepts(const QString& path) {
    return extensions().contains(QFileInfo(path).suffix().toLower());
}

const QStringList& MediaFormats::writableExtensions() {
    static const QStringList list{"mov", "mp4", "m4v", "mkv"};
    return list;
}

bool MediaFormats::writable(const QString& path) {
    return writableExtensions().contains(QFileInfo(path).suffix().toLower());
}

namespace {

QString derivedType(const QString& extension) {
    // Matches by name alone, so the made-up file need not exist. For an extension the database
    // does not know it answers with its default type, which is returned as an empty string.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("movie.") + extension, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QString();
}

QString latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

const QStringList& MediaFormats::openPanelContentTypes() {
    static const QStringList list = [] {
        QStringList types{latin(mpeg4Movie), latin(quickTimeMovie), latin(genericMovie), latin(aviMovie)};
        for (const char* extension : {"mkv", "m4v"})
            if (const QString type = derivedType(QString::fromLatin1(extension)); !type.isEmpty()) types << type;
        return types;
    }();
    return list;
}

QString MediaFormats::savePanelContentType(const QString& sourcePath) {
    QString extension = QFileInfo(sourcePath).suffix().toLower();
    // AVI can be opened but not written, so it is offered as QuickTime, like an unknown extension.
    if (!extensions().contains(extension) || extension == QLatin1String("avi")) extension = QStringLiteral("mov");
    if (extension == QLatin1String("mp4") || extension == QLatin1String("m4v")) return latin(mpeg4Movie);
    if (extension == QLatin1String("mkv")) {
        const QString type = derivedType(extension);
        return type.isEmpty() ? latin(genericMovie) : type;
    }
    return latin(quickTimeMovie);
}

QStringList MediaFormats::savePanelPatterns(const QString& contentType, const QString& offeredExtension) {
    QStringList patterns;
    const auto add = [&](const QString& suffix) {
        const QString pattern = QStringLiteral("*.") + suffix.toLower();
        if (writableExtensions().contains(suffix.toLower()) && !patterns.contains(pattern)) patterns << pattern;
    };
    add(offeredExtension);
    for (const QString& suffix : QMimeDatabase().mimeTypeForName(contentType).suffixes()) add(suffix);
    // extensionFor() returns only writable extensions, so the list is never empty, even when
    // neither the offered extension nor the database gave a usable suffix.
    if (patterns.isEmpty()) add(extensionFor(contentType));
    return patterns;
}

QString MediaFormats::extensionFor(const QString& contentType) {
    if (contentType == latin(mpeg4Movie)) return QStringLiteral("mp4");
    if (contentType == latin(quickTimeMovie)) return QStringLiteral("mov");
    const QMimeType type = QMimeDatabase().mimeTypeForName(contentType);
    if (type.isValid() && type.suffixes().contains(QLatin1String("mkv"))) return QStringLiteral("mkv");
    return QStringLiteral("mov");
}

} // namespace korvessa
