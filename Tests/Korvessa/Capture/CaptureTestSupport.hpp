#pragma once
// What the capture tests share: one QApplication for the process (offscreen unless a test
// asks for a display) and settings that start empty.

class QApplication;

namespace korvessa::test {

QApplication& application();
// Removes every key of the standard settings.
void clearDefaults();

} // namespace korvessa::test
