// The doors' row of bench_level (DoorBench.cpp): its world, its recorded run and its printed
// ratio, called from the program's main after the other rows' worlds.
#pragma once

#include "BenchSupport.h"

namespace zel::ai::doorbench {

// Loads the garage door from the shipped and generated data and spawns the doors and their
// peers in the physics scene already made. False when something could not be made.
bool BuildDoors();
// Warm-up, then one recorded cycle: the doors' allocations per frame.
void RecordDoorRun();
void PrintDoors(zel::bench::RatioReporter& reporter);
// After the entity container is gone, before the scene is released.
void FreeDoors();

} // namespace zel::ai::doorbench
