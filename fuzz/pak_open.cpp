// Fuzz target: arbitrary bytes opened as a pak archive. An archive that opens must keep
// its promises: every entry is found by its own name, and every extraction either fails
// or yields exactly the entry's size. A broken promise traps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Package.h"
#include "kernel/ReadBuffers.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static bool ready = (Kernel::Get(), FileServer::Get(), true);
    (void)ready;
    zel::fuzz::Reached();
    const int fd = memfd_create("pak_open", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    Package pak;
    if (pak.Open(path)) {
        const u32 count = pak.GetEntryCount();
        for (u32 i = 0; i < count && i < 64; ++i) {
            const char* name = pak.GetEntryName(i);
            if (pak.FindEntry(name) != i32(i) || std::strlen(name) != pak.GetEntry(i).nameLength)
                __builtin_trap();
            u32 length = 0;
            u64 time = 0;
            bool owns = false;
            void* bytes = pak.ExtractFile(name, &length, &time, &owns);
            if (bytes) {
                if (length != pak.GetEntry(i).size || !owns)
                    __builtin_trap();
                ::operator delete(bytes);
            }
        }
        if (pak.FindMatching(0, "*") != (count ? 0u : count))
            __builtin_trap();
    }
    close(fd);
    return 0;
}
