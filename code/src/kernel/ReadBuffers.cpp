/*
 * Lends memory for file reads from a set of fixed temp buffers, one optional larger buffer, or the
 * heap, tried in that order. Acquire claims a pooled buffer through its atomic flag, and Release
 * tells by the address where the memory belongs.
 */
#include "kernel/ReadBuffers.h"

#include <atomic>

#include "FileMemory.h"
#include "kernel/Log.h"

namespace zel {

namespace {

// The buffers' addresses change only at start-up, level-load edges and exit (main
// thread); the in-use flags are taken and cleared from any thread.
void* g_temp[READ_BUFFER_TEMP_COUNT] = {};
std::atomic<bool> g_tempInUse[READ_BUFFER_TEMP_COUNT];
void* g_ultimate = nullptr;
std::atomic<bool> g_ultimateInUse{false};

// Succeeds for one thread only. The acquire order pairs with the release store in Release, so the
// previous holder's accesses are over before the buffer is used again.
bool Take(std::atomic<bool>& flag)
{
    bool expected = false;
    return flag.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

} // namespace

void ReadBuffers::CreateTempBuffers()
{
    for (u32 i = 0; i < READ_BUFFER_TEMP_COUNT; ++i) {
        // Only empty places are filled, so a repeated call leaves existing buffers and their flags
        // alone.
        if (!g_temp[i]) {
            g_temp[i] = filemem::Alloc(READ_BUFFER_TEMP_SIZE, filemem::TAG_FILE_SERVER);
            g_tempInUse[i].store(false, std::memory_order_release);
        }
    }
}

// Frees the buffers whatever their flags say, so borrowed ones must have been returned before.
void ReadBuffers::FreeTempBuffers()
{
    for (u32 i = 0; i < READ_BUFFER_TEMP_COUNT; ++i) {
        filemem::Free(g_temp[i]);
        g_temp[i] = nullptr;
        g_tempInUse[i].store(false, std::memory_order_release);
    }
    if (g_ultimate) {
        ZEL_LOG_ERROR("FileServer: FreeTempBuffers: Ultimate buffer still in use");
        FreeUltimateBuffer();
    }
}

void* ReadBuffers::Acquire(u32 size)
{
    if (size <= READ_BUFFER_TEMP_SIZE) {
        for (u32 i = 0; i < READ_BUFFER_TEMP_COUNT; ++i) {
            if (g_temp[i] && Take(g_tempInUse[i]))
                return g_temp[i];
        }
    }
    // Also serves small requests when the temp buffers are all taken. The size must be strictly
    // below the limit; a request of exactly READ_BUFFER_ULTIMATE_SIZE goes to the heap.
    if (g_ultimate && size < READ_BUFFER_ULTIMATE_SIZE && Take(g_ultimateInUse))
        return g_ultimate;
    return filemem::AllocUntagged(size);
}

void ReadBuffers::Release(void* buffer)
{
    if (!buffer)
        return;
    for (u32 i = 0; i < READ_BUFFER_TEMP_COUNT; ++i) {
        if (buffer == g_temp[i]) {
            g_tempInUse[i].store(false, std::memory_order_release);
            return;
        }
    }
    if (buffer == g_ultimate) {
        g_ultimateInUse.store(false, std::memory_order_release);
        return;
    }
    filemem::Free(buffer);
}

void ReadBuffers::CreateUltimateBuffer()
{
    if (!g_ultimate) {
        g_ultimate = filemem::Alloc(READ_BUFFER_ULTIMATE_SIZE, filemem::TAG_ULTIMATE_BUFFER);
        g_ultimateInUse.store(false, std::memory_order_release);
    }
}

void ReadBuffers::FreeUltimateBuffer()
{
    filemem::Free(g_ultimate);
    g_ultimate = nullptr;
    g_ultimateInUse.store(false, std::memory_order_release);
}

bool ReadBuffers::HasUltimateBuffer()
{
    return g_ultimate != nullptr;
}

bool ReadBuffers::IsPooledBuffer(const void* buffer)
{
    // Places without a buffer hold null, so a null argument would otherwise match one.
    if (!buffer)
        return false;
    for (u32 i = 0; i < READ_BUFFER_TEMP_COUNT; ++i) {
        if (buffer == g_temp[i])
            return true;
    }
    return buffer == g_ultimate;
}

} // namespace zel
