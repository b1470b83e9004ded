// The save games of bench_entities: built on their first run (registered after every
// other benchmark), their ratios printed after the runs.
#pragma once

#include "BenchSupport.h"

namespace zel::ai::savebench {

// The definitions of bench_entities' worlds: the save game's and the level load's.
inline constexpr const char* BENCH_DEFS = "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },"
                                          " EffectEntity = { class = 'EffectEntity' },"
                                          " Truck = { class = 'AnimatedEntity', health = 300 },"
                                          " Crate = { class = 'BaseEntity' } }";

// The classes the save game's level needs beside the entities' own (the level's start
// spawns its scene physics entity): before the game's classes are registered.
void RegisterSaveGameClasses();
void RegisterSaveGame();
void PrintSaveGame(zel::bench::RatioReporter& reporter);
// Before the container goes.
void FreeSaveGame();

} // namespace zel::ai::savebench
