// The melee hit volume: what a swing's box met, each entity once.
#include "game/Ondrava/MeleeHitVolume.h"

#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"

namespace zel::ai {

namespace {

// "cl_debugMelee" belongs to the melee weapons; the volume draws its box while it is on.
bool MhvDebugOn()
{
    // The lookup is repeated on later calls until it succeeds, so the variable may be registered
    // after the first call; until then the answer is false.
    static CVar* var = nullptr;
    if (!var)
        var = CVar::Find("cl_debugMelee");
    return var && var->GetInt() != 0;
}

constexpr u32 MHV_GROUPS = 0x40001;
// Measured on EntityContainer::s_time from Init. Update, SaveBinary and LoadBinary must agree on
// this limit, because it also decides what a saved swing contains.
constexpr float MHV_DURATION = 1.0f;

} // namespace

// Starts a new swing. Without it the hits of the last swing would still count as known and could
// not be struck again. The box and the active flag are left as they are, and old entries in hits
// are harmless because hitCount bounds their use.
void MeleeHitVolume::Init()
{
    startTime = EntityContainer::s_time;
    hitCount = 0;
    previousCount = 0;
    playerHit = false;
    // A marker for "no position yet": Update takes an x at or below -100000 as invalid.
    lastPosition = Vec3(-1000000.0f, -1000000.0f, -1000000.0f);
    movement = Vec3();
}

// Returns how many entities this call met for the first time in the swing. They occupy hits from
// previousCount up to hitCount: with 2 known before and 3 after, it returns 1 and GetHit(0) reads
// hits[2]. The early returns leave previousCount alone, so callers must bound GetHit by the
// returned count.
i32 MeleeHitVolume::Update(const Matrix4& world, BaseEntity* attacker)
{
    if (EntityContainer::s_time - startTime >= MHV_DURATION)
        return 0;
    const Vec3 p = world.GetTranslation();
    const bool wasValid = lastPosition.x > -100000.0f;
    if (wasValid)
        movement = p - lastPosition;
    lastPosition = p;
    // The first call after Init or LoadBinary just records the position, since there is no earlier
    // one to take a movement from.
    if (!wasValid)
        return 0;
    const OrientedBox obb = DebugPrimitives::BoxFromAabb(box[0], box[1], world);
    previousCount = hitCount;
    OverlapResult found;
    PhysicsShared::OverlapBox(obb, 2, MHV_GROUPS, true, found);
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    for (i32 i = 0; i < found.count; ++i) {
        auto* wrapper = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
        if (!e || e == attacker || BaseEntity::IsFriendOf(attacker, e))
            continue;
        // The player and a shield whose parent is the player count as one target, so a swing that
        // meets both lists just the one found first. playerHit holds this across the updates of a
        // swing.
        const bool isPlayer = player && (e == player || (IsGameClass(e, GameClass::Shield) &&
                                                         e->GetParentId().GetEntity() == player));
        if (isPlayer) {
            if (playerHit)
                continue;
            playerHit = true;
        }
        const EntityId id = e->GetId();
        // The search covers the hits of earlier updates too, so an entity that stays inside the
        // box is reported once.
        bool known = false;
        for (u32 k = 0; k < hitCount && !known; ++k)
            known = hits[k] == id;
        if (!known && hitCount < MELEE_MAX_HITS)
            hits[hitCount++] = id;
    }
    if (MhvDebugOn())
        DebugPrimitives::AddBox(obb, 0.1f, hitCount == 0 ? 0xFF00AA00u : 0xFF00FF00u);
    return i32(hitCount - previousCount);
}

// Counts n within the batch of the last Update. The result can be null even for a good index, as
// the stored id is looked up anew; the 64-bit sum cannot wrap.
BaseEntity* MeleeHitVolume::GetHit(i32 n) const
{
    const i64 index = i64(previousCount) + n;
    if (n < 0 || index >= i64(hitCount))
        return nullptr;
    return hits[index].GetEntity();
}

// Writes 29 bytes of header, and the hit list just while the swing is live. LoadBinary repeats the
// time test to know whether the list follows, so both sides need the same clock value or the
// stream is read out of step.
bool MeleeHitVolume::SaveBinary(FileHandle& out) const
{
    bool ok = out.Write(&active, 1) == 1 && out.Write(&startTime, 4) == 4 && out.Write(&box[0], 12) == 12 &&
              out.Write(&box[1], 12) == 12;
    if (!ok || EntityContainer::s_time - startTime >= MHV_DURATION)
        return ok;
    const u8 player = playerHit ? 1 : 0;
    ok = out.Write(&player, 1) == 1 && out.Write(&hitCount, 4) == 4;
    for (u32 i = 0; ok && i < hitCount; ++i)
        ok = out.Write(&hits[i].value, 4) == 4;
    return ok && out.Write(&previousCount, 4) == 4 && out.Write(&movement, 12) == 12;
}

bool MeleeHitVolume::LoadBinary(FileHandle& in)
{
    u8 a = 0;
    float start = 0.0f;
    Vec3 b[2];
    if (in.Read(&a, 1) != 1 || in.Read(&start, 4) != 4 || in.Read(&b[0], 12) != 12 || in.Read(&b[1], 12) != 12) {
        ZEL_LOG_ERROR("MeleeHitVolume: the saved swing is cut short");
        return false;
    }
    active = a;
    startTime = start;
    box[0] = b[0];
    box[1] = b[1];
    lastPosition = Vec3(-1000000.0f, -1000000.0f, -1000000.0f);
    // Written as a negated "less than" so that a NaN start time also counts as a finished swing.
    if (!(EntityContainer::s_time - startTime < MHV_DURATION)) {
        hitCount = 0;
        previousCount = 0;
        return true;
    }
    u8 player = 0;
    u32 count = 0;
    if (in.Read(&player, 1) != 1 || in.Read(&count, 4) != 4) {
        ZEL_LOG_ERROR("MeleeHitVolume: the saved swing is cut short");
        return false;
    }
    // Must come before the loop below, which fills a fixed array of MELEE_MAX_HITS.
    if (count > MELEE_MAX_HITS) {
        ZEL_LOG_ERROR("MeleeHitVolume: the saved swing lists %u hits, at most %u are allowed", count, MELEE_MAX_HITS);
        return false;
    }
    EntityId loaded[MELEE_MAX_HITS];
    for (u32 i = 0; i < count; ++i)
        if (in.Read(&loaded[i].value, 4) != 4) {
            ZEL_LOG_ERROR("MeleeHitVolume: the saved swing is cut short");
            return false;
        }
    u32 previous = 0;
    Vec3 move;
    if (in.Read(&previous, 4) != 4 || in.Read(&move, 12) != 12) {
        ZEL_LOG_ERROR("MeleeHitVolume: the saved swing is cut short");
        return false;
    }
    // The hit list is taken over from here on, once the whole record has been read.
    playerHit = player != 0;
    hitCount = count;
    for (u32 i = 0; i < count; ++i)
        hits[i] = loaded[i];
    // Keeps previousCount from passing hitCount, because Update and GetHit rely on that order; a
    // stored 5 with 3 hits becomes 3.
    previousCount = previous > count ? count : previous;
    movement = move;
    return true;
}

} // namespace zel::ai
