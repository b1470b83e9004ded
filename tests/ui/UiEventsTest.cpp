// UI events: when each delivery type arrives, queue overflow, re-entrant posting, the pass
// cap, script events with their callbacks, and game events from the kernel.
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// Drives the UI event queue with posts from C++ and from Lua, and judges it by what the window
// callbacks append to the script's LOG. The fixture starts the UI with this script, ties ids 30 to
// 33 to callback names and subscribes one listener window. A test then posts either inside a frame
// it opened with BeginFrame and delivers with Update, or between frames, where Frame runs a whole
// one and leaves it closed. Log returns the entries joined by ";" and empties them, so a check
// sees only what arrived since the last one.
const char* const EVENT_BASE = R"(
UI = { NUM_EVENTS = 48 }
UIM = SystemGetGlobalObject("UiManager")
)";

// A window subscribed to events 30..33, whose callbacks log and re-post:
// 30 logs "e30:<i0>"; 31 posts 30 with the delivery type in its i0; 32 logs "e32";
// 33 logs "r" and posts 33 again this frame.
const char* const LISTENER = R"({
    OnE30 = function(self, sender, i0, i1, f0, f1) LOG[#LOG + 1] = "e30:" .. i0 end,
    OnE31 = function(self, sender, deliver) UIM:SendUiEvent(30, -1, -1, deliver, 9, 0, 0, 0) end,
    OnE32 = function(self) LOG[#LOG + 1] = "e32" end,
    OnE33 = function(self) LOG[#LOG + 1] = "r"; UIM:SendUiEvent(33, -1, -1, 0, 0, 0, 0, 0) end,
})";

class UiEventsTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(EVENT_BASE));
        const char* names[] = {"OnE30", "OnE31", "OnE32", "OnE33"};
        // Ties id 30 + i to a callback name, so event 31 calls OnE31 in the listener. These ids
        // are in range only because the start script sets NUM_EVENTS.
        for (i32 i = 0; i < 4; ++i)
            ASSERT_TRUE(Ui()->RegisterEvent(30 + i, names[i]));
        m_listener = MakeWnd(0, 0, 10, 10, 0, LISTENER);
        for (i32 i = 30; i <= 33; ++i)
            ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(m_listener, i));
        // Runs one whole frame and drops whatever it logged, so a test begins with a closed frame
        // and an empty log.
        Frame();
        Log();
    }
    void Post(i32 id, i32 deliver, i32 i0 = 1) { Ui()->SendUiEvent(id, -1, -1, deliver, i0, 0, 0.0f, 0.0f); }
    int Count(const std::string& log, const std::string& item)
    {
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches would count too.
        // An absent item gives 0.
        for (size_t at = log.find(item); at != std::string::npos; at = log.find(item, at + 1))
            ++n;
        return n;
    }
    i32 m_listener = -1;
};

TEST_F(UiEventsTest, EachDeliveryTypeArrivesWhenItShould)
{
    // Where the event reached the window: at the post, in this frame's update, or in the next frame.
    struct Case {
        i32 deliver;
        bool frameOpen;
        bool fromHandler; // posted by a handler running in this frame's delivery
        const char* expected;
    };
    const Case cases[] = {
        {DELIVER_THIS_FRAME, true, false, "update"},      {DELIVER_THIS_FRAME, false, false, "next"},
        {DELIVER_NEXT_FRAME, true, false, "next"},        {DELIVER_NEXT_FRAME, false, false, "next"},
        {DELIVER_IMMEDIATE, true, false, "now"},          {DELIVER_IMMEDIATE, false, false, "now"},
        {DELIVER_THIS_FRAME, true, true, "update"},       {DELIVER_NEXT_FRAME, true, true, "next"},
        {DELIVER_IMMEDIATE, true, true, "update"},        {7, true, false, "next"},
    };
    // For example, an immediate post from a handler: event 31 waits for Update with i0 = 2, its
    // callback then posts 30 with delivery type 2, and "e30:9" is logged inside the same Update,
    // hence "update". The unknown type 7 is expected to behave like a next-frame post.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deliver " << c.deliver << (c.frameOpen ? " open" : " closed")
                                        << (c.fromHandler ? " from a handler" : ""));
        // BeginFrame leaves the frame open for the post. Frame also finishes it, so the post falls
        // between two frames.
        if (c.frameOpen)
            Ui()->BeginFrame();
        else
            Frame();
        ASSERT_EQ(Ui()->GetEvents()->IsFrameOpen(), c.frameOpen);
        if (c.fromHandler)
            Post(31, DELIVER_THIS_FRAME, c.deliver);
        else
            Post(30, c.deliver);
        std::string when;
        if (!Log().empty())
            when = "now";
        if (c.frameOpen)
            Ui()->Update(0.016f, 0.016f);
        // Once the arrival is known, the short circuit skips Log(), so a second delivery stays in
        // the log and fails the "delivered once" check at the end.
        if (when.empty() && !Log().empty())
            when = "update";
        Frame();
        if (when.empty() && !Log().empty())
            when = "next";
        EXPECT_EQ(when, c.expected);
        Frame();
        EXPECT_EQ(Log(), "") << "delivered once";
    }
}

TEST_F(UiEventsTest, The65thNextFramePostDeliversTheQueuedOnesAtOnce)
{
    for (int i = 0; i < UI_EVENT_QUEUE_SIZE; ++i)
        Post(30, DELIVER_NEXT_FRAME, i);
    EXPECT_EQ(Log(), "");
    // The queue already holds 64 records, 0 to 63. This post makes room by delivering them at
    // once, outside any frame update, and is then queued alone.
    Post(30, DELIVER_NEXT_FRAME, 64);
    const std::string early = Log();
    EXPECT_EQ(Count(early, "e30:"), 64);
    // The first two entries take 11 characters and show that the early delivery keeps the posting
    // order.
    EXPECT_EQ(early.substr(0, 11), "e30:0;e30:1");
    Frame();
    EXPECT_EQ(Log(), "e30:64") << "the new one is the first of the next frame";
}

TEST_F(UiEventsTest, APostIntoTheFullQueueDuringItsDeliveryArrivesExactlyOnce)
{
    // Replaces the listener's callback in place. Record 0 posts event 32 for this frame while the
    // other 63 records are still waiting, so the queue has to take a new record in the middle of
    // its own delivery.
    ASSERT_TRUE(RunUiLua("W[" + std::to_string(m_listener) +
                         "].OnE30 = function(self, s, i0) LOG[#LOG + 1] = 'e30:' .. i0; if i0 == 0 then UIM:SendUiEvent(32, -1, -1, 0, 0, 0, 0, 0) end end"));
    Ui()->BeginFrame();
    for (int i = 0; i < UI_EVENT_QUEUE_SIZE; ++i)
        Post(30, DELIVER_THIS_FRAME, i);
    Ui()->Update(0.016f, 0.016f);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "e30:"), 64) << "no record is delivered twice";
    EXPECT_EQ(Count(log, "e32"), 1);
    EXPECT_EQ(log.substr(log.size() - 3), "e32") << "after the queue, in the same pass";
    Frame();
    EXPECT_EQ(Log(), "");
}

TEST_F(UiEventsTest, ASelfRepostingCallbackStopsAtThePassCap)
{
    // The capture has to exist before Update, since reaching the cap is expected to log exactly
    // one warning.
    LogCapture capture(LOG_WARNING);
    Ui()->BeginFrame();
    Post(33, DELIVER_THIS_FRAME);
    Ui()->Update(0.016f, 0.016f);
    // Each delivery logs one "r" and posts one successor, so the chain would never end by itself.
    // The number of entries is therefore the cap itself.
    EXPECT_EQ(Count(Log(), "r"), UI_EVENTS_PER_PASS);
    EXPECT_EQ(capture.Lines().size(), 1u);
    Frame();
    EXPECT_EQ(Count(Log(), "r"), UI_EVENTS_PER_PASS) << "the rest goes on next frame, bounded";
    // The chain is still alive in the queue. Removing the callback breaks it, as a pending event
    // then finds nothing to call and posts no successor.
    RunUiLua("W[" + std::to_string(m_listener) + "].OnE33 = nil");
    Frame();
    Frame();
    EXPECT_LE(Count(Log(), "r"), 0);
}

TEST_F(UiEventsTest, ANextFrameReposterFillingItsOwnQueueStaysBounded)
{
    // Every delivery of 33 posts 33 for the next frame again, also while the full
    // next-frame queue is delivered early.
    ASSERT_TRUE(RunUiLua("W[" + std::to_string(m_listener) +
                         "].OnE33 = function() LOG[#LOG + 1] = 'n'; UIM:SendUiEvent(33, -1, -1, 1, 0, 0, 0, 0) end"));
    // The loop runs to 64 inclusive, which makes 65 posts. The last one triggers the early
    // delivery, whose 64 callbacks each post again. Those reposts must not be delivered in the
    // same go, so exactly 64 entries are expected.
    for (int i = 0; i <= UI_EVENT_QUEUE_SIZE; ++i)
        Post(33, DELIVER_NEXT_FRAME);
    EXPECT_EQ(Count(Log(), "n"), UI_EVENT_QUEUE_SIZE) << "the full queue, once";
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        const int n = Count(Log(), "n");
        // At least one delivery shows that the chain goes on, so the upper bound is not met merely
        // because the events were lost.
        EXPECT_GT(n, 0);
        EXPECT_LE(n, UI_EVENTS_PER_PASS + 2 * UI_EVENT_QUEUE_SIZE) << "bounded per frame";
    }
}

TEST_F(UiEventsTest, UnsubscribingOrSubscribingInsideABroadcast)
{
    // Three listeners of event 32; the first unsubscribes the second and subscribes a fourth.
    const std::string log = "function(self) LOG[#LOG + 1] = self.name end";
    const i32 b = MakeWnd(0, 0, 1, 1, 0, "{ name = 'b', OnE32 = " + log + " }");
    const i32 c = MakeWnd(0, 0, 1, 1, 0, "{ name = 'c', OnE32 = " + log + " }");
    const i32 d = MakeWnd(0, 0, 1, 1, 0, "{ name = 'd', OnE32 = " + log + " }");
    // Created last because its script needs the handles of b and d. The order of calls comes from
    // the subscriptions below, not from creation.
    const i32 a = MakeWnd(0, 0, 1, 1, 0,
                          "{ name = 'a', OnE32 = function(self) LOG[#LOG + 1] = 'a'; UIM:UnsubscribeUiObjFromEvent(" +
                              std::to_string(b) + ", 32); UIM:SubscribeUiObjOnEvent(" + std::to_string(d) +
                              ", 32) end }");
    // The listener has an OnE32 of its own and would add "e32" to the log.
    Ui()->GetEvents()->UnsubscribeFromAll(m_listener);
    for (i32 h : {a, b, c})
        ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(h, 32));
    Post(32, DELIVER_IMMEDIATE);
    // b is skipped although it was subscribed when the broadcast began, and d, added during it,
    // has to wait for the next one.
    EXPECT_EQ(Log(), "a;c");
    Post(32, DELIVER_IMMEDIATE);
    EXPECT_EQ(Log(), "a;c;d");
}

TEST_F(UiEventsTest, HandlersReplacedOrFailingDuringABroadcast)
{
    // Subscribers in order a, b, c, d, e: a replaces b's handler and its own, sends the
    // listener an event of another callback at once, unsubscribes e and subscribes f
    // (which this pass does not reach); c raises; d comes after it and carries the
    // sender and both numbers. The new-frame event (number parameters) and a script
    // event take different paths.
    struct Case {
        i32 event;
        const char* callback;
        const char* d; // d's log line
    };
    // The posted event gives d the sender -1 with i0 = 1 and i1 = 0. The new-frame event passes
    // the 0.5 of Frame(0.5f) in the same two places.
    const Case cases[] = {{32, "OnE32", "d:-1,1,0"}, {EV_NEW_FRAME, "F_OnNewFrame", "d:-1,0.5,0.5"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.callback);
        const std::string f = k.callback;
        const auto logs = [](const char* what) { return std::string("function() LOG[#LOG + 1] = '") + what + "' end"; };
        const i32 b = MakeWnd(0, 0, 1, 1, 0, "{ " + f + " = " + logs("b1") + " }");
        const i32 c = MakeWnd(0, 0, 1, 1, 0, "{ " + f + " = function() error('boom') end }");
        const i32 d = MakeWnd(0, 0, 1, 1, 0,
                              "{ " + f + " = function(self, s, x, y) LOG[#LOG + 1] = 'd:' .. s .. ',' .. x .. ',' .. y end }");
        const i32 e = MakeWnd(0, 0, 1, 1, 0, "{ " + f + " = " + logs("e") + " }");
        const i32 g = MakeWnd(0, 0, 1, 1, 0, "{ " + f + " = " + logs("f") + " }");
        const i32 a = MakeWnd(0, 0, 1, 1, 0,
                              "{ " + f + " = function(self) LOG[#LOG + 1] = 'a'; W[" + std::to_string(b) + "]." + f +
                                  " = " + logs("b2") + "; self." + f + " = " + logs("a2") +
                                  "; UIM:SendUiEvent(30, -1, -1, 2, 5, 0, 0, 0)" + "; UIM:UnsubscribeUiObjFromEvent(" +
                                  std::to_string(e) + ", " + std::to_string(k.event) + "); UIM:SubscribeUiObjOnEvent(" +
                                  std::to_string(g) + ", " + std::to_string(k.event) + ") end }");
        // Only this one event is removed: the listener must stay subscribed to 30 to log the
        // "e30:5" that a sends.
        Ui()->GetEvents()->Unsubscribe(k.event, m_listener);
        // All six windows start without subscriptions, so the loop below alone sets the order of
        // calls.
        for (i32 h : {a, b, c, d, e, g})
            Ui()->GetEvents()->UnsubscribeFromAll(h);
        for (i32 h : {a, b, c, d, e})
            ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(h, k.event));
        const auto broadcast = [&] {
            if (k.event == EV_NEW_FRAME)
                Frame(0.5f);
            else
                Post(k.event, DELIVER_IMMEDIATE);
        };
        LogCapture capture(LOG_ERROR);
        broadcast();
        // a's nested event is logged before b runs, and b already uses its new handler. c's error
        // does not stop the broadcast, so d still follows. e and f are absent.
        EXPECT_EQ(Log(), std::string("a;e30:5;b2;") + k.d);
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "boom"));
        broadcast();
        // a now runs its replacement, which only logs, so no "e30:5" appears. e stays
        // unsubscribed, and f is reached at the end.
        EXPECT_EQ(Log(), std::string("a2;b2;") + k.d + ";f");
        for (i32 h : {a, b, c, d, e, g})
            Ui()->GetEvents()->UnsubscribeFromAll(h);
    }
}

TEST_F(UiEventsTest, SendUiEventReachesTheScriptCallbackWithItsParameters)
{
    ASSERT_TRUE(RunUiLua("W[" + std::to_string(m_listener) +
                         "].OnE30 = function(self, s, a, b, c, d) LOG[#LOG + 1] = table.concat({s, a, b, c, d}, ',') end"));
    // The callback receives the sender 4 and the four parameters 7, 8, 0.5 and 0.25. The id, the
    // third argument and the delivery type are not passed on. Delivery type 1 holds the event back
    // until the next frame.
    ASSERT_TRUE(RunUiLua("UIM:SendUiEvent(30, 4, -1, 1, 7, 8, 0.5, 0.25)"));
    EXPECT_EQ(Log(), "");
    Frame();
    EXPECT_EQ(Log(), "4,7,8,0.5,0.25");
}

TEST_F(UiEventsTest, GameEventsArriveAtTheScriptsOffset)
{
    ASSERT_TRUE(Ui()->RegisterEvent(43, "OnGame"));
    const i32 w = MakeWnd(0, 0, 1, 1, 0,
                          "{ OnGame = function(self, s, a, b, c, d) LOG[#LOG + 1] = table.concat({s, a, b, c, d}, ',') end }");
    ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(w, 43));
    Send(50003, 11, 12);
    EXPECT_EQ(Log(), "") << "without the key the message is ignored";
    // With the start at 40, message 50003 arrives as event 43, so its offset is 3. The key takes
    // effect without a restart, which shows that it is not fixed when the UI starts.
    ASSERT_TRUE(RunUiLua("UI.EV_GAME_ENGINE_EVENT_START = 40"));
    Send(50003, 11, 12);
    EXPECT_EQ(Log(), "-1,11,12,0,0") << "delivered at once";
    // A value that is not a number counts like a missing key: the message is dropped.
    ASSERT_TRUE(RunUiLua("UI.EV_GAME_ENGINE_EVENT_START = 'x'"));
    Send(50003, 11, 12);
    EXPECT_EQ(Log(), "");
}

TEST_F(UiEventsTest, ScriptEventsNeedEnoughRegisteredEvents)
{
    // The fixture's manager has to go first. The script state outlives it, so UI is cleared as
    // well, or the old NUM_EVENTS = 48 would still apply to the new start.
    UiManager::Destroy();
    ASSERT_TRUE(RunUiLua("UI = nil"));
    ASSERT_TRUE(StartUi("UIM = SystemGetGlobalObject('UiManager')"));
    // Without NUM_EVENTS there are 28 events, ids 0 to 27, so 30 is out of range for the calls
    // below.
    EXPECT_EQ(Ui()->GetEvents()->GetEventCount(), 28);
    LogCapture capture(LOG_ERROR);
    EXPECT_FALSE(Ui()->RegisterEvent(30, "OnE30"));
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "invalid event id \"30\" (max event id is \"27\")"));
    const i32 w = MakeWnd(0, 0, 1, 1, 0, "{ OnE30 = function() LOG[#LOG + 1] = 'x' end }");
    EXPECT_FALSE(Ui()->SubscribeUiObjOnEvent(w, 30));
    // Sending an unregistered id from a script raises no Lua error; the event simply reaches
    // nobody.
    ASSERT_TRUE(RunUiLua("UIM:SendUiEvent(30, 4, -1, 1, 7, 8, 0.5, 0.25)"));
    Frame();
    EXPECT_EQ(Log(), "");
}

} // namespace
} // namespace zel::test
