// The hunters' row of bench_monsters (HunterBench.cpp): its world, its recorded run and its
// printed ratio, called from the program's main around the monsters' row.
#pragma once

#include <vector>

#include "BenchSupport.h"
#include "game/Ondrava/BaseMonster.h"

// Every row runs with only its own monsters in the AI manager (its enemy scans and its
// schedule see those alone) and in the physics scene (its step moves their bodies alone),
// as each would stand in a level of its own: this empties the manager, takes the bodies of
// the monsters that leave it, registers the row's monsters and gives back theirs. Defined
// in MonsterBench.cpp.
void RegisterOnly(const std::vector<zel::ai::BaseMonster*>& row);

// After the other rows' worlds: loads the hunter's model from the generated data and spawns
// the hunters in the same scene. False when something could not be made.
bool BuildHunterWorld();
// Warm-up, then 600 recorded frames: traces, overlaps and allocations per frame.
void RecordHunterRun();
void PrintHunterRatios(zel::bench::RatioReporter& reporter);
// After the entity container is gone, before the scene is released.
void DestroyHunterWorld();
