/*
 * Delivers UI events to subscribed handles, first to the C++ handler of a window and then to its
 * script callback. Post either dispatches at once or writes into one of two fixed queues;
 * SwapQueues turns the next-frame queue into the current one, and DeliverQueue empties it through
 * Dispatch. Events that find no room, or exceed the limit of a pass, wait in the overflow and
 * carry lists. Handlers may post, subscribe and unsubscribe while events run, so a removed
 * subscriber is just blanked with -1 until Compact can erase it. Init has to come first, as it
 * builds the subscriber table indexed by event id.
 */
#include "ui/UiEventManager.h"

#include <algorithm>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"

namespace zel {

namespace {

// A reservation, not a limit: a longer subscriber list simply grows.
constexpr size_t RESERVED_SUBSCRIBERS = 128;
// Every window subscribes to these.
const i32 BUSY_EVENTS[] = {EV_NEW_FRAME, EV_BEFORE_RELOAD_RESOURCE, EV_AFTER_RELOAD_RESOURCE, EV_ANIMATION_STOP};

void LogCallbackError(const UiObj* object, const char* function, const char* error)
{
    ZEL_LOG_ERROR("UiEventManager::DeliverEventToUiObj - wnd: \"%s\", func: \"%s\", error: \"%s\"",
                  object ? object->GetName() : "", function, error);
}

void Fill(UiEvent& e, i32 id, i32 sender, i32 recipient, const Variant& p0, const Variant& p1)
{
    e.id = id;
    e.sender = sender;
    e.recipient = recipient;
    e.p0 = p0;
    e.p1 = p1;
}

} // namespace

// A broadcast whose callback takes numbers (the new-frame event): each subscriber's C++
// side, then its script callback with the sender and the two numbers, all under one
// protected script call.
class UiEventManager::NumberBroadcast final : public UiScriptWalk {
public:
    // Keeps references only, so the event and callback must outlive the walk. Dispatch creates it
    // on the stack next to both.
    NumberBroadcast(UiEventManager& events, const UiEvent& e, const Callback& callback)
        : m_events(events), m_event(e), m_callback(callback)
    {
    }

protected:
    void Next(size_t index, Step& step) override
    {
        // Read again each time: a handler may subscribe (the vector may move).
        const i32 h = m_events.m_events[static_cast<size_t>(m_event.id)].handles[index];
        if (h == -1)
            return;
        UiObj* object = nullptr;
        // This runs the C++ side as well as finding the table. A null table means there is no
        // script callback to run for this subscriber.
        step.table = m_events.DeliverToHandler(m_event, h, object);
        if (!step.table)
            return;
        // Set just before the callback is due, so that OnError can name the right window.
        m_current = object;
        step.args[0] = m_event.sender;
        step.args[1] = m_callback.f0;
        step.args[2] = m_callback.f1;
        step.argCount = 3;
    }
    void OnError(size_t, const char* error) override { LogCallbackError(m_current, m_callback.name.CStr(), error); }

private:
    UiEventManager& m_events;
    const UiEvent& m_event;
    const Callback& m_callback;
    UiObj* m_current = nullptr; // whose callback runs (kept alive by the pass)
};

UiEventManager::~UiEventManager()
{
    ScriptServer* server = ScriptServer::Get();
    // The reference belongs to the script state it was made in. If the generation has moved on,
    // that state is gone and the number may mean something else in the new one, so it is not
    // released.
    if (m_newFrameNameRef > 0 && server && server->GetGeneration() == m_newFrameGeneration)
        UiScriptCall::ReleaseName(m_newFrameNameRef);
}

bool UiEventManager::Init(i32 numEvents)
{
    m_events.clear();
    // The max keeps a negative count from turning into a huge size_t. The loop then adds nothing
    // and the table stays empty.
    m_events.reserve(static_cast<size_t>(std::max(numEvents, 0)));
    for (i32 i = 0; i < numEvents; ++i) {
        m_events.push_back(Subscribers{});
        m_events.back().eventId = i;
    }
    for (i32 id : BUSY_EVENTS)
        if (id < numEvents)
            m_events[static_cast<size_t>(id)].handles.reserve(RESERVED_SUBSCRIBERS);
    Reset();
    m_dirty = false;
    m_depth = 0;
    return true;
}

// Drops the queued events but keeps the subscriptions. With the frame closed, this-frame posts go
// to the next-frame queue until SwapQueues runs.
void UiEventManager::Reset()
{
    m_frameOpen = false;
    for (UiEvent& e : m_queueA.records)
        e.Clear();
    for (UiEvent& e : m_queueB.records)
        e.Clear();
    m_thisFrameLast = m_nextFrameLast = -1;
    m_overflow.clear();
    m_carry.clear();
}

i32 UiEventManager::GetQueuedCount(bool thisFrame) const
{
    // The last indexes are -1 when empty, hence the + 1. A last index of 4 with 2 overflow and 1
    // carried event gives 8. Records already delivered in a running pass still count until it
    // ends.
    return thisFrame ? m_thisFrameLast + 1 + static_cast<i32>(m_overflow.size()) + static_cast<i32>(m_carry.size())
                     : m_nextFrameLast + 1;
}

const UiEventManager::Subscribers* UiEventManager::GetSubscribers(i32 eventId) const
{
    if (eventId < 0 || eventId >= GetEventCount())
        return nullptr;
    return &m_events[static_cast<size_t>(eventId)];
}

bool UiEventManager::IsSubscribed(i32 eventId, i32 handle) const
{
    const Subscribers* s = GetSubscribers(eventId);
    // -1 marks a blanked entry, so searching for it would find removed subscribers.
    return s && handle != -1 && std::find(s->handles.begin(), s->handles.end(), handle) != s->handles.end();
}

void UiEventManager::Post(i32 deliverType, i32 eventId, i32 sender, i32 recipient, const Variant& p0,
                          const Variant& p1)
{
    if (eventId < 0 || eventId >= GetEventCount())
        return;
    if (deliverType == DELIVER_IMMEDIATE) {
        UiEvent e;
        Fill(e, eventId, sender, recipient, p0, p1);
        Dispatch(e);
        // Handlers may have unsubscribed during the dispatch. At depth 0 no broadcast is walking
        // the lists, so the blanks can go now.
        if (m_dirty && m_depth == 0)
            Compact();
        return;
    }
    const bool thisFrame = deliverType == DELIVER_THIS_FRAME && m_frameOpen;
    Queue* q = thisFrame ? m_thisFrame : m_nextFrame;
    // A reference, so the check after an early delivery sees the index that DeliverQueue has
    // reset.
    i32& last = thisFrame ? m_thisFrameLast : m_nextFrameLast;
    if (last + 1 >= UI_EVENT_QUEUE_SIZE) {
        if (thisFrame && m_delivering) {
            // The queue in flight is full: the event joins the same pass after it.
            UiEvent e;
            Fill(e, eventId, sender, recipient, p0, p1);
            m_overflow.push_back(std::move(e));
            return;
        }
        // A full queue is delivered early to make room. If the next-frame queue is already being
        // delivered, it is not entered again and the event goes to the carry list below.
        if (!thisFrame && !m_nextDelivering)
            DeliverQueue(false);
        else if (thisFrame)
            DeliverQueue(true);
        if (last + 1 >= UI_EVENT_QUEUE_SIZE) {
            // Handlers of the early delivery filled it again: the new event waits.
            UiEvent e;
            Fill(e, eventId, sender, recipient, p0, p1);
            m_carry.push_back(std::move(e));
            return;
        }
    }
    Fill(q->records[++last], eventId, sender, recipient, p0, p1);
}

void UiEventManager::DeliverQueue(bool thisFrame)
{
    if (thisFrame && m_delivering)
        return; // the pass in flight delivers it
    UiEventPass pass(m_owner);
    const bool outer = thisFrame;
    if (outer) {
        m_delivering = true;
        // Reset for a this-frame pass alone. A next-frame queue delivered early inside it counts
        // towards the same limit, so handlers that keep posting cannot stretch the pass without
        // end.
        m_passCount = 0;
    } else {
        m_nextDelivering = true;
    }
    bool capped = false;
    auto deliver = [&](UiEvent& record) {
        if (m_passCount >= UI_EVENTS_PER_PASS) {
            if (!capped)
                ZEL_LOG_WARNING("UiEventManager::DeliverQueue: more than %d events in one pass, the rest wait for "
                                "the next frame",
                                UI_EVENTS_PER_PASS);
            capped = true;
            m_carry.push_back(std::move(record));
            record.Clear();
            return;
        }
        ++m_passCount;
        // Moved out first, so the event survives a handler that calls Reset and clears the
        // records.
        UiEvent e = std::move(record);
        record.Clear();
        Dispatch(e);
    };
    if (outer && !m_carry.empty()) {
        std::vector<UiEvent> carried;
        // Swapped into a local list because deliver may push to m_carry again once the limit is
        // reached. Carried events are older, so they go first.
        carried.swap(m_carry);
        for (UiEvent& e : carried)
            deliver(e);
    }
    Queue* q = thisFrame ? m_thisFrame : m_nextFrame;
    i32& last = thisFrame ? m_thisFrameLast : m_nextFrameLast;
    // Handlers append behind the records while there is room, then to the overflow; the
    // queue counts as full until the pass ends, so nothing lands behind the reader.
    for (i32 i = 0; i <= last && i < UI_EVENT_QUEUE_SIZE; ++i)
        deliver(q->records[i]);
    if (outer) {
        for (size_t i = 0; i < m_overflow.size(); ++i) {
            // Moved to a local before the call, since a handler may append to m_overflow and move
            // its storage. The size is read again for the same reason.
            UiEvent e = std::move(m_overflow[i]);
            deliver(e);
        }
        m_overflow.clear();
        m_delivering = false;
        m_passCount = 0;
    } else {
        m_nextDelivering = false;
    }
    last = -1;
    if (m_dirty && m_depth == 0)
        Compact();
}

void UiEventManager::SwapQueues()
{
    // Leftovers are delivered before the swap, or they would end up in the next-frame queue.
    // Carried events alone do not trigger this; they wait for the next this-frame pass.
    if (m_thisFrameLast >= 0 || !m_overflow.empty())
        DeliverQueue(true);
    std::swap(m_thisFrame, m_nextFrame);
    std::swap(m_thisFrameLast, m_nextFrameLast);
    m_frameOpen = true;
}

void UiEventManager::Dispatch(UiEvent& e)
{
    if (e.id < 0 || e.id >= GetEventCount())
        return;
    UiEventPass pass(m_owner);
    static MemoryTag* const uiTag = MemoryTagRegistry::Get()->GetTag("UI");
    MemoryTagScope tag(uiTag);
    // The callback of the event is looked up once for all its recipients.
    Callback callback = FindCallback(e.id);
    if (e.p0.GetType() == VALUE_FLOAT && e.p1.GetType() == VALUE_FLOAT) {
        callback.floats = true;
        callback.f0 = e.p0.ToFloat();
        callback.f1 = e.p1.ToFloat();
    }
    // The name is pushed once for all the recipients' calls.
    UiScriptMethod method(callback.found ? callback.name.CStr() : nullptr, callback.nameRef);
    if (method.IsReady())
        callback.method = &method;
    if (e.recipient == UI_HANDLE_NONE) {
        // A raised depth holds back Compact, so the indexes of the walk stay valid.
        ++m_depth;
        // Fixed before the walk: a window that subscribes during the broadcast does not get this
        // event.
        const size_t n = m_events[static_cast<size_t>(e.id)].handles.size();
        size_t i = 0;
        if (callback.floats && callback.method) {
            NumberBroadcast walk(*this, e, callback);
            i = walk.Run(method, n);
        }
        // Continues at the index Run returned, or at 0 if the fast walk was not used, delivering
        // to the remaining subscribers one by one.
        for (; i < n; ++i) {
            // Read again each time: a handler may subscribe (the vector may move).
            const i32 h = m_events[static_cast<size_t>(e.id)].handles[i];
            if (h != -1)
                DeliverEventToUiObj(e, h, callback);
        }
        --m_depth;
        e.Clear();
        return;
    }
    // An addressed event still needs a subscription; without one nothing is delivered.
    if (IsSubscribed(e.id, e.recipient)) {
        DeliverEventToUiObj(e, e.recipient, callback);
        e.Clear();
    }
}

UiEventManager::Callback UiEventManager::FindCallback(i32 eventId)
{
    Callback out;
    if (!m_owner)
        return out;
    if (eventId != EV_NEW_FRAME) {
        if (const UiCallbackInfo* info = m_owner->FindCallbackInfo(eventId + UI_EVENT_CALLBACK_BASE)) {
            out.found = true;
            out.name = info->name;
        }
        return out;
    }
    // The new-frame callback runs for every window every frame: its record and interned
    // name are kept for the script state they were made in.
    const u32 generation = ScriptServer::Get()->GetGeneration();
    // A new generation means a new script state, so the name is interned again there. A failed
    // lookup leaves the flag unset and is tried again on the next event.
    if (!m_newFrameInfoSet || m_newFrameGeneration != generation) {
        if (const UiCallbackInfo* found = m_owner->FindCallbackInfo(F_OnNewFrame)) {
            m_newFrameInfo = *found;
            m_newFrameInfoSet = true;
            m_newFrameGeneration = generation;
            m_newFrameNameRef = UiScriptCall::InternName(found->name.CStr());
        }
    }
    if (m_newFrameInfoSet) {
        out.found = true;
        out.name = m_newFrameInfo.name;
        out.nameRef = m_newFrameNameRef;
    }
    return out;
}

const ScriptDict* UiEventManager::DeliverToHandler(const UiEvent& e, i32 handle, UiObj*& object)
{
    object = nullptr;
    if (!m_owner)
        return nullptr;
    // The manager handles its events in C++ and has no script callback here.
    if (handle == UI_HANDLE_MANAGER) {
        m_owner->HandleUiEvent(e);
        return nullptr;
    }
    object = m_owner->GetUiObj(handle);
    if (!object)
        return nullptr;
    IUiEventHandler* handler = object->GetEventHandler();
    if (!handler)
        return nullptr;
    handler->HandleEvent(e);
    // The handler may have closed its own window, whose script callback must then not run. The
    // pass opened in Dispatch keeps the object's memory valid for this test.
    if (!object->IsAlive())
        return nullptr;
    IUiScriptObject* script = object->GetScriptObject();
    if (!script)
        return nullptr;
    const ScriptDict& table = script->GetScriptTable();
    return table.IsValid() ? &table : nullptr;
}

void UiEventManager::DeliverEventToUiObj(const UiEvent& e, i32 handle, const Callback& callback)
{
    UiObj* object = nullptr;
    const ScriptDict* table = DeliverToHandler(e, handle, object);
    if (!table)
        return;
    if (!callback.found) {
        ZEL_LOG_ERROR("UiEventManager::DeliverEventToUiObj - callback is not registered");
        return;
    }
    // Begin pushes the table: the callback may replace the object's table meanwhile.
    UiScriptCall call;
    const bool begun = callback.method ? call.Begin(*callback.method, *table)
                                       : call.Begin(*table, callback.name.CStr(), callback.nameRef);
    if (!begun)
        return;
    call.PushInt(e.sender);
    call.PushVariant(e.p0);
    call.PushVariant(e.p1);
    if (!call.Run(0))
        LogCallbackError(object, callback.name.CStr(), call.GetError());
}

bool UiEventManager::Subscribe(i32 eventId, i32 handle)
{
    MemoryTagScope tag("UI/UiEventManager");
    if (handle == UI_HANDLE_NONE || eventId < 0 || eventId >= GetEventCount())
        return false;
    // Subscribing twice succeeds without a second entry, so the event arrives once.
    if (IsSubscribed(eventId, handle))
        return true;
    if (handle != UI_HANDLE_MANAGER) {
        UiObj* object = m_owner ? m_owner->GetUiObj(handle) : nullptr;
        if (!object || !object->GetEventHandler())
            return false;
    }
    m_events[static_cast<size_t>(eventId)].handles.push_back(handle);
    return true;
}

void UiEventManager::Unsubscribe(i32 eventId, i32 handle)
{
    if (handle == UI_HANDLE_NONE || eventId < 0 || eventId >= GetEventCount())
        return;
    for (i32& h : m_events[static_cast<size_t>(eventId)].handles)
        if (h == handle) {
            // Blanked, not erased: with handles 5, 7, 9 and a broadcast at index 0, erasing 5
            // would move 7 to index 0 and the walk would go on with 9.
            h = -1;
            m_dirty = true;
        }
}

void UiEventManager::UnsubscribeFromAll(i32 handle)
{
    if (handle == UI_HANDLE_NONE)
        return;
    for (Subscribers& s : m_events)
        for (i32& h : s.handles)
            if (h == handle) {
                h = -1;
                m_dirty = true;
            }
    if (m_depth == 0)
        Compact();
}

void UiEventManager::Compact()
{
    if (m_depth != 0)
        return;
    // remove keeps the order of the remaining handles, so delivery still follows the order of
    // subscription.
    for (Subscribers& s : m_events)
        s.handles.erase(std::remove(s.handles.begin(), s.handles.end(), -1), s.handles.end());
    m_dirty = false;
}

} // namespace zel
