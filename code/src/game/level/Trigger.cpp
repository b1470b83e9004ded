// Event triggers: subscriptions, the timer chain, firing and the script calls.
#include "game/level/Trigger.h"

#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/GameEvent.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

constexpr const char* TRIGGER_BANNER = "***************** TRIGGER ERROR *******************";

zelUnk* CreateTriggerObject()
{
    MemoryTagScope tag("AI/Entities/Triggers");
    return new (std::nothrow) Trigger();
}

const char* TriggerName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

Trigger* TriggerSelf(IScriptCall& call)
{
    return static_cast<Trigger*>(call.GetObject(0, &Trigger::s_classDesc));
}

int Script_TriggerActivate(IScriptCall& call)
{
    if (Trigger* t = TriggerSelf(call))
        t->Activate();
    return 0;
}

int Script_TriggerDeactivate(IScriptCall& call)
{
    if (Trigger* t = TriggerSelf(call))
        t->Deactivate();
    return 0;
}

int Script_TriggerGetTriggeredId(IScriptCall& call)
{
    Trigger* t = TriggerSelf(call);
    call.PushInt(t ? t->GetTriggeredId().value : ENTITY_ID_NONE);
    return 1;
}

int Script_TriggerIsActive(IScriptCall& call)
{
    Trigger* t = TriggerSelf(call);
    call.PushBool(t && t->IsActive());
    return 1;
}

int Script_TriggerGetEvent(IScriptCall& call)
{
    Trigger* t = TriggerSelf(call);
    call.PushString(GameEventManager::GetEventName(t ? t->GetLastEvent() : 0));
    return 1;
}

int Script_TriggerGetEntityName(IScriptCall& call)
{
    Trigger* t = TriggerSelf(call);
    call.PushString(t ? t->GetLastEntityName() : "");
    return 1;
}

int Script_TriggerGetEntityId(IScriptCall& call)
{
    Trigger* t = TriggerSelf(call);
    call.PushInt(t ? t->GetLastEntity().value : ENTITY_ID_NONE);
    return 1;
}

const ScriptMethodRecord TRIGGER_METHODS[] = {
    {"Activate", &Script_TriggerActivate, "void", "", "activate trigger"},
    {"Deactivate", &Script_TriggerDeactivate, "void", "", "deactivate trigger"},
    {"GetTriggeredId", &Script_TriggerGetTriggeredId, "EntityId", "", "return triggered entity id"},
    {"IsActive", &Script_TriggerIsActive, "bool", "", "return true if trigger is active"},
    {"GetEvent", &Script_TriggerGetEvent, "const char*", "", "return event name we are triggered on"},
    {"GetEntityName", &Script_TriggerGetEntityName, "const char*", "", "return entity name we are triggered by"},
    {"GetEntityId", &Script_TriggerGetEntityId, "EntityId", "", "return entity id we are triggered by"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

ClassDesc Trigger::s_classDesc = {"Trigger", sizeof(Trigger), &CreateTriggerObject, &zelUnk::Destroy,
                                  &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, TRIGGER_METHODS};

Trigger::Trigger()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_ATTACHED_PART | ENTITY_NOT_RENDERABLE | ENTITY_UPDATING | ENTITY_ALWAYS_VISIBLE;
    SetUpdating(true);
}

Trigger::~Trigger() = default;

void Trigger::Activate()
{
    m_state = TRIGGER_STATE_ACTIVE;
    // A new chain: a timer event of an earlier activation is dropped when it arrives.
    ++m_timerChain;
    EntityContainer* c = EntityContainer::Get();
    for (const EventRecord& r : m_events) {
        if (r.id == EVENT_TIME_PERIOD) {
            PostTimer();
            continue;
        }
        BaseEntity* e = c ? c->FindEntityByName(r.entityName.c_str()) : nullptr;
        if (!e) {
            ZEL_LOG_ERROR("%s", TRIGGER_BANNER);
            ZEL_LOG_ERROR("Trigger::Activate: Object '%s' when activating trigger '%s'", r.entityName.c_str(),
                          TriggerName(this));
            return;
        }
        e->Subscribe(r.id, GetId());
    }
    PostOwnEvent(EVENT_ENTITY_ACTIVATED);
}

void Trigger::Deactivate()
{
    m_state = TRIGGER_STATE_INACTIVE;
    ++m_timerChain;
    EntityContainer* c = EntityContainer::Get();
    for (const EventRecord& r : m_events) {
        if (r.id == EVENT_TIME_PERIOD)
            continue;
        if (BaseEntity* e = c ? c->FindEntityByName(r.entityName.c_str()) : nullptr)
            e->Unsubscribe(r.id, GetId());
    }
    PostOwnEvent(EVENT_ENTITY_DEACTIVATED);
}

void Trigger::PostTimer()
{
    GameEventManager* events = GameEventManager::Get();
    if (!events)
        return;
    GameEvent e;
    e.id = EVENT_TIME_PERIOD;
    e.from = GetId();
    e.to = GetId();
    e.delay = m_timeout;
    e.arg1 = ENTITY_ID_NONE;
    e.arg2 = static_cast<i32>(m_timerChain);
    if (GameEvent* queued = events->PostEvent(e))
        queued->postTime = EntityContainer::s_time;
}

void Trigger::PostOwnEvent(i32 id)
{
    GameEvent e;
    e.id = id;
    e.from = GetId();
    e.to = ENTITY_ID_NONE;
    e.arg1 = ENTITY_ID_NONE;
    e.arg2 = ENTITY_ID_NONE;
    PostEventToSubscribers(e);
}

bool Trigger::HasTimer() const
{
    for (const EventRecord& r : m_events)
        if (r.id == EVENT_TIME_PERIOD)
            return true;
    return false;
}

bool Trigger::OnGameEvent(const GameEvent* event)
{
    // Events queued before a deactivation arrive afterwards: an inactive trigger hears
    // nothing until it is activated again.
    if (!event || m_state == TRIGGER_STATE_INACTIVE)
        return true;
    switch (event->id) {
    case EVENT_GAME_START:
    case EVENT_ENTITY_KILLED:
        Fire();
        Record(*event);
        break;
    case EVENT_ENTER_LOCATION:
    case EVENT_LEAVE_LOCATION:
    case EVENT_VEHICLE_TARGET_REACHED:
        if (m_triggered.size() < TRIGGER_MAX_TRIGGERED) {
            MemoryTagScope tag("AI/Entities/Triggers");
            m_triggered.push_back(EntityId(event->arg1));
        }
        Fire();
        Record(*event);
        break;
    case EVENT_TIME_PERIOD:
        // Only its own timer of the running chain: a timer event of an older chain, or
        // one another entity sent, would start a second chain (or, without a period of
        // its own, one that never waits).
        if (event->from != GetId() || static_cast<u32>(event->arg2) != m_timerChain || !HasTimer())
            break;
        if (!m_triggerOnce)
            PostTimer();
        Fire();
        Record(*event);
        break;
    default:
        break;
    }
    return true;
}

void Trigger::Record(const GameEvent& event)
{
    MemoryTagScope tag("AI/Entities/Triggers");
    m_lastEvent = event.id;
    BaseEntity* sender = event.from.GetEntity();
    if (sender && !(sender->m_flags & ENTITY_REMOVED)) {
        const char* name = sender->GetName();
        m_lastEntityName = name ? name : "";
        m_lastEntity = sender->GetId();
    } else {
        m_lastEntityName = "Unknown";
        m_lastEntity = ENTITY_ID_NONE;
    }
}

bool Trigger::CallScript()
{
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict function;
    if (!scripts || !scripts->Globals().GetFunction(m_action.c_str(), function)) {
        ZEL_LOG_ERROR("%s", TRIGGER_BANNER);
        ZEL_LOG_ERROR("Function '%s' not found!", m_action.c_str());
        m_action.clear();
        return false;
    }
    if (!function.BeginCall()) {
        ZEL_LOG_ERROR("%s", TRIGGER_BANNER);
        ZEL_LOG_ERROR("Function '%s' not found!", m_action.c_str());
        m_action.clear();
        return false;
    }
    function.PushObject(this);
    if (!function.CallVoid()) {
        ZEL_LOG_ERROR("%s", TRIGGER_BANNER);
        ZEL_LOG_ERROR("%s", scripts->GetLastError());
        m_action.clear();
        return false;
    }
    return true;
}

void Trigger::Update()
{
    if (m_state != TRIGGER_STATE_FIRED)
        return;
    m_state = TRIGGER_STATE_ACTIVE;
    if (!m_action.empty()) {
        if (m_triggered.empty()) {
            m_currentTriggered = ENTITY_ID_NONE;
            CallScript();
        } else {
            // The script may fire the trigger again meanwhile: walk what was there.
            const size_t count = m_triggered.size();
            for (size_t i = 0; i < count && i < m_triggered.size(); ++i) {
                m_currentTriggered = m_triggered[i];
                if (!CallScript())
                    break;
            }
        }
        m_currentTriggered = ENTITY_ID_NONE;
    }
    m_triggered.clear();
    if (m_triggerOnce)
        Deactivate();
}

} // namespace zel::ai
