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

// Triggers that wait for events from named entities or for their own timer, and then run a script
// function. Activate subscribes to the senders and starts the timer, OnGameEvent fires the trigger
// and records what set it off, and the next Update calls the script. Firing and calling are thus
// separate steps, joined by m_state and the list of entrants gathered in between. A trigger marked
// to run once deactivates itself after that Update.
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
    // Null is accepted by all the script functions below, which then do nothing or return a
    // neutral value such as false or ENTITY_ID_NONE.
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
    // Updating is on from the start because Update is where a fired state is noticed. In other
    // states it returns at once.
    m_flags |= ENTITY_ATTACHED_PART | ENTITY_NOT_RENDERABLE | ENTITY_UPDATING | ENTITY_ALWAYS_VISIBLE;
    SetUpdating(true);
}

Trigger::~Trigger() = default;

void Trigger::Activate()
{
    m_state = TRIGGER_STATE_ACTIVE;
    // Every activation starts a timer chain of its own, beside one still queued.
    EntityContainer* c = EntityContainer::Get();
    for (const EventRecord& r : m_events) {
        // A timer record needs no sender, so it is handled before the name lookup.
        if (r.id == EVENT_TIME_PERIOD) {
            PostTimer();
            continue;
        }
        BaseEntity* e = c ? c->FindEntityByName(r.entityName.c_str()) : nullptr;
        // A name that finds no entity ends the activation here. Records before it stay subscribed,
        // later ones are not reached, and EVENT_ENTITY_ACTIVATED is not posted.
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
    // A timer event already queued stays queued; it ends its chain if it finds the
    // trigger still inactive.
    m_state = TRIGGER_STATE_INACTIVE;
    EntityContainer* c = EntityContainer::Get();
    for (const EventRecord& r : m_events) {
        // The timer has no subscription to undo. For the other records, an entity that can no
        // longer be found is passed over silently.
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
    // m_timerChains counts the timer events in the queue: one up when an event is queued here, one
    // down when it arrives in OnGameEvent. The limit message is logged once, however often the
    // limit is met.
    if (m_timerChains >= TRIGGER_MAX_TIMER_CHAINS) {
        if (!m_chainLimitLogged)
            ZEL_LOG_ERROR("Trigger '%s': %u timer chains are running, no more are started", TriggerName(this),
                          m_timerChains);
        m_chainLimitLogged = true;
        return;
    }
    GameEvent e;
    e.id = EVENT_TIME_PERIOD;
    e.from = GetId();
    // The trigger sends the event to itself, delayed by its period, and OnGameEvent checks for
    // that sender.
    e.to = GetId();
    e.delay = m_timeout;
    e.arg1 = ENTITY_ID_NONE;
    e.arg2 = ENTITY_ID_NONE;
    // The chain is counted only if the event was really queued; otherwise the count would never
    // come down again.
    if (GameEvent* queued = events->PostEvent(e)) {
        queued->postTime = EntityContainer::s_time;
        ++m_timerChains;
    }
}

void Trigger::AddTriggered(EntityId id)
{
    // The list is bounded, so a crowd between two updates cannot grow it without end. Entrants
    // over the limit are only counted, for the log.
    if (m_triggered.size() < TRIGGER_MAX_TRIGGERED) {
        MemoryTagScope tag("AI/Entities/Triggers");
        m_triggered.push_back(id);
        return;
    }
    ++m_droppedEntrants;
}

void Trigger::LogDroppedEntrants()
{
    const float now = EntityContainer::s_time;
    // Drops are summed until the interval has passed: 3 now and 2 shortly after make one line
    // saying 5. The count is reset only when it has been logged.
    if (m_droppedEntrants == 0 || now - m_dropLogTime < TRIGGER_DROP_LOG_INTERVAL)
        return;
    ZEL_LOG_WARNING("Trigger '%s': more than %u entrants before its update, %u dropped", TriggerName(this),
                    TRIGGER_MAX_TRIGGERED, m_droppedEntrants);
    m_droppedEntrants = 0;
    m_dropLogTime = now;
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
    if (!event)
        return true;
    switch (event->id) {
    case EVENT_GAME_START:
        // A game start fires only an active trigger.
        if (m_state != TRIGGER_STATE_ACTIVE)
            break;
        Fire();
        Record(*event);
        break;
    // Queued before a deactivation, these still fire an inactive trigger, and its next
    // update arms it again.
    case EVENT_ENTITY_KILLED:
        Fire();
        Record(*event);
        break;
    case EVENT_ENTER_LOCATION:
    case EVENT_LEAVE_LOCATION:
    case EVENT_VEHICLE_TARGET_REACHED:
        // For these events arg1 holds the id of the entity concerned. It is stored ahead of Fire,
        // so the Update that follows finds it in the list.
        AddTriggered(EntityId(event->arg1));
        Fire();
        Record(*event);
        break;
    case EVENT_TIME_PERIOD:
        // Only its own timer: one another entity sent would start a chain (or, without a
        // period of its own, one that never waits).
        if (event->from != GetId() || !HasTimer())
            break;
        // The event has left the queue whatever happens next, so it is counted off before the
        // state is checked. This also makes room for PostTimer: with a limit of 4, the count goes
        // from 4 to 3 and back to 4. The test keeps the count from going below zero.
        if (m_timerChains > 0)
            --m_timerChains;
        // A chain that finds the trigger inactive or already fired this frame ends here.
        if (m_state != TRIGGER_STATE_ACTIVE)
            break;
        // Arriving events keep the chain going by queuing the next one. A trigger that runs once
        // queues none.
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
    // The name is copied now, since the sender may be gone when the script asks for it. Each event
    // overwrites the last, so only the latest before the Update is kept.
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
    // The function is looked up by name on every call. Any failure below clears m_action, so
    // Update stops trying and the same error is not logged each time the trigger fires.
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
    // The trigger is the script function's one argument and has to be pushed between BeginCall and
    // CallVoid.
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
    // Set before the script runs, so that a script which fires or deactivates the trigger has its
    // change kept, not overwritten afterwards.
    m_state = TRIGGER_STATE_ACTIVE;
    if (!m_action.empty()) {
        if (m_triggered.empty()) {
            m_currentTriggered = ENTITY_ID_NONE;
            CallScript();
        } else {
            // The script may fire the trigger again meanwhile: walk what was there.
            const size_t count = m_triggered.size();
            // The script runs once per entrant, so three entrants mean three calls, each with its
            // own m_currentTriggered. The second bound covers a list that shrinks during a call,
            // and a failed call ends the walk because m_action is then empty.
            for (size_t i = 0; i < count && i < m_triggered.size(); ++i) {
                m_currentTriggered = m_triggered[i];
                if (!CallScript())
                    break;
            }
        }
        // The current entrant is meaningful only during a script call, so it is cleared
        // afterwards.
        m_currentTriggered = ENTITY_ID_NONE;
    }
    m_triggered.clear();
    LogDroppedEntrants();
    // Comes last, after the script has run for all entrants, and drops the subscriptions as well
    // as the active state.
    if (m_triggerOnce)
        Deactivate();
}

} // namespace zel::ai
