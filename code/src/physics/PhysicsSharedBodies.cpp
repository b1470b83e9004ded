// Bodies from definitions: primitive and model bodies with the keys of the entity's
// physics table, their network state and taking them out of play.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "kernel/Log.h"
#include "net/NetDeltaContext.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsBodyBuild.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkMeshes.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptTable.h"

namespace zel {

namespace {

// Borrowed, not owned: the lookup must outlive its use here. While it is null every material name
// counts as unknown.
IGameMaterialLookup* s_materials = nullptr;

constexpr float DEG_TO_RAD = 0.017453292f;

// Three finite numbers ("%f %f %f"); nonNegative also refuses negative ones.
bool ReadTriple(const ScriptDict& def, const char* key, float out[3], bool& present, bool nonNegative = false)
{
    const char* text = nullptr;
    // Lets the caller tell a missing key, which is passed over quietly, from a malformed one,
    // which is logged. Both return false.
    present = def.GetType(key) != ScriptValueType::Null && def.GetString(key, text);
    if (!present)
        return false;
    // "1 2" yields two numbers and is refused; text after the third number is ignored. A failure
    // can leave out partly written, so callers use it only on success.
    if (!text || std::sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]) != 3)
        return false;
    // The %f conversion accepts "nan" and "inf", so parsing alone does not prove that the numbers
    // are usable.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(out[i]) || (nonNegative && out[i] < 0.0f))
            return false;
    return true;
}

// "mass_center", "mass_orient" and "mass_inertia" into a mass pose and inertia.
void ReadMassKeys(const ScriptDict& def, bool& hasPose, Matrix4& pose, bool& hasInertia, Vec3& inertia)
{
    float v[3];
    bool present = false;
    const char* text = nullptr;
    if (ReadTriple(def, "mass_center", v, present)) {
        pose.SetTranslation(Vec3(v[0], v[1], v[2]));
        hasPose = true;
    } else if (present) {
        def.GetString("mass_center", text);
        ZEL_LOG_ERROR("Specified invalid mass center 'mass_center = %s'!", text ? text : "");
    }
    if (ReadTriple(def, "mass_orient", v, present)) {
        // About x, then y, then z: qz * qy * qx of the half angles.
        const Quaternion q = (Quaternion::FromAxisAngle(Vec3(0, 0, 1), v[2] * DEG_TO_RAD) *
                              Quaternion::FromAxisAngle(Vec3(0, 1, 0), v[1] * DEG_TO_RAD) *
                              Quaternion::FromAxisAngle(Vec3(1, 0, 0), v[0] * DEG_TO_RAD))
                                 .GetNormalized();
        // Assigning the rotation replaces the whole matrix, so the centre set above, or by an
        // earlier call on the same pose, is saved and put back.
        const Vec3 t = pose.GetTranslation();
        pose = q.ToMatrix();
        pose.SetTranslation(t);
        hasPose = true;
    } else if (present) {
        def.GetString("mass_orient", text);
        ZEL_LOG_ERROR("Specified invalid mass center orient 'mass_orient = %s'!", text ? text : "");
    }
    // A negative moment of inertia would make the body gain energy from every contact.
    if (ReadTriple(def, "mass_inertia", v, present, true)) {
        inertia = Vec3(v[0], v[1], v[2]);
        hasInertia = true;
    } else if (present) {
        def.GetString("mass_inertia", text);
        ZEL_LOG_ERROR("Specified invalid mass inertia tensor 'mass_inertia = %s'!", text ? text : "");
    }
}

// Numbers that are not finite keep the default: a NaN damping or mass poisons the body.
void ReadFloat(const ScriptDict& def, const char* key, float& out)
{
    // Read into a local so that a failed or non-finite read leaves the caller's value untouched.
    float v = 0.0f;
    if (def.GetFloat(key, v) && std::isfinite(v))
        out = v;
}

const char* Text(const char* s)
{
    return s ? s : "";
}

sdk::ActorDesc ActorAt(const Matrix4& worldPose)
{
    sdk::ActorDesc a;
    PhysicsWorld::MatrixToNx(worldPose, a.globalPose);
    return a;
}

// Takes over a newly created SDK actor and returns its wrapper. A null actor gives null, so
// creation calls can be nested directly inside this one.
PhysicsActor* WrapNew(sdk::Actor* actor)
{
    if (!actor)
        return nullptr;
    PhysicsActor* w = PhysicsActor::Create();
    if (!w) {
        ZEL_LOG_ERROR("PhysicsShared::WrapNew: actor pool exhausted");
        // Without a wrapper the caller gets no handle to this actor, so it is released here and
        // does not stay behind in the scene.
        actor->GetScene().ReleaseActor(*actor);
        return nullptr;
    }
    PhysicsActor::Bind(w, actor);
    return w;
}

// Shape parameters of a model body's shape: material and density.
void ShapeParams(const ModelBodyParams& body, const ScriptDict& bodyTable, const PhysicsModelBody& modelBody,
                 const PhysicsModelShape& shape, u16& material, float& density)
{
    // Material is settled in layers: an index set for the whole body beats the name stored in the
    // model, and a valid name in the shape's own table beats both. If no layer gives a valid
    // material, index 0 stays. Density is 1 unless the shape's table sets it.
    density = 1.0f;
    material = 0;
    if (body.materialIndex >= 0) {
        material = u16(body.materialIndex);
    } else {
        u16 index = 0;
        if (physics_build::FindGameMaterial(shape.material, index))
            material = index;
        else
            ZEL_LOG_ERROR("Defined invalid material on '%s' on shape '%s' in body '%s'!", Text(shape.material),
                          Text(shape.name), Text(modelBody.name));
    }
    ScriptDict shapeTable;
    // The shape's table is looked up under the shape's name inside the body's table, so an unnamed
    // shape cannot be overridden.
    if (bodyTable.IsValid() && shape.name && bodyTable.GetType(shape.name) == ScriptValueType::Table &&
        bodyTable.GetDict(shape.name, shapeTable)) {
        ReadFloat(shapeTable, "density", density);
        const char* name = nullptr;
        if (shapeTable.GetString("material", name)) {
            u16 index = 0;
            if (physics_build::FindGameMaterial(name, index))
                material = index;
            else
                ZEL_LOG_ERROR("Specified invalid material 'material = %s'!", name ? name : "");
        }
    }
}

// The one-body, no-joint and shape-count rules of simple dynamic bodies.
bool SimpleModel(const PhysicsModel& model)
{
    if (model.bodyCount != 1 || !model.bodies) {
        ZEL_LOG_ERROR("Invalid model! For simple dynamic physics only one body allowed!");
        return false;
    }
    if (model.jointCount > 0) {
        ZEL_LOG_ERROR("Invalid model! For simple dynamic physics joint not allowed!");
        return false;
    }
    return true;
}

} // namespace

namespace physics_build {

bool FindGameMaterial(const char* name, u16& index)
{
    // A null name or an unset lookup is reported as not found, so callers need no check of their
    // own.
    return name && s_materials && s_materials->GetPhysMaterialIndex(name, index);
}

bool MakeBodyDesc(float mass, float damping, float rotDamping, float rotDrag, bool hasPose, const Matrix4& pose,
                  bool hasInertia, const Vec3& inertia, bool primitive, sdk::BodyDesc& body)
{
    // The description is reset first, so nothing from an earlier use of the caller's object
    // carries over.
    body = sdk::BodyDesc();
    body.mass = mass;
    body.linearDamping = damping;
    body.angularDamping = rotDamping;
    // The rot_drag value ends up as the cap on angular velocity, not as a damping factor.
    body.maxAngularVelocity = rotDrag;
    body.wakeUpCounter = 0.4f;
    body.solverIterationCount = 4;
    if (hasInertia) {
        // A primitive with explicit inertia but no mass pose is refused, and CreatePrimitive then
        // returns null. Model bodies pass primitive as false and keep the default mass pose in
        // this case.
        if (!hasPose && primitive)
            return false;
        // A moment of inertia is a magnitude: the mirror leaves the diagonal as it is.
        body.massSpaceInertia = sdk::Vec3(inertia.x, inertia.y, inertia.z);
        // The pose goes into the description only together with an inertia. A pose on its own is
        // set after creation by ApplyMassPose, so exactly one of the two routes applies it.
        if (hasPose)
            PhysicsWorld::MatrixToNx(pose, body.massLocalPose);
    }
    return true;
}

void ApplyMassPose(sdk::Actor& actor, bool hasPose, bool hasInertia, const Matrix4& pose)
{
    // The counterpart of MakeBodyDesc for a pose without inertia; with both given, the pose was
    // already part of the description and must not be applied again.
    if (hasPose && !hasInertia) {
        sdk::Mat34 m;
        actor.SetCMassOffsetLocalPose(PhysicsWorld::MatrixToNx(pose, m));
    }
}

bool BodyTable(const ScriptDict& definition, const char* name, ScriptDict& out)
{
    // The type is checked before the table is fetched, so a missing key or a plain value under
    // that name simply returns false.
    return definition.IsValid() && name && definition.GetType(name) == ScriptValueType::Table &&
           definition.GetDict(name, out);
}

// Builds one actor from all the shapes of a body, or from onlyShape alone when it is given.
// Returns null when there are too many shapes, the shape array is missing, the tire material is
// unknown or the scene refuses the actor.
sdk::Actor* BuildModelActor(const PhysicsModelBody& body, const sdk::Mat34& globalPose, bool kinematic,
                            const ModelBodyParams& params, const ScriptDict& bodyTable,
                            const PhysicsModelShape* onlyShape, const sdk::Mat34* onlyShapePose)
{
    u16 tire = 0;
    // Sized for the larger of the two limits; the count check below keeps the loop inside both
    // arrays.
    sdk::ShapeDesc shapes[SIMPLE_DYNAMIC_MAX_SHAPES > RAGDOLL_MAX_BODIES ? SIMPLE_DYNAMIC_MAX_SHAPES
                                                                           : RAGDOLL_MAX_BODIES];
    const sdk::ShapeDesc* list[sizeof(shapes) / sizeof(shapes[0])];
    const u32 count = onlyShape ? 1u : body.shapeCount;
    if (count > sizeof(shapes) / sizeof(shapes[0]) || (!onlyShape && !body.shapes))
        return nullptr;
    for (u32 i = 0; i < count; ++i) {
        const PhysicsModelShape& ms = onlyShape ? *onlyShape : body.shapes[i];
        // MakeShapeDesc returns a shared slot per shape type, so the description is copied.
        // Holding the reference would make two boxes of one body both show the second box.
        shapes[i] = PhysicsShared::MakeShapeDesc(ms);
        if (onlyShapePose)
            shapes[i].localPose = *onlyShapePose;
        if (ms.type == sdk::SHAPE_WHEEL) {
            // Nothing has been created in the scene yet, so giving up here leaves nothing to
            // release.
            if (!FindGameMaterial("tire", tire)) {
                ZEL_LOG_ERROR("Cannot find 'tire' material! Wheel not created!");
                return nullptr;
            }
            // Wheels bypass ShapeParams: neither the body's material index nor a shape table
            // changes their material, which is the tire index.
            shapes[i].group = 15;
            shapes[i].wheel.flags = sdk::WF_CLAMPED_FRICTION;
            shapes[i].materialIndex = tire;
        } else {
            ShapeParams(params, bodyTable, body, ms, shapes[i].materialIndex, shapes[i].density);
            shapes[i].group = 0;
            shapes[i].flags = sdk::SF_POINT_CONTACT_FORCE;
        }
        list[i] = &shapes[i];
    }
    sdk::BodyDesc bd;
    // The result can be ignored, because the one refusal in MakeBodyDesc is for primitives and
    // this call passes false.
    MakeBodyDesc(params.mass, params.damping, params.rotDamping, params.rotDrag, params.hasMassPose,
                 params.massPose, params.hasInertia, params.inertia, false, bd);
    bd.flags = sdk::BF_ENERGY_SLEEP_TEST | (kinematic ? sdk::BF_KINEMATIC : 0u);
    sdk::ActorDesc a;
    a.globalPose = globalPose;
    a.name = body.name;
    // Points at a local, as the shape list does, so both must stay alive until
    // CreateActorWithShapes has returned.
    a.body = &bd;
    a.group = params.actorGroup;
    sdk::Actor* actor = PhysicsWorld::CreateActorWithShapes(a, list, count);
    if (actor)
        ApplyMassPose(*actor, params.hasMassPose, params.hasInertia, params.massPose);
    return actor;
}

// Copies only the values whose bit is set in the model; the others keep what params already held.
// It runs before the definition is read, so that the definition can override the model.
void StoredParams(const PhysicsModelBody& body, ModelBodyParams& params)
{
    const PhysicsModelBodyParams& stored = body.params;
    if (stored.stored & PhysicsModelBodyParams::ROT_DRAG)
        params.rotDrag = stored.rotDrag;
    if (stored.stored & PhysicsModelBodyParams::DAMPING)
        params.damping = stored.damping;
    if (stored.stored & PhysicsModelBodyParams::ROT_DAMPING)
        params.rotDamping = stored.rotDamping;
    if (stored.stored & PhysicsModelBodyParams::MASS)
        params.mass = stored.mass;
}

void BodyLevelParams(const ScriptDict& definition, const PhysicsModelBody& body, ModelBodyParams& params,
                     ScriptDict& bodyTable)
{
    // Runs last, so the table named after the body overrides the top level of the definition. The
    // table is also handed back, because BuildModelActor looks for the shape tables in it.
    if (BodyTable(definition, body.name, bodyTable))
        PhysicsShared::ReadModelBodyParams(bodyTable, params);
}

} // namespace physics_build

void PhysicsShared::SetGameMaterialLookup(IGameMaterialLookup* lookup)
{
    s_materials = lookup;
}

bool PhysicsShared::FindGameMaterial(const char* name, u16& index)
{
    return physics_build::FindGameMaterial(name, index);
}

// Returns true only when out was written. A missing, non-finite or out-of-range mass leaves the
// earlier value in place, and only the out-of-range one is logged.
bool PhysicsShared::ReadMass(const ScriptDict& def, const char* key, float& out)
{
    float v = 0.0f;
    if (!def.IsValid() || !key || def.GetType(key) == ScriptValueType::Null || !def.GetFloat(key, v) ||
        !std::isfinite(v))
        return false;
    // The range applies to positive masses only: zero and negative values are stored as they are.
    if (v > 0.0f && !(v >= PHYSICS_BLOB_MIN_MASS && v <= PHYSICS_BLOB_MAX_MASS)) {
        ZEL_LOG_ERROR("Specified invalid mass '%s = %g' (allowed %g .. %g kg)!", key, double(v),
                      double(PHYSICS_BLOB_MIN_MASS), double(PHYSICS_BLOB_MAX_MASS));
        return false;
    }
    out = v;
    return true;
}

void PhysicsShared::ReadBodyParams(const ScriptDict& def, PhysicsBodyParams& params)
{
    // Starts from the defaults even for an invalid table, so values left in params from an earlier
    // read do not survive. ReadModelBodyParams, in contrast, keeps them.
    params = PhysicsBodyParams();
    if (!def.IsValid())
        return;
    const char* name = nullptr;
    if (def.GetString("material", name)) {
        u16 index = 0;
        if (physics_build::FindGameMaterial(name, index))
            params.materialIndex = index;
        else
            ZEL_LOG_ERROR("Specified invalid material name 'material = %s'!", name ? name : "");
    }
    PhysicsShared::ReadMass(def, "mass", params.mass);
    ReadFloat(def, "rot_drag", params.rotDrag);
    ReadFloat(def, "damping", params.damping);
    ReadFloat(def, "rot_damping", params.rotDamping);
    ReadMassKeys(def, params.hasMassPose, params.massPose, params.hasInertia, params.inertia);
}

void PhysicsShared::ReadModelBodyParams(const ScriptDict& def, ModelBodyParams& params)
{
    if (!def.IsValid())
        return;
    // Missing keys keep the value of the earlier layer, which makes repeated calls stack. With
    // damping 0.1 stored in the model, 0.2 in the definition and 0.5 in the body's table, the body
    // gets 0.5; without that last key it gets 0.2.
    ReadFloat(def, "rot_drag", params.rotDrag);
    ReadFloat(def, "damping", params.damping);
    ReadFloat(def, "rot_damping", params.rotDamping);
    PhysicsShared::ReadMass(def, "mass", params.mass);
    ReadFloat(def, "break_force", params.breakForce);
    ReadFloat(def, "break_torque", params.breakTorque);
    // Mass keys stack as well: a centre from the definition and an orientation from the body's
    // table combine into one pose.
    ReadMassKeys(def, params.hasMassPose, params.massPose, params.hasInertia, params.inertia);
    const char* name = nullptr;
    if (def.GetString("material", name)) {
        u16 index = 0;
        if (physics_build::FindGameMaterial(name, index))
            params.materialIndex = index;
        else
            ZEL_LOG_ERROR("Specified invalid material 'material = %s'!", name ? name : "");
    }
}

namespace {

// Shared tail of the box and sphere creators. They fill in the shape's type, size and local pose;
// the material, groups, flags and body settings are added here, overwriting those fields of the
// shape.
PhysicsActor* CreatePrimitive(const PhysicsBodyParams* given, sdk::ShapeDesc& shape, const Matrix4& worldPose,
                              bool kinematic)
{
    // Null parameters mean a body with default settings.
    const PhysicsBodyParams defaults;
    const PhysicsBodyParams& p = given ? *given : defaults;
    // A body that is not collidable has collision disabled twice, here on the shape and below on
    // the actor.
    shape.flags = sdk::SF_POINT_CONTACT_FORCE | (p.collidable ? 0u : u32(sdk::SF_DISABLE_COLLISION));
    shape.group = p.shapeGroup;
    shape.materialIndex = p.materialIndex;
    shape.name = p.name;
    shape.density = 1.0f;
    shape.mass = -1.0f;
    shape.skinWidth = -1.0f;
    sdk::BodyDesc body;
    if (!physics_build::MakeBodyDesc(p.mass, p.damping, p.rotDamping, p.rotDrag, p.hasMassPose, p.massPose,
                                     p.hasInertia, p.inertia, true, body))
        return nullptr;
    // MakeBodyDesc resets the description, so this flag has to be added after it.
    if (kinematic)
        body.flags |= sdk::BF_KINEMATIC;
    sdk::ActorDesc a = ActorAt(worldPose);
    a.body = &body;
    a.group = p.actorGroup;
    a.flags = p.collidable ? 0u : u32(sdk::AF_DISABLE_COLLISION);
    sdk::Actor* actor = PhysicsWorld::CreateActor(a, shape);
    if (!actor)
        return nullptr;
    physics_build::ApplyMassPose(*actor, p.hasMassPose, p.hasInertia, p.massPose);
    return WrapNew(actor);
}

} // namespace

PhysicsActor* PhysicsShared::CreateBoxActor(const PhysicsBodyParams* params, const Vec3& halfExtents,
                                            const Matrix4& worldPose, const Matrix4* shapePose, bool kinematic)
{
    sdk::ShapeDesc shape;
    shape.type = sdk::SHAPE_BOX;
    // Half extents are copied unconverted as sizes, while the optional shape pose is converted
    // like any other pose.
    shape.dimensions = sdk::Vec3(halfExtents.x, halfExtents.y, halfExtents.z);
    if (shapePose)
        PhysicsWorld::MatrixToNx(*shapePose, shape.localPose);
    return CreatePrimitive(params, shape, worldPose, kinematic);
}

PhysicsActor* PhysicsShared::CreateSphereActor(const PhysicsBodyParams* params, const Vec3& centre, float radius,
                                               bool kinematic)
{
    sdk::ShapeDesc shape;
    shape.type = sdk::SHAPE_SPHERE;
    shape.radius = radius;
    // The centre becomes the actor's position and the shape stays at the actor's origin, so the
    // sphere turns about its own centre.
    return CreatePrimitive(params, shape, Matrix4::Translation(centre), kinematic);
}

PhysicsActor* PhysicsShared::CreatePlaneActor(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const sdk::Vec3 a = PhysicsWorld::ToSdk(p0), b = PhysicsWorld::ToSdk(p1), c = PhysicsWorld::ToSdk(p2);
    // The order of the points picks the side the plane faces: swapping p0 and p2 flips the normal.
    // In SDK coordinates a = (1,0,2), b = (0,0,2) and c = (0,1,2) give the normal (0,0,1) and,
    // below, d = 2.
    sdk::Vec3 n = (a - b).Cross(c - b);
    const float length = n.Length();
    if (length > 0.0f)
        n = n * (1.0f / length);
    sdk::ShapeDesc shape;
    shape.type = sdk::SHAPE_PLANE;
    shape.normal = n;
    shape.d = n.Dot(b);
    shape.group = 1;
    shape.materialIndex = 0;
    // No body is attached to this description, so the plane does not move.
    sdk::ActorDesc actor;
    return WrapNew(PhysicsWorld::CreateActor(actor, shape));
}

PhysicsActor* PhysicsShared::CreateSimpleDynamic(const PhysicsModel& model, const Matrix4& worldPose, bool kinematic,
                                                 const ScriptDict& definition)
{
    if (!SimpleModel(model))
        return nullptr;
    const PhysicsModelBody& body = model.bodies[0];
    // Stricter than the check in BuildModelActor, whose arrays may be larger than this limit.
    if (body.shapeCount > SIMPLE_DYNAMIC_MAX_SHAPES) {
        ZEL_LOG_ERROR("Invalid model! Too body many shapes!");
        return nullptr;
    }
    ModelBodyParams params;
    // The order of these reads sets the priority: values stored in the model, then the top level
    // of the definition, then the table named after the body. Moving one changes which value wins.
    physics_build::StoredParams(body, params);
    ReadModelBodyParams(definition, params);
    ScriptDict bodyTable;
    physics_build::BodyLevelParams(definition, body, params, bodyTable);
    sdk::Mat34 world;
    PhysicsWorld::MatrixToNx(worldPose, world);
    // The body's pose is relative to the model, so it is combined with the model's world pose to
    // place the actor.
    return WrapNew(physics_build::BuildModelActor(body, world * body.pose, kinematic, params, bodyTable, nullptr,
                                                  nullptr));
}

PhysicsActor* PhysicsShared::CreateSimpleDynamicWithShapes(const PhysicsModel& model, const Matrix4& worldPose,
                                                           const ScriptDict& definition, IShapeReceiver* receiver)
{
    PhysicsActor* actor = CreateSimpleDynamic(model, worldPose, false, definition);
    // The receiver is called only when the actor exists. The iterator is a local, so the receiver
    // must not keep a reference to it after returning.
    if (actor && receiver) {
        ShapeIterator it(*actor->actor);
        receiver->ReceiveShapes(it);
    }
    return actor;
}

PhysicsActor* PhysicsShared::CreateShapeBody(u32 index, const PhysicsModel& model, const Matrix4& worldPose,
                                             const ScriptDict& definition)
{
    if (!SimpleModel(model))
        return nullptr;
    const PhysicsModelBody& body = model.bodies[0];
    // This also covers an empty body, since every index is then out of range.
    if (index >= body.shapeCount || !body.shapes) {
        ZEL_LOG_ERROR("Invalid model shape!");
        return nullptr;
    }
    // A wheel takes its own path in BuildModelActor, with a fixed group and material, and is not
    // offered as a loose body.
    if (body.shapes[index].type == sdk::SHAPE_WHEEL) {
        ZEL_LOG_ERROR("Specified shape is wheel!");
        return nullptr;
    }
    ModelBodyParams params;
    physics_build::StoredParams(body, params);
    ReadModelBodyParams(definition, params);
    ScriptDict bodyTable;
    physics_build::BodyLevelParams(definition, body, params, bodyTable);
    // The shape sits at the given pose: the actor there, the shape at its origin.
    sdk::Mat34 world;
    PhysicsWorld::MatrixToNx(worldPose, world);
    // Replaces the shape's own local pose. The body's pose is left out too, so worldPose alone
    // decides where the shape appears.
    const sdk::Mat34 identity;
    return WrapNew(
        physics_build::BuildModelActor(body, world, false, params, bodyTable, &body.shapes[index], &identity));
}

sdk::ShapeDesc& PhysicsShared::MakeShapeDesc(const PhysicsModelShape& shape)
{
    // One slot per shape type, shared by all callers. The returned reference holds its content
    // until the next call for the same slot, so copy it if it has to last longer.
    static sdk::ShapeDesc s_descs[7];
    // Keeps the index inside the array for a type above the last known one.
    const u32 type = shape.type <= sdk::SHAPE_MESH ? shape.type : u32(sdk::SHAPE_BOX);
    sdk::ShapeDesc& d = s_descs[type];
    // Resets the slot, so a radius or mesh from the previous shape in it does not leak into this
    // one.
    d = sdk::ShapeDesc();
    d.type = sdk::ShapeType(shape.type);
    switch (shape.type) {
    case sdk::SHAPE_SPHERE:
    // A wheel reads its radius from the first dimension just as a sphere does.
    case sdk::SHAPE_WHEEL:
        d.radius = shape.dimensions[0];
        break;
    case sdk::SHAPE_BOX:
        d.dimensions = sdk::Vec3(shape.dimensions[0], shape.dimensions[1], shape.dimensions[2]);
        break;
    case sdk::SHAPE_CAPSULE:
        d.radius = shape.dimensions[0];
        d.height = shape.dimensions[1];
        break;
    case sdk::SHAPE_CONVEX:
        d.convexMesh = shape.convexMesh;
        break;
    case sdk::SHAPE_MESH:
        d.triangleMesh = shape.triangleMesh;
        break;
    default:
        break;
    }
    d.localPose = shape.localPose;
    d.name = shape.name;
    return d;
}

// Takes a body out of play without releasing it: the wrapper and the SDK actor both stay valid.
// Shapes move to group 14, collision and gravity go off, and the listeners are dropped so that
// they are no longer reached through this wrapper.
void PhysicsShared::DetachBody(PhysicsActor* w)
{
    if (!w || !w->actor)
        return;
    PhysicsActor::SetShapesGroup(w, 14);
    w->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    // Gravity and waking belong to the body part of an actor, which a static actor does not have.
    if (w->actor->IsDynamic())
        w->actor->RaiseBodyFlag(sdk::BF_DISABLE_GRAVITY);
    w->triggerListener = nullptr;
    w->contactListener = nullptr;
    if (w->actor->IsDynamic())
        w->actor->WakeUp(0.4f);
}

void PhysicsShared::SaveActorState(PhysicsActor* w, NetDeltaContext& ctx)
{
    if (!w)
        return;
    // The chain stops at the first failed write. Its order, position, rotation, fixed flag, linear
    // then angular velocity, must match the reads in LoadActorState.
    ctx.WriteVec3(w->pose.GetTranslation()) && ctx.WriteQuat(w->pose.ToQuaternion()) &&
        ctx.WriteBool(w->IsStaticOrKinematic()) && ctx.WriteVec3(w->GetLinearVelocity()) &&
        ctx.WriteVec3(w->GetAngularVelocity());
}

bool PhysicsShared::LoadActorState(PhysicsActor* w, NetDeltaContext& ctx, float t)
{
    Vec3 position, linear, angular;
    Quaternion rotation;
    bool fixed = false;
    // All five values are read before the actor is looked at, so a null wrapper still moves the
    // stream past this state. False means a failed read, not a state that was left unapplied.
    if (!(ctx.ReadVec3(position) && ctx.ReadQuat(rotation) && ctx.ReadBool(fixed) && ctx.ReadVec3(linear) &&
          ctx.ReadVec3(angular)))
        return false;
    // Written as a negated comparison so that a NaN t is caught too, along with zero and negative
    // ones.
    if (!w || !w->actor || !(t > 0.0f))
        return true;
    const Vec3 from = w->pose.GetTranslation();
    // From t = 1 on the received value is taken exactly, without rounding or overshoot. Below that
    // it is a blend: from 10 towards 20 with t = 0.25 gives 12.5.
    const Vec3 p = t >= 1.0f ? position : from + (position - from) * t;
    const Quaternion q = Quaternion::SlerpClamped(w->pose.ToQuaternion(), rotation.GetNormalized(), t);
    Matrix4 pose = q.ToMatrix();
    pose.SetTranslation(p);
    // The local actor's own state decides here, not the received flag. Such actors are moved to
    // the pose and get no velocities.
    if (w->IsStaticOrKinematic()) {
        w->MoveKinematic(pose);
        return true;
    }
    PhysicsActor::SetGlobalPose(w->actor, pose);
    // The cached pose is kept in step with the SDK actor, because the next call blends from it and
    // SaveActorState writes it.
    w->pose = pose;
    // Both current velocities are read before either is set, so each blend starts from the value
    // before this update.
    const Vec3 v0 = w->GetLinearVelocity(), w0 = w->GetAngularVelocity();
    w->SetLinearVelocity(t >= 1.0f ? linear : v0 + (linear - v0) * t);
    w->SetAngularVelocity(t >= 1.0f ? angular : w0 + (angular - w0) * t);
    return true;
}

} // namespace zel
