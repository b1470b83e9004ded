// Breakable props and the trafficator signs.
//
// A BreakableEntity is a physics prop that breaks when damage kills it, when a contact
// impulse reaches 14 times its mass, when the action "Break" reaches it or a script calls
// its Break. Breaking removes it and leaves, in this order, its broken pieces
// ("broken_defs"), an optional dropped item, a break sound, a break effect and an optional
// physical explosion; then "OnBreak" fires and the mission hears OnBreakableEntity(id,
// blamed id). Damaged to "burn_level" of its maximum health it catches fire and burns
// itself and its neighbours until it breaks.
//
// TrafficatorSigns: breakables whose definition says "trafficator" register here; their
// lamps (pin User0) blink together while the camera is near, and a hard knock puts one out
// for good.
//
//     Crate_Breakable = { class = "BreakableEntity", model = "models/props/crate_breakable",
//                         broken_defs = { { def = "Crate_Plank", pos = {0, 0.3, 0} } } }
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"

namespace zel::ai {

// A contact impulse of this many times the mass breaks a dynamic breakable.
constexpr float BREAKABLE_HARD_IMPULSE_PER_KG = 14.0f;
// A knock of this fraction of the hard impulse puts a sign's lamp out.
constexpr float BREAKABLE_KNOCK_FRACTION = 0.2f;
constexpr float BREAKABLE_BURN_STEP = 0.5f;
constexpr float BREAKABLE_BURN_THINK = 0.1f;
// Collision groups: broken entities and loose debris.
constexpr u16 BREAKABLE_BROKEN_GROUP = 14;
constexpr u16 BREAKABLE_DEBRIS_GROUP = 17;
// Physics flag of a breakable's body.
constexpr u32 BREAKABLE_PHYS_FLAG = 0x40;

class BreakableEntity : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    BreakableEntity();
    ~BreakableEntity() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Remove() override;
    void TakeDamage(const DamageInfo& info) override;
    void Killed(const DamageInfo& info) override;
    bool CreatePhysics() override;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;
    virtual void SpawnBrokenParts();
    virtual void DropItem();

    // Breaks at once (nothing once removed).
    void Break();
    void ActionBreak(ActionCall* call);
    bool IsBurning() const { return m_burning; }

    // The pools' blocks (the game hooks, with the entity container).
    static void CreatePool();
    static void FreePool();

    Vec3 m_damageDir;
    float m_damageDone = 0.0f;
    float m_burnLevel = 0.0f;
    float m_burnRate = 0.0f;
    float m_burnRateSelf = 0.0f;
    EntityId m_burnEffect;
    SoundChannel m_burnSound;
    float m_nextBurnDamageTime = 0.0f;
    bool m_burning = false;
    EntityId m_lastDamageSource;
    float m_hardImpulse = 3.4028235e38f;
    ActionList m_breakEvent;

private:
    void StartBurning();
    void BurnThink();
    void ApplyBurnDamage(float other, float self);
    void CallBreakCallback(i32 blamed);
};

constexpr u32 TRAFFICATOR_MAX_SIGNS = 512;
constexpr float TRAFFICATOR_PERIOD = 0.5f;
constexpr float TRAFFICATOR_DARK_TIME = 0.2f;

class TrafficatorSigns {
public:
    struct Entry {
        EntityId sign;
        bool lit = false;
    };
    // What the signs need of the view: whether the sign's zone is the camera's or was seen
    // this frame, and the camera position. The scene's by default; tests give their own.
    using ViewFn = bool (*)(BaseEntity* sign, Vec3& camera);

    static void Register(BaseEntity* sign);
    static void Unregister(BaseEntity* sign);
    // Once a frame, on the entity clock.
    static void Update();
    static void Clear();
    static void SetViewTest(ViewFn fn);

    static u32 GetCount();
    static const Entry* GetEntry(u32 i);
};

} // namespace zel::ai
