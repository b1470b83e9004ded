/*
 * Turns lists of configured actions into delayed calls on entities. Firing an ActionList makes an
 * ActionEvent for each of its records and hands it to the ActionEventManager, whose Update counts
 * the delays down and delivers due events through the target's AcceptEvent. Events keep entities
 * as handles that are looked up again at delivery, so an entity may vanish in between. Records and
 * events come from two block pools shared by the lists and the queue, so those must be emptied
 * before the pools are freed.
 */
#include "game/entities/ActionEvent.h"

#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"

namespace zel::ai {

namespace {

// Any value but 0 logs each event as it is delivered and, if a sink is set, draws an arrow from
// caller to target.
CVar ai_debugActionEvents("ai_debugActionEvents", CVAR_INT, "0", CVAR_NOSAVE);

constexpr const char* MEMORY_TAG = "AI/ActionEvents";
// Stays null until a sink is set, so it is tested before each call.
ActionDebugArrowFn g_debugArrow = nullptr;

// Records carved from 64 KB blocks; freed records go to the front of a free list
// through their first word. Blocks are only given back by FreeAll.
template <class T>
class RecordPool {
public:
    // Hands out the record freed last and carves a new one only when the free list is empty.
    // Returns null when a new block is needed and cannot be allocated.
    T* Take()
    {
        void* p = m_free;
        if (p) {
            // The link sits in the record's own first word, so it must be read before the
            // constructor below writes over it.
            m_free = *static_cast<void**>(p);
        } else {
            // m_used includes the header, so this compares the end of the next record with the
            // block size. With 112-byte records a block holds (65536 - 16) / 112 = 585 of them,
            // and the 586th starts a new block.
            if (!m_block || m_used + RECORD > ACTION_POOL_BLOCK) {
                if (!Grow())
                    return nullptr;
            }
            p = reinterpret_cast<char*>(m_block) + m_used;
            m_used += RECORD;
        }
        return new (p) T();
    }
    void Give(T* record)
    {
        if (!record)
            return;
        // The destructor has to run first: the free-list link then overwrites the start of the
        // dead object.
        record->~T();
        *reinterpret_cast<void**>(record) = m_free;
        m_free = record;
    }
    // Chains a new block in front of the others through its first word. Room still unused in the
    // former block is given up, so this is called only when there is no block or the current one
    // is full.
    bool Grow()
    {
        MemoryTagScope tag(MEMORY_TAG);
        void* block = ::operator new(ACTION_POOL_BLOCK, std::nothrow);
        if (!block)
            return false;
        *static_cast<void**>(block) = m_block;
        m_block = block;
        // Carving starts behind the link. The header takes a whole ALIGN step, so records keep the
        // alignment of the block.
        m_used = HEADER;
        return true;
    }
    bool HasBlock() const { return m_block != nullptr; }
    // Every record must have been given back or be abandoned.
    void FreeAll()
    {
        while (m_block) {
            // The link must be saved before the block that holds it is deleted. No record
            // destructors run here.
            void* prev = *static_cast<void**>(m_block);
            ::operator delete(m_block);
            m_block = prev;
        }
        // The free list points into the deleted blocks, so it is dropped too. The next Take then
        // finds no block and grows the pool afresh.
        m_free = nullptr;
        m_used = 0;
    }

private:
    static constexpr u32 ALIGN = 16;
    static constexpr u32 HEADER = ALIGN;
    // Rounded up to a multiple of ALIGN: a T of 100 bytes takes (100 + 15) / 16 * 16 = 112.
    static constexpr u32 RECORD = (static_cast<u32>(sizeof(T)) + ALIGN - 1) / ALIGN * ALIGN;
    void* m_block = nullptr;
    u32 m_used = 0;
    void* m_free = nullptr;
};

RecordPool<ActionRecord> g_records;
RecordPool<ActionEvent> g_events;

// For log texts: "n/a" when the handle no longer leads to an entity, an empty text when the entity
// has no name.
const char* NameOf(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e ? (e->GetName() ? e->GetName() : "") : "n/a";
}

// Gives 0 at or past the end, where the unsigned subtraction would wrap to a huge number.
u32 BytesLeft(FileHandle& in)
{
    const u32 size = in.GetSize();
    const u32 at = in.Tell();
    return size > at ? size - at : 0;
}

// Leaves `out` untouched when the read fails.
bool ReadI32(FileHandle& in, i32& out)
{
    u32 v = 0;
    if (!SaveGame::ReadU32(in, v))
        return false;
    out = static_cast<i32>(v);
    return true;
}

// A length-prefixed text of at most `capacity` characters and the bytes left.
bool ReadText(FileHandle& in, std::string& out, u32 capacity, const char* caller)
{
    u32 n = 0;
    if (!SaveGame::ReadU32(in, n))
        return false;
    const u32 left = BytesLeft(in);
    // The length is checked before the string is sized, so a damaged file cannot ask for a huge
    // allocation. A length of 500 with 120 bytes left fails here whatever the capacity.
    if (n > capacity || n > left) {
        ZEL_LOG_ERROR("%s: a text of %u bytes does not fit (%u allowed, %u left)", caller, n, capacity, left);
        return false;
    }
    out.assign(n, '\0');
    return n == 0 || in.Read(out.data(), n) == n;
}

// Writes a record's attribute only when it was given.
const char* AttributeOf(XmlFileNode& node, const char* name)
{
    return node.GetAttribute(name);
}

// An unsigned number in decimal, "0x" hexadecimal or leading-0 octal that fits 32 bits.
bool ParseU32(const char* text, u32& out)
{
    // On failure `out` keeps its value, which lets callers put their default in it beforehand.
    if (StrIsEmpty(text))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || errno == ERANGE || v > 0xFFFFFFFFull)
        return false;
    // A negative text wraps in strtoull; it is not an unsigned number.
    for (const char* p = text; p < end; ++p)
        if (*p == '-')
            return false;
    out = static_cast<u32>(v);
    return true;
}

} // namespace

// Passing null turns the arrows off.
void SetActionDebugArrowSink(ActionDebugArrowFn fn)
{
    g_debugArrow = fn;
}

// ---------------------------------------------------------------------------------------
// ActionList

ActionRecord* ActionList::NewRecord()
{
    MemoryTagScope tag(MEMORY_TAG);
    return g_records.Take();
}

void ActionList::FreeRecord(ActionRecord* record)
{
    g_records.Give(record);
}

void ActionList::FireForEntity(ActionList& list, BaseEntity* activator, BaseEntity* caller)
{
    Fire(list, Variant(), activator, caller);
}

// Only queues: no action runs inside this loop, so handlers cannot change the list while `link`
// points into it. Delivery comes from ActionEventManager::Update, even for a delay of 0. If no
// event can be allocated, the record still uses up one of its fires.
void ActionList::Fire(ActionList& list, const Variant& params, BaseEntity* activator, BaseEntity* caller)
{
    if (!list.head)
        return;
    MemoryTagScope tag(MEMORY_TAG);
    const EntityId activatorId = activator ? activator->m_id : EntityId();
    const EntityId callerId = caller ? caller->m_id : EntityId();
    // `link` is the address of the pointer that leads to the current record, either the list head
    // or the previous record's next, so removal needs no special case for the head.
    ActionRecord** link = &list.head;
    while (ActionRecord* r = *link) {
        if (ActionEvent* e = ActionEvent::New()) {
            e->activator = activatorId;
            e->caller = callerId;
            // The target name is resolved now, not at delivery. A name that finds nothing leaves
            // an empty handle, which ActionEvent::Fire reports when the event falls due.
            BaseEntity* target = ResolveTarget(r->target.CStr(), activator, caller);
            e->target = target ? target->m_id : EntityId();
            e->action = r->action;
            e->delay = r->delay;
            // Parameters stored in the record take precedence over those passed in by the firing
            // code.
            if (!r->params.empty())
                e->params.SetString(std::string_view(r->params));
            else
                e->params = params;
            // Queue takes ownership, and frees the event itself if it is full. Without a manager
            // the event goes straight back to the pool.
            if (ActionEventManager* m = ActionEventManager::Get())
                m->Queue(e);
            else
                ActionEvent::Free(e);
        }
        // -1 means no limit and is not counted down. A record with 3 fires goes 2, 1, 0 and is
        // removed on the third; `link` then already leads to its successor, so it must not
        // advance.
        if (r->timesToFire != -1 && --r->timesToFire == 0) {
            *link = r->next;
            FreeRecord(r);
            --list.count;
            continue;
        }
        link = &r->next;
    }
}

void ActionList::Clear(ActionList& list)
{
    while (ActionRecord* r = list.head) {
        // The head moves on before the record is freed, because freeing overwrites the record's
        // memory.
        list.head = r->next;
        FreeRecord(r);
    }
    list.count = 0;
}

// A null name matches every record and so empties the list.
void ActionList::RemoveByTarget(ActionList& list, const char* name)
{
    ActionRecord** link = &list.head;
    while (ActionRecord* r = *link) {
        if (!name || StrCmp(r->target.CStr(), name) == 0) {
            *link = r->next;
            FreeRecord(r);
            --list.count;
        } else {
            link = &r->next;
        }
    }
}

// Names starting with '!' stand for roles in the current firing, others are looked up among the
// entities. The result may be null, also for "!activator" and "!caller" when the firing had none.
BaseEntity* ActionList::ResolveTarget(const char* name, BaseEntity* activator, BaseEntity* caller)
{
    if (StrIsEmpty(name))
        return nullptr;
    if (name[0] == '!') {
        const char* rest = name + 1;
        if (StrIEqual(rest, "player"))
            return GetGameHooks().GetLocalPlayerVehicle();
        if (StrIEqual(rest, "activator"))
            return activator;
        if (StrIEqual(rest, "caller"))
            return caller;
        ZEL_LOG_ERROR("Bad target name '%s' while firing event", name);
        return nullptr;
    }
    EntityContainer* c = EntityContainer::Get();
    return c ? c->FindEntityByName(name) : nullptr;
}

// Adds a record for each "FireAction" child to what the list already holds. The first bad element
// stops the load with false, and records added before it stay in the list.
bool ActionList::LoadXml(const XmlFileNode& element, ActionList& list)
{
    for (XmlFileNode::ConstIterT it = element.FindChild("FireAction"); it != element.ChildrenEnd();
         it.NextNamed("FireAction")) {
        XmlFileNode node(*it);
        // One character more than the limit is allowed for, so that an overlong name shows in
        // Length() instead of passing as a shortened one.
        const FixedString<ACTION_NAME_SIZE + 1> target(AttributeOf(node, "Target"));
        if (target.IsEmpty()) {
            ZEL_LOG_ERROR("Empty 'Target' attribute for action");
            return false;
        }
        if (target.Length() > ACTION_NAME_SIZE) {
            ZEL_LOG_ERROR("ActionList::LoadXml: 'Target' '%s...' is longer than %u characters", target.CStr(),
                          ACTION_NAME_SIZE);
            return false;
        }
        const FixedString<ACTION_NAME_SIZE + 1> action(AttributeOf(node, "Action"));
        if (action.IsEmpty()) {
            ZEL_LOG_ERROR("Empty 'Action' attribute for action");
            return false;
        }
        if (action.Length() > ACTION_NAME_SIZE) {
            ZEL_LOG_ERROR("ActionList::LoadXml: 'Action' '%s...' is longer than %u characters", action.CStr(),
                          ACTION_NAME_SIZE);
            return false;
        }
        const char* paramsText = AttributeOf(node, "Params");
        if (StrLen(paramsText) > ACTION_PARAMS_SIZE) {
            ZEL_LOG_ERROR("ActionList::LoadXml: 'Params' of the action '%s' on '%s' is longer than %u characters",
                          action.CStr(), target.CStr(), ACTION_PARAMS_SIZE);
            return false;
        }
        const std::string params = paramsText ? paramsText : "";
        const char* delayText = AttributeOf(node, "Delay");
        const float delay = delayText ? StrToFloat(delayText) : 0.0f;
        // A missing or unreadable "TimesToFire" leaves the default of one fire.
        u32 times = 1;
        ParseU32(AttributeOf(node, "TimesToFire"), times);
        ActionRecord* r = NewRecord();
        if (!r) {
            ZEL_LOG_ERROR("ActionList::LoadXml: out of memory");
            return false;
        }
        r->target.Assign(target.CStr());
        r->action.Assign(action.CStr());
        r->params = params;
        r->delay = delay;
        // 4294967295 becomes -1 here, the mark for no limit. It is also how SaveXml writes that
        // mark, because ParseU32 refuses a minus sign.
        r->timesToFire = static_cast<i32>(times);
        // Each record goes to the front, so elements A, B, C end up firing as C, B, A.
        r->next = list.head;
        list.head = r;
        ++list.count;
    }
    return true;
}

// Leaves out parameters, delay and fire count when they equal what LoadXml assumes for a missing
// attribute: empty, 0 and 1.
void ActionList::SaveXml(const ActionList& list, XmlFileNode& element)
{
    element.SetAttribute("Num", Format("%u", list.count));
    for (const ActionRecord* r = list.head; r; r = r->next) {
        XmlFileNode::ConstIterT child = element.InsertChildCopy(element.ChildrenEnd(), XmlFileNode("FireAction"));
        child->SetAttribute("Target", r->target.CStr());
        child->SetAttribute("Action", r->action.CStr());
        if (!r->params.empty())
            child->SetAttribute("Params", r->params.c_str());
        if (r->delay != 0.0f)
            child->SetAttribute("Delay", Format("%.5f", static_cast<double>(r->delay)));
        if (r->timesToFire != 1)
            child->SetAttribute("TimesToFire", Format("%u", static_cast<u32>(r->timesToFire)));
    }
}

// Stops at the first failed write. The order of the fields must stay the one LoadBinary reads.
bool ActionList::SaveBinary(const ActionList& list, FileHandle& out)
{
    bool ok = SaveGame::WriteU32(list.count, out);
    for (const ActionRecord* r = list.head; r && ok; r = r->next) {
        ok = SaveGame::WriteFixedString(r->target, out) && SaveGame::WriteFixedString(r->action, out) &&
             SaveGame::WriteStdString(r->params, out) && SaveGame::WriteFloat(r->delay, out) &&
             SaveGame::WriteU32(static_cast<u32>(r->timesToFire), out);
    }
    return ok;
}

// Returns false on a short or damaged file; records read up to then remain in the list.
bool ActionList::LoadBinary(ActionList& list, FileHandle& in)
{
    // The smallest record: three lengths, the delay and the count.
    constexpr u32 MIN_RECORD = 20;
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count))
        return false;
    // Bounds the loop by the file size: with 100 bytes left at most 100 / 20 = 5 records are
    // believed, and a count of 6 is refused.
    if (count > BytesLeft(in) / MIN_RECORD) {
        ZEL_LOG_ERROR("ActionList::LoadBinary: %u records cannot fit the %u bytes left in '%s'", count, BytesLeft(in),
                      in.GetName());
        return false;
    }
    // The records go in ahead of those already in the list, in their saved order: the
    // order of a list is the order of firing, and a load must not turn it.
    ActionRecord** link = &list.head;
    for (u32 i = 0; i < count; ++i) {
        std::string target, action, params;
        float delay = 0.0f;
        i32 times = 1;
        if (!ReadText(in, target, ACTION_NAME_SIZE, "ActionList::LoadBinary") ||
            !ReadText(in, action, ACTION_NAME_SIZE, "ActionList::LoadBinary") ||
            !ReadText(in, params, BytesLeft(in), "ActionList::LoadBinary") || !SaveGame::ReadFloat(in, delay) ||
            !ReadI32(in, times))
            return false;
        ActionRecord* r = NewRecord();
        if (!r)
            return false;
        r->target.AssignN(target.data(), static_cast<u32>(target.size()));
        r->action.AssignN(action.data(), static_cast<u32>(action.size()));
        r->params = std::move(params);
        r->delay = delay;
        r->timesToFire = times;
        // Inserting at `link` and then moving it behind the new record keeps the order: A and B
        // loaded into a list X, Y give A, B, X, Y.
        r->next = *link;
        *link = r;
        link = &r->next;
        ++list.count;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// ActionEvent

ActionEvent* ActionEvent::New()
{
    MemoryTagScope tag(MEMORY_TAG);
    // Null when the pool needs another block and gets none, so callers must test the result.
    ActionEvent* e = g_events.Take();
    if (e)
        e->params.Reset();
    return e;
}

// Destroys the event and returns its slot to the pool; null is ignored. The event must already be
// out of the queue.
void ActionEvent::Free(ActionEvent* event)
{
    g_events.Give(event);
}

FixedString<200> ActionEvent::Format(const ActionEvent* e)
{
    FixedString<200> text;
    const char* params = e->params.IsNone() ? "" : e->params.ToString();
    // The namespace is spelled out because the member Format hides the free function here.
    text.Assign(zel::Format("sender '%s', activator '%s', target '%s:%s(%s)'", NameOf(e->caller),
                            NameOf(e->activator), NameOf(e->target),
                            e->action.IsEmpty() ? "<empty action name>" : e->action.CStr(), params ? params : ""));
    return text;
}

// Looks the handles up at the moment of delivery. A missing target drops the event with a warning,
// while a missing activator or caller is passed on as null. The event is not freed here; that is
// left to Update.
void ActionEvent::Fire(ActionEvent* e)
{
    BaseEntity* target = e->target.GetEntity();
    BaseEntity* activator = e->activator.GetEntity();
    BaseEntity* caller = e->caller.GetEntity();
    if (ai_debugActionEvents.GetInt() != 0) {
        ZEL_LOG_WARNING("ActionEvent: %s", Format(e).CStr());
        if (target && caller && g_debugArrow)
            g_debugArrow(caller->GetPosition(), target->GetPosition(), ACTION_DEBUG_COLOR, ACTION_DEBUG_SECONDS);
    }
    if (!target) {
        ZEL_LOG_WARNING("Error: target not found while firing event: %s", Format(e).CStr());
        return;
    }
    target->AcceptEvent(e->action.CStr(), activator, caller, e->params);
}

// ---------------------------------------------------------------------------------------
// ActionEventManager

ActionEventManager* ActionEventManager::s_instance = nullptr;

// May be called again: an existing manager and existing pool blocks are kept. Reserving the first
// blocks here spares the first fired action the allocation. The result is null if the manager
// could not be allocated.
ActionEventManager* ActionEventManager::Create()
{
    MemoryTagScope tag(MEMORY_TAG);
    if (!s_instance)
        s_instance = new (std::nothrow) ActionEventManager();
    if (!g_records.HasBlock())
        g_records.Grow();
    if (!g_events.HasBlock())
        g_events.Grow();
    return s_instance;
}

// Clear gives the queued events back to their pool, so this must run before
// ActionEventPool::FreeAll takes the blocks away.
void ActionEventManager::Destroy()
{
    if (!s_instance)
        return;
    s_instance->Clear();
    delete s_instance;
    s_instance = nullptr;
}

// Takes a released node first, then one not used before; -1 when all are in use. Released nodes
// are chained through `next`.
i32 ActionEventManager::TakeNode()
{
    if (m_freeHead >= 0) {
        const i32 n = m_freeHead;
        m_freeHead = m_nodes[n].next;
        return n;
    }
    if (m_used < ACTION_QUEUE_SIZE)
        return static_cast<i32>(m_used++);
    return -1;
}

// Takes the node out of the queue and puts it on the free list. The event itself is not freed, and
// both `event` and `next` are overwritten, so callers must read what they need of them beforehand.
void ActionEventManager::Unlink(i32 n)
{
    Node& node = m_nodes[n];
    if (node.prev >= 0)
        m_nodes[node.prev].next = node.next;
    else
        m_head = node.next;
    if (node.next >= 0)
        m_nodes[node.next].prev = node.prev;
    else
        m_tail = node.prev;
    node.event = nullptr;
    node.prev = -1;
    node.next = m_freeHead;
    m_freeHead = n;
    --m_count;
}

// Takes ownership of the event and appends it. The queue keeps the order of arrival and is not
// sorted by delay. When it is full the event is freed, so the pointer may be dead on return.
void ActionEventManager::Queue(ActionEvent* e)
{
    if (!e)
        return;
    // An s_time of 2500 gives a postTime of 2.5.
    e->postTime = EntityContainer::s_time * 0.001f;
    e->reserved = -1;
    const i32 n = m_count < ACTION_QUEUE_SIZE ? TakeNode() : -1;
    if (n < 0) {
        ZEL_LOG_ERROR("Error: ActionEvent queue is full! Event ignored : %s", ActionEvent::Format(e).CStr());
        ActionEvent::Free(e);
        return;
    }
    Node& node = m_nodes[n];
    node.event = e;
    node.next = -1;
    node.prev = m_tail;
    if (m_tail >= 0)
        m_nodes[m_tail].next = n;
    else
        m_head = n;
    m_tail = n;
    ++m_count;
}

// Walks the queue once, lowering each delay by dt and delivering what falls below ACTION_DUE.
// Events queued by a delivered action land at the tail, so the same walk reaches them and already
// takes dt off their delay.
void ActionEventManager::Update(float dt)
{
    MemoryTagScope tag(MEMORY_TAG);
    // Remembered so the loop can tell that an action called Clear.
    const u32 clears = m_clears;
    u32 delivered = 0;
    for (i32 n = m_head; n >= 0;) {
        ActionEvent* e = m_nodes[n].event;
        e->delay -= dt;
        if (e->delay >= ACTION_DUE) {
            n = m_nodes[n].next;
            continue;
        }
        // The cap ends the walk before this event is delivered. Its dt is put back, and the events
        // behind it have not been counted down yet, so they all meet the next update unchanged.
        if (delivered == ACTION_MAX_DELIVERIES) {
            // Actions that fire each other without delay would never end the walk.
            e->delay += dt;
            ZEL_LOG_WARNING("ActionEventManager::Update: %u actions delivered in one update; the rest wait for the next",
                            ACTION_MAX_DELIVERIES);
            break;
        }
        ++delivered;
        // The node stays linked while its action runs, so anything the action queues is attached
        // behind it.
        ActionEvent::Fire(e);
        if (m_clears != clears)
            return; // an action cleared the queue; its nodes are gone
        // Read only after Fire: if this was the last node and its action queued another, the new
        // one is found here. It must also precede Unlink, which reuses `next` for the free list.
        const i32 next = m_nodes[n].next;
        Unlink(n);
        ActionEvent::Free(e);
        n = next;
    }
}

void ActionEventManager::Clear()
{
    // Tells an Update further up the call stack that its current node and event are gone.
    ++m_clears;
    while (m_head >= 0) {
        ActionEvent* e = m_nodes[m_head].event;
        Unlink(m_head);
        ActionEvent::Free(e);
    }
}

// Counts from the head, oldest first, and returns null past the end.
const ActionEvent* ActionEventManager::GetAt(u32 index) const
{
    i32 n = m_head;
    for (u32 i = 0; i < index && n >= 0; ++i)
        n = m_nodes[n].next;
    return n >= 0 ? m_nodes[n].event : nullptr;
}

// Writes the queue from head to tail, so loading restores the order of delivery. The parameter
// text follows only when the type is not none, and LoadBinary relies on that.
bool ActionEventManager::SaveBinary(FileHandle& out) const
{
    bool ok = SaveGame::WriteU32(m_count, out);
    for (i32 n = m_head; n >= 0 && ok; n = m_nodes[n].next) {
        const ActionEvent* e = m_nodes[n].event;
        ok = SaveGame::WriteU32(static_cast<u32>(e->caller.value), out) &&
             SaveGame::WriteU32(static_cast<u32>(e->activator.value), out) &&
             SaveGame::WriteU32(static_cast<u32>(e->target.value), out) && SaveGame::WriteFixedString(e->action, out) &&
             SaveGame::WriteFloat(e->delay, out) && SaveGame::WriteFloat(e->postTime, out) &&
             SaveGame::WriteU32(static_cast<u32>(e->reserved), out) &&
             SaveGame::WriteU32(static_cast<u32>(e->params.GetType()), out);
        if (ok && !e->params.IsNone())
            ok = SaveGame::WriteString(e->params.ToString(), out);
    }
    return ok;
}

// Appends the saved events to the queue. The entities must be restored first, because an event
// whose target cannot be found is dropped. A damaged record ends the load with false, and events
// accepted before it stay queued.
bool ActionEventManager::LoadBinary(FileHandle& in)
{
    MemoryTagScope tag(MEMORY_TAG);
    // The smallest event: three handles, a length, the two floats, reserved and the type.
    constexpr u32 MIN_EVENT = 32;
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count))
        return false;
    // With 100 bytes left at most 100 / 32 = 3 events are believed.
    if (count > BytesLeft(in) / MIN_EVENT) {
        ZEL_LOG_ERROR("ActionEventManager::LoadBinary: %u events cannot fit the %u bytes left in '%s'", count,
                      BytesLeft(in), in.GetName());
        return false;
    }
    bool reported = false;
    for (u32 i = 0; i < count; ++i) {
        i32 caller = -1, activator = -1, target = -1, reserved = -1;
        std::string action, text;
        float delay = 0.0f, postTime = 0.0f;
        u32 type = VALUE_NONE;
        if (!ReadI32(in, caller) || !ReadI32(in, activator) || !ReadI32(in, target) ||
            !ReadText(in, action, ACTION_NAME_SIZE, "ActionEventManager::LoadBinary") ||
            !SaveGame::ReadFloat(in, delay) || !SaveGame::ReadFloat(in, postTime) || !ReadI32(in, reserved) ||
            !SaveGame::ReadU32(in, type))
            return false;
        // Saving writes the type as it stands, so the storage flag is removed before the value is
        // compared.
        type &= ~VARIANT_HEAP_BIT;
        // VALUE_NONE is the highest type accepted, so this one test covers all unknown numbers.
        if (type > VALUE_NONE) {
            ZEL_LOG_ERROR("ActionEventManager::LoadBinary: unknown parameter type %u in '%s'", type, in.GetName());
            return false;
        }
        Variant params;
        if (type != VALUE_NONE) {
            if (!ReadText(in, text, BytesLeft(in), "ActionEventManager::LoadBinary"))
                return false;
            Variant::FromText(text.c_str(), static_cast<VariantType>(type), params);
        }
        // Only what a level could have queued: an action the restored target declares.
        // Whatever it runs then runs as level data does (never as the player).
        EntityId targetId;
        targetId = target;
        BaseEntity* targetEntity = targetId.GetEntity();
        const MemberInfo* member =
            targetEntity ? FindMember(targetEntity->GetMembers(), action.c_str(), MEMBER_ACTION) : nullptr;
        if (!member || !member->action) {
            ZEL_LOG_ERROR("ActionEventManager::LoadBinary: '%s' is no action of a restored entity in '%s'; the event is "
                          "dropped",
                          action.c_str(), in.GetName());
            // The whole record has been read by now, so skipping it leaves the file at the start
            // of the next one.
            continue;
        }
        // Tested before Queue, which would otherwise log an error for each surplus event; here the
        // overflow is reported once.
        if (m_count >= ACTION_QUEUE_SIZE) {
            if (!reported)
                ZEL_LOG_ERROR("ActionEventManager::LoadBinary: more than %u events in '%s'; the rest are dropped",
                              ACTION_QUEUE_SIZE, in.GetName());
            reported = true;
            continue;
        }
        ActionEvent* e = ActionEvent::New();
        if (!e)
            return false;
        e->caller = caller;
        e->activator = activator;
        e->target = target;
        e->action.AssignN(action.data(), static_cast<u32>(action.size()));
        e->delay = delay;
        e->params = std::move(params);
        // Queue stamps the current time and -1 on the event, so the saved values are put back
        // afterwards. Touching `e` after Queue is allowed because the count was tested above, so
        // Queue had a node for it and did not free it.
        const float keepPost = postTime;
        Queue(e);
        e->postTime = keepPost;
        e->reserved = reserved;
    }
    return true;
}

// No ActionList may still hold records at this point, since their memory goes with the blocks.
void ActionRecordPool::FreeAll()
{
    g_records.FreeAll();
}

// The queue must be empty by now; ActionEventManager::Destroy sees to that.
void ActionEventPool::FreeAll()
{
    g_events.FreeAll();
}

} // namespace zel::ai
