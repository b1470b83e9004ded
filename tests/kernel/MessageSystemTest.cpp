/*
 * Checks message delivery, first on separate MessageSystem objects and then through the shared
 * Kernel and its main loop. Listeners defined here either record what they receive or call back
 * into the system while a delivery is running. Time is passed in as frame times or produced by a
 * fake counter, so the results do not depend on the real clock. Listeners live on the test's
 * stack, so the tests that use the shared Kernel unregister theirs before returning.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/Timer.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// Keeps a copy of each message in order of arrival, so contents and order can be checked after the
// delivery has ended.
struct Recorder : IMessageListener {
    std::vector<KernelMessage> got;
    void HandleMessage(const KernelMessage& msg) override { got.push_back(msg); }
    int Count(i32 id) const
    {
        int n = 0;
        for (const KernelMessage& m : got)
            n += m.id == id;
        return n;
    }
};

// The time is a delay in seconds; with the default 0 the message is due at the next delivery.
KernelMessage Msg(i32 id, float time = 0.0f, i32 p1 = 0, i32 p2 = 0)
{
    KernelMessage m;
    m.id = id;
    m.time = time;
    m.param1 = p1;
    m.param2 = p2;
    return m;
}

} // namespace

TEST(MessageSystem, DelayedMessageArrivesAtThirdDeliveryStep)
{
    MessageSystem ms;
    Recorder r;
    i32 id = ms.RegisterListener(&r);
    ASSERT_TRUE(ms.Subscribe(id, 500));
    ASSERT_TRUE(ms.Post(Msg(500, 0.25f)));

    EXPECT_FALSE(ms.DeliverDue(0.1f));
    EXPECT_TRUE(r.got.empty());
    EXPECT_FALSE(ms.DeliverDue(0.1f));
    EXPECT_TRUE(r.got.empty());
    // The delay of 0.25 falls to 0.15, then 0.05, then -0.05. The message goes out once the time
    // has run out, and it carries the overshoot in its time field.
    EXPECT_FALSE(ms.DeliverDue(0.1f));
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_NEAR(r.got[0].time, -0.05f, 1e-6f);
}

TEST(MessageSystem, PostRefusesThe257thMessageOfOnePass)
{
    MessageSystem ms;
    for (u32 i = 0; i < MESSAGE_QUEUE_CAPACITY; ++i)
        EXPECT_TRUE(ms.Post(Msg(200)));
    EXPECT_FALSE(ms.Post(Msg(200)));
    // Delivery switches the halves of the queue, so new posts go into an empty one.
    ms.DeliverDue(0.0f);
    EXPECT_TRUE(ms.Post(Msg(200))); // the other half is empty again
}

TEST(MessageSystem, DelayedMessagesRespectTheQueueBound)
{
    // A handler that fills the write queue while delayed messages wait must not
    // overflow it: the delayed ones that no longer fit are dropped.
    struct Flooder : IMessageListener {
        // Must be set before the first delivery, since the handler posts through it.
        MessageSystem* ms;
        void HandleMessage(const KernelMessage&) override
        {
            // Ends only when Post refuses. Posts made during a delivery go into the half that is
            // not being read, and nobody subscribes to 300, so the handler is not entered again.
            while (ms->Post(Msg(300)))
                ;
        }
    } flooder;
    MessageSystem ms;
    flooder.ms = &ms;
    i32 id = ms.RegisterListener(&flooder);
    ms.Subscribe(id, 301);
    ms.Post(Msg(301));
    for (int i = 0; i < 10; ++i)
        ms.Post(Msg(302, 5.0f));
    test::LogCapture log;
    ms.DeliverDue(0.1f);
    // Message 301 is handled first and fills the half into which the ten waiting messages would be
    // carried over. Keeping them as well would give ten more than the capacity.
    EXPECT_EQ(ms.GetPendingCount(), MESSAGE_QUEUE_CAPACITY);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "delayed message 302 dropped"));
}

TEST(MessageSystem, SubscriptionRules)
{
    MessageSystem ms;
    Recorder a, b;
    i32 ia = ms.RegisterListener(&a);
    i32 ib = ms.RegisterListener(&b);
    EXPECT_EQ(ms.RegisterListener(nullptr), -1);

    // Ids 0 to 100 are represented by 0, 1 and 100 and are refused; 101 and negative ids are
    // accepted. Listeners 7 and -1 fail because no such slot is in use.
    struct Case {
        i32 listener;
        i32 message;
        bool ok;
    } cases[] = {
        {ia, 0, false}, {ia, 1, false}, {ia, 100, false}, {ia, 101, true}, {ia, -5, true},
        {ib, 50001, true}, {7, 200, false}, {-1, 200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ms.Subscribe(c.listener, c.message), c.ok) << c.listener << " " << c.message;

    // Twice the same: one entry, one delivery.
    EXPECT_TRUE(ms.Subscribe(ia, 200));
    EXPECT_TRUE(ms.Subscribe(ia, 200));
    ASSERT_NE(ms.FindSubscription(200), nullptr);
    EXPECT_EQ(ms.FindSubscription(200)->listeners.size(), 1u);
    // A target of -1 means all subscribers of the id; any other value names one listener.
    EXPECT_TRUE(ms.Send(-1, Msg(200)));
    EXPECT_EQ(a.Count(200), 1);

    // Nobody subscribed: true, nobody called.
    EXPECT_TRUE(ms.Send(-1, Msg(777)));
    EXPECT_EQ(a.got.size() + b.got.size(), 1u);

    // Direct sends check the target.
    EXPECT_TRUE(ms.Send(ib, Msg(5)));
    EXPECT_FALSE(ms.Send(9, Msg(5)));
    ms.UnregisterListener(ib);
    EXPECT_FALSE(ms.Send(ib, Msg(5)));
    EXPECT_FALSE(ms.Subscribe(ib, 300)); // free slot
}

TEST(MessageSystem, FreedSlotIsReusedWithUpdatesOff)
{
    MessageSystem ms;
    Recorder a, b, c;
    i32 ia = ms.RegisterListener(&a);
    ms.RegisterListener(&b);
    // Updates are switched on for the slot, not for the object: unless freeing or reusing the slot
    // clears the setting, c would get the broadcast below.
    ASSERT_TRUE(ms.EnableListenerUpdates(ia, true));
    ms.UnregisterListener(ia);
    EXPECT_FALSE(ms.EnableListenerUpdates(ia, true));
    EXPECT_EQ(ms.RegisterListener(&c), ia);
    ms.BroadcastUpdate(0.1f);
    EXPECT_TRUE(c.got.empty());
}

// A listener timer fires at once (its countdown starts at 0), then whenever the frame
// time reaches what is left of the countdown, carrying that rest plus the period.
TEST(MessageSystem, ListenerTimersCountDownInFrameTime)
{
    MessageSystem ms;
    Recorder timed, idle;
    const i32 it = ms.RegisterListener(&timed);
    ms.RegisterListener(&idle);
    ASSERT_TRUE(ms.SetListenerTimer(it, 0.5f));
    EXPECT_FALSE(ms.SetListenerTimer(7, 0.5f));

    struct Step {
        float frameTime;
        float fired; // param1 of the timer message, 0 for none
    };
    // With a period of 0.5, the first step fires with 0 + 0.5. The countdown then goes 0.5, 0.3,
    // 0.1, and the step of 0.25 fires with 0.1 + 0.5 = 0.6. It restarts at the full 0.5, without
    // subtracting the overshoot, so the later step of 0.5 fires with 1.0.
    const Step steps[] = {{0.1f, 0.5f}, {0.2f, 0.0f}, {0.2f, 0.0f}, {0.25f, 0.6f}, {0.0f, 0.0f}, {0.5f, 1.0f},
                          {0.3f, 0.0f}};
    for (const Step& step : steps) {
        timed.got.clear();
        ms.RunTimers(step.frameTime);
        if (step.fired == 0.0f) {
            EXPECT_TRUE(timed.got.empty()) << step.frameTime;
            continue;
        }
        ASSERT_EQ(timed.got.size(), 1u) << step.frameTime;
        const KernelMessage& m = timed.got[0];
        EXPECT_EQ(m.id, MSG_TIMER);
        EXPECT_NEAR(ParamToFloat(m.param1), step.fired, 1e-5f);
        EXPECT_EQ(m.param2, 0);
        EXPECT_EQ(m.time, 0.0f);
    }
    EXPECT_TRUE(idle.got.empty());

    // A reused slot starts without a timer.
    ms.UnregisterListener(it);
    Recorder next;
    ASSERT_EQ(ms.RegisterListener(&next), it);
    ms.RunTimers(1.0f);
    EXPECT_TRUE(next.got.empty());
}

TEST(MessageSystem, ThirtyFirstListenerIsRefused)
{
    MessageSystem ms;
    // One recorder more than there are slots; the last one is used for the refused registration.
    Recorder r[MESSAGE_MAX_LISTENERS + 1];
    for (u32 i = 0; i < MESSAGE_MAX_LISTENERS; ++i)
        EXPECT_EQ(ms.RegisterListener(&r[i]), static_cast<i32>(i));
    test::LogCapture log;
    EXPECT_EQ(ms.RegisterListener(&r[MESSAGE_MAX_LISTENERS]), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "listener slots are taken"));
}

TEST(MessageSystem, HandlerSubscribingDuringDeliveryIsSafe)
{
    // A handler subscribes others to many new ids while a send walks the list.
    struct Greedy : IMessageListener {
        MessageSystem* ms;
        i32 self;
        int calls = 0;
        void HandleMessage(const KernelMessage& m) override
        {
            // Adding a hundred subscriptions can make the list grow and move while Send is still
            // walking it, so Send must not rely on references into it across this call.
            ++calls;
            for (i32 id = 1000; id < 1100; ++id)
                ms->Subscribe(self, id);
        }
    } g;
    MessageSystem ms;
    g.ms = &ms;
    g.self = ms.RegisterListener(&g);
    ms.Subscribe(g.self, 400);
    EXPECT_TRUE(ms.Send(-1, Msg(400)));
    EXPECT_EQ(g.calls, 1);
}

namespace {

// A global, because the counter is installed as a plain function and has nowhere else to keep its
// state.
u64 g_fakeCounter = 0;
u64 FakeCounter()
{
    g_fakeCounter += 100; // 0.1 s per read at 1000 ticks per second
    return g_fakeCounter;
}

// Posts the scripted messages of each pass, then quit at the given pass.
struct ScriptedSource : IEventSource {
    int pass = 0;
    int quitAt = 3;
    // Returns how many messages it wrote to out. Passes before quitAt write none, and 601 follows
    // the quit message to show that the rest of a batch is still delivered.
    u32 Pump(KernelMessage* out, u32 capacity) override
    {
        ++pass;
        u32 n = 0;
        if (pass == quitAt) {
            out[n++] = Msg(600);
            out[n++] = Msg(MSG_QUIT);
            out[n++] = Msg(601);
        }
        return n;
    }
};

} // namespace

TEST(KernelLoop, QuitDeliversTheRestThenOneMoreFrameThenShutdown)
{
    Kernel* k = Kernel::Get();
    // At 1000 ticks per second, one read per frame gives a frame time of 100 / 1000 = 0.1 s, the
    // value checked at the end.
    Timer::SetCounter(&FakeCounter, 1000);
    Recorder r;
    i32 id = k->RegisterListener(&r);
    ASSERT_GE(id, 0);
    k->EnableListenerUpdates(id, true);
    k->Subscribe(id, 600);
    k->Subscribe(id, 601);
    k->Subscribe(id, MSG_QUIT);

    ScriptedSource source;
    EXPECT_EQ(k->Run(&source), 0);
    // The kernel outlives this test, so it must not keep a pointer to r. This comes before the
    // ASSERT lines, which return early on failure.
    k->UnregisterListener(id);
    Timer::SetCounter(nullptr, 0);

    ASSERT_FALSE(r.got.empty());
    EXPECT_EQ(r.got.front().id, MSG_START);
    EXPECT_EQ(r.got.back().id, MSG_SHUTDOWN);
    // Passes 1 and 2 give one frame each, and pass 3 gives the last one after the quit message was
    // seen.
    EXPECT_EQ(r.Count(MSG_FRAME), 3);
    // The loop consumes the quit message itself, so it does not reach the listener.
    EXPECT_EQ(r.Count(MSG_QUIT), 0);
    // The last pass: 600 and 601 delivered, then a frame, then shutdown.
    const size_t n = r.got.size();
    // Guards the indices below: n is unsigned, so n - 4 would wrap around for a shorter list.
    ASSERT_GE(n, 4u);
    EXPECT_EQ(r.got[n - 4].id, 600);
    EXPECT_EQ(r.got[n - 3].id, 601);
    EXPECT_EQ(r.got[n - 2].id, MSG_FRAME);
    EXPECT_FLOAT_EQ(ParamToFloat(r.got[n - 2].param1), 0.1f);
}

TEST(KernelLoop, KernelIdsAreRefused)
{
    Kernel* k = Kernel::Get();
    // Samples of the reserved range, with 100 as its upper end; 101 is the first id open to
    // callers.
    for (i32 id : {0, 1, 4, 100})
        EXPECT_FALSE(k->PostMessage(Msg(id))) << id;
    EXPECT_TRUE(k->SendMessage(Msg(101)));
}

TEST(KernelLoop, SuspendAndResumeReachEveryListener)
{
    Kernel* k = Kernel::Get();
    Recorder r;
    i32 id = k->RegisterListener(&r);
    // No subscription is made first: both broadcasts go to registered listeners directly.
    k->BroadcastSuspend();
    k->BroadcastResume();
    k->UnregisterListener(id);
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[0].id, MSG_SUSPEND);
    EXPECT_EQ(r.got[1].id, MSG_RESUME);
}
