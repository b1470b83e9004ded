// Bonus: the driving game's pick-up, a trigger sphere whose taking the mission decides.
#include "game/level/Bonus.h"

#include <new>

#include "engine/ParticlesStorage.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Runs a pick-up that vehicles take by entering a trigger sphere, with the mission script deciding
// whether a touch or a respawn counts. Spawn reads the settings and creates two child effects, one
// for the waiting bonus and one for the moment it is taken. OnTrigger checks the toucher, asks the
// mission, applies the rewards, disables the trigger and posts timers to the bonus itself.
// OnGameEvent receives those timers and reports expiry or makes the bonus available again.
// m_available and the trigger's collision flag have to change together.
zelUnk* CreateBonusObject()
{
    MemoryTagScope tag("AI/Entities/Bonus");
    return new (std::nothrow) Bonus();
}

const char* BonusName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

// A non-empty text of the bonus's definition, null otherwise.
const char* BonusDefText(const BaseEntity* bonus, const char* key)
{
    const EntityDef* def = bonus->GetDef();
    const char* text = nullptr;
    if (!def || !def->table.GetString(key, text) || !text || !*text)
        return nullptr;
    return text;
}

// Effects are kept as ids, so one that has gone, is marked removed or is of another class comes
// back as null and the caller skips it.
EffectEntity* BonusEffectOf(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && !e->HasFlags(ENTITY_REMOVED) && e->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(e)
                                                                                     : nullptr;
}

int Script_BonusGetBonusType(IScriptCall& call)
{
    const Bonus* b = static_cast<Bonus*>(call.GetObject(0, &Bonus::s_classDesc));
    // A call on something that is not a bonus still returns a string, so the script gets one
    // result either way.
    call.PushString(b ? b->GetBonusType() : "unknown");
    return 1;
}

// The class descriptor receives this table without a count, so the all-null row marks its end.
const ScriptMethodRecord BONUS_METHODS[] = {
    {"GetBonusType", &Script_BonusGetBonusType, "string", "",
     "return bonus type name (as declared in its EntityDef)"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo BONUS_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Bonus, m_triggerSize, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(Bonus, m_respawnRate, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "respawn_rate"),
    ZEL_MEMBER_FIELD(Bonus, m_onlyForPlayer, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "player_only"),
};

} // namespace

ClassDesc Bonus::s_classDesc = {"Bonus", sizeof(Bonus), &CreateBonusObject, &zelUnk::Destroy,
                                &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, BONUS_METHODS};

const MemberList Bonus::s_members = {BONUS_MEMBERS, sizeof(BONUS_MEMBERS) / sizeof(BONUS_MEMBERS[0]), "Bonus",
                                     &BaseEntity::s_members};

Bonus::Bonus()
{
    SetClassDesc(&s_classDesc);
    // The bonus itself draws nothing and needs no updates: the child effects show it, and the
    // trigger and timed events drive it.
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
}

const MemberList* Bonus::GetMembers() const
{
    return &s_members;
}

void Bonus::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    def.GetFloat("trigger_size", m_triggerSize);
    def.GetFloat("respawn_rate", m_respawnRate);
    def.GetFloat("expire_time", m_expireTime);
    def.GetBool("player_only", m_onlyForPlayer);
    def.GetBool("sentence_on_touch", m_sentenceOnTouch);
    // A missing work effect is logged, but the spawn continues and the bonus can still be taken.
    const char* work = BonusDefText(this, "work_effect");
    if (!work) {
        ZEL_LOG_ERROR("Bad 'work_effect' field in EntityDef for bonus '%s'", BonusName(this));
    } else if (EffectEntity* fx = CreateEffectChild(work)) {
        m_workEffect = fx->GetId();
    }
    const char* touch = BonusDefText(this, "touch_effect");
    if (!touch) {
        ZEL_LOG_ERROR("Bad 'touch_effect' field in EntityDef for bonus '%s'", BonusName(this));
        return;
    }
    if (EffectEntity* fx = CreateEffectChild(touch)) {
        // The touch effect is created in advance and kept stopped until OnTrigger restarts it.
        fx->Stop();
        m_touchEffect = fx->GetId();
    }
}

EffectEntity* Bonus::CreateEffectChild(const char* name)
{
    EntityContainer* container = EntityContainer::Get();
    // Children are attached and named through ids, so a bonus that has no id yet gets no effect.
    if (!container || m_id == ENTITY_ID_NONE)
        return nullptr;
    EffectEntity* fx = nullptr;
    // A definition is spawned only when it makes an effect entity: any other class (a
    // bonus among them) could spawn this bonus's definition again.
    const EntityDefs* defs = EntityDefs::Get();
    const EntityDef* def = defs ? defs->FindDef(name) : nullptr;
    if (def && DefMakes(def, &EffectEntity::s_classDesc))
        fx = SpawnEffectEntity(name);
    // When no suitable definition exists, the name is taken as a particle effect: it is loaded
    // first, then played by a plain effect entity placed at the bonus.
    if (!fx) {
        if (ParticlesStorage* storage = ParticlesStorage::Get())
            storage->LoadEffect(name);
        fx = SpawnEffectEntity("EffectEntity");
        if (!fx)
            return nullptr;
        fx->SetPosition(GetPosition());
        fx->CreateEffect(name);
    }
    // A generated name keeps the effects of several bonuses apart in the container.
    container->SetEntityName(fx->GetId(), container->GenerateUniqueName("bonus_effect"));
    AddChild(fx);
    fx->SetFlags(ENTITY_ATTACHED_PART);
    if (GetGameHooks().IsServer())
        fx->AddToNetSync();
    return fx;
}

void Bonus::Precache()
{
    BaseEntity::Precache();
    if (const char* effect = BonusDefText(this, "attach_effect"))
        if (ParticlesStorage* storage = ParticlesStorage::Get())
            storage->LoadEffect(effect);
    PrecacheDefSound("sound");
}

void Bonus::DebugDraw()
{
    rend::HelperDraw::Sphere(GetPosition(), m_triggerSize, m_available ? BONUS_COLOUR_AVAILABLE : BONUS_COLOUR_TAKEN);
}

bool Bonus::CreatePhysics()
{
    // The server decides who takes a bonus.
    if (GetGameHooks().IsClient())
        return true;
    // An existing actor is destroyed first, so calling this again replaces the sphere.
    if (m_actor)
        DestroyPhysics();
    m_solidType = 3;
    m_physicsFlags = ENTITY_PHYS_STATIC | ENTITY_PHYS_TRIGGER | ENTITY_PHYS_TRIGGER_SHAPES;
    PhysicsActor* actor = PhysicsShared::CreateSphereActor(nullptr, GetPosition(), m_triggerSize, true);
    if (!actor) {
        ZEL_LOG_ERROR("%s: Failed to initialize physics for entity def '%s'", BonusName(this),
                      GetDefName() ? GetDefName() : "(null)");
        return false;
    }
    // Only entering is reported. A vehicle already resting inside causes no new report by itself,
    // which is why OnGameEvent wakes the bodies it finds.
    PhysicsActor::SetTriggerFlags(actor, TRIGGER_ENTER);
    actor->triggerListener = this;
    PhysicsActor::SetShapesGroup(actor, BONUS_SHAPE_GROUP);
    AttachPhysicsActor(this, actor);
    // A sphere rebuilt while the bonus is taken must start disabled, so the state is copied from
    // m_available.
    SetTriggerEnabled(m_available);
    return true;
}

void Bonus::SetTriggerEnabled(bool on)
{
    if (!m_actor || !m_actor->actor)
        return;
    if (on)
        m_actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
    else
        m_actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
}

EffectEntity* Bonus::GetWorkEffect() const
{
    return BonusEffectOf(m_workEffect);
}

EffectEntity* Bonus::GetTouchEffect() const
{
    return BonusEffectOf(m_touchEffect);
}

const char* Bonus::GetBonusType() const
{
    const char* type = BonusDefText(this, "bonus_type");
    return type ? type : "unknown";
}

// Passes the last toucher and this bonus to the named mission method. False means either that the
// mission said no or that the call failed, so a failed call leaves the bonus untaken or makes it
// retry its respawn.
bool Bonus::CallMissionBool(const char* method)
{
    BaseEntity* toucher = m_lastToucher.GetEntity();
    const MissionArg args[] = {MissionArg::Object(toucher), MissionArg::Object(this)};
    bool result = false;
    if (!GetGameHooks().CallMission(method, args, 2, &result))
        return false;
    return result;
}

bool Bonus::OnTouch()
{
    return CallMissionBool("OnTouchBonus");
}

bool Bonus::Respawn()
{
    return CallMissionBool("OnRespawnBonus");
}

void Bonus::Expire()
{
    // The answer is ignored, since expiry is only a notification.
    CallMissionBool("OnExpireBonus");
}

void Bonus::PostTimer(float delay, i32 kind)
{
    GameEventManager* events = GameEventManager::Get();
    if (!events)
        return;
    GameEvent e;
    e.id = EVENT_TIME_PERIOD;
    // The event goes from the bonus to itself; OnGameEvent checks the sender to recognise its own
    // timers and reads the kind from arg1.
    e.from = GetId();
    e.to = GetId();
    e.delay = delay;
    e.arg1 = kind;
    e.arg2 = ENTITY_ID_NONE;
    if (GameEvent* queued = events->PostEvent(e))
        queued->postTime = EntityContainer::s_time;
}

void Bonus::OnTrigger(sdk::Shape&, sdk::Shape& otherShape, u32)
{
    // m_available is tested as well as the collision flag, so a late contact with a taken bonus
    // has no effect.
    if (!m_available || HasFlags(ENTITY_REMOVED))
        return;
    PhysicsActor* wrapper = static_cast<PhysicsActor*>(otherShape.GetActor().userData);
    BaseEntity* entity = wrapper ? dynamic_cast<BaseEntity*>(wrapper->owner) : nullptr;
    if (!entity || entity->HasFlags(ENTITY_REMOVED) || !IsGameClass(entity, GameClass::Vehicle))
        return;
    BaseEntity* parent = entity->GetParent();
    // The vehicle's direct parent must have exactly the player's class descriptor; a class derived
    // from it would not pass.
    if (m_onlyForPlayer && (!parent || parent->GetClassDesc() != &GetGameClassDesc(GameClass::Player)))
        return;
    // Stored before OnTouch because the mission call takes the toucher from this id, as do the
    // later respawn and expiry calls.
    m_lastToucher = entity->GetId();
    // A refusal leaves everything as it was, so the bonus can be touched again.
    if (!OnTouch())
        return;
    const Vec3 at = GetPosition();
    PlayDefSound("sound", at);
    // The mission ran in between: the vehicle may be gone.
    Vehicle* vehicle = static_cast<Vehicle*>(m_lastToucher.GetEntity());
    if (vehicle && IsGameClass(vehicle, GameClass::Vehicle)) {
        BaseEntity* owner = vehicle->GetParent();
        if (m_sentenceOnTouch && vehicle->IsPlayerControlled() && owner)
            GetGameHooks().RaiseLocalPortraitBits(owner, BONUS_PORTRAIT_BIT);
        const char* attach = BonusDefText(this, "attach_effect");
        // The attached effect lasts as long as the bonus, so without an expiry time none is
        // attached.
        if (m_expireTime > 0.0f && attach)
            vehicle->AttachTimedEffect(attach, m_expireTime);
    }
    if (EffectEntity* work = GetWorkEffect())
        work->StopImmediately();
    if (EffectEntity* touch = GetTouchEffect())
        touch->Restart(false);
    SetTriggerEnabled(false);
    // A rate of zero or less posts no timer, and the bonus then stays taken. The respawn and
    // expiry timers are independent and both count from the pick-up.
    if (m_respawnRate > 0.000001f)
        PostTimer(m_respawnRate, BONUS_TIMER_RESPAWN);
    if (m_expireTime > 0.000001f)
        PostTimer(m_expireTime, BONUS_TIMER_EXPIRE);
    m_available = false;
}

bool Bonus::OnGameEvent(const GameEvent* event)
{
    // Timers from other senders and other kinds of event are left to the base class.
    if (!event || event->id != EVENT_TIME_PERIOD || event->from != GetId())
        return BaseEntity::OnGameEvent(event);
    if (event->arg1 == BONUS_TIMER_EXPIRE) {
        Expire();
        return true;
    }
    // A timer that is not for expiry is treated as a respawn. If the mission refuses, another
    // timer asks again after BONUS_RETRY_DELAY, and this repeats until it agrees.
    if (!Respawn()) {
        PostTimer(BONUS_RETRY_DELAY, BONUS_TIMER_RESPAWN);
        return true;
    }
    if (EffectEntity* work = GetWorkEffect())
        work->Restart(false);
    // The trigger and m_available are both set before any body is woken, so that the contact which
    // follows is accepted by OnTrigger.
    SetTriggerEnabled(true);
    m_available = true;
    // A vehicle standing on the spot reports entering once it is awake.
    OverlapResult found;
    PhysicsShared::OverlapSphere(GetPosition(), m_triggerSize, 2, 0xFFFFFFFFu, true, found);
    for (i32 i = 0; i < found.count; ++i) {
        PhysicsActor* actor = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        // Static actors cannot enter the trigger by moving, so only dynamic ones are woken.
        if (actor && actor->IsDynamic())
            actor->WakeUp(0.4f);
    }
    return true;
}

} // namespace zel::ai
