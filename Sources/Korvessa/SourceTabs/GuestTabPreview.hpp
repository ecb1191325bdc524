#pragma once
// The guest strip: while guests are in the room and another source tab is shown, one small live
// card per guest floats above the guest tab's chip (picture, name, state dot); a click on a card
// shows the guest tab. Main thread.

#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Platform/Signal.hpp"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace korvessa {

class GuestTabPreviewCard : public QFrame {
public:
    explicit GuestTabPreviewCard(std::string slot, QWidget* parent = nullptr);

    const std::string& slot() const { return slot_; }
    // Clicked; with the card's slot.
    Signal<const std::string&> onSelect;

    // The name (the slot id when empty), the dot (green live, orange muted, else grey), the picture.
    void update(const std::string& name, bool live, bool muted, const PixelBuffer& picture);
    void setPicture(const PixelBuffer& picture);
    void setNameShown(bool shown);
    // Fewer guests get wider cards.
    void setCardWidth(int width);
    static int widthFor(std::size_t members) { return members <= 1 ? 220 : members == 2 ? 196 : 156; }
    QString name() const;
    bool hasPicture() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::string slot_;
    QLabel* picture_;
    QLabel* name_;
    QWidget* status_;
};

class GuestTabPreview : public QFrame {
public:
    explicit GuestTabPreview(QWidget* parent = nullptr);

    // A card was clicked; with its slot.
    Signal<const std::string&> onSelect;

    // One card per guest, in order; the picture of each from `frameFor`, each named.
    void update(const std::vector<ProgramGuest>& members, const std::function<PixelBuffer(const std::string&)>& frameFor);
    // A live picture for one card, which then hides its name.
    void setPicture(const std::string& slot, const PixelBuffer& picture);
    const std::vector<std::string>& orderedSlots() const { return orderedSlots_; }
    GuestTabPreviewCard* card(const std::string& slot) const;

    // Whether the strip shows: only with a guest tab that is not the shown tab, a guest session
    // and at least one guest in the room.
    struct Facts {
        int guestTab = -1;
        int shownTab = -1;
        bool session = false;
        std::size_t members = 0;
    };
    static bool shows(const Facts& facts);
    void applyLanguage();

private:
    QHBoxLayout* stack_;
    std::map<std::string, QPointer<GuestTabPreviewCard>> cards_;
    std::map<std::string, Connection> cardLinks_;
    std::vector<std::string> orderedSlots_;
};

} // namespace korvessa
