/*
 * Shows a clickable list of text lines and reports the chosen one to a callback. ShowList copies
 * the text into a member buffer and cuts it in place, so the line pointers stay valid until the
 * next list. Mouse messages go through LineAt, which uses the same offsets and row height as Draw,
 * so the hit areas match the picture. A line count of zero is the hidden state, in which both
 * OnMessage and Draw return at once.
 */
#include "tools/Selector.h"

#include <cmath>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "tools/OnScreenDraw.h"

namespace zel {

CVar selector_leftOffset("selector_leftOffset", CVAR_FLOAT, "400", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar selector_topOffset("selector_topOffset", CVAR_FLOAT, "10", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar selector_substrateTrans("selector_substrateTrans", CVAR_FLOAT, "0.3", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar selector_baseColor("selector_baseColor", CVAR_COLOR, "0 0 0 200", CVAR_ARCHIVE | CVAR_NOSAVE);

namespace {

Selector* s_selector = nullptr;

constexpr u32 SELECTOR_MARK_COLOUR = 0xFFFF8054u;
constexpr u32 SELECTOR_HOVER_COLOUR = 0xFF305030u;

void SelectorCmd_Hide(const ConCmdArgs&)
{
    // The command stays registered after a selector is destroyed, so the pointer can be null here.
    if (s_selector)
        s_selector->Hide();
}

// Message 109 carries two floats on the 1024 x 768 screen; 107 and 108 the client
// position in pixels, x in the low and y in the high 16 bits.
void SelectorMousePosition(const KernelMessage& msg, float& x, float& y)
{
    if (msg.id == MSG_MOUSE_MOVE) {
        float vx = 0.0f, vy = 0.0f;
        // The parameters hold the bits of a float, so they are copied; a cast would convert the
        // integer's number instead.
        std::memcpy(&vx, &msg.param1, sizeof(vx));
        std::memcpy(&vy, &msg.param2, sizeof(vy));
        float w = 0.0f, h = 0.0f;
        onscreen::ScreenSize(w, h);
        x = vx * w / 1024.0f;
        y = vy * h / 768.0f;
        return;
    }
    onscreen::UnpackClientPosition(msg.param2, x, y);
}

} // namespace

Selector::Selector()
{
    // Gives each slot a valid pointer before the first ShowList.
    for (const char*& line : m_lines)
        line = m_text;
    s_selector = this;
    // Static, so a second selector does not register the command again.
    static bool registered = false;
    if (!registered) {
        ConCmdSystem::RegisterCommand("selector_hide", &SelectorCmd_Hide);
        registered = true;
    }
    if (Kernel* kernel = Kernel::Get()) {
        m_listenerId = kernel->RegisterListener(this);
        if (m_listenerId >= 0) {
            // Buttons too: the selector takes its clicks where the mouse moves it.
            kernel->Subscribe(m_listenerId, MSG_MOUSE_MOVE);
            kernel->Subscribe(m_listenerId, MSG_MOUSE_DOWN);
            kernel->Subscribe(m_listenerId, MSG_MOUSE_UP);
        }
    }
}

Selector::~Selector()
{
    // Unregistered first, so the kernel holds no pointer to this object once it is gone.
    if (m_listenerId >= 0)
        if (Kernel* kernel = Kernel::Get())
            kernel->UnregisterListener(m_listenerId);
    Hide();
    // A selector built later may have taken the slot, and its pointer must survive this one.
    if (s_selector == this)
        s_selector = nullptr;
}

Selector* Selector::Get()
{
    return s_selector;
}

void Selector::Hide()
{
    m_count = 0;
    m_longest = 0;
    m_callback = nullptr;
    m_context = nullptr;
    m_hovered = -1;
    m_pressed = -1;
    std::memset(m_marked, 0, sizeof(m_marked));
}

void Selector::ShowList(Callback callback, void* context, const char* text)
{
    // Hide also clears the marks, so SetMarked has to follow ShowList, not precede it. Null text
    // therefore just leaves the list hidden.
    Hide();
    if (!text)
        return;
    u32 length = 0;
    while (length < SELECTOR_TEXT_SIZE - 1 && text[length])
        ++length;
    std::memcpy(m_text, text, length);
    m_text[length] = 0;
    u32 start = 0;
    // The loop includes the terminating zero, which closes the last line. Empty pieces are skipped
    // because i equals start: "a;;bc" gives "a" and "bc" with a longest length of 2, and "\r\n"
    // adds no blank line.
    for (u32 i = 0; i <= length; ++i) {
        const char c = m_text[i];
        if (c != ';' && c != '\n' && c != '\r' && c != 0)
            continue;
        m_text[i] = 0;
        if (i > start && m_count < SELECTOR_MAX_LINES) {
            m_lines[m_count++] = m_text + start;
            if (i - start > m_longest)
                m_longest = i - start;
        }
        start = i + 1;
    }
    m_callback = callback;
    m_context = context;
}

void Selector::SetMarked(u32 line, bool marked)
{
    if (line >= SELECTOR_MAX_LINES)
        return;
    if (marked)
        m_marked[line / 32] |= 1u << (line % 32);
    else
        m_marked[line / 32] &= ~(1u << (line % 32));
}

bool Selector::IsMarked(u32 line) const
{
    return line < SELECTOR_MAX_LINES && (m_marked[line / 32] >> (line % 32)) & 1u;
}

void Selector::Metrics(float& cw, float& ch) const
{
    // A character size set on the selector wins only when both parts are positive.
    if (m_charWidth > 0.0f && m_charHeight > 0.0f) {
        cw = m_charWidth;
        ch = m_charHeight;
        return;
    }
    onscreen::CharSize(cw, ch);
}

bool Selector::LineAt(float x, float y, i32& line) const
{
    float cw = 0.0f, ch = 0.0f;
    Metrics(cw, ch);
    const float rh = ch + 2.0f;
    const float dx = x - selector_leftOffset.GetFloat();
    const float dy = y - selector_topOffset.GetFloat();
    // Written as a negated test so that a NaN coordinate also counts as outside.
    if (!(dx >= 0.0f && dx <= static_cast<float>(m_longest) * cw && dy > 0.0f && dy < static_cast<float>(m_count) * rh))
        return false;
    line = static_cast<i32>(std::floor(dy / rh));
    return line >= 0 && static_cast<u32>(line) < m_count;
}

bool Selector::OnMessage(const KernelMessage& msg)
{
    if (m_count == 0)
        return false;
    if (msg.id != MSG_MOUSE_DOWN && msg.id != MSG_MOUSE_UP && msg.id != MSG_MOUSE_MOVE)
        return false;
    // Cleared on each mouse message and set again only by a move over a line, so the highlight
    // goes when the pointer leaves.
    m_hovered = -1;
    float x = 0.0f, y = 0.0f;
    SelectorMousePosition(msg, x, y);
    i32 line = -1;
    if (!LineAt(x, y, line))
        return false;
    switch (msg.id) {
    case MSG_MOUSE_DOWN:
        m_pressed = line;
        return true;
    case MSG_MOUSE_UP: {
        // A click needs press and release on the same line; sliding to another one before letting
        // go chooses nothing.
        if (line != m_pressed || !m_callback)
            return false;
        // Reset before the callback, after which the members may already describe a new list.
        m_pressed = -1;
        // The callback may show another list (which replaces the text) or hide this one.
        char text[SELECTOR_TEXT_SIZE];
        // Fits, because ShowList keeps the whole text, and so each line, below SELECTOR_TEXT_SIZE.
        std::strcpy(text, m_lines[line]);
        m_callback(m_context, line, text);
        return true;
    }
    default:
        m_hovered = line;
        return true;
    }
}

void Selector::Draw()
{
    if (m_count == 0)
        return;
    float cw = 0.0f, ch = 0.0f;
    // Comes before Metrics because it may switch to the normal font, whose size is then measured.
    onscreen::Begin(selector_baseColor.GetUInt());
    Metrics(cw, ch);
    const float rh = ch + 2.0f;
    const float l = selector_leftOffset.GetFloat();
    const float t = selector_topOffset.GetFloat();
    const float right = l + static_cast<float>(m_longest) * cw;
    // Painted from back to front: backing, marks, hover, then text, so the lines stay readable
    // over the bars.
    onscreen::Rect(l - 5.0f, t - 3.0f, right + 5.0f, t + static_cast<float>(m_count) * rh + 3.0f, 0xFFFFFFFFu,
                   selector_substrateTrans.GetFloat());
    for (u32 i = 0; i < m_count; ++i)
        if (IsMarked(i))
            onscreen::Rect(l - 2.0f, t + static_cast<float>(i) * rh, right + 2.0f, t + static_cast<float>(i + 1) * rh,
                           SELECTOR_MARK_COLOUR, 0.5f);
    if (m_hovered >= 0 && static_cast<u32>(m_hovered) < m_count)
        onscreen::Rect(l - 2.0f, t + static_cast<float>(m_hovered) * rh, right + 2.0f,
                       t + static_cast<float>(m_hovered + 1) * rh, SELECTOR_HOVER_COLOUR, 0.5f);
    for (u32 i = 0; i < m_count; ++i)
        onscreen::Print(l, t + static_cast<float>(i) * rh, "%s", m_lines[i]);
    onscreen::End();
}

} // namespace zel
