// The message box: style normalisation, the buttons made from their prototypes and laid
// out in a row under the texts, the box centred on the UI screen, and the answers of the
// mouse, the keys and the pad reaching the scripts at once as UI event 12.
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/ButtonWnd.h"
#include "ui/windows/MsgBoxWnd.h"

namespace zel::test {
namespace {

// Runs message boxes inside a UI built from the Lua script below and checks their layout, their
// answers and their errors. The fixture creates four button prototypes and a box prototype, enters
// their handles in a fake resource table and subscribes the Answers window to the return event.
// Open then asks the UI for a box and keeps its handle, and an answer travels through the event to
// F_OnEventMsgBoxRet, which appends code@box to the global LOG. The tests read that text with
// Log(), so the setup has to be complete before the first box opens.
const char* const MSGBOX_BASE = R"(
UI = { NUM_EVENTS = 40 }
Answers = { def = { className = 'Wnd', props = { name = 'Answers' } },
            F_OnEventMsgBoxRet = function(self, sender, code, box) LOG[#LOG + 1] = code .. '@' .. box end }
local function Btn(name) return { def = { className = 'ButtonWnd', props = { name = name, isPrototype = true,
                                  rect = Quat(0, 0, 125, 40), activationOrder = 0 } } } end
OkBtn, YesBtn, NoBtn, CancelBtn = Btn('OkBtn'), Btn('YesBtn'), Btn('NoBtn'), Btn('CancelBtn')
Box = { def = { className = 'MsgBoxWnd', props = {
    name = 'Box', isPrototype = true, captionLayerIdx = 1, msgLayerIdx = 2, bgLayerIdx = 0,
    edges = Quat(5, 6, 7, 8), spaceBwMsgAndBtns = 4, spaceBwBtns = 12.5, spaceBwCaptionAndMsg = 3,
    okBtnPrototype = 'OkBtn', yesBtnPrototype = 'YesBtn', noBtnPrototype = 'NoBtn', cancelBtnPrototype = 'CancelBtn',
    style = 0x20 + 0x400 + 0x1000 },
    layers = { { layerType = 3 }, { layerType = 2 }, { layerType = 2 } } } }
)";

class MsgBoxWndTest : public UiTest {
protected:
    void SetUp() override
    {
        m_res = new FakeResources();
        // Room for eight entries covers the five prototypes registered below, so the table need
        // not grow inside the loop.
        m_res->entries.reserve(8);
        ASSERT_TRUE(StartUi(MSGBOX_BASE, -1, -1, nullptr, m_res));
        for (const char* name : {"OkBtn", "YesBtn", "NoBtn", "CancelBtn", "Box"}) {
            const i32 h = Ui()->CreateUiObjFromScript(name);
            ASSERT_GE(h, 0) << name;
            m_res->Add(name, UIRES_PROTOTYPE);
            // The box finds a button prototype through this handle when it opens; a later test
            // sets one to -1 to make that prototype invalid.
            m_res->Find(name)->obj = h;
        }
        // MessageBox is given no prototype, so this script field has to name it.
        ASSERT_TRUE(RunUiLua("UI.msgBoxProto = 'Box'"));
        m_answers = Ui()->CreateUiObjFromScript("Answers");
        ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(m_answers, EV_MSGBOX_RET));
    }
    // Opens a box and returns the window behind its handle. While m_strict is set, a problem
    // logged during opening fails the test. The pointer must not be used once the box has closed;
    // look m_box up again instead.
    MsgBoxWnd* Open(i32 style, const char* caption = "", const char* message = "")
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        m_box = Ui()->MessageBox(caption, message, style);
        for (const auto& l : log.Lines())
            EXPECT_FALSE(m_strict) << l.text;
        return static_cast<MsgBoxWnd*>(W(m_box));
    }
    void Key(i32 key)
    {
        Ui()->OnKeyboardKey(key, true);
        Ui()->OnKeyboardKey(key, false);
    }
    FakeResources* m_res = nullptr;
    i32 m_answers = -1;
    // Keeps its value after the box has closed, because the expected log text and the check that
    // the window is gone both need the old handle.
    i32 m_box = -1;
    bool m_strict = true; // no problem logged while a box opens
};

TEST_F(MsgBoxWndTest, StylesNormaliseToOneButtonSetAndOneDefault)
{
    // Pairs of given and normalised style. Of several button sets or defaults the lowest bit wins:
    // 0x34 holds 0x10 and 0x20 beside set 0x4 and becomes 0x14. A missing set becomes 0x1 and a
    // missing default 0x8, so 0 gives 0x9. The third default stays even on an OK box (0x21), and
    // so does the unrelated bit 0x40.
    const i32 cases[][2] = {{0, 0x9}, {0x6, 0xA}, {0x34, 0x14}, {0x3, 0x9}, {0x21, 0x21}, {0x4 | 0x40, 0x4 | 0x8 | 0x40}};
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseMsgBoxStyle(c[0]), c[1]) << c[0];
}

TEST_F(MsgBoxWndTest, ButtonsAreMadeLaidOutInARowAndTheBoxCentred)
{
    MsgBoxWnd* box = Open(0x4 | 0x20);
    ASSERT_NE(box, nullptr);
    for (i32 c : {MB_RET_YES, MB_RET_NO, MB_RET_CANCEL})
        ASSERT_NE(W(box->GetButton(c)), nullptr) << c;
    EXPECT_EQ(box->GetButton(MB_RET_OK), -1);
    // Lengths of the 1280 x 960 definitions are 0.8 of theirs: buttons 100 x 32, gaps 10.
    const float rowW = 3 * 100.0f + 2 * 10.0f;
    // Edges 5 and 7 scale to 4 and 5.6, so the box is 329.6 wide and starts at (1024 - 329.6) / 2
    // = 347.2.
    const float W_ = 4.0f + 5.6f + rowW;
    const float H_ = 32.0f + 4.8f + 6.4f; // no texts: no gap above the buttons
    const UiRect r = box->GetRect();
    EXPECT_NEAR(r.w, W_, 0.01f);
    EXPECT_NEAR(r.h, H_, 0.01f);
    EXPECT_NEAR(r.x, (1024 - W_) / 2, 0.01f);
    EXPECT_NEAR(r.y, (768 - H_) / 2, 0.01f);
    // The row is centred in the full width and does not start at the left edge of 4: (329.6 - 320)
    // / 2 = 4.8. The buttons follow at 4.8, 114.8 and 224.8.
    float x = (W_ - rowW) / 2;
    for (i32 c : {MB_RET_YES, MB_RET_NO, MB_RET_CANCEL}) {
        const UiRect b = W(box->GetButton(c))->GetRect();
        EXPECT_NEAR(b.x, x, 0.01f) << c;
        EXPECT_NEAR(b.y, H_ - 6.4f - 32.0f, 0.01f) << c;
        x += 110.0f;
    }
    EXPECT_STREQ(box->GetDefaultChildName(), "MsgBtn_3") << "the third is the default";
    EXPECT_EQ(Ui()->GetKeyboardFocus(), box->GetButton(MB_RET_CANCEL));
    // A caption alone adds the gap above the buttons and sits at the top edge.
    box->Setup("Caption", "", 0x1);
    // 3.2 is the scaled gap of 4 between texts and buttons. The gap between caption and message is
    // left out as there is no message, which gives 46.4.
    EXPECT_NEAR(box->GetRect().h, 0.0f + 3.2f + 32.0f + 4.8f + 6.4f, 0.01f) << "measured without a font: 0 high";
    EXPECT_NEAR(box->GetLayer(LAYER_TEXT, 1, 0)->GetRect().y, 4.8f, 0.01f);
    EXPECT_STREQ(box->GetCaption(), "Caption");
    // A second layout as OK only removes the other buttons.
    box->SetMsgBoxStyle(0);
    box->RecalcLayot();
    EXPECT_NE(W(box->GetButton(MB_RET_OK)), nullptr);
    EXPECT_EQ(box->GetButton(MB_RET_YES), -1);
    EXPECT_EQ(box->GetChildren().size(), 1u);
}

TEST_F(MsgBoxWndTest, KeysPadAndMouseAnswerAtOnce)
{
    const std::string escNo = std::to_string(MB_RET_NO);
    struct Case {
        const char* what;
        i32 style;
        i32 key;   // keyboard key, or pad key + 1000
        bool onButton;
        i32 code; // -1: the box stays
    };
    // Escape, pad B and joy4 pick the mildest answer the box offers: Cancel if there is one, else
    // No, else OK.
    const Case cases[] = {
        {"Escape on Yes/No", 0x2, 27, true, MB_RET_NO},
        {"Escape on Yes/No/Cancel", 0x4, 27, true, MB_RET_CANCEL},
        {"Enter on the default Yes", 0x2, 13, true, MB_RET_YES},
        {"Space on the default No", 0x12, 32, true, MB_RET_NO},
        {"Enter away from the buttons", 0x2, 13, false, -1},
        {"pad B on OK", 0x1, 1238, true, MB_RET_OK},
        {"pad A on Yes", 0x2, 1237, true, MB_RET_YES},
        {"joy4 on Yes/No", 0x2, 1244, true, MB_RET_NO},
    };
    for (const Case& c : cases) {
        MsgBoxWnd* box = Open(c.style);
        ASSERT_NE(box, nullptr) << c.what;
        // With the redirect flag cleared, focus given to the box stays on it and does not pass to
        // a button.
        if (!c.onButton)
            box->SetStyle(box->GetStyle() & ~WS_REDIRECT_ACTIVATION_TO_CHILDREN);
        // Focus goes to OK if the box has it, else to No when bit 0x10 makes the second button the
        // default, else to Yes.
        Ui()->SetKeyboardFocus(c.onButton ? box->GetButton(box->GetButton(MB_RET_OK) != -1 ? MB_RET_OK
                                                                : (c.style & 0x10) ? MB_RET_NO : MB_RET_YES)
                                          : m_box);
        // Pad keys are stored with 1000 added, so 1238 is sent as 238. Only the press is sent, so
        // the answer has to come on key down.
        if (c.key >= 1000)
            Ui()->OnJoystickKey(c.key - 1000, true);
        else
            Ui()->OnKeyboardKey(c.key, true);
        if (c.code < 0) {
            EXPECT_EQ(Log(), "") << c.what;
            EXPECT_NE(W(m_box), nullptr) << c.what;
            Ui()->RemoveUiObj(m_box);
        } else {
            EXPECT_EQ(Log(), std::to_string(c.code) + "@" + std::to_string(m_box)) << c.what;
            // Checked before Purge, so the handle must stop resolving as soon as the answer is
            // given.
            EXPECT_EQ(W(m_box), nullptr) << c.what;
        }
        Ui()->Purge();
    }
    // The mouse: released over No.
    MsgBoxWnd* box = Open(0x2);
    const i32 no = box->GetButton(MB_RET_NO);
    UiInputArgs up;
    // The box gets the event itself and tells by the target which of its buttons was meant.
    up.target = no;
    EXPECT_TRUE(box->OnInput(SLOT_LBUTTON_UP, up));
    EXPECT_EQ(Log(), std::to_string(MB_RET_NO) + "@" + std::to_string(m_box));
}

TEST_F(MsgBoxWndTest, AFullKernelQueueStillDeliversTheAnswer)
{
    MessageSystem* messages = Kernel::Get()->GetMessageSystem();
    KernelMessage filler;
    filler.id = 200;
    // Post returns false once the queue is full, which ends the loop.
    while (messages->Post(filler)) {
    }
    MsgBoxWnd* box = Open(0x1);
    ASSERT_NE(box, nullptr);
    box->CloseWithCode(MB_RET_OK);
    EXPECT_EQ(Log(), "0@" + std::to_string(m_box));
    messages->DeliverDue(0.0f);
}

TEST_F(MsgBoxWndTest, MissingPrototypesAndLayersAreReported)
{
    {
        LogCapture log(LOG_ERROR);
        // The missing button is logged as an error while Open runs, which would otherwise fail the
        // test there.
        m_strict = false;
        m_res->Find("NoBtn")->obj = -1;
        MsgBoxWnd* box = Open(0x2);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "MsgBoxWnd: Cannot create button with retCode 2 - invalid prototype"));
        EXPECT_NE(box->GetButton(MB_RET_YES), -1);
        EXPECT_EQ(box->GetButton(MB_RET_NO), -1);
    }
    struct Case {
        const char* props;
        const char* error;
    };
    // Layer 0 exists but is no text layer, index 7 lies beyond the three layers, and the last case
    // leaves bgLayerIdx at its default, which is refused too.
    const Case cases[] = {
        {"captionLayerIdx = 0, msgLayerIdx = 2, bgLayerIdx = 0", "invalid m_captionLayerIdx"},
        {"captionLayerIdx = 1, msgLayerIdx = 7, bgLayerIdx = 0", "invalid m_msgLayerIdx"},
        {"captionLayerIdx = 1, msgLayerIdx = 2", "invalid m_bgLayerIdx"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RunUiLua(std::string("Bad = { def = { className = 'MsgBoxWnd', props = { name = 'Bad', ") + c.props +
                             " }, layers = { { layerType = 3 }, { layerType = 2 }, { layerType = 2 } } } }"));
        const i32 proto = Ui()->CreateUiObjFromScript("Bad");
        // Created bare, so that InitFromPrototype can be called directly and its result checked.
        const i32 h = Ui()->CreateUiObj("MsgBoxWnd", true, -1);
        LogCapture log(LOG_ERROR);
        EXPECT_FALSE(W(h)->InitFromPrototype(W(proto))) << c.props;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.props;
        // Both go before the next pass, which creates another object named Bad.
        Ui()->RemoveUiObj(h);
        Ui()->RemoveUiObj(proto);
    }
    LogCapture log(LOG_ERROR);
    const i32 h = Ui()->CreateUiObj("MsgBoxWnd", true, -1);
    EXPECT_FALSE(W(h)->InitFromPrototype(W(m_answers))) << "a plain window is no box prototype";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid class of prototype"));
}

} // namespace
} // namespace zel::test
