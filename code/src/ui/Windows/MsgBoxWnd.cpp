/*
 * Shows a caption, a message and up to four answer buttons in a box that sizes itself to its
 * content, and reports the chosen button's code when it closes. Setup stores the texts and the
 * style, then a script override or RecalcLayot makes missing buttons, removes unwanted ones and
 * places everything. Button handles sit in an array indexed by return code, which ties creation,
 * layout and input together: a click or key on a button finds its slot, and the slot number is the
 * answer. SetCaption, SetMsg and SetProperty do not lay the box out, so RecalcLayot has to follow
 * them.
 */
#include "ui/windows/MsgBoxWnd.h"

#include <algorithm>
#include <cstdio>

#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Message.h"
#include "rendersystem/FontManager.h"
#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/windows/ButtonWnd.h"
#include "ui/windows/PropertyTable.h"

namespace zel {

namespace {

// Each id here also has a case in GetProperty, GetPropertyDefault and SetProperty. A new row needs
// all three, or its id falls through to the Wnd versions.
const WndPropertyRecord MSGBOX_PROPERTIES[] = {
    {MB_PROP_MIN_RECT, "minRect", 1},
    {MB_PROP_MAX_RECT, "maxRect", 1},
    {MB_PROP_STYLE, "mbStyle", 1},
    {MB_PROP_CAPTION_LAYER, "captionLayerIdx", 1},
    {MB_PROP_MSG_LAYER, "msgLayerIdx", 1},
    {MB_PROP_BG_LAYER, "bgLayerIdx", 1},
    {MB_PROP_EDGES, "edges", 1},
    {MB_PROP_SPACE_CAPTION_MSG, "spaceBwCaptionAndMsg", 1},
    {MB_PROP_SPACE_MSG_BTNS, "spaceBwMsgAndBtns", 1},
    {MB_PROP_SPACE_BTNS, "spaceBwBtns", 1},
    {MB_PROP_OK_PROTOTYPE, "okBtnPrototype", 1},
    {MB_PROP_YES_PROTOTYPE, "yesBtnPrototype", 1},
    {MB_PROP_NO_PROTOTYPE, "noBtnPrototype", 1},
    {MB_PROP_CANCEL_PROTOTYPE, "cancelBtnPrototype", 1},
};

zelUnk* CreateMsgBox() { return new MsgBoxWnd(); }

// Argument 0 is the script object itself, so the handlers' own arguments start at 1. The handlers
// test the result for null: setters then do nothing and getters push an empty value.
MsgBoxWnd* Self(IScriptCall& c) { return static_cast<MsgBoxWnd*>(c.GetObject(0, &MsgBoxWnd::s_classDesc)); }

// Handlers that push a result return 1, and those that push nothing return 0.
int MsgBox_Setup(IScriptCall& c)
{
    if (MsgBoxWnd* b = Self(c))
        b->Setup(c.GetString(1), c.GetString(2), c.GetInt(3));
    return 0;
}
// Calls the native layout directly and not RunLayout, so a script override of this method can use
// it without starting itself again.
int MsgBox_RecalcLayot(IScriptCall& c)
{
    if (MsgBoxWnd* b = Self(c))
        b->RecalcLayot();
    return 0;
}
int MsgBox_SetCaption(IScriptCall& c)
{
    if (MsgBoxWnd* b = Self(c))
        b->SetCaption(c.GetString(1));
    return 0;
}
int MsgBox_GetCaption(IScriptCall& c)
{
    MsgBoxWnd* b = Self(c);
    c.PushString(b ? b->GetCaption() : "");
    return 1;
}
int MsgBox_SetMsg(IScriptCall& c)
{
    if (MsgBoxWnd* b = Self(c))
        b->SetMsg(c.GetString(1));
    return 0;
}
int MsgBox_GetMsg(IScriptCall& c)
{
    MsgBoxWnd* b = Self(c);
    c.PushString(b ? b->GetMessage() : "");
    return 1;
}
int MsgBox_SetMsgBoxStyle(IScriptCall& c)
{
    if (MsgBoxWnd* b = Self(c))
        b->SetMsgBoxStyle(c.GetInt(1));
    return 0;
}
int MsgBox_GetMsgBoxStyle(IScriptCall& c)
{
    MsgBoxWnd* b = Self(c);
    c.PushInt(b ? b->GetMsgBoxStyle() : 0);
    return 1;
}
int MsgBox_HasMsgBoxStyle(IScriptCall& c)
{
    MsgBoxWnd* b = Self(c);
    c.PushBool(b && (b->GetMsgBoxStyle() & c.GetInt(1)) != 0);
    return 1;
}

// The table is handed to the class descriptor as a bare pointer with no length, so the all-null
// record has to stay last to mark its end.
const ScriptMethodRecord MSGBOX_METHODS[] = {
    {"Setup", &MsgBox_Setup, "void", "const char* caption, const char* msg, int mbStyle", "texts, style and layout"},
    {"RecalcLayot", &MsgBox_RecalcLayot, "void", "void", "makes the buttons and lays the box out"},
    {"SetCaption", &MsgBox_SetCaption, "void", "const char* caption", "the caption text"},
    {"GetCaption", &MsgBox_GetCaption, "const char*", "void", "the caption text"},
    {"SetMsg", &MsgBox_SetMsg, "void", "const char* msg", "the message text"},
    {"GetMsg", &MsgBox_GetMsg, "const char*", "void", "the message text"},
    {"SetMsgBoxStyle", &MsgBox_SetMsgBoxStyle, "void", "int mbStyle", "button set and default button"},
    {"GetMsgBoxStyle", &MsgBox_GetMsgBoxStyle, "int", "void", "the style"},
    {"HasMsgBoxStyle", &MsgBox_HasMsgBoxStyle, "bool", "int mbStyle", "any of the bits is set"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// InitFromPrototype compares descriptor addresses with this object to tell a plain message box
// from a derived class.
ClassDesc MsgBoxWnd::s_classDesc = {"MsgBoxWnd",       sizeof(MsgBoxWnd), &CreateMsgBox, &zelUnk::Destroy,
                                    &Wnd::s_classDesc, -1, -1, 0xFFFFFFFFu, MSGBOX_METHODS};

// Reduces the style to one button set and one default button, and leaves the other bits as they
// are. The first match in test order wins: a style with both MB_YES_NO and MB_YES_NO_CANCEL keeps
// MB_YES_NO, and a style of 0 becomes MB_OK with MB_DEFAULT_FIRST.
i32 NormaliseMsgBoxStyle(i32 style)
{
    // Clears both groups first, so that the chains below put back a single member of each.
    i32 out = style & ~(MB_OK | MB_YES_NO | MB_YES_NO_CANCEL | MB_DEFAULT_FIRST | MB_DEFAULT_SECOND | MB_DEFAULT_THIRD);
    if (style & MB_OK)
        out |= MB_OK;
    else if (style & MB_YES_NO)
        out |= MB_YES_NO;
    else if (style & MB_YES_NO_CANCEL)
        out |= MB_YES_NO_CANCEL;
    else
        out |= MB_OK;
    if (style & MB_DEFAULT_FIRST)
        out |= MB_DEFAULT_FIRST;
    else if (style & MB_DEFAULT_SECOND)
        out |= MB_DEFAULT_SECOND;
    else if (style & MB_DEFAULT_THIRD)
        out |= MB_DEFAULT_THIRD;
    else
        out |= MB_DEFAULT_FIRST;
    return out;
}

// Measures text with the layer's own font and format flags inside a w by h area. Without a layer
// it passes font -1 and no flags, and without a font manager both results stay 0, so callers can
// use them unchecked.
void MeasureLayerText(const TextLayer* layer, const char* text, float w, float h, float& outW, float& outH)
{
    outW = outH = 0.0f;
    rend::FontManager* fonts = rend::FontManager::Get();
    if (!fonts)
        return;
    rend::TextRect area;
    area.width = w;
    area.height = h;
    rend::TextRect bounds;
    fonts->MeasureText(bounds, text ? text : "", layer ? layer->GetFont() : -1, area,
                       layer ? static_cast<i32>(layer->GetTextFormatFlags()) : 0, &area, TEXT_DEFAULT_SPACING,
                       TEXT_DEFAULT_SPACING, TEXT_DEFAULT_SPACING);
    outW = bounds.width;
    outH = bounds.height;
}

MsgBoxWnd::MsgBoxWnd() { SetClassDesc(&s_classDesc); }

// A null caption is stored as an empty string, which LayoutElements treats as no caption. The box
// keeps its old size until the next layout.
void MsgBoxWnd::SetCaption(const char* caption)
{
    m_caption = caption ? caption : "";
    SetText(m_caption.c_str(), m_captionLayer, 0);
}

void MsgBoxWnd::SetMsg(const char* message)
{
    m_message = message ? message : "";
    SetText(m_message.c_str(), m_msgLayer, 0);
}

// The texts and the style go in before the layout, because the layout measures the texts and picks
// the buttons from the style.
void MsgBoxWnd::Setup(const char* caption, const char* message, i32 style)
{
    SetCaption(caption);
    SetMsg(message);
    SetMsgBoxStyle(style);
    RunLayout();
}

// Gives a script override the first chance; the native layout runs only when RunScriptOverride
// returns false. Setup and OnResetDevice both come through here, so an override replaces the
// layout in both cases.
void MsgBoxWnd::RunLayout()
{
    if (!RunScriptOverride(39 /* F_RecalcLayot */, nullptr, {}))
        RecalcLayot();
}

// Picks the answer for leaving the box without choosing a button: OK when the set is OK, No for
// Yes/No, and Cancel for the rest. The answer belongs to a button the set contains, so the
// receiver needs no extra code for Escape.
i32 MsgBoxWnd::GetEscapeCode() const
{
    if (m_mbStyle & MB_OK)
        return MB_RET_OK;
    if (m_mbStyle & MB_YES_NO)
        return MB_RET_NO;
    return MB_RET_CANCEL;
}

// The buttons must exist before the layout, since their sizes decide the row width and the box
// height.
void MsgBoxWnd::RecalcLayot()
{
    CreateButtons();
    LayoutElements();
}

// Brings the buttons in line with the style. Both helpers skip work already done, so a repeated
// call keeps existing buttons, and a change from Yes/No to OK adds one button and removes two.
void MsgBoxWnd::CreateButtons()
{
    // The comparisons below are exact, so a branch is taken only when the style holds one button
    // set alone.
    const i32 set = m_mbStyle & (MB_OK | MB_YES_NO | MB_YES_NO_CANCEL);
    i32 defaultButton = MB_RET_OK;
    if (set == MB_OK) {
        CreateButton(MB_RET_OK);
        DestroyButton(MB_RET_YES);
        DestroyButton(MB_RET_NO);
        DestroyButton(MB_RET_CANCEL);
    } else if (set == MB_YES_NO) {
        CreateButton(MB_RET_YES);
        CreateButton(MB_RET_NO);
        DestroyButton(MB_RET_OK);
        DestroyButton(MB_RET_CANCEL);
        // There is no third button here, so MB_DEFAULT_THIRD ends at Yes, as MB_DEFAULT_FIRST
        // does.
        defaultButton = (m_mbStyle & MB_DEFAULT_SECOND) ? MB_RET_NO : MB_RET_YES;
    } else if (set == MB_YES_NO_CANCEL) {
        CreateButton(MB_RET_YES);
        CreateButton(MB_RET_NO);
        CreateButton(MB_RET_CANCEL);
        DestroyButton(MB_RET_OK);
        defaultButton = (m_mbStyle & MB_DEFAULT_SECOND)  ? MB_RET_NO
                        : (m_mbStyle & MB_DEFAULT_THIRD) ? MB_RET_CANCEL
                                                         : MB_RET_YES;
    }
    UiManager* ui = UiManager::Get();
    // The default child is set by name, so this relies on the name CreateButton gave the button.
    // If the button could not be made, the previous default stays.
    if (Wnd* button = ui ? ui->GetWnd(m_buttons[defaultButton]) : nullptr)
        SetDefaultActivatableChild(button->GetName());
}

// The slot is cleared even when there is no UI manager, so that CreateButton can fill it again and
// CodeOfButton no longer matches the old handle.
void MsgBoxWnd::DestroyButton(i32 code)
{
    if (m_buttons[code] == UI_HANDLE_NONE)
        return;
    if (UiManager* ui = UiManager::Get())
        ui->RemoveUiObj(m_buttons[code]);
    m_buttons[code] = UI_HANDLE_NONE;
}

// Makes the button for one return code from its named prototype. The handle is stored only after
// the button has become a child, so each early exit leaves the slot as it was, and a later
// RecalcLayot tries an empty slot again.
void MsgBoxWnd::CreateButton(i32 code)
{
    UiManager* ui = UiManager::Get();
    // A filled slot means that the button already exists; going on would create a second one and
    // lose the first handle.
    if (!ui || m_buttons[code] != UI_HANDLE_NONE)
        return;
    Wnd* prototype = ui->GetWnd(ui->GetPrototypeByName(m_prototypes[code].CStr()));
    if (!prototype || !prototype->GetClassDesc()) {
        ZEL_LOG_ERROR("MsgBoxWnd: Cannot create button with retCode %d - invalid prototype", code);
        return;
    }
    // The new object takes the prototype's class, so a prototype of a class derived from the
    // button class gives a button of that derived class.
    const i32 handle = ui->CreateUiObj(prototype->GetClassDesc()->name, true, UI_HANDLE_NONE);
    Wnd* button = ui->GetWnd(handle);
    if (!button) {
        ZEL_LOG_ERROR("MsgBoxWnd: Cannot create button with retCode %d", code);
        ui->RemoveUiObj(handle);
        return;
    }
    // A failure here is only logged: the button is still named, added and kept.
    if (!button->InitFromPrototype(prototype))
        ZEL_LOG_ERROR("MsgBoxWnd: Errors while init button with retCode %d from prototype", code);
    char name[UI_NAME_LENGTH];
    // The name is built from the return code, so code 2 gives "MsgBtn_2", and codes do not clash
    // within one box.
    std::snprintf(name, sizeof(name), "MsgBtn_%d", code);
    button->SetName(name);
    char tableName[2 * UI_NAME_LENGTH + 2];
    // The box name goes in front because the buttons of every box share the same MsgBtn names. A
    // box named "Quit" registers "Quit_MsgBtn_2" for code 2.
    std::snprintf(tableName, sizeof(tableName), "%s_%s", GetName(), name);
    ui->RegisterNamedScriptTable(button, tableName);
    if (!AddChild(button, false, true)) {
        // A button outside the box would outlive it unseen: it goes at once.
        ZEL_LOG_ERROR("MsgBoxWnd: Cannot add button with retCode %d as child", code);
        ui->RemoveUiObj(handle);
        return;
    }
    m_buttons[code] = handle;
}

// Sizes the box from its content, centres it on the screen and stacks caption, message and button
// row from top to bottom. Example: edges of 10, a caption of 60x16, a message of 200x40, two 80x24
// buttons 8 apart, a caption gap of 6 and a button gap of 12. The row is 168 wide, W is 20 + 200 =
// 220 and H is 16 + 40 + 6 + 12 + 24 + 20 = 118.
void MsgBoxWnd::LayoutElements()
{
    UiManager* ui = UiManager::Get();
    Wnd* buttons[MB_BUTTON_COUNT] = {};
    float rowW = 0.0f;
    float buttonH = 0.0f;
    i32 count = 0;
    for (i32 c = 0; c < MB_BUTTON_COUNT; ++c) {
        // A slot without a live button stays null and takes no room in the row.
        buttons[c] = ui ? ui->GetWnd(m_buttons[c]) : nullptr;
        if (!buttons[c])
            continue;
        rowW += buttons[c]->GetRect().w;
        buttonH = std::max(buttonH, buttons[c]->GetRect().h);
        ++count;
    }
    // Gaps lie only between buttons: three buttons have two gaps, and one button has none.
    if (count > 1)
        rowW += m_spaceBtns * static_cast<float>(count - 1);
    const float left = m_edges[0];
    const float top = m_edges[1];
    const float right = m_edges[2];
    const float bottom = m_edges[3];
    const char* caption = GetCaption();
    const char* message = GetMessage();
    const bool hasCaption = caption && *caption;
    const bool hasMsg = message && *message;
    const float areaW = m_maxRect.w - left - right;
    // The maximum rectangle limits the area offered to the texts, after edges, button row and gap
    // are taken off. It does not cap the box, so a wide button row can still make the box wider.
    const float areaH = m_maxRect.h - top - bottom - buttonH - m_spaceMsgBtns;
    float msgW = 0.0f;
    float msgH = 0.0f;
    // The message is measured before the caption because the caption is offered only the height
    // that the message and the gap leave over.
    if (hasMsg)
        MeasureLayerText(static_cast<const TextLayer*>(FindLayer(LAYER_TEXT, m_msgLayer, m_currentAppearance)), message,
                         areaW, areaH, msgW, msgH);
    float capW = 0.0f;
    float capH = 0.0f;
    if (hasCaption)
        MeasureLayerText(static_cast<const TextLayer*>(FindLayer(LAYER_TEXT, m_captionLayer, m_currentAppearance)),
                         caption, areaW, areaH - (hasMsg ? m_spaceCaptionMsg + msgH : 0.0f), capW, capH);
    // The widest of the three rows decides the width, and the minimum rectangle can then only
    // widen it.
    float W = left + right + std::max({capW, msgW, rowW});
    if (m_minRect.w > W)
        W = m_minRect.w;
    // A gap counts only when there is something on both sides of it: without texts the button row
    // has no gap above it, and a lone caption or message has none between them.
    const float s = hasCaption || hasMsg ? m_spaceMsgBtns : 0.0f;
    const float e = hasCaption && hasMsg ? m_spaceCaptionMsg : 0.0f;
    const float H = capH + msgH + e + s + buttonH + top + bottom;
    if (m_bgLayer >= 0)
        SetLayerRect(UiRect{0.0f, 0.0f, W, H}, m_bgLayer, m_currentAppearance);
    SetRect(UiRect{(UI_SCREEN_WIDTH - W) / 2.0f, (UI_SCREEN_HEIGHT - H) / 2.0f, W, H});
    if (hasCaption)
        SetLayerRect(UiRect{(W - capW) / 2.0f, top, capW, capH}, m_captionLayer, 0);
    if (hasMsg)
        SetLayerRect(UiRect{(W - msgW) / 2.0f, top + (hasCaption ? m_spaceCaptionMsg + capH : 0.0f), msgW, msgH},
                     m_msgLayer, 0);
    // The row is centred as a whole. In the example above it starts at (220 - 168) / 2 = 26, and
    // the second button follows at 26 + 80 + 8 = 114.
    float x = (W - rowW) / 2.0f;
    // Buttons of different heights share this centre line. In the example it is 118 - 10 - 12 =
    // 96, so a button 24 high starts at 84 and one 20 high at 86.
    const float centre = H - bottom - buttonH / 2.0f;
    for (Wnd* b : buttons) {
        if (!b)
            continue;
        UiRect r = b->GetRect();
        r.x = x;
        b->SetRect(r);
        r.y = centre - r.h / 2.0f;
        b->SetRect(r);
        x += r.w + m_spaceBtns;
    }
}

i32 MsgBoxWnd::CodeOfButton(i32 handle) const
{
    // Empty slots also hold UI_HANDLE_NONE, so without this test an input with no target would
    // match the first missing button.
    if (handle == UI_HANDLE_NONE)
        return -1;
    for (i32 c = 0; c < MB_BUTTON_COUNT; ++c)
        if (m_buttons[c] == handle)
            return c;
    return -1;
}

// Removes the box and hands the answer to the UI manager, at most once per box. Without a UI
// manager nothing is marked, so a later call can still close the box.
void MsgBoxWnd::CloseWithCode(i32 code)
{
    UiManager* ui = UiManager::Get();
    if (m_closing || !ui)
        return;
    // Set before the removal, so that a second close arriving while the box is being removed sends
    // no second answer.
    m_closing = true;
    // The handle is copied first because the box may be gone after RemoveUiObj; from there on only
    // local values are used.
    const i32 self = GetUiHandle();
    ui->RemoveUiObj(self);
    // The answer goes straight to the UI manager's handling of the kernel message: a full
    // kernel queue must not lose it after the box is gone.
    KernelMessage answer;
    answer.id = MSG_MESSAGEBOX_ANSWER;
    answer.param1 = code;
    answer.param2 = self;
    ui->HandleMessage(answer);
}

// Turns input on a button into an answer. Each branch returns straight after CloseWithCode, since
// the box may no longer exist and neither members nor the base class may be used after it.
bool MsgBoxWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    switch (slot) {
    case SLOT_LBUTTON_UP:
        // A release that is not on one of the box's buttons goes on to the base class at the end.
        if (const i32 code = CodeOfButton(args.target); code >= 0) {
            CloseWithCode(code);
            return true;
        }
        break;
    case SLOT_KEY_DOWN: {
        // The base class sees the key first and its result is dropped. Both exits of this case
        // return, so the call at the end does not pass the same key on twice.
        Wnd::OnInput(slot, args);
        const i32 code = CodeOfButton(args.target);
        // Enter and Space need one of the buttons as the target, while Escape below works whatever
        // the target is.
        if ((args.key == UI_KEY_ENTER || args.key == UI_KEY_SPACE) && code >= 0) {
            CloseWithCode(code);
            return true;
        }
        if (args.key == UI_KEY_ESCAPE) {
            CloseWithCode(GetEscapeCode());
            return true;
        }
        return false;
    }
    case SLOT_JOY_KEY_DOWN: {
        Wnd::OnInput(slot, args);
        const i32 code = CodeOfButton(args.target);
        if (IsPadOkKey(args.key) && code >= 0) {
            CloseWithCode(code);
            return true;
        }
        // These pad keys act as Escape does on the keyboard and give the same answer.
        if (args.key == UI_KEY_PAD_B || args.key == UI_KEY_JOY3 || args.key == UI_KEY_JOY4) {
            CloseWithCode(GetEscapeCode());
            return true;
        }
        return false;
    }
    default: break;
    }
    return Wnd::OnInput(slot, args);
}

// A box on screen measures its texts and places its parts again after the base class has handled
// the reset. A box that is off screen keeps its old layout here.
void MsgBoxWnd::OnResetDevice()
{
    Wnd::OnResetDevice();
    if (IsOnScreen())
        RunLayout();
}

// Only the handles are forgotten here, with no RemoveUiObj for each button.
void MsgBoxWnd::Shutdown()
{
    // The buttons are children and go with the box.
    for (i32& h : m_buttons)
        h = UI_HANDLE_NONE;
    Wnd::Shutdown();
}

// Checks the prototype before the base class uses it, then checks the layer indices this box ended
// up with. A false result can therefore come after the base part has already been taken over.
bool MsgBoxWnd::InitFromPrototype(Wnd* prototype)
{
    MemoryTagScope tag("UI/MsgBoxWnd");
    if (!prototype) {
        ZEL_LOG_ERROR("MsgBoxWnd: Error init from prototype - invalid prototype (wndId=%d, wndName=%s )", GetUiHandle(),
                      GetName());
        return false;
    }
    if (!prototype->IsA(&s_classDesc)) {
        ZEL_LOG_ERROR("MsgBoxWnd: Error init from prototype - invalid class of prototype (wndId=%d, wndName=%s, "
                      "prototype class=%s",
                      GetUiHandle(), GetName(), prototype->GetClassDesc() ? prototype->GetClassDesc()->name : "");
        return false;
    }
    if (!Wnd::InitFromPrototype(prototype))
        return false;
    // The layer checks apply only to a prototype that is exactly a MsgBoxWnd. One of a derived
    // class is accepted without them.
    if (prototype->GetClassDesc() != &s_classDesc)
        return true;
    if (m_captionLayer < 0 || !GetLayer(LAYER_TEXT, m_captionLayer, 0)) {
        ZEL_LOG_ERROR("MsgBoxWnd: Error init from prototype - invalid m_captionLayerIdx");
        return false;
    }
    if (m_msgLayer < 0 || !GetLayer(LAYER_TEXT, m_msgLayer, 0)) {
        ZEL_LOG_ERROR("MsgBoxWnd: Error init from prototype - invalid m_msgLayerIdx");
        return false;
    }
    // The background is asked for as LAYER_DUMMY, while the two text layers above must be
    // LAYER_TEXT.
    if (m_bgLayer < 0 || !GetLayer(LAYER_DUMMY, m_bgLayer, 0)) {
        ZEL_LOG_ERROR("MsgBoxWnd: Error init from prototype - invalid m_bgLayerIdx");
        return false;
    }
    return true;
}

// Own ids come first, followed by those of the base class.
void MsgBoxWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(MSGBOX_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

const WndPropertyRecord* MsgBoxWnd::FindPropertyById(i32 id) const
{
    // The own table is searched first, so a record here hides a Wnd record with the same id.
    const WndPropertyRecord* r = FindPropertyRecord(MSGBOX_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* MsgBoxWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(MSGBOX_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

// Returns the stored values, which SetProperty has already scaled, and not the numbers that were
// originally passed in.
bool MsgBoxWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case MB_PROP_MIN_RECT: out.SetBounds(m_minRect.x, m_minRect.y, m_minRect.w, m_minRect.h); return true;
    case MB_PROP_MAX_RECT: out.SetBounds(m_maxRect.x, m_maxRect.y, m_maxRect.w, m_maxRect.h); return true;
    case MB_PROP_STYLE: out.SetInt(m_mbStyle); return true;
    case MB_PROP_CAPTION_LAYER: out.SetInt(m_captionLayer); return true;
    case MB_PROP_MSG_LAYER: out.SetInt(m_msgLayer); return true;
    case MB_PROP_BG_LAYER: out.SetInt(m_bgLayer); return true;
    case MB_PROP_EDGES: out.SetBounds(m_edges[0], m_edges[1], m_edges[2], m_edges[3]); return true;
    case MB_PROP_SPACE_CAPTION_MSG: out.SetFloat(m_spaceCaptionMsg); return true;
    case MB_PROP_SPACE_MSG_BTNS: out.SetFloat(m_spaceMsgBtns); return true;
    case MB_PROP_SPACE_BTNS: out.SetFloat(m_spaceBtns); return true;
    case MB_PROP_OK_PROTOTYPE:
    case MB_PROP_YES_PROTOTYPE:
    case MB_PROP_NO_PROTOTYPE:
    // The four prototype ids must be consecutive and in the order of the return codes, because
    // this offset indexes the same array that CreateButton reads by code.
    case MB_PROP_CANCEL_PROTOTYPE: out.SetString(m_prototypes[id - MB_PROP_OK_PROTOTYPE].CStr()); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool MsgBoxWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case MB_PROP_MIN_RECT:
    case MB_PROP_MAX_RECT:
    case MB_PROP_EDGES: out.SetBounds(0, 0, 0, 0); return true;
    case MB_PROP_STYLE: out.SetInt(0); return true;
    case MB_PROP_CAPTION_LAYER:
    case MB_PROP_MSG_LAYER:
    // A negative index fails the layer checks in InitFromPrototype, so these three have to be set
    // for a usable box.
    case MB_PROP_BG_LAYER: out.SetInt(-2); return true;
    case MB_PROP_SPACE_CAPTION_MSG:
    case MB_PROP_SPACE_MSG_BTNS:
    case MB_PROP_SPACE_BTNS: out.SetFloat(0.0f); return true;
    case MB_PROP_OK_PROTOTYPE:
    case MB_PROP_YES_PROTOTYPE:
    case MB_PROP_NO_PROTOTYPE:
    case MB_PROP_CANCEL_PROTOTYPE: out.SetString(""); return true;
    default: return Wnd::GetPropertyDefault(id, out);
    }
}

// Converts sizes from the reference resolution while storing them; horizontal values use sx and
// vertical ones sy. With sx = 2 and sy = 1.5, edges of 10, 4, 10, 4 are stored as 20, 6, 20, 6.
// Nothing is laid out here, so a change shows after the next RecalcLayot.
bool MsgBoxWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    const float sx = UiScaleX(refW);
    const float sy = UiScaleY(refH);
    switch (id) {
    case MB_PROP_MIN_RECT:
    case MB_PROP_MAX_RECT: {
        float b[4];
        value.ToBounds(b);
        (id == MB_PROP_MIN_RECT ? m_minRect : m_maxRect) = UiRect{b[0] * sx, b[1] * sy, b[2] * sx, b[3] * sy};
        return true;
    }
    case MB_PROP_STYLE: m_mbStyle = value.ToInt(); return true;
    case MB_PROP_CAPTION_LAYER: m_captionLayer = value.ToInt(); return true;
    case MB_PROP_MSG_LAYER: m_msgLayer = value.ToInt(); return true;
    case MB_PROP_BG_LAYER: m_bgLayer = value.ToInt(); return true;
    case MB_PROP_EDGES: {
        float b[4];
        value.ToBounds(b);
        m_edges[0] = b[0] * sx;
        m_edges[1] = b[1] * sy;
        m_edges[2] = b[2] * sx;
        m_edges[3] = b[3] * sy;
        return true;
    }
    case MB_PROP_SPACE_CAPTION_MSG: m_spaceCaptionMsg = value.ToFloat() * sy; return true;
    case MB_PROP_SPACE_MSG_BTNS: m_spaceMsgBtns = value.ToFloat() * sy; return true;
    // The button gap runs across the box and so scales with the width, unlike the two vertical
    // gaps above.
    case MB_PROP_SPACE_BTNS: m_spaceBtns = value.ToFloat() * sx; return true;
    case MB_PROP_OK_PROTOTYPE:
    case MB_PROP_YES_PROTOTYPE:
    case MB_PROP_NO_PROTOTYPE:
    case MB_PROP_CANCEL_PROTOTYPE:
        // A null string is stored as an empty name.
        m_prototypes[id - MB_PROP_OK_PROTOTYPE].Assign(value.ToString() ? value.ToString() : "");
        return true;
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
