// The hunters' row of bench_monsters (HunterBench.cpp): its world, its recorded run and its
// printed ratio, called from the program's main around the monsters' row.
#pragma once

#include <vector>

#include "BenchSupport.h"
#include "game/Ondrava/BaseMonster.h"

// After the monsters' world: loads the hunter's model from the generated data and spawns
// the hunters (switched off) in the same scene; the other monsters are switched off while
// the hunters run. False when something could not be made.
bool BuildHunterWorld(const std::vector<zel::ai::BaseMonster*>& others);
// Warm-up, then 600 recorded frames: traces, overlaps and allocations per frame.
void RecordHunterRun();
void PrintHunterRatios(zel::bench::RatioReporter& reporter);
// After the entity container is gone, before the scene is released.
void DestroyHunterWorld();
