// The entity state machine: two fixed pools of five records, the step loop and its save form.
#include "game/entities/EntityStateThread.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/DebugText.h"

namespace zel::ai {

namespace {

// A nonzero value makes ChangeState log each switch with the owner, the old state and the new one.
CVar ai_debugStateThread("ai_debugStateThread", CVAR_INT, "0", CVAR_NOSAVE);

// Longest state name a save record may carry.
constexpr u32 STATE_NAME_MAX = 127;

} // namespace

// ---------------------------------------------------------------------------------------
// The pools.

void EntityStateThread::List::Reset()
{
    // An index of -1 stands for "none" throughout, so an empty list has both ends at -1.
    head = tail = -1;
    // The free chain runs from the last node down, so the first record of a list sits at
    // the end of its array, next to what follows it.
    for (u32 i = 0; i < STATE_THREAD_NODES; ++i) {
        nodes[i] = Node();
        prev[i] = -1;
        // Node 0 gets -1, which ends the free chain. With five nodes the chain runs 4, 3, 2, 1, 0.
        next[i] = static_cast<i8>(i) - 1;
    }
    freeHead = static_cast<i8>(STATE_THREAD_NODES - 1);
}

// Takes a node off the free chain, or returns -1 when all are in use. The node comes back detached
// and belongs to no list until Append or InsertBefore links it.
i8 EntityStateThread::List::Alloc()
{
    const i8 n = freeHead;
    if (n < 0)
        return -1;
    freeHead = next[n];
    prev[n] = next[n] = -1;
    return n;
}

// Puts a node at the front of the free chain, so it is the next one Alloc hands out. It must
// already be unlinked, because its links are overwritten here without telling the neighbours. The
// record's values stay until the node is reused.
void EntityStateThread::List::Release(i8 n)
{
    nodes[n].state = nullptr;
    prev[n] = -1;
    next[n] = freeHead;
    freeHead = n;
}

// Joins the two neighbours to each other. Where a neighbour is absent the node was an end of the
// list, so head or tail moves instead; for a sole node both become -1.
void EntityStateThread::List::Unlink(i8 n)
{
    if (prev[n] >= 0)
        next[prev[n]] = next[n];
    else
        head = next[n];
    if (next[n] >= 0)
        prev[next[n]] = prev[n];
    else
        tail = prev[n];
    prev[n] = next[n] = -1;
}

void EntityStateThread::List::Append(i8 n)
{
    prev[n] = tail;
    next[n] = -1;
    if (tail >= 0)
        next[tail] = n;
    else
        head = n;
    tail = n;
}

// Links a detached node ahead of a node that is already in the list. A negative position means the
// end, which is also the way to insert into an empty list.
void EntityStateThread::List::InsertBefore(i8 n, i8 before)
{
    if (before < 0) {
        Append(n);
        return;
    }
    prev[n] = prev[before];
    next[n] = before;
    if (prev[before] >= 0)
        next[prev[before]] = n;
    else
        head = n;
    prev[before] = n;
}

// The bound stops a chain that loops back on itself: with five nodes such a chain gives 6 instead
// of hanging.
u32 EntityStateThread::Count(const i8* next, i8 head)
{
    u32 count = 0;
    for (i8 n = head; n >= 0 && count <= STATE_THREAD_NODES; n = next[n])
        ++count;
    return count;
}

// Finds the i-th record in list order, which is not the array index, because inserts and releases
// shuffle the slots. Past the end it gives null.
const EntityStateThread::Node* EntityStateThread::At(const Node* nodes, const i8* next, i8 head, u32 i)
{
    u32 k = 0;
    for (i8 n = head; n >= 0; n = next[n], ++k)
        if (k == i)
            return &nodes[n];
    return nullptr;
}

// ---------------------------------------------------------------------------------------

EntityStateThread::EntityStateThread()
{
    // A step of one running state reads the last 40 bytes only (see the members).
    static_assert(sizeof(EntityStateThread) - offsetof(EntityStateThread, m_activeNodes[STATE_THREAD_NODES - 1]) == 40,
                  "the step's data is no longer the thread's tail");
    // Active and Queued give views onto the thread's own arrays and ends, so a call on the
    // temporary, or on a copy passed by value, changes the thread itself.
    Active().Reset();
    Queued().Reset();
}

const char* EntityStateThread::OwnerName() const
{
    const char* name = m_owner ? m_owner->GetName() : nullptr;
    return name ? name : "none";
}

const char* EntityStateThread::OwnerDefName() const
{
    const char* name = m_owner ? m_owner->GetDefName() : nullptr;
    return name ? name : "";
}

// Searches the owner's own member list first and then its parents, so a state of a derived class
// hides one of the same script name further up. Only members flagged as states count.
const MemberInfo* EntityStateThread::FindStateMember(const BaseEntity* owner, const char* name)
{
    if (!owner || !name)
        return nullptr;
    for (const MemberList* l = owner->GetMembers(); l; l = l->parent)
        for (u32 i = 0; i < l->count; ++i) {
            const MemberInfo& m = l->members[i];
            if (m.Has(MEMBER_STATE) && m.scriptName && std::strcmp(m.scriptName, name) == 0)
                return &m;
        }
    return nullptr;
}

// Copies the record into a free node and links it ahead of the given node, or at the end for -1.
// When the pool is full it returns false and the list is unchanged.
bool EntityStateThread::AddRecord(List list, const MemberInfo* state, const StateRecord& record, i8 before)
{
    const i8 n = list.Alloc();
    if (n < 0)
        return false;
    list.nodes[n].state = state;
    list.nodes[n].record = record;
    list.InsertBefore(n, before);
    return true;
}

// Drops all active and queued states, then looks up the new one. The clearing comes first, so the
// new state becomes the head, and a name that is not found leaves the thread with no states.
void EntityStateThread::ChangeState(const char* name, float delay, float parameter)
{
    if (ai_debugStateThread.GetInt() != 0) {
        // Read before ClearPending, which wipes the node this name comes from.
        const char* from = m_activeHead >= 0 && m_activeNodes[m_activeHead].state
                               ? m_activeNodes[m_activeHead].state->memberName
                               : "<no state>";
        ZEL_LOG_DEBUG("AI(#%d): '%s' changing state from '%s' to '%s'", static_cast<int>(EntityContainer::s_updateStamp),
                      OwnerName(), from, name ? name : "");
    }
    ClearPending();
    FindState(name, delay, parameter);
}

// Adds a named state to the active list without removing others. A null or unknown name, a member
// without a handler and a full pool all log an error and return STATE_RESULT_FAILED.
i32 EntityStateThread::FindState(const char* name, float delay, float parameter)
{
    const MemberInfo* m = FindStateMember(m_owner, name);
    if (!m || !m->state) {
        ZEL_LOG_ERROR("Could not find state '%s' for entity '%s' (def: '%s')", name ? name : "", OwnerName(),
                      OwnerDefName());
        return STATE_RESULT_FAILED;
    }
    StateRecord record;
    record.stage = 0;
    record.parameter = parameter;
    record.delay = delay;
    record.startTime = -1.0f;
    // During a step new states go ahead of m_nextNode, so they run before what was already waiting
    // and keep their call order: with m_nextNode at N, adding A and then B gives A, B, N. Outside
    // a step, or with an empty list, they go to the end.
    const bool insert = (m_flags & STATE_FLAG_RUNNING) != 0 && m_activeHead >= 0;
    if (!AddRecord(Active(), m, record, insert ? m_nextNode : -1)) {
        ZEL_LOG_ERROR("Could not queue state '%s' for entity '%s' (def: '%s'): %u states are active", name,
                      OwnerName(), OwnerDefName(), STATE_THREAD_NODES);
        return STATE_RESULT_FAILED;
    }
    return STATE_RESULT_QUEUED;
}

// Empties both lists and raises STATE_FLAG_REPLACED, which tells StateFailed that the running node
// no longer holds its record. m_nextNode must go too, since it would name a freed node.
void EntityStateThread::ClearPending()
{
    Active().Reset();
    Queued().Reset();
    m_nextNode = -1;
    m_flags |= STATE_FLAG_REPLACED;
}

// Empties the lists as ClearPending does but leaves m_flags alone; LoadBinary uses it because no
// handler's states are being replaced there.
void EntityStateThread::Clear()
{
    Active().Reset();
    Queued().Reset();
    m_nextNode = -1;
}

// The queued records become the active ones; false when there are none.
bool EntityStateThread::StartQueued()
{
    // Appending in list order keeps the queue's order. Both pools have the same size, so every
    // queued record fits when the active list is empty.
    for (i8 n = m_queuedHead; n >= 0; n = m_queuedNext[n])
        AddRecord(Active(), m_queuedNodes[n].state, m_queuedNodes[n].record, -1);
    Queued().Reset();
    return m_activeHead >= 0;
}

i32 EntityStateThread::StateFailed(const MemberInfo* state, int node)
{
    // The handler may have replaced the states: its record then no longer holds its stage.
    const bool replaced = (m_flags & STATE_FLAG_REPLACED) != 0;
    ZEL_LOG_ERROR("state '%s' (stage: %d) failed for entity '%s' (def: '%s')", state ? state->scriptName : "",
                  replaced ? 0 : m_activeNodes[node].record.stage, OwnerName(), OwnerDefName());
    // With the running flag down, later FindState calls append again instead of inserting before
    // m_nextNode.
    m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
    return STATE_RESULT_FAILED;
}

// Removes a finished node and returns the index of the one to run next, or -1 at the end of the
// list.
int EntityStateThread::EndState(int node)
{
    // The successor is read after the handler: a state it queued sits right behind.
    const i8 next = m_activeNext[node];
    List active = Active();
    // Unlink needs the node's links to join its neighbours, and Release overwrites them, so the
    // order matters.
    active.Unlink(static_cast<i8>(node));
    active.Release(static_cast<i8>(node));
    return next;
}

// ---------------------------------------------------------------------------------------
// Save games.

namespace {

// Writes a count and then, per record, the script name, stage, parameter, delay and start time;
// LoadBinary reads them in this order. The name stands in for the member pointer, so a load can
// look the state up again in the owner's class.
bool StateThreadWriteList(FileHandle& out, const EntityStateThread& thread, bool active)
{
    const u32 count = active ? thread.GetActiveCount() : thread.GetQueuedCount();
    if (!SaveGame::WriteU32(count, out))
        return false;
    for (u32 i = 0; i < count; ++i) {
        const MemberInfo* m = nullptr;
        const StateRecord* r = active ? thread.GetActive(i, &m) : thread.GetQueued(i, &m);
        if (!SaveGame::WriteString(m ? m->scriptName : nullptr, out))
            return false;
        u32 stage = static_cast<u32>(r->stage);
        if (!SaveGame::WriteU32(stage, out) || !SaveGame::WriteFloat(r->parameter, out) ||
            !SaveGame::WriteFloat(r->delay, out) || !SaveGame::WriteFloat(r->startTime, out))
            return false;
    }
    return true;
}

} // namespace

// The layout is one byte of flags, the active list and then the queued list.
bool EntityStateThread::SaveBinary(FileHandle& out) const
{
    if (out.Write(&m_flags, 1) != 1)
        return false;
    return StateThreadWriteList(out, *this, true) && StateThreadWriteList(out, *this, false);
}

// Rebuilds both lists from SaveBinary's layout. Cut-short data, too large a count or a non-finite
// number empties both lists and returns false, while a state the entity doesn't have is merely
// skipped and the load goes on.
bool EntityStateThread::LoadBinary(BaseEntity* owner, FileHandle& in)
{
    // Set before the records are read, because the messages below take the entity's names from
    // m_owner.
    m_owner = owner;
    u8 flags = 0;
    if (in.Read(&flags, 1) != 1) {
        ZEL_LOG_ERROR("EntityStateThread::LoadBinary: the record is cut short");
        return false;
    }
    Clear();
    // The saved running bit is dropped: FindState takes it to mean that a step is under way and
    // m_nextNode is valid, and Clear has just set that to -1.
    m_flags = flags & static_cast<u8>(~STATE_FLAG_RUNNING);
    for (int list = 0; list < 2; ++list) {
        const List target = list == 0 ? Active() : Queued();
        u32 count = 0;
        if (!SaveGame::ReadU32(in, count)) {
            ZEL_LOG_ERROR("EntityStateThread::LoadBinary: the record is cut short");
            Clear();
            return false;
        }
        // Checked before any record is read. It also means the AddRecord calls below can't run out
        // of nodes, as both lists start empty.
        if (count > STATE_THREAD_NODES) {
            ZEL_LOG_ERROR("EntityStateThread::LoadBinary: %u states, at most %u", count, STATE_THREAD_NODES);
            Clear();
            return false;
        }
        for (u32 i = 0; i < count; ++i) {
            FixedString<STATE_NAME_MAX> name;
            u32 stage = 0;
            StateRecord r;
            if (!SaveGame::ReadString(name, in) || !SaveGame::ReadU32(in, stage) ||
                !SaveGame::ReadFloat(in, r.parameter) || !SaveGame::ReadFloat(in, r.delay) ||
                !SaveGame::ReadFloat(in, r.startTime)) {
                ZEL_LOG_ERROR("EntityStateThread::LoadBinary: state record %u is cut short", i);
                Clear();
                return false;
            }
            r.stage = static_cast<i32>(stage);
            if (!std::isfinite(r.parameter) || !std::isfinite(r.delay) || !std::isfinite(r.startTime)) {
                ZEL_LOG_ERROR("EntityStateThread::LoadBinary: state '%s' holds a value that is not a number",
                              name.CStr());
                Clear();
                return false;
            }
            const MemberInfo* m = FindStateMember(owner, name.CStr());
            if (!m || !m->state) {
                ZEL_LOG_ERROR("EntityStateThread::LoadBinary: entity '%s' (def: '%s') has no state '%s'; dropped",
                              OwnerName(), OwnerDefName(), name.CStr());
                continue;
            }
            AddRecord(target, m, r, -1);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------

u32 EntityStateThread::GetActiveCount() const
{
    return Count(m_activeNext, m_activeHead);
}

u32 EntityStateThread::GetQueuedCount() const
{
    return Count(m_queuedNext, m_queuedHead);
}

// The index counts along the list, from the head. Out of range, both the result and the optional
// member come back null.
const StateRecord* EntityStateThread::GetActive(u32 i, const MemberInfo** member) const
{
    const Node* n = At(m_activeNodes, m_activeNext, m_activeHead, i);
    if (member)
        *member = n ? n->state : nullptr;
    return n ? &n->record : nullptr;
}

const StateRecord* EntityStateThread::GetQueued(u32 i, const MemberInfo** member) const
{
    const Node* n = At(m_queuedNodes, m_queuedNext, m_queuedHead, i);
    if (member)
        *member = n ? n->state : nullptr;
    return n ? &n->record : nullptr;
}

void EntityStateThread::DebugDraw(float x, float y) const
{
    rend::DebugText& text = rend::DebugText::Get();
    // DebugText is a shared object, so its colour is put back after the last line.
    const u32 saved = text.textColour;
    const float step = text.GetLineHeight() + 1.0f;
    for (int list = 0; list < 2; ++list) {
        const Node* nodes = list == 0 ? m_activeNodes : m_queuedNodes;
        const i8* next = list == 0 ? m_activeNext : m_queuedNext;
        text.textColour = list == 0 ? 0xFFFFFF00u : 0xFFAAAA00u;
        // y runs on from one list to the next, so the queued states stand below the active ones in
        // the second colour.
        for (i8 n = list == 0 ? m_activeHead : m_queuedHead; n >= 0; n = next[n]) {
            const Node& node = nodes[n];
            text.PrintfPlain(x, y, "%s: %d", node.state ? node.state->memberName : "", node.record.stage);
            y += step;
        }
    }
    text.textColour = saved;
}

} // namespace zel::ai
