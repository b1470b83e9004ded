#include "net/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace zel::SecureRandom {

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

} // namespace zel::SecureRandom
