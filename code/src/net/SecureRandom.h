// SecureRandom: bytes from the operating system's generator, for every value of the
// transport that must not be predictable (key-block words, prime candidates and the
// witnesses of the prime test, the random bytes of the cipher's envelope, session numbers
// and challenges). Nothing here touches the game's own generator (kernel/Random.h), whose
// sequence stays reproducible.
//
// The fuzz build (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) replaces the operating
// system's generator by a seeded one that each fuzz input resets, so that a crash found
// in the middle of a run reproduces from its input alone. No other build has it.
#pragma once

#include <cstddef>

#include "kernel/Types.h"

namespace zel::SecureRandom {

// Fills size bytes at out. False (the bytes are then unspecified) only when the
// operating system cannot deliver; a caller must then not use the bytes.
bool Fill(void* out, size_t size);

#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
// Restarts the stand-in generator of the fuzz build from a seed.
void SeedForFuzzing(u64 seed);
#endif

} // namespace zel::SecureRandom
