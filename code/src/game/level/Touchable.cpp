// Touch volumes and trigger volumes: the box, its touching list, the filter, location
// events and the hurting trigger.
#include "game/level/Touchable.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "game/entities/DamageInfo.h"
#include "game/entities/DebugDraw.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/level/Filters.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"

namespace zel::ai {

// Box volumes that turn physics overlap reports into game reactions. OnTrigger keeps a list of
// entity ids and calls the start and end touch handlers, which Location uses to post enter and
// leave events and fire its outputs. TriggerHurt instead walks the same list from its timed Update
// and damages what the filter lets through. A volume's size and filter are settled by PostSpawn,
// while CreatePhysics attaches the listener and then applies the on or off state. Every volume
// also sits in one shared registry, through which an entity can be taken out of all of them at
// once.
CVar ai_triggerDebugTexSize("ai_triggerDebugTexSize", CVAR_FLOAT, "0.5", CVAR_ARCHIVE);
CVar ai_triggerDebugTexTransp("ai_triggerDebugTexTransp", CVAR_FLOAT, "0.15", CVAR_ARCHIVE);

namespace {

constexpr u32 TOUCHING_RESERVE = 10;
constexpr float HURT_TEX_TILE = 0.5f;
constexpr float HURT_TEX_TRANSPARENCY = 0.15f;

// Every live volume, so that an entity can be taken out of all of them.
std::vector<Touchable*>& AllVolumes()
{
    // Built on first use, so it is ready for whichever volume is constructed first. The pointers
    // do not own: the constructor adds one and the destructor takes it out.
    static std::vector<Touchable*> volumes;
    return volumes;
}

const char* TouchName(const BaseEntity* e)
{
    // A null entity and a null name both end as printable text, because the result goes straight
    // into %s in the log calls.
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

zelUnk* CreateTouchableObject()
{
    MemoryTagScope tag("AI/Entities/Touchable");
    // With nothrow a failed allocation gives back null instead of throwing, so whoever calls the
    // factory has to check.
    return new (std::nothrow) Touchable();
}
zelUnk* CreateTriggerBaseObject()
{
    MemoryTagScope tag("AI/Entities/Touchable");
    return new (std::nothrow) TriggerBase();
}
zelUnk* CreateLocationObject()
{
    MemoryTagScope tag("AI/Entities/Touchable");
    return new (std::nothrow) Location();
}
zelUnk* CreateTriggerHurtObject()
{
    MemoryTagScope tag("AI/Entities/Touchable");
    return new (std::nothrow) TriggerHurt();
}

Touchable* TouchableSelf(IScriptCall& call)
{
    // Argument 0 is the object the script called the method on. The script functions below accept
    // null here and then do nothing or answer false.
    return static_cast<Touchable*>(call.GetObject(0, &Touchable::s_classDesc));
}

int Script_TouchableActivate(IScriptCall& call)
{
    if (Touchable* t = TouchableSelf(call))
        t->ActionActivateTrigger(nullptr);
    return 0;
}

int Script_TouchableDeactivate(IScriptCall& call)
{
    if (Touchable* t = TouchableSelf(call))
        t->ActionDeactivateTrigger(nullptr);
    return 0;
}

int Script_TouchableIsActive(IScriptCall& call)
{
    Touchable* t = TouchableSelf(call);
    call.PushBool(t && t->IsActive());
    return 1;
}

// The row of nulls ends the table, as the class description receives the array without its length.
// New methods go above it.
const ScriptMethodRecord TOUCHABLE_METHODS[] = {
    {"Activate", &Script_TouchableActivate, "void", "", "enable trigger"},
    {"Deactivate", &Script_TouchableDeactivate, "void", "", "deactivate trigger"},
    {"IsActive", &Script_TouchableIsActive, "bool", "", "return true if trigger is active"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// m_size is listed as a plain field, yet a write to it alone leaves the local bounds behind.
// SetProperty and PostSpawn therefore both go through SetSize.
const MemberInfo TOUCHABLE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Touchable, m_startDisabled, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "start_disabled"),
    ZEL_MEMBER_FIELD(Touchable, m_active, MEMBER_BOOL, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(Touchable, m_size, MEMBER_VECTOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "box_dimensions"),
    ZEL_MEMBER_ACTION(Touchable, ActivateTrigger),
    ZEL_MEMBER_ACTION(Touchable, DeactivateTrigger),
    ZEL_MEMBER_ACTION(Touchable, ToggleTrigger),
};

const MemberInfo TRIGGER_BASE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(TriggerBase, m_filter, MEMBER_ENTITY_HANDLE, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIXED_STRING(TriggerBase, m_filterName, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "filter"),
    ZEL_MEMBER_OUTPUT(TriggerBase, m_enterEvent, "OnEnter"),
    ZEL_MEMBER_OUTPUT(TriggerBase, m_leaveEvent, "OnLeave"),
};

const MemberInfo TRIGGER_HURT_MEMBERS[] = {
    ZEL_MEMBER_FIELD(TriggerHurt, m_maxDamage, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "max_damage_per_second"),
    ZEL_MEMBER_FIELD(TriggerHurt, m_minDamage, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "min_damage_per_second"),
    ZEL_MEMBER_FIELD(TriggerHurt, m_damageType, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "damage_type"),
    ZEL_MEMBER_OUTPUT(TriggerHurt, m_hurtPlayerEvent, "OnHurtPlayer"),
};

} // namespace

ClassDesc Touchable::s_classDesc = {"Touchable", sizeof(Touchable), &CreateTouchableObject, &zelUnk::Destroy,
                                    &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, TOUCHABLE_METHODS};
ClassDesc TriggerBase::s_classDesc = {"TriggerBase", sizeof(TriggerBase), &CreateTriggerBaseObject,
                                      &zelUnk::Destroy, &Touchable::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc Location::s_classDesc = {"Location", sizeof(Location), &CreateLocationObject, &zelUnk::Destroy,
                                   &TriggerBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc TriggerHurt::s_classDesc = {"TriggerHurt", sizeof(TriggerHurt), &CreateTriggerHurtObject,
                                      &zelUnk::Destroy, &TriggerBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Touchable::s_members = {TOUCHABLE_MEMBERS, sizeof(TOUCHABLE_MEMBERS) / sizeof(TOUCHABLE_MEMBERS[0]),
                                         "Touchable", &BaseEntity::s_members};
const MemberList TriggerBase::s_members = {TRIGGER_BASE_MEMBERS,
                                           sizeof(TRIGGER_BASE_MEMBERS) / sizeof(TRIGGER_BASE_MEMBERS[0]),
                                           "TriggerBase", &Touchable::s_members};
const MemberList TriggerHurt::s_members = {TRIGGER_HURT_MEMBERS,
                                           sizeof(TRIGGER_HURT_MEMBERS) / sizeof(TRIGGER_HURT_MEMBERS[0]),
                                           "TriggerHurt", &TriggerBase::s_members};

// ---- Touchable ----

Touchable::Touchable() : m_size(10.0f, 10.0f, 10.0f)
{
    // Base constructors run first and each sets its own description, so the last one to run, that
    // of the most derived class, is the one that stays.
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    // A plain volume works from physics reports alone and needs no Update. TriggerHurt turns
    // updating on again when it is activated.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    m_touching.reserve(TOUCHING_RESERVE);
    // Brings the local bounds in line with the default size: 10 on each axis gives a box from -5
    // to 5.
    SetSize(m_size);
    AllVolumes().push_back(this);
}

Touchable::~Touchable()
{
    // Taking the pointer out here is what lets RemoveFromAllVolumes notice that a volume died
    // during its walk.
    std::vector<Touchable*>& all = AllVolumes();
    auto it = std::find(all.begin(), all.end(), this);
    if (it != all.end())
        all.erase(it);
}

const MemberList* Touchable::GetMembers() const
{
    return &s_members;
}

void Touchable::SetSize(const Vec3& size)
{
    // The box is centred on the entity's origin, so a size of 10 4 2 gives corners at -5 -2 -1 and
    // 5 2 1. Size and bounds must change together.
    m_size = size;
    SetLocalBounds(size * -0.5f, size * 0.5f);
}

bool Touchable::PostSpawn()
{
    SetSize(m_size);
    return BaseEntity::PostSpawn();
}

bool Touchable::LoadBinary(FileHandle& in)
{
    // The result is kept because CreatePhysics later chooses by it between the saved m_active and
    // the map's m_startDisabled. Loading has to come before the physics is created for that to
    // work.
    m_loadedState = BaseEntity::LoadBinary(in);
    return m_loadedState;
}

bool Touchable::SetProperty(const char* name, const char* value)
{
    if (name && StrCmp(name, "box_dimensions") == 0) {
        Vec3 size;
        // All three numbers must parse before anything is changed: "4 2 6" is taken, while "4 2"
        // returns false and leaves the old size in place.
        if (!value || std::sscanf(value, "%f %f %f", &size.x, &size.y, &size.z) != 3)
            return false;
        SetSize(size);
        return true;
    }
    return BaseEntity::SetProperty(name, value);
}

bool Touchable::GetProperty(const char* name, Variant& out)
{
    if (name && StrCmp(name, "box_dimensions") == 0) {
        out.SetVec3(m_size);
        return true;
    }
    return BaseEntity::GetProperty(name, out);
}

bool Touchable::CreatePhysics()
{
    // A second creation (the level's physics made again) replaces the box; the new box
    // reports afresh whatever lies in it.
    if (m_actor) {
        DestroyPhysics();
        // Emptying the list runs no OnEndTouch, so the entries dropped here send no leave events
        // of their own.
        m_touching.clear();
    }
    m_solidType = 2;
    m_physicsFlags |= ENTITY_PHYS_STATIC | ENTITY_PHYS_TRIGGER;
    if (!BaseEntity::CreatePhysics())
        return false;
    // The base call may succeed without making an actor. That counts as failure here, since the
    // lines below dereference it.
    if (!m_actor)
        return false;
    PhysicsActor::ReplaceShapesGroup(m_actor, 0, TOUCHABLE_SHAPE_GROUP);
    // From here on the actor's overlap reports reach this volume's OnTrigger.
    m_actor->triggerListener = this;
    // A loaded volume is as it was saved, switched on or off in play, its class's state
    // (a hurting volume's update and think delay) restored with it: only the box follows.
    if (m_loadedState) {
        // The qualified calls bypass the TriggerHurt overrides, which would set the restored think
        // delay back to a full HURT_PERIOD.
        if (m_active)
            Touchable::ActionActivateTrigger(nullptr);
        else
            Touchable::ActionDeactivateTrigger(nullptr);
    } else if (m_startDisabled) {
        // A fresh volume goes through the override instead, so a TriggerHurt also starts or stops
        // its updates. This has to follow the actor's creation, because the action sets a flag on
        // that actor.
        ActionDeactivateTrigger(nullptr);
    } else {
        ActionActivateTrigger(nullptr);
    }
    return true;
}

void Touchable::ActionActivateTrigger(ActionCall*)
{
    m_active = true;
    // Before the physics exists only m_active changes; there is no collision flag to clear yet.
    if (m_actor && m_actor->actor)
        m_actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
}

void Touchable::ActionDeactivateTrigger(ActionCall*)
{
    // The touching list is left alone here, so entities inside stay listed until a leave is
    // reported or they are removed.
    m_active = false;
    if (m_actor && m_actor->actor)
        m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
}

void Touchable::ActionToggleTrigger(ActionCall* call)
{
    if (m_active)
        ActionDeactivateTrigger(call);
    else
        ActionActivateTrigger(call);
}

void Touchable::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32 status)
{
    PhysicsActor* wrapper = static_cast<PhysicsActor*>(otherShape.GetActor().userData);
    BaseEntity* entity = wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
    // A shape that belongs to no entity has nobody to announce.
    if (!entity)
        return;
    MemoryTagScope tag("AI/Entities/Touchable");
    // Reports come per shape, so an entity with two shapes inside has two entries and gets two
    // OnStartTouch calls. The id is added before the handler runs, which therefore sees the entity
    // already listed.
    if (status & TRIGGER_ENTER) {
        m_touching.push_back(entity->GetId());
        OnStartTouch(entity);
    } else if (status & TRIGGER_LEAVE) {
        // The id is read first because the handler may do away with the entity. The search comes
        // after the handler, which may have changed the list, and takes out one entry only,
        // leaving those of the entity's other shapes.
        const EntityId id = entity->GetId();
        OnEndTouch(entity);
        auto it = std::find(m_touching.begin(), m_touching.end(), id);
        if (it != m_touching.end())
            m_touching.erase(it);
    }
}

int Touchable::RemoveToucher(BaseEntity* entity)
{
    if (!entity)
        return 0;
    // Ends every touch the entity had when the call began: with three entries OnEndTouch runs
    // three times and 3 is returned. An entity that is not listed gives 0.
    const EntityId id = entity->GetId();
    int leaves = 0;
    // One leave per entry, as the physics would report it shape by shape; a leave
    // handler that adds entries again cannot keep the walk going for ever.
    const size_t entries = m_touching.size();
    for (size_t n = 0; n < entries; ++n) {
        auto it = std::find(m_touching.begin(), m_touching.end(), id);
        if (it == m_touching.end())
            break;
        OnEndTouch(entity);
        // The search is repeated because the handler may have changed the list and made the
        // earlier iterator invalid.
        it = std::find(m_touching.begin(), m_touching.end(), id);
        if (it != m_touching.end())
            m_touching.erase(it);
        ++leaves;
    }
    return leaves;
}

int Touchable::RemoveFromAllVolumes(BaseEntity* entity)
{
    if (!entity)
        return 0;
    // A leave handler may remove or create volumes: walk a copy and check each is alive.
    const std::vector<Touchable*> volumes = AllVolumes();
    int leaves = 0;
    for (Touchable* t : volumes) {
        // The registry is read again for each volume, and the copied pointer is only compared
        // until it is found there. Volumes created during the walk are not visited.
        const std::vector<Touchable*>& now = AllVolumes();
        if (std::find(now.begin(), now.end(), t) != now.end())
            leaves += t->RemoveToucher(entity);
    }
    return leaves;
}

void Touchable::DrawWireBox()
{
    // The inactive colour wins over the other two, even while entities are still listed inside.
    u32 colour = TOUCHABLE_COLOUR_INACTIVE;
    if (m_active)
        colour = m_touching.empty() ? TOUCHABLE_COLOUR_EMPTY : TOUCHABLE_COLOUR_TOUCHED;
    rend::HelperDraw::Box(m_size * -0.5f, m_size * 0.5f, GetWorldMatrix(), colour);
}

void Touchable::DrawTexturedBox(u32 toolTexture, float tileSize, float transparency)
{
    rend::Texture* texture = DebugDraw::GetToolTexture(toolTexture);
    if (texture)
        rend::HelperDraw::TexturedBox(m_size * -0.5f, m_size * 0.5f, GetWorldMatrix(), texture, transparency,
                                      tileSize);
}

void Touchable::DebugDraw()
{
    DrawWireBox();
}

// ---- TriggerBase ----

TriggerBase::TriggerBase()
{
    SetClassDesc(&s_classDesc);
}

TriggerBase::~TriggerBase()
{
    ActionList::Clear(m_enterEvent);
    ActionList::Clear(m_leaveEvent);
}

const MemberList* TriggerBase::GetMembers() const
{
    return &s_members;
}

bool TriggerBase::PostSpawn()
{
    if (!m_filterName.IsEmpty()) {
        // The name is turned into an id here, so the filter entity must already be in the
        // container. A bad name is logged and leaves no filter, which lets everyone pass; the
        // volume still spawns. With an empty name m_filter keeps the value it has.
        EntityContainer* c = EntityContainer::Get();
        BaseEntity* filter = c ? c->FindEntityByName(m_filterName.CStr()) : nullptr;
        if (filter && IsGameClass(filter, GameClass::BaseFilter)) {
            m_filter = filter->GetId();
        } else {
            ZEL_LOG_ERROR("Bad filter name '%s' for location '%s'", m_filterName.CStr(), TouchName(this));
            m_filter = ENTITY_ID_NONE;
        }
    }
    return Touchable::PostSpawn();
}

bool TriggerBase::SetProperty(const char* name, const char* value)
{
    if (name && StrICmp(name, "filter") == 0) {
        // An empty value removes the filter. Unlike in PostSpawn, a name that finds no filter
        // entity returns false and keeps the filter already set.
        if (StrIsEmpty(value)) {
            m_filter = ENTITY_ID_NONE;
            m_filterName.Clear();
            return true;
        }
        EntityContainer* c = EntityContainer::Get();
        BaseEntity* filter = c ? c->FindEntityByName(value) : nullptr;
        if (!filter || !IsGameClass(filter, GameClass::BaseFilter))
            return false;
        m_filter = filter->GetId();
        m_filterName.Assign(filter->GetName());
        return true;
    }
    return Touchable::SetProperty(name, value);
}

BaseFilter* TriggerBase::GetFilter() const
{
    // The handle is resolved on each call instead of keeping a pointer, and the class is checked
    // before the cast because the id alone does not prove the type.
    BaseEntity* e = m_filter.GetEntity();
    return e && IsGameClass(e, GameClass::BaseFilter) ? static_cast<BaseFilter*>(e) : nullptr;
}

bool TriggerBase::PassesFilter(BaseEntity* entity)
{
    BaseFilter* filter = GetFilter();
    // Without a filter everybody passes. With one, m_negate turns its answer round: an entity the
    // filter refuses passes when negate is set.
    if (!filter)
        return true;
    const bool passes = filter->PassesFilter(entity);
    return filter->m_negate ? !passes : passes;
}

void TriggerBase::DebugDraw()
{
    // Both settings are read at each draw, so a changed value shows the next time the box is
    // drawn.
    DrawTexturedBox(TOOL_TEXTURE_TRIGGER, ai_triggerDebugTexSize.GetFloat(), ai_triggerDebugTexTransp.GetFloat());
    DrawWireBox();
}

// ---- Location ----

Location::Location()
{
    SetClassDesc(&s_classDesc);
}

void Location::OnStartTouch(BaseEntity* entity)
{
    // An entity the filter refuses causes neither the event nor the output.
    if (!PassesFilter(entity))
        return;
    GameEvent e;
    e.id = EVENT_ENTER_LOCATION;
    e.from = GetId();
    e.to = ENTITY_ID_NONE;
    // The toucher's id travels in arg1, where Trigger::OnGameEvent picks it up for its list of
    // entrants. The location itself is the sender.
    e.arg1 = entity ? entity->GetId().value : ENTITY_ID_NONE;
    e.arg2 = ENTITY_ID_NONE;
    PostEventToSubscribers(e);
    ActionList::FireForEntity(m_enterEvent, entity, this);
}

void Location::OnEndTouch(BaseEntity* entity)
{
    // The filter is asked afresh on leaving; the answer given on entering is not remembered. A
    // null entity skips the filter and is announced as ENTITY_ID_NONE.
    if (entity && !PassesFilter(entity))
        return;
    GameEvent e;
    e.id = EVENT_LEAVE_LOCATION;
    e.from = GetId();
    e.to = ENTITY_ID_NONE;
    e.arg1 = entity ? entity->GetId().value : ENTITY_ID_NONE;
    e.arg2 = ENTITY_ID_NONE;
    PostEventToSubscribers(e);
    ActionList::FireForEntity(m_leaveEvent, entity, this);
}

// ---- TriggerHurt ----

TriggerHurt::TriggerHurt()
{
    SetClassDesc(&s_classDesc);
}

TriggerHurt::~TriggerHurt()
{
    ActionList::Clear(m_hurtPlayerEvent);
}

const MemberList* TriggerHurt::GetMembers() const
{
    return &s_members;
}

void TriggerHurt::Spawn(const ScriptDict& def)
{
    TriggerBase::Spawn(def);
    // Done after the base Spawn so that these flags have the last word. The volume deals damage
    // but cannot take it, and it stays idle until activation.
    m_flags |= ENTITY_DAMAGING;
    m_flags &= static_cast<u16>(~(ENTITY_DAMAGEABLE | ENTITY_UPDATING));
    SetUpdating(false);
}

void TriggerHurt::ActionActivateTrigger(ActionCall* call)
{
    Touchable::ActionActivateTrigger(call);
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
    // The first damage comes one period after activation, not at once.
    m_thinkDelay = HURT_PERIOD;
}

void TriggerHurt::ActionDeactivateTrigger(ActionCall* call)
{
    Touchable::ActionDeactivateTrigger(call);
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

u32 TriggerHurt::GetDamageTypeBits() const
{
    // The property is a bit number, not a mask: 3 gives 1 << 3, which is 8. Shifting a 32-bit
    // value by a negative count or by 32 and more is undefined, hence the range check.
    if (m_damageType < 0 || m_damageType > 31) {
        ZEL_LOG_WARNING("TriggerHurt '%s': damage_type %d is not a bit number from 0 to 31, DMG_GENERIC is dealt",
                        TouchName(this), m_damageType);
        return DMG_GENERIC;
    }
    return 1u << static_cast<u32>(m_damageType);
}

void TriggerHurt::Update()
{
    if (m_active) {
        // The property is a rate per second and this is the share for one period: at 20 per
        // second, a period of half a second would give 10.
        const float amount = m_maxDamage * HURT_PERIOD;
        // By index: a hurt entity's reaction may take entries out of the list.
        for (size_t i = 0; i < m_touching.size(); ++i) {
            // Ids are resolved on every pass, so an entity that no longer exists comes back null
            // and is skipped.
            BaseEntity* e = m_touching[i].GetEntity();
            if (e && (e->m_flags & ENTITY_DAMAGEABLE) && !(e->m_flags & ENTITY_REMOVED))
                Hurt(e, amount);
        }
    }
    // The delay is set again on every run, active or not, to keep the period steady.
    m_thinkDelay = HURT_PERIOD;
}

void TriggerHurt::Hurt(BaseEntity* entity, float amount)
{
    if (!PassesFilter(entity))
        return;
    DamageInfo info;
    info.inflictor = nullptr;
    // The volume itself is named as the attacker, and the direction is fixed along negative y
    // wherever the victim stands.
    info.attacker = this;
    info.direction = Vec3(0.0f, -1.0f, 0.0f);
    info.position = Vec3(0.0f, 0.0f, 0.0f);
    info.value = amount;
    info.type = GetDamageTypeBits();
    entity->TakeDamage(info);
    // Looked up after the damage is dealt and compared by pointer only, so the entity is not
    // dereferenced again once its reaction has run. OnHurtPlayer fires just for the player's
    // character.
    BaseEntity* character = GetGameHooks().GetPlayerCharacter();
    if (character && character == entity)
        ActionList::FireForEntity(m_hurtPlayerEvent, character, this);
}

void TriggerHurt::DebugDraw()
{
    // Tile size and transparency are fixed constants here, unlike in TriggerBase, which reads them
    // from console variables.
    DrawTexturedBox(TOOL_TEXTURE_TRIGGER_HURT, HURT_TEX_TILE, HURT_TEX_TRANSPARENCY);
    DrawWireBox();
}

} // namespace zel::ai
