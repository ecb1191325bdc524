#pragma once
// The cut editor's shared vocabulary: a marked range, the edge being edited, the timecode
// text both ways, the movie types it opens and writes, and its command notification names.

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <string_view>

namespace korvessa {

struct CutRange {
    QUuid id;
    double start = 0;
    double end = 0;

    CutRange() : id(QUuid::createUuid()) {}
    // Takes the two times in any order; keeps `id` when one is given (a moved edge, a merge).
    CutRange(double a, double b, std::optional<QUuid> keepId = std::nullopt);

    double length() const { return end - start; }
    // "00:00:01:00 → 00:00:02:50  (−00:00:01:50)"
    QString label() const;

    // "HH:MM:SS:CS" (hundredths, not frames); not finite or negative gives zero, and times
    // beyond `maxSeconds` read as `maxSeconds`.
    static QString format(double seconds);
    // A timecode of one to four fields or a plain number of seconds; none when it is not a
    // time or lies beyond `maxSeconds` either way.
    static std::optional<double> parse(const QString& text);

    // Longer than any movie the editor opens, short enough that every formatted time fits.
    static constexpr double maxSeconds = 1e7;

    friend bool operator==(const CutRange& a, const CutRange& b) {
        return a.id == b.id && a.start == b.start && a.end == b.end;
    }
};

enum class CutEditEdge { start, end };

// The key of a counted text: "<key>.one" for exactly one ("1 range", not "1 ranges").
std::string countedKey(std::string_view key, long long count);

// The editor's movie file types.
struct MediaFormats {
    // Lower-case extensions the editor opens.
    static const QStringList& extensions();
    static bool accepts(const QString& path);
    // MIME types offered by the open dialog and accepted by a drop, in order.
    static const QStringList& openPanelContentTypes();
    // The MIME type the export's save dialog proposes for a source file.
    static QString savePanelContentType(const QString& sourcePath);
    // The extension that type is written with ("mov", "mp4", "mkv").
    static QString extensionFor(const QString& contentType);
    // Lower-case extensions an export can be written as: the name picks the container.
    static const QStringList& writableExtensions();
    static bool writable(const QString& path);
    // The save dialog's patterns: the offered extension first, then the type's other names an
    // export can write ("*.mp4 *.m4v" for MPEG-4; QuickTime's ".qt" or ".moov" never).
    static QStringList savePanelPatterns(const QString& contentType, const QString& offeredExtension);

    static constexpr std::string_view mpeg4Movie = "video/mp4";
    static constexpr std::string_view quickTimeMovie = "video/quicktime";
    static constexpr std::string_view genericMovie = "video/*";
    static constexpr std::string_view aviMovie = "video/x-msvideo";
};

// Transport commands for the editor window; the object is ignored.
namespace CutNotifications {
inline constexpr std::string_view stepFrames = "KorvessaCut.stepFrames";      // "frames": integer
inline constexpr std::string_view stepSeconds = "KorvessaCut.stepSeconds";    // "seconds": number
inline constexpr std::string_view goToBeginning = "KorvessaCut.goToBeginning";
inline constexpr std::string_view goToEnd = "KorvessaCut.goToEnd";
inline constexpr std::string_view markIn = "KorvessaCut.markIn";
inline constexpr std::string_view markOut = "KorvessaCut.markOut";
inline constexpr std::string_view stopEditEdge = "KorvessaCut.stopEditEdge";
inline constexpr std::string_view timelineScroll = "KorvessaCut.timelineScroll";
} // namespace CutNotifications

} // namespace korvessa
