#include "Platform/MemoryArenas.hpp"

#include <malloc.h>

#include <cstdlib>

namespace korvessa {

void limitMemoryArenas() {
    // Pictures, packets and messages are mostly freed on another thread than the one that made
    // them. With an arena for each thread the freed memory stays spread over dozens of arenas,
    // and the process grows with every guest visit though what it holds does not.
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    mallopt(M_ARENA_MAX, kMemoryArenas);
}

} // namespace korvessa
