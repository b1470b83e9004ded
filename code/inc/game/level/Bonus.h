// Bonus: the pick-up of the driving game. A trigger sphere (collision group 3) that a
// vehicle drives through; the mission script decides what it gives through its methods
//
//     function Mission:OnTouchBonus(vehicle, bonus)    -- true: the bonus is taken
//     function Mission:OnRespawnBonus(vehicle, bonus)  -- true: it comes back, else again in 3 s
//     function Mission:OnExpireBonus(vehicle, bonus)   -- the "expire_time" after a take
//
// (vehicle: the last toucher, nil when it is gone; a missing method answers false). The
// bonus shows its "work_effect" while it waits and its "touch_effect" when taken, hands
// the vehicle the "attach_effect" for the "expire_time", plays "sound", lights the local
// player's HUD portrait and comes back "respawn_rate" seconds later (0: never).
//
//     Def.Bonus_Repair = { class = "Bonus", respawn_rate = 15, bonus_type = "repair",
//         work_effect = "particles/fx/bonus_glow.fx", touch_effect = "particles/fx/bonus_take.fx" }
//
// The effects are child entities held by handle: a child removed under a live bonus is
// simply not used again. A multiplayer client makes no trigger; the server's effect
// children are network entities. Main thread only.
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

class EffectEntity;

// The HUD portrait's reaction bit a taken bonus raises.
constexpr u32 BONUS_PORTRAIT_BIT = 0x2000;
// The collision group of a bonus's trigger sphere.
constexpr u16 BONUS_SHAPE_GROUP = 3;
// Seconds until a refused respawn is asked again.
constexpr float BONUS_RETRY_DELAY = 3.0f;
// First argument of the bonus's own timers.
constexpr i32 BONUS_TIMER_RESPAWN = 0;
constexpr i32 BONUS_TIMER_EXPIRE = 1;
// Debug colours of the trigger sphere.
constexpr u32 BONUS_COLOUR_AVAILABLE = 0xff00ff00u;
constexpr u32 BONUS_COLOUR_TAKEN = 0xffffffffu;

class Bonus : public BaseEntity, public ITriggerListener {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    Bonus();

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void DebugDraw() override;
    bool CreatePhysics() override;
    // A bonus has no network state of its own.
    void WriteSnapshot(NetDeltaContext&) override {}
    void ReadSnapshot(NetDeltaContext&, float) override {}
    bool OnGameEvent(const GameEvent* event) override;

    // The mission's "OnTouchBonus", "OnRespawnBonus" and "OnExpireBonus".
    virtual bool OnTouch();
    virtual bool Respawn();
    virtual void Expire();

    void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) override;

    // The definition's "bonus_type", "unknown" without one.
    const char* GetBonusType() const;
    bool IsAvailable() const { return m_available; }
    // The effect children, null once gone.
    EffectEntity* GetWorkEffect() const;
    EffectEntity* GetTouchEffect() const;

    float m_triggerSize = 5.0f;
    float m_respawnRate = 15.0f;
    float m_expireTime = 0.0f;
    bool m_available = true;
    bool m_sentenceOnTouch = true;
    bool m_onlyForPlayer = true;
    EntityId m_workEffect;
    EntityId m_touchEffect;
    EntityId m_lastToucher;

private:
    // An effect entity for the name (a definition of an effect entity, else a particle
    // effect shown by a plain "EffectEntity"), made a child of the bonus; null on failure.
    EffectEntity* CreateEffectChild(const char* name);
    bool CallMissionBool(const char* method);
    void PostTimer(float delay, i32 kind);
    // Switches the trigger sphere on or off.
    void SetTriggerEnabled(bool on);
};

} // namespace zel::ai
