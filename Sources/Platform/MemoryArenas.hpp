#pragma once
// The allocator's arenas, bounded once at process start.

namespace korvessa {

// How many arenas the allocator may keep.
inline constexpr int kMemoryArenas = 2;

// Call before the process starts its threads. A MALLOC_ARENA_MAX in the environment wins.
void limitMemoryArenas();

} // namespace korvessa
