#include "kernel/TempBuffer.h"

#include <new>

#include "kernel/Memory.h"

namespace zel::tempbuffer {

namespace {

// The tag is looked up once per registry; a registry built anew gets a new lookup.
MemoryTag* TempBufferTag(MemoryTagRegistry* registry)
{
    static MemoryTagRegistry* s_registry = nullptr;
    static MemoryTag* s_tag = nullptr;
    if (registry != s_registry) {
        s_registry = registry;
        s_tag = registry ? registry->GetTag("TempBuffer") : nullptr;
    }
    return s_tag;
}

} // namespace

void* Allocate(u32 size)
{
    MemoryTagRegistry* registry = MemoryTagRegistry::Get();
    MemoryTag* tag = TempBufferTag(registry);
    if (tag)
        registry->Push(tag);
    void* p = ::operator new(size, std::nothrow);
    if (tag)
        registry->Pop();
    return p;
}

void Free(void* p)
{
    ::operator delete(p);
}

} // namespace zel::tempbuffer
