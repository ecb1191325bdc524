#pragma once
// A modal chooser of several files and folders at once, as the media panel's open buttons and
// the album's folder buttons need it. The desktop's dialogs pick files or one folder, so this is
// Qt's own dialog with its lists switched to several rows. Main thread.

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace korvessa {

enum class PathChoice { folders, filesAndFolders };

// The chosen paths in the order shown, none when cancelled. `start` is the folder first shown
// (the dialog's own choice when empty).
std::vector<std::string> choosePaths(QWidget* parent, PathChoice choice, const QString& title, const QString& prompt,
                                     const QString& start = {});

} // namespace korvessa
