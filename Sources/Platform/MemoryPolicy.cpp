#include "Platform/MemoryPolicy.hpp"

#include <malloc.h>

namespace korvessa {

void keepPictureBlocksOffTheHeap() {
    // A fixed threshold also keeps the trim threshold from following it up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void returnFreeMemory() { ::malloc_trim(0); }

} // namespace korvessa
