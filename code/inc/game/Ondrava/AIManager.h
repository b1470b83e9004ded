// The monsters' two game-wide services. AIManager keeps every monster (registered by the
// BaseMonster constructor, at most 512) and, every 3 s of world time, spreads their full
// thinks (each monster's every 0.1 s) over frames so that no frame gets more than its
// share; it also lists monsters and corpses near a point. AIVisibilityCache remembers for
// pairs of characters whether one saw the other, so that the rays between the same two
// are cast at most every half second. The game logic creates both at boot:
//
//     AIManager::Create(); AIVisibilityCache::Create();
//     if (worldTime > manager->GetLastUpdateTime() + 3.0f) manager->Update();
//
// Fixed arrays inside the objects; main thread only.
#pragma once

#include <algorithm>

#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"

namespace zel::ai {

class BaseEntity;
class BaseMonster;

constexpr u32 AI_MAX_MONSTERS = 512;
constexpr u32 AI_MAX_THINK_ENTRIES = 32;
constexpr u32 AI_MAX_CORPSES_IN_RADIUS = 32;
constexpr u32 AI_VISIBILITY_CACHE_SIZE = 256;
constexpr float AI_MANAGER_PERIOD = 3.0f;
constexpr float AI_THINK_INTERVAL = 0.1f;
constexpr float AI_VISIBILITY_TIMEOUT = 0.5f;
// The last schedule's time before any: far enough back that the first frame makes one.
constexpr float AI_SCHEDULE_NEVER = -10.0f;
// How far short of its think time a monster's frame may fall and still think (float sums
// of frame times drift by rounding).
constexpr float AI_THINK_DUE_SLACK = 0.0005f;

class AIManager {
public:
    struct ThinkEntry {
        EntityId entity;
        u32 slot = 0;
        float timeLeft = 0.0f;
    };

    // Under the memory tag "AI"; null when the heap refuses.
    static AIManager* Create();
    static void Destroy();
    static AIManager* Get() { return s_instance; }

    // Appends the monster; false (FATAL "Ai manager: monsters overflow!!!") when 512 are
    // registered.
    bool Register(BaseMonster* monster);
    // Removes it, keeping the others' order; nothing when it is not registered.
    void Unregister(BaseMonster* monster);
    bool IsRegistered(const BaseMonster* monster) const;

    // The schedule (see the file comment) from the container's last frame time.
    void Update();
    // Forgets the last schedule, so that the next frame's call of Update makes one: a new
    // level's (or a loaded save's) world clock may stand before the last run's.
    void ResetSchedule();
    // The same with an explicit world time and frame time (tests, benchmarks).
    void UpdateAt(float now, float frameTime);
    // The monsters awake, not dead and strictly within the radius, in registration order;
    // none while ai_monsterThink is 0.
    u32 GetMonstersInRadius(float radius, const Vec3& point, BaseMonster** out, u32 maximum) const;
    // Monsters with a corpse body, not removed, strictly within the radius; at most 32.
    u32 GetCorpsesInRadius(float radius, const Vec3& point, BaseMonster** out) const;
    // The overlay of npc_stat: "^2AI Manager", one line per kept schedule entry, "^2..."
    // when entries were left out, the totals. ForEachDebugLine hands each line over.
    using DebugLineFn = void (*)(float x, float y, const char* text, void* user);
    void ForEachDebugLine(DebugLineFn fn, void* user) const;
    void DrawDebugInfo() const;
    // The application's 2-D overlay step: DrawDebugInfo while npc_stat is on.
    static void DrawOverlayIfEnabled();

    u32 GetMonsterCount() const { return m_count; }
    BaseMonster* GetMonster(u32 i) const { return m_monsters[i]; }
    float GetLastUpdateTime() const { return m_lastUpdateTime; }
    i32 GetTicksBetweenThink() const { return m_ticksBetweenThink; }
    u32 GetThinkMonsters() const { return m_thinkMonsters; }
    u32 GetThinkEntryCount() const { return m_entryCount; }
    const ThinkEntry& GetThinkEntry(u32 i) const { return m_entries[i]; }

private:
    static AIManager* s_instance;
    BaseMonster* m_monsters[AI_MAX_MONSTERS] = {};
    u32 m_count = 0;
    float m_lastUpdateTime = AI_SCHEDULE_NEVER;
    ThinkEntry m_entries[AI_MAX_THINK_ENTRIES];
    u32 m_entryCount = 0;
    i32 m_ticksBetweenThink = 1;
    u32 m_thinkMonsters = 0;
    // Scratch of the schedule, kept here so that Update allocates nothing.
    BaseMonster* m_sorted[AI_MAX_MONSTERS] = {};
};

class AIVisibilityCache {
public:
    struct Entry {
        i32 lower = -1;
        i32 higher = -1;
        u32 visible = 0;
        float time = 0.0f;
    };

    static AIVisibilityCache* Create();
    static void Destroy();
    static AIVisibilityCache* Get() { return s_instance; }

    // The pair's entry index (ids in either order), -1 when absent. Inline: the senses
    // ask for every pair of monster and target they test.
    i32 Find(EntityId a, EntityId b) const
    {
        const u64 key = PairKey(a.value < b.value ? a.value : b.value, a.value < b.value ? b.value : a.value);
        const u64* end = m_keys + m_count;
        const u64* at = std::lower_bound(m_keys, end, key);
        return at != end && *at == key ? i32(at - m_keys) : -1;
    }
    // Inserts {lower, higher, not visible, now} at its sorted place; -1 when 256 are held.
    i32 Insert(EntityId a, EntityId b, float now);
    // Drops every entry naming the entity, keeping the order of the rest.
    void RemoveEntity(EntityId id);
    void Clear() { m_count = 0; }

    u32 GetCount() const { return m_count; }
    Entry& At(u32 i) { return m_entries[i]; }
    const Entry& At(u32 i) const { return m_entries[i]; }

private:
    // The pair as one number that sorts as the entries do (lower first, then higher, both
    // signed).
    static u64 PairKey(i32 lower, i32 higher)
    {
        return (u64(u32(lower) ^ 0x80000000u) << 32) | (u32(higher) ^ 0x80000000u);
    }

    static AIVisibilityCache* s_instance;
    u32 m_count = 0;
    Entry m_entries[AI_VISIBILITY_CACHE_SIZE];
    // Each entry's pair as one number that sorts as the entries do: what Find searches.
    u64 m_keys[AI_VISIBILITY_CACHE_SIZE] = {};
};

} // namespace zel::ai
