// The effect entities of bench_entities: built on their first run (after the level load,
// which they follow), their ratio printed after the runs.
#pragma once

#include "BenchSupport.h"

namespace zel::ai::effectbench {

// Registers the two benchmarks after all others (they empty the container).
void RegisterEffects();
void PrintEffects(zel::bench::RatioReporter& reporter);
// Before the container and the device go.
void FreeEffects();

} // namespace zel::ai::effectbench
