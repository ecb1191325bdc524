#pragma once
// Raises the calling thread above the ordinary work of a busy machine: real-time scheduling
// at a low priority where the user may have it, else a raised nice level where allowed, else
// as it is (what PipeWire's own data threads do). For threads that keep a clock.

namespace korvessa {

// True when the thread got real-time scheduling.
bool raiseThreadPriority(int realtimePriority = 10, int niceLevel = -11);

} // namespace korvessa
