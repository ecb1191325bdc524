#pragma once
// How the process's allocator treats large blocks.

namespace korvessa {

// Picture-sized blocks (1 MB and up) get mappings of their own and go back to the system when
// freed. The allocator otherwise raises its mapping threshold after the first such block is
// freed, so later pictures come from the heaps, where freed ones stay resident: a long recording
// then grows by tens of MB an hour until it stops. Call once, early in the process.
void keepPictureBlocksOffTheHeap();

// Hands the heaps' free pages back to the system. After a burst that freed much (the shader
// compiler's working memory once a canvas has built its programs) those pages otherwise stay
// resident for the life of the process. Any thread; costs a walk of the heaps.
void returnFreeMemory();
// How many times the heaps were handed back since the process started.
int freeMemoryReturns();

} // namespace korvessa
