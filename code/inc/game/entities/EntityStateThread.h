// EntityStateThread: the cooperative state machine that entity classes with behaviour
// embed as a member. States are the owner class's reflected state members (Members.h),
// found by script name; Run calls each active state's handler once per think step and
// the handler's result code says whether it goes on, waits, moves to another stage or
// ends:
//
//     int Door::StateOpen(StateRecord* s) { ...; m_thread.FindState("Idle", 0, 0); return 2; }
//     const MemberInfo Door::s_memberInfo[] = { ZEL_MEMBER_STATE(Door, Open, 1000), ... };
//     m_thread.SetOwner(this);
//     m_thread.ChangeState("Open", 0.0f, 0.0f);
//     m_thread.Run();                           // each think step
//
// At most 5 active and 5 queued records, in fixed pools inside the thread: nothing is
// allocated. Main thread only; handlers may change states of their own thread while Run
// executes.
#pragma once

#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "kernel/Types.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

constexpr u32 STATE_THREAD_NODES = 5;
// Handler calls in one Run at most.
constexpr u32 STATE_THREAD_MAX_STEPS = 30;

constexpr i32 STATE_RESULT_FAILED = 1;
constexpr i32 STATE_RESULT_QUEUED = 2;
constexpr i32 STATE_RESULT_WAIT = 4;
constexpr i32 STATE_RESULT_CONTINUE = 5; // + the next stage

// The thread's flags (GetFlags, saved with it): the states were replaced during the
// current handler call, a bit cleared with that one before each call, and Run is calling
// handlers (a state queued meanwhile goes right behind the running one).
constexpr u8 STATE_FLAG_REPLACED = 0x1;
constexpr u8 STATE_FLAG_UNUSED = 0x2;
constexpr u8 STATE_FLAG_RUNNING = 0x4;

class EntityStateThread {
public:
    EntityStateThread();
    ~EntityStateThread() { Clear(); }
    EntityStateThread(const EntityStateThread&) = delete;
    EntityStateThread& operator=(const EntityStateThread&) = delete;

    void SetOwner(BaseEntity* owner) { m_owner = owner; }
    BaseEntity* GetOwner() const { return m_owner; }

    // Replaces every state by the named one.
    void ChangeState(const char* name, float delay, float parameter);
    // Queues the named state behind the running one (or at the end); 2 when queued, 1
    // when the owner has no such state or all 5 records are in use (ERROR).
    i32 FindState(const char* name, float delay, float parameter);
    // One step: 0 normally, 4 when a state waits, 1 when a state failed.
    i32 Run();
    // Empties both lists and marks the states replaced.
    void ClearPending();
    void Clear();

    // The owner's state member of that script name (own class first); null when none.
    static const MemberInfo* FindStateMember(const BaseEntity* owner, const char* name);

    // The save-game form. LoadBinary fails (ERROR) on more than 5 records in a list or
    // a short record, and drops with an ERROR a record naming a state the owner lacks.
    bool SaveBinary(FileHandle& out) const;
    bool LoadBinary(BaseEntity* owner, FileHandle& in);

    // The active states, then the queued ones, one "name: stage" line each.
    void DebugDraw(float x, float y) const;

    // Inspection.
    u32 GetActiveCount() const;
    u32 GetQueuedCount() const;
    // The i-th active record (null past the end) and its member.
    const StateRecord* GetActive(u32 i, const MemberInfo** member = nullptr) const;
    const StateRecord* GetQueued(u32 i, const MemberInfo** member = nullptr) const;
    u8 GetFlags() const { return m_flags; }

private:
    // One record of a list: the state member and its record. The links and ends of a
    // list are kept apart from its nodes (see the members below).
    struct Node {
        const MemberInfo* state = nullptr;
        StateRecord record;
    };
    // One list's nodes, links, ends and free chain, wherever the thread keeps them. Nodes
    // are handed out from the end of the array first.
    struct List {
        Node* nodes;
        i8* prev;
        i8* next;
        i8& head;
        i8& tail;
        i8& freeHead;
        void Reset();
        i8 Alloc();
        void Release(i8 n);
        void Unlink(i8 n);
        void Append(i8 n);
        void InsertBefore(i8 n, i8 before);
    };
    List Active() { return {m_activeNodes, m_activePrev, m_activeNext, m_activeHead, m_activeTail, m_activeFree}; }
    List Queued() { return {m_queuedNodes, m_queuedPrev, m_queuedNext, m_queuedHead, m_queuedTail, m_queuedFree}; }
    static u32 Count(const i8* next, i8 head);
    static const Node* At(const Node* nodes, const i8* next, i8 head, u32 i);

    const char* OwnerName() const;
    const char* OwnerDefName() const;
    static bool AddRecord(List list, const MemberInfo* state, const StateRecord& record, i8 before);
    // Run's rarer outcomes, kept out of its step loop.
    [[gnu::noinline]] bool StartQueued();
    [[gnu::noinline]] i32 StateFailed(const MemberInfo* state, int node);
    [[gnu::noinline]] int EndState(int node);

    // The queued records (from a save; merged when nothing is active): only edits and
    // that merge read them.
    Node m_queuedNodes[STATE_THREAD_NODES];
    i8 m_queuedPrev[STATE_THREAD_NODES];
    i8 m_queuedNext[STATE_THREAD_NODES];
    i8 m_queuedHead = -1;
    i8 m_queuedTail = -1;
    i8 m_queuedFree = -1;
    // The active records. A step of a thread running one state reads the thread's last
    // 40 bytes only: the node handed out first (the last of the array), the owner, the
    // links a step follows, the head, the flags and the next node. They end where the
    // owner class's own members after its thread begin, which its handlers read in the
    // same step, so one or two neighbouring cache lines serve the whole step.
    i8 m_activePrev[STATE_THREAD_NODES];
    i8 m_activeTail = -1;
    i8 m_activeFree = -1;
    Node m_activeNodes[STATE_THREAD_NODES];
    BaseEntity* m_owner = nullptr;
    i8 m_activeNext[STATE_THREAD_NODES];
    i8 m_activeHead = -1;
    u8 m_flags = 0;
    i8 m_nextNode = -1;
};

// Inline, so that the caller's loop over its entities keeps the registers a step needs;
// the rarer outcomes are calls of their own.
inline i32 EntityStateThread::Run()
{
    if (m_activeHead < 0 && !StartQueued())
        return 0;
    m_flags |= STATE_FLAG_RUNNING;
    int current = m_activeHead;
    for (u32 steps = 1;; ++steps) {
        Node& node = m_activeNodes[current];
        m_nextNode = m_activeNext[current];
        m_flags &= static_cast<u8>(~(STATE_FLAG_REPLACED | STATE_FLAG_UNUSED));
        const float now = EntityContainer::s_time;
        if (!(node.record.startTime > 0.0f))
            node.record.startTime = now;
        if (node.record.delay > 0.0f && node.record.startTime + node.record.delay > now)
            break;
        const MemberInfo* state = node.state;
        const i32 result = state && state->state ? state->state(m_owner, &node.record) : 0;
        if (result >= STATE_RESULT_CONTINUE && !(m_flags & STATE_FLAG_REPLACED)) {
            // The usual outcome first: the next stage, then a state the handler queued.
            node.record.stage = result - STATE_RESULT_CONTINUE;
            current = m_activeNext[current];
        } else if (result == STATE_RESULT_FAILED) {
            return StateFailed(state, current);
        } else if (result == STATE_RESULT_WAIT) {
            break;
        } else if (m_flags & STATE_FLAG_REPLACED) {
            if (result == 3)
                break;
            current = m_activeHead;
        } else {
            current = EndState(current);
        }
        if (current < 0 || steps == STATE_THREAD_MAX_STEPS) {
            m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
            return 0;
        }
    }
    // Left by a break: a delay not yet over, or a state that waits.
    m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
    return STATE_RESULT_WAIT;
}

} // namespace zel::ai
