#pragma once
// The band of camera layouts offered for the sources the operator just opened: a note, the
// "Layouts…" button and a row of layout cards with source chips; a click reports the layout.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "Korvessa/LayoutLibrary/LayoutCard.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace korvessa {

class SourceAirStrip : public QWidget {
public:
    explicit SourceAirStrip(QWidget* parent = nullptr);

    Signal<const std::string&> onPick;  // layout id
    Signal<> onOpenLibrary;
    // The cards' live pictures; the owner's, and it outlives the strip.
    LayoutLivePictures* live = nullptr;

    void show(std::vector<ShowLayout> layouts, const std::string& active, const std::set<std::string>& litTokens,
              const std::string& note);
    using QWidget::show;
    const std::vector<ShowLayout>& layouts() const { return layouts_; }
    const std::vector<LayoutCard*>& cards() const { return cards_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* caption() const { return caption_; }
    void refreshPictures();
    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutStrip();
    std::vector<ShowLayout> layouts_;
    std::vector<LayoutCard*> cards_;
    Connections cardLinks_;
    QLabel* caption_;
    QPushButton* libraryButton_;
    QScrollArea* scroll_;
    QWidget* document_;
    QTimer* thumbTimer_ = nullptr;
};

} // namespace korvessa
