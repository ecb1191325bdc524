#pragma once
// The green or blue screen key: a 33^3 colour table that makes screen colours transparent with
// a soft edge and takes the screen's spill out of what stays. Tables are cached per quantised
// setting; a cached table is immutable, so cameras on different threads share it safely.

#include "KorvessaCore/Looks/CameraLook.hpp"
#include "KorvessaCore/Looks/LookKernels.hpp"

#include <memory>
#include <string>

namespace korvessa::CameraChromaKey {

// 0 for v <= 0, else min(v, 1) * 50 rounded half away from zero.
int quantised(double value);
// "green|25|20|35".
std::string key(ChromaScreen screen, double tolerance, double softness, double spill);

// The table for already quantised settings (multiples of 1/50 in 0..1).
LookKernels::ColourCube makeCube(ChromaScreen screen, float tolerance, float softness, float spill);

// The cached table for these settings (built on a miss; the cache is emptied when a new table
// arrives while it holds more than 64).
std::shared_ptr<const LookKernels::ColourCube> cube(ChromaScreen screen, double tolerance, double softness, double spill);
std::size_t cachedCount();

} // namespace korvessa::CameraChromaKey
