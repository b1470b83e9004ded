// Marauder: a melee monster with a blade in its hand. It swings the blade in a stand
// attack (the sequence's ai_attack1_start/stop frame commands open and close the blade's
// hit test, tail_start/stop its trail), smashes a damage-receiving breakable it walks or
// runs straight into, and drops the blade for the taking when it becomes a corpse.
//
// The blade and its trail are held by id and looked up on each use: either may be
// removed before the marauder without leaving it a dangling pointer.
//
//     Def.Monster_Marauder = { class = "Marauder", model = "models/characters/marauder",
//         melee_weapon = "Blade", melee_weapon_lp = "LP_right", ... }
#pragma once

#include "game/Ondrava/BaseMonster.h"

namespace zel::ai {

class MeleeWeaponBase;

// Frame commands the marauder's sequences send.
enum MarauderFrameCommand : i32 {
    FRAME_TAIL_START = 21,
    FRAME_TAIL_STOP = 22,
    FRAME_AI_ATTACK1_START = 23,
    FRAME_AI_ATTACK1_STOP = 24,
};

// A "MoveYaw" (degrees) below this counts as moving straight ahead.
constexpr float MARAUDER_STRAIGHT_YAW = 5.0f;

class Marauder : public BaseMonster {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Marauder();
    const MemberList* GetMembers() const override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void OnTouch(BaseEntity* other) override;
    void Think() override;
    void SpawnWeapons() override;
    void OnActiveChanged(bool inactive) override;
    bool BecomeCorpse(const DamageInfo& damage) override;

    // The blade held, or null (none, or removed meanwhile).
    MeleeWeaponBase* GetBlade() const;
    EntityId GetBladeId() const { return m_blade; }
    EntityId GetSlashTailId() const { return m_slashTail; }

    i32 StateAttack(StateRecord* s);
    i32 StateDestroy(StateRecord* s);

private:
    EntityId m_blade;
    EntityId m_slashTail;
};

} // namespace zel::ai
