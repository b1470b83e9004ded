// The proximity mine: its attached effects and sounds, the trigger sphere, arming, the
// countdown and the explosion.
#include "game/weapons/ProximityMine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/weapons/BlastWave.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/HelperDraw.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Effects and sounds a mine carries at most; further entries are skipped.
constexpr int MINE_MAX_ATTACHED = 16;

zelUnk* CreateProximityMineObject()
{
    return new (std::nothrow) ProximityMine();
}

// The three fields are both saved and settable from the map under the quoted names, the same keys
// that Spawn reads from the definition. Renaming a string here would break existing maps.
const MemberInfo MINE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(ProximityMine, m_onlyForPlayer, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "player_only"),
    ZEL_MEMBER_FIELD(ProximityMine, m_forceExplosion, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "force_explosion"),
    ZEL_MEMBER_FIELD(ProximityMine, m_countdown, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "countdown"),
    ZEL_MEMBER_ACTION(ProximityMine, Explode),
};

const char* MineDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

} // namespace

ClassDesc ProximityMine::s_classDesc = {"ProximityMine", sizeof(ProximityMine), &CreateProximityMineObject,
                                        &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList ProximityMine::s_members = {MINE_MEMBERS, sizeof(MINE_MEMBERS) / sizeof(MINE_MEMBERS[0]),
                                             "ProximityMine", &BaseEntity::s_members};

BaseEntity* ProximityMine::Create()
{
    return new (std::nothrow) ProximityMine();
}

ProximityMine::ProximityMine()
{
    SetClassDesc(&s_classDesc);
}

// The physics actor holds a plain pointer to its listener. It is cleared here so no event reaches
// a destroyed mine, but only if it still points to this one.
ProximityMine::~ProximityMine()
{
    if (m_actor && m_actor->triggerListener == this)
        m_actor->triggerListener = nullptr;
}

const MemberList* ProximityMine::GetMembers() const
{
    return &s_members;
}

// Reads trigger size, timers and flags from the definition and attaches the listed effects. The
// boolean keys are taken only when they have the right type, so a wrong one leaves the field
// unchanged.
void ProximityMine::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    WeaponReadFloat(def, "trigger_size", m_triggerSize);
    m_triggerSize = std::clamp(m_triggerSize, 0.0f, 1000.0f);
    bool b = false;
    if (def.GetType("force_explosion") == ScriptValueType::Bool && def.GetBool("force_explosion", b))
        m_forceExplosion = b;
    WeaponReadFloat(def, "countdown", m_countdown);
    if (def.GetType("player_only") == ScriptValueType::Bool && def.GetBool("player_only", b))
        m_onlyForPlayer = b;
    WeaponReadFloat(def, "activation_time", m_activationTime);
    ScriptDict list;
    // A restored save holds the attached effects and sounds as the mine's own children.
    if (!EntityContainer::RestoringSave() && def.GetType("attach_effects") == ScriptValueType::Table &&
        def.GetDict("attach_effects", list)) {
        for (int i = 0; i < MINE_MAX_ATTACHED; ++i) {
            ScriptDict entry;
            // The list ends at the first index that is not a table, so entries after a gap are not
            // read.
            if (list.GetTypeByIndex(i) != ScriptValueType::Table || !list.GetDictByIndex(i, entry))
                break;
            AttachEffect(entry);
        }
    }
    // Both the arming delay and the forced countdown advance in Update, so the mine needs updates
    // from the start.
    SetUpdating(true);
}

// Builds one child from a table entry: a particle effect for type psys, which is also the default,
// or a looped sound for snd. A bad name or type is logged and only that entry is skipped.
void ProximityMine::AttachEffect(const ScriptDict& entry)
{
    const char* defName = MineDefName(this);
    const char* name = nullptr;
    if (entry.GetType("name") != ScriptValueType::String || !entry.GetString("name", name) || !name || !*name) {
        ZEL_LOG_ERROR("Empty effect name in 'attach_effects' table for '%s' EntityDef", defName);
        return;
    }
    const FixedPath effectName(name);
    const char* type = ScriptDict::GetStringOr(entry, "type", "psys");
    const bool psys = StrCmp(type, "psys") == 0;
    if (!psys && StrCmp(type, "snd") != 0) {
        ZEL_LOG_ERROR("Bad effect type ('%s') for attached effect '%s' for '%s' EntityDef", type, effectName.CStr(),
                      defName);
        return;
    }
    const char* jointText = ScriptDict::GetStringOr(entry, "joint", nullptr);
    const FixedPath joint(jointText ? jointText : "");
    Vec3 pos(0.0f, 0.0f, 0.0f);
    if (entry.GetType("pos") != ScriptValueType::Null)
        entry.GetVec3("pos", pos);
    const bool killAfterPlay = ScriptDict::GetBoolOr(entry, "kill_after_played", false);

    BaseEntity* child = nullptr;
    if (psys) {
        effects::LoadEffect(effectName.CStr());
        if (EffectEntity* fx = SpawnEffectEntity("EffectEntity")) {
            fx->CreateEffect(effectName.CStr());
            fx->Start(killAfterPlay);
            child = fx;
        }
    } else {
        if (SoundSystem* sound = SoundSystem::Get())
            sound->PrecacheScript(effectName.CStr());
        EntityContainer* c = EntityContainer::Get();
        EntityDefs* defs = EntityDefs::Get();
        // The definition is looked up first, so a game without a SoundEntity definition gets the
        // warning below and no spawn attempt.
        BaseEntity* e = c && defs && defs->FindDef("SoundEntity") ? c->SpawnEntity("SoundEntity", nullptr) : nullptr;
        if (!e || !IsGameClass(e, GameClass::SoundEntity)) {
            ZEL_LOG_WARNING("'%s': no sound entity for the attached sound '%s'; skipped", defName, effectName.CStr());
            // An entity of the wrong class has already been created, so it must be removed and not
            // just ignored.
            if (e)
                e->Remove();
            e = nullptr;
        }
        if (e) {
            // The sound entity is driven through its reflected members: its script, then
            // a looped start.
            e->SetProperty("soundshader", effectName.CStr());
            e->SetProperty("looped", "true");
            e->AcceptEvent("PlayLooped", this, this, Variant());
            child = e;
        }
    }
    if (!child)
        return;
    // A named joint binds the child to that bone, and an unknown joint or a missing model falls
    // back to bone 0. With no joint the child is attached to the mine itself.
    if (!joint.IsEmpty())
        BindChildToBone(this, child, GetModelData() ? std::max(FindBone(joint.CStr()), 0) : 0);
    else
        AddChild(child);
    Matrix4 m = child->GetWorldMatrix();
    m.SetTranslation(pos);
    child->SetWorldMatrix(m);
}

// Builds the body through the base class, then adds the trigger sphere and registers the mine as
// listener. On false the caller is expected to remove the mine, as MinePlacer::Fire does.
bool ProximityMine::CreatePhysics()
{
    m_physicsFlags = 0;
    m_solidType = 1;
    if (!BaseEntity::CreatePhysics() || !m_actor)
        return false;
    // A size of 0 is allowed by Spawn, so the radius is raised to 0.001 to keep the sphere from
    // being degenerate.
    m_triggerShape = PhysicsActor::AddTriggerSphere(m_actor, std::max(m_triggerSize, 0.001f));
    // With an activation time the sphere starts switched off, which gives whoever laid the mine
    // time to leave; Update switches it on.
    if (m_triggerShape && m_activationTime > 0.0f)
        m_triggerShape->SetFlag(sdk::SF_DISABLE_COLLISION, true);
    m_actor->triggerListener = this;
    return true;
}

// The collision flag of the sphere is the only record of arming, so there is no second state to
// keep in step. A mine without a sphere is never armed.
bool ProximityMine::IsArmed() const
{
    return m_triggerShape && !m_triggerShape->GetFlag(sdk::SF_DISABLE_COLLISION);
}

// Runs two independent timers: one arms the trigger, the other forces the explosion, which can
// happen even before the mine is armed.
void ProximityMine::Update()
{
    const float dt = EntityContainer::s_frameTime;
    if (m_activationTime > 0.0f) {
        m_activationTime -= dt;
        // With 1 second left and frames of 0.25 the sphere comes on in the fourth update. After
        // that the outer test fails, so the flag is not touched again.
        if (m_activationTime <= 0.0f && m_triggerShape)
            m_triggerShape->SetFlag(sdk::SF_DISABLE_COLLISION, false);
    }
    if (m_forceExplosion) {
        m_countdown -= dt;
        // The comparison is strict, so a countdown that lands exactly on 0 goes off one update
        // later.
        if (m_countdown < 0.0f)
            Explode();
    }
}

// Only vehicles set the mine off, and with m_onlyForPlayer only those under player control. Events
// that still arrive after removal are ignored, so a second shape of the same vehicle does nothing.
void ProximityMine::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32)
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    PhysicsActor* wrapper = static_cast<PhysicsActor*>(otherShape.GetActor().userData);
    BaseEntity* entity = wrapper ? EntityOfOwner(wrapper->owner) : nullptr;
    if (!entity || !IsGameClass(entity, GameClass::Vehicle))
        return;
    if (m_onlyForPlayer && !GetVehicleHooks().IsPlayerControlled(entity))
        return;
    // Stored as an id before the explosion, so it stays valid to query if the vehicle is
    // destroyed.
    m_triggeringVehicle = entity->GetId();
    Explode();
}

// Every way of going off ends here: the trigger, the countdown, death and the action. The mine is
// gone afterwards even if no blastwave is defined; then there is just no blast.
void ProximityMine::Explode()
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    // Removal comes before the blast. If the blast damages this mine, Killed calls Explode again,
    // and the check above ends that second call instead of starting another blast.
    Remove();
    if (const char* blast = WeaponDefString(this, "blastwave"))
        BlastWave::SpawnAt(blast, GetPosition(), m_owner.GetEntity());
}

void ProximityMine::Killed(const DamageInfo& info)
{
    BaseEntity::Killed(info);
    Explode();
}

// Keeps only an id, so the mine does not extend the owner's life; null clears it, and Explode then
// passes no owner to the blast.
void ProximityMine::SetOwner(BaseEntity* owner)
{
    m_owner = owner ? owner->GetId() : EntityId();
}

void ProximityMine::ActionExplode(ActionCall*)
{
    Explode();
}

void ProximityMine::DebugDraw()
{
    BaseEntity::DebugDraw();
    rend::HelperDraw::Sphere(GetPosition(), m_triggerSize, 0xFFFF0000u);
}

// Returns null without a container, for an empty name, when the spawn fails, or when the
// definition yields another class, in which case that entity is removed. The caller still has to
// set position and owner and create the physics.
ProximityMine* SpawnProximityMine(const char* defName)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c && defName && *defName ? c->SpawnEntity(defName, nullptr) : nullptr;
    if (e && !IsGameClass(e, GameClass::ProximityMine)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<ProximityMine*>(e);
}

} // namespace zel::ai
