#pragma once
// The element slots in the web pane: one tile a slot with its title, its site, "Pick again" and
// a remove button. Main thread.

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace korvessa {

class WebElementDesk;

// One element's picture in a small black well: a picture whole or through a crop, else
// "No element".
class WebElementPicture : public QWidget {
public:
    explicit WebElementPicture(QWidget* parent = nullptr);
    // None, or a picture without pixels, shows "No element".
    void show(std::optional<SourceFrame> picture, Rect crop = {0, 0, 1, 1});
    bool showsPicture() const { return picture_.has_value(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    std::optional<SourceFrame> picture_;
    Rect crop_ {0, 0, 1, 1};
    QLabel* label_ = nullptr;
};

class WebElementStrip : public QWidget {
public:
    WebElementStrip(WebElementDesk& desk, QWidget* parent = nullptr);

    // Builds the tiles again from the desk's slots.
    void rebuild();
    // The tile's title of a slot: "Web Video", then "Web Video 2" ... for elem2 ...
    static std::string titleOf(const std::string& slotID);
    // Each slot's preview: its live feed whole, else the page picture through its crop.
    void refreshPreviews(const std::optional<SourceFrame>& page, const std::string& shownHost);
    // The same for any slot pictures (the tiles', the stage's): only `pageHost`'s slots take the page.
    static void showSlots(const WebElementDesk& desk, const std::map<std::string, WebElementPicture*>& pictures,
                          const std::optional<SourceFrame>& page, const std::string& pageHost);
    WebElementPicture* preview(const std::string& slotID) const;

    // A tile's remove and pick-again buttons, with its slot.
    Signal<const std::string&> onRemove;
    Signal<const std::string&> onReselect;

private:
    WebElementDesk& desk_;
    QVBoxLayout* rows_ = nullptr;
    std::map<std::string, WebElementPicture*> previews_;
};

} // namespace korvessa
