// The entity's physics actor: made from the definition's physics table and the model,
// kept in step with the entity both ways, its velocities, and the collision sound of a
// hard start of contact.
#include <algorithm>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameMaterial.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"

namespace zel::ai {

namespace {

// The least time between two collision sounds of one entity, measured on EntityContainer::s_time.
constexpr float CONTACT_SOUND_INTERVAL = 0.2f;
constexpr u16 WHEEL_COLLISION_GROUP = 20;
constexpr u16 BOUNDS_SHAPE_GROUP = 2;

// An actor that belongs to a ragdoll or a multi-body is not the entity's own body.
bool OwnBody(const PhysicsActor* actor)
{
    return actor && !(actor->userFlags & (PhysicsActor::USER_RAGDOLL | PhysicsActor::USER_MULTIBODY));
}

const char* NameOrNull(const char* text)
{
    // Passing a null pointer for %s is undefined in printf-style formatting, so the log calls
    // print this text instead.
    return text ? text : "(null)";
}

} // namespace

// Builds the actor, applies the flags to it and attaches it last. Solid type 0 means that no body
// is wanted and counts as success, so true doesn't guarantee that m_actor is set.
bool BaseEntity::CreatePhysics()
{
    if (m_solidType == 0)
        return true;
    PhysicsActor* actor = (m_physicsFlags & ENTITY_PHYS_STATIC) ? CreateStaticPhysics() : CreateDynamicPhysics();
    if (!actor) {
        ZEL_LOG_ERROR("%s: Failed to initialize physics for entity def '%s'", NameOrNull(GetName()),
                      NameOrNull(GetDefName()));
        return false;
    }
    if (m_physicsFlags & ENTITY_PHYS_TRIGGER) {
        // Must be set before AttachPhysicsActor, which tests this bit and then leaves out the
        // extra bounds box.
        m_physicsFlags |= ENTITY_PHYS_TRIGGER_SHAPES;
        PhysicsActor::SetTriggerFlags(actor, TRIGGER_ENTER | TRIGGER_LEAVE);
    }
    if ((m_physicsFlags & ENTITY_PHYS_COLLISION_OFF) && actor->actor)
        actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    // Done before the attach, so the bounds box that is added there isn't there yet and keeps
    // BOUNDS_SHAPE_GROUP.
    if (m_physicsFlags & ENTITY_PHYS_WHEEL_COLLISION)
        PhysicsActor::ReplaceShapesGroup(actor, 0, WHEEL_COLLISION_GROUP);
    AttachPhysicsActor(this, actor);
    return true;
}

namespace {

// Solid type 1 uses the model's collision shape, 2 a box and 3 a sphere, both sized from the
// bounding box. Other values give null, which CreatePhysics logs as a failure.
PhysicsActor* CreateBody(BaseEntity& e, bool kinematic)
{
    switch (e.m_solidType) {
    case 1: {
        const RenderModel* model = e.GetModelData();
        const PhysicsModel* collision = model ? model->GetCollisionModel() : nullptr;
        if (!collision) {
            ZEL_LOG_ERROR("%s: No collision model for entity def '%s'", NameOrNull(e.GetName()),
                          NameOrNull(e.GetDefName()));
            return nullptr;
        }
        return PhysicsShared::CreateSimpleDynamic(*collision, e.GetWorldMatrix(), kinematic, e.m_physicsDef);
    }
    case 2:
    case 3: {
        PhysicsBodyParams params;
        PhysicsShared::ReadBodyParams(e.m_physicsDef, params);
        const Vec3* box = e.GetBoundingBox();
        // A box from (-1, -1, 0) to (1, 1, 4) gives half (1, 1, 2) and centre (0, 0, 2).
        const Vec3 half = (box[1] - box[0]) * 0.5f;
        const Vec3 centre = (box[1] + box[0]) * 0.5f;
        if (e.m_solidType == 3) {
            // The largest half extent decides: with half (1, 1, 2) the radius is 2.
            const float radius = std::max(half.x, std::max(half.y, half.z));
            return PhysicsShared::CreateSphereActor(&params, e.GetPosition(), radius, kinematic);
        }
        // The box shape is built around its own middle, so it is shifted by the centre to cover
        // bounds that aren't symmetric about the entity's origin.
        const Matrix4 shapePose = Matrix4::Translation(centre);
        return PhysicsShared::CreateBoxActor(&params, half, e.GetWorldMatrix(), &shapePose, kinematic);
    }
    default:
        return nullptr;
    }
}

} // namespace

// A static entity gets the same kind of body as a dynamic one, only kinematic: the entity moves it
// and forces don't.
PhysicsActor* BaseEntity::CreateStaticPhysics()
{
    return CreateBody(*this, true);
}

PhysicsActor* BaseEntity::CreateDynamicPhysics()
{
    return CreateBody(*this, false);
}

// Links both ways: the entity holds the actor, and the actor names the entity as owner and contact
// listener. An actor already in m_actor is simply replaced, so call DestroyPhysics first.
void BaseEntity::AttachPhysicsActor(BaseEntity* e, PhysicsActor* actor)
{
    if (!e || !actor)
        return;
    e->m_actor = actor;
    actor->owner = e;
    actor->contactListener = e;
    if (e->m_physicsFlags & ENTITY_PHYS_TRIGGER_SHAPES)
        return;
    const Vec3* box = e->GetBoundingBox();
    const Vec3 half = (box[1] - box[0]) * 0.5f;
    const Vec3 centre = (box[1] + box[0]) * 0.5f;
    // Brings the bounds box from the entity's space into the actor's. When the actor's pose equals
    // the entity's world matrix, the two cancel and only the shift to the centre remains.
    const Matrix4 local = Matrix4::Translation(centre) * (e->GetWorldMatrix() * actor->pose.InverseAffine());
    PhysicsActor::AddBoxShape(actor, half, local, 0, BOUNDS_SHAPE_GROUP, 0);
}

void BaseEntity::DestroyPhysics()
{
    if (!m_actor)
        return;
    PhysicsActor::Release(m_actor);
    // Cleared so that a second call does nothing and the other methods see that there is no body.
    m_actor = nullptr;
}

// The direction from physics to entity: takes over the actor's pose, then refreshes the scene
// item, which needs the new pose.
void BaseEntity::SyncFromActor(PhysicsActor* actor)
{
    if (!actor)
        return;
    SetBodyPose(0, actor->pose);
    UpdateSceneItem();
}

// The opposite of SyncFromActor: places the body directly at the entity's matrix.
void BaseEntity::UpdatePhysicsPose()
{
    if (!m_actor || !(m_actor->flags & PhysicsActor::STATE_DYNAMIC))
        return;
    const Matrix4& world = GetWorldMatrix();
    PhysicsActor::SetGlobalPose(m_actor->actor, world);
    // The actor's own copy must follow, or the next SyncFromActor would put the entity back at the
    // old pose.
    m_actor->pose = world;
}

// Moves the body to the entity's matrix as a kinematic move, where UpdatePhysicsPose sets the pose
// outright.
void BaseEntity::MovePhysicsPose()
{
    if (m_actor)
        m_actor->MoveKinematic(GetWorldMatrix());
}

bool BaseEntity::HasFreeBody() const
{
    return OwnBody(m_actor) && m_actor->actor && m_actor->IsDynamic() && !m_actor->IsKinematic();
}

void BaseEntity::TakeBodyVelocitiesForSave()
{
    // A free body's motion, or the last move of a kinematic one (a character controller,
    // a helicopter), which the AI, the camera and the guns' lead read.
    const bool moving = OwnBody(m_actor) && m_actor->actor && m_actor->IsDynamic();
    // Without a body of its own the entity stores zero, so no old motion is left behind for
    // OnSaveLoaded to restore.
    m_savedLinearVelocity = moving ? m_actor->GetLinearVelocity() : Vec3();
    m_savedAngularVelocity = moving ? m_actor->GetAngularVelocity() : Vec3();
}

// Gives the velocities stored by TakeBodyVelocitiesForSave back to the body, so the actor must
// already exist. If both are zero nothing is touched.
void BaseEntity::OnSaveLoaded()
{
    if (m_savedLinearVelocity.LengthSquared() == 0.0f && m_savedAngularVelocity.LengthSquared() == 0.0f)
        return;
    // A kinematic body reports its last move's velocities until it moves again.
    if (OwnBody(m_actor) && m_actor->actor && m_actor->IsDynamic() && m_actor->IsKinematic()) {
        m_actor->SetKinematicVelocity(m_savedLinearVelocity, m_savedAngularVelocity);
        return;
    }
    // The settled body sleeps at rest: only a moving one is given its motion (and woken).
    if (!HasFreeBody())
        return;
    m_actor->SetLinearVelocity(m_savedLinearVelocity);
    m_actor->SetAngularVelocity(m_savedAngularVelocity);
}

// Without a body of its own, an entity reports the motion of the nearest ancestor that has one,
// and zero if there is none. Ragdoll and multi-body actors don't count as its own.
Vec3 BaseEntity::GetLinearVelocity()
{
    if (OwnBody(m_actor))
        return m_actor->GetLinearVelocity();
    if (BaseEntity* parent = GetParent())
        return parent->GetLinearVelocity();
    return Vec3(0.0f, 0.0f, 0.0f);
}

Vec3 BaseEntity::GetAngularVelocity()
{
    if (OwnBody(m_actor))
        return m_actor->GetAngularVelocity();
    if (BaseEntity* parent = GetParent())
        return parent->GetAngularVelocity();
    return Vec3(0.0f, 0.0f, 0.0f);
}

// Setting goes down the hierarchy while reading goes up: each descendant with its own body gets
// the same velocity, even if this entity has none.
void BaseEntity::SetLinearVelocity(const Vec3& velocity)
{
    if (OwnBody(m_actor))
        m_actor->SetLinearVelocity(velocity);
    ForEachChild([&](BaseEntity* c) { c->SetLinearVelocity(velocity); });
}

void BaseEntity::SetAngularVelocity(const Vec3& velocity)
{
    if (OwnBody(m_actor))
        m_actor->SetAngularVelocity(velocity);
    ForEachChild([&](BaseEntity* c) { c->SetAngularVelocity(velocity); });
}

// Plays one sound when a touch starts, with a volume that follows the force per mass. Side tells
// which actor of the pair is this entity's: 0 for actor0, 1 for actor1.
void BaseEntity::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    if (!(pair.events & CONTACT_START_TOUCH) || side < 0 || side > 1)
        return;
    const float now = EntityContainer::s_time;
    if (!(now - m_lastContactTime > CONTACT_SOUND_INTERVAL))
        return;
    PhysicsActor* mine = side == 0 ? pair.actor0 : pair.actor1;
    PhysicsActor* other = side == 0 ? pair.actor1 : pair.actor0;
    const float force = pair.sumNormalForce.Length();
    float mass = mine ? mine->GetMass() : PHYSICS_LARGEST_FLOAT;
    // A missing actor or a mass of zero counts as extremely heavy, which avoids dividing by zero
    // and makes the volume practically nothing.
    if (!(mass > 0.0f))
        mass = PHYSICS_LARGEST_FLOAT;
    // A force of 1000 on a mass of 10 gives 100 * 0.002 = 0.2. The cap is reached at a ratio of
    // 495, and a ratio of about 5 or less stays silent.
    const float volume = std::min(force / mass * 0.002f, 0.99f);
    if (volume > 0.01f) {
        // Stamped only for an audible hit, so a faint touch doesn't suppress a harder one of this
        // entity right after it.
        m_lastContactTime = now;
        GameMaterial* material = nullptr;
        Vec3 position;
        const ContactPointRecord* point = pair.pointCount > 0 ? pair.points : nullptr;
        if (point) {
            position = point->position;
            const sdk::Shape* shape = side == 0 ? point->shape0 : point->shape1;
            if (shape)
                material = PhysicsShared::GetShapeGameMaterial(*shape);
        } else {
            // No point names a shape: the entity's place and the fallback material.
            position = GetPosition();
            if (GameMaterialManager* materials = GameMaterialManager::Get())
                material = materials->GetDefault();
        }
        if (material)
            material->PlayCollisionSound(position, volume);
    }
    if (other)
        if (BaseEntity* e = dynamic_cast<BaseEntity*>(other->owner))
            e->m_lastContactTime = now;
}

} // namespace zel::ai
