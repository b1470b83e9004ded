// The record a monster's melee swing uses to find what it hits: a box fixed in the
// attacker's space, swept for one second from Init; every entity it overlaps is counted
// once, the player (or the shield the player holds) at most once between them:
//
//     m_claw.Init(); m_claw.active = 1; m_claw.box[0] = min; m_claw.box[1] = max;
//     ...each frame of the swing:
//     for (i32 i = 0, n = m_claw.Update(GetWorldMatrix(), this); i < n; ++i)
//         Hit(m_claw.GetHit(i));
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/MathMatrix.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

class BaseEntity;

constexpr u32 MELEE_MAX_HITS = 32;

struct MeleeHitVolume {
    u8 active = 0;
    float startTime = -1000.0f;
    Vec3 box[2];
    u32 hitCount = 0;
    EntityId hits[MELEE_MAX_HITS];
    u32 previousCount = 0;
    Vec3 lastPosition{-1000000.0f, -1000000.0f, -1000000.0f};
    Vec3 movement;
    bool playerHit = false;

    void Init();
    // The number of entities first hit in this call.
    i32 Update(const Matrix4& world, BaseEntity* attacker);
    // The n-th new hit of the last Update; null when it no longer exists.
    BaseEntity* GetHit(i32 n) const;
    bool SaveBinary(FileHandle& out) const;
    bool LoadBinary(FileHandle& in);
};

} // namespace zel::ai
