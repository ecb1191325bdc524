/*
 * Turns an album query into the pieces of a SQL statement: a WHERE clause with its bound arguments
 * and an ORDER BY text. albumClause gathers the conditions, taking the time limits from dateRange
 * and the folded, escaped words from albumSearchWords and albumLikeEscape. The calendar functions
 * all work in local time, so ranges and month or day keys agree about where a day begins. Nothing
 * here keeps state between calls; values that cannot be converted come back as nullopt or 0.
 */
#include "KorvessaCore/Album/AlbumQuery.hpp"

#include <QString>

#include <cmath>
#include <ctime>

namespace korvessa {

std::optional<AlbumKind> albumKindFromRawValue(int raw) {
    if (raw == 0) return AlbumKind::photo;
    if (raw == 1) return AlbumKind::video;
    return std::nullopt;
}

std::optional<AlbumFilter> albumFilterFromRawValue(int raw) {
    // The bounds follow the enum's contiguous values 0 to 2; a new filter is rejected here until
    // the upper bound is raised.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<AlbumFilter>(raw);
}

const char* albumFilterLabelKey(AlbumFilter filter) {
    switch (filter) {
    case AlbumFilter::photos: return "album.photos";
    case AlbumFilter::videos: return "album.videos";
    case AlbumFilter::all: break;
    }
    return "album.all";
}

std::optional<AlbumSort> albumSortFromRawValue(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<AlbumSort>(raw);
}

// These fixed texts go into the SQL as they are, since a bound argument cannot name a column. The
// id settles ties, so rows with equal times, names or sizes keep one definite order.
const char* albumSortOrderBy(AlbumSort sort) {
    switch (sort) {
    case AlbumSort::oldest: return "taken ASC, id ASC";
    case AlbumSort::nameAZ: return "name COLLATE NOCASE ASC, id ASC";
    case AlbumSort::nameZA: return "name COLLATE NOCASE DESC, id DESC";
    case AlbumSort::largest: return "size DESC, id DESC";
    case AlbumSort::newest: break;
    }
    return "taken DESC, id DESC";
}

const char* albumSortLabelKey(AlbumSort sort) {
    switch (sort) {
    case AlbumSort::oldest: return "album.sort.oldest";
    case AlbumSort::nameAZ: return "album.sort.nameAZ";
    case AlbumSort::nameZA: return "album.sort.nameZA";
    case AlbumSort::largest: return "album.sort.largest";
    case AlbumSort::newest: break;
    }
    return "album.sort.newest";
}

std::optional<double> albumLocalTime(int year, int month, int day) {
    std::tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;  // mktime carries months and days over
    parts.tm_mday = day;
    // A negative value lets mktime decide whether daylight saving applies; 0 would shift summer
    // dates by an hour where it does.
    parts.tm_isdst = -1;
    const std::time_t t = std::mktime(&parts);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

namespace {

bool localParts(double seconds, std::tm& out) {
    if (!std::isfinite(seconds)) return false;
    // Rounds down, so times before 1970 fall in the right second: -0.5 becomes -1, where a plain
    // cast would give 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    return localtime_r(&t, &out) != nullptr;
}

} // namespace

// July 2019 gives 201907, so keys sort in calendar order; 0 marks a time that has no local date.
std::int32_t albumMonthKey(double seconds) {
    std::tm parts {};
    if (!localParts(seconds, parts)) return 0;
    return (parts.tm_year + 1900) * 100 + parts.tm_mon + 1;
}

std::int32_t albumDayKey(double seconds) {
    std::tm parts {};
    if (!localParts(seconds, parts)) return 0;
    return (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
}

// A day takes precedence over year and month, and a month without a year gives no range.
std::optional<std::pair<double, double>> AlbumQuery::dateRange() const {
    if (day) {
        std::tm parts {};
        if (!localParts(*day, parts)) return std::nullopt;
        const auto lower = albumLocalTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
        // Day 32 of a 31-day month carries into the next one. Adding 86400 seconds instead would
        // miss midnight on days when the clocks change.
        const auto upper = albumLocalTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday + 1);
        if (!lower || !upper) return std::nullopt;
        return std::make_pair(*lower, *upper);
    }
    if (year) {
        const int m = month.value_or(1);
        const auto lower = albumLocalTime(*year, m, 1);
        // For December, month 13 carries over to January of the following year.
        const auto upper = month ? albumLocalTime(*year, m + 1, 1) : albumLocalTime(*year + 1, 1, 1);
        if (!lower || !upper) return std::nullopt;
        return std::make_pair(*lower, *upper);
    }
    return std::nullopt;
}

AlbumQuery AlbumQuery::withoutDate() const {
    AlbumQuery copy = *this;
    copy.year.reset();
    copy.month.reset();
    copy.day.reset();
    return copy;
}

std::string albumFold(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Dotless i has no decomposition, so removing marks below would leave it distinct from a plain
    // i.
    s.replace(QChar(0x0131), QLatin1Char('i'));
    s.replace(QChar(0x0130), QLatin1Char('i'));
    // Decomposing first splits an accented letter into base and mark, so that the loop can drop
    // the mark: "É" ends as "e". Composing again afterwards rejoins what was split but kept, such
    // as Hangul syllables.
    const QString decomposed = s.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) kept.append(c);
    return kept.normalized(QString::NormalizationForm_C).toCaseFolded().toStdString();
}

std::vector<std::string> albumSearchWords(const std::string& search) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= search.size()) {
        const std::size_t end = search.find(' ', start);
        const std::string piece = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) words.push_back(albumFold(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

std::string albumLikeEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        // Working on bytes is sound for UTF-8, whose multibyte characters never contain these
        // ASCII values. "50%_a" becomes "50\%\_a".
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Arguments must be appended in the order of their question marks: folder, words, dates. Every
// word must match, as all conditions are joined with AND.
AlbumClause albumClause(const AlbumQuery& query, bool dates) {
    std::vector<std::string> clauses;
    AlbumClause out;
    if (query.filter == AlbumFilter::photos) clauses.emplace_back("kind = 0");
    if (query.filter == AlbumFilter::videos) clauses.emplace_back("kind = 1");
    if (query.folder) {
        clauses.emplace_back("path >= ? AND path < ?");
        out.args.emplace_back(*query.folder + "/");
        // "0" is the character right after "/" in ASCII, so in byte order the range holds exactly
        // the paths below the folder: for "/a/b" it takes "/a/b/c.jpg" but not "/a/bc.jpg".
        out.args.emplace_back(*query.folder + "0");
    }
    for (const auto& word : albumSearchWords(query.search)) {
        clauses.emplace_back("search LIKE ? ESCAPE '\\'");
        out.args.emplace_back("%" + albumLikeEscape(word) + "%");
    }
    if (dates)
        if (const auto range = query.dateRange()) {
            clauses.emplace_back("taken >= ? AND taken < ?");
            out.args.emplace_back(range->first);
            out.args.emplace_back(range->second);
        }
    if (clauses.empty()) {
        // A condition that is true for every row, so the caller can put the text after WHERE even
        // when nothing is filtered.
        out.sql = "1";
    } else {
        for (std::size_t i = 0; i < clauses.size(); ++i) out.sql += (i ? " AND " : "") + clauses[i];
    }
    return out;
}

} // namespace korvessa
