// A monster's memory of possible enemies.
#include "game/Ondrava/EnemyCandidateList.h"

#include <cstring>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"

namespace zel::ai {

namespace {

// Remembers where and when possible enemies were last noticed, in a fixed array sorted by entity
// id. Search finds an id's place by bisection, and adding, testing and marking all rely on it, so
// changes to the array must keep the order. Update forgets dead, vanished and outdated entries.
// Save and Load turn the records into bytes through the helpers here, lowest byte first, so the
// format does not depend on the machine's byte order or struct padding.
void CandidatePutU32(u8* p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

u32 CandidateGetU32(const u8* p)
{
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// Copies the float's bits unchanged, so a value survives saving exactly.
void CandidatePutF32(u8* p, float f)
{
    u32 v;
    std::memcpy(&v, &f, 4);
    CandidatePutU32(p, v);
}

float CandidateGetF32(const u8* p)
{
    const u32 v = CandidateGetU32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

} // namespace

// Returns the first index whose id is not below the given one, or m_count if there is none. With
// ids 3, 7 and 9, both 8 and 9 give 2, so callers must compare the id found there.
u32 EnemyCandidateList::Search(EntityId id) const
{
    u32 lo = 0, hi = m_count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (m_records[mid].entity.value < id.value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void EnemyCandidateList::Add(const Vec3& position, const BaseEntity* entity)
{
    AddById(position, entity ? entity->GetId() : EntityId());
}

// A known id gets a new time and position and loses its stale mark, but keeps its persistent flag.
// An unknown one is inserted at its sorted place.
void EnemyCandidateList::AddById(const Vec3& position, EntityId id)
{
    const float now = EntityContainer::s_time;
    u32 i = Search(id);
    if (i < m_count && m_records[i].entity.value == id.value) {
        m_records[i].time = now;
        m_records[i].position = position;
        m_records[i].stale = 0;
        return;
    }
    if (m_count >= ENEMY_CANDIDATES_MAX) {
        // Full: the oldest record that may be forgotten makes room; none, the new one goes.
        u32 oldest = ENEMY_CANDIDATES_MAX;
        for (u32 k = 0; k < m_count; ++k)
            if (!m_records[k].persistent && (oldest == ENEMY_CANDIDATES_MAX || m_records[k].time < m_records[oldest].time))
                oldest = k;
        if (oldest == ENEMY_CANDIDATES_MAX)
            return;
        RemoveAt(oldest);
        // The removal may have shifted the insertion place: if it was 5 and record 2 went, it is
        // now 4.
        i = Search(id);
    }
    EnemyCandidate r;
    r.time = now;
    r.position = position;
    r.entity = id;
    InsertAt(i, r);
}

// Shifts from the end so no record is overwritten before it is copied. The caller makes sure there
// is room and picks the index that keeps the order.
void EnemyCandidateList::InsertAt(u32 index, const EnemyCandidate& record)
{
    for (u32 k = m_count; k > index; --k)
        m_records[k] = m_records[k - 1];
    m_records[index] = record;
    ++m_count;
}

void EnemyCandidateList::RemoveAt(u32 index)
{
    for (u32 k = index + 1; k < m_count; ++k)
        m_records[k - 1] = m_records[k];
    --m_count;
}

bool EnemyCandidateList::Contains(EntityId id) const
{
    const u32 i = Search(id);
    return i < m_count && m_records[i].entity.value == id.value;
}

void EnemyCandidateList::MarkStale(EntityId id)
{
    const u32 i = Search(id);
    if (i < m_count && m_records[i].entity.value == id.value)
        m_records[i].stale = 1;
}

// Compacts in place and keeps the order: out never passes k, so unread records are not
// overwritten.
void EnemyCandidateList::Update()
{
    const float now = EntityContainer::s_time;
    u32 out = 0;
    for (u32 k = 0; k < m_count; ++k) {
        const EnemyCandidate& r = m_records[k];
        BaseEntity* e = r.entity.value < 0 ? nullptr : r.entity.GetEntity();
        if (!e || e->HasFlags(ENTITY_DEAD))
            continue;
        // Persistent records do not age, though the test above still drops them. With a memory of
        // 5, a record from time 10 is kept at 15 and dropped after that.
        if (!r.persistent && r.time + m_memoryTime < now)
            continue;
        m_records[out++] = r;
    }
    m_count = out;
}

bool EnemyCandidateList::Save(FileHandle& out) const
{
    u8 head[4];
    CandidatePutU32(head, m_count);
    if (out.Write(head, 4) != 4)
        return false;
    for (u32 k = 0; k < m_count; ++k) {
        const EnemyCandidate& r = m_records[k];
        // The two flags take bytes 0 and 1, four floats bytes 2 to 17, and the id bytes 18 to 21.
        // Load reads the same offsets, so both must change together.
        u8 b[ENEMY_CANDIDATE_SAVE_SIZE];
        b[0] = r.persistent;
        b[1] = r.stale;
        CandidatePutF32(b + 2, r.time);
        CandidatePutF32(b + 6, r.position.x);
        CandidatePutF32(b + 10, r.position.y);
        CandidatePutF32(b + 14, r.position.z);
        CandidatePutU32(b + 18, u32(r.entity.value));
        if (out.Write(b, ENEMY_CANDIDATE_SAVE_SIZE) != ENEMY_CANDIDATE_SAVE_SIZE)
            return false;
    }
    return true;
}

bool EnemyCandidateList::Load(FileHandle& in)
{
    u8 head[4];
    if (in.Read(head, 4) != 4) {
        ZEL_LOG_ERROR("EnemyCandidateList: the saved list is cut short");
        return false;
    }
    const u32 count = CandidateGetU32(head);
    // Checked before any record is read, so the array cannot overrun. Subtracting avoids the
    // overflow that adding a huge saved count could cause.
    if (count > ENEMY_CANDIDATES_MAX - m_count) {
        ZEL_LOG_ERROR("EnemyCandidateList: %u saved records do not fit beside %u (at most %u)", count, m_count,
                      ENEMY_CANDIDATES_MAX);
        return false;
    }
    for (u32 k = 0; k < count; ++k) {
        u8 b[ENEMY_CANDIDATE_SAVE_SIZE];
        if (in.Read(b, ENEMY_CANDIDATE_SAVE_SIZE) != ENEMY_CANDIDATE_SAVE_SIZE) {
            ZEL_LOG_ERROR("EnemyCandidateList: the saved list is cut short");
            return false;
        }
        EnemyCandidate r;
        r.persistent = b[0];
        r.stale = b[1];
        r.time = CandidateGetF32(b + 2);
        r.position = Vec3(CandidateGetF32(b + 6), CandidateGetF32(b + 10), CandidateGetF32(b + 14));
        r.entity = EntityId(i32(CandidateGetU32(b + 18)));
        m_records[m_count++] = r;
    }
    return true;
}

} // namespace zel::ai
