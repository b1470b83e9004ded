// SecureRandom: bytes from the operating system's generator, for every value of the
// transport that must not be predictable (key-block words, prime candidates and the
// witnesses of the prime test, the random bytes of the cipher's envelope). Nothing here
// touches the game's own generator (kernel/Random.h), whose sequence stays reproducible.
#pragma once

#include <cstddef>

#include "kernel/Types.h"

namespace zel::SecureRandom {

// Fills size bytes at out. False (the bytes are then unspecified) only when the
// operating system cannot deliver; a caller must then not use the bytes.
bool Fill(void* out, size_t size);

} // namespace zel::SecureRandom
