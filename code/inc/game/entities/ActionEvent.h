// Action events: how level designers wire entities together without scripts. An output
// event of an entity (a reflected member "OnEnter", "OnDie", ...) is an ActionList of
// target records {target name, action name, parameter text, delay, times to fire}.
// Firing it queues one ActionEvent per record in the ActionEventManager; once its delay
// has run out the event is delivered to the target's AcceptEvent, which runs the
// reflected action of that name:
//
//     ActionList::FireForEntity(m_onTrigger, activator, this);
//
// Target names may be "!player", "!activator" or "!caller" (any letter case after the
// '!'); other names are entity names. At most 100 events wait at once, and one Update
// delivers at most 1,000 (a ring of delay-0 actions goes on at the next Update).
// Main thread only.
#pragma once

#include <string>

#include "game/entities/EntityId.h"
#include "kernel/FixedString.h"
#include "kernel/Variant.h"

namespace zel {
class FileHandle;
class XmlFileNode;
} // namespace zel

namespace zel::ai {

class BaseEntity;

constexpr u32 ACTION_NAME_SIZE = 51;
constexpr u32 ACTION_PARAMS_SIZE = 255;
constexpr u32 ACTION_QUEUE_SIZE = 100;
constexpr u32 ACTION_MAX_DELIVERIES = 1000;
constexpr u32 ACTION_POOL_BLOCK = 65536;
constexpr u32 ACTION_DEBUG_COLOR = 0xFFFF0000u;
constexpr float ACTION_DEBUG_SECONDS = 0.2f;
constexpr float ACTION_DUE = 0.00001f;

struct ActionRecord {
    FixedString<ACTION_NAME_SIZE> target;
    FixedString<ACTION_NAME_SIZE> action;
    std::string params;
    float delay = 0.0f;
    i32 timesToFire = 1; // -1: without limit
    ActionRecord* next = nullptr;
};

// One output event's targets; the order of the list is the order of firing.
struct ActionList {
    ActionRecord* head = nullptr;
    u32 count = 0;

    ActionList() = default;
    ~ActionList() { Clear(*this); }
    ActionList(const ActionList&) = delete;
    ActionList& operator=(const ActionList&) = delete;

    static void FireForEntity(ActionList& list, BaseEntity* activator, BaseEntity* caller);
    static void Fire(ActionList& list, const Variant& params, BaseEntity* activator, BaseEntity* caller);
    static void Clear(ActionList& list);
    // Removes the records aimed at exactly that name; null removes all.
    static void RemoveByTarget(ActionList& list, const char* name);
    static BaseEntity* ResolveTarget(const char* name, BaseEntity* activator, BaseEntity* caller);
    // The "FireAction" children of an element; false (ERROR) at the first refused record,
    // the records read before it stay.
    static bool LoadXml(const XmlFileNode& element, ActionList& list);
    static void SaveXml(const ActionList& list, XmlFileNode& element);
    static bool SaveBinary(const ActionList& list, FileHandle& out);
    // Loaded records go in front of those already listed; false (ERROR) for a count or
    // length the stream cannot hold.
    static bool LoadBinary(ActionList& list, FileHandle& in);
    static ActionRecord* NewRecord();
    static void FreeRecord(ActionRecord* record);
};

struct ActionEvent {
    EntityId caller;
    EntityId activator;
    EntityId target;
    FixedString<ACTION_NAME_SIZE> action;
    float delay = 0.0f;
    float postTime = 0.0f;
    i32 reserved = -1;
    Variant params; // VALUE_NONE for none

    static ActionEvent* New();
    static void Free(ActionEvent* event);
    // Delivers at once to the target's AcceptEvent.
    static void Fire(ActionEvent* event);
    // "sender '%s', activator '%s', target '%s:%s(%s)'".
    static FixedString<200> Format(const ActionEvent* event);
};

// Receives the debug arrows of delivered actions while ai_debugActionEvents is set; the
// debug overlays install it.
using ActionDebugArrowFn = void (*)(const Vec3& from, const Vec3& to, u32 color, float seconds);
void SetActionDebugArrowSink(ActionDebugArrowFn fn);

class ActionEventManager {
public:
    static ActionEventManager* Create();
    static void Destroy();
    static ActionEventManager* Get() { return s_instance; }

    // Takes the event (it goes back to the pool when refused by a full queue).
    void Queue(ActionEvent* event);
    void Update(float dt);
    void Clear();
    bool SaveBinary(FileHandle& out) const;
    // Appends the saved events; beyond 100 the rest are read past and dropped (ERROR).
    bool LoadBinary(FileHandle& in);

    u32 GetCount() const { return m_count; }
    // The pending event at a queue position (0 is the front), null past the end.
    const ActionEvent* GetAt(u32 index) const;

private:
    struct Node {
        ActionEvent* event = nullptr;
        i32 prev = -1;
        i32 next = -1;
    };
    i32 TakeNode();
    void Unlink(i32 node);

    static ActionEventManager* s_instance;

    Node m_nodes[ACTION_QUEUE_SIZE];
    i32 m_head = -1;
    i32 m_tail = -1;
    i32 m_freeHead = -1; // last-in-first-out list of released nodes
    u32 m_used = 0;      // nodes ever taken from the array
    u32 m_count = 0;
    u32 m_clears = 0;
};

struct ActionRecordPool {
    static void FreeAll();
};
struct ActionEventPool {
    static void FreeAll();
};

} // namespace zel::ai
