// The hunters' row of bench_monsters (HunterBench.cpp): its world, its recorded run and its
// printed ratio, called from the program's main around the monsters' row.
#pragma once

#include <vector>

#include "BenchSupport.h"
#include "game/Ondrava/BaseMonster.h"
#include "kernel/Str.h"
#include "physics/TraceHelpers.h"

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

// The physics traces made so far, of every kind (the trace layer's counters, which both
// sides' traces go through).
inline zel::u64 TracesMade()
{
    const zel::TraceCounters& c = zel::TraceHelpers::Counters();
    return zel::u64(c.lineTraces) + c.visibilityTests + c.sortedTraces + c.hullTraces;
}

// The traces a timed frame made on each side of a row: [ours, peer].
struct TimedTraces {
    double perFrame[2] = {0.0, 0.0};
    void Keep(int side, zel::u64 before, zel::u64 frames)
    {
        perFrame[side] = frames ? double(TracesMade() - before) / double(frames) : 0.0;
    }
    // Within a tenth: the peer replays the counts of a recorded run, ours makes its own.
    zel::bench::Check Same() const
    {
        return zel::bench::SameCount("traces a timed frame (within 10%)", perFrame[0], perFrame[1], 0.1);
    }
};
