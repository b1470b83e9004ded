// BrigadierCharacter: a monster that stands and strikes with a separate Tentacles entity.
// It aims at its enemy's feet for "time_before_attack" seconds, makes the tentacles burst
// from the ground there for one strike, and rests "time_between_attacks" seconds. An enemy
// that comes within its flee distance, or a pain reaction, makes it sink into the ground
// and rise at a tag point around the enemy (names beginning with "tag_prefix", between
// the flee distance and "teleport_dist" from the enemy), behind the enemy when it can.
// Placed with "start_inactive" it waits buried ("depth_to_burrow" metres down) and rises
// facing the player character when activated. It dies into a dissolving corpse or, with
// "can_explode", bursts after "explode_timeout" seconds ("death_effect" on
// "death_effect_bone", "gibs_sound", "gibs_blastwave").
#pragma once

#include <string>

#include "game/Ondrava/BaseMonster.h"

namespace zel::ai {

class Tentacles;

class BrigadierCharacter : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    BrigadierCharacter();
    ~BrigadierCharacter() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    bool PostSpawn() override;
    void TakeDamage(const DamageInfo& info) override;
    void OnDeath(const DamageInfo& damage) override;
    void SpawnWeapons() override;
    void Pain() override;
    bool Flee() override;
    void MonsterMove(const Vec3& displacement, float dt) override;
    void OnScriptCommand() override;
    void OnActiveChanged(bool inactive) override;

    // Chooses a tag point to rise at and keeps it in m_teleportTarget; false without one.
    bool FindTeleportSpot();
    Tentacles* GetTentacles() const;
    // Hides the tentacles (when there are any) and lets the state machine be interrupted.
    void EndStrike();

    i32 StateTeleport(StateRecord* s);
    i32 StateExplode(StateRecord* s);
    i32 StateAttack(StateRecord* s);
    i32 StatePain(StateRecord* s);
    i32 StateAppear(StateRecord* s);

    Vec3 m_attackPoint;
    Vec3 m_teleportTarget;
    bool m_canTeleport = false;
    bool m_canExplode = false;
    float m_teleportDist = 20.0f;
    float m_explodeTimeout = 2.0f;
    float m_timeBeforeAttack = 1.0f;
    float m_timeBetweenTentacleAttacks = 2.0f;
    float m_teleportStartHeight = 0.0f;
    EntityId m_tentacles;
    std::string m_tagPrefix;
    u32 m_explodeFrame = 0;
    Vec3 m_explodePos;
    // The tentacles are out (stages 2 and 3 of "Attack").
    bool m_striking = false;
    // The ground height a rise out of the ground ends at.
    float m_riseHeight = 0.0f;
};

} // namespace zel::ai
