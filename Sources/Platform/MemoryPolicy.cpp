#include "Platform/MemoryPolicy.hpp"

#include <malloc.h>

#include <atomic>

namespace korvessa {

void keepPictureBlocksOffTheHeap() {
    // A fixed threshold also keeps the trim threshold from following it up.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

namespace {
std::atomic<int> returns {0};
}

void returnFreeMemory() {
    ::malloc_trim(0);
    ++returns;
}

int freeMemoryReturns() { return returns.load(); }

} // namespace korvessa
