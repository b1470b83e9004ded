// Gibs: the pooled gib entity, precaching and spawning of a definition's gibs.
#include "game/entities/SimpleGib.h"

#include <algorithm>
#include <cmath>

#include "engine/ModelManager.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/EntityPool.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

CVar cl_debugGibs("cl_debugGibs", CVAR_INT, "0");

// When set, it takes the place of Rand() in GibRand. GibRandom divides the result by RAND_MAXIMUM,
// so the function should return 0..RAND_MAXIMUM.
SimpleGib::RandomFn g_gibRandom = nullptr;

int GibRand()
{
    return g_gibRandom ? g_gibRandom() : Rand();
}

float GibRandom()
{
    return static_cast<float>(GibRand()) / static_cast<float>(RAND_MAXIMUM);
}

// A missing key, a value that is not a string and an empty string all give null, so callers need
// just one test.
const char* GibText(const ScriptDict& t, const char* key)
{
    const char* s = nullptr;
    if (t.GetType(key) != ScriptValueType::String || !t.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

const MemberInfo SIMPLE_GIB_MEMBERS[] = {
    ZEL_MEMBER_FIELD(SimpleGib, m_leaveDecals, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(SimpleGib, m_nextBounceSoundTime, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
};

} // namespace

ClassDesc SimpleGib::s_classDesc = {"SimpleGib", sizeof(SimpleGib), &EntityPool<SimpleGib>::Create,
                                    &EntityPool<SimpleGib>::Destroy, &BaseEntity::s_classDesc};
// The 2 is the length of SIMPLE_GIB_MEMBERS and has to change with it.
const MemberList SimpleGib::s_members = {SIMPLE_GIB_MEMBERS, 2, "SimpleGib", &BaseEntity::s_members};

SimpleGib::SimpleGib()
{
    SetClassDesc(&s_classDesc);
}

SimpleGib::~SimpleGib()
{
    m_sourceDef.Release();
    m_gibDesc.Release();
}

const MemberList* SimpleGib::GetMembers() const
{
    return &s_members;
}

void SimpleGib::CreatePool()
{
    EntityPool<SimpleGib>::CreateBlock();
}

void SimpleGib::FreePool()
{
    EntityPool<SimpleGib>::FreeBlocks();
}

void SimpleGib::SetRandomSource(RandomFn fn)
{
    g_gibRandom = fn;
}

void SimpleGib::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    // Set after BaseEntity::Spawn, so the flag holds whatever that call does to the flags.
    m_flags |= ENTITY_DEAD;
    // The contact test asks for a later time than this, so the first bounce can sound as soon as
    // the clock has moved on.
    m_nextBounceSoundTime = EntityContainer::s_time;
}

// Each gib is spawned from the shared GIB_DEF, so what sets it apart comes in here: the def of the
// entity it came from and its own entry in the 'gibs' table. Decals are on unless that entry turns
// them off.
void SimpleGib::Setup(const ScriptDict& sourceDef, const ScriptDict& gibDesc)
{
    m_sourceDef = sourceDef;
    m_gibDesc = gibDesc;
    m_leaveDecals = ScriptDict::GetBoolOr(gibDesc, "decal", true);
}

// side tells which actor of the pair is this gib: 0 for actor0, otherwise actor1. A contact can
// give a bounce sound, a decal, both or neither.
void SimpleGib::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    if (!(pair.events & 0x2u))
        return;
    const float now = EntityContainer::s_time;
    // The interval keeps a gib that rattles on the ground from sounding at each contact. It starts
    // anew even when the def names no sound.
    if (now > m_nextBounceSoundTime && m_actor && m_actor->GetLinearVelocity().Length() > GIB_BOUNCE_SPEED) {
        m_nextBounceSoundTime = now + GIB_BOUNCE_INTERVAL;
        if (const char* sound = GibText(m_sourceDef, "gib_bounce_sound"))
            PlaySoundScript(sound, GetPosition(), false, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
    }
    // About one contact in three leaves a decal.
    if (!m_leaveDecals || GibRand() % 3 != 0)
        return;
    PhysicsActor* other = side == 0 ? pair.actor1 : pair.actor0;
    if (!other || !other->IsStaticOrKinematic() || pair.pointCount <= 0 || !pair.points)
        return;
    // Actors of no entity (loose level bodies) take no decal.
    BaseEntity* target = dynamic_cast<BaseEntity*>(other->owner);
    if (!target)
        return;
    const ContactPointRecord& point = pair.points[0];
    // Flipped by side, so the normal has the same sense towards the gib whichever place it holds
    // in the pair.
    const Vec3 n = side == 0 ? -point.normal : point.normal;
    Vec3 nudged = n;
    // The cross product of n with a slightly shifted copy is at right angles to n. For n = (0, 0,
    // 1) it is 0.0001 long, so 1e-8 squared, well above the limit. If n lies along x, the shift is
    // parallel to it and the product vanishes, so y is shifted instead.
    nudged.x += 0.0001f;
    Vec3 axis = n.Cross(nudged);
    if (axis.LengthSquared() < 1e-12f) {
        nudged = n;
        nudged.y += 0.0001f;
        axis = n.Cross(nudged);
    }
    axis = axis.GetNormalized();
    // A random turn about the normal, so that splats do not all lie the same way.
    const float angle = GibRandom() * 6.2831853f - 3.14159265f;
    axis = Quaternion::FromAxisAngle(n, angle).RotateVector(axis);
    const Vec3* box = GetBoundingBox();
    const Vec3 edge = box[1] - box[0];
    // Half the longest edge of the box, times 1 to 2: a box of 0.2 by 0.3 by 0.4 gives a size from
    // 0.2 to 0.4.
    const float size = 0.5f * std::max(edge.x, std::max(edge.y, edge.z)) * (1.0f + GibRandom());
    DecalArgs decal;
    decal.name = "blood_splat";
    decal.position = point.position;
    decal.normal = n;
    decal.axis = axis;
    decal.size = size;
    decal.bone = target->GetActorBone(other);
    target->AddDecal(decal);
}

// Goes through the sound, effect and model keys that SpawnGibs and the bounce sound use later, so
// a new key of this kind has to be added here too.
void PrecacheGibsDef(const EntityDef* def)
{
    if (!def)
        return;
    const ScriptDict& t = def->table;
    SoundSystem* sound = SoundSystem::Get();
    for (const char* key : {"gib_sound", "gib_bounce_sound"})
        if (const char* name = GibText(t, key))
            if (sound)
                sound->PrecacheScript(name);
    if (const char* effect = GibText(t, "gib_effect"))
        effects::LoadEffect(effect);
    ScriptDict gibs;
    if (t.GetType("gibs") != ScriptValueType::Table || !t.GetDict("gibs", gibs))
        return;
    const int n = gibs.GetPairCount();
    for (int i = 0; i < n; ++i) {
        ScriptDict gib;
        if (!gibs.GetDictByIndex(i, gib)) {
            ZEL_LOG_ERROR("Bad gib index %d for EntityDef '%s'", i, def->name.CStr());
            continue;
        }
        if (const char* model = GibText(gib, "model"))
            if (ModelManager* models = ModelManager::Get())
                models->TryLoadModel(model);
        if (const char* fx = GibText(gib, "fx"))
            effects::LoadEffect(fx);
    }
}

// False means there was no entity, def, container or 'gibs' table; true is returned even if single
// gibs failed. Sound and effect come before the table is looked up, so a def without gibs can
// still have them.
bool SpawnGibs(BaseEntity* e, const Vec3& push)
{
    const EntityDef* def = e ? e->GetDef() : nullptr;
    EntityContainer* container = EntityContainer::Get();
    if (!def || !container)
        return false;
    const ScriptDict& t = def->table;
    const Vec3 p = e->GetPosition();
    // The random part adds 0 to 0.03 for a GibRand of 0..32767, so the value lies between 0.98 and
    // 1.01 and repeated sounds differ slightly.
    if (const char* sound = GibText(t, "gib_sound"))
        PlaySoundScript(sound, p, false, 0.98f + static_cast<float>(GibRand()) * 9.1555e-7f, 1.0f,
                        Vec3(0.0f, 0.0f, 0.0f));
    if (const char* effect = GibText(t, "gib_effect"))
        effects::SpawnEffect(effect, e->GetWorldMatrix());
    float scale = ScriptDict::GetFloatOr(t, "gib_velocity_scale", 1.0f);
    // The scale goes into the velocity of every gib's body below, so NaN or infinity must not get
    // through.
    if (!std::isfinite(scale)) {
        ZEL_LOG_ERROR("SpawnGibs: 'gib_velocity_scale' of def '%s' is not a finite number; 1 is used",
                      def->name.CStr());
        scale = 1.0f;
    }
    const char* materialName = ScriptDict::GetStringOr(t, "gib_material", "Flesh");
    u16 physMaterial = 0;
    // An unknown name is logged and falls back to the default material; without a manager,
    // material 0 is used.
    if (GameMaterialManager* materials = GameMaterialManager::Get()) {
        GameMaterial* m = materials->FindMaterial(materialName);
        if (!m) {
            ZEL_LOG_ERROR("Bad material name '%s' for gibbed EntityDef '%s'", materialName, def->name.CStr());
            m = materials->GetDefault();
        }
        if (m)
            physMaterial = m->physMaterial;
    }
    ScriptDict gibs;
    if (t.GetType("gibs") != ScriptValueType::Table || !t.GetDict("gibs", gibs))
        return false;
    const int count = std::min(gibs.GetPairCount(), GIBS_MAX);
    for (int i = 0; i < count; ++i) {
        ScriptDict desc;
        if (!gibs.GetDictByIndex(i, desc))
            continue;
        BaseEntity* spawned = container->SpawnEntity(GIB_DEF, nullptr);
        // The static_cast below checks nothing itself, so the class is tested here. This failure
        // ends the loop, whereas a bad entry costs only its own gib.
        if (!spawned || !IsGameClass(spawned, GameClass::SimpleGib)) {
            ZEL_LOG_ERROR("SpawnGibs: Unknown error");
            if (spawned)
                spawned->Remove();
            break;
        }
        auto* gib = static_cast<SimpleGib*>(spawned);
        gib->Setup(t, desc);
        gib->SetModelByName(ScriptDict::GetStringOr(desc, "model", "<bad gib model>"), nullptr);
        const char* joint = GibText(desc, "joint");
        // A gib without its joint has no place to fly from: it goes again after the error.
        if (!joint) {
            ZEL_LOG_ERROR("SpawnGibs: empty joint name for def '%s'", def->name.CStr());
            gib->Remove();
            continue;
        }
        const int bone = e->FindBone(joint);
        if (bone == -1) {
            ZEL_LOG_ERROR("SpawnGibs: bad joint name '%s' for def '%s'", joint, def->name.CStr());
            gib->Remove();
            continue;
        }
        // The gib is put at the bone first, so that CreatePhysics finds it in its final place.
        gib->SetWorldMatrix(e->GetBoneMatrix(bone));
        gib->CreatePhysics();
        PhysicsActor* actor = gib->m_actor;
        if (actor && desc.GetType("mass") != ScriptValueType::Null) {
            float mass = 1.0f;
            desc.GetFloat("mass", mass);
            // NaN has to be caught here: it compares false with both bounds, so std::clamp would
            // let it through.
            if (!std::isfinite(mass)) {
                ZEL_LOG_ERROR("SpawnGibs: the mass of gib %d of def '%s' is not a finite number; 1 is used", i,
                              def->name.CStr());
                mass = 1.0f;
            }
            actor->SetMass(std::clamp(mass, GIB_MASS_MIN, GIB_MASS_MAX));
        }
        if (actor)
            PhysicsActor::SetShapesMaterial(actor, physMaterial);
        if (const char* fx = GibText(desc, "fx")) {
            if (EffectEntity* effect = SpawnStartedEffectEntity("EffectEntity", fx, true)) {
                // The effect starts at the position of the gibbed entity, not at the gib; with
                // 'bindfx' false it is not attached to the gib either.
                effect->SetPosition(p);
                if (ScriptDict::GetBoolOr(desc, "bindfx", true))
                    gib->AddChild(effect);
            }
        }
        // In debug mode dynamic gibs are frozen where they spawn. They get no velocity and do not
        // go on the AutoFadeRemoveList.
        if (cl_debugGibs.GetInt() != 0) {
            if (actor && actor->actor && actor->IsDynamic() && !actor->IsKinematic())
                actor->actor->RaiseBodyFlag(sdk::BF_FROZEN);
            continue;
        }
        // The first value is drawn anew for each gib, between 10 and 15, so they do not all share
        // one.
        AutoFadeRemoveList::Add(gib, 10.0f + 5.0f * GibRandom(), 60.0f);
        if (!actor)
            continue;
        PhysicsActor::ReplaceShapesGroup(actor, 0, GIB_GROUP);
        // The sum of a unit vector away from the entity, the push and a jitter of up to 0.25 on
        // each axis. Gibs with an odd index fly with the push and those with an even one against
        // it, so they scatter to both sides.
        Vec3 w = (gib->GetPosition() - p).GetNormalized() + ((i & 1) ? push : -push) +
                 Vec3(GibRandom() * 0.5f - 0.25f, GibRandom() * 0.5f - 0.25f, GibRandom() * 0.5f - 0.25f);
        // Stretched by 1 to 2, so a w of length 1 gives a speed of 5 to 10 at scale 1. The spin
        // below is about the same vector, in either direction, and so grows with it, but it
        // ignores scale.
        w = w * (1.0f + GibRandom());
        actor->SetLinearVelocity(w * 5.0f * scale);
        actor->SetAngularVelocity(w * 7.853982f * (2.0f * GibRandom() - 1.0f));
    }
    return true;
}

} // namespace zel::ai
