// Breakable props: breaking, the pieces and dropped item, burning; the trafficator signs.
#include "game/level/BreakableEntity.h"

#include <algorithm>
#include <cmath>

#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/BreakablePrecache.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/EntityPool.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "game/level/CollisionSoundsList.h"
#include "game/level/PhysicalEntities.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Pins.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Runs a prop from spawn to breakup, and blinks the lamps of signs that register here. Damage, a
// hard physics contact or a scripted action all end in Break, which removes the prop and then
// spawns its pieces, dropped item, sounds, effect and explosion before firing the break event.
// Damage can also bring health down to a threshold that starts a fire; its think then hurts the
// prop itself and what its overlap query finds, through the same TakeDamage path. The signs live
// in a file-wide table that Update walks, and a prop leaves it when it is removed or knocked hard
// enough.
CVar game_trafficatorGlowDist("game_trafficatorGlowDist", CVAR_FLOAT, "100", CVAR_ARCHIVE);

constexpr float BREAKABLE_PI = 3.14159265f;

// Divides by the largest draw in floating point, so both 0 and 1 can come out; DropItem compares
// against this value.
float BreakableRandom()
{
    return static_cast<float>(Rand()) / static_cast<float>(RAND_MAXIMUM);
}

float BreakableRange(float lo, float hi)
{
    return lo + (hi - lo) * BreakableRandom();
}

// Gives null for a missing definition, a value that is not a string and an empty string alike, so
// callers need one test to know that nothing is set.
const char* BreakableText(const EntityDef* def, const char* key)
{
    const char* s = nullptr;
    if (!def || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

// A value of another type yields the fallback rather than being converted. Integers are accepted
// too, so a script may write 3 instead of 3.0.
float BreakableFloat(const ScriptDict& t, const char* key, float fallback)
{
    float v = fallback;
    if (t.GetType(key) == ScriptValueType::Float || t.GetType(key) == ScriptValueType::Int)
        t.GetFloat(key, v);
    return v;
}

bool BreakableBool(const ScriptDict& t, const char* key, bool fallback)
{
    bool v = fallback;
    if (t.GetType(key) == ScriptValueType::Bool)
        t.GetBool(key, v);
    return v;
}

// The fields marked MEMBER_SAVED hold the state of damage and burning, including the time of the
// next burn step. The burning sound channel has no entry here.
const MemberInfo BREAKABLE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(BreakableEntity, m_damageDir, MEMBER_VECTOR, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_damageDone, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_burnLevel, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_burnRate, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_burnRateSelf, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_burnEffect, MEMBER_ENTITY_HANDLE, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_nextBurnDamageTime, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_burning, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_lastDamageSource, MEMBER_ENTITY_HANDLE, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(BreakableEntity, m_hardImpulse, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_ACTION(BreakableEntity, Break),
    ZEL_MEMBER_OUTPUT(BreakableEntity, m_breakEvent, "OnBreak"),
};

} // namespace

ClassDesc BreakableEntity::s_classDesc = {"BreakableEntity", sizeof(BreakableEntity),
                                          &EntityPool<BreakableEntity>::Create,
                                          &EntityPool<BreakableEntity>::Destroy, &BaseEntity::s_classDesc};
// The count comes from the array size, so a new member needs no second edit here. The last field
// links to the base list, which supplies the inherited members.
const MemberList BreakableEntity::s_members = {BREAKABLE_MEMBERS, sizeof(BREAKABLE_MEMBERS) / sizeof(BREAKABLE_MEMBERS[0]),
                                               "BreakableEntity", &BaseEntity::s_members};

BreakableEntity::BreakableEntity()
{
    SetClassDesc(&s_classDesc);
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

BreakableEntity::~BreakableEntity()
{
    // The actions bound to the break event are released together with the prop that owns the list.
    ActionList::Clear(m_breakEvent);
}

const MemberList* BreakableEntity::GetMembers() const
{
    return &s_members;
}

void BreakableEntity::CreatePool()
{
    EntityPool<BreakableEntity>::CreateBlock();
}

void BreakableEntity::FreePool()
{
    EntityPool<BreakableEntity>::FreeBlocks();
}

void BreakableEntity::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    m_burnLevel = BreakableFloat(def, "burn_level", 0.0f);
    m_burnRate = BreakableFloat(def, "burn_rate", 3.0f);
    // Must follow the read of burn_rate, which is its fallback: a definition with burn_rate 5 and
    // no burn_rate_self burns itself at 5 as well.
    m_burnRateSelf = BreakableFloat(def, "burn_rate_self", m_burnRate);
    if (BreakableBool(def, "trafficator", false))
        TrafficatorSigns::Register(this);
}

void BreakableEntity::Precache()
{
    if (const char* name = GetDefName())
        PrecacheBreakableDef(name);
}

// Leaves the sign table before the base removal, because Unregister finds a sign by resolving its
// stored id to an entity. For a prop that was never a sign the call finds no match and changes
// nothing.
void BreakableEntity::Remove()
{
    TrafficatorSigns::Unregister(this);
    BaseEntity::Remove();
}

bool BreakableEntity::CreatePhysics()
{
    // Set before the base call, so that the flag is already in place while the body is being
    // created.
    m_physicsFlags |= BREAKABLE_PHYS_FLAG;
    if (!BaseEntity::CreatePhysics())
        return false;
    if (m_actor) {
        // A body that cannot move (static or kinematic) counts as of the largest mass: the product is infinite.
        const bool moves = m_actor->IsDynamic() && !m_actor->IsKinematic();
        const float mass = moves ? m_actor->GetMass() : 3.4028235e38f;
        // The limit grows with mass, so it amounts to the same change of speed for a light prop
        // and a heavy one. With the infinite product, no finite contact impulse reaches either
        // limit in OnPhysicsContact.
        m_hardImpulse = BREAKABLE_HARD_IMPULSE_PER_KG * mass;
    }
    return true;
}

// Scales a copy of the damage by the material of the first shape, lets the base class apply it,
// then checks for fire. The caller's record stays unchanged.
void BreakableEntity::TakeDamage(const DamageInfo& info)
{
    DamageInfo d = info;
    if (m_actor && m_actor->actor && m_actor->actor->GetShapeCount() > 0)
        if (GameMaterial* m = PhysicsShared::GetShapeGameMaterial(*m_actor->actor->GetShapes()[0]))
            d.value *= m->GetDamageFactor(d.type);
    // The source is noted before the damage counts, so that the blow that kills the prop
    // is the one "OnBreak" blames.
    if (info.inflictor != this && info.attacker != this && HasFlags(ENTITY_DAMAGEABLE) &&
        (!info.inflictor || info.inflictor->HasFlags(ENTITY_DAMAGING)))
        m_lastDamageSource = info.attacker ? info.attacker->GetId() : EntityId();
    BaseEntity::TakeDamage(d);
    // The burn level is a fraction of the maximum health: with 100 health and a level of 0.3, fire
    // starts once health is 30 or less but still above 0. The default level of 0 keeps a prop from
    // catching fire.
    if (m_burnLevel > 0.0f && !m_burning && m_health > 0.0f && m_health <= m_maxHealth * m_burnLevel)
        StartBurning();
}

// Stores the blow's direction before Break, since SpawnBrokenParts adds it to the direction in
// which the pieces fly. The mission callback comes after the breakup and gets -1 when there is no
// attacker.
void BreakableEntity::Killed(const DamageInfo& info)
{
    BaseEntity::Killed(info);
    m_damageDir = info.direction;
    m_damageDone = info.value;
    Break();
    CallBreakCallback(info.attacker ? info.attacker->GetId().value : -1);
}

void BreakableEntity::CallBreakCallback(i32 blamed)
{
    const MissionArg args[] = {MissionArg::Int(GetId().value), MissionArg::Int(blamed)};
    CallMission("OnBreakableEntity", args, 2);
}

void BreakableEntity::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    BaseEntity::OnPhysicsContact(pair, side);
    // Force times step length gives an impulse: a summed force of 6000 over a step of 1/60 is 100.
    // This puts it in the same unit as the limit set in CreatePhysics.
    const float impulse = pair.sumNormalForce.Length() * PhysicsWorld::GetStepTime();
    if (impulse >= m_hardImpulse) {
        Break();
        // The side tells which actor of the pair is this prop, so the other one is to blame. An
        // actor whose owner is no entity is reported as -1.
        PhysicsActor* other = side == 0 ? pair.actor1 : pair.actor0;
        BaseEntity* e = other ? dynamic_cast<BaseEntity*>(other->owner) : nullptr;
        CallBreakCallback(e ? e->GetId().value : -1);
    } else if (impulse >= BREAKABLE_KNOCK_FRACTION * m_hardImpulse) {
        // A knock too weak to break the prop still takes it out of the blinking table, which also
        // switches its lamp off if it was lit.
        TrafficatorSigns::Unregister(this);
    }
}

void BreakableEntity::ActionBreak(ActionCall*)
{
    // A scripted break has no blow to take a direction from, so the pieces are pushed against the
    // third row of the world matrix instead.
    m_damageDir = -GetWorldMatrix().GetRow(2);
    Break();
}

// Shared end of the damage, contact and action paths. Later steps still read this object's
// definition, matrix, body and last damage source after Remove, so they rely on the entity
// outliving that call.
void BreakableEntity::Break()
{
    // Keeps a prop already marked as removed from spawning its pieces, item and explosion a second
    // time.
    if (HasFlags(ENTITY_REMOVED))
        return;
    Remove();
    // Moves the old body to the broken group before the pieces appear, as they are created in the
    // space it still occupies.
    if (m_actor)
        PhysicsActor::SetShapesGroupKeepGroup2(m_actor, BREAKABLE_BROKEN_GROUP);
    ClearFlags(ENTITY_DAMAGEABLE);
    SetFlags(ENTITY_NOT_RENDERABLE);
    if (SoundSystem::IsSoundOn() && m_burnSound.IsValid()) {
        m_burnSound.Stop();
        // Drops the stopped channel, so that later validity tests do not pick up the old sound.
        m_burnSound = SoundChannel();
    }
    SpawnBrokenParts();
    DropItem();
    const Matrix4 world = GetWorldMatrix();
    const Vec3 p = world.GetTranslation();
    const char* sound = BreakableText(GetDef(), "break_sound");
    if (!sound)
        sound = "<bad_sound_name>";
    // Two requests: the list merges them into one louder sound at the spot.
    CollisionSoundsList::AddBreakSound(sound, p);
    CollisionSoundsList::AddBreakSound(sound, p);
    if (const char* effect = BreakableText(GetDef(), "break_effect"))
        effects::SpawnEffect(effect, world);
    if (const char* explosion = BreakableText(GetDef(), "explosion")) {
        if (BaseEntity* blast = SpawnPhysExplosion(explosion)) {
            blast->SetPosition(p);
            blast->SetFlags(ENTITY_UPDATING);
            // Updating is switched on just for a blast that has an id and is not yet in the update
            // list, which avoids entering it twice.
            if (blast->GetId() != ENTITY_ID_NONE && blast->m_updateId == ENTITY_ID_NONE)
                blast->SetUpdating(true);
        }
    }
    // Fired last, so the bound actions run after the pieces, item and explosion have been spawned.
    // The source may have gone by now, in which case the handle resolves to null.
    ActionList::FireForEntity(m_breakEvent, m_lastDamageSource.GetEntity(), this);
}

// Reads the table broken_defs and makes one piece per entry, up to a fixed limit. Each piece
// inherits the motion of the old body at its own position and gets a small push outwards plus a
// random spin.
void BreakableEntity::SpawnBrokenParts()
{
    const EntityDef* def = GetDef();
    EntityContainer* container = EntityContainer::Get();
    if (!def || !container)
        return;
    const ScriptDict& t = def->table;
    const bool becomeDebris = BreakableBool(t, "become_debris", false);
    ScriptDict parts;
    if (t.GetType("broken_defs") != ScriptValueType::Table || !t.GetDict("broken_defs", parts))
        return;
    const Matrix4 world = GetWorldMatrix();
    const Vec3 centre = world.GetTranslation();
    const int listed = parts.GetPairCount();
    if (listed > BREAKABLE_MAX_PARTS)
        ZEL_LOG_WARNING("BreakableEntity '%s': definition '%s' lists %d broken parts; the first %d are made",
                        GetName() ? GetName() : "", def->name.CStr(), listed, BREAKABLE_MAX_PARTS);
    const int n = std::min(listed, BREAKABLE_MAX_PARTS);
    for (int i = 0; i < n; ++i) {
        ScriptDict part;
        // An unreadable entry is skipped but still uses up one of the n places, as the limit
        // applies to list positions and not to pieces made.
        if (!parts.GetDictByIndex(i, part))
            continue;
        BaseEntity* piece = SpawnBrokenPart(*container, part, world);
        if (!piece)
            continue;
        // The part's own setting wins in both directions: force_debris false keeps a piece solid
        // and lasting even when become_debris is true for the whole prop.
        const bool debris = BreakableBool(part, "force_debris", becomeDebris);
        const bool collide = BreakableBool(part, "force_collision", false);
        if (debris) {
            piece->SetFlags(ENTITY_DEAD);
            // The delay varies from 3 to 7, so the debris does not vanish all at once; a draw of
            // 0.5 gives 5.
            AutoFadeRemoveList::Add(piece, 3.0f + 4.0f * BreakableRandom(), -1.0f);
        }
        piece->CreatePhysics();
        if (!piece->m_actor)
            continue;
        // The group change needs the actor, so it follows CreatePhysics. With force_collision the
        // piece stays in its normal group although it still fades away.
        if (debris && !collide)
            PhysicsActor::SetShapesGroupKeepGroup2(piece->m_actor, BREAKABLE_DEBRIS_GROUP);
        const Vec3 at = piece->GetPosition();
        const Vec3 noise(BreakableRange(-1.0f, 1.0f), BreakableRange(-1.0f, 1.0f), BreakableRange(-1.0f, 1.0f));
        // Blends the blow, the offset from the prop's centre and some noise, then normalizes. The
        // mix sets the direction alone, and the added speed stays 2 however strong the blow was.
        const Vec3 u = (m_damageDir + (at - centre) + noise).GetNormalized();
        // Takes the old body's velocity at the piece's centre of mass, so pieces of a spinning
        // prop also inherit the speed due to its rotation.
        const Vec3 base = m_actor ? m_actor->GetPointVelocity(piece->m_actor->GetMassGlobalPosition()) : Vec3();
        piece->m_actor->SetLinearVelocity(base + u * 2.0f);
        Vec3 spin(0.0f, 0.0f, 0.0f);
        const int axis = Rand() % 3;
        // Gives a turn between minus and plus half of pi about one randomly chosen axis: a draw of
        // 0.75 yields pi/4, about 0.785.
        const float w = BREAKABLE_PI * BreakableRandom() - BREAKABLE_PI * 0.5f;
        if (axis == 0)
            spin.x = w;
        else if (axis == 1)
            spin.y = w;
        else
            spin.z = w;
        piece->m_actor->SetAngularVelocity(spin);
        const char* effect = nullptr;
        if (part.GetType("effect") == ScriptValueType::String && part.GetString("effect", effect) && effect && *effect)
            if (ParticlesStorage* storage = ParticlesStorage::Get())
                storage->SpawnEffectAt(effect, at);
    }
}

void BreakableEntity::DropItem()
{
    const char* item = BreakableText(GetDef(), "drop_item");
    if (!item)
        return;
    const float r = BreakableRandom();
    const float dropRnd = BreakableFloat(GetDef()->table, "drop_rnd", 0.5f);
    // drop_rnd is the chance of getting nothing: at 0.8 the draw must reach 0.8, so about one prop
    // in five drops its item. At 0 the item is due every time.
    if (dropRnd > r)
        return;
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->SpawnEntity(item, nullptr) : nullptr;
    if (!e)
        return;
    const Vec3* box = GetBoundingBox();
    Vec3 local;
    // Picks a point in the middle half of the box on each axis, so the item starts away from the
    // faces. For an edge from 0 to 2 that is 0.5 to 1.5. The point is local and is turned into
    // world space below.
    local.x = box[0].x + (box[1].x - box[0].x) * BreakableRange(0.25f, 0.75f);
    local.y = box[0].y + (box[1].y - box[0].y) * BreakableRange(0.25f, 0.75f);
    local.z = box[0].z + (box[1].z - box[0].z) * BreakableRange(0.25f, 0.75f);
    const Vec3 at = GetWorldMatrix().TransformPoint(local);
    const float toRad = BREAKABLE_PI / 180.0f;
    const float yaw = BreakableRange(-180.0f, 180.0f) * toRad;
    const float pitch = BreakableRange(-30.0f, 30.0f) * toRad;
    Matrix4 m = Matrix4::FromEulerAngles(yaw, pitch, BreakableRange(-30.0f, 30.0f) * toRad);
    m.SetTranslation(at);
    // The pose is set before CreatePhysics, so the body is created where the item is meant to
    // appear.
    e->SetWorldMatrix(m);
    e->CreatePhysics();
    if (e->m_actor) {
        e->m_actor->SetLinearVelocity(
            Vec3(BreakableRange(-5.0f, 5.0f), BreakableRange(-5.0f, 5.0f), BreakableRange(-5.0f, 5.0f)));
        // The item takes over the prop's spin, but its linear velocity is purely random and
        // ignores how the prop was moving.
        e->m_actor->SetAngularVelocity(m_actor ? m_actor->GetAngularVelocity() : Vec3());
    }
}

// Starts the sound and fire effect and hands over to BurnThink. The flag makes repeated calls
// harmless, so the effect is not spawned twice.
void BreakableEntity::StartBurning()
{
    if (m_burning)
        return;
    m_burning = true;
    const Vec3 p = GetPosition();
    m_burnSound = PlayDefSound("burn_sound", p, true);
    if (EffectEntity* fire = SpawnDefEffect("burn_effect", false)) {
        const char* origin = BreakableText(GetDef(), "burn_origin");
        int bone = origin ? FindBone(origin) : 0;
        // With no burn_origin, or a name that matches no bone, the fire is attached to bone 0.
        if (bone < 0)
            bone = 0;
        BindChildToBone(this, fire, bone);
        m_burnEffect = fire->GetId();
    }
    SetThink(static_cast<ThinkFn>(&BreakableEntity::BurnThink));
    m_thinkDelay = BREAKABLE_BURN_THINK;
    // The first damage comes a full step after ignition, not at once.
    m_nextBurnDamageTime = EntityContainer::s_time + BREAKABLE_BURN_STEP;
}

void BreakableEntity::BurnThink()
{
    m_thinkDelay = BREAKABLE_BURN_THINK;
    // Damage has its own clock, separate from the think delay, so the sound can follow a moving
    // prop between steps. The next step counts from the current time, and a long pause therefore
    // causes one hit rather than a burst.
    if (EntityContainer::s_time > m_nextBurnDamageTime) {
        m_nextBurnDamageTime = EntityContainer::s_time + BREAKABLE_BURN_STEP;
        // Each step deals half the rate: the default 3 means 1.5 damage per step, before the
        // material factor.
        ApplyBurnDamage(m_burnRate * 0.5f, m_burnRateSelf * 0.5f);
    }
    if (m_burnSound.IsValid() && SoundSystem::IsSoundOn())
        m_burnSound.Set3DAttributes(GetPosition(), Vec3(0.0f, 0.0f, 0.0f));
}

// Hurts the prop first, in the name of whoever damaged it last, so a prop that burns to death is
// still blamed on that entity. Then it damages the neighbours, with the prop itself as inflictor
// and attacker.
void BreakableEntity::ApplyBurnDamage(float other, float self)
{
    BaseEntity* source = m_lastDamageSource.GetEntity();
    DamageInfo d;
    d.Init(source, source, self, DMG_HEAT);
    TakeDamage(d);
    // The prop's own damage may have just broken it through Killed and Break, and a removed prop
    // must not go on to burn its neighbours.
    if (!HasFlags(ENTITY_DAMAGING) || HasFlags(ENTITY_REMOVED))
        return;
    const Vec3* box = GetBoundingBox();
    const Vec3 half = box[1] - box[0];
    OverlapResult found;
    PhysicsShared::OverlapBoxByPose(GetPosition(), half, GetRotation(), 2, 0x10001u, true, found);
    EntityId hit[OVERLAP_MAX_ACTORS];
    int count = 0;
    for (int i = 0; i < found.count; ++i) {
        PhysicsActor* a = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = a ? dynamic_cast<BaseEntity*>(a->owner) : nullptr;
        // Ids are kept instead of pointers, because damage to one neighbour may destroy another
        // one later in the list.
        if (e && e != this)
            hit[count++] = e->GetId();
    }
    // The damage may remove entities and bodies: the hits are resolved again one by one.
    for (int i = 0; i < count; ++i)
        if (BaseEntity* e = hit[i].GetEntity()) {
            DamageInfo burn;
            burn.Init(this, this, other, DMG_HEAT);
            e->TakeDamage(burn);
        }
}

// ---- TrafficatorSigns ----

namespace {

// One clock serves the whole table, so the lit signs blink in step. Entries below count are in use
// and kept without gaps.
struct SignTable {
    TrafficatorSigns::Entry entries[TRAFFICATOR_MAX_SIGNS];
    u32 count = 0;
    float periodStart = 0.0f;
    float nextPeriod = 0.0f;
    TrafficatorSigns::ViewFn view = nullptr;
};

SignTable g_signs;

// Default view test: fills in the camera position and accepts a sign in the camera's zone, or one
// whose scene item is visible from another zone. Without a scene it fails and the camera value is
// left alone.
bool SceneSignView(BaseEntity* sign, Vec3& camera)
{
    Scene* scene = Scene::Get();
    if (!scene)
        return false;
    camera = scene->GetCamera().GetPosition();
    const Vec3 p = sign->GetPosition();
    return scene->FindCameraZone(p) == scene->GetCameraZone() ||
           (sign->m_sceneItem >= 0 && scene->IsItemVisible(sign->m_sceneItem));
}

// Records the new state even if the sign has no render entity, so Update does not try the same
// switch again on each call.
void SwitchLamp(BaseEntity* sign, TrafficatorSigns::Entry& entry, bool on)
{
    if (sign && sign->m_renderEntity) {
        sign->m_renderEntity->SetPin(rend::PIN_USER0, on ? 1 : 0);
        sign->m_renderEntity->InvalidatePins();
    }
    entry.lit = on;
}

} // namespace

// A sign already in the table is ignored, so it cannot take two slots. When the table is full the
// sign is logged and left out, and does not blink.
void TrafficatorSigns::Register(BaseEntity* sign)
{
    if (!sign)
        return;
    for (u32 i = 0; i < g_signs.count; ++i)
        if (g_signs.entries[i].sign.GetEntity() == sign)
            return;
    if (g_signs.count >= TRAFFICATOR_MAX_SIGNS) {
        ZEL_LOG_ERROR("Too many trafficator entities in the TrafficatorSigns");
        return;
    }
    g_signs.entries[g_signs.count++] = Entry{sign->GetId(), false};
}

void TrafficatorSigns::Unregister(BaseEntity* sign)
{
    if (!sign)
        return;
    for (u32 i = 0; i < g_signs.count; ++i) {
        if (g_signs.entries[i].sign.GetEntity() != sign)
            continue;
        // The lamp is switched off before the entry goes, since Update will no longer reach this
        // sign and it would stay lit.
        if (g_signs.entries[i].lit)
            SwitchLamp(sign, g_signs.entries[i], false);
        // Closes the gap by shifting later entries down, which keeps their order. A pointer
        // obtained from GetEntry may then refer to another sign.
        for (u32 j = i + 1; j < g_signs.count; ++j)
            g_signs.entries[j - 1] = g_signs.entries[j];
        --g_signs.count;
        return;
    }
}

void TrafficatorSigns::Update()
{
    const float now = EntityContainer::s_time;
    // A new period starts from the current time, not from the planned end, so a late call shifts
    // the rhythm instead of running through missed periods.
    if (now > g_signs.nextPeriod) {
        g_signs.nextPeriod = now + TRAFFICATOR_PERIOD;
        g_signs.periodStart = now;
    }
    // Each period begins dark and turns lit once the dark time has passed.
    const bool lit = now > g_signs.periodStart + TRAFFICATOR_DARK_TIME;
    const float d = game_trafficatorGlowDist.GetFloat();
    const ViewFn view = g_signs.view ? g_signs.view : &SceneSignView;
    for (u32 i = 0; i < g_signs.count; ++i) {
        Entry& entry = g_signs.entries[i];
        BaseEntity* sign = entry.sign.GetEntity();
        if (!sign)
            continue;
        Vec3 camera;
        bool near = view(sign, camera);
        if (near) {
            const Vec3 p = sign->GetPosition();
            const float dx = p.x - camera.x, dz = p.z - camera.z;
            // Height is ignored and squares are compared to avoid a root. At the default distance
            // of 100, a sign 60 and 80 away gives 10000 against 10000 and is just out of range.
            near = dx * dx + dz * dz < d * d;
        }
        if (!near) {
            // Lamps are touched on a change of state alone, which spares the render entity a pin
            // update on each call.
            if (entry.lit)
                SwitchLamp(sign, entry, false);
        } else if (entry.lit != lit) {
            SwitchLamp(sign, entry, lit);
        }
    }
}

// Forgets the signs without switching their lamps off, and resets the clock. A view test that was
// set stays in force.
void TrafficatorSigns::Clear()
{
    g_signs.count = 0;
    g_signs.periodStart = 0.0f;
    g_signs.nextPeriod = 0.0f;
}

// Passing null brings back the scene's own test, which Update uses when no function is set.
void TrafficatorSigns::SetViewTest(ViewFn fn)
{
    g_signs.view = fn;
}

u32 TrafficatorSigns::GetCount()
{
    return g_signs.count;
}

const TrafficatorSigns::Entry* TrafficatorSigns::GetEntry(u32 i)
{
    return i < g_signs.count ? &g_signs.entries[i] : nullptr;
}

} // namespace zel::ai
