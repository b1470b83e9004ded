// The kernel's message system: a table of at most 30 listeners, subscriber lists per
// message id, and a double-buffered queue of at most 256 pending messages per half.
// Main thread only.
#pragma once

#include <vector>

#include "kernel/Message.h"

namespace zel {

constexpr u32 MESSAGE_MAX_LISTENERS = 30;
constexpr u32 MESSAGE_QUEUE_CAPACITY = 256;

class MessageSystem {
public:
    struct ListenerSlot {
        IMessageListener* listener = nullptr;
        float timerPeriod = 0.0f;
        float timerCountdown = 0.0f;
        bool frameUpdates = false;
    };
    struct Subscription {
        i32 messageId;
        std::vector<i32> listeners;
    };
    struct QueueEntry {
        i32 target; // -1: the subscribers of the id; else a listener id
        KernelMessage msg;
    };
    struct Queue {
        u32 count = 0;
        QueueEntry entries[MESSAGE_QUEUE_CAPACITY];
    };

    MessageSystem();

    void Reset();
    // -1 for null or when all 30 slots are taken (logged as an ERROR).
    i32 RegisterListener(IMessageListener* listener);
    void UnregisterListener(i32 listenerId);
    bool EnableListenerUpdates(i32 listenerId, bool enable);
    // Gives the listener a timer of period seconds of game time (0: none); RunTimers
    // sends it message 3. False for a free or unknown slot.
    bool SetListenerTimer(i32 listenerId, float period);
    bool Subscribe(i32 listenerId, i32 messageId);
    void Unsubscribe(Subscription& entry, i32 listenerId);
    void UnsubscribeAll(i32 listenerId);

    bool Send(i32 target, const KernelMessage& msg);
    void Broadcast(const KernelMessage& msg);
    // False (message dropped) when the write queue is full.
    bool Post(const KernelMessage& msg);

    bool DeliverDue(float frameTime);
    void RunTimers(float frameTime);
    void BroadcastUpdate(float frameTime);

    u32 GetListenerCount() const { return m_listenerCount; }
    const ListenerSlot& GetSlot(u32 i) const { return m_slots[i]; }
    u32 GetPendingCount() const { return m_write->count; }
    const Subscription* FindSubscription(i32 messageId) const;

private:
    Subscription* FindEntry(i32 messageId);
    bool Append(Queue& q, i32 target, const KernelMessage& msg);

    u32 m_listenerCount = 0;
    ListenerSlot m_slots[MESSAGE_MAX_LISTENERS];
    // Entries are never removed; a deque-like vector of pointers keeps each list's
    // address stable while a handler subscribes to a new id during delivery.
    std::vector<Subscription*> m_subscriptions;
    Queue m_queueA;
    Queue m_queueB;
    Queue* m_write = &m_queueA;
    Queue* m_read = &m_queueB;

public:
    ~MessageSystem();
    MessageSystem(const MessageSystem&) = delete;
    MessageSystem& operator=(const MessageSystem&) = delete;
};

} // namespace zel
