/*
 * Forwards calls to the guest studio; leave() asks for an existing studio and does nothing when
 * there is none, rather than opening one.
 */
#include "Guest/Sources/GuestEntry.hpp"

#include "Guest/Sources/GuestStudio.hpp"
#include "Guest/Sources/GuestTexts.hpp"

namespace korvessa::GuestEntry {

void show() { GuestStudio::shared().show(); }

void installAnchor(std::function<QWidget*()> anchor) { GuestStudio::installAnchor(std::move(anchor)); }

const QImage& logo() { return GuestLogo::image(); }

void leave() {
    if (GuestStudio* guest = GuestStudio::existing()) guest->client().leave();
}

} // namespace korvessa::GuestEntry
