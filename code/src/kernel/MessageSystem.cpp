/*
 * Routes kernel messages to registered listeners, either at once or through a pair of bounded
 * queues. A listener's id is its slot index, and subscription records map a message id to the
 * listener ids that want it. Post writes to one queue; DeliverDue swaps the two, passes due
 * messages to Send and moves delayed ones to the new write queue. Timer and frame messages bypass
 * queues and subscriptions and go straight from slot to listener. Listeners are borrowed pointers,
 * while subscription records are owned and deleted here.
 */
#include "kernel/MessageSystem.h"

#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel {

namespace {
MemoryTag* KernelTag()
{
    // Looked up on the first call only and then kept. A null result makes the scope in Subscribe
    // push nothing.
    static MemoryTag* tag = MemoryTagRegistry::Get() ? MemoryTagRegistry::Get()->GetTag("Kernel") : nullptr;
    return tag;
}
} // namespace

MessageSystem::MessageSystem() = default;

MessageSystem::~MessageSystem()
{
    for (Subscription* s : m_subscriptions)
        delete s;
}

void MessageSystem::Reset()
{
    m_listenerCount = 0;
    for (ListenerSlot& slot : m_slots)
        slot = ListenerSlot();
    for (Subscription* s : m_subscriptions)
        delete s;
    m_subscriptions.clear();
    m_queueA.count = 0;
    m_queueB.count = 0;
    m_write = &m_queueA;
    m_read = &m_queueB;
}

i32 MessageSystem::RegisterListener(IMessageListener* listener)
{
    if (!listener)
        return -1;
    for (u32 i = 0; i < m_listenerCount; ++i) {
        if (!m_slots[i].listener) {
            // UnregisterListener clears only the pointer, so the slot may still hold the previous
            // listener's timer and update flag.
            m_slots[i] = ListenerSlot();
            m_slots[i].listener = listener;
            return static_cast<i32>(i);
        }
    }
    if (m_listenerCount >= MESSAGE_MAX_LISTENERS) {
        ZEL_LOG_ERROR("MessageSystem::RegisterListener: all %u listener slots are taken", MESSAGE_MAX_LISTENERS);
        return -1;
    }
    ListenerSlot& slot = m_slots[m_listenerCount];
    slot = ListenerSlot();
    slot.listener = listener;
    return static_cast<i32>(m_listenerCount++);
}

void MessageSystem::UnregisterListener(i32 listenerId)
{
    if (listenerId < 0 || static_cast<u32>(listenerId) >= m_listenerCount)
        return;
    // Must come before the slot is freed for reuse: the next listener to get this id would
    // otherwise inherit the old subscriptions. The count stays as it is, so other ids remain
    // valid.
    UnsubscribeAll(listenerId);
    m_slots[listenerId].listener = nullptr;
}

bool MessageSystem::EnableListenerUpdates(i32 listenerId, bool enable)
{
    if (listenerId < 0 || static_cast<u32>(listenerId) >= m_listenerCount || !m_slots[listenerId].listener)
        return false;
    m_slots[listenerId].frameUpdates = enable;
    return true;
}

bool MessageSystem::SetListenerTimer(i32 listenerId, float period)
{
    if (listenerId < 0 || static_cast<u32>(listenerId) >= m_listenerCount || !m_slots[listenerId].listener)
        return false;
    // A countdown already running is left alone, so a new period takes effect when the timer next
    // fires. Zero stops the timer.
    m_slots[listenerId].timerPeriod = period;
    return true;
}

MessageSystem::Subscription* MessageSystem::FindEntry(i32 messageId)
{
    for (Subscription* s : m_subscriptions)
        if (s->messageId == messageId)
            return s;
    return nullptr;
}

const MessageSystem::Subscription* MessageSystem::FindSubscription(i32 messageId) const
{
    return const_cast<MessageSystem*>(this)->FindEntry(messageId);
}

bool MessageSystem::Subscribe(i32 listenerId, i32 messageId)
{
    MemoryTagScope scope(KernelTag());
    if (messageId >= 0 && messageId <= MSG_KERNEL_LAST)
        return false;
    if (listenerId < 0 || static_cast<u32>(listenerId) >= m_listenerCount || !m_slots[listenerId].listener)
        return false;
    Subscription* entry = FindEntry(messageId);
    if (!entry) {
        entry = new Subscription{messageId, {}};
        m_subscriptions.push_back(entry);
    }
    for (i32 id : entry->listeners)
        if (id == listenerId)
            return true;
    entry->listeners.push_back(listenerId);
    return true;
}

void MessageSystem::Unsubscribe(Subscription& entry, i32 listenerId)
{
    std::vector<i32>& list = entry.listeners;
    // Compacts in place and keeps delivery order: removing 2 from {4, 2, 7} writes 4 and 7 to the
    // front, then cuts the size to 2.
    u32 out = 0;
    for (u32 i = 0; i < list.size(); ++i)
        if (list[i] != listenerId)
            list[out++] = list[i];
    list.resize(out);
}

void MessageSystem::UnsubscribeAll(i32 listenerId)
{
    for (Subscription* s : m_subscriptions)
        Unsubscribe(*s, listenerId);
}

bool MessageSystem::Send(i32 target, const KernelMessage& msg)
{
    if (target == -1) {
        // Entries never move (they are heap records), so a handler that subscribes
        // to a new id during delivery cannot invalidate this one.
        Subscription* entry = FindEntry(msg.id);
        // Having no subscribers is not a failure; false is kept for a direct target without a
        // listener.
        if (!entry)
            return true;
        // Walked by index with the size read anew each time, because a handler may subscribe to
        // this same id and make the vector reallocate.
        for (u32 i = 0; i < entry->listeners.size(); ++i) {
            i32 id = entry->listeners[i];
            if (id >= 0 && static_cast<u32>(id) < m_listenerCount && m_slots[id].listener)
                m_slots[id].listener->HandleMessage(msg);
        }
        return true;
    }
    if (target >= 0 && static_cast<u32>(target) < m_listenerCount && m_slots[target].listener) {
        m_slots[target].listener->HandleMessage(msg);
        return true;
    }
    return false;
}

void MessageSystem::Broadcast(const KernelMessage& msg)
{
    for (u32 i = 0; i < m_listenerCount; ++i)
        if (m_slots[i].listener)
            m_slots[i].listener->HandleMessage(msg);
}

bool MessageSystem::Append(Queue& q, i32 target, const KernelMessage& msg)
{
    if (q.count >= MESSAGE_QUEUE_CAPACITY)
        return false;
    q.entries[q.count].target = target;
    q.entries[q.count].msg = msg;
    ++q.count;
    return true;
}

bool MessageSystem::Post(const KernelMessage& msg)
{
    return Append(*m_write, -1, msg);
}

bool MessageSystem::DeliverDue(float frameTime)
{
    // Swapping first sends whatever handlers post during the loop to the other queue, so it waits
    // for the next call and cannot prolong this one.
    std::swap(m_write, m_read);
    bool quit = false;
    Queue& read = *m_read;
    for (u32 i = 0; i < read.count; ++i) {
        QueueEntry& e = read.entries[i];
        // With a time of 0.05 and frames of 0.02, the message is requeued at 0.03 and 0.01, then
        // delivered on the third call.
        e.msg.time -= frameTime;
        if (e.msg.time > 0.0f) {
            // Delayed messages obey the same bound as Post: when handlers have filled
            // the write queue, the delayed message is dropped rather than overflowing it.
            if (!Append(*m_write, e.target, e.msg))
                ZEL_LOG_WARNING("MessageSystem::DeliverDue: queue full, delayed message %d dropped", e.msg.id);
            continue;
        }
        if (e.msg.id == MSG_QUIT) {
            // Quit is reported to the caller, not to listeners, and the messages behind it are
            // still processed.
            quit = true;
            continue;
        }
        Send(e.target, e.msg);
    }
    // The next swap makes this the write queue, so it must be empty by then.
    read.count = 0;
    return quit;
}

void MessageSystem::RunTimers(float frameTime)
{
    for (u32 i = 0; i < m_listenerCount; ++i) {
        ListenerSlot& slot = m_slots[i];
        if (!slot.listener || slot.timerPeriod == 0.0f)
            continue;
        if (frameTime < slot.timerCountdown) {
            slot.timerCountdown -= frameTime;
            continue;
        }
        // With 0.1 left, a period of 0.5 and a frame of 0.2, the listener receives 0.6 and the
        // countdown restarts at 0.5. A timer fires at most once per call, however long the frame.
        float value = slot.timerCountdown + slot.timerPeriod;
        slot.timerCountdown = slot.timerPeriod;
        if (value != 0.0f) {
            KernelMessage msg;
            msg.id = MSG_TIMER;
            msg.param1 = FloatToParam(value);
            slot.listener->HandleMessage(msg);
        }
    }
}

void MessageSystem::BroadcastUpdate(float frameTime)
{
    KernelMessage msg;
    msg.id = MSG_FRAME;
    msg.param1 = FloatToParam(frameTime);
    for (u32 i = 0; i < m_listenerCount; ++i)
        if (m_slots[i].listener && m_slots[i].frameUpdates)
            m_slots[i].listener->HandleMessage(msg);
}

} // namespace zel
