// BossBrigadier: the boss of the brigadier fight. A character with its own state machine
// and no senses: its one target is the current player character. It waits hidden in the
// first frame of its rising animation until the action "BossAppear", rises, turns to the
// player (5 rad/s at most) and strikes again and again with its tentacles where the
// player stood ("time_before_attack" seconds earlier), shaking the camera ("apply_shake",
// "shake"). The player's own blows never hurt it. A strike whose tentacles come up in a
// hostile location (an entity named "BossBrigadierHostileLocation...") costs it 10 health
// once; it rears, sinks and rises at the tag point ("tag_prefix", within
// "dist_to_teleport" of the player) farthest from the player. When a strike ends its
// health it rages, sinks, fires "OnDie" and is removed with its tentacles. Actions
// "DisableAttack", "EnableAttack" and "ForceAttack" (an entity's name) steer it.
#pragma once

#include <string>

#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityStateThread.h"

namespace zel::ai {

class Tentacles;

class BossBrigadier : public BaseCharacter {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    BossBrigadier();
    ~BossBrigadier() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool PostSpawn() override;
    void TakeDamage(const DamageInfo& info) override;
    bool CreatePhysics() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;

    bool FindTeleportSpot();
    void TurnToPlayer(float dt);
    Tentacles* GetTentacles() const;
    bool IsDead() const { return HasFlags(ENTITY_DEAD); }

    void ActionBossAppear(ActionCall* call);
    void ActionDisableAttack(ActionCall* call);
    void ActionEnableAttack(ActionCall* call);
    void ActionForceAttack(ActionCall* call);

    i32 StateAppear(StateRecord* s);
    i32 StateWait(StateRecord* s);
    i32 StateAttack(StateRecord* s);
    i32 StatePain(StateRecord* s);
    i32 StateTeleport(StateRecord* s);
    i32 StateRage(StateRecord* s);
    i32 StateForceAttack(StateRecord* s);

    EntityId m_tentacles;
    bool m_applyShake = false;
    float m_shakeRadius = 10.0f;
    float m_shakeAmplitude = 5.0f;
    float m_shakeFrequency = 50.0f;
    float m_shakeDuration = 1.0f;
    Vec3 m_attackPoint;
    Vec3 m_teleportTarget;
    float m_teleportStartHeight = 0.0f;
    float m_distToTeleport = 80.0f;
    float m_timeBeforeAttack = 2.0f;
    EntityStateThread m_thread;
    float m_timer = 0.0f;
    bool m_waitingToAppear = true;
    bool m_turnToPlayer = false;
    bool m_hitHostileLocation = false;
    bool m_attackEnabled = true;
    std::string m_tagPrefix;
    ActionList m_diedEvent;

private:
    // "Attack" and "ForceAttack": stage 1 is the only difference.
    i32 RunStrike(StateRecord* s, bool forced);
};

} // namespace zel::ai
