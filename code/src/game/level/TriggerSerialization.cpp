// Event triggers read from the level's "triggers.lua".
#include "game/entities/GameEvent.h"
#include "game/level/Trigger.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "script/ScriptTable.h"

namespace zel::ai {

// Fills a trigger from its script table and switches it on or off to match. LoadFromScript takes
// the name and the simple fields and hands the "events" table to LoadEvents, which appends a
// record to m_events for each entry it accepts. A field is read only when its script type fits, so
// a string in a bool field counts as false. The events are loaded before Activate() runs, so an
// active trigger starts with its list in place.
bool Trigger::LoadFromScript(Trigger* trigger, const char* name, const ScriptDict& table)
{
    MemoryTagScope tag("AI/Entities/Triggers");
    if (!trigger || StrIsEmpty(name))
        return false;
    if (StrCmp(trigger->m_name.CStr(), name) != 0)
        trigger->m_name.Assign(name);
    bool once = false;
    trigger->m_triggerOnce = table.GetType("bTriggerOnce") == ScriptValueType::Bool && table.GetBool("bTriggerOnce", once) && once;
    ScriptDict events;
    if (table.GetType("events") == ScriptValueType::Table && table.GetDict("events", events))
        LoadEvents(trigger, events);
    const char* action = nullptr;
    // A missing or empty action leaves m_action as it was, unlike the two bools, which fall back
    // to false.
    if (table.GetType("action") == ScriptValueType::String && table.GetString("action", action) && !StrIsEmpty(action))
        trigger->m_action = action;
    bool active = false;
    if (table.GetType("bActive") == ScriptValueType::Bool && table.GetBool("bActive", active) && active) {
        trigger->m_state = TRIGGER_STATE_ACTIVE;
        trigger->Activate();
    } else {
        trigger->m_state = TRIGGER_STATE_INACTIVE;
    }
    return true;
}

bool Trigger::LoadEvents(Trigger* trigger, const ScriptDict& events)
{
    if (!trigger)
        return false;
    MemoryTagScope tag("AI/Entities/Triggers");
    ScriptDictIter it(events);
    for (bool more = it.First(); more; more = it.Next()) {
        ScriptDict record;
        if (!it.GetValueDict(record))
            continue;
        const char* idName = nullptr;
        if (record.GetType("id") != ScriptValueType::String || !record.GetString("id", idName))
            idName = nullptr;
        const i32 id = GameEventManager::FindEventId(idName);
        // An unknown event ends the loading here: the records added before it stay in m_events and
        // the entries after it are not read.
        if (id <= 0) {
            ZEL_LOG_ERROR("Trigger::LoadEvents: Bad event name '%s'", idName ? idName : "");
            return false;
        }
        if (trigger->m_events.size() >= TRIGGER_MAX_EVENTS) {
            ZEL_LOG_ERROR("Trigger::LoadEvents: trigger '%s' has more than %u events, the rest are dropped",
                          trigger->m_name.CStr(), TRIGGER_MAX_EVENTS);
            return false;
        }
        if (id == EVENT_TIME_PERIOD) {
            // The period belongs to the trigger, not to the event: an entry without a float
            // timeout starts from the present value, and of several timed entries the last one
            // decides.
            float timeout = trigger->m_timeout;
            if (record.GetType("timeout") == ScriptValueType::Float)
                record.GetFloat("timeout", timeout);
            // The negated test catches NaN as well as negative numbers: -3 becomes 0 here and is
            // then raised to the minimum below.
            if (!(timeout >= 0.0f))
                timeout = 0.0f;
            if (timeout < TRIGGER_MIN_TIMEOUT) {
                ZEL_LOG_ERROR("Trigger::LoadEvents: Bad event timout '%.2f'! Min timeout is 0.2!",
                              static_cast<double>(timeout));
                timeout = TRIGGER_MIN_TIMEOUT;
            }
            trigger->m_timeout = timeout;
        }
        const char* entityName = nullptr;
        if (record.GetType("entity_name") != ScriptValueType::String || !record.GetString("entity_name", entityName))
            entityName = nullptr;
        EventRecord r;
        r.id = id;
        r.entityName = entityName ? entityName : "";
        trigger->m_events.push_back(std::move(r));
    }
    return true;
}

} // namespace zel::ai
