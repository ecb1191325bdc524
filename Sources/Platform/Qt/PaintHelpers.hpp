#pragma once
// Qt's paint engine and image conversions split large work over Qt's global thread pool while
// the window thread waits for it. Started by a raised window thread (see ThreadPriority.hpp),
// before `startOthersAtOrdinaryLevel`, these threads take its level and keep it: otherwise the
// window thread's paints wait on ordinary threads that the program's compositing and encoding
// outrun on a busy machine.

namespace korvessa::qt {

// Starts every thread of Qt's global pool now at the calling thread's level, and keeps them
// (they never expire, so none is made again later at another level).
void startPaintHelpersHere();

} // namespace korvessa::qt
