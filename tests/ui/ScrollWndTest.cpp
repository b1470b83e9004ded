// The scroll bar and the slider: range and position with their events, the thumb's length
// and place, dragging with and without snapping (a thumb that fills the track and a step
// of 0 leave the position alone), the buttons and pages, and the slider's keys.
#include <cmath>

#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/ScrollWnd.h"

namespace zel::test {
namespace {

// Drives a ScrollWnd and a horizontal SliderWnd, both built from script tables, through their
// setters and raw OnInput calls, and checks position, thumb rectangle and reported events. SetUp
// creates and subscribes the listener window first, because Load attaches a widget to that window
// and the tests expect its events there. The listener writes an event to LOG as a letter, the
// source, the new and the old value, so v7:5<0 means source 7 moved the bar from 0 to 5. Events
// arrive in a later frame, hence the two Frame calls before LOG is read.
const char* const SCROLL_BASE = R"(
UI = { NUM_EVENTS = 40 }
Thumb = { def = { className = 'Wnd', props = { name = 'thumb', rectAbs = Quat(0, 0, 20, 10) } } }
Prev = { def = { className = 'Wnd', props = { name = 'btnPrev', rectAbs = Quat(0, 0, 20, 20) } } }
Next = { def = { className = 'Wnd', props = { name = 'btnNext', rectAbs = Quat(0, 180, 20, 20) } } }
Bar = { def = { className = 'ScrollWnd', props = { name = 'Bar', rectAbs = Quat(0, 0, 20, 200) },
                children = { 'Thumb', 'Prev', 'Next' } } }
Slide = { def = { className = 'SliderWnd', props = { name = 'Slide', rectAbs = Quat(0, 0, 200, 20),
                  scrollStyle = 'SWS_HORIZONTAL' } } }
Listener = { F_OnEventVScrollChange = function(self, sender, src, new, old)
                 LOG[#LOG + 1] = 'v' .. src .. ':' .. new .. '<' .. old end,
             F_OnEventSliderChange = function(self, sender, src, new, old)
                 LOG[#LOG + 1] = 's' .. src .. ':' .. new .. '<' .. old end }
)";

class ScrollWndTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(SCROLL_BASE));
        m_parent = MakeWnd(0, 0, 400, 400, 0, "Listener");
        ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(m_parent, EV_VSCROLL_CHANGE));
        ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(m_parent, EV_SLIDER_CHANGE));
        m_bar = Load<ScrollWnd>("Bar");
        ASSERT_NE(m_bar, nullptr);
    }
    // Gives null when the table yields no T, so a test has to assert before using the result.
    // PostLoad runs before the window joins the listener.
    template <class T>
    T* Load(const char* table)
    {
        T* w = DynamicCast<T>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript(table)));
        if (w) {
            w->PostLoad();
            W(m_parent)->AddChild(w, false, true);
        }
        return w;
    }
    UiInputArgs At(float x, float y, i32 target)
    {
        UiInputArgs a;
        a.x = x;
        a.y = y;
        a.target = target;
        return a;
    }
    i32 m_parent = -1;
    ScrollWnd* m_bar = nullptr;
};

TEST_F(ScrollWndTest, RangeAndPositionClampAndReportChanges)
{
    m_bar->SetRange(0, 5);
    // Delivers and throws away whatever set-up and SetRange queued, so that the exact comparison
    // below sees the SetPos event alone.
    Frame();
    Frame();
    Log();
    // False does not mean that nothing happened: 10 is clamped to the maximum 5 and stored, which
    // the event below reports with source 7.
    EXPECT_FALSE(m_bar->SetPos(10, 7));
    EXPECT_FLOAT_EQ(m_bar->GetPos(), 5.0f);
    EXPECT_FALSE(m_bar->SetPos(5.0005f, 7)) << "outside, and too small a change to count";
    // NaN compares false with both bounds, so a plain clamp could let it through. The later event
    // v-1:2<5 still gives 5 as the old value, which shows it was not stored.
    EXPECT_TRUE(m_bar->SetPos(NAN, 7) == false);
    Frame();
    Frame();
    EXPECT_EQ(Log(), "v7:5<0") << "one event, to the parent, the frame after";
    {
        LogCapture log(LOG_ERROR);
        m_bar->SetRange(5, 2);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "ScrollWnd::SetRange error - invalid range (wndName=Bar"));
    }
    // A reversed range collapses to its second argument, so both ends become 2 and the position is
    // pulled from 5 to 2. No caller named a source for that move, and the event carries -1.
    EXPECT_FLOAT_EQ(m_bar->GetMin(), 2.0f);
    EXPECT_FLOAT_EQ(m_bar->GetMax(), 2.0f);
    EXPECT_FLOAT_EQ(m_bar->GetPos(), 2.0f);
    Frame();
    Frame();
    EXPECT_EQ(Log(), "v-1:2<5");
    EXPECT_EQ(W(m_bar->GetPart(ScrollWnd::PART_THUMB))->GetParent(), nullptr) << "nothing to scroll: no thumb";
    // Without a parent the bar changes silently.
    W(m_parent)->RemoveChild(m_bar, true);
    m_bar->SetRange(0, 10);
    EXPECT_TRUE(m_bar->SetPos(3, 1));
    Frame();
    Frame();
    EXPECT_EQ(Log(), "");
}

TEST_F(ScrollWndTest, TheThumbIsSizedAndPlacedAlongTheTrack)
{
    m_bar->SetScrollWndStyle(SWS_VERTICAL | SWS_THUMB_RESIZABLE);
    m_bar->SetPageSize(10);
    m_bar->SetRange(0, 90);
    const Wnd* thumb = W(m_bar->GetPart(ScrollWnd::PART_THUMB));
    ASSERT_NE(thumb, nullptr);
    ASSERT_EQ(thumb->GetParent(), m_bar);
    // The page is added to the range to get the whole extent: 200 * 10 / (90 + 10) = 20.
    EXPECT_FLOAT_EQ(thumb->GetRect().h, 20.0f) << "page 10 of 100 on a track of 200";
    m_bar->SetPos(45, -1);
    EXPECT_FLOAT_EQ(thumb->GetRect().y, 90.0f) << "half of the 180 left";
    // The buttons: a step each, and the previous pair greys at the start only while
    // nothing else keeps scrolling possible.
    m_bar->SetStepSize(4);
    // The target handle alone picks the button, so the coordinates can stay 0. With a step of 4
    // the position goes from 45 to 49 and back.
    m_bar->OnInput(SLOT_LBUTTON_DOWN, At(0, 0, m_bar->GetPart(ScrollWnd::PART_BTN_NEXT)));
    EXPECT_FLOAT_EQ(m_bar->GetPos(), 49.0f);
    m_bar->OnInput(SLOT_LBUTTON_DOWN, At(0, 0, m_bar->GetPart(ScrollWnd::PART_BTN_PREV)));
    EXPECT_FLOAT_EQ(m_bar->GetPos(), 45.0f);
    // Orientation: exactly one of the two bits.
    EXPECT_EQ(NormaliseScrollStyle(0), static_cast<u32>(SWS_VERTICAL));
    EXPECT_EQ(NormaliseScrollStyle(SWS_VERTICAL | SWS_HORIZONTAL), static_cast<u32>(SWS_VERTICAL));
    EXPECT_EQ(NormaliseScrollStyle(SWS_HORIZONTAL | SWS_THUMB_RESIZABLE),
              static_cast<u32>(SWS_HORIZONTAL | SWS_THUMB_RESIZABLE));
}

TEST_F(ScrollWndTest, DraggingFollowsThePointerAndSnapsToSteps)
{
    m_bar->SetRange(0, 100);
    const i32 thumbHandle = m_bar->GetPart(ScrollWnd::PART_THUMB);
    Wnd* thumb = W(thumbHandle);
    ASSERT_NE(thumb, nullptr);
    UiRect r = thumb->GetRect();
    r.h = 0; // the whole 200 of the track to drag along
    thumb->SetRect(r);
    m_bar->OnInput(SLOT_LBUTTON_DOWN, At(5, 0, thumbHandle));
    ASSERT_TRUE(m_bar->IsDragging());
    EXPECT_EQ(Ui()->GetMouseCapture(), thumbHandle);
    // The press at y 0 fixed the grab point. With a thumb of height 0 the position is y * 100 /
    // 200, so 50 gives 25.
    m_bar->OnInput(SLOT_MOUSE_MOVE, At(5, 50, thumbHandle));
    EXPECT_NEAR(m_bar->GetPos(), 25.0f, 0.001f);
    m_bar->SetStepSize(4);
    m_bar->SetScrollWndStyle(m_bar->GetScrollWndStyle() | SWS_STEPWISE_THUMB_MOVEMENT);
    // Pairs of pointer y and expected position. The raw value y / 2 goes to the nearest multiple
    // of 4, with halves going up: 6 / 4 = 1.5 gives 8, 5.9 / 4 = 1.475 gives 4.
    const float cases[][2] = {{12.0f, 8.0f}, {11.8f, 4.0f}, {14.0f, 8.0f}};
    for (const auto& c : cases) {
        m_bar->OnInput(SLOT_MOUSE_MOVE, At(5, c[0], thumbHandle));
        EXPECT_NEAR(m_bar->GetPos(), c[1], 0.001f) << "raw " << c[0] / 2;
    }
    // A step of 0 cannot snap: the position stays.
    m_bar->SetStepSize(0);
    m_bar->OnInput(SLOT_MOUSE_MOVE, At(5, 150, thumbHandle));
    EXPECT_NEAR(m_bar->GetPos(), 8.0f, 0.001f);
    // A thumb filling the track leaves no room: no change, no NaN.
    m_bar->SetScrollWndStyle(SWS_VERTICAL);
    // The stepwise bit is off again, so the step of 0 cannot be what holds the position at 8. The
    // free track is now 200 - 200 = 0, which would be the divisor.
    r.h = 200;
    thumb->SetRect(r);
    m_bar->OnInput(SLOT_MOUSE_MOVE, At(5, 120, thumbHandle));
    EXPECT_TRUE(std::isfinite(m_bar->GetPos()));
    EXPECT_NEAR(m_bar->GetPos(), 8.0f, 0.001f);
    m_bar->OnInput(SLOT_LBUTTON_UP, At(5, 120, thumbHandle));
    EXPECT_FALSE(m_bar->IsDragging());
    EXPECT_EQ(Ui()->GetMouseCapture(), UI_HANDLE_NONE);
}

TEST_F(ScrollWndTest, TheSliderAnswersKeysAndTellsEverySubscriber)
{
    SliderWnd* s = Load<SliderWnd>("Slide");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->IsVertical());
    s->SetRange(0, 100);
    s->SetStepSize(5);
    s->SetPageSize(20);
    Frame();
    Frame();
    Log();
    // Pairs of key code and the position afterwards, each starting from the one before. Codes 39
    // and 40 add a step of 5, 37 and 38 take one away, 34 and 33 move by the page of 20. The
    // second 33, already at 0, and the unhandled 65 change nothing, so eight keys leave six
    // events.
    const i32 keys[][2] = {{39, 5}, {40, 10}, {34, 30}, {37, 25}, {38, 20}, {33, 0}, {33, 0}, {65, 0}};
    for (const auto& k : keys) {
        UiInputArgs a;
        a.key = k[0];
        s->OnInput(SLOT_KEY_DOWN, a);
        EXPECT_FLOAT_EQ(s->GetPos(), static_cast<float>(k[1])) << "key " << k[0];
    }
    Frame();
    Frame();
    EXPECT_EQ(Log(), "s10:5<0;s10:10<5;s10:30<10;s10:25<30;s10:20<25;s10:0<20") << "no scroll event to the parent";
}

} // namespace
} // namespace zel::test
