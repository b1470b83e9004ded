/*
 * Drives the wheels of a physics body: it configures them from a definition table, reads their
 * contact state back and turns it into sounds, down force and bone poses. Spawn keeps the
 * definition, then CreateBody has CreateWheelShapes fill the wheel records before AttachBody turns
 * the collected sums into averages. On Update the records are refreshed first, since the
 * suspension sound, the rolling sound and the wheel bones work from them. DestroyPhysics empties
 * the records and sums again. Breaking into parts, exploding with a blast wave, and saving and
 * restoring the wheel bones are handled here too.
 */
#include "game/vehicles/Wheeled.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <new>
#include <string_view>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/BreakablePrecache.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "game/weapons/BlastWave.h"
#include "platform/physics/SdkActor.h"
#include "script/ScriptTable.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// 1 / 3.6. Definitions give speeds in km/h while the body's velocity is compared in m/s, so 100
// becomes 27.78.
constexpr float KMH_TO_MS = 0.2777778f;
// Share of the suspension travel that must be taken up between two refreshes to count as a hard
// hit: with a travel of 0.2 that is 0.09.
constexpr float HARD_HIT_GROWTH = 0.45f;
// Smallest upward part of the contact normal for a hard hit. 0.7 admits ground tilted up to about
// 45 degrees, so bumping into a wall makes no suspension sound.
constexpr float HARD_HIT_UP = 0.7f;
constexpr float SKID_SLIP = 0.15f;
constexpr float SKID_IMPULSE = 0.06f;
// Axle speeds in radians per second. Below the minimum the rolling sound stops; both values also
// bound the speed that sets its pitch.
constexpr float ROLLING_MIN_SPEED = 4.712389f; // 3 pi / 2
constexpr float ROLLING_MAX_SPEED = 94.2478f;  // 30 pi
constexpr float COS_ONE_DEGREE = 0.9998477f;
constexpr float MAX_ANGULAR_VELOCITY = 1.5708f;
constexpr u16 TRAFFIC_GROUP = 4;
constexpr u16 VEHICLE_GROUP = 5;
constexpr u16 WHEELED_ACTOR_GROUP = 1;
constexpr u32 SMOOTH_IMPULSE = 3; // the layer's force mode
constexpr const char* SUSPENSION_SOUND = "suspension_hit";

// a x b for matrices whose last column is (0, 0, 0, 1): rows are axes, row 3 the origin.
Matrix4 AffineMultiply(const Matrix4& a, const Matrix4& b)
{
    const float* x = a.m;
    const float* y = b.m;
    // Points are row vectors in this layout, so the result applies a first and then b. The origin
    // of a is turned by b's axes and then moved by b's origin.
    return Matrix4(x[0] * y[0] + x[1] * y[4] + x[2] * y[8], x[0] * y[1] + x[1] * y[5] + x[2] * y[9],
                   x[0] * y[2] + x[1] * y[6] + x[2] * y[10], 0.0f,
                   x[4] * y[0] + x[5] * y[4] + x[6] * y[8], x[4] * y[1] + x[5] * y[5] + x[6] * y[9],
                   x[4] * y[2] + x[5] * y[6] + x[6] * y[10], 0.0f,
                   x[8] * y[0] + x[9] * y[4] + x[10] * y[8], x[8] * y[1] + x[9] * y[5] + x[10] * y[9],
                   x[8] * y[2] + x[9] * y[6] + x[10] * y[10], 0.0f,
                   x[12] * y[0] + x[13] * y[4] + x[14] * y[8] + y[12], x[12] * y[1] + x[13] * y[5] + x[14] * y[9] + y[13],
                   x[12] * y[2] + x[13] * y[6] + x[14] * y[10] + y[14], 1.0f);
}

int Script_EnableSuspensionSound(IScriptCall& call)
{
    auto* e = static_cast<Wheeled*>(call.GetObject(0, &Wheeled::s_classDesc));
    const bool on = call.GetBool(1);
    // An object that does not resolve to a Wheeled leaves the call without effect; nothing is
    // returned to the script in either case.
    if (e)
        e->EnableSuspensionSound(on);
    return 0;
}

const ScriptMethodRecord WHEELED_METHODS[] = {
    {"EnableSuspensionSound", &Script_EnableSuspensionSound, "void", "bool enable",
     "enable/disable suspesion sound"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo WHEELED_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Wheeled, m_traffic, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "traffic"),
};

// The type is checked before the read, so a value of another script type yields the fallback
// instead of being converted. Infinite and NaN values yield it too, which keeps them out of the
// physics setup.
float ReadFloat(const ScriptDict& t, const char* key, float fallback)
{
    float v = fallback;
    if (t.GetType(key) == ScriptValueType::Float && t.GetFloat(key, v) && std::isfinite(v))
        return v;
    return fallback;
}

bool ReadBool(const ScriptDict& t, const char* key, bool fallback)
{
    bool v = fallback;
    if (t.GetType(key) == ScriptValueType::Bool && t.GetBool(key, v))
        return v;
    return fallback;
}

// A missing key leaves the field as it was, so the caller's current curve serves as the default.
// Stiffness is not read. The longest key built here has 36 characters and fits the buffer.
void ReadCurve(const ScriptDict& t, const char* prefix, TireCurve& c)
{
    char key[64];
    std::snprintf(key, sizeof(key), "%sextremum_slip", prefix);
    c.extremumSlip = ReadFloat(t, key, c.extremumSlip);
    std::snprintf(key, sizeof(key), "%sextremum_value", prefix);
    c.extremumValue = ReadFloat(t, key, c.extremumValue);
    std::snprintf(key, sizeof(key), "%sasymptote_slip", prefix);
    c.asymptoteSlip = ReadFloat(t, key, c.asymptoteSlip);
    std::snprintf(key, sizeof(key), "%sasymptote_value", prefix);
    c.asymptoteValue = ReadFloat(t, key, c.asymptoteValue);
}

// Reads exactly n finite numbers separated by spaces.
bool ParseFloats(const char* text, float* out, int n)
{
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        // strtof leaves end at the start when it finds no number, which catches text with too few
        // values. Numbers parsed before a failure are already in out, so callers must ignore it
        // when false comes back.
        if (end == p || !std::isfinite(v))
            return false;
        out[i] = v;
        p = end;
    }
    // Trailing blanks are accepted, anything else is not: with n = 3, "1 2 3 " passes and "1 2 3
    // 4" fails.
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\0';
}

// Climbs from the entity through its parents, so a trailer parented to the player's vehicle also
// counts. The limit of 64 steps ends the walk even if the parent chain should loop.
bool IsLocalPlayerHierarchy(const BaseEntity* e)
{
    const BaseEntity* player = GetGameHooks().GetLocalPlayerVehicle();
    if (!player)
        return false;
    u32 steps = 0;
    for (const BaseEntity* p = e; p && steps < 64; p = p->GetParent(), ++steps)
        if (p == player)
            return true;
    return false;
}

zelUnk* CreateWheeledObject()
{
    // Only ever the base of vehicles and trailers.
    return nullptr;
}

} // namespace

ClassDesc Wheeled::s_classDesc = {"Wheeled", sizeof(Wheeled), &CreateWheeledObject, &zelUnk::Destroy,
                                  &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, WHEELED_METHODS};

const MemberList Wheeled::s_members = {WHEELED_MEMBERS, sizeof(WHEELED_MEMBERS) / sizeof(WHEELED_MEMBERS[0]),
                                       "Wheeled", &AnimatedEntity::s_members};

// Fails when the definition itself cannot be precached. Breakable parts are an extra: if the
// definition cannot be looked up afterwards, the result is still true.
bool PrecacheWheeledDef(const char* name)
{
    if (!PrecacheDef(name))
        return false;
    if (const EntityDef* def = EntityDefs::Get() ? EntityDefs::Get()->FindDef(name) : nullptr)
        PrecacheBreakableParts(def->table);
    return true;
}

TireFriction::TireFriction()
{
    longitudinal = {0.3f, 3.0f, 1.0f, 1.5f, WHEELED_TIRE_STIFFNESS};
    lateral = {0.4f, 5.0f, 1.0f, 0.02f, WHEELED_TIRE_STIFFNESS};
    // Steered wheels start with the same curves as the others, so a definition without steerable
    // keys gives both kinds equal grip.
    steerLongitudinal = longitudinal;
    steerLateral = lateral;
}

// The steered curves are derived from the plain ones just read, so the order of the steps matters.
// The multiplier scales the lateral values only, and explicit steerable keys come last and win
// unscaled. With a lateral extremum value of 5 and a multiplier of 1.2, steered wheels get 6; a
// steerable_lateral_extremum_value of 7 gives 7.
void TireFriction::Read(const ScriptDict& t)
{
    if (!t.IsValid())
        return;
    const float multiplier = ReadFloat(t, "steerable_multiplier", 1.0f);
    ReadCurve(t, "longitudal_", longitudinal);
    ReadCurve(t, "lateral_", lateral);
    steerLongitudinal = longitudinal;
    steerLateral = lateral;
    steerLateral.extremumValue *= multiplier;
    steerLateral.asymptoteValue *= multiplier;
    ReadCurve(t, "steerable_longitudal_", steerLongitudinal);
    ReadCurve(t, "steerable_lateral_", steerLateral);
}

Wheeled::Wheeled()
{
    if (GameMaterialManager* materials = GameMaterialManager::Get())
        m_groundMaterial = materials->FindMaterial(GAME_MATERIAL_DEFAULT);
}

Wheeled::~Wheeled()
{
    // The wheels' skid marks and smoke end in Remove and DestroyPhysics (RemoveSmoke),
    // while the scene still stands.
    m_rollingSound.Stop();
}

const MemberList* Wheeled::GetMembers() const
{
    return &s_members;
}

// Gives an empty string in place of null, so the result can go straight into the log formats.
const char* Wheeled::DefName() const
{
    const char* name = GetDefName();
    return name ? name : "";
}

void Wheeled::Spawn(const ScriptDict& def)
{
    AnimatedEntity::Spawn(def);
    // Kept because CreateWheelShapes and Save look up the wheel tables long after the spawn.
    m_definition = def;
    m_downForce = ReadFloat(def, "down_force", 100.0f);
    const float speed = ReadFloat(def, "down_force_velocity", 100.0f) * KMH_TO_MS;
    // Stored squared, with its reciprocal, so that DownForce needs neither a square root nor a
    // division. The default of 100 km/h gives about 771.6.
    m_downForceSpeedSq = speed * speed;
    // A zero speed keeps the reciprocal: the force then stays off (the speed clamp is 0).
    if (m_downForceSpeedSq != 0.0f)
        m_downForceSpeedSqInv = 1.0f / m_downForceSpeedSq;
    // Still relative to the centre of mass here; AttachBody adds the body's local mass position
    // once there is a body to ask.
    m_downForcePoint = Vec3(0.0f, -ReadFloat(def, "down_force_offset", 1.0f), 0.0f);
    m_traffic = ReadBool(def, "traffic", true);
}

void Wheeled::Precache()
{
    AnimatedEntity::Precache();
    // The container precaches before the spawn: the definition is not kept yet.
    if (const EntityDef* def = GetDef()) {
        PrecacheBreakableParts(def->table);
        const char* effect = nullptr;
        if (def->table.GetType("blow_effect") == ScriptValueType::String && def->table.GetString("blow_effect", effect) &&
            effect && *effect)
            effects::LoadEffect(effect);
    }
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PrecacheScript(SUSPENSION_SOUND);
}

// Spawns the parts listed in broken_defs at the entity's pose and hands back the first one that
// spawned, or null if there was none. The entity's motion is read up front and passed on, so the
// pieces fly on as the whole was moving. A part that fails to spawn is skipped and the rest still
// appear.
BaseEntity* Wheeled::SpawnBrokenParts(Wheeled* entity)
{
    EntityContainer* container = EntityContainer::Get();
    const EntityDef* def = entity ? entity->GetDef() : nullptr;
    if (!container || !def)
        return nullptr;
    const ScriptDict& t = def->table;
    const bool becomeDebris = ReadBool(t, "become_debris", false);
    const bool debrisCollision = ReadBool(t, "debris_collision", true);
    const float removeTime = ReadFloat(t, "debris_remove_time", -1.0f);
    ScriptDict parts;
    if (t.GetType("broken_defs") != ScriptValueType::Table || !t.GetDict("broken_defs", parts))
        return nullptr;
    const Matrix4 world = entity->GetWorldMatrix();
    const Vec3 velocity = entity->GetLinearVelocity();
    const Vec3 spin = entity->GetAngularVelocity();
    // Without a body the entity's origin stands in for the centre of mass.
    const Vec3 centre = entity->m_actor ? entity->m_actor->GetMassGlobalPosition() : world.GetTranslation();
    BaseEntity* first = nullptr;
    const int n = std::min(parts.GetLength(), BREAKABLE_MAX_PARTS);
    for (int i = 0; i < n; ++i) {
        ScriptDict part;
        if (!parts.GetDictByIndex(i, part))
            continue;
        BaseEntity* e = SpawnBrokenPart(*container, part, world);
        if (!e)
            continue;
        // The part's own setting wins; become_debris of the whole entity is just its default.
        const bool forceDebris = ReadBool(part, "force_debris", becomeDebris);
        const bool obstacle = ReadBool(part, "obstacle", false);
        // Must come before the velocity and group changes below, which need the part's actor.
        e->CreatePhysics();
        if (forceDebris)
            AutoFadeRemoveList::Add(e, 1.0f, removeTime);
        if (PhysicsActor* body = e->m_actor; body && body->IsDynamic()) {
            const Vec3 arm = body->GetMassGlobalPosition() - centre;
            // Velocity of a point on a turning rigid body: the linear part plus spin x arm. With a
            // spin of 2 rad/s about y, a part 1 m out along x gains 2 m/s sideways.
            body->SetLinearVelocity(velocity + spin.Cross(arm));
        }
        if (e->m_actor) {
            // Switched-off debris collision takes precedence: the obstacle setting of a part is
            // looked at only when debris may collide.
            if (!debrisCollision) {
                PhysicsActor::SetShapesGroupKeepGroup2(e->m_actor, WHEELED_DEBRIS_GROUP);
            } else if (obstacle) {
                PhysicsActor::SetShapesGroup(e->m_actor, WHEELED_OBSTACLE_GROUP);
                e->SetFlags(ENTITY_DEAD);
            }
        }
        if (!first)
            first = e;
    }
    return first;
}

// Spawns the effect and then the blast wave, each optional in the definition. A missing
// explosion_blast_wave table ends quietly after the effect, whereas a table without a usable def
// name is logged as an error.
void Wheeled::Blow(Wheeled* entity)
{
    const EntityDef* def = entity ? entity->GetDef() : nullptr;
    if (!def)
        return;
    const ScriptDict& t = def->table;
    const char* entityName = entity->GetName() ? entity->GetName() : "";
    const char* defName = entity->DefName();
    const Matrix4 world = entity->GetWorldMatrix();
    const char* effect = nullptr;
    // The effect gets the entity's position but not its rotation, so it stands upright even when
    // the vehicle lies on its roof.
    if (t.GetType("blow_effect") == ScriptValueType::String && t.GetString("blow_effect", effect) && effect &&
        *effect)
        effects::SpawnEffect(effect, Matrix4::Translation(world.GetTranslation()));
    ScriptDict blast;
    if (t.GetType("explosion_blast_wave") != ScriptValueType::Table || !t.GetDict("explosion_blast_wave", blast))
        return;
    const char* blastName = nullptr;
    if (blast.GetType("def") != ScriptValueType::String || !blast.GetString("def", blastName) || !blastName ||
        !*blastName) {
        ZEL_LOG_ERROR("%s: Cannot spawn explosion blastwave: no def name! ( entity def %s )", entityName, defName);
        return;
    }
    const FixedPath blastDef(blastName);
    BlastWave* b = SpawnBlastWave(blastDef.CStr());
    if (!b) {
        ZEL_LOG_ERROR("%s: Cannot spawn explosion blastwave: %s: %s", entityName, defName, blastDef.CStr());
        return;
    }
    b->SetFlags(ENTITY_ATTACHED_PART);
    // The entity's own pose is the fallback when neither a position nor a valid joint is given.
    Matrix4 m = world;
    const char* posText = nullptr;
    const char* joint = nullptr;
    Vec3 pos;
    // pos is an offset in the entity's space and beats joint. Text that does not hold three
    // numbers is passed over and the joint is tried instead.
    if (blast.GetType("pos") == ScriptValueType::String && blast.GetString("pos", posText) && posText &&
        std::sscanf(posText, "%f %f %f", &pos.x, &pos.y, &pos.z) == 3) {
        m.SetTranslation(world.TransformPoint(pos));
    } else if (blast.GetType("joint") == ScriptValueType::String && blast.GetString("joint", joint)) {
        // Bones are searched only when there is a model and a name; otherwise -1 leads to the
        // warning below and the blast stays at the entity.
        const int bone = joint && entity->GetModelData() ? entity->FindBone(joint) : -1;
        if (bone >= 0) {
            m = entity->GetBoneMatrix(bone);
        } else {
            const RenderModel* model = entity->GetModelData();
            ZEL_LOG_WARNING("%s: Invalid joint name '%s' for 'explosion_blast_wave'! ( entity def %s, model %s )",
                            entityName, joint ? joint : "NULL", defName, model ? model->GetName() : "");
        }
    }
    b->SetWorldMatrix(m);
    // The blast wave takes the surface material of the first shape, so the shape count is checked
    // before indexing.
    if (entity->m_actor && entity->m_actor->actor && entity->m_actor->actor->GetShapeCount() > 0)
        b->m_surfaceMaterial = entity->m_actor->actor->GetShapes()[0]->GetMaterial();
    b->SetOwner(entity, true);
}

// Fails with a logged error when there is no model, no collision model, or the actor cannot be
// created. Unknown wheels do not make it fail; CreateWheelShapes skips those.
bool Wheeled::CreateBody()
{
    RenderModel* model = GetModelData();
    const PhysicsModel* collision = model ? model->GetCollisionModel() : nullptr;
    PhysicsActor* actor =
        collision ? PhysicsShared::CreateSimpleDynamicWithShapes(*collision, GetWorldMatrix(), m_physicsDef, nullptr)
                  : nullptr;
    if (!actor) {
        ZEL_LOG_ERROR("%s: Failed to initialize collision for entity def '%s'", GetName() ? GetName() : "",
                      DefName());
        return false;
    }
    // Has to run before AttachBody, which divides the radius and mass sums gathered here by the
    // number of driving wheels.
    CreateWheelShapes(actor);
    return AttachBody(actor);
}

bool Wheeled::AttachBody(PhysicsActor* actor)
{
    if (!actor)
        return false;
    AttachPhysicsActor(this, actor);
    // CreateWheelShapes left sums in these two fields; they become averages here. Driving wheels
    // with radii 0.4 and 0.5 give 0.45. The test keeps a body without driving wheels from dividing
    // by zero.
    if (m_drivingCount > 0) {
        m_drivingRadius /= float(m_drivingCount);
        m_drivingWheelMass /= float(m_drivingCount);
    }
    WheeledBody::SetActorGroup(actor, WHEELED_ACTOR_GROUP);
    PhysicsActor::ReplaceShapesGroup(actor, 0, m_traffic ? TRAFFIC_GROUP : VEHICLE_GROUP);
    WheeledBody::SetMaxAngularVelocity(actor, MAX_ANGULAR_VELOCITY);
    m_downForcePoint = m_downForcePoint + actor->GetMassLocalPosition();
    return true;
}

// Matches the actor's wheel shapes by name with the wheels table and makes one record per match.
// Shapes without an entry or a physics table are skipped and keep their setup, so a record's index
// can differ from its shape's index.
void Wheeled::CreateWheelShapes(PhysicsActor* actor)
{
    TireFriction friction;
    ScriptDict table;
    if (m_definition.GetType("tire_friction") == ScriptValueType::Table &&
        m_definition.GetDict("tire_friction", table))
        friction.Read(table);
    ScriptDict wheels;
    if (m_definition.GetType("wheels") != ScriptValueType::Table || !m_definition.GetDict("wheels", wheels)) {
        ZEL_LOG_INFO("'%s': table 'wheels' not found or invalid.", DefName());
        return;
    }
    const bool client = GetGameHooks().IsClient();
    const u32 shapes = PhysicsWheel::CountOf(actor);
    if (shapes > WHEELED_MAX_WHEELS)
        ZEL_LOG_WARNING("'%s': %u wheel shapes, the first %u are used", DefName(), shapes, WHEELED_MAX_WHEELS);
    const Matrix4 toBody = GetWorldMatrix().InverseAffine();
    // Two limits apply: the shapes present and the free records. Skipped shapes use up no record.
    for (u32 i = 0; i < shapes && m_wheelCount < WHEELED_MAX_WHEELS; ++i) {
        PhysicsWheel wheel = PhysicsWheel::Of(actor, i);
        ScriptDict entry, physics;
        if (wheels.GetType(wheel.GetName()) != ScriptValueType::Table || !wheels.GetDict(wheel.GetName(), entry)) {
            ZEL_LOG_INFO("Table '%s.wheels.%s' not found!", DefName(), wheel.GetName());
            continue;
        }
        if (entry.GetType("physics") != ScriptValueType::Table || !entry.GetDict("physics", physics)) {
            ZEL_LOG_INFO("Table '%s.wheels.%s.physics' not found!", DefName(), wheel.GetName());
            continue;
        }
        WheelSetup setup = wheel.GetSetup();
        // On a client the axle speed is supplied from outside instead of being worked out by the
        // wheel; SetAxleSpeedsFromServer switches the same flag later.
        if (client)
            setup.flags |= WHEEL_AXLE_SPEED_OVERRIDE;
        float mass = 0.0f;
        PhysicsShared::ReadMass(physics, "mass", mass);
        // The wheel wants the reciprocal: a mass of 20 gives 0.05. A missing or non-positive mass
        // gives 0 rather than a division by zero.
        setup.inverseWheelMass = mass > 0.0f ? 1.0f / mass : 0.0f;
        setup.travel = ReadFloat(physics, "susp_travel", 0.0f);
        setup.spring = ReadFloat(physics, "susp_spring", 0.0f);
        setup.damper = ReadFloat(physics, "susp_damper", 0.0f);
        setup.target = ReadFloat(physics, "susp_target_value", 0.0f);

        // The layer refuses a negative or endless travel and keeps its own: the record
        // holds what the wheel will use, so that every offset stays within [-travel, 0].
        if (!(setup.travel >= 0.0f) || !std::isfinite(setup.travel))
            setup.travel = wheel.GetSetup().travel;
        // The record is claimed only now, after both tables were found, so m_wheelCount counts
        // configured wheels. It is reset first because it may hold values from an earlier body.
        WheelRecord& r = m_wheels[m_wheelCount++];
        r = WheelRecord();
        r.wheel = wheel;
        r.travel = setup.travel;
        r.localPose = wheel.GetLocalPose();
        r.radius = wheel.GetRadius();
        r.globalPose = wheel.GetGlobalPose();
        // Offsets run from -travel, with the wheel hanging free, to 0, fully pressed in. A new
        // wheel starts hanging.
        r.suspensionOffset = -r.travel;
        r.skidMarkWidth = ReadFloat(entry, "skidmark_width", 0.5f);
        r.skidMarkOffset = ReadFloat(entry, "skidmark_offset", 0.0f);

        const bool steerable = ReadBool(entry, "steerable", false);
        if (steerable) {
            r.flags |= WHEEL_STEERABLE;
            ++m_steerableCount;
        }
        setup.longitudinal = steerable ? friction.steerLongitudinal : friction.longitudinal;
        setup.lateral = steerable ? friction.steerLateral : friction.lateral;
        // Every curve grips alike: a stiffness of 0 would leave a wheel without grip.
        setup.longitudinal.stiffness = WHEELED_TIRE_STIFFNESS;
        setup.lateral.stiffness = WHEELED_TIRE_STIFFNESS;
        if (ReadBool(entry, "driving", false)) {
            r.flags |= WHEEL_DRIVING;
            m_drivingRadius += r.radius;
            // The definition's mass: the shape's own value is replaced below.
            m_drivingWheelMass += mass;
            ++m_drivingCount;
        }
        const char* joint = nullptr;
        if (entry.GetType("joint_name") == ScriptValueType::String && entry.GetString("joint_name", joint)) {
            const int bone = FindBone(joint);
            if (bone >= 0) {
                r.bone = bone;
                const Vec3 bonePos = toBody.TransformPoint(GetBoneMatrix(bone).GetTranslation());
                const float height = (bonePos - r.localPose.GetTranslation()).Dot(r.localPose.GetRow(1)) + r.radius;
                r.suspensionOffset = std::clamp(height, -r.travel, 0.0f);
            } else {
                ZEL_LOG_INFO("joint %s for wheel %s not found!", joint, wheel.GetName());
            }
        }
        // Taken after the choice between steered and plain curves, so these are the grip values
        // this wheel really starts with.
        r.baseLongExtremum = setup.longitudinal.extremumValue;
        r.baseLongAsymptote = setup.longitudinal.asymptoteValue;
        r.baseLatExtremum = setup.lateral.extremumValue;
        r.baseLatAsymptote = setup.lateral.asymptoteValue;
        // Written back in one go at the end; the changes above only touched a local copy.
        wheel.SetSetup(setup);
    }
}

// Stores one wheel's state and adds it to the shared totals. RefreshWheels must zero those totals
// beforehand and average them afterwards, or they would grow from frame to frame. The hard-hit
// counters are different: UpdateSuspensionSound clears them.
void Wheeled::ApplyWheelState(u32 index, const WheelState& s, float axleSpeed, float steerAngle,
                              const Matrix4& globalPose, float inverseMass)
{
    WheelRecord& r = m_wheels[index];
    // RefreshWheels passes the record's own state, which needs no copying onto itself.
    if (&r.state != &s)
        r.state = s;
    r.contact = s.contact;
    if (s.contact) {
        ++m_contactCount;
        r.contactVelocity = m_actor ? m_actor->GetPointVelocity(s.point) : Vec3(0.0f, 0.0f, 0.0f);
    }
    r.axleSpeed = axleSpeed;
    r.steerAngle = steerAngle;
    r.globalPose = globalPose;
    if (r.flags & WHEEL_DRIVING)
        m_drivingAxleSpeed += axleSpeed;
    m_axleSpeedSum += axleSpeed;
    if (r.flags & WHEEL_STEERABLE)
        m_steerAngle += steerAngle;

    // The last result is saved before it is overwritten, so the start and end of a skid can be
    // told apart.
    r.wasSkidding = r.skidding;
    // Sideways impulse is scaled by the inverse body mass, which makes the limit independent of
    // weight. For a body of 1500, an impulse of 120 gives 0.08 and counts as a skid, while 60
    // gives 0.04 and does not. A wheel in the air does not skid.
    r.skidding = s.contact && (std::fabs(s.longitudinalSlip) > SKID_SLIP ||
                               std::fabs(s.lateralImpulse * inverseMass) > SKID_IMPULSE);

    const float previous = r.suspensionOffset;
    if (s.contact) {
        // Height of the contact point along the wheel's up axis, raised by the radius. With radius
        // 0.35 and travel 0.2, a contact 0.45 below the origin gives -0.1, half pressed in; one
        // 0.3 below gives 0.05 and is clamped to 0.
        const float offset = (s.point - globalPose.GetTranslation()).Dot(globalPose.GetRow(1)) + r.radius;
        r.suspensionOffset = std::isfinite(offset) ? std::clamp(offset, -r.travel, 0.0f) : -r.travel;
    } else {
        r.suspensionOffset = -r.travel;
    }
    const float growth = r.suspensionOffset - previous;
    // Growth is measured per refresh, not per second. With a travel of 0.2, going from -0.2 to
    // -0.1 is 0.1, above the limit of 0.09, so it counts and is recorded as 0.5 of the travel. The
    // travel test also prevents a division by zero.
    if (s.contact && r.travel > 0.0f && growth > HARD_HIT_GROWTH * r.travel && s.normal.y > HARD_HIT_UP) {
        ++m_hitCount;
        m_largestHit = std::max(m_largestHit, growth / r.travel);
    }
}

// Rebuilds the per-frame totals from the physics wheels. Without an actor it returns early and the
// old values stay.
void Wheeled::RefreshWheels()
{
    if (!m_actor)
        return;
    m_drivingAxleSpeed = 0.0f;
    m_axleSpeedSum = 0.0f;
    m_steerAngle = 0.0f;
    m_contactCount = 0;
    const float inverseMass = WheeledBody::GetInverseMass(m_actor);
    // The shapes' world poses from the body's pose of this frame (kept by the step).
    const Matrix4& body = m_actor->pose;
    for (u32 i = 0; i < m_wheelCount; ++i) {
        WheelRecord& r = m_wheels[i];
        r.wheel.GetState(r.state);
        ApplyWheelState(i, r.state, r.wheel.GetAxleSpeed(), r.wheel.GetSteerAngle(),
                        AffineMultiply(r.localPose, body), inverseMass);
    }
    // Driving and steering totals become averages here, while m_axleSpeedSum stays a sum that
    // UpdateRollingSound divides itself.
    if (m_drivingCount > 0)
        m_drivingAxleSpeed /= float(m_drivingCount);
    if (m_steerableCount > 0)
        m_steerAngle /= float(m_steerableCount);
}

// Grows with the square of the speed up to the reference speed and is constant beyond it. With a
// force of 100, a reference of 100 km/h and dt 0.02, a speed of 50 km/h gives 100 * 0.25 * 0.02 =
// 0.5, and 100 km/h or more gives 2.
float Wheeled::DownForce(float speedSq, float dt) const
{
    // Written as a negated comparison so that NaN also ends here with no force.
    if (!(speedSq > 0.0001f))
        return 0.0f;
    if (!std::isfinite(speedSq))
        speedSq = m_downForceSpeedSq;
    speedSq = std::clamp(speedSq, 0.0f, m_downForceSpeedSq);
    return m_downForce * speedSq * m_downForceSpeedSqInv * dt;
}

void Wheeled::ApplyDownForce(float dt)
{
    if (!m_downForceEnabled || !m_actor)
        return;
    const Vec3 v = m_actor->GetLinearVelocity();
    float speedSq = v.LengthSquared();
    // A speed that is not a number counts as the full reference speed.
    if (!std::isfinite(speedSq))
        speedSq = INFINITY;
    const float force = DownForce(speedSq, dt);
    // The time step is already in the value, so it goes in as an impulse and must not be scaled
    // again.
    if (force > 0.0f)
        m_actor->AddForceAtLocalPos(Vec3(0.0f, -force, 0.0f), m_downForcePoint, SMOOTH_IMPULSE, false);
}

void Wheeled::SetAxleSpeedsFromServer(bool fromServer)
{
    for (u32 i = 0; i < m_wheelCount; ++i) {
        WheelSetup setup = m_wheels[i].wheel.GetSetup();
        const bool set = (setup.flags & WHEEL_AXLE_SPEED_OVERRIDE) != 0;
        // Wheels already in the wanted mode are left alone, which saves writing their setup again.
        if (set == fromServer)
            continue;
        setup.flags = fromServer ? (setup.flags | WHEEL_AXLE_SPEED_OVERRIDE) : (setup.flags & ~WHEEL_AXLE_SPEED_OVERRIDE);
        m_wheels[i].wheel.SetSetup(setup);
    }
}

void Wheeled::UpdateSuspensionSound()
{
    const i32 hits = m_hitCount;
    // Cleared before the early return, so hits collected while the sound is off or the vehicle is
    // not the player's do not play later.
    m_hitCount = 0;
    m_largestHit = 0.0f;
    if (!m_suspensionSoundEnabled || !IsLocalPlayerHierarchy(this))
        return;
    // Several hits in one frame give a single sound, and a sound still playing is not restarted.
    if (hits > 0 && !m_suspensionSound.IsPlaying())
        m_suspensionSound = PlaySoundScript(SUSPENSION_SOUND, GetPosition(), false, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
}

void Wheeled::UpdateRollingSound()
{
    const float speed = m_contactCount > 0 ? std::fabs(m_axleSpeedSum / float(m_contactCount)) : 0.0f;
    // The negated comparison also stops the sound when the speed is NaN.
    if (m_contactCount == 0 || !(speed >= ROLLING_MIN_SPEED)) {
        m_rollingSound.Stop();
        return;
    }
    // Linear in speed: 0.24 at the lowest audible speed and 1.0 at ROLLING_MAX_SPEED. It can pass
    // 1 above that, hence the clamp where it is set below. The pitch runs from about 0.82 to 1.22
    // over the same range.
    const float volume = 0.2f + 0.00848826f * speed;
    const float pitch = 0.8f + 0.00446751f * std::clamp(speed, ROLLING_MIN_SPEED, ROLLING_MAX_SPEED);
    // The first touching wheel decides the surface, even if the others stand on something else.
    GameMaterial* ground = nullptr;
    for (u32 i = 0; i < m_wheelCount; ++i)
        if (m_wheels[i].contact) {
            ground = m_wheels[i].state.groundGameMaterial;
            break;
        }
    bool changed = false;
    // The loop restarts only when the tire sound script differs. Two materials sharing one script
    // roll on without a gap, and the earlier material stays in place.
    if (ground && ground != m_groundMaterial &&
        (!m_groundMaterial || ground->tireSound.GetScript() != m_groundMaterial->tireSound.GetScript())) {
        m_rollingSound.Stop();
        m_groundMaterial = ground;
        changed = true;
    }
    if (!m_groundMaterial)
        return;
    if (changed || !m_rollingSound.IsPlaying() || m_rollingSound.IsPaused()) {
        m_rollingSound.Stop();
        m_rollingSound = m_groundMaterial->PlayWheelSound(pitch, volume);
        // The played variant's own rate; the material started it already pitched.
        const SoundScriptInstance& tire = m_groundMaterial->tireSound;
        const int variant = tire.GetLastIndex();
        const SoundRecord* record = SoundSystem::Get() && variant >= 0 && u32(variant) < tire.GetCount()
                                        ? SoundSystem::Get()->FindSound(tire.GetSoundId(u32(variant)))
                                        : nullptr;
        // Without a sound record the base rate is recovered by dividing the pitch out again: 48400
        // at pitch 1.1 gives 44000. Leaving the pitch in would apply it twice below.
        m_rollingFrequency = record ? record->defaultFrequency
                                    : int(std::lround(float(m_rollingSound.GetFrequency()) / pitch));
        m_rollingSound.SetLooped(true);
        m_rollingSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
        m_rollingSound.SetPaused(false);
    }
    if (m_rollingSound.IsValid()) {
        m_rollingSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
        // Scaled from the base rate each time, not from the current rate, so pitch changes do not
        // pile up.
        if (m_rollingFrequency > 0)
            m_rollingSound.SetFrequency(int(float(m_rollingFrequency) * pitch));
        m_rollingSound.SetVolume(std::clamp(volume, 0.0f, 1.0f), false);
    }
}

// Builds the wheel's bone pose in the body's space. It also advances the stored spin by dt, so a
// second call in the same frame would turn the wheel twice as fast. On false, out is left
// untouched.
bool Wheeled::ComputeWheelBonePose(u32 index, float dt, Matrix4& out)
{
    if (index >= m_wheelCount || !m_actor)
        return false;
    WheelRecord& r = m_wheels[index];
    if (r.bone < 0)
        return false;
    // A sleeping body with this wheel in the air has nothing to animate, so the bone keeps its
    // last pose.
    if (!r.contact && WheeledBody::IsSleeping(m_actor))
        return false;
    r.spin -= r.axleSpeed * dt;
    if (!std::isfinite(r.spin))
        r.spin = 0.0f;
    // Kept within one turn so that the angle does not lose precision on long drives; the sign
    // survives, so -7 becomes about -0.717.
    r.spin = std::fmod(r.spin, 6.2831853f);
    const Vec3 up = r.localPose.GetRow(1);
    Vec3 position;
    if (r.contact) {
        const Vec3 d = r.state.point - r.globalPose.GetTranslation();
        const float length = d.Length();
        // A contact at the very centre counts as straight below it.
        const float c = length > 0.0f ? std::clamp((d * (1.0f / length)).Dot(r.globalPose.GetRow(1)), -1.0f, 1.0f)
                                      : 1.0f;
        // Takes the part of the distance that lies along the up axis, or the plain length when the
        // two are less than one degree apart. With radius 0.35 and a contact 0.45 straight below,
        // h is 0.1 and the bone sits 0.1 under the shape's origin.
        const float distance = std::fabs(c) < COS_ONE_DEGREE ? length * std::fabs(c) : length;
        const float h = distance - r.radius;
        position = r.localPose.GetTranslation() - up * h;
    } else {
        // Without contact the wheel hangs at the full travel.
        position = r.localPose.GetTranslation() - up * r.travel;
    }
    // Spin about x, then steer about y (by minus the angle), then the shape's own axes.
    const float cs = std::cos(r.spin), ss = std::sin(r.spin);
    const float cy = std::cos(-r.steerAngle), sy = std::sin(-r.steerAngle);
    const Matrix4 spinSteer(cy, 0.0f, -sy, 0.0f, ss * sy, cs, ss * cy, 0.0f, cs * sy, -ss, cs * cy, 0.0f, 0.0f, 0.0f,
                            0.0f, 1.0f);
    Matrix4 local = r.localPose;
    // Only the rotation takes part in the product; the position worked out above is set
    // afterwards.
    local.SetTranslation(Vec3(0.0f, 0.0f, 0.0f));
    out = AffineMultiply(spinSteer, local);
    out.SetTranslation(position);
    return true;
}

void Wheeled::UpdateWheelBones(float dt)
{
    for (u32 i = 0; i < m_wheelCount; ++i) {
        Matrix4 pose;
        // The pose is computed first, so the spin moves on even when the bone index lies outside
        // the current model and nothing is written.
        if (ComputeWheelBonePose(i, dt, pose) && u32(m_wheels[i].bone) < m_boneCount)
            SetBoneMatrix(m_wheels[i].bone, pose);
    }
}

void Wheeled::Update()
{
    AnimatedEntity::Update();
    // Comes before the suspension sound, which consumes the hits counted during this refresh.
    RefreshWheels();
    ApplyDownForce(EntityContainer::s_frameTime);
    UpdateSuspensionSound();
}

void Wheeled::UpdateVisibility()
{
    AnimatedEntity::UpdateVisibility();
    UpdateWheelBones(EntityContainer::s_frameTime);
}

// A track index of -1 means there is no open track. Without a scene the indices are simply
// dropped, so the record is clean in both cases.
void Wheeled::EndWheelSkidMarks(Scene* scene, WheelRecord& w)
{
    for (i32* track : {&w.skidMark, &w.skidMarkSegment}) {
        if (*track >= 0 && scene)
            scene->EndSkidMark(*track);
        *track = -1;
    }
    w.skidMarkState = 0;
}

// Clears the handles as it goes, so a further call finds nothing left to end. That matters because
// Remove and DestroyPhysics both run it.
void Wheeled::RemoveSmoke()
{
    Scene* scene = Scene::Get();
    for (u32 i = 0; i < m_wheelCount; ++i) {
        EndWheelSkidMarks(scene, m_wheels[i]);
        if (BaseEntity* smoke = m_wheels[i].smoke.GetEntity())
            smoke->Remove();
        m_wheels[i].smoke = EntityId();
    }
}

void Wheeled::Remove()
{
    RemoveSmoke();
    m_rollingSound.Stop();
    AnimatedEntity::Remove();
}

void Wheeled::DestroyPhysics()
{
    AnimatedEntity::DestroyPhysics();
    // Must run before m_wheelCount is zeroed: it loops over that count and would otherwise leave
    // the skid marks and smoke behind.
    RemoveSmoke();
    m_wheelCount = 0;
    // CreateWheelShapes adds to these values without resetting them, so leftovers would distort
    // the averages of the next body.
    m_drivingAxleSpeed = m_drivingRadius = m_drivingWheelMass = 0.0f;
    m_drivingCount = m_steerableCount = m_contactCount = 0;
    m_axleSpeedSum = m_steerAngle = 0.0f;
}

// Adds one WheelBone element per wheel whose joint is found in the model. Having no model or no
// wheels table is not an error; the base data alone is then saved.
bool Wheeled::Save(XmlFileNode& node)
{
    if (!AnimatedEntity::Save(node))
        return false;
    ScriptDict wheels;
    if (!GetModelData() || m_definition.GetType("wheels") != ScriptValueType::Table ||
        !m_definition.GetDict("wheels", wheels))
        return true;
    for (u32 i = 0; i < m_wheelCount; ++i) {
        ScriptDict entry;
        const char* joint = nullptr;
        if (!wheels.GetDict(m_wheels[i].wheel.GetName(), entry) ||
            entry.GetType("joint_name") != ScriptValueType::String || !entry.GetString("joint_name", joint))
            continue;
        const int bone = FindBone(joint);
        if (bone < 0)
            continue;
        const Matrix4& m = GetBoneMatrix(bone);
        const Vec3 p = m.GetTranslation();
        const Quaternion q = m.ToQuaternion();
        XmlFileNode child("WheelBone");
        char idx[32];
        char pos[96];
        char rot[128];
        std::snprintf(idx, sizeof(idx), "%d", bone);
        std::snprintf(pos, sizeof(pos), "%.3f %.3f %.3f", double(p.x), double(p.y), double(p.z));
        // Three decimals leave the quaternion slightly off unit length, which is why
        // LoadWheelBones normalizes it.
        std::snprintf(rot, sizeof(rot), "%.3f %.3f %.3f %.3f", double(q.x), double(q.y), double(q.z), double(q.w));
        child.SetAttribute("idx", idx);
        child.SetAttribute("pos", pos);
        child.SetAttribute("rot", rot);
        node.InsertChildCopy(node.ChildrenEnd(), child);
    }
    return true;
}

// Other child elements are passed over. The first bad WheelBone stops the load with false, and
// bones set before it keep their new pose.
bool Wheeled::LoadWheelBones(const XmlFileNode& node)
{
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        const char* name = it->GetName();
        if (!name || std::string_view(name) != "WheelBone")
            continue;
        XmlFileNode child(*it);
        const char* idxText = child.GetAttribute("idx");
        char* end = nullptr;
        const long idx = idxText ? std::strtol(idxText, &end, 10) : -1;
        float p[3];
        float q[4];
        // The index must be a whole number inside the current skeleton: "3x" is refused because
        // text remains after the digits. The last two tests fill p and q, so they must succeed
        // before either is used.
        if (!idxText || end == idxText || *end != '\0' || idx < 0 || u64(idx) >= u64(m_boneCount) ||
            !ParseFloats(child.GetAttribute("pos"), p, 3) || !ParseFloats(child.GetAttribute("rot"), q, 4)) {
            ZEL_LOG_ERROR("Wheeled::Load: '%s': bad WheelBone element", GetName() ? GetName() : "");
            return false;
        }
        Quaternion rot(q[0], q[1], q[2], q[3]);
        // A quaternion of zero length has no direction to normalize, so it becomes the identity.
        if (!(rot.Length() > 0.0f))
            rot = Quaternion::Identity();
        rot.Normalize();
        Matrix4 m = rot.ToMatrix();
        m.SetTranslation(Vec3(p[0], p[1], p[2]));
        SetBodyBoneMatrix(int(idx), m);
    }
    return true;
}

bool Wheeled::Load(const XmlFileNode& node)
{
    if (!AnimatedEntity::Load(node) || !GetModelData())
        return false;
    return LoadWheelBones(node);
}

} // namespace zel::ai
