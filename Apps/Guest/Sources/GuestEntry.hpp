#pragma once
// What the studio's shell and window reach of the guest client: its window opened from the
// title strip, where that window anchors, the logo the strip's button shows, and a visit left
// before the studio quits. Main thread.

#include <QImage>

#include <functional>

class QWidget;

namespace korvessa::GuestEntry {

// Opens (or raises) the guest studio's window.
void show();
// The window the guest studio's window places itself beside.
void installAnchor(std::function<QWidget*()> anchor);
// The guest client's logo; empty when it cannot be read.
const QImage& logo();
// Leaves the visit in progress, if any.
void leave();

} // namespace korvessa::GuestEntry
