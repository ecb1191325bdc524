#pragma once
// Chapter marks of a recording: the time stamp format, and the plain-text chapter list
// written beside the movie ("Show.mov" gets "Show.chapters.txt").

#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace korvessa::RecordMarks {

// "mm:ss" below an hour, "h:mm:ss" from an hour on; negative times read as 0.
std::string stamp(double seconds);
// The chapter file of a movie.
std::filesystem::path chapterFile(const std::filesystem::path& movie);
// The chapter list text: "00:00 Start", then one line per mark of a second or more.
std::string chapterText(std::span<const double> marks, AppLanguage language);
// Writes the list atomically beside the movie, replacing an older one; failures are ignored.
void write(std::span<const double> marks, const std::filesystem::path& movie);

} // namespace korvessa::RecordMarks
