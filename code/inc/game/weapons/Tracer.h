// Tracer: the visible streak of a bullet. It flies straight from the muzzle along the
// shot and vanishes where the bullet stopped; the damage was dealt by the shot's trace.
// Tracers come from a block pool of their own, and up to 32 stay alive as reusable
// entities that hide when idle, so a stream of bullets makes no entity per shot. An idle
// listed tracer also leaves the container's update table until it is launched again, and
// a flying one moves by its translation alone (it never turns, carries no children and
// has no body), not through a full SetWorldMatrix.
//
//     Tracer::Launch(muzzle, dir, gun->m_shellSpeed, hitDistance, nullptr);
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr u32 TRACER_LIST_SIZE = 32;
constexpr float TRACER_MAX_SPEED = 400.0f;
constexpr u32 TRACER_POOL_CHUNK = 32768;

class Tracer : public BaseEntity {
public:
    static ClassDesc s_classDesc;

    Tracer();
    void Update() override;

    // Makes a tracer fly from start along the unit direction at the speed (at most 400)
    // for the length; nothing when the flight would last under 1.5 frames, or when the
    // speed is not above 0. A named definition makes a tracer of its own that is not
    // reused. The tracer, or null.
    static Tracer* Launch(const Vec3& start, const Vec3& direction, float speed, float length,
                          const char* defName = nullptr);
    // Precaches the model of the definition "Tracer" (when a level is loaded).
    static void PrecacheModel();
    // The pool's first chunk (the container's creation) and all its chunks (its end).
    static void CreatePool();
    static void FreePool();
    // Chunks held and blocks handed out, for the tests.
    static u32 GetPoolChunkCount();
    static u32 GetPoolLiveCount();
    // The listed tracers (reusable), stale handles included.
    static u32 GetListCount();
    static EntityId GetListed(u32 i);
    // Forgets the list (a level's entities are gone).
    static void ClearList();

    float m_speed = 0.0f;
    float m_endTime = 0.0f;

private:
    // Moves the streak the distance (m) along its forward axis, without turning it.
    void Glide(float distance);
    // At the end time a listed tracer hides and leaves the update table; another is removed.
    void EndIfDue();
};

} // namespace zel::ai
