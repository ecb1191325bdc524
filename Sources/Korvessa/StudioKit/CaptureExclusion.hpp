#pragma once
// X11 cannot hide a window from other programs' capture; the studio's own display and window
// capture leave out every window that carries "_KORVESSA_EXCLUDE_FROM_CAPTURE". The operator's
// own overlays (teleprompter, record countdown) mark themselves once they have a window.

class QWidget;

namespace korvessa::CaptureExclusion {

inline constexpr const char* property = "_KORVESSA_EXCLUDE_FROM_CAPTURE";

// Marks the window of `widget` (made if needed); with `everyDesktop` it also shows on every
// workspace. Does nothing outside X11.
void mark(QWidget* widget, bool everyDesktop);

} // namespace korvessa::CaptureExclusion
