// UiEventManager: the subscriber lists of every UI event id and two queues of 64 events,
// one for the current frame and one for the next. An event goes to an object's event
// handler (interface 4), then to the script callback of its id + 60 in the object's script
// table.
//
// Handlers post, subscribe and unsubscribe while a delivery runs: removals are lazy (the
// entry becomes -1 and the lists are compacted when no broadcast runs), a broadcast visits
// the subscribers present when it began, and a post into a queue that is full while that
// queue is being delivered goes to an overflow list of the same pass. One pass delivers
// at most UI_EVENTS_PER_PASS events; the rest wait for the next frame (one WARNING).
#pragma once

#include <vector>

#include "ui/UiCallbackInfo.h"
#include "ui/UiEvent.h"

namespace zel {

class ScriptDict;
class UiManager;
class UiObj;
class UiScriptMethod;

class UiEventManager {
public:
    struct Queue {
        UiEvent records[UI_EVENT_QUEUE_SIZE];
    };
    struct Subscribers {
        i32 eventId = 0;
        std::vector<i32> handles; // -1: removed, compacted later
    };

    explicit UiEventManager(UiManager* owner) : m_owner(owner) {}
    ~UiEventManager();
    UiEventManager(const UiEventManager&) = delete;
    UiEventManager& operator=(const UiEventManager&) = delete;

    bool Init(i32 numEvents);
    // Empties both queues and closes the frame; subscriptions stay.
    void Reset();
    void Post(i32 deliverType, i32 eventId, i32 sender, i32 recipient, const Variant& p0, const Variant& p1);
    bool Subscribe(i32 eventId, i32 handle);
    void Unsubscribe(i32 eventId, i32 handle);
    void UnsubscribeFromAll(i32 handle);
    // Delivers the this-frame queue (its overflow included) and empties it.
    void DeliverThisFrame() { DeliverQueue(true); }
    // BeginFrame: delivers what the this-frame queue still holds, swaps the queues and
    // opens the frame.
    void SwapQueues();
    void CloseFrame() { m_frameOpen = false; }
    bool IsFrameOpen() const { return m_frameOpen; }
    // Delivers the event now to its recipient or, for -1, to every subscriber.
    void Dispatch(UiEvent& event);
    // An event's script callback by name (a copy: handlers may register callbacks while
    // it is delivered) and, for the new-frame event, the name interned.
    struct Callback {
        bool found = false;
        FixedString<UI_NAME_LENGTH> name;
        int nameRef = 0;
        // Both parameters are numbers (the new-frame event's times): pushed as they are.
        bool floats = false;
        float f0 = 0.0f, f1 = 0.0f;
        // The name on the script stack for the calls of one delivery (null: none).
        const UiScriptMethod* method = nullptr;
    };
    Callback FindCallback(i32 eventId);
    void DeliverEventToUiObj(const UiEvent& event, i32 handle, const Callback& callback);

    i32 GetEventCount() const { return static_cast<i32>(m_events.size()); }
    i32 GetQueuedCount(bool thisFrame) const;
    const Subscribers* GetSubscribers(i32 eventId) const;
    bool IsSubscribed(i32 eventId, i32 handle) const;

private:
    class NumberBroadcast;
    // The C++ side of a delivery (the manager's own handler for -2, else the object's
    // event handler); the object's script table afterwards when it has a valid one.
    const ScriptDict* DeliverToHandler(const UiEvent& event, i32 handle, UiObj*& object);
    void DeliverQueue(bool thisFrame);
    void Compact();

    UiManager* m_owner;
    Queue m_queueA;
    Queue m_queueB;
    Queue* m_thisFrame = &m_queueA;
    Queue* m_nextFrame = &m_queueB;
    i32 m_thisFrameLast = -1;
    i32 m_nextFrameLast = -1;
    // Posts into the this-frame queue while it is full and being delivered; part of the
    // same pass. Events carried past the pass cap wait in m_carry for the next frame.
    std::vector<UiEvent> m_overflow;
    std::vector<UiEvent> m_carry;
    bool m_delivering = false;     // the this-frame queue's pass runs
    bool m_nextDelivering = false; // the next-frame queue is delivered early (it was full)
    i32 m_passCount = 0;
    bool m_frameOpen = false;
    std::vector<Subscribers> m_events;
    bool m_dirty = false;
    i32 m_depth = 0;
    // The new-frame callback, copied at its first delivery, and its name interned.
    UiCallbackInfo m_newFrameInfo;
    bool m_newFrameInfoSet = false;
    u32 m_newFrameGeneration = 0;
    int m_newFrameNameRef = 0;
};

} // namespace zel
