#include "KorvessaCore/Recording/RecordMarks.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/SaveTrouble.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace korvessa::RecordMarks {

std::string stamp(double seconds) {
    long long s = std::isfinite(seconds) ? static_cast<long long>(std::floor(seconds)) : 0;
    if (s < 0) s = 0;
    char text[32];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::filesystem::path chapterFile(const std::filesystem::path& movie) {
    auto file = movie;
    if (movie.has_extension())
        file.replace_extension("chapters.txt");
    else
        file += ".chapters.txt";
    return file;
}

std::string chapterText(std::span<const double> marks, AppLanguage language) {
    std::vector<double> sorted(marks.begin(), marks.end());
    std::stable_sort(sorted.begin(), sorted.end());
    std::string text = stamp(0) + " " + L10n::text(language, "marks.start") + "\n";
    long long ordinal = 0;
    for (double mark : sorted) {
        ++ordinal;  // a mark under a second has no line but keeps its number
        if (!(mark >= 1.0)) continue;
        const FormatArg number(ordinal);
        text += stamp(mark) + " " + L10n::text(language, "marks.name", std::span(&number, 1)) + "\n";
    }
    return text;
}

void write(std::span<const double> marks, const std::filesystem::path& movie) {
    SaveTrouble::write("recording", chapterFile(movie), chapterText(marks, AppLanguage::current()));
}

} // namespace korvessa::RecordMarks
