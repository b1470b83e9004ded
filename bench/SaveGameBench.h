// The save games of bench_entities: built on their first run (registered after every
// other benchmark), their ratios printed after the runs.
#pragma once

#include "BenchSupport.h"

namespace zel::ai::savebench {

void RegisterSaveGame();
void PrintSaveGame(zel::bench::RatioReporter& reporter);
// Before the container goes.
void FreeSaveGame();

} // namespace zel::ai::savebench
