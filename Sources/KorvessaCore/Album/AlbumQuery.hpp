#pragma once
// What travels between the album browser and the album index: the kinds, filters and sorts, a
// query with its derived date range, one browsed entry, and the WHERE clause every query shares
// (the operator's words only ever reach SQL as bound arguments).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvessa {

enum class AlbumKind : int { photo = 0, video = 1 };
std::optional<AlbumKind> albumKindFromRawValue(int raw);

enum class AlbumFilter : int { all = 0, photos = 1, videos = 2 };
std::optional<AlbumFilter> albumFilterFromRawValue(int raw);
const char* albumFilterLabelKey(AlbumFilter filter);

enum class AlbumSort : int { newest = 0, oldest = 1, nameAZ = 2, nameZA = 3, largest = 4 };
std::optional<AlbumSort> albumSortFromRawValue(int raw);
const char* albumSortOrderBy(AlbumSort sort);
const char* albumSortLabelKey(AlbumSort sort);

struct AlbumQuery {
    std::string search;
    AlbumFilter filter = AlbumFilter::all;
    std::optional<std::string> folder;
    std::optional<int> year;
    std::optional<int> month;
    std::optional<double> day;  // any instant within the day, seconds since 1970
    AlbumSort sort = AlbumSort::newest;

    bool operator==(const AlbumQuery&) const = default;
    bool hasDate() const { return day.has_value() || year.has_value(); }
    bool isFiltering() const { return !search.empty() || filter != AlbumFilter::all || folder || hasDate(); }
    // [lower, upper) in seconds since 1970, in the local calendar and time zone.
    std::optional<std::pair<double, double>> dateRange() const;
    AlbumQuery withoutDate() const;
};

struct AlbumEntry {
    std::int64_t id = -1;
    std::string path;
    AlbumKind kind = AlbumKind::photo;
    double taken = 0;
    double modified = 0;
    std::int64_t size = 0;
    double duration = 0;
    std::int32_t bucket = 0;

    bool operator==(const AlbumEntry&) const = default;
};

// One bound value of a statement: none (null), text, double or integer.
using AlbumValue = std::variant<std::monostate, std::string, double, std::int64_t>;

struct AlbumClause {
    std::string sql;
    std::vector<AlbumValue> args;
};
AlbumClause albumClause(const AlbumQuery& query, bool dates);

// The one search folding: dotless and dotted i become "i", then case and diacritics are folded
// without a locale.
std::string albumFold(const std::string& text);
// The words of a search text (split at spaces, empty pieces dropped), each folded.
std::vector<std::string> albumSearchWords(const std::string& search);
// A LIKE pattern body with \, % and _ escaped (escape character \).
std::string albumLikeEscape(const std::string& text);

// Local calendar helpers: year*100+month and year*10000+month*100+day of a time; start of the
// local day of a time; start of a local month.
std::int32_t albumMonthKey(double seconds);
std::int32_t albumDayKey(double seconds);
std::optional<double> albumLocalTime(int year, int month, int day);

} // namespace korvessa
