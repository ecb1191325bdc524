#pragma once
// The recently opened documents (decks, PDF, Word, Excel), newest first, kept in the settings
// under "korvessa.office.history", and the rail beside the document pane that lists them. Files
// are found again by their path. Main thread.

#include "Platform/Signal.hpp"

#include <QUuid>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QToolButton;

namespace korvessa {

struct DocumentHistoryItem {
    QUuid id;
    std::string name;
    std::string bookmark; // kept for the stored form; empty here
    std::string path;
    bool operator==(const DocumentHistoryItem&) const = default;
};

class DocumentHistoryStore {
public:
    static constexpr const char* key = "korvessa.office.history";
    static constexpr std::size_t limit = 40;

    // Loads the list, drops entries whose file is gone and saves the rest.
    DocumentHistoryStore();
    std::vector<DocumentHistoryItem> items;
    // The list was saved.
    Signal<> onChange;

    static std::optional<std::filesystem::path> resolve(const DocumentHistoryItem& item);
    void remember(const std::filesystem::path& file);
    void save();
};

class DocumentHistoryRail : public QWidget {
public:
    static constexpr const char* openKey = "korvessa.office.history.open";

    explicit DocumentHistoryRail(QWidget* parent = nullptr);

    // A remembered document was picked (it still exists), and the add button was clicked.
    Signal<const std::filesystem::path&> onPick;
    Signal<> onAdd;

    void remember(const std::filesystem::path& file);
    void applyLanguage();
    void toggle();
    void removeSelected();
    bool listOpen() const { return listOpen_; }
    DocumentHistoryStore& store() { return store_; }
    QListWidget* table() const { return table_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    // The text of a row: "PPTX  ·  Talk.pptx".
    static QString rowText(const std::string& name);

protected:
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void reload();
    void openRow(int row);
    void relayout();

    DocumentHistoryStore store_;
    Connection storeLink_;
    bool listOpen_ = true;
    bool quiet_ = false;
    QWidget* navigator_;
    QWidget* rail_;
    QLabel* listLabel_;
    QToolButton* hideButton_;
    QToolButton* showButton_;
    QToolButton* addButton_;
    QToolButton* removeButton_;
    QLabel* emptyLabel_;
    QListWidget* table_;
};

} // namespace korvessa
