#include <algorithm>
#include <cstring>

#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel {

void LinkGlobalNew(); // GlobalNew.cpp

namespace {
// Each Init gets a number no registry had before, so a thread whose stack belongs to an
// earlier registry (or an earlier life of this one) starts afresh.
std::atomic<u64> g_nextGeneration{1};

} // namespace

// The calling thread's tag stack. Plain zero-initialised data, so that it needs no
// constructor or destructor and is usable from the first allocation of any thread.
struct TagStackAccess {
    struct Stack {
        const MemoryTagRegistry* owner;
        u64 generation;
        u32 depth;
        u32 ignored; // pushes refused while the stack was full; each cancels one pop
        MemoryTag* entries[MEMORY_MAX_TAG_DEPTH];
    };

    static Stack& Of(MemoryTagRegistry* registry)
    {
        static thread_local Stack t_stack;
        Stack& s = t_stack;
        if (s.owner != registry || s.generation != registry->m_generation) {
            s.owner = registry;
            s.generation = registry->m_generation;
            s.depth = 1;
            s.ignored = 0;
            s.entries[0] = registry->GetDefaultTag();
        }
        return s;
    }
};

u32 MemoryTagCount::load() const
{
    // Each cell's count wraps on its own (a thread may free what another allocated);
    // the sum is exact.
    u32 sum = 0;
    for (const MemoryTagCell& c : m_tag->cells)
        sum += (c.*m_field).load(std::memory_order_relaxed);
    return sum;
}

MemoryStats MemoryTag::GetStats() const
{
    MemoryStats s;
    s.bytesInUse = bytesInUse.load();
    s.allocations = allocations.load();
    s.frees = frees.load();
    for (const MemoryTagCell& c : cells) {
        s.lastAllocTime = std::max(s.lastAllocTime, c.lastAllocTime.load(std::memory_order_relaxed));
        s.lastFreeTime = std::max(s.lastFreeTime, c.lastFreeTime.load(std::memory_order_relaxed));
    }
    return s;
}

void MemoryTag::Reset(const char* newName, u32 newIndex)
{
    for (MemoryTagCell& c : cells) {
        c.bytesInUse.store(0, std::memory_order_relaxed);
        c.allocations.store(0, std::memory_order_relaxed);
        c.frees.store(0, std::memory_order_relaxed);
        c.lastAllocTime.store(0.0f, std::memory_order_relaxed);
        c.lastFreeTime.store(0.0f, std::memory_order_relaxed);
    }
    previous = MemoryStats();
    name = newName;
    index = newIndex;
}

MemoryTagRegistry* MemoryTagRegistry::Get()
{
    Kernel* k = Kernel::Get();
    return k ? &k->GetTagRegistry() : nullptr;
}

void MemoryTagRegistry::Init()
{
    LinkGlobalNew();
    std::lock_guard<std::mutex> guard(m_lock);
    for (MemoryTag& t : m_tags)
        t.Reset(nullptr, 0);
    m_tags[0].name = MEMORY_DEFAULT_TAG_NAME;
    m_tags[0].index = 0;
    m_nextIndex = 1;
    m_ownerThread = std::this_thread::get_id();
    m_generation = g_nextGeneration.fetch_add(1, std::memory_order_relaxed);
    m_tagCount.store(1, std::memory_order_release);
    m_charging.store(true, std::memory_order_relaxed);
}

void MemoryTagRegistry::Shutdown()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_charging.store(false, std::memory_order_relaxed);
    m_tagCount.store(0, std::memory_order_release);
    // Every thread's stack counts as empty from now on.
    m_generation = g_nextGeneration.fetch_add(1, std::memory_order_relaxed);
}

MemoryTag* MemoryTagRegistry::Find(const char* name)
{
    const char* key = name ? name : "";
    const u32 count = m_tagCount.load(std::memory_order_acquire);
    // A tag keeps the name it was made with, not a copy: a scope that names its tag by the
    // same literal every time finds it by the pointer, without a string compare per tag.
    for (u32 i = 0; i < count; ++i)
        if (m_tags[i].name == key)
            return &m_tags[i];
    for (u32 i = 0; i < count; ++i) {
        const char* tagName = m_tags[i].name ? m_tags[i].name : "";
        if (std::strcmp(tagName, key) == 0)
            return &m_tags[i];
    }
    return nullptr;
}

MemoryTag* MemoryTagRegistry::GetTag(const char* name)
{
    if (MemoryTag* tag = Find(name))
        return tag;

    MemoryTag* result = nullptr;
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        result = Find(name); // another thread may have created it meanwhile
        if (!result) {
            const u32 count = m_tagCount.load(std::memory_order_relaxed);
            if (count >= MEMORY_MAX_TAGS) {
                full = true;
                result = GetDefaultTag();
            } else {
                MemoryTag& t = m_tags[count];
                t.Reset(name, m_nextIndex++);
                m_tagCount.store(count + 1, std::memory_order_release); // publishes the record
                result = &t;
            }
        }
    }
    // Logged outside the lock: the log allocates, and its allocation may look up a tag.
    if (full)
        ZEL_LOG_WARNING("MemoryTagRegistry::GetTag: more than %u memory tags, '%s' is charged to \"%s\"",
                        MEMORY_MAX_TAGS, name ? name : "", MEMORY_DEFAULT_TAG_NAME);
    return result;
}

void MemoryTagRegistry::Push(MemoryTag* tag)
{
    TagStackAccess::Stack& s = TagStackAccess::Of(this);
    if (s.depth >= MEMORY_MAX_TAG_DEPTH) {
        ++s.ignored;
        ZEL_LOG_WARNING("MemoryTagRegistry::Push: the memory tag stack is full (%u entries), '%s' is not pushed",
                        MEMORY_MAX_TAG_DEPTH, tag && tag->name ? tag->name : "");
        return;
    }
    s.entries[s.depth++] = tag ? tag : GetDefaultTag();
}

void MemoryTagRegistry::Pop()
{
    TagStackAccess::Stack& s = TagStackAccess::Of(this);
    if (s.ignored > 0) {
        --s.ignored;
        return;
    }
    if (s.depth <= 1) {
        ZEL_LOG_WARNING("MemoryTagRegistry::Pop: the bottom memory tag \"%s\" cannot be popped",
                        MEMORY_DEFAULT_TAG_NAME);
        return;
    }
    --s.depth;
}

MemoryTag* MemoryTagRegistry::GetCurrent()
{
    TagStackAccess::Stack& s = TagStackAccess::Of(this);
    return s.entries[s.depth - 1];
}

u32 MemoryTagRegistry::GetDepth()
{
    return TagStackAccess::Of(this).depth;
}

MemoryTagScope::MemoryTagScope(MemoryTag* tag)
{
    if (!tag)
        return;
    if (MemoryTagRegistry* registry = MemoryTagRegistry::Get()) {
        registry->Push(tag);
        m_pushed = true;
    }
}

MemoryTagScope::MemoryTagScope(const char* tagName)
{
    if (MemoryTagRegistry* registry = MemoryTagRegistry::Get()) {
        registry->Push(registry->GetTag(tagName));
        m_pushed = true;
    }
}

MemoryTagScope::~MemoryTagScope()
{
    if (!m_pushed)
        return;
    if (MemoryTagRegistry* registry = MemoryTagRegistry::Get())
        registry->Pop();
}

} // namespace zel
