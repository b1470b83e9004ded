// Bodiless markers a level places to name positions:
//
//   TagPoint       a named point in one registry sorted by name (at most 512), found by
//                  distance and name prefix: TagPoint::FindInRadius(centre, 30, out, "patrol")
//   PointTeleport  its action "Teleport" puts the entity named "target" on the point,
//                  facing along the point's forward axis
//   SpawnSpot      where vehicles appear, with the rule for the way they face
//
// Tag points live in a pool of their own (32 KiB blocks), which the entity container
// creates and frees through the game hooks; the registry is emptied when the container
// is cleared.
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr u32 TAG_POINT_MAX = 512;
constexpr u32 TAG_POINT_COLOUR = 0xFF0000FFu;
constexpr u32 POINT_TELEPORT_COLOUR = 0xFF00FF00u;
constexpr float POINT_DEBUG_RADIUS = 0.3f;
// The sphere in which a vehicle makes a spawn spot busy, and the shape groups it looks at.
constexpr float SPAWN_SPOT_BUSY_RADIUS = 2.0f;
constexpr u32 SPAWN_SPOT_BUSY_GROUPS = (1u << 4) | (1u << 5) | (1u << 6);

class TagPoint : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    // The class's create and destroy functions: objects from the tag point pool.
    static zelUnk* CreateObject();
    static void DestroyObject(zelUnk* object);
    // The pool's first block (the container's creation) and every block (its end).
    static void CreatePoolBlock();
    static void FreePool();
    static u32 GetPoolBlockCount();
    static u32 GetLiveCount();

    TagPoint();
    ~TagPoint() override;

    const MemberList* GetMembers() const override;
    void Remove() override;
    void DebugDraw() override;

    // Searches (prefix may be null): at most TAG_POINT_MAX_RESULTS points written to out,
    // in name order; the count.
    static int FindInRadius(const Vec3& centre, float radius, TagPoint** out, const char* prefix);
    static int FindInRing(const Vec3& centre, float minDistance, float maxDistance, TagPoint** out,
                          const char* prefix);

    // The registry: sorting at the end of a level's load and after renames, clearing with
    // the container.
    static void OnLevelLoaded();
    static void OnRenamed(TagPoint* point);
    static void ClearRegistry();
    static u32 GetRegisteredCount();
    static TagPoint* GetRegistered(u32 index);

    i32 m_type = 0;
};

class PointTeleport : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    PointTeleport();
    const MemberList* GetMembers() const override;
    void DebugDraw() override;
    void ActionTeleport(ActionCall* call);

    FixedString<ENTITY_NAME_SIZE> m_target;
};

class SpawnSpot : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    SpawnSpot();
    const MemberList* GetMembers() const override;

    // The way a vehicle spawned at the spot faces.
    static Vec3 ComputeSpawnDir(SpawnSpot* spot);
    // Whether the current frame saw the spot (true without a scene item of its own).
    bool IsVisible();
    // Whether a vehicle's shape lies within 2 units of the spot.
    bool IsBusy() { return IsOccupied(SPAWN_SPOT_BUSY_RADIUS); }
    // Whether a dynamic shape of the vehicle groups (4, 5, 6) lies within radius.
    bool IsOccupied(float radius);

    i32 m_dirType = 0;
};

} // namespace zel::ai
