// The kernel's side of the heaps: registration of custom heaps, the per-frame statistics,
// the totals and rows of the memory statistics page, and the leak report at shutdown.
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel {

static CVar mem_avgAllocFrames("mem_avgAllocFrames", CVAR_INT, "60");

namespace {

u32 AvgAllocFrames()
{
    // A zero or negative setting becomes 0; without the test, -1 would turn into a huge unsigned
    // frame count.
    const int n = mem_avgAllocFrames.GetInt();
    return n > 0 ? static_cast<u32>(n) : 0u;
}

// current − previous of the byte and count fields; times and rate as they are now.
MemoryStats Difference(const MemoryStats& current, const MemoryStats& previous)
{
    // Starts from a copy so that the fields not subtracted keep their current values. With 500
    // bytes in use now and 300 before, bytesInUse becomes 200.
    MemoryStats d = current;
    d.bytesInUse = current.bytesInUse - previous.bytesInUse;
    d.waste = current.waste - previous.waste;
    d.reserved = current.reserved - previous.reserved;
    d.allocations = current.allocations - previous.allocations;
    d.frees = current.frees - previous.frees;
    return d;
}

void FillRow(MemoryManagerRow& row, const char* name, const MemoryStats& stats)
{
    StrCopy(row.name, sizeof(row.name), name ? name : "");
    row.stats = stats;
}

} // namespace

// Adds a heap to the table that the statistics and the leak report walk. The table holds plain
// pointers, so a heap must be unregistered before it is destroyed. Null, duplicate and surplus
// heaps are logged and refused, and the table stays as it was.
bool Kernel::RegisterMemoryManager(MemoryManager* heap)
{
    if (!heap) {
        ZEL_LOG_ERROR("Kernel::RegisterMemoryManager: null memory manager");
        return false;
    }
    for (u32 i = 0; i < m_lockedCount; ++i) {
        if (m_lockedHeaps[i] == heap) {
            ZEL_LOG_ERROR("Kernel::RegisterMemoryManager: already registered (MM name: %s)", heap->GetName());
            return false;
        }
    }
    if (m_lockedCount >= HEAP_MAX_CUSTOM) {
        ZEL_LOG_ERROR("Kernel::RegisterMemoryManager: at most %u locked memory managers (MM name: %s)",
                      HEAP_MAX_CUSTOM, heap->GetName());
        return false;
    }
    m_lockedHeaps[m_lockedCount++] = heap;
    return true;
}

// Works like RegisterMemoryManager on a table of its own, with its own count, so HEAP_MAX_CUSTOM
// applies to each kind separately.
bool Kernel::RegisterUnlockedMemoryManager(UnlockedMemoryManager* heap)
{
    if (!heap) {
        ZEL_LOG_ERROR("Kernel::RegisterUnlockedMemoryManager: null memory manager");
        return false;
    }
    for (u32 i = 0; i < m_unlockedCount; ++i) {
        if (m_unlockedHeaps[i] == heap) {
            ZEL_LOG_ERROR("Kernel::RegisterUnlockedMemoryManager: already registered (MM name: %s)",
                          heap->GetName());
            return false;
        }
    }
    if (m_unlockedCount >= HEAP_MAX_CUSTOM) {
        ZEL_LOG_ERROR("Kernel::RegisterUnlockedMemoryManager: at most %u unlocked memory managers (MM name: %s)",
                      HEAP_MAX_CUSTOM, heap->GetName());
        return false;
    }
    m_unlockedHeaps[m_unlockedCount++] = heap;
    return true;
}

// Takes a heap out while keeping the table dense, since every walk runs from 0 to the count. Heaps
// are expected to leave in reverse order of registering; any other order works too but logs a
// warning and changes the order of the rest.
void Kernel::UnregisterMemoryManager(MemoryManager* heap)
{
    u32 i = 0;
    while (i < m_lockedCount && m_lockedHeaps[i] != heap)
        ++i;
    if (!heap || i == m_lockedCount) {
        ZEL_LOG_ERROR("Kernel::UnregisterMemoryManager: not registered (MM name: %s)",
                      heap ? heap->GetName() : "");
        return;
    }
    const u32 last = m_lockedCount - 1;
    // The last heap moves into the gap. Removing A from A, B, C gives C, B, A here; the last slot
    // is then cleared, leaving C, B and a count of 2.
    if (i != last) {
        m_lockedHeaps[i] = m_lockedHeaps[last];
        m_lockedHeaps[last] = heap;
        ZEL_LOG_WARNING("Custom memory managers gets unregistered not in reverse order of registering! (MM name: %s)",
                        heap->GetName());
    }
    m_lockedHeaps[last] = nullptr;
    m_lockedCount = last;
    // The heap is already out of the table but still alive, so its remaining blocks can be listed.
    if (IsDebuggerPresent())
        heap->DumpLeaks();
}

void Kernel::UnregisterUnlockedMemoryManager(UnlockedMemoryManager* heap)
{
    u32 i = 0;
    while (i < m_unlockedCount && m_unlockedHeaps[i] != heap)
        ++i;
    if (!heap || i == m_unlockedCount) {
        ZEL_LOG_ERROR("Kernel::UnregisterUnlockedMemoryManager: not registered (MM name: %s)",
                      heap ? heap->GetName() : "");
        return;
    }
    // Same removal as for the locked heaps: fill the gap from the end, then clear the last slot.
    const u32 last = m_unlockedCount - 1;
    if (i != last) {
        m_unlockedHeaps[i] = m_unlockedHeaps[last];
        m_unlockedHeaps[last] = heap;
        ZEL_LOG_WARNING("Custom memory managers gets unregistered not in reverse order of registering! (MM name: %s)",
                        heap->GetName());
    }
    m_unlockedHeaps[last] = nullptr;
    m_unlockedCount = last;
    if (IsDebuggerPresent())
        heap->DumpLeaks();
}

void Kernel::UpdateMemoryStats()
{
    // Read once, so all heaps average over the same number of frames even if the variable changes
    // meanwhile.
    const u32 frames = AvgAllocFrames();
    // The global heap is null before Init has built it and after ReportMemory has destroyed it, so
    // each walk here tests it.
    if (m_globalHeap)
        m_globalHeap->UpdateStats(frames);
    for (u32 i = 0; i < m_lockedCount; ++i)
        m_lockedHeaps[i]->UpdateStats(frames);
    for (u32 i = 0; i < m_unlockedCount; ++i)
        m_unlockedHeaps[i]->UpdateStats(frames);
}

void Kernel::GetMemoryTotals(MemoryStats& out)
{
    // Cleared first because the heaps are added on top; whatever the caller left in out is lost.
    out = MemoryStats();
    if (m_globalHeap)
        AddMemoryStats(out, m_globalHeap->GetStats());
    for (u32 i = 0; i < m_lockedCount; ++i)
        AddMemoryStats(out, m_lockedHeaps[i]->GetStats());
    for (u32 i = 0; i < m_unlockedCount; ++i)
        AddMemoryStats(out, m_unlockedHeaps[i]->GetStats());
}

// Sums each heap's change since its previous statistics. The differences are taken per heap before
// adding, so the sum covers just the heaps registered now.
void Kernel::GetMemoryTotalsDelta(MemoryStats& out)
{
    out = MemoryStats();
    if (m_globalHeap)
        AddMemoryStats(out, Difference(m_globalHeap->GetStats(), m_globalHeap->GetPreviousStats()));
    for (u32 i = 0; i < m_lockedCount; ++i)
        AddMemoryStats(out, Difference(m_lockedHeaps[i]->GetStats(), m_lockedHeaps[i]->GetPreviousStats()));
    for (u32 i = 0; i < m_unlockedCount; ++i)
        AddMemoryStats(out, Difference(m_unlockedHeaps[i]->GetStats(), m_unlockedHeaps[i]->GetPreviousStats()));
}

// Fills rows with the global heap first, then the locked and the unlocked heaps, and returns how
// many were written. Heaps beyond capacity are dropped silently: with 2 locked and 3 unlocked
// heaps and a capacity of 4, the last two unlocked ones are missing.
u32 Kernel::GetMemoryManagerList(MemoryManagerRow* rows, u32 capacity)
{
    u32 n = 0;
    if (!rows)
        return 0;
    if (m_globalHeap && n < capacity)
        FillRow(rows[n++], m_globalHeap->GetName(), m_globalHeap->GetStats());
    for (u32 i = 0; i < m_lockedCount && n < capacity; ++i)
        FillRow(rows[n++], m_lockedHeaps[i]->GetName(), m_lockedHeaps[i]->GetStats());
    for (u32 i = 0; i < m_unlockedCount && n < capacity; ++i)
        FillRow(rows[n++], m_unlockedHeaps[i]->GetName(), m_unlockedHeaps[i]->GetStats());
    return n;
}

// Uses the same order and cut-off as GetMemoryManagerList, so with an unchanged set of heaps and
// the same capacity, row i of both lists is the same heap.
u32 Kernel::GetMemoryManagerListDelta(MemoryManagerRow* rows, u32 capacity)
{
    u32 n = 0;
    if (!rows)
        return 0;
    if (m_globalHeap && n < capacity)
        FillRow(rows[n++], m_globalHeap->GetName(),
                Difference(m_globalHeap->GetStats(), m_globalHeap->GetPreviousStats()));
    for (u32 i = 0; i < m_lockedCount && n < capacity; ++i)
        FillRow(rows[n++], m_lockedHeaps[i]->GetName(),
                Difference(m_lockedHeaps[i]->GetStats(), m_lockedHeaps[i]->GetPreviousStats()));
    for (u32 i = 0; i < m_unlockedCount && n < capacity; ++i)
        FillRow(rows[n++], m_unlockedHeaps[i]->GetName(),
                Difference(m_unlockedHeaps[i]->GetStats(), m_unlockedHeaps[i]->GetPreviousStats()));
    return n;
}

// Last step for the heaps, called from Shutdown. The global heap is destroyed whether or not a
// debugger is attached; only the leak listings depend on one.
void Kernel::ReportMemory()
{
    const bool debugger = IsDebuggerPresent();
    if (m_globalHeap) {
        m_tagRegistry.StopCharging(); // nothing allocated from here on is charged to a tag
        if (debugger)
            m_globalHeap->DumpLeaks();
        // The heap lives in the kernel's static storage: destroy it in place. Its
        // blocks go with it; operator delete ignores them from now on.
        MemoryManager* heap = m_globalHeap;
        // Cleared before the destructor runs, so the null tests in this file already skip the heap
        // while it is going away.
        m_globalHeap = nullptr;
        heap->~MemoryManager();
    }
    // Heaps still in the tables were never unregistered. They are only listed, not destroyed, as
    // the kernel does not own them.
    if (debugger) {
        for (u32 i = 0; i < m_unlockedCount; ++i)
            m_unlockedHeaps[i]->DumpLeaks();
        for (u32 i = 0; i < m_lockedCount; ++i)
            m_lockedHeaps[i]->DumpLeaks();
    }
}

} // namespace zel
