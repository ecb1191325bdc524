#pragma once
// The layout catalog panel: browse the built-in scene layouts by category chips, a search and a
// "fits my sources" filter, star favourites, and take a layout as a new scene or for the scene
// shown. The panel closes itself before it calls `onUse`; making boxes is the receiver's work.
// One panel lives as long as the application. Main thread.

#include "KorvessaCore/Layouts/LayoutCatalog.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace korvessa {

class LayoutCardView;

// Titled sections of cards in rows of as many 200-point columns as fit.
class LayoutGridView : public QWidget {
public:
    struct Section {
        std::string title;
        std::vector<LayoutCardView*> cards;
    };
    explicit LayoutGridView(QWidget* parent = nullptr) : QWidget(parent) {}
    // Replaces every header and card (the old ones are deleted).
    void setSections(std::vector<Section> sections);
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<QLabel*>& headers() const { return headers_; }
    double contentHeight() const { return contentHeight_; }
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<Section> sections_;
    std::vector<QLabel*> headers_;
    double contentHeight_ = 32;
};

class LayoutCatalogPanel {
public:
    LayoutCatalogPanel();
    ~LayoutCatalogPanel();
    LayoutCatalogPanel(const LayoutCatalogPanel&) = delete;
    LayoutCatalogPanel& operator=(const LayoutCatalogPanel&) = delete;

    // The layout and true for a new scene, false for the scene shown.
    Signal<const CatalogLayout&, bool> onUse;

    // Shows the panel over `parent` (or centred), for the canvas shape and the open sources;
    // resets search, chip, filter and selection.
    void present(QWidget* parent, double aspect, const CatalogSources& sources);
    void close();

    QWidget* window() const { return window_.get(); }
    QLineEdit* search() const { return search_; }
    QPushButton* fitsChip() const { return fitsChip_; }
    QPushButton* newButton() const { return newButton_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    QLabel* infoLabel() const { return infoLabel_; }
    QLabel* hintLabel() const { return hintLabel_; }
    LayoutGridView* grid() const { return grid_; }
    const std::vector<std::pair<std::string, QPushButton*>>& chips() const { return chipButtons_; }
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    const std::vector<CatalogLayout>& order() const { return order_; }
    const std::map<std::string, std::vector<LayoutCardView*>>& cards() const { return cards_; }

    void chooseChip(const std::string& id);
    void select(const std::string& id);
    void step(int delta);
    void toggleStar(const std::string& id);
    bool fits(const CatalogLayout& layout) const;
    void useNew();
    void useHere();
    void searchEntered();

private:
    class Window;
    void build();
    void rebuildChips();
    void reload();
    void relayoutChips();
    void use(bool newScene);

    std::unique_ptr<QWidget> window_;
    // The shown cards' clicks; made again with the cards.
    Connections cardLinks_;
    QLineEdit* search_;
    QWidget* chipHost_;
    QPushButton* fitsChip_;
    QScrollArea* scroll_;
    LayoutGridView* grid_;
    QLabel* emptyLabel_;
    QLabel* infoLabel_;
    QLabel* hintLabel_;
    QString hintText_;  // the whole hint, cut to the label's width when shown
    QPushButton* newButton_;
    QPushButton* applyButton_;
    QPushButton* cancelButton_;
    std::vector<std::pair<std::string, QPushButton*>> chipButtons_;
    QPointer<QWidget> parent_;
    double aspect_ = 16.0 / 9.0;
    CatalogSources sources_;
    std::string category_ = "all";
    bool fitsOnly_ = false;
    std::optional<std::string> selectedID_;
    std::map<std::string, std::vector<LayoutCardView*>> cards_;
    std::vector<CatalogLayout> order_;
};

} // namespace korvessa
