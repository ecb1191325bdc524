#pragma once
// Raises the calling thread above the ordinary work of a busy machine: real-time scheduling
// at a low priority where the user may have it, else a raised nice level where allowed, else
// as it is (what PipeWire's own data threads do). For threads that keep a clock.

#include <optional>
#include <utility>

namespace korvessa {

// True when the thread got real-time scheduling. Where neither real-time scheduling nor the nice
// level is allowed, the system log says so once.
bool raiseThreadPriority(int realtimePriority = 10, int niceLevel = -11);

// Thread `tid` of this process at `niceLevel`: directly where the user's limits allow it, else
// through RealtimeKit on the system bus (as desktop sessions grant it to ordinary users).
bool raiseThreadLevel(int tid, int niceLevel);

// For the thread that runs the windows: a raised nice level where allowed, so that on a busy
// machine its short bursts (a first paint, a click) are not queued behind the program's
// compositing and encoding or other processes. Threads it starts take the level with them until
// `startOthersAtOrdinaryLevel`: call this before the window system's connection is made, so
// that its reader thread, which the window thread waits on for every reply, runs raised too.
// True when the level was raised; where neither the limits nor RealtimeKit allow it, the system
// log says so once.
bool raiseInteractivePriority(int niceLevel = -10);
// The level `raiseInteractivePriority` gave the window thread; 0 while it gave none.
int interactiveLevel();
// For the threads the outputs' frames wait on (the program's drawing and read-back, the
// recording's and the streams' encoders): the window thread's level, so that painting the window
// never goes ahead of what goes out. Threads the caller starts afterwards (the encoder's own) take
// the level with them. True when the calling thread now runs at that level.
bool raiseToInteractiveLevel();
// True when the calling thread runs at a raised window level.
bool atInteractiveLevel();
// Where the kernel first shares the processors out between sessions (automatic session groups)
// and only then between their threads, a raised thread ranks only among its own session's, and
// the whole studio gets no more than any other session running on the machine. This gives the
// calling process's session group `niceLevel` where allowed and where it is lower than the group's
// own. True when the group now runs at that level (or better).
bool raiseSessionGroup(int niceLevel);
// Gives the session group back the level it had before `raiseSessionGroup`, if it still has the
// one given; for the end of the process, since the session (a terminal's shell) outlives it.
void restoreSessionGroup();
// What `raiseSessionGroup` changed, for a process of the same session that outlives this one:
// the level before and the one given; nullopt while it changed nothing.
std::optional<std::pair<int, int>> sessionGroupChange();
// From that process: `before` again, if the group still has `given`.
void restoreSessionGroup(int before, int given);
// True when the kernel shares the processors out between session groups before their threads,
// and this process is in one.
bool sessionGroupsShareTime();
// The session group's level, nullopt where the kernel keeps no such groups.
std::optional<int> sessionGroupLevel(int pid = 0);

// From here on the calling thread's new threads and child processes (compositors, encoders,
// pools, helpers) begin at the ordinary level, not at its own.
void startOthersAtOrdinaryLevel();

} // namespace korvessa
