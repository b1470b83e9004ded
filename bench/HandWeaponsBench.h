// The hand weapons' rows of bench_weapons (HandWeaponsBench.cpp): built in the weapons'
// world after it stands, reported after the run, taken down before it goes.
#pragma once

#include "BenchSupport.h"

namespace zel::bench {

bool BuildHandWeapons();
void ReportHandWeapons(RatioReporter& reporter);
void DestroyHandWeapons();

} // namespace zel::bench
