// Event triggers: the bridge from game events to a level's script. Each entry of the
// table ai.Triggers in the level's "triggers.lua" becomes one Trigger entity of that name
// (the game logic's LoadTriggers, then Trigger::LoadFromScript). A trigger subscribes to
// game events of named entities or runs a timer; an arriving event fires it, and its
// next update calls the entry's global script function once per entity that set it off,
// with the trigger as the one argument:
//
//     ai.Triggers.lap = {
//         bActive = true,
//         events = { { id = "EVENT_ENTER_LOCATION", entity_name = "start_gate" } },
//         action = "OnLap",
//     }
//     function OnLap(trigger) SystemLog("lap by " .. trigger:GetTriggeredId()) end
//
// A trigger ignores events while it is inactive, and it runs at most one timer chain: the
// timer event carries the chain's number, and activating or deactivating starts a new
// number so that events of an older chain are dropped when they arrive.
#pragma once

#include <string>
#include <vector>

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr int TRIGGER_STATE_FIRED = 0;
constexpr int TRIGGER_STATE_INACTIVE = 1;
constexpr int TRIGGER_STATE_ACTIVE = 2;
// The shortest timer period.
constexpr float TRIGGER_MIN_TIMEOUT = 0.2f;
// Event records and entities waiting for the call, at most per trigger.
constexpr u32 TRIGGER_MAX_EVENTS = 64;
constexpr u32 TRIGGER_MAX_TRIGGERED = 256;
// Timer events of one trigger in flight: each activation starts a chain of its own, and an
// action that activates its own trigger would otherwise double them every period.
constexpr u32 TRIGGER_MAX_TIMER_CHAINS = 16;
// Seconds of game time between two log lines about entrants dropped by one trigger.
constexpr float TRIGGER_DROP_LOG_INTERVAL = 1.0f;

class Trigger : public BaseEntity {
public:
    static ClassDesc s_classDesc;

    struct EventRecord {
        i32 id = 0;
        std::string entityName;
    };

    Trigger();
    ~Trigger() override;

    void Update() override;
    bool OnGameEvent(const GameEvent* event) override;

    // One ai.Triggers entry; false only for an empty name.
    static bool LoadFromScript(Trigger* trigger, const char* name, const ScriptDict& table);
    // Appends the event records of an "events" table; false at a bad event name (the
    // records before it stay).
    static bool LoadEvents(Trigger* trigger, const ScriptDict& events);

    void Activate();
    void Deactivate();

    int GetState() const { return m_state; }
    bool IsActive() const { return m_state != TRIGGER_STATE_INACTIVE; }
    EntityId GetTriggeredId() const { return m_currentTriggered; }
    i32 GetLastEvent() const { return m_lastEvent; }
    const char* GetLastEntityName() const { return m_lastEntityName.c_str(); }
    EntityId GetLastEntity() const { return m_lastEntity; }
    const char* GetAction() const { return m_action.c_str(); }
    float GetTimeout() const { return m_timeout; }
    bool IsTriggerOnce() const { return m_triggerOnce; }
    const std::vector<EventRecord>& GetEvents() const { return m_events; }
    // Timer events of this trigger queued and not yet arrived.
    u32 GetTimerChains() const { return m_timerChains; }

private:
    void Fire() { m_state = TRIGGER_STATE_FIRED; }
    // Whether a record asks for the timer.
    bool HasTimer() const;
    void Record(const GameEvent& event);
    void PostTimer();
    // Keeps the entrant unless the list is full; then it is counted.
    void AddTriggered(EntityId id);
    // After an update: the entrants dropped since the last line, at most one line a
    // TRIGGER_DROP_LOG_INTERVAL.
    void LogDroppedEntrants();
    void PostOwnEvent(i32 id);
    bool CallScript();

    int m_state = TRIGGER_STATE_ACTIVE;
    bool m_triggerOnce = false;
    std::string m_action;
    std::vector<EntityId> m_triggered;
    EntityId m_currentTriggered;
    float m_timeout = 0.0f;
    std::vector<EventRecord> m_events;
    i32 m_lastEvent = 0;
    std::string m_lastEntityName;
    EntityId m_lastEntity;
    u32 m_timerChains = 0;
    bool m_chainLimitLogged = false;
    u32 m_droppedEntrants = 0;
    float m_dropLogTime = -TRIGGER_DROP_LOG_INTERVAL;
};

} // namespace zel::ai
