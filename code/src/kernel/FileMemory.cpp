/*
 * Allocates global-heap blocks for the file layer under a memory tag. A TagScope finds its tag,
 * caching it in g_tags, pushes it on the registry and pops it when it ends; Alloc holds one around
 * a single operator new.
 */
#include "FileMemory.h"

#include <atomic>
#include <new>

#include "kernel/Memory.h"

namespace zel::filemem {

namespace {

// Indexed by Tag, so the order must follow the enum.
constexpr const char* TAG_NAMES[TAG_COUNT] = {
    "FileServer", "FileServer/ReadFile", "FileServer/Temp", "FileServer/Zlib", "FileServer/UltimateBuf",
    "FileServer/Xml",
};

std::atomic<MemoryTag*> g_tags[TAG_COUNT];

MemoryTag* LookUp(MemoryTagRegistry* registry, Tag tag)
{
    MemoryTag* t = g_tags[tag].load(std::memory_order_acquire);
    if (!t) {
        // Two threads may both look it up; they get the same record.
        t = registry->GetTag(TAG_NAMES[tag]);
        g_tags[tag].store(t, std::memory_order_release);
    }
    return t;
}

} // namespace

TagScope::TagScope(Tag tag)
{
    MemoryTagRegistry* registry = MemoryTagRegistry::Get();
    if (!registry)
        return;
    registry->Push(LookUp(registry, tag));
    m_pushed = true;
}

TagScope::~TagScope()
{
    // Pops only if the constructor pushed; otherwise a registry created in between would lose
    // someone else's tag.
    if (m_pushed) {
        if (MemoryTagRegistry* registry = MemoryTagRegistry::Get())
            registry->Pop();
    }
}

void* Alloc(size_t size, Tag tag)
{
    TagScope scope(tag);
    return ::operator new(size ? size : 1, std::nothrow);
}

void* AllocUntagged(size_t size)
{
    return ::operator new(size ? size : 1, std::nothrow);
}

void Free(void* p)
{
    if (p)
        ::operator delete(p);
}

} // namespace zel::filemem
