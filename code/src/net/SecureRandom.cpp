#include "net/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace zel::SecureRandom {

#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)

namespace {

u64 g_state = 0;

// splitmix64: a fixed sequence for a seed, good enough to look random to the code.
u64 Next()
{
    u64 z = (g_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void SeedForFuzzing(u64 seed)
{
    g_state = seed;
}

bool Fill(void* out, size_t size)
{
    u8* p = static_cast<u8*>(out);
    while (size > 0) {
        u64 word = Next();
        for (int i = 0; i < 8 && size > 0; ++i, --size, word >>= 8)
            *p++ = static_cast<u8>(word);
    }
    return true;
}

#else

bool Fill(void* out, size_t size)
{
    u8* p = static_cast<u8*>(out);
    while (size > 0) {
        // Requests up to 256 bytes never return short once the pool is initialised, but
        // larger ones may, and any call may be interrupted by a signal.
        const ssize_t got = getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false;
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

#endif

} // namespace zel::SecureRandom
