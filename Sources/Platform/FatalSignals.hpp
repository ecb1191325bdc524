#pragma once
// A fatal signal (a segmentation fault, bus error, illegal instruction, arithmetic fault or
// abort) is written into a report file before the process ends: the signal, the fault address,
// the thread's name (its queue's full label where it is a queue's) and a backtrace. Nothing in
// the handler allocates or locks. The signal's own default action follows, so the process ends,
// dumps core and takes its children along as it would have without the report.

namespace korvessa::FatalSignals {

// Installs the handlers (once; later calls only change the file). `fd` stays open for the
// process's life; the caller keeps owning it. `startNanos` is the CLOCK_MONOTONIC moment the
// report's times count from (the file's own time base).
void install(int fd, long long startNanos);
// Gives the calling thread a stack of its own for the handler, so that a thread whose stack
// ran out can still report. Freed when the thread ends. Queue threads call it as they start.
void prepareThread();

} // namespace korvessa::FatalSignals
