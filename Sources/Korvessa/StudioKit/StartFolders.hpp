#pragma once
// Where a file chooser opens when no folder of its own is known: the user's folder for that
// kind of file (the XDG user folders: Videos, Documents, Pictures, Music), else the home
// folder; never the folder the studio happened to be started from. Header only: every window
// module that asks for a file uses it, whatever else it links.

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <optional>
#include <string>

namespace korvessa::StartFolders {

enum class Kind { videos, documents, pictures, music };

inline QString of(Kind kind) {
    const QStandardPaths::StandardLocation location = kind == Kind::videos      ? QStandardPaths::MoviesLocation
                                                      : kind == Kind::documents ? QStandardPaths::DocumentsLocation
                                                      : kind == Kind::pictures  ? QStandardPaths::PicturesLocation
                                                                                : QStandardPaths::MusicLocation;
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    return QDir::homePath();
}

// `preferred` when it names an existing folder, else `of(kind)`.
inline QString orElse(const std::optional<std::string>& preferred, Kind kind) {
    if (preferred && !preferred->empty()) {
        const QString folder = QString::fromStdString(*preferred);
        if (QFileInfo(folder).isDir()) return folder;
    }
    return of(kind);
}

} // namespace korvessa::StartFolders
