// The edit box: word jumps, double-click selection, the length limit and the forbidden
// characters with their events, the keys that edit and the ones that pass, the upper half of
// the code page, and texts from scripts and the clipboard that never grow past 1024.
#include <string>

#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/SystemPaths.h"
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/EditWnd.h"

namespace zel::test {
namespace {

// Runs an EditWnd against a scripted parent and watcher, and checks its text, caret, selection and
// the events it sends. The script below defines both objects; the watcher's handlers append a word
// to LOG for each event, with the source number after "change". Tests drive the box directly
// through OnInput, TypeChar and its setters, then read what was logged with Events(), which also
// empties the log for the next step. Copy and paste go through an in-memory clipboard, so the
// desktop's is not touched.
const char* const EDIT_BASE = R"(
UI = { NUM_EVENTS = 40 }
Edit = { def = { className = 'EditWnd', props = { name = 'Edit', rectAbs = Quat(0, 0, 200, 20), textLayer = 0,
                 cursorLayer = 1, selectionLayer = 2, editStyle = 'ES_AUTOSCROLL' },
                 layers = { { layerType = 2 }, { layerType = 3 }, { layerType = 3 } } } }
Watcher = { def = { className = 'Wnd', props = { name = 'Watcher' } },
    F_OnEventEditChange = function(self, sender, src) LOG[#LOG + 1] = 'change' .. src end,
    F_OnEventEditInvalidInput = function(self, sender, ch) LOG[#LOG + 1] = 'invalid[' .. ch .. ']' end,
    F_OnEventEditTextLimit = function(self, sender) LOG[#LOG + 1] = 'limit' end }
)";

std::string g_clipboard;

class EditWndTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(EDIT_BASE));
        const i32 watcher = Ui()->CreateUiObjFromScript("Watcher");
        for (i32 id : {EV_EDIT_CHANGE, EV_EDIT_INVALID_INPUT, EV_EDIT_TEXT_LIMIT})
            ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(watcher, id));
        m_edit = DynamicCast<EditWnd>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("Edit")));
        ASSERT_NE(m_edit, nullptr);
        m_edit->PostLoad();
        ASSERT_TRUE(W(0)->AddChild(m_edit, false, true));
        ClipboardBackend fake;
        // Copies at most capacity - 1 bytes to leave room for the terminator: with a capacity of
        // 4, "hello" arrives as "hel".
        fake.get = [](char* buffer, u32 capacity) {
            const size_t n = std::min<size_t>(g_clipboard.size(), capacity - 1);
            g_clipboard.copy(buffer, n);
            buffer[n] = 0;
            return true;
        };
        fake.set = [](const char* text) { g_clipboard = text; };
        SetClipboardBackend(fake);
    }
    void TearDown() override
    {
        // The backend and the key states live outside the fixture and would otherwise carry over
        // into the next test.
        SetClipboardBackend(ClipboardBackend{});
        InputSystem::Get()->SetKeyDown(KEY_SHIFT, false);
        InputSystem::Get()->SetKeyDown(KEY_CTRL, false);
        UiTest::TearDown();
    }
    // A key with the modifiers held; whether the box consumed it.
    bool Key(i32 key, bool ctrl = false, bool shift = false)
    {
        // OnInput is given only the key here, so the modifiers are set in the InputSystem first.
        // They are released afterwards so that later typing does not run with Ctrl or Shift down.
        InputSystem::Get()->SetKeyDown(KEY_CTRL, ctrl);
        InputSystem::Get()->SetKeyDown(KEY_SHIFT, shift);
        UiInputArgs a;
        a.key = key;
        const bool consumed = m_edit->OnInput(SLOT_KEY_DOWN, a);
        InputSystem::Get()->SetKeyDown(KEY_CTRL, false);
        InputSystem::Get()->SetKeyDown(KEY_SHIFT, false);
        return consumed;
    }
    std::string Events()
    {
        // Frames run before the log is read so that events which are queued rather than handled at
        // once are in it. Several come back joined by ";", in the order they were heard.
        Frame();
        Frame();
        return Log();
    }
    EditWnd* m_edit = nullptr;
};

TEST_F(EditWndTest, WordJumpsAndDoubleClickSelectWords)
{
    ASSERT_TRUE(m_edit->SetEditText("ab  cd", 1));
    EXPECT_EQ(m_edit->GetCaret(), 0) << "a new text puts the caret at 0";
    m_edit->MoveCaret(5, false);
    // Ctrl+Left from inside "cd" goes to the word's first letter, at 4.
    EXPECT_TRUE(Key(0x25, true));
    EXPECT_EQ(m_edit->GetCaret(), 4);
    m_edit->MoveCaret(0, false);
    // Ctrl+Right from 0 passes "ab" and one blank only, so it stops at 3, on the second blank, and
    // not at 4 where "cd" begins.
    EXPECT_TRUE(Key(0x27, true));
    EXPECT_EQ(m_edit->GetCaret(), 3);
    // Shift+Right then Shift+Left from the same caret: nothing selected.
    EXPECT_TRUE(Key(0x27, false, true));
    // The end is exclusive: 3 to 4 is one character. A start of -1 means no selection.
    EXPECT_EQ(m_edit->GetSelStart(), 3);
    EXPECT_EQ(m_edit->GetSelEnd(), 4);
    EXPECT_TRUE(Key(0x25, false, true));
    EXPECT_EQ(m_edit->GetSelStart(), -1);
    // Selections are normalised: reversed pairs swap, positions before the text are its start.
    const i32 sels[][4] = {{4, 1, 1, 4}, {-20, 2, 0, 2}, {0, -20, -1, -1}, {2, 2, -1, -1}, {3, 99, 3, 6}, {9, -1, -1, -1}};
    // Each row holds the two arguments, then the expected start and end in a text of six
    // characters. In {3, 99} the end is cut to 6. As the second argument -1 means the end of the
    // text, unlike -20, which becomes 0: {9, -1} is 6 to 6 and so empty, where 0 would have
    // selected everything.
    for (const auto& c : sels) {
        m_edit->SetSel(c[0], c[1]);
        EXPECT_EQ(m_edit->GetSelStart(), c[2]) << c[0] << ", " << c[1];
        EXPECT_EQ(m_edit->GetSelEnd(), c[3]) << c[0] << ", " << c[1];
    }

    ASSERT_TRUE(m_edit->SetEditText("ab cd", 1));
    UiInputArgs click;
    click.x = 190; // on the last letter or past it: the same word
    m_edit->OnInput(SLOT_LDBLCLICK, click);
    EXPECT_EQ(m_edit->GetSelStart(), 3);
    EXPECT_EQ(m_edit->GetSelEnd(), 5);
    EXPECT_EQ(m_edit->GetCaret(), 5);
}

TEST_F(EditWndTest, TheLimitAndTheFilterSendTheirEvents)
{
    m_edit->SetTextLimit(5);
    for (char c : std::string("hello"))
        EXPECT_TRUE(m_edit->TypeChar(c));
    // Throws away the change events of the five letters, so that the next check sees only what the
    // sixth brings.
    Events();
    EXPECT_TRUE(m_edit->TypeChar('!'));
    EXPECT_STREQ(m_edit->GetEditText(), "hello");
    EXPECT_EQ(Events(), "limit") << "a sixth key: event 27 only";
    EXPECT_TRUE(m_edit->SetEditText("script", 1)) << "other sources pass the limit";
    EXPECT_STREQ(m_edit->GetEditText(), "script");
    Events();
    m_edit->SetForbiddenChars(" ");
    // Without lifting the limit of 5, the six characters of "script" could bring a limit event
    // instead of the filter's.
    m_edit->SetTextLimit(-1);
    m_edit->MoveCaret(6, false);
    EXPECT_TRUE(m_edit->TypeChar(' '));
    EXPECT_EQ(Events(), "invalid[ ]") << "no change event";
    EXPECT_STREQ(m_edit->GetEditText(), "script");
    {
        LogCapture log(LOG_ERROR);
        m_edit->SetTextLimit(-2);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "EditWnd::SetTextLimit error - invalid text limit (wndName=Edit, limit=-2)"));
        EXPECT_EQ(m_edit->GetTextLimit(), -1);
    }
    // A keyboard paste over a selection that would pass the limit: the selection goes.
    m_edit->SetTextLimit(8);
    // The selection is "cr". Without it four characters remain, and 4 + 6 pasted is 10, over the
    // limit of 8, so none of the paste goes in. The removal still counts as a change, hence both
    // events.
    m_edit->SetSel(1, 3);
    g_clipboard = "123456";
    EXPECT_TRUE(Key('V', true));
    EXPECT_STREQ(m_edit->GetEditText(), "sipt");
    EXPECT_EQ(m_edit->GetCaret(), 1);
    EXPECT_EQ(m_edit->GetSelStart(), -1);
    EXPECT_EQ(Events(), "change0;limit");
}

TEST_F(EditWndTest, KeysEditOrPassOn)
{
    ASSERT_TRUE(m_edit->SetEditText("abc", 1));
    Events();
    EXPECT_TRUE(Key(0x08)) << "Backspace at 0";
    EXPECT_EQ(Events(), "") << "deletes nothing";
    m_edit->MoveCaret(3, false);
    EXPECT_TRUE(Key(0x2E)) << "Delete at the end";
    EXPECT_STREQ(m_edit->GetEditText(), "abc");
    EXPECT_TRUE(Key(0x08));
    EXPECT_STREQ(m_edit->GetEditText(), "ab");
    EXPECT_EQ(Events(), "change0");
    // Enter, Tab, Escape, Up and Down are not consumed, which leaves them for whoever passed the
    // key in.
    for (i32 key : {13, 9, 27, 38, 40}) {
        EXPECT_FALSE(Key(key)) << key;
        EXPECT_STREQ(m_edit->GetEditText(), "ab") << key;
        EXPECT_EQ(m_edit->GetCaret(), 2) << key;
    }
    // Clipboard shortcuts.
    m_edit->SetSel(0, -1);
    // Ctrl+Insert copies and Shift+Insert pastes. The copy keeps the selection, which the Ctrl+X
    // below relies on.
    EXPECT_TRUE(Key(0x2D, true));
    EXPECT_EQ(g_clipboard, "ab");
    EXPECT_TRUE(Key(0x2D)) << "Insert alone is consumed";
    EXPECT_STREQ(m_edit->GetEditText(), "ab");
    EXPECT_TRUE(Key('X', true));
    EXPECT_STREQ(m_edit->GetEditText(), "");
    EXPECT_TRUE(Key(0x2D, false, true));
    EXPECT_STREQ(m_edit->GetEditText(), "ab");
    // The upper half of the code page is typed like any other character.
    ASSERT_TRUE(m_edit->SetEditText("", 1));
    std::string upper;
    // The counter is an int so that it can pass 0xFF and end the loop. Where char is signed these
    // values are negative, and a plain comparison with the blank would take them for control
    // characters.
    for (int c = 0x80; c <= 0xFF; ++c) {
        EXPECT_TRUE(m_edit->TypeChar(static_cast<char>(c)));
        upper += static_cast<char>(c);
    }
    EXPECT_EQ(std::string(m_edit->GetEditText()), upper);
    EXPECT_FALSE(m_edit->TypeChar('\x1F')) << "control characters are not typed";
}

TEST_F(EditWndTest, NoPathGrowsTheTextPast1024)
{
    g_clipboard.assign(2047, 'p');
    EXPECT_TRUE(m_edit->Paste(1));
    EXPECT_EQ(std::string(m_edit->GetEditText()).size(), 1024u) << "a script paste is cut";
    ASSERT_TRUE(m_edit->SetEditText("", 1));
    // Clears the events of the script paste and of the emptying, leaving only the keyboard
    // paste's.
    Events();
    EXPECT_TRUE(Key('V', true));
    EXPECT_EQ(std::string(m_edit->GetEditText()).size(), 0u) << "a keyboard paste past the limit is refused";
    EXPECT_EQ(Events(), "limit");
    EXPECT_TRUE(m_edit->SetEditText(std::string(1500, 's').c_str(), 1));
    EXPECT_EQ(std::string(m_edit->GetEditText()).size(), 1024u);
    m_edit->SetTextLimit(5000);
    m_edit->MoveCaret(1024, false);
    // The key is consumed even though the full text takes no more.
    EXPECT_TRUE(m_edit->TypeChar('x'));
    EXPECT_EQ(std::string(m_edit->GetEditText()).size(), 1024u) << "a larger limit still stops at 1024";
    EXPECT_LE(m_edit->GetCaret(), 1024);
    // A Cyrillic text through the clipboard and back.
    const char cyrillic[] = "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8";
    ASSERT_TRUE(m_edit->SetEditText(cyrillic, 1));
    m_edit->SetSel(0, -1);
    m_edit->Cut(1);
    EXPECT_STREQ(m_edit->GetEditText(), "");
    EXPECT_TRUE(m_edit->Paste(1));
    EXPECT_STREQ(m_edit->GetEditText(), cyrillic);
    // Nine bytes, without the terminator: the caret ends behind the pasted text.
    EXPECT_EQ(m_edit->GetCaret(), static_cast<i32>(sizeof(cyrillic) - 1));
}

} // namespace
} // namespace zel::test
