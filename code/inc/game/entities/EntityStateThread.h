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
    struct Node {
        const MemberInfo* state = nullptr;
        StateRecord record;
        i8 prev = -1;
        i8 next = -1;
    };
    // The list's ends ahead of its nodes: a thread running one state reads its owner, its
    // flags, the head and the first node, all within the thread's first 56 bytes.
    struct List {
        i8 head = -1;
        i8 tail = -1;
        i8 freeHead = 0;
        Node nodes[STATE_THREAD_NODES];
        void Reset();
        i8 Alloc();
        void Release(i8 n);
        void Unlink(i8 n);
        void Append(i8 n);
        void InsertBefore(i8 n, i8 before);
        u32 Count() const;
        const Node* At(u32 i) const;
    };

    const char* OwnerName() const;
    const char* OwnerDefName() const;
    bool AddRecord(List& list, const MemberInfo* state, const StateRecord& record, i8 before);

    // What Run reads first, together (see List).
    BaseEntity* m_owner = nullptr;
    u8 m_flags = 0;
    i8 m_nextNode = -1;
    List m_active;
    List m_queued;
};

} // namespace zel::ai
