/*
 * Holds the collision of the level itself: six planes that close off its bounding box, and an
 * actor for each usable body of the zone models. CreateCollision makes the planes, then walks the
 * scene's zones and passes each collision model to CreateModelCollision. Both hand their finished
 * actors to Adopt, which makes this entity their owner and contact listener and keeps them until
 * the destructor releases them. Trigger bodies also report to OnTrigger, which tells the mission
 * when the local player's vehicle enters one.
 */
#include "game/level/ScenePhysicsEntity.h"

#include <new>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"

namespace zel::ai {

namespace {

zelUnk* CreateScenePhysicsEntity()
{
    return ScenePhysicsEntity::Create();
}

// Names may be null, and passing null for %s in a formatted log message is undefined.
const char* Text(const char* s)
{
    return s ? s : "";
}

} // namespace

ClassDesc ScenePhysicsEntity::s_classDesc = {"ScenePhysicsEntity", sizeof(ScenePhysicsEntity),
                                             &CreateScenePhysicsEntity, &zelUnk::Destroy, &BaseEntity::s_classDesc};
ScenePhysicsEntity* ScenePhysicsEntity::s_instance = nullptr;

// Returns null when memory runs out, as the allocation does not throw.
ScenePhysicsEntity* ScenePhysicsEntity::Create()
{
    return new (std::nothrow) ScenePhysicsEntity();
}

bool ScenePhysicsEntity::RegisterClass()
{
    // Already handed in (a second boot): nothing to do.
    if (&GetGameClassDesc(GameClass::ScenePhysicsEntity) == &s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::ScenePhysicsEntity, &s_classDesc);
}

ScenePhysicsEntity::ScenePhysicsEntity()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_ATTACHED_PART | ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    // The newest object becomes the instance. The destructor clears the pointer only if it still
    // names the object being destroyed, so destroying an older one leaves a newer one registered.
    s_instance = this;
}

ScenePhysicsEntity::~ScenePhysicsEntity()
{
    for (PhysicsActor* a : m_actors)
        PhysicsActor::Release(a);
    m_actors.clear();
    if (s_instance == this)
        s_instance = nullptr;
}

// Takes over a non-null actor: from here m_actors holds it and the destructor releases it. The
// actor keeps plain pointers back to this entity, so it must not outlive it.
void ScenePhysicsEntity::Adopt(PhysicsActor* actor)
{
    actor->owner = this;
    actor->contactListener = this;
    actor->userFlags |= PhysicsActor::USER_SCENE;
    m_actors.push_back(actor);
}

// The result speaks for the six planes alone; a zone model that fails is logged and the walk goes
// on. Every call appends to m_actors, so a second call would add a second set.
bool ScenePhysicsEntity::CreateCollision(const Aabb& bounds)
{
    MemoryTagScope tag("AI/Entities");
    const float x0 = bounds.min.x, y0 = bounds.min.y, z0 = bounds.min.z;
    const float x1 = bounds.max.x, y1 = bounds.max.y, z1 = bounds.max.z;
    // Each plane holds its first point; its normal, (second - first) x (third - first),
    // points into the box, the side bodies stay on.
    const Vec3 corners[6][3] = {
        {Vec3(x0, y0, z0), Vec3(x0, y0, z1), Vec3(x1, y0, z1)}, // y = y0, facing +y
        {Vec3(x0, y0, z0), Vec3(x0, y1, z1), Vec3(x0, y0, z1)}, // x = x0, facing +x
        {Vec3(x0, y0, z0), Vec3(x1, y0, z0), Vec3(x1, y1, z0)}, // z = z0, facing +z
        {Vec3(x1, y1, z1), Vec3(x0, y1, z1), Vec3(x0, y1, z0)}, // y = y1, facing -y
        {Vec3(x1, y1, z1), Vec3(x1, y0, z1), Vec3(x0, y1, z1)}, // z = z1, facing -z
        {Vec3(x1, y1, z1), Vec3(x1, y0, z0), Vec3(x1, y0, z1)}, // x = x1, facing -x
    };
    static const char* const NAMES[6] = {"plane0", "plane1", "plane2", "plane3", "plane4", "plane5"};
    m_actors.reserve(m_actors.size() + 6);
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
        // The order of the points decides which way a plane faces. For plane0 the edges are (0, 0,
        // dz) and (dx, 0, dz), and their cross product is (0, dz * dx, 0), which points up into
        // the box. Swapping the last two points would turn it outward, and a box with no extent in
        // x or z would give no normal at all.
        PhysicsActor* plane = PhysicsShared::CreatePlaneActor(corners[i][0], corners[i][1], corners[i][2]);
        if (!plane) {
            ok = false;
            // One failed plane does not stop the rest; the other planes and the zone models are
            // still made, and the caller gets false at the end.
            continue;
        }
        plane->name = NAMES[i];
        Adopt(plane);
    }
    if (!ok)
        ZEL_LOG_ERROR("ScenePhysicsEntity::CreateCollision: a bounding plane of the level could not be made");

    if (Scene* scene = Scene::Get()) {
        for (u32 slot = 0; slot < scene->GetZoneCount(); ++slot) {
            SceneZone* zone = scene->GetZone(slot);
            RenderModel* model = zone ? zone->GetModel() : nullptr;
            const PhysicsModel* collision = model ? model->GetCollisionModel() : nullptr;
            // Empty zone slots, zones without a model and models without collision are normal and
            // are passed over silently.
            if (!collision)
                continue;
            if (!CreateModelCollision(*collision, model->GetName()))
                ZEL_LOG_WARNING("Failed to create collision for model '%s'!", Text(model->GetName()));
        }
    }
    return ok;
}

// Makes one actor per body. It returns false only for a model without bodies; a body that has to
// be skipped does not change the result. Joints bring a warning, but the bodies are still created.
bool ScenePhysicsEntity::CreateModelCollision(const PhysicsModel& model, const char* modelName)
{
    if (model.jointCount > 0 && model.joints)
        ZEL_LOG_WARNING("No joint allowed in scene physics!");
    if (model.bodyCount == 0 || !model.bodies) {
        ZEL_LOG_ERROR("Empty physics model for scene!");
        return false;
    }
    m_actors.reserve(m_actors.size() + model.bodyCount);
    for (u32 b = 0; b < model.bodyCount; ++b) {
        const PhysicsModelBody& body = model.bodies[b];
        // A scene body must have exactly one shape. Bodies without shapes are dropped silently,
        // those with several are reported.
        if (body.shapeCount != 1 || !body.shapes) {
            if (body.shapeCount > 1)
                ZEL_LOG_ERROR("Compound scene body '%s'! Skip!", Text(body.name));
            continue;
        }
        const PhysicsModelShape& shape = body.shapes[0];
        sdk::ShapeDesc& desc = PhysicsShared::MakeShapeDesc(shape);
        // A trigger gets its own group and no material lookup. The flags are added with |= so that
        // those MakeShapeDesc derived from the shape stay set.
        if (body.params.flags & SCENE_BODY_TRIGGER) {
            desc.flags |= sdk::SF_TRIGGER_ENABLE;
            desc.group = SCENE_SHAPE_GROUP_TRIGGER;
        } else {
            desc.flags |= sdk::SF_POINT_CONTACT_FORCE;
            desc.group = SCENE_SHAPE_GROUP_STATIC;
            const char* material = shape.material;
            if (material && *material) {
                u16 index = 0;
                // This name selects a collision group and is not looked up as a material. The
                // contact force flag set just above is taken off again for such shapes.
                if (StrICmp(material, "__vehicle_clip") == 0) {
                    desc.flags &= ~u32(sdk::SF_POINT_CONTACT_FORCE);
                    desc.group = SCENE_SHAPE_GROUP_VEHICLE_CLIP;
                } else if (PhysicsShared::FindGameMaterial(material, index)) {
                    desc.materialIndex = index;
                } else {
                    // The shape is still created, with the material index MakeShapeDesc gave it.
                    ZEL_LOG_WARNING("%s: Physics shape '%s' in scene uses undefined material '%s'! rolling back "
                                    "to default material",
                                    Text(GetName()), Text(shape.name), material);
                }
            }
        }
        // Declared outside the condition below because actorDesc keeps a pointer to it, which must
        // stay valid until CreateActor returns. Bodies not flagged kinematic pass null instead.
        sdk::BodyDesc kinematic;
        kinematic.flags = sdk::BF_KINEMATIC;
        sdk::ActorDesc actorDesc;
        actorDesc.globalPose = body.pose;
        actorDesc.name = body.name;
        actorDesc.body = (body.params.flags & SCENE_BODY_KINEMATIC) ? &kinematic : nullptr;
        sdk::Actor* actor = PhysicsWorld::CreateActor(actorDesc, desc);
        if (!actor)
            continue;
        PhysicsActor* wrapper = PhysicsUserData::Create();
        if (!wrapper) {
            ZEL_LOG_ERROR("ScenePhysicsEntity::CreateModelCollision: actor pool exhausted (%s)", Text(modelName));
            // Nothing holds the new actor yet, so it is given back to its scene; otherwise it
            // would stay in the simulation with no wrapper to release it through.
            actor->GetScene().ReleaseActor(*actor);
            continue;
        }
        PhysicsActor::Bind(wrapper, actor);
        wrapper->name = body.name;
        // Adopt sets just the contact listener, so trigger bodies need this as well for OnTrigger
        // to be called.
        if (body.params.flags & SCENE_BODY_TRIGGER)
            wrapper->triggerListener = this;
        Adopt(wrapper);
    }
    return true;
}

// Writes nothing and reports success, so this entity adds no data of its own to a save.
bool ScenePhysicsEntity::SaveBinary(FileHandle&)
{
    return true;
}

void ScenePhysicsEntity::TakeDamage(const DamageInfo&) {}
void ScenePhysicsEntity::OnDamaged(const DamageInfo&) {}

void ScenePhysicsEntity::AddDecal(const DecalArgs& args)
{
    if (Scene* scene = Scene::Get()) {
        // The request lives for this call only and carries just the decal's name; the placement
        // goes in as separate arguments. Without a scene the decal is dropped.
        DecalRequest request;
        request.name = args.name;
        scene->AddDecal(args.position, args.normal, args.axis, args.size, &request);
    }
}

// Nothing to build here, since the actors come from CreateCollision.
bool ScenePhysicsEntity::CreatePhysics()
{
    return true;
}

int ScenePhysicsEntity::GetActorBone(PhysicsActor*)
{
    return 0;
}

// Reacts to entering, not to staying or leaving, and does not look at which trigger was hit.
void ScenePhysicsEntity::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32 status)
{
    if (status != TRIGGER_ENTER)
        return;
    const auto* other = static_cast<const PhysicsActor*>(otherShape.GetActor().userData);
    IGameHooks& game = GetGameHooks();
    BaseEntity* vehicle = game.GetLocalPlayerVehicle();
    // An actor without a wrapper, or a player without a vehicle, ends here. Any other body is told
    // apart by its owner, compared as IPhysicsOwner because that is the type the wrapper stores.
    if (!other || !vehicle || other->owner != static_cast<IPhysicsOwner*>(vehicle))
        return;
    game.CallMission("OnPlayerLeaveMap", nullptr, 0, nullptr);
}

} // namespace zel::ai
