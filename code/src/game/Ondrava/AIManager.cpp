// The AI manager's think schedule and the line-of-sight cache.
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/WorldGraph.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <new>

#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/DebugText.h"

namespace zel::ai {

// At 0 the scheduler hands out no think times and GetMonstersInRadius finds nobody; the corpse
// search ignores it.
CVar ai_monsterThink("ai_monsterThink", CVAR_INT, "1", CVAR_NOSAVE);
CVar npc_stat("npc_stat", CVAR_INT, "0", CVAR_NOSAVE);

AIManager* AIManager::s_instance = nullptr;
AIVisibilityCache* AIVisibilityCache::s_instance = nullptr;

namespace {

// Shared by the scheduler and GetMonstersInRadius, so a monster that gets no think time from the
// manager is not reported as a neighbour either.
bool ManagerMayThink(const BaseMonster* m)
{
    return !m->HasAIFlags(AIF_INACTIVE | AIF_DORMANT) && !m->HasFlags(ENTITY_DEAD);
}

} // namespace

// Replaces any earlier manager. The allocation does not throw, so the result can be null.
AIManager* AIManager::Create()
{
    Destroy();
    MemoryTagScope tag("AI");
    s_instance = new (std::nothrow) AIManager;
    return s_instance;
}

void AIManager::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

// Keeps the bare pointer without owning it or looking for duplicates: register a monster once, and
// unregister it before it is destroyed, since UpdateAt reads every entry. Returns false when the
// table is full.
bool AIManager::Register(BaseMonster* monster)
{
    if (m_count >= AI_MAX_MONSTERS) {
        ZEL_LOG_FATAL("Ai manager: monsters overflow!!!");
        return false;
    }
    m_monsters[m_count++] = monster;
    return true;
}

void AIManager::Unregister(BaseMonster* monster)
{
    for (u32 i = 0; i < m_count; ++i) {
        if (m_monsters[i] != monster)
            continue;
        // Closes the gap in order, so the first m_count entries stay filled.
        for (u32 k = i + 1; k < m_count; ++k)
            m_monsters[k - 1] = m_monsters[k];
        m_monsters[--m_count] = nullptr;
        return;
    }
}

bool AIManager::IsRegistered(const BaseMonster* monster) const
{
    for (u32 i = 0; i < m_count; ++i)
        if (m_monsters[i] == monster)
            return true;
    return false;
}

void AIManager::Update()
{
    // A rebuild of the world graph asked for from the console runs a share a frame.
    WorldGraph::Get().ContinueRebuild();
    UpdateAt(EntityContainer::s_time, EntityContainer::s_frameTime);
}

// Forgets the last schedule only; registrations and the monsters' own think times stay.
void AIManager::ResetSchedule()
{
    m_lastUpdateTime = AI_SCHEDULE_NEVER;
    m_entryCount = 0;
    m_thinkMonsters = 0;
}

// Spreads the coming thinks over frames. Monsters sorted by time left are dealt into numbered
// frames, normally perTick to each, and m_nextThinkTime is moved to the chosen frame. The thinking
// itself does not happen here.
void AIManager::UpdateAt(float now, float frameTime)
{
    // The floor keeps the divisions by dt finite when the frame time is zero.
    const float dt = std::max(frameTime, 0.01f);
    m_lastUpdateTime = now;
    u32 count = 0;
    if (ai_monsterThink.GetInt() != 0)
        for (u32 i = 0; i < m_count; ++i)
            if (ManagerMayThink(m_monsters[i]))
                m_sorted[count++] = m_monsters[i];
    // Overdue monsters all count as 0, so none gains rank by being later than another.
    auto timeLeft = [now](const BaseMonster* m) { return std::max(0.0f, m->m_nextThinkTime - now); };
    std::sort(m_sorted, m_sorted + count,
              [&](const BaseMonster* a, const BaseMonster* b) { return timeLeft(a) < timeLeft(b); });
    // A frame longer than 0.2 s would give no tick at all: one tick then.
    m_ticksBetweenThink = std::max(1, static_cast<i32>(AI_THINK_INTERVAL / dt + 0.5f));
    // Rounded up so that the ticks have room for everyone: 25 monsters over 10 ticks give 3 each.
    const u32 perTick = (count + u32(m_ticksBetweenThink) - 1) / u32(m_ticksBetweenThink);
    m_entryCount = 0;
    m_thinkMonsters = 0;
    // The frame a monster wants, counted from the next one (1): a think time of now is
    // reached by the next frame just as one of now + dt is, so slot 0 would share that
    // frame with slot 1.
    auto want = [&](const BaseMonster* m) { return std::max(1u, static_cast<u32>(timeLeft(m) / dt + 0.5f)); };
    u32 slot = 0;
    u32 left = perTick;
    for (u32 k = 0; k < count; ++k) {
        BaseMonster* m = m_sorted[k];
        const u32 w = want(m);
        // Nobody is pulled ahead of the frame it wants; frames in between stay empty. As the
        // wanted frame is at least 1, the first monster always comes through here.
        if (w > slot) {
            slot = w;
            left = perTick;
        } else {
            // The frame is full, so the rest slide later: with perTick 2, five monsters due now
            // get frames 1, 1, 2, 2, 3.
            if (left == 0) {
                ++slot;
                left = perTick;
            } else if (k + 1 < count && want(m_sorted[k + 1]) > slot + 1 && left < perTick) {
                // The next monster wants a frame beyond the following one, which would stay empty,
                // so this one moves there to ease the load. With perTick 3, wanted frames 1, 1, 5
                // become 1, 2, 5.
                ++slot;
                left = perTick;
            }
        }
        // Every monster goes onto its slot's frame exactly: a time kept between two frames
        // would fall due in the later one (the first frame that reaches it), beside the
        // monsters of the next slot, and that frame would get more than its share.
        m->m_nextThinkTime = now + float(slot) * dt;
        ++m_thinkMonsters;
        // The table only feeds the debug text; monsters past its end are scheduled all the same.
        if (m_entryCount < AI_MAX_THINK_ENTRIES) {
            ThinkEntry& e = m_entries[m_entryCount++];
            // Stored by id, not pointer, because the entity may be gone by the time the text is
            // drawn.
            e.entity = m->GetId();
            e.slot = slot;
            e.timeLeft = timeLeft(m);
        }
        // Never goes below zero: perTick is at least 1 when there is a monster, and a full frame
        // was left above.
        --left;
    }
}

// Fills out in registration order, not by distance, so when maximum is reached a nearer monster
// may be left out. The radius itself is excluded.
u32 AIManager::GetMonstersInRadius(float radius, const Vec3& point, BaseMonster** out, u32 maximum) const
{
    if (ai_monsterThink.GetInt() == 0)
        return 0;
    const float r2 = radius * radius;
    u32 n = 0;
    for (u32 i = 0; i < m_count && n < maximum; ++i) {
        BaseMonster* m = m_monsters[i];
        if (!ManagerMayThink(m))
            continue;
        if (m->GetPosition().DistanceSquared(point) < r2)
            out[n++] = m;
    }
    return n;
}

// The caller's array needs room for AI_MAX_CORPSES_IN_RADIUS pointers, as no size is passed.
u32 AIManager::GetCorpsesInRadius(float radius, const Vec3& point, BaseMonster** out) const
{
    const float r2 = radius * radius;
    u32 n = 0;
    for (u32 i = 0; i < m_count && n < AI_MAX_CORPSES_IN_RADIUS; ++i) {
        BaseMonster* m = m_monsters[i];
        if (!m->HasCorpse() || m->HasFlags(ENTITY_REMOVED))
            continue;
        if (m->GetPosition().DistanceSquared(point) < r2)
            out[n++] = m;
    }
    return n;
}

// Sends each line to fn instead of drawing it. The text buffer is reused, so fn must copy whatever
// it wants to keep.
void AIManager::ForEachDebugLine(DebugLineFn fn, void* user) const
{
    float y = 310.0f;
    fn(10.0f, y, "^2AI Manager", user);
    char line[128];
    u32 shown = 0;
    for (u32 i = 0; i < m_entryCount; ++i) {
        BaseEntity* e = m_entries[i].entity.GetEntity();
        if (!e)
            continue;
        y += 10.0f;
        std::snprintf(line, sizeof(line), "^2%2d - %0.3f: %s", int(m_entries[i].slot), double(m_entries[i].timeLeft),
                      e->GetName() ? e->GetName() : "");
        fn(10.0f, y, line, user);
        ++shown;
    }
    if (m_entryCount < m_thinkMonsters) {
        y += 10.0f;
        fn(10.0f, y, "^2...", user);
    }
    y += 10.0f;
    std::snprintf(line, sizeof(line), "^2Total monsters      : %d", int(m_count));
    fn(10.0f, y, line, user);
    y += 10.0f;
    std::snprintf(line, sizeof(line), "^2Think monsters      : %d", int(m_thinkMonsters));
    fn(10.0f, y, line, user);
    y += 10.0f;
    std::snprintf(line, sizeof(line), "^2Ticks between think : %d", int(m_ticksBetweenThink));
    fn(10.0f, y, line, user);
}

void AIManager::DrawDebugInfo() const
{
    // Passing the text through "%s" keeps a percent sign in an entity name from being read as a
    // format.
    ForEachDebugLine([](float x, float y, const char* text, void*) { rend::DebugText::Get().Printf(x, y, "%s", text); },
                     nullptr);
}

void AIManager::DrawOverlayIfEnabled()
{
    if (s_instance && npc_stat.GetInt() != 0)
        s_instance->DrawDebugInfo();
}

// --- visibility cache ---

AIVisibilityCache* AIVisibilityCache::Create()
{
    Destroy();
    MemoryTagScope tag("AI");
    s_instance = new (std::nothrow) AIVisibilityCache;
    return s_instance;
}

void AIVisibilityCache::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

// Adds a pair to two parallel arrays sorted by key and returns its index, or -1 when full.
// Ordering the ids first gives (a, b) and (b, a) the same key. An equal key already present is not
// replaced; the new entry goes in front of it.
i32 AIVisibilityCache::Insert(EntityId a, EntityId b, float now)
{
    if (m_count >= AI_VISIBILITY_CACHE_SIZE)
        return -1;
    const i32 lower = std::min(a.value, b.value), higher = std::max(a.value, b.value);
    const u64 key = PairKey(lower, higher);
    const u32 i = u32(std::lower_bound(m_keys, m_keys + m_count, key) - m_keys);
    // Runs from the end so that no entry is overwritten before it has moved. Indices returned
    // earlier for this place or later ones shift by one.
    for (u32 k = m_count; k > i; --k) {
        m_entries[k] = m_entries[k - 1];
        m_keys[k] = m_keys[k - 1];
    }
    m_entries[i] = Entry{lower, higher, 0, now};
    m_keys[i] = key;
    ++m_count;
    return i32(i);
}

// Packs the remaining pairs forward in place. Their order is kept, so the keys stay sorted for the
// binary search in Insert.
void AIVisibilityCache::RemoveEntity(EntityId id)
{
    u32 out = 0;
    for (u32 k = 0; k < m_count; ++k)
        if (m_entries[k].lower != id.value && m_entries[k].higher != id.value) {
            m_keys[out] = m_keys[k];
            m_entries[out++] = m_entries[k];
        }
    m_count = out;
}

} // namespace zel::ai
