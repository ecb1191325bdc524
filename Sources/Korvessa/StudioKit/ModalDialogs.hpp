#pragma once
// The studio's floating panels (soundboard, jingles, live chat, teleprompter, looks) stay above
// other windows. A modal dialog of the studio must never open under one of them: the rest of
// the studio then waits for a dialog nobody can see. Each modal window is put in the same top
// layer as it shows, where the window manager raises it over the panels.

class QWidget;

namespace korvessa::ModalDialogs {

// From now on, for every modal window of the application as it is shown. Once, after the
// application object exists.
void keepAbovePanels();

// A window the user opens (the Saved window) comes up over the panels too: it stays in their
// layer while it is the active window and goes back among the others once another window is.
void keepInFrontWhileActive(QWidget* window);

} // namespace korvessa::ModalDialogs
