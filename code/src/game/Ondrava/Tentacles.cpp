// Tentacles: the brigadiers' striking organ, and the body switch both brigadiers use.
#include "game/Ondrava/Tentacles.h"

#include <cmath>
#include <new>

#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsController.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkController.h"
#include "platform/physics/SdkTypes.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

// Gives a brigadier a striking part that hurts and pushes what enters its trigger shapes, and
// holds the helpers that switch, move and turn the brigadier itself. SpawnFor creates the part
// hidden and ties it to an owner by handle, Show places it and turns its body on, and Hide makes
// it inert again without destroying it. Strikes come back from the physics through OnTrigger,
// because CreatePhysics installs the object as the actor's trigger listener. The hidden flag and
// the body's collision flag are changed together, so either one alone tells whether a strike may
// count.
constexpr float TENTACLES_DIR_EPSILON = 1.1920929e-7f;
constexpr u32 TENTACLES_IMPULSE_MODE = 1;

zelUnk* CreateTentaclesObject()
{
    return Tentacles::Create();
}

// Goes from the physics library's actor through its userData to the engine wrapper and then to the
// owner. Null comes back for an actor without a wrapper and for an owner that is not a BaseEntity,
// so callers have to test the result.
BaseEntity* TentaclesEntityOf(const sdk::Actor& actor)
{
    auto* wrapper = static_cast<PhysicsActor*>(actor.userData);
    return wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
}

} // namespace

ClassDesc Tentacles::s_classDesc = {"Tentacles", sizeof(Tentacles), &CreateTentaclesObject, &zelUnk::Destroy,
                                    &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

BaseEntity* Tentacles::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Tentacles;
}

Tentacles::Tentacles()
{
    SetClassDesc(&s_classDesc);
}

// The actor holds a raw pointer back to this object, so it is cleared here. The comparison leaves
// a listener alone that someone else has installed since.
Tentacles::~Tentacles()
{
    if (m_actor && m_actor->triggerListener == this)
        m_actor->triggerListener = nullptr;
}

void Tentacles::Spawn(const ScriptDict& def)
{
    AnimatedEntity::Spawn(def);
    m_damageValue = 10.0f;
    def.GetFloat("damage_value", m_damageValue);
    m_applyImpulse = false;
    def.GetBool("apply_impulse", m_applyImpulse);
    m_impulseValue = 150.0f;
    def.GetFloat("impulse_value", m_impulseValue);
    // A definition's numbers reach the physics: nothing that is not a finite value.
    if (!std::isfinite(m_damageValue))
        m_damageValue = 10.0f;
    // Only NaN and infinities are replaced. Zero and negative numbers pass, so an impulse_value of
    // -50 would push bodies down instead of up.
    if (!std::isfinite(m_impulseValue))
        m_impulseValue = 150.0f;
}

bool Tentacles::CreatePhysics()
{
    // Set before anything can fail, so a failed attempt during loading also counts as the single
    // try that Show allows.
    m_physicsTried = true;
    // The flags have to be in place before the base class builds the body.
    m_physicsFlags = ENTITY_PHYS_STATIC | ENTITY_PHYS_TRIGGER_SHAPES;
    if (!AnimatedEntity::CreatePhysics() || !m_actor)
        return false;
    PhysicsActor::SetTriggerFlags(m_actor, TRIGGER_ENTER);
    PhysicsActor::SetShapesGroup(m_actor, TENTACLES_TRIGGER_GROUP);
    m_actor->triggerListener = this;
    // A fresh body starts inert, in step with the hidden flag set below. It takes part in
    // collisions only after Show.
    if (m_actor->actor)
        m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    SetFlags(ENTITY_HIDDEN);
    return true;
}

void Tentacles::Show(const Vec3& position, const Quaternion& rotation)
{
    // Tentacles of an owner spawned after the level's load have no body until now (one
    // try: a definition without a body logs once, not at every strike).
    if (!m_actor && !m_physicsTried) {
        m_physicsTried = true;
        CreatePhysics();
    }
    // The new pose comes before collision is turned on, so the body does not wake at the place of
    // the previous strike. Clearing the hidden flag must also follow CreatePhysics, which sets it.
    SetPositionRotation(position, rotation);
    ClearFlags(ENTITY_HIDDEN);
    if (m_actor && m_actor->actor)
        m_actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
}

void Tentacles::Hide()
{
    SetFlags(ENTITY_HIDDEN);
    if (m_actor && m_actor->actor)
        m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
}

void Tentacles::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32)
{
    // Hidden tentacles are inert; the physics says so too, this says it for a report
    // that was on its way when they went.
    if (HasFlags(ENTITY_HIDDEN | ENTITY_REMOVED))
        return;
    const sdk::Actor& other = otherShape.GetActor();
    BaseEntity* entity = TentaclesEntityOf(other);
    // Damage and impulse are decided separately: an entity that is not damageable takes no damage
    // here but can still be pushed below.
    if (entity && entity->HasFlags(ENTITY_DAMAGEABLE)) {
        DamageInfo damage;
        damage.inflictor = this;
        // The owner is kept as a handle and looked up at the moment of the strike, so no pointer
        // to it is held between strikes.
        damage.attacker = m_owner.GetEntity();
        damage.direction = Vec3(0.0f, 1.0f, 0.0f);
        damage.position = entity->GetPosition();
        damage.value = m_damageValue;
        damage.type = DMG_SWORD;
        ++m_strikes;
        entity->TakeDamage(damage);
    }
    // These tests run after TakeDamage, so a body whose release has begun by then gets no force.
    // Static and kinematic bodies are left out as well.
    auto* wrapper = static_cast<PhysicsActor*>(other.userData);
    if (m_applyImpulse && wrapper && wrapper->actor && !wrapper->IsReleasing() && wrapper->IsDynamic() &&
        !wrapper->IsKinematic())
        wrapper->AddForce(Vec3(0.0f, m_impulseValue, 0.0f), TENTACLES_IMPULSE_MODE);
}

bool Tentacles::IsInHostileLocation()
{
    const Matrix4& world = GetWorldMatrix();
    const Vec3* bounds = GetBoundingBox();
    // Half extents are half the box's size: corners (-1, 0, -1) and (1, 4, 1) give (1, 2, 1).
    // Without bounds the query box has no size.
    const Vec3 half = bounds ? (bounds[1] - bounds[0]) * 0.5f : Vec3();
    OverlapResult result;
    PhysicsShared::OverlapBoxByPose(world.GetTranslation(), half, world.ToQuaternion(), 3,
                                    1u << TENTACLES_TRIGGER_GROUP, false, result);
    const u32 prefix = StrLen(BOSS_HOSTILE_LOCATION_PREFIX);
    for (i32 i = 0; i < result.count; ++i) {
        const sdk::Actor* actor = result.actors[i];
        if (!actor)
            break;
        BaseEntity* entity = TentaclesEntityOf(*actor);
        const char* name = entity ? entity->GetName() : nullptr;
        // Only the prefix's own length is compared, so whatever follows it in the entity's name
        // does not matter. Unnamed entities are passed over.
        if (name && *name && StrNCmp(name, BOSS_HOSTILE_LOCATION_PREFIX, prefix) == 0)
            return true;
    }
    return false;
}

// Turns a handle into a usable pointer or null. The descriptor must be exactly this class's, which
// is what makes the static_cast valid; a derived class with its own descriptor is refused.
Tentacles* Tentacles::Of(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    if (!e || e->GetClassDesc() != &s_classDesc || e->HasFlags(ENTITY_REMOVED))
        return nullptr;
    return static_cast<Tentacles*>(e);
}

// Returns an empty id on each failure, so the caller needs to check only the id. The entity's type
// is known only after spawning, which is why a definition of the wrong class is removed again.
EntityId Tentacles::SpawnFor(BaseEntity* owner, const char* defName)
{
    EntityContainer* container = EntityContainer::Get();
    if (!owner || !container || !defName || !*defName)
        return EntityId();
    BaseEntity* e = container->SpawnEntity(defName, nullptr);
    if (!e)
        return EntityId();
    if (e->GetClassDesc() != &s_classDesc) {
        ZEL_LOG_WARNING("'%s': the tentacles definition '%s' is no Tentacles", owner->GetDefName(), defName);
        e->Remove();
        return EntityId();
    }
    auto* t = static_cast<Tentacles*>(e);
    t->SetFlags(ENTITY_HIDDEN | ENTITY_DAMAGING | ENTITY_ATTACHED_PART);
    t->m_owner = owner->GetId();
    return t->GetId();
}

// Turns collision, shape group and gravity on or off as one unit. A missing controller or actor
// skips only the physics calls; the character's own fields change regardless.
void SwitchBrigadierBody(BaseCharacter& c, bool on)
{
    PhysicsController* controller = c.GetController();
    PhysicsActor* actor = controller ? controller->GetActor() : nullptr;
    if (actor && actor->actor) {
        if (on)
            actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
        else
            actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    }
    c.m_collisionEnabled = on;
    if (actor)
        PhysicsActor::SetShapesGroup(actor, on ? CHARACTER_CONTROLLER_GROUP : CHARACTER_INACTIVE_GROUP);
    // Told last, once the collision flag and the group have their new values.
    if (controller && controller->controller)
        controller->controller->ReportSceneChanged();
    c.m_bGravityEnabled = on;
    // Cleared in both directions, so fall speed gathered before the switch does not carry on after
    // it.
    c.m_verticalSpeed = 0.0f;
}

void MoveBrigadierBody(BaseCharacter& c, const Vec3& displacement, float dt)
{
    if (c.m_collisionEnabled) {
        c.Move(displacement, dt);
        return;
    }
    // The animation has placed the entity by its mover already; the switched-off
    // controller follows it instead of holding it where the body was switched off.
    if (displacement.LengthSquared() > 0.0f)
        c.UpdatePhysicsPose();
}

// Only ever lifts: at height -0.5 with ground at 2 the character is set to 2, while at height 3 it
// stays. The finite test matters for positive infinity, since a comparison with NaN is already
// false.
void FinishBrigadierRise(BaseCharacter& c, float groundHeight)
{
    const Vec3 p = c.GetPosition();
    if (p.y < groundHeight && std::isfinite(groundHeight))
        c.SetPosition(Vec3(p.x, groundHeight, p.z));
}

Vec3 BrigadierFacing(const Vec3& from, const Vec3& to)
{
    const float dx = to.x - from.x;
    const float dz = to.z - from.z;
    // The epsilon keeps the root above zero, so two points on the same vertical line give a zero
    // vector instead of a division by zero. Offsets of 3 and 4 give about (0.6, 0, 0.8).
    const float k = 1.0f / std::sqrt(dx * dx + dz * dz + TENTACLES_DIR_EPSILON);
    return Vec3(dx * k, 0.0f, dz * k);
}

} // namespace zel::ai
