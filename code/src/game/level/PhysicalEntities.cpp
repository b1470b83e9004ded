// Clips, anchors, pushers and the physical explosion.
#include "game/level/PhysicalEntities.h"

#include <cmath>
#include <new>
#include <string>

#include "game/entities/DebugDraw.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "game/entities/BreakablePrecache.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptServer.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

template <class T>
zelUnk* CreatePhysicalEntity()
{
    return new (std::nothrow) T();
}

// Never returns null, so the result can go straight into a %s of the log messages.
const char* PhysicalName(const BaseEntity* e)
{
    const char* n = e ? e->GetName() : nullptr;
    return n ? n : "";
}

// The quoted names are the keys under which maps set these fields. A value stored through this
// table goes straight into m_clipType and does not touch m_group, which is why PostSpawn derives
// the group again.
const MemberInfo BASE_CLIP_MEMBERS[] = {
    ZEL_MEMBER_FIELD(BaseClip, m_size, MEMBER_VECTOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "box_size"),
    ZEL_MEMBER_FIELD(BaseClip, m_clipType, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "clip_type"),
    ZEL_MEMBER_FIXED_STRING(BaseClip, m_matName, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "mat_name"),
    ZEL_MEMBER_ACTION(BaseClip, EnableClip),
    ZEL_MEMBER_ACTION(BaseClip, DisableClip),
};

const MemberInfo PLAYER_CLIP_MEMBERS[] = {
    ZEL_MEMBER_ACTION(PlayerClip, EnableClip),
    ZEL_MEMBER_ACTION(PlayerClip, DisableClip),
};

const MemberInfo PUSHER_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(PhysPusher, m_target1, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "target1"),
    ZEL_MEMBER_FIXED_STRING(PhysPusher, m_target2, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "target2"),
    ZEL_MEMBER_FIXED_STRING(PhysPusher, m_target3, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "target3"),
    ZEL_MEMBER_FIXED_STRING(PhysPusher, m_target4, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "target4"),
    ZEL_MEMBER_FIELD(PhysPusher, m_impactMode, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "mode"),
    ZEL_MEMBER_FIELD(PhysPusher, m_value, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "value"),
    ZEL_MEMBER_FIELD(PhysPusher, m_atPos, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "at_pos"),
    ZEL_MEMBER_ACTION(PhysPusher, Trigger),
};

const MemberInfo PHYS_EXPLOSION_MEMBERS[] = {
    ZEL_MEMBER_FIELD(PhysExplosion, m_testLOS, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "check_occlusion"),
    ZEL_MEMBER_FIELD(PhysExplosion, m_radius, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "blast_radius"),
    ZEL_MEMBER_FIELD(PhysExplosion, m_minDistance, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "blast_minDistance"),
    ZEL_MEMBER_ACTION(PhysExplosion, Explode),
    ZEL_MEMBER_OUTPUT(PhysExplosion, m_explosionEvent, "OnExplosion"),
};

// Takes the array by reference, so the count follows the table when a member is added, and a plain
// pointer does not compile.
template <size_t N>
constexpr u32 PhysicalCount(const MemberInfo (&)[N])
{
    return static_cast<u32>(N);
}

// Marker entities: never drawn, never updated.
void MakeMarker(BaseEntity* e)
{
    e->m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    // The complement is computed as an int, so the cast brings it back to the 16 bits of the
    // flags. The flag is cleared together with the SetUpdating call, here and in the classes
    // below.
    e->m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    e->SetUpdating(false);
}

} // namespace

ClassDesc BaseClip::s_classDesc = {"BaseClip", sizeof(BaseClip), &CreatePhysicalEntity<BaseClip>, &zelUnk::Destroy,
                                   &BaseEntity::s_classDesc};
ClassDesc PlayerClip::s_classDesc = {"PlayerClip", sizeof(PlayerClip), &CreatePhysicalEntity<PlayerClip>,
                                     &zelUnk::Destroy, &BaseEntity::s_classDesc};
ClassDesc Anchor::s_classDesc = {"Anchor", sizeof(Anchor), &CreatePhysicalEntity<Anchor>, &zelUnk::Destroy,
                                 &BaseEntity::s_classDesc};
ClassDesc PhysPusher::s_classDesc = {"PhysPusher", sizeof(PhysPusher), &CreatePhysicalEntity<PhysPusher>,
                                     &zelUnk::Destroy, &BaseEntity::s_classDesc};
ClassDesc PhysExplosion::s_classDesc = {"PhysExplosion", sizeof(PhysExplosion), &CreatePhysicalEntity<PhysExplosion>,
                                        &zelUnk::Destroy, &BlastWave::s_classDesc};

const MemberList BaseClip::s_members = {BASE_CLIP_MEMBERS, PhysicalCount(BASE_CLIP_MEMBERS), "BaseClip",
                                        &BaseEntity::s_members};
const MemberList PlayerClip::s_members = {PLAYER_CLIP_MEMBERS, PhysicalCount(PLAYER_CLIP_MEMBERS), "PlayerClip",
                                          &BaseEntity::s_members};
const MemberList PhysPusher::s_members = {PUSHER_MEMBERS, PhysicalCount(PUSHER_MEMBERS), "PhysPusher",
                                          &BaseEntity::s_members};
// Straight to the base entity's list: the blast's own tuning comes from the definition.
const MemberList PhysExplosion::s_members = {PHYS_EXPLOSION_MEMBERS, PhysicalCount(PHYS_EXPLOSION_MEMBERS),
                                             "PhysExplosion", &BaseEntity::s_members};

// Maps the clip type of the map to a collision group: 0 is the player, 1 the NPCs, 3 the vehicles.
// Type 2 and any unknown number, negative ones included, block all.
u16 ClipTypeGroup(int clipType)
{
    switch (clipType) {
    case 0:
        return CLIP_GROUP_PLAYER;
    case 1:
        return CLIP_GROUP_NPC;
    case 3:
        return CLIP_GROUP_VEHICLE;
    default:
        return CLIP_GROUP_ALL;
    }
}

// Types 0 and 3 share a texture. DebugDraw chooses its tool texture by the same rule, so a new
// clip type has to be added in both places as well as in ClipTypeGroup.
const char* ClipTypeTexture(int clipType)
{
    switch (clipType) {
    case 0:
    case 3:
        return "textures/misc/Toolsplayerclip.dds";
    case 1:
        return "textures/misc/Toolsnpcclip.dds";
    default:
        return "textures/misc/Toolsclip.dds";
    }
}

// ---- BaseClip ----

BaseClip::BaseClip()
{
    SetClassDesc(&s_classDesc);
    MakeMarker(this);
    m_solidType = 2;
    m_physicsFlags = ENTITY_PHYS_STATIC;
    SetClipType(m_clipType);
    ApplySize();
}

BaseClip::~BaseClip() = default;

const MemberList* BaseClip::GetMembers() const
{
    return &s_members;
}

// Centres the box on the entity's origin: a size of (2, 4, 6) gives bounds from (-1, -2, -3) to
// (1, 2, 3). It has to run again after any change of m_size, as the bounds do not follow by
// themselves.
void BaseClip::ApplySize()
{
    SetLocalBounds(m_size * -0.5f, m_size * 0.5f);
}

// Keeps the type and its group in step; writing m_clipType alone leaves the old group. Shapes that
// already exist are not touched, so a live clip needs its physics rebuilt, as SetProperty does.
void BaseClip::SetClipType(int type)
{
    m_clipType = type;
    m_group = ClipTypeGroup(type);
}

// The type may have been stored directly through the member table, so the group is derived once
// more before the base class goes on.
bool BaseClip::PostSpawn()
{
    SetClipType(m_clipType);
    return BaseEntity::PostSpawn();
}

// Builds a static box from the current size, then gives its shapes the clip's group and material.
// The settings made in the constructor are repeated because fields may have changed since then.
bool BaseClip::CreatePhysics()
{
    m_solidType = 2;
    m_physicsFlags = ENTITY_PHYS_STATIC;
    ApplySize();
    if (!BaseEntity::CreatePhysics())
        return false;
    // The second argument is the group to replace and the third the new one, the same order that
    // the enable and disable actions use.
    PhysicsActor::ReplaceShapesGroup(m_actor, 0, static_cast<u16>(m_group));
    // An empty material name means "Default", which therefore has to exist among the game
    // materials. A name that cannot be found, or a missing manager, makes the call fail.
    const char* material = m_matName.IsEmpty() ? "Default" : m_matName.CStr();
    GameMaterialManager* materials = GameMaterialManager::Get();
    GameMaterial* m = materials ? materials->FindMaterial(material) : nullptr;
    if (!m) {
        ZEL_LOG_ERROR("Could not find game material '%s' for BaseClip '%s", material, PhysicalName(this));
        return false;
    }
    PhysicsActor::SetShapesMaterial(m_actor, m->physMaterial);
    return true;
}

// The clip type is handled here and not passed to the base class, because the group must change
// with it. A live actor is rebuilt so that its shapes take the new group; before physics exists,
// storing the type is enough. A null value reads as 0, the player type.
bool BaseClip::SetProperty(const char* name, const char* value)
{
    if (name && StrCmp(name, "clip_type") == 0) {
        SetClipType(StrToInt(value ? value : "0"));
        if (m_actor) {
            DestroyPhysics();
            CreatePhysics();
        }
        return true;
    }
    const bool ok = BaseEntity::SetProperty(name, value);
    // The property just set may have been the box size, so the bounds are worked out again
    // whatever the name was.
    ApplySize();
    return ok;
}

// Undoes ActionDisableClip in both places, the actor's collision flag and the shapes' group. The
// group swap works from m_group, so that must still be the group the shapes are meant to have.
// Without an actor the call does nothing and is not remembered.
void BaseClip::ActionEnableClip(ActionCall*)
{
    if (!m_actor || !m_actor->actor)
        return;
    m_actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
    PhysicsActor::ReplaceShapesGroup(m_actor, CLIP_GROUP_OFF, static_cast<u16>(m_group));
}

void BaseClip::ActionDisableClip(ActionCall*)
{
    if (!m_actor || !m_actor->actor)
        return;
    m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
    PhysicsActor::ReplaceShapesGroup(m_actor, static_cast<u16>(m_group), CLIP_GROUP_OFF);
}

void BaseClip::DebugDraw()
{
    const u32 texture = m_clipType == 1                        ? TOOL_TEXTURE_NPC_CLIP
                        : (m_clipType == 0 || m_clipType == 3) ? TOOL_TEXTURE_PLAYER_CLIP
                                                               : TOOL_TEXTURE_CLIP;
    if (rend::Texture* t = DebugDraw::GetToolTexture(texture))
        rend::HelperDraw::TexturedBox(m_size * -0.5f, m_size * 0.5f, GetWorldMatrix(), t, 0.5f, 0.15f);
}

// ---- PlayerClip ----

PlayerClip::PlayerClip()
{
    SetClassDesc(&s_classDesc);
    // Not turned into a marker as BaseClip is: it only stops updating and stays drawable, so
    // EnableClip can show and hide it with ENTITY_HIDDEN.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

PlayerClip::~PlayerClip() = default;

const MemberList* PlayerClip::GetMembers() const
{
    return &s_members;
}

// Moves the shapes into the vehicle group, whatever the class name suggests, and makes the entity
// the listener for its actor's contacts. EnableClip swaps the same group, so the two must agree.
bool PlayerClip::CreatePhysics()
{
    m_solidType = 1;
    m_physicsFlags = ENTITY_PHYS_STATIC;
    if (!BaseEntity::CreatePhysics())
        return false;
    PhysicsActor::ReplaceShapesGroup(m_actor, 0, CLIP_GROUP_VEHICLE);
    m_actor->contactListener = this;
    return true;
}

// Switches collision flag, shape group and visibility together. With no actor it returns before
// any of them, so a call made before physics exists leaves no trace, not even the hidden flag.
void PlayerClip::EnableClip(bool on)
{
    if (!m_actor || !m_actor->actor)
        return;
    if (on) {
        m_actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
        PhysicsActor::ReplaceShapesGroup(m_actor, CLIP_GROUP_OFF, CLIP_GROUP_VEHICLE);
        ClearFlags(ENTITY_HIDDEN);
    } else {
        m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
        PhysicsActor::ReplaceShapesGroup(m_actor, CLIP_GROUP_VEHICLE, CLIP_GROUP_OFF);
        SetFlags(ENTITY_HIDDEN);
    }
}

void PlayerClip::ActionEnableClip(ActionCall*)
{
    EnableClip(true);
}

void PlayerClip::ActionDisableClip(ActionCall*)
{
    EnableClip(false);
}

// ---- Anchor ----

Anchor::Anchor()
{
    SetClassDesc(&s_classDesc);
    MakeMarker(this);
}

Anchor::~Anchor() = default;

// Looks a name up in the script table ai.Anchors. -1 stands for every failure, be it no script
// server, no table, a null name or an unknown one, so an anchor type in that table must not use -1
// itself.
int Anchor::GetAnchorTypeByName(const char* name)
{
    ScriptServer* server = ScriptServer::Get();
    ScriptDict globals, ai, anchors;
    if (server)
        server->GetGlobals(globals);
    if (!server || globals.GetType("ai") != ScriptValueType::Table || !globals.GetDict("ai", ai) ||
        ai.GetType("Anchors") != ScriptValueType::Table || !ai.GetDict("Anchors", anchors)) {
        ZEL_LOG_ERROR("Anchor::GetAnchorTypeByName: failed to find global script table 'ai.Anchors'");
        return -1;
    }
    int type = -1;
    // A text value is refused before GetInt is asked, so a string that happens to look like a
    // number does not pass for an anchor type.
    if (!name || anchors.GetType(name) == ScriptValueType::String || !anchors.GetInt(name, type))
        return -1;
    return type;
}

// An anchor without the anchorType attribute is looked up as "DEFAULT", so that name has to be in
// the script table too. m_anchorType is written on success alone; an unknown type makes the whole
// load fail.
bool Anchor::Load(const XmlFileNode& node)
{
    if (!BaseEntity::Load(node))
        return false;
    XmlFileNode element(node);
    const char* attribute = element.GetAttribute("anchorType");
    const std::string typeName = attribute ? attribute : "DEFAULT";
    const int type = GetAnchorTypeByName(typeName.c_str());
    if (type == -1) {
        ZEL_LOG_ERROR("Anchor::Load: Bad anchor type '%s' for anchor '%s''", typeName.c_str(), PhysicalName(this));
        return false;
    }
    m_anchorType = type;
    return true;
}

// ---- PhysPusher ----

PhysPusher::PhysPusher()
{
    SetClassDesc(&s_classDesc);
    MakeMarker(this);
}

PhysPusher::~PhysPusher() = default;

const MemberList* PhysPusher::GetMembers() const
{
    return &s_members;
}

// Pushes up to four targets along the third row of the world matrix, the direction DebugDraw shows
// as an arrow. The row is not normalised, so a scaled matrix scales the push. The targets are
// independent: one that cannot be found is logged and the others are still pushed.
void PhysPusher::ActionTrigger(ActionCall*)
{
    const Vec3 d = GetWorldMatrix().GetRow(2);
    const FixedString<52>* targets[] = {&m_target1, &m_target2, &m_target3, &m_target4};
    for (const FixedString<52>* t : targets)
        if (!t->IsEmpty())
            Push(t->CStr(), d);
}

// Applies the pusher to one named entity. A direction of (0, 0, 1) and a value of 5 give the
// vector (0, 0, 5), which is a force in modes 0 and 1 and the new linear velocity in mode 2.
void PhysPusher::Push(const char* target, const Vec3& d)
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->FindEntityByName(target) : nullptr;
    if (!e) {
        ZEL_LOG_ERROR("Could not find target '%s' for PhysPusher '%s'", target, PhysicalName(this));
        return;
    }
    PhysicsActor* a = e->m_actor;
    if (!a) {
        ZEL_LOG_ERROR("Target '%s' for PhysPusher '%s' has no physics", target, PhysicalName(this));
        return;
    }
    // An infinite value or one that is not a number would otherwise end up in the body's force or
    // velocity.
    if (!std::isfinite(m_value)) {
        ZEL_LOG_ERROR("PhysPusher '%s': the value is not a finite number; nothing is pushed", PhysicalName(this));
        return;
    }
    const Vec3 v = d * m_value;
    switch (m_impactMode) {
    // These two mode numbers are handed on as the physics force mode, so they must keep matching
    // it. With m_atPos the force acts at the pusher's own position instead of on the body as a
    // whole.
    case 0:
    case 1:
        if (m_atPos)
            a->AddForceAtPos(v, GetPosition(), static_cast<u32>(m_impactMode));
        else
            a->AddForce(v, static_cast<u32>(m_impactMode));
        break;
    case 2:
        a->SetLinearVelocity(v);
        break;
    default:
        break;
    }
    // The spin does not depend on the mode: even an unknown mode, which gives no push, sets it.
    // Static and kinematic bodies are left out.
    if (a->IsDynamic() && !a->IsKinematic())
        a->SetAngularVelocity(d * PUSHER_SPIN);
}

void PhysPusher::DebugDraw()
{
    const Vec3 p = GetPosition();
    rend::HelperDraw::SolidSphere(p, 0.3f, 0xFFFFFF00u);
    rend::HelperDraw::Arrow(p, p + GetWorldMatrix().GetRow(2), 0xFFFFFF00u);
}

// ---- PhysExplosion ----

PhysExplosion::PhysExplosion()
{
    SetClassDesc(&s_classDesc);
}

PhysExplosion::~PhysExplosion()
{
    ActionList::Clear(m_explosionEvent);
}

const MemberList* PhysExplosion::GetMembers() const
{
    return &s_members;
}

// Updating is switched off after the base class has spawned, so that the explosion waits for
// ActionExplode whatever the base has set.
void PhysExplosion::Spawn(const ScriptDict& def)
{
    BlastWave::Spawn(def);
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

void PhysExplosion::Precache()
{
    if (const EntityDef* def = GetDef())
        PrecachePhysExplosion(def->table);
}

// Only arms the explosion; the blast itself happens in the next Update. The activator is kept by
// id because it may be gone by then.
void PhysExplosion::ActionExplode(ActionCall* call)
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    m_activator = call && call->activator ? call->activator->GetId() : EntityId();
    if (m_testLOS)
        m_occlusionRaised = true;
    m_flags |= ENTITY_UPDATING;
    // Joins the update list only with a valid id and when not already on it, so triggering twice
    // before the blast does not enter the entity twice.
    if (GetId() != ENTITY_ID_NONE && m_updateId == ENTITY_ID_NONE)
        SetUpdating(true);
    m_thinkDelay = 0.0f;
}

// Carries out the blast armed by ActionExplode: first the blast wave, then the effect and sound at
// the position read beforehand, and at the end the OnExplosion actions with the activator, if it
// still exists.
void PhysExplosion::Update()
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    const Vec3 p = GetPosition();
    BlastWave::Explode(this);
    PlayDefEffectAt("effect", p);
    const EntityDef* def = GetDef();
    const char* sound = nullptr;
    if (def && def->table.GetType("sound") == ScriptValueType::String && def->table.GetString("sound", sound) &&
        sound && *sound) {
        SoundChannel channel = PlaySoundScript(sound, p, false, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
        SoundSystem* system = SoundSystem::Get();
        const SoundScript* script = system ? system->FindScript(sound) : nullptr;
        BaseEntity* listener = GetGameHooks().GetPlayerCharacter();
        // For a sound script marked global the volume is set by hand from the distance to the
        // player. Other sounds keep the volume they were started with.
        if (channel.IsValid() && script && script->IsGlobal() && listener) {
            const float minDistance = ScriptDict::GetFloatOr(script->table, "minDistance", 1.0f);
            const float distance = (listener->GetPosition() - p).Length();
            float volume = 1.0f;
            // Inside the minimum distance the sound is at full volume; beyond it the volume falls
            // with the ratio. A minimum of 2 and a distance of 8 give 0.25. The inner test for
            // zero matters when the script holds a negative minimum, which lets a distance of 0
            // get this far.
            if (distance > minDistance)
                volume = distance > 0.0f ? std::fmin(std::fmax(minDistance / distance, 0.0f), 1.0f) : 1.0f;
            channel.SetVolume(volume, false);
        }
    }
    ActionList::FireForEntity(m_explosionEvent, m_activator.GetEntity(), this);
}

void PhysExplosion::DebugDraw()
{
    const Vec3 p = GetPosition();
    rend::HelperDraw::SolidSphere(p, 0.3f, 0xFFFFFFFFu);
    rend::HelperDraw::Sphere(p, m_radius, 0xFFFF0000u);
}

// Spawns an explosion by definition name; spawning alone does not set it off, that takes
// ActionExplode. The class is checked before the cast, and an entity of another class is removed
// again. Returns null for an empty name, a failed spawn or a wrong class.
PhysExplosion* SpawnPhysExplosion(const char* defName)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c && defName && *defName ? c->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    if (!IsGameClass(e, GameClass::PhysExplosion)) {
        ZEL_LOG_ERROR("EntityDef '%s' is not PhysExplosion", defName);
        e->Remove();
        return nullptr;
    }
    return static_cast<PhysExplosion*>(e);
}

} // namespace zel::ai
