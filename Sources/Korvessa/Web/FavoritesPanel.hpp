#pragma once
// The favourites list as a small popup panel: open an entry with a double click, edit, delete
// and move the selected one. The panel follows the store through its listener. Main thread.

#include "Platform/LifetimeGuard.hpp"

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

    // The questions the actions ask; tests answer them without a modal dialog.
    std::function<std::optional<std::pair<std::string, std::string>>(const FavoritePage&)> askEdit;
    std::function<bool(const FavoritePage&)> askDelete;

    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }

private:
    void refresh();
    const FavoritePage* selected() const;

    FavoritesStore& store_;
    std::function<void(const std::string&)> openURL_;
    QListWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
