#include <atomic>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Log.h"

namespace zel {

namespace {

// All of this is constant-initialised: static records link themselves in before main,
// in whatever order their translation units start.
CVar* g_registry[CVAR_MAX_VARIABLES] = {};
u32 g_count = 0;
CVar* g_startupHead = nullptr;
bool g_startupClosed = false;

int LowerAscii(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// First index whose name does not order below name.
u32 LowerBound(const char* name)
{
    u32 first = 0;
    u32 count = g_count;
    while (count > 0) {
        const u32 half = count / 2;
        if (CVarRegistry::CompareNames(g_registry[first + half]->GetName(), name) < 0) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Bumped by every change of the registry: the look-up caches below hold answers of one
// generation only.
std::atomic<u32> g_generation{1};

void Changed()
{
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

// The last answers of Find on this thread, by the name's exact text: the draw and the
// entities ask for the same few names by text every frame, each time a binary search of
// case-blind comparisons. Names that are not variables are remembered too. Longer names
// are searched every time.
class FindCache {
public:
    static constexpr u32 SLOTS = 64;
    static constexpr size_t MAX_NAME = 31;

    bool Get(const char* name, size_t length, u32 hash, CVar*& var) const
    {
        const Entry& e = m_entries[hash & (SLOTS - 1)];
        if (e.generation != g_generation.load(std::memory_order_relaxed) || e.length != length ||
            std::memcmp(e.name, name, length) != 0)
            return false;
        var = e.var;
        return true;
    }
    void Put(const char* name, size_t length, u32 hash, CVar* var)
    {
        Entry& e = m_entries[hash & (SLOTS - 1)];
        std::memcpy(e.name, name, length);
        e.length = length;
        e.var = var;
        e.generation = g_generation.load(std::memory_order_relaxed);
    }

private:
    struct Entry {
        char name[MAX_NAME] = {};
        size_t length = 0;
        CVar* var = nullptr;
        u32 generation = 0; // 0: empty
    };
    Entry m_entries[SLOTS];
};

thread_local FindCache t_findCache;

CVar* SearchRegistry(const char* name)
{
    const u32 at = LowerBound(name);
    if (at < g_count && CVarRegistry::CompareNames(g_registry[at]->GetName(), name) == 0)
        return g_registry[at];
    return nullptr;
}

} // namespace

int CVarRegistry::CompareNames(const char* a, const char* b)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (;; ++a, ++b) {
        const int ca = LowerAscii(*a);
        const int cb = LowerAscii(*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

void CVarRegistry::LinkStartup(CVar* var)
{
    if (g_startupClosed)
        return;
    var->m_next = g_startupHead;
    g_startupHead = var;
}

void CVarRegistry::UnlinkStartup(CVar* var)
{
    for (CVar** link = &g_startupHead; *link; link = &(*link)->m_next) {
        if (*link == var) {
            *link = var->m_next;
            var->m_next = nullptr;
            return;
        }
    }
}

bool CVarRegistry::CanInsert(const CVar* var, const char* caller)
{
    if (!var) {
        ZEL_LOG_ERROR("%s: null console variable", caller);
        return false;
    }
    const u32 at = LowerBound(var->GetName());
    if (at < g_count && CompareNames(g_registry[at]->GetName(), var->GetName()) == 0) {
        ZEL_LOG_ERROR("%s: console variable '%s' is already registered as '%s'", caller, var->GetName(),
                      g_registry[at]->GetName());
        return false;
    }
    if (g_count >= CVAR_MAX_VARIABLES) {
        ZEL_LOG_ERROR("%s: more than %u console variables, '%s' refused", caller, CVAR_MAX_VARIABLES,
                      var->GetName());
        return false;
    }
    return true;
}

void CVarRegistry::Insert(CVar* var)
{
    const u32 at = LowerBound(var->GetName());
    std::memmove(&g_registry[at + 1], &g_registry[at], (g_count - at) * sizeof(CVar*));
    g_registry[at] = var;
    ++g_count;
    Changed();
}

// CVar.cpp: a variable's own default text, clamped to its limits rather than refused.
bool SetCVarDefaultText(CVar& var);

void CVarRegistry::RegisterStatic()
{
    if (g_startupClosed)
        return;
    g_startupClosed = true;
    // Every record gets its default, registered or not: code reads its own variables
    // directly. Inserting in order keeps the registry sorted and the names unique.
    for (CVar* var = g_startupHead; var; var = var->m_next) {
        SetCVarDefaultText(*var);
        if (CanInsert(var, "CVarRegistry::RegisterStatic"))
            Insert(var);
    }
}

void CVarRegistry::Shutdown()
{
    for (u32 i = 0; i < g_count; ++i)
        g_registry[i]->ReleaseText();
    // Refused start-up records hold a text too.
    for (CVar* var = g_startupHead; var; var = var->m_next)
        var->ReleaseText();
    g_count = 0;
    Changed();
}

bool CVarRegistry::Register(CVar* var)
{
    if (!CanInsert(var, "CVarRegistry::Register"))
        return false;
    SetCVarDefaultText(*var);
    // The default's change callback may have registered variables of its own.
    if (!CanInsert(var, "CVarRegistry::Register"))
        return false;
    Insert(var);
    return true;
}

void CVarRegistry::Unregister(CVar* var)
{
    if (!var)
        return;
    for (u32 at = LowerBound(var->GetName()); at < g_count; ++at) {
        if (g_registry[at] == var) {
            std::memmove(&g_registry[at], &g_registry[at + 1], (g_count - at - 1) * sizeof(CVar*));
            --g_count;
            g_registry[g_count] = nullptr;
            Changed();
            return;
        }
        if (CompareNames(g_registry[at]->GetName(), var->GetName()) != 0)
            return;
    }
}

u32 CVarRegistry::GetCount()
{
    return g_count;
}

CVar* CVarRegistry::GetAt(u32 index)
{
    return index < g_count ? g_registry[index] : nullptr;
}

CVar* CVarRegistry::Find(const char* name)
{
    if (!name)
        return nullptr;
    u32 hash = 2166136261u;
    size_t length = 0;
    for (; name[length] && length <= FindCache::MAX_NAME; ++length)
        hash = (hash ^ static_cast<unsigned char>(name[length])) * 16777619u;
    if (length > FindCache::MAX_NAME)
        return SearchRegistry(name);
    hash ^= hash >> 16;
    CVar* var = nullptr;
    if (t_findCache.Get(name, length, hash, var))
        return var;
    var = SearchRegistry(name);
    t_findCache.Put(name, length, hash, var);
    return var;
}

} // namespace zel
