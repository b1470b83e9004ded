// Tentacles: the striking organ of the brigadiers. An animated entity its owner spawns
// hidden and inert, shows at a point for one strike (STAND_ATTACK) and hides again. While
// shown, its model's body is a static trigger (enter events only, group 3): every
// damage-receiving entity that enters it takes "damage_value" (DMG_SWORD, credited to the
// owner), and with "apply_impulse" a dynamic, non-kinematic body is thrown up by
// "impulse_value". The owner is held by handle, and owners hold the tentacles by handle:
// whichever goes first leaves nothing dangling.
//
//     EntityId t = Tentacles::SpawnFor(this, "Tentacles_Small");
//     if (Tentacles* tentacles = Tentacles::Of(t)) tentacles->Show(point, rotation);
//
// Also the two steps both brigadiers use to sink into the ground and rise from it.
#pragma once

#include "game/entities/AnimatedEntity.h"
#include "physics/PhysicsEvents.h"

namespace zel::ai {

class BaseCharacter;

// Entities whose names begin with this are the places where a boss's own strike hurts it.
constexpr const char* BOSS_HOSTILE_LOCATION_PREFIX = "BossBrigadierHostileLocation";
constexpr u16 TENTACLES_TRIGGER_GROUP = 3;

class Tentacles : public AnimatedEntity, public ITriggerListener {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    Tentacles();
    ~Tentacles() override;

    void Spawn(const ScriptDict& def) override;
    bool CreatePhysics() override;
    void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) override;

    // Places and reveals the tentacles for a strike; Hide makes them hidden and inert.
    void Show(const Vec3& position, const Quaternion& rotation);
    void Hide();
    // Whether the tentacles' box overlaps a trigger of a hostile location.
    bool IsInHostileLocation();
    BaseEntity* GetOwner() const { return m_owner.GetEntity(); }

    // The tentacles behind a handle: null when gone, removed or of another class.
    static Tentacles* Of(EntityId id);
    // Spawns the definition for the owner: hidden, damaging, spawned by code and owned.
    // An entity of another class is removed at once; then the handle is none.
    static EntityId SpawnFor(BaseEntity* owner, const char* defName);

    EntityId m_owner;
    bool m_applyImpulse = false;
    float m_impulseValue = 150.0f;
    float m_damageValue = 0.0f;
    // Entities struck, for tests and debugging.
    u32 m_strikes = 0;
    bool m_physicsTried = false;
};

// Switches a brigadier's body off (no collision, group 14, no gravity) or on again (group
// 16, gravity); hit boxes keep their groups.
void SwitchBrigadierBody(BaseCharacter& character, bool on);
// An animation's root motion: through the controller while the body is on; while it is off
// the controller follows the animated entity, so that the body sinks into the ground and
// rises out of it.
void MoveBrigadierBody(BaseCharacter& character, const Vec3& displacement, float dt);
// Ends a rise out of the ground no lower than the ground it left: the animation's blended
// root motion can leave the body a few centimetres short, inside the ground.
void FinishBrigadierRise(BaseCharacter& character, float groundHeight);
// The horizontal unit direction from one point to another (dx, 0, dz) / sqrt(dx² + dz² + eps).
Vec3 BrigadierFacing(const Vec3& from, const Vec3& to);

} // namespace zel::ai
