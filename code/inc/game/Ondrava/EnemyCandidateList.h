// What a monster remembers of the entities it has recently seen as possible enemies:
// where and when each was last seen, whether the record never expires by age, and
// whether the monster has dropped it. Up to 16 records sorted by entity id, inside the
// monster (no allocation):
//
//     m_candidates.Add(enemy->GetPosition(), enemy);   // refresh or insert
//     m_candidates.Update();                           // forget the dead, gone and old
//
// A full list makes room for a new entity by replacing its oldest record that is not
// persistent; when every record is persistent the new one is dropped. Main thread only.
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

class BaseEntity;

constexpr u32 ENEMY_CANDIDATES_MAX = 16;
constexpr float ENEMY_MEMORY_TIME = 60.0f;
// Bytes of one record in a save game.
constexpr u32 ENEMY_CANDIDATE_SAVE_SIZE = 22;

struct EnemyCandidate {
    u8 persistent = 0;
    u8 stale = 0;
    float time = 0.0f;
    Vec3 position;
    EntityId entity;
};

class EnemyCandidateList {
public:
    // Refreshes the entity's record (time = now, position, stale cleared) or inserts one.
    void Add(const Vec3& position, const BaseEntity* entity);
    void AddById(const Vec3& position, EntityId id);
    bool Contains(EntityId id) const;
    void MarkStale(EntityId id);
    // Removes records of no entity, of entities gone or dead, and the non-persistent ones
    // older than the memory time.
    void Update();
    // The index of the record with that id, or where one belongs.
    u32 Search(EntityId id) const;
    void Clear() { m_count = 0; }

    // The count (4 bytes) and 22 bytes per record, little-endian. Load appends after the
    // records held; false (ERROR) for a count that does not fit or a short stream.
    bool Save(FileHandle& out) const;
    bool Load(FileHandle& in);

    u32 GetCount() const { return m_count; }
    const EnemyCandidate& At(u32 i) const { return m_records[i]; }
    EnemyCandidate& At(u32 i) { return m_records[i]; }
    float m_memoryTime = ENEMY_MEMORY_TIME;

private:
    void InsertAt(u32 index, const EnemyCandidate& record);
    void RemoveAt(u32 index);

    u32 m_count = 0;
    EnemyCandidate m_records[ENEMY_CANDIDATES_MAX];
};

} // namespace zel::ai
