// Thread services of the platform: affinity, names and the processors available.
#pragma once

#include <cstdint>
#include <thread>

namespace zel::os {

// Processors in the process affinity mask, lowest first; at most 64 are reported.
int GetAffinityProcessors(int* out, int capacity);
// Pins a thread to one processor; false when the system refuses.
bool PinThread(std::thread::native_handle_type thread, int processor);
bool PinCurrentThread(int processor);
// Names a thread for debuggers (at most 15 characters are kept).
void NameThread(std::thread::native_handle_type thread, const char* name);
void NameCurrentThread(const char* name);
// Gives up the rest of the time slice.
void Yield();
void SleepMs(int milliseconds);

} // namespace zel::os
