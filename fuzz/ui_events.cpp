// UI events against a reference model: random posts of the three delivery types, frame
// starts and delivery steps, subscriptions and removals from outside, and handlers that
// post again while a delivery runs. Every delivery (object, event, order) must be the
// model's.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"

using namespace zel;

namespace {

constexpr i32 EVENTS = 32;
constexpr i32 OBJECTS = 6;
// The chain ends by itself: event 22 leads to 21, 20 and then 19, which is below the threshold and
// posts nothing. Without that bound a delivery pass could keep feeding itself.
constexpr i32 CHAIN_FIRST = 20; // a handler of event e >= 20 posts e - 1 for this frame
constexpr size_t OPERATION_LIMIT = 256;

struct Delivery {
    i32 object;
    i32 event;
    bool operator==(const Delivery& o) const { return object == o.object && event == o.event; }
};

// Filled by the real handlers and compared with Model::seen. Both logs grow over the whole run, so
// the order across steps counts too.
std::vector<Delivery> g_seen;

class FuzzHandler : public UiObj, public IUiEventHandler {
public:
    i32 index = 0;
    void* GetInterface(i32 id) override
    {
        // The cast must happen before the conversion to void*: the handler interface is the second
        // base, so its address can differ from that of the object.
        return id == UI_IFACE_EVENT_HANDLER ? static_cast<IUiEventHandler*>(this) : UiObj::GetInterface(id);
    }
    bool HandleEvent(const UiEvent& e) override
    {
        g_seen.push_back({index, e.id});
        if (e.id >= CHAIN_FIRST)
            UiManager::Get()->SendUiEvent(e.id - 1, GetUiHandle(), -1, DELIVER_THIS_FRAME, 0, 0, 0, 0);
        return true;
    }
};

class FuzzFactory : public IUiObjFactory {
public:
    UiObj* Create(const char* name) override { return std::strcmp(name, "Wnd") == 0 ? new FuzzHandler() : nullptr; }
    void Destroy(UiObj*& o) override
    {
        delete o;
        o = nullptr;
    }
};

// The model: the same rules, written plainly.
struct Model {
    struct Ev {
        i32 id;
        i32 recipient;
    };
    // Object indices per event, in order of subscription, which is also the order in which a
    // broadcast reaches them.
    std::vector<std::vector<i32>> subs = std::vector<std::vector<i32>>(EVENTS);
    // overflow takes this-frame posts made during a pass when thisQ is full; carry takes posts
    // that find nextQ full while it is itself being delivered.
    std::deque<Ev> thisQ, nextQ, overflow, carry;
    bool open = false;
    bool delivering = false;
    bool nextDelivering = false;
    std::vector<Delivery> seen;

    // A targeted event arrives only if its recipient is subscribed, and then once. The reference
    // may point into a queue that handlers append to meanwhile; push_back on a std::deque keeps
    // references to elements valid, which a vector would not.
    void Dispatch(const Ev& e)
    {
        if (e.recipient == -1) {
            const std::vector<i32> list = subs[static_cast<size_t>(e.id)];
            for (i32 o : list)
                Deliver(o, e.id);
        } else {
            for (i32 o : subs[static_cast<size_t>(e.id)])
                if (o == e.recipient) {
                    Deliver(o, e.id);
                    break;
                }
        }
    }
    void Deliver(i32 o, i32 id)
    {
        seen.push_back({o, id});
        if (id >= CHAIN_FIRST)
            Post(DELIVER_THIS_FRAME, id - 1, -1);
    }
    void DeliverThis()
    {
        if (delivering)
            return;
        delivering = true;
        // Carried events are moved out and go first. Their handlers can put new events in carry,
        // and those then wait for a later pass.
        const std::deque<Ev> carried = std::move(carry);
        carry.clear();
        for (const Ev& e : carried)
            Dispatch(e);
        // Records stay counted until the pass ends: posts land behind the reader.
        size_t count = thisQ.size();
        // count is read again after each dispatch, so events that handlers append are delivered in
        // the same pass. Delivered entries are not removed yet and still take up room, so a full
        // queue sends further posts to overflow.
        for (size_t i = 0; i < count; ++i) {
            Dispatch(thisQ[i]);
            count = thisQ.size();
        }
        // These were posted after thisQ filled up, so they come after it. The size is re-read each
        // round because a chained post lands here as well while thisQ stays full.
        for (size_t i = 0; i < overflow.size(); ++i)
            Dispatch(overflow[i]);
        overflow.clear();
        thisQ.clear();
        delivering = false;
    }
    // An early flush, reached when a post finds nextQ full. Posts meant for nextQ during the flush
    // still see a full queue and go to carry.
    void DeliverNext()
    {
        nextDelivering = true;
        size_t count = nextQ.size();
        for (size_t i = 0; i < count; ++i) {
            Dispatch(nextQ[i]);
            count = nextQ.size();
        }
        nextQ.clear();
        nextDelivering = false;
    }
    void Post(i32 type, i32 id, i32 recipient)
    {
        if (type == DELIVER_IMMEDIATE) {
            Dispatch({id, recipient});
            return;
        }
        // A this-frame post made while no frame is open falls back to the next frame's queue.
        const bool toThis = type == DELIVER_THIS_FRAME && open;
        std::deque<Ev>& q = toThis ? thisQ : nextQ;
        if (q.size() >= static_cast<size_t>(UI_EVENT_QUEUE_SIZE)) {
            if (toThis && delivering) {
                overflow.push_back({id, recipient});
                return;
            }
            if (toThis)
                DeliverThis();
            else if (!nextDelivering)
                DeliverNext();
            // After a flush the queue is empty and the event is appended normally. It is still
            // full only when the post came from inside DeliverNext, which must not be re-entered.
            if (q.size() >= static_cast<size_t>(UI_EVENT_QUEUE_SIZE)) {
                carry.push_back({id, recipient}); // waits for the next frame's pass
                return;
            }
        }
        q.push_back({id, recipient});
    }
    void Swap()
    {
        // Leftovers are delivered before the exchange; otherwise they would end up in nextQ and
        // mix with later posts. Carried events alone do not trigger a pass here.
        if (!thisQ.empty() || !overflow.empty())
            DeliverThis();
        std::swap(thisQ, nextQ);
        open = true;
    }
};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::StartKernelOnce();
        ClassRegistry::Init();
        if (!UiManager::RegisterScriptClasses())
            return false;
        return fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize();
    }();
    fuzz::Check(ready);
    UiManager* ui = UiManager::Create();
    ui->Init(2, EVENTS, new FuzzFactory(), nullptr);
    UiEventManager* events = ui->GetEvents();
    fuzz::Check(events && events->GetEventCount() == EVENTS);

    i32 handles[OBJECTS];
    for (i32 i = 0; i < OBJECTS; ++i) {
        handles[i] = ui->CreateUiObj("Wnd", false, -1);
        // Handlers log this index instead of their handle, so both logs can be compared directly.
        static_cast<FuzzHandler*>(ui->GetUiObj(handles[i]))->index = i;
    }
    // Cleared after the objects are created, so the log starts empty like the model's, whatever an
    // earlier input left in it.
    g_seen.clear();
    Model model;
    zel::fuzz::Reached();
    // The manager subscribed itself to a few events; the model's objects never see those.
    for (size_t n = 0; n + 2 < size && n / 3 < OPERATION_LIMIT; n += 3) {
        // Three bytes make one operation. 02 15 83 (hex) is an immediate post of event 21 to
        // object 0x83 % 6 = 5, targeted because the top bit is set; if that object is subscribed,
        // its handler then posts event 20 as a broadcast.
        const u8 op = data[n] % 8;
        const i32 id = data[n + 1] % EVENTS;
        const i32 object = data[n + 2] % OBJECTS;
        const i32 recipient = (data[n + 2] & 0x80) ? handles[object] : -1;
        switch (op) {
        case 0:
        case 1:
        case 2: {
            const i32 type = op; // this frame, next frame, immediate
            ui->SendUiEvent(id, -1, recipient, type, 0, 0, 0, 0);
            model.Post(type, id, recipient == -1 ? -1 : object);
            break;
        }
        case 3:
            // The model follows only a subscription the manager accepted, and a repeated one keeps
            // its first place in the order.
            if (ui->SubscribeUiObjOnEvent(handles[object], id)) {
                auto& list = model.subs[static_cast<size_t>(id)];
                bool present = false;
                for (i32 o : list)
                    present = present || o == object;
                if (!present)
                    list.push_back(object);
            }
            break;
        case 4: {
            events->Unsubscribe(id, handles[object]);
            auto& list = model.subs[static_cast<size_t>(id)];
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i] == object) {
                    // The remaining subscribers keep their order; an object that subscribes again
                    // later goes to the end.
                    list.erase(list.begin() + static_cast<long>(i));
                    break;
                }
            break;
        }
        case 5:
            events->SwapQueues();
            model.Swap();
            break;
        case 6:
        case 7:
            // The frame closes only after delivery, in the model as well: chained posts made
            // during the pass must still count as this frame's, not the next one's.
            events->DeliverThisFrame();
            events->CloseFrame();
            model.DeliverThis();
            model.open = false;
            break;
        }
        // Deliveries to the objects, translated from handles: the model's recipients are indices.
        fuzz::Check(g_seen.size() == model.seen.size());
        for (size_t i = 0; i < g_seen.size(); ++i)
            fuzz::Check(g_seen[i] == model.seen[i]);
    }
    UiManager::Destroy();
    return 0;
}
