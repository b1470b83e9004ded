/*
 * Holds delayed game events in a fixed pool of nodes and hands each one to its target entity once
 * its delay has run down. PostEvent appends a copy to a list linked by node index, and Update ages
 * the list and dispatches due events in posting order, not by how long they are overdue. Released
 * nodes go to a free list, which TakeNode empties before it uses fresh ones. Handlers may post or
 * clear while Update runs, so it rereads its state after each dispatch.
 */
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"

namespace zel::ai {

namespace {

CVar ai_debugGameEvents("ai_debugGameEvents", CVAR_INT, "0", CVAR_NOSAVE);

// Indexed by event id. Id 0 has no name because it stands for "no event": FindEventId returns it
// for an unknown name, and both lookups start at 1.
constexpr const char* EVENT_NAMES[EVENT_LAST] = {
    nullptr,
    "EVENT_GAME_START",
    "EVENT_ENTER_LOCATION",
    "EVENT_LEAVE_LOCATION",
    "EVENT_ENTITY_ACTIVATED",
    "EVENT_ENTITY_DEACTIVATED",
    "EVENT_ENTITY_REMOVED",
    "EVENT_ENTITY_KILLED",
    "EVENT_ENTITY_DEAD",
    "EVENT_VEHICLE_TARGET_REACHED",
    "EVENT_TIME_PERIOD",
    "EVENT_SYSTEM_MSGBOX_RET",
};

} // namespace

GameEventManager* GameEventManager::s_instance = nullptr;

GameEventManager* GameEventManager::Create()
{
    MemoryTagScope tag("AI");
    if (!s_instance)
        s_instance = new (std::nothrow) GameEventManager();
    return s_instance;
}

void GameEventManager::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

GameEventManager::GameEventManager() = default;

GameEventManager::~GameEventManager()
{
    Clear();
    if (s_instance == this)
        s_instance = nullptr;
}

// Returns an unlinked node, or -1 when the pool is full; the caller must set both of its links.
// m_used counts the nodes ever taken from the array and does not go down on release, as those come
// back through the free list.
i32 GameEventManager::TakeNode()
{
    if (m_freeList >= 0) {
        const i32 i = m_freeList;
        m_freeList = m_nodes[i].next;
        return i;
    }
    if (m_used < GAME_EVENT_MAX_PENDING)
        return static_cast<i32>(m_used++);
    return -1;
}

// The node must be in the pending list. Its next field becomes the free list link, so a loop has
// to read the follower before or fetch the head again, as Clear does.
void GameEventManager::ReleaseNode(i32 i)
{
    Node& n = m_nodes[i];
    if (n.prev >= 0)
        m_nodes[n.prev].next = n.next;
    else
        m_head = n.next;
    if (n.next >= 0)
        m_nodes[n.next].prev = n.prev;
    else
        m_tail = n.prev;
    n.prev = -1;
    n.next = m_freeList;
    m_freeList = i;
    --m_pending;
}

// The returned pointer leads into the pool and holds only until the event is delivered or cleared,
// since the node is then reused.
GameEvent* GameEventManager::PostEvent(const GameEvent& event)
{
    const i32 i = TakeNode();
    if (i < 0) {
        ZEL_LOG_ERROR("GameEventManager::PostEvent: %u events are pending, the event %d from %d to %d is dropped",
                      GAME_EVENT_MAX_PENDING, event.id, event.from.value, event.to.value);
        return nullptr;
    }
    Node& n = m_nodes[i];
    n.event = event;
    n.next = -1;
    n.prev = m_tail;
    if (m_tail >= 0)
        m_nodes[m_tail].next = i;
    else
        m_head = i;
    m_tail = i;
    ++m_pending;
    return &n.event;
}

void GameEventManager::Update(float dt)
{
    // Aging is a pass of its own so that an event posted by a handler below does not lose this
    // frame's dt. Such an event joins at the tail and is still reached by the second loop, so one
    // that is already due goes out in the same Update.
    for (i32 i = m_head; i >= 0; i = m_nodes[i].next)
        m_nodes[i].event.delay -= dt;
    i32 i = m_head;
    while (i >= 0) {
        if (m_nodes[i].event.delay < GAME_EVENT_DUE) {
            // The handler may post: deliver a copy, and read the follower after it returns.
            const GameEvent event = m_nodes[i].event;
            // If the count changes during the dispatch, node i has already been released by Clear;
            // releasing it again would corrupt the free list and m_pending.
            const u32 clears = m_clears;
            DispatchEvent(event);
            if (clears != m_clears)
                return; // a handler emptied the queue
            const i32 next = m_nodes[i].next;
            ReleaseNode(i);
            i = next;
        } else {
            i = m_nodes[i].next;
        }
    }
}

void GameEventManager::Clear()
{
    ++m_clears;
    while (m_head >= 0)
        ReleaseNode(m_head);
}

void GameEventManager::DispatchEvent(const GameEvent& event)
{
    // The target is looked up at delivery, not when posting, so an event whose entity has gone in
    // the meantime is dropped.
    BaseEntity* target = event.to.GetEntity();
    if (ai_debugGameEvents.GetInt() != 0)
        ZEL_LOG_WARNING("%s", FormatEvent(event).CStr());
    if (target)
        target->OnGameEvent(&event);
}

const char* GameEventManager::GetEventName(i32 id)
{
    return id > 0 && id < EVENT_LAST ? EVENT_NAMES[id] : "EVENT_INVALID_EVENT";
}

FixedString<200> GameEventManager::FormatEvent(const GameEvent& event)
{
    // GetName may put a null over "deleted", which is why the names are checked again when
    // printed; def keeps a usable text in either case.
    auto names = [](EntityId id, const char*& name, const char*& def) {
        name = "deleted";
        def = "no def";
        if (const BaseEntity* e = id.GetEntity()) {
            name = e->GetName();
            if (e->GetDefName())
                def = e->GetDefName();
        }
    };
    const char* fromName;
    const char* fromDef;
    const char* toName;
    const char* toDef;
    names(event.from, fromName, fromDef);
    names(event.to, toName, toDef);
    return FixedString<200>(Format("event: %u <%s> from: %d (%s/%s) to: %d (%s/%s) arg1: %d arg2: %d", event.stamp,
                                   GetEventName(event.id), event.from.value, fromName ? fromName : "(null)", fromDef,
                                   event.to.value, toName ? toName : "(null)", toDef, event.arg1, event.arg2));
}

i32 GameEventManager::FindEventId(const char* name)
{
    if (!name)
        return 0;
    for (i32 id = 1; id < EVENT_LAST; ++id)
        if (StrCmp(EVENT_NAMES[id], name) == 0)
            return id;
    return 0;
}

} // namespace zel::ai
