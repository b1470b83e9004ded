// The hunters' row of bench_monsters (HunterBench.cpp): its world, its recorded run and its
// printed ratio, called from the program's main around the monsters' row.
#pragma once

#include <vector>

#include "BenchSupport.h"
#include "game/Ondrava/BaseMonster.h"

// After the other rows' worlds: loads the hunter's model from the generated data and spawns
// the hunters in the same scene; the other rows' monsters leave the AI manager while the
// hunters run. False when something could not be made.
bool BuildHunterWorld(const std::vector<zel::ai::BaseMonster*>& others);
// Warm-up, then 600 recorded frames: traces, overlaps and allocations per frame.
void RecordHunterRun();
// The hunters alone in the AI manager (each row runs with only its own monsters there), or
// none of them.
void HuntersInManager(bool only);
void PrintHunterRatios(zel::bench::RatioReporter& reporter);
// After the entity container is gone, before the scene is released.
void DestroyHunterWorld();
