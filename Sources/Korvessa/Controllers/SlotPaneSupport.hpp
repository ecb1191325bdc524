#pragma once
// What the camera and screen strips share: item states of their pop-up menus and the
// replacement of a strip's panes.

#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QWidget>

#include "Korvessa/Capture/ScreenSlotPane.hpp"

namespace korvessa::SlotPaneSupport {

inline void setItemEnabled(QComboBox& menu, int index, bool enabled) {
    if (auto* model = qobject_cast<QStandardItemModel*>(menu.model()))
        if (QStandardItem* item = model->item(index)) item->setEnabled(enabled);
}

// Takes the old panes out; a pane may be asking for its own removal, so each goes later.
inline void clearStrip(QWidget& strip) {
    for (QWidget* child : strip.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

// Lays the new panes out and offers another slot while there is room.
inline void finishStrip(QWidget& strip, QPushButton* addButton, std::size_t slots, std::size_t limit) {
    if (auto* grid = dynamic_cast<SlotGrid*>(&strip)) grid->layoutPanes();
    if (addButton) addButton->setEnabled(slots < limit);
}

} // namespace korvessa::SlotPaneSupport
