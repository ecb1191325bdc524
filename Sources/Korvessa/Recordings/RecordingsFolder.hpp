#pragma once
// The movies of the recordings folder as the recordings window lists them (newest first),
// their first-frame thumbnails (made one at a time off the main thread and shared by every
// window), and the two file actions that change the folder: a new name that never leaves it
// and never replaces a file, and a move to the desktop's trash.

#include "Platform/Expected.hpp"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

struct RecordingFile {
    std::filesystem::path url;
    std::string name;  // with its extension
    QDateTime date;
    std::int64_t bytes = 0;
    bool operator==(const RecordingFile&) const = default;
};

namespace RecordingsFolder {

// Regular, non-hidden files with a movie extension, newest first; equal dates in descending
// name order as people read names (numbers by value). Never fails.
std::vector<RecordingFile> scan(const std::filesystem::path& folder);
// The same reading on the queue "korvessa.saved.folder", off the main thread (a folder on a busy
// disk held it past a frame); `done` runs on the main queue with what it found.
void scanLater(const std::filesystem::path& folder, std::function<void(std::vector<RecordingFile>)> done);
// For tests: runs on that queue after each reading, before it goes back; null for none.
void setScanHook(std::function<void()> hook);
// The time a program-made name ("Korvessa 2024-03-05 14-07-09") says, in local time.
std::optional<QDateTime> stampedDate(const std::string& stem);
// Orders two names the way the file browser does; negative when `a` comes first.
int compareNames(const QString& a, const QString& b);

// The cache key of an entry's thumbnail: a new date or size makes a new thumbnail.
QString thumbnailKey(const RecordingFile& file);
std::optional<QImage> cachedFirstFrame(const QString& key);
// Makes the first frame (at most 320 pixels a side, upright) on the queue
// "korvessa.saved.thumbs"; `done` runs on the main queue, and not at all when the file gives
// no picture.
void loadFirstFrame(const RecordingFile& file, std::function<void(const QImage&)> done);
// The same work, at once, on the calling thread.
std::optional<QImage> firstFrame(const std::filesystem::path& movie, int maxSide = 320);

// Gives `file` the name `newStem` + its old extension in the same folder and answers the new
// path. Refuses a name with a separator, "." or ".." ("recordings.invalidName"), and never
// replaces an existing file ("recordings.exists"); "recordings.renameFailed" carries the
// system's text.
Expected<std::filesystem::path> rename(const std::filesystem::path& file, const QString& newStem);
// Moves a file of `folder` to the trash; refuses anything not directly inside it
// ("recordings.notInFolder"). Either error carries the system's text.
Expected<void> moveToTrash(const std::filesystem::path& folder, const std::filesystem::path& file);

} // namespace RecordingsFolder

} // namespace korvessa
