#pragma once
// Keeps a studio window whole on the screen it opens on: no taller or wider than the screen's
// free area, and moved inside it. A window opening for the first time is centred over the
// window it belongs to, on that window's screen.

class QWidget;

namespace korvessa::WindowPlacement {

void keepOnScreen(QWidget* window, const QWidget* over = nullptr);
// Centres a window, its size kept, on the free area of the screen `over` is on, else of the
// primary screen; without a screen it stays where it is.
void centreOnScreen(QWidget* window, const QWidget* over);

} // namespace korvessa::WindowPlacement
