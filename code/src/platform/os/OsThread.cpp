/*
 * Wraps the Linux scheduler and pthread calls for affinity, naming, yielding and sleeping; the
 * calls for the current thread hand pthread_self() to the ones that take a handle, and no state is
 * kept between calls.
 */
#include "platform/os/OsThread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <ctime>

namespace zel::os {

int GetAffinityProcessors(int* out, int capacity)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the mask cannot be read, processor 0 is reported, so a caller with room still gets one
    // entry.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        if (capacity > 0)
            out[0] = 0;
        return capacity > 0 ? 1 : 0;
    }
    int n = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && n < capacity; ++cpu)
        if (CPU_ISSET(cpu, &set))
            out[n++] = cpu;
    return n;
}

bool PinThread(std::thread::native_handle_type thread, int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

bool PinCurrentThread(int processor)
{
    return PinThread(pthread_self(), processor);
}

void NameThread(std::thread::native_handle_type thread, const char* name)
{
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = 0;
    pthread_setname_np(thread, shortName);
}

void NameCurrentThread(const char* name)
{
    NameThread(pthread_self(), name);
}

void Yield()
{
    sched_yield();
}

void SleepMs(int milliseconds)
{
    timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into ts, so the next turn sleeps just the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace zel::os
