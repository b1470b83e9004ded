// The process-wide random number generator of the game code: srand/rand semantics with
// the classic range 0 to 32767, which the game's formulas are written for. Never use
// the C library's rand() in engine code.
#pragma once

#include "kernel/Types.h"

namespace zel {

// int, not u32, so that formulas such as Rand() - 16384 stay signed.
constexpr int RAND_MAXIMUM = 32767;

// Next number, 0 to RAND_MAXIMUM. Thread-safe; the sequence is shared by all threads.
int Rand();
// Restarts the sequence; seed 1 gives the sequence the generator starts with.
void SeedRand(u32 seed);

} // namespace zel
