// Tag points: the pool, the registry sorted by name and the searches; teleport points.
#include "game/level/TagPoint.h"

#include <algorithm>
#include <new>

#include "engine/ParticlesStorage.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

namespace {

// Pool objects lie 8 bytes apart from their block's start.
static_assert(alignof(TagPoint) <= 8, "tag points are carved at 8-byte boundaries");

// The pool of tag point objects; its blocks go at the container's end or at exit.
struct TagPointPool {
    ParticlePool pool;
    // Points handed out and not yet destroyed. The blocks may be freed only at 0, since the points
    // lie inside them.
    u32 live = 0;
    // Lets Init be called before each use while the pool is set up once.
    bool ready = false;
    void Init()
    {
        if (!ready) {
            pool.Init(static_cast<u32>(sizeof(TagPoint)));
            ready = true;
        }
    }
    ~TagPointPool()
    {
        // With points still alive at exit the blocks are left alone, because those points' memory
        // would vanish under them.
        if (live == 0)
            pool.FreePages();
    }
};

TagPointPool& TagPool()
{
    // A function's static is built on the first call, so the pool is ready even for a caller that
    // runs during static initialisation.
    static TagPointPool pool;
    return pool;
}

// The first count slots are packed and the rest are null. The registry holds plain pointers and
// does not own the points.
struct TagRegistry {
    TagPoint* points[TAG_POINT_MAX] = {};
    u32 count = 0;
    // Set when a point is added or renamed and cleared by sorting. Readers that rely on the name
    // order call EnsureSorted first.
    bool dirty = false;
};

TagRegistry g_tagRegistry;

const char* TagName(const TagPoint* p)
{
    const char* name = p->GetName();
    // A missing name becomes an empty one, so the comparisons have a string to read.
    return name ? name : "";
}

bool TagLess(const TagPoint* a, const TagPoint* b)
{
    return StrCmp(TagName(a), TagName(b)) < 0;
}

void SortTags()
{
    // std::sort is not stable, so points with equal names come in no fixed order.
    std::sort(g_tagRegistry.points, g_tagRegistry.points + g_tagRegistry.count, &TagLess);
    g_tagRegistry.dirty = false;
}

void EnsureSorted()
{
    if (g_tagRegistry.dirty)
        SortTags();
}

void Unregister(TagPoint* p)
{
    TagPoint** end = g_tagRegistry.points + g_tagRegistry.count;
    TagPoint** it = std::find(g_tagRegistry.points, end, p);
    // A point may be absent: the registry was full when it was built, it was cleared since, or
    // Remove has taken the point out already.
    if (it == end)
        return;
    // Closing the gap by shifting keeps the name order, so a removal needs no new sort; moving the
    // last point into the hole would break it.
    std::copy(it + 1, end, it);
    --g_tagRegistry.count;
    g_tagRegistry.points[g_tagRegistry.count] = nullptr;
}

// The registry range whose names begin with prefix (the whole registry for null).
void PrefixRange(const char* prefix, u32& first, u32& last)
{
    first = 0;
    last = g_tagRegistry.count;
    if (!prefix)
        return;
    const u32 n = StrLen(prefix);
    TagPoint** begin = g_tagRegistry.points;
    TagPoint** end = begin + g_tagRegistry.count;
    // Both searches compare only the first n characters and need a sorted registry. For the names
    // "a", "car_1", "car_2", "dog" and the prefix "car", lo is at 1 and hi at 3, so the range is 1
    // up to but not including 3.
    TagPoint** lo = std::lower_bound(begin, end, prefix,
                                     [n](const TagPoint* p, const char* pre) { return StrNCmp(TagName(p), pre, n) < 0; });
    TagPoint** hi = std::upper_bound(lo, end, prefix,
                                     [n](const char* pre, const TagPoint* p) { return StrNCmp(TagName(p), pre, n) > 0; });
    first = static_cast<u32>(lo - begin);
    last = static_cast<u32>(hi - begin);
}

// The search behind FindInRadius and FindInRing. It works on squared distances, which spares the
// square roots; out needs room for TAG_POINT_MAX_RESULTS pointers.
int FindTags(const Vec3& centre, float min2, float max2, bool ring, TagPoint** out, const char* prefix)
{
    if (!out)
        return 0;
    EnsureSorted();
    u32 first = 0, last = 0;
    PrefixRange(prefix, first, last);
    int found = 0;
    // Results come in name order, not by distance, and once the limit is reached the later names
    // are left out, however near they are.
    for (u32 i = first; i < last && found < TAG_POINT_MAX_RESULTS; ++i) {
        TagPoint* p = g_tagRegistry.points[i];
        const float d2 = p->GetPosition().DistanceSquared(centre);
        // Both limits are exclusive: with a radius of 5, a point exactly 5 away has a d2 of 25 and
        // is left out. A point on the centre itself is found in a radius but not in a ring, even
        // with a minimum of 0.
        if (d2 < max2 && (!ring || d2 > min2))
            out[found++] = p;
    }
    return found;
}

zelUnk* CreatePointTeleportObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) PointTeleport();
}

const MemberInfo TAG_POINT_MEMBERS[] = {
    ZEL_MEMBER_FIELD(TagPoint, m_type, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "type"),
};
const MemberInfo POINT_TELEPORT_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(PointTeleport, m_target, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "target"),
    ZEL_MEMBER_ACTION(PointTeleport, Teleport),
};

} // namespace

// Tag points need their own create and destroy pair because they live in the pool; zelUnk::Destroy
// serves the classes made with plain new.
ClassDesc TagPoint::s_classDesc = {"TagPoint", sizeof(TagPoint), &TagPoint::CreateObject, &TagPoint::DestroyObject,
                                   &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc PointTeleport::s_classDesc = {"PointTeleport", sizeof(PointTeleport), &CreatePointTeleportObject,
                                        &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList TagPoint::s_members = {TAG_POINT_MEMBERS, 1, "TagPoint", &BaseEntity::s_members};
// The count of 2 is written out and must follow the table.
const MemberList PointTeleport::s_members = {POINT_TELEPORT_MEMBERS, 2, "PointTeleport", &BaseEntity::s_members};

// ---- TagPoint: pool ----

zelUnk* TagPoint::CreateObject()
{
    TagPointPool& pool = TagPool();
    pool.Init();
    void* memory = nullptr;
    {
        MemoryTagScope tag("AI/Entities/TagPoint");
        memory = pool.pool.Alloc();
    }
    if (!memory) {
        ZEL_LOG_ERROR("TagPoint: no memory for a pool block");
        return nullptr;
    }
    ++pool.live;
    // The object is built in place in the pool's memory, so DestroyObject has to run the
    // destructor by hand and give the slot back.
    return new (memory) TagPoint();
}

void TagPoint::DestroyObject(zelUnk* object)
{
    if (!object)
        return;
    TagPoint* p = static_cast<TagPoint*>(object);
    // The destructor takes the point out of the registry, which must happen before its slot can be
    // handed out again.
    p->~TagPoint();
    TagPointPool& pool = TagPool();
    pool.pool.Free(p);
    --pool.live;
}

void TagPoint::CreatePoolBlock()
{
    TagPointPool& pool = TagPool();
    pool.Init();
    if (pool.pool.GetPageCount() != 0)
        return;
    MemoryTagScope tag("AI/Entities/TagPoint");
    // Taking a slot and returning it at once makes the pool create its first block ahead of need.
    // The live count is not touched, as no point is built.
    pool.pool.Free(pool.pool.Alloc());
}

void TagPoint::FreePool()
{
    TagPointPool& pool = TagPool();
    // Freeing now would leave the live points, and the registry entries for them, in released
    // memory.
    if (pool.live != 0) {
        ZEL_LOG_ERROR("TagPoint::FreePool: %u tag points still live; the pool is kept", pool.live);
        return;
    }
    pool.pool.FreePages();
}

u32 TagPoint::GetPoolBlockCount()
{
    return TagPool().pool.GetPageCount();
}

u32 TagPoint::GetLiveCount()
{
    return TagPool().live;
}

// ---- TagPoint: entity ----

TagPoint::TagPoint()
{
    SetClassDesc(&s_classDesc);
    m_color = TAG_POINT_COLOUR;
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    // Beyond the limit the entity still exists, but the searches do not find it.
    if (g_tagRegistry.count >= TAG_POINT_MAX) {
        ZEL_LOG_ERROR("Too many tag points");
        return;
    }
    g_tagRegistry.points[g_tagRegistry.count++] = this;
    // Sorted once the name is known: at the end of the level's load, or before the next
    // search.
    g_tagRegistry.dirty = true;
}

TagPoint::~TagPoint()
{
    Unregister(this);
}

const MemberList* TagPoint::GetMembers() const
{
    return &s_members;
}

void TagPoint::Remove()
{
    BaseEntity::Remove();
    // Done here already, so that searches stop finding the point before it is destroyed. The
    // destructor's own call then finds nothing to remove.
    Unregister(this);
}

void TagPoint::DebugDraw()
{
    const Matrix4& world = GetWorldMatrix();
    rend::HelperDraw::SolidSphere(world.GetTranslation(), POINT_DEBUG_RADIUS, TAG_POINT_COLOUR);
    rend::HelperDraw::Axes(world);
}

int TagPoint::FindInRadius(const Vec3& centre, float radius, TagPoint** out, const char* prefix)
{
    // The minimum of 0 is ignored because ring is false.
    return FindTags(centre, 0.0f, radius * radius, false, out, prefix);
}

int TagPoint::FindInRing(const Vec3& centre, float minDistance, float maxDistance, TagPoint** out,
                         const char* prefix)
{
    return FindTags(centre, minDistance * minDistance, maxDistance * maxDistance, true, out, prefix);
}

void TagPoint::OnLevelLoaded()
{
    SortTags();
}

void TagPoint::OnRenamed(TagPoint* point)
{
    // A new name may belong anywhere in the order, so the next search sorts the whole registry
    // again.
    if (point)
        g_tagRegistry.dirty = true;
}

void TagPoint::ClearRegistry()
{
    // Forgets the points without destroying them; when they are destroyed later, Unregister no
    // longer finds them.
    std::fill(g_tagRegistry.points, g_tagRegistry.points + TAG_POINT_MAX, nullptr);
    g_tagRegistry.count = 0;
    g_tagRegistry.dirty = false;
}

u32 TagPoint::GetRegisteredCount()
{
    EnsureSorted();
    return g_tagRegistry.count;
}

TagPoint* TagPoint::GetRegistered(u32 index)
{
    // The index counts in name order, so adding, removing or renaming a point can shift which one
    // it means.
    EnsureSorted();
    return index < g_tagRegistry.count ? g_tagRegistry.points[index] : nullptr;
}

// ---- PointTeleport ----

PointTeleport::PointTeleport()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* PointTeleport::GetMembers() const
{
    return &s_members;
}

void PointTeleport::ActionTeleport(ActionCall*)
{
    EntityContainer* c = EntityContainer::Get();
    // No container, an empty name, an unknown name or the teleport point itself all make the
    // action do nothing.
    BaseEntity* target = c && !m_target.IsEmpty() ? c->FindEntityByName(m_target.CStr()) : nullptr;
    if (!target || target == this)
        return;
    const Matrix4& world = GetWorldMatrix();
    const Vec3 position = world.GetTranslation();
    // Forward is the negated third row of the matrix, the same direction the arrow in DebugDraw
    // shows.
    const Vec3 forward = -world.GetRow(2);
    target->SetPositionDirection(position, forward);
    // It arrives at rest: what it carried of its old motion would throw it off the point.
    target->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
    target->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
}

void PointTeleport::DebugDraw()
{
    const Matrix4& world = GetWorldMatrix();
    const Vec3 position = world.GetTranslation();
    rend::HelperDraw::SolidSphere(position, POINT_DEBUG_RADIUS, POINT_TELEPORT_COLOUR);
    rend::HelperDraw::Arrow(position, position - world.GetRow(2), 0xFFFFFFFFu);
}

} // namespace zel::ai
