// Game events: small typed notifications from one entity to another ("the entity you
// watch was killed", "your timer ran out"). The poster fills a GameEvent, addresses it
// to one entity by handle and gives it a delay; the one GameEventManager queues it and,
// once the delay has run out, hands it to the addressee's OnGameEvent. Fan-out to many
// listeners is the publisher's subscription list (BaseEntity::PostEventToSubscribers).
//
//     GameEvent e{EVENT_TIME_PERIOD, self, self, period};
//     GameEventManager::Get()->PostEvent(e);
//
// At most 128 events are pending; the nodes live inside the manager, so posting and
// delivering never allocate. Main thread only.
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/FixedString.h"

namespace zel::ai {

enum GameEventId : i32 {
    EVENT_GAME_START = 1,
    EVENT_ENTER_LOCATION = 2,
    EVENT_LEAVE_LOCATION = 3,
    EVENT_ENTITY_ACTIVATED = 4,
    EVENT_ENTITY_DEACTIVATED = 5,
    EVENT_ENTITY_REMOVED = 6,
    EVENT_ENTITY_KILLED = 7,
    EVENT_ENTITY_DEAD = 8,
    EVENT_VEHICLE_TARGET_REACHED = 9,
    EVENT_TIME_PERIOD = 10,
    EVENT_SYSTEM_MSGBOX_RET = 11,
    EVENT_LAST = 12,
};

constexpr u32 GAME_EVENT_MAX_PENDING = 128;
constexpr float GAME_EVENT_DUE = 0.000001f; // a delay below this is due

struct GameEvent {
    i32 id = 0;
    EntityId from;
    EntityId to;
    float delay = 0.0f;     // seconds left until delivery
    float postTime = 0.0f;  // set by the poster after posting; not read by the manager
    u32 stamp = 0;
    i32 arg1 = 0;
    i32 arg2 = 0;
};

class GameEventManager {
public:
    struct Node {
        i32 prev = -1;
        i32 next = -1;
        GameEvent event;
    };

    // Builds the one manager under the memory tag "AI"; the global pointer stays null
    // when the allocation fails.
    static GameEventManager* Create();
    // Drops the pending events and the manager; harmless without one.
    static void Destroy();
    static GameEventManager* Get() { return s_instance; }

    GameEventManager();
    virtual ~GameEventManager();
    GameEventManager(const GameEventManager&) = delete;
    GameEventManager& operator=(const GameEventManager&) = delete;

    // Queues a copy at the end; returns the queued copy so that the poster can set its
    // post time. With 128 pending the event is dropped with an ERROR and null returned.
    GameEvent* PostEvent(const GameEvent& event);
    // Counts the delays down by dt and delivers the events that fell due, front to back;
    // events posted meanwhile are reached by the same walk (dt is not taken from them).
    void Update(float dt);
    // Drops every pending event without delivering it.
    void Clear();
    u32 GetPendingCount() const { return m_pending; }

    // Delivers one event now to its addressee's OnGameEvent (dropped when it is gone).
    static void DispatchEvent(const GameEvent& event);
    // "event: %u <%s> from: %d (%s/%s) to: %d (%s/%s) arg1: %d arg2: %d", cut at 200.
    static FixedString<200> FormatEvent(const GameEvent& event);
    // The id of an event name (exact case), 0 for none or null.
    static i32 FindEventId(const char* name);
    // The name of an id, "EVENT_INVALID_EVENT" for any other.
    static const char* GetEventName(i32 id);

private:
    i32 TakeNode();
    void ReleaseNode(i32 index);

    static GameEventManager* s_instance;

    Node m_nodes[GAME_EVENT_MAX_PENDING];
    i32 m_head = -1;
    i32 m_tail = -1;
    i32 m_freeList = -1;  // released nodes, last in first out, linked through next
    u32 m_used = 0;       // nodes never used lie at m_used and beyond
    u32 m_pending = 0;
    u32 m_clears = 0;     // Clear calls, so that a walk notices one made by a handler
};

} // namespace zel::ai
