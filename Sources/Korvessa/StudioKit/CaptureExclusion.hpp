#pragma once
// X11 cannot hide a window from other programs' capture; the studio's own display and window
// capture leave out every window that carries "_KORVESSA_EXCLUDE_FROM_CAPTURE". Every studio
// window is marked as it is shown (a capture of the studio's own windows mirrors itself on air);
// the teleprompter also asks to show on every workspace.

class QWidget;

namespace korvessa::CaptureExclusion {

inline constexpr const char* property = "_KORVESSA_EXCLUDE_FROM_CAPTURE";

// Marks the window of `widget` (made if needed); with `everyDesktop` it also shows on every
// workspace. Does nothing outside X11.
void mark(QWidget* widget, bool everyDesktop);

// From now on marks each window of the application as it is shown: main window, editors,
// dialogs, menus and tool tips alike. Once, after the application object exists.
void markEveryWindow();

} // namespace korvessa::CaptureExclusion
