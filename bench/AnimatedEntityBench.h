// The animated entities of bench_entities: built before the runs, their ratio printed
// after them.
#pragma once

#include "BenchSupport.h"

namespace zel::ai::animbench {

// False when the model could not be made (the benchmarks then report an error).
bool BuildAnimated();
void PrintAnimated(zel::bench::RatioReporter& reporter);
void FreeAnimated();

} // namespace zel::ai::animbench
