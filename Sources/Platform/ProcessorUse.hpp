#pragma once
// How many processors this process may use, and how the software renderer spreads over them.

namespace korvessa {

// The processors the calling thread may run on (its affinity); 0 when unknown.
int usableCores();

// Drawing threads for the software OpenGL renderer on `cores` processors; 0 leaves the
// renderer's own choice.
int softwareRendererThreads(int cores);

// Call at process start, before any OpenGL display is opened. An LP_NUM_THREADS in the
// environment wins.
void sizeSoftwareRenderer();

// Brings the software renderer's drawing threads to the calling thread's level when that is
// raised above theirs. The renderer starts its threads once, with the process's first context,
// on whichever thread made it; a frame drawn on a raised thread waits on them all.
void raiseSoftwareRendererToThisLevel();

} // namespace korvessa
