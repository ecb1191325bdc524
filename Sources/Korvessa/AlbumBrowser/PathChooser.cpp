#include "Korvessa/AlbumBrowser/PathChooser.hpp"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace korvessa {

namespace {

// The folder mode answers only when the first entry chosen is a folder; files and folders
// chosen together are taken as they are when every one of them exists.
class SeveralPaths : public QFileDialog {
public:
    SeveralPaths(QWidget* parent, bool folders) : QFileDialog(parent), folders_(folders) {}

    void accept() override {
        const QStringList files = selectedFiles();
        const bool usable = !files.isEmpty() && std::all_of(files.begin(), files.end(), [this](const QString& f) {
            const QFileInfo info(f);
            return info.exists() && (!folders_ || info.isDir());
        });
        if (usable) QDialog::accept();
        else QFileDialog::accept();
    }

private:
    bool folders_;
};

} // namespace

std::vector<std::string> choosePaths(QWidget* parent, PathChoice choice, const QString& title, const QString& prompt,
                                     const QString& start) {
    SeveralPaths dialog(parent, choice == PathChoice::folders);
    dialog.setWindowTitle(title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // In folder mode Qt greys out its button while a file is selected, so files and folders
    // together take the several-files mode, whose button also takes folders (see accept()).
    if (choice == PathChoice::folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
    }
    if (!prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, prompt);
    // The message also below the file list: a desktop may draw no title bar, and the message says
    // what the choice does (replace or add).
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()); grid && !title.isEmpty()) {
        auto* message = new QLabel(title, &dialog);
        message->setObjectName(QStringLiteral("pathChoiceMessage"));
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (!start.isEmpty()) dialog.setDirectory(start);
    // The dialog's file list and detail view; its side bar keeps picking one place.
    for (const char* name : {"listView", "treeView"})
        if (auto* view = dialog.findChild<QAbstractItemView*>(QLatin1String(name))) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    std::vector<std::string> chosen;
    if (dialog.exec() == QDialog::Accepted)
        for (const QString& f : dialog.selectedFiles()) chosen.push_back(QDir::cleanPath(f).toStdString());
    return chosen;
}

} // namespace korvessa
