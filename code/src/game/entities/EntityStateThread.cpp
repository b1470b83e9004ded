// The entity state machine: two fixed pools of five records, the step loop and its save form.
#include "game/entities/EntityStateThread.h"

#include <cmath>
#include <cstring>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/DebugText.h"

namespace zel::ai {

namespace {

CVar ai_debugStateThread("ai_debugStateThread", CVAR_INT, "0", CVAR_NOSAVE);

constexpr u8 STATE_FLAG_REPLACED = 0x1;
constexpr u8 STATE_FLAG_UNUSED = 0x2;
constexpr u8 STATE_FLAG_RUNNING = 0x4;
// Longest state name a save record may carry.
constexpr u32 STATE_NAME_MAX = 127;

} // namespace

// ---------------------------------------------------------------------------------------
// The pools.

void EntityStateThread::List::Reset()
{
    head = tail = -1;
    for (u32 i = 0; i < STATE_THREAD_NODES; ++i) {
        nodes[i] = Node();
        nodes[i].next = i + 1 < STATE_THREAD_NODES ? static_cast<i8>(i + 1) : -1;
    }
    freeHead = 0;
}

i8 EntityStateThread::List::Alloc()
{
    const i8 n = freeHead;
    if (n < 0)
        return -1;
    freeHead = nodes[n].next;
    nodes[n].prev = nodes[n].next = -1;
    return n;
}

void EntityStateThread::List::Release(i8 n)
{
    nodes[n].state = nullptr;
    nodes[n].prev = -1;
    nodes[n].next = freeHead;
    freeHead = n;
}

void EntityStateThread::List::Unlink(i8 n)
{
    Node& node = nodes[n];
    if (node.prev >= 0)
        nodes[node.prev].next = node.next;
    else
        head = node.next;
    if (node.next >= 0)
        nodes[node.next].prev = node.prev;
    else
        tail = node.prev;
    node.prev = node.next = -1;
}

void EntityStateThread::List::Append(i8 n)
{
    nodes[n].prev = tail;
    nodes[n].next = -1;
    if (tail >= 0)
        nodes[tail].next = n;
    else
        head = n;
    tail = n;
}

void EntityStateThread::List::InsertBefore(i8 n, i8 before)
{
    if (before < 0) {
        Append(n);
        return;
    }
    Node& b = nodes[before];
    nodes[n].prev = b.prev;
    nodes[n].next = before;
    if (b.prev >= 0)
        nodes[b.prev].next = n;
    else
        head = n;
    b.prev = n;
}

u32 EntityStateThread::List::Count() const
{
    u32 count = 0;
    for (i8 n = head; n >= 0 && count <= STATE_THREAD_NODES; n = nodes[n].next)
        ++count;
    return count;
}

const EntityStateThread::Node* EntityStateThread::List::At(u32 i) const
{
    u32 k = 0;
    for (i8 n = head; n >= 0; n = nodes[n].next, ++k)
        if (k == i)
            return &nodes[n];
    return nullptr;
}

// ---------------------------------------------------------------------------------------

EntityStateThread::EntityStateThread()
{
    m_active.Reset();
    m_queued.Reset();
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

bool EntityStateThread::AddRecord(List& list, const MemberInfo* state, const StateRecord& record, i8 before)
{
    const i8 n = list.Alloc();
    if (n < 0)
        return false;
    list.nodes[n].state = state;
    list.nodes[n].record = record;
    list.InsertBefore(n, before);
    return true;
}

void EntityStateThread::ChangeState(const char* name, float delay, float parameter)
{
    if (ai_debugStateThread.GetInt() != 0) {
        const char* from = m_active.head >= 0 && m_active.nodes[m_active.head].state
                               ? m_active.nodes[m_active.head].state->memberName
                               : "<no state>";
        ZEL_LOG_DEBUG("AI(#%d): '%s' changing state from '%s' to '%s'", static_cast<int>(EntityContainer::s_updateStamp),
                      OwnerName(), from, name ? name : "");
    }
    ClearPending();
    FindState(name, delay, parameter);
}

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
    const bool insert = (m_flags & STATE_FLAG_RUNNING) != 0 && m_active.head >= 0;
    if (!AddRecord(m_active, m, record, insert ? m_nextNode : -1)) {
        ZEL_LOG_ERROR("Could not queue state '%s' for entity '%s' (def: '%s'): %u states are active", name,
                      OwnerName(), OwnerDefName(), STATE_THREAD_NODES);
        return STATE_RESULT_FAILED;
    }
    return STATE_RESULT_QUEUED;
}

void EntityStateThread::ClearPending()
{
    m_active.Reset();
    m_queued.Reset();
    m_nextNode = -1;
    m_flags |= STATE_FLAG_REPLACED;
}

void EntityStateThread::Clear()
{
    m_active.Reset();
    m_queued.Reset();
    m_nextNode = -1;
}

i32 EntityStateThread::Run()
{
    if (m_active.head < 0) {
        for (i8 n = m_queued.head; n >= 0; n = m_queued.nodes[n].next)
            AddRecord(m_active, m_queued.nodes[n].state, m_queued.nodes[n].record, -1);
        m_queued.Reset();
        if (m_active.head < 0)
            return 0;
    }
    m_flags |= STATE_FLAG_RUNNING;
    i8 current = m_active.head;
    u32 steps = 0;
    while (current >= 0 && steps < STATE_THREAD_MAX_STEPS) {
        Node& node = m_active.nodes[current];
        m_nextNode = node.next;
        m_flags &= static_cast<u8>(~(STATE_FLAG_REPLACED | STATE_FLAG_UNUSED));
        StateRecord& r = node.record;
        if (!(r.startTime > 0.0f))
            r.startTime = EntityContainer::s_time;
        if (r.delay > 0.0f && r.startTime + r.delay > EntityContainer::s_time) {
            m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
            return STATE_RESULT_WAIT;
        }
        const MemberInfo* state = node.state;
        const i32 result = state && state->state ? state->state(m_owner, &r) : 0;
        if (result == STATE_RESULT_FAILED) {
            // The handler may have replaced the states: read the record again.
            const bool replaced = (m_flags & STATE_FLAG_REPLACED) != 0;
            ZEL_LOG_ERROR("state '%s' (stage: %d) failed for entity '%s' (def: '%s')",
                          state ? state->scriptName : "", replaced ? 0 : r.stage, OwnerName(), OwnerDefName());
            m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
            return STATE_RESULT_FAILED;
        }
        if (result == STATE_RESULT_WAIT) {
            m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
            return STATE_RESULT_WAIT;
        }
        if (m_flags & STATE_FLAG_REPLACED) {
            if (result == 3) {
                m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
                return STATE_RESULT_WAIT;
            }
            current = m_active.head;
        } else if (result >= STATE_RESULT_CONTINUE) {
            r.stage = result - STATE_RESULT_CONTINUE;
            current = node.next; // a state queued by the handler runs next

        } else {
            // The successor is read after the handler: a state it queued sits right behind.
            const i8 next = node.next;
            m_active.Unlink(current);
            m_active.Release(current);
            current = next;
        }
        ++steps;
    }
    m_flags &= static_cast<u8>(~STATE_FLAG_RUNNING);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Save games.

namespace {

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

bool EntityStateThread::SaveBinary(FileHandle& out) const
{
    if (out.Write(&m_flags, 1) != 1)
        return false;
    return StateThreadWriteList(out, *this, true) && StateThreadWriteList(out, *this, false);
}

bool EntityStateThread::LoadBinary(BaseEntity* owner, FileHandle& in)
{
    m_owner = owner;
    u8 flags = 0;
    if (in.Read(&flags, 1) != 1) {
        ZEL_LOG_ERROR("EntityStateThread::LoadBinary: the record is cut short");
        return false;
    }
    Clear();
    m_flags = flags & static_cast<u8>(~STATE_FLAG_RUNNING);
    for (int list = 0; list < 2; ++list) {
        List& target = list == 0 ? m_active : m_queued;
        u32 count = 0;
        if (!SaveGame::ReadU32(in, count)) {
            ZEL_LOG_ERROR("EntityStateThread::LoadBinary: the record is cut short");
            Clear();
            return false;
        }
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
    return m_active.Count();
}

u32 EntityStateThread::GetQueuedCount() const
{
    return m_queued.Count();
}

const StateRecord* EntityStateThread::GetActive(u32 i, const MemberInfo** member) const
{
    const Node* n = m_active.At(i);
    if (member)
        *member = n ? n->state : nullptr;
    return n ? &n->record : nullptr;
}

const StateRecord* EntityStateThread::GetQueued(u32 i, const MemberInfo** member) const
{
    const Node* n = m_queued.At(i);
    if (member)
        *member = n ? n->state : nullptr;
    return n ? &n->record : nullptr;
}

void EntityStateThread::DebugDraw(float x, float y) const
{
    rend::DebugText& text = rend::DebugText::Get();
    const u32 saved = text.textColour;
    const float step = text.GetLineHeight() + 1.0f;
    for (int list = 0; list < 2; ++list) {
        const List& l = list == 0 ? m_active : m_queued;
        text.textColour = list == 0 ? 0xFFFFFF00u : 0xFFAAAA00u;
        for (i8 n = l.head; n >= 0; n = l.nodes[n].next) {
            const Node& node = l.nodes[n];
            text.PrintfPlain(x, y, "%s: %d", node.state ? node.state->memberName : "", node.record.stage);
            y += step;
        }
    }
    text.textColour = saved;
}

} // namespace zel::ai
