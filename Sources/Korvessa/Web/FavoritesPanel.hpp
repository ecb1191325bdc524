#pragma once
// The favourites list as a small popup panel: open an entry with a double click, edit, delete
// and move the selected one. The panel follows the store through its listener. Main thread.

#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLabel;
class QListWidget;

namespace korvessa {

class FavoritesStore;
struct FavoritePage;

class FavoritesPanel : public QWidget {
    Q_OBJECT
public:
    FavoritesPanel(FavoritesStore& store, std::function<void(const std::string& url)> openURL, QWidget* parent = nullptr);
    ~FavoritesPanel() override;

    // Shows the panel under `anchor`, or closes it when it is shown.
    void toggleUnder(QWidget* anchor);

    void openSelected();
    void editSelected();
    void deleteSelected();
    void moveSelected(int by);

    // The questions the actions ask: dialogs unless others are handed in (tests answer them
    // without a modal dialog; borrowed, they outlive the panel's use of them).
    class Questions {
    public:
        virtual ~Questions() = default;
        // The new title and address; none keeps the page.
        virtual std::optional<std::pair<std::string, std::string>> edit(const FavoritePage& page) = 0;
        virtual bool remove(const FavoritePage& page) = 0;
    };
    void setQuestions(Questions* questions) { questions_ = questions; }

    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }

private:
    void refresh();
    const FavoritePage* selected() const;

    FavoritesStore& store_;
    std::function<void(const std::string&)> openURL_;
    QListWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
    Questions* questions_ = nullptr;
    Connection storeLink_;
};

} // namespace korvessa
