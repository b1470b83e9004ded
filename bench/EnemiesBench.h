// The enemies' rows of bench_weapons (EnemiesBench.cpp): each kind of enemy updated in
// numbers against AnimatedEntity::Update of its model alone, in the same run. Built in the
// weapons' world after it stands, reported after the run, taken down before it goes.
#pragma once

#include "BenchSupport.h"

namespace zel::bench {

bool BuildEnemies();
void ReportEnemies(RatioReporter& reporter);
void DestroyEnemies();

} // namespace zel::bench
