// The pick list: a small on-screen menu for developer tools. A caller shows ';'-separated
// lines with a callback; the list is drawn at selector_leftOffset, selector_topOffset,
// highlights the line under the mouse, and a click (press and release on the same line)
// calls the callback with the line's index and text. Callers may mark lines through the
// marked bits. "selector_hide" hides it. Main thread only; one selector, named by Get.
//
//     Selector::Get()->ShowList(&OnPick, this, "one;two;three");
#pragma once

#include "kernel/Message.h"

namespace zel {

constexpr u32 SELECTOR_TEXT_SIZE = 2048;
constexpr u32 SELECTOR_MAX_LINES = 128;

class Selector final : public IMessageListener {
public:
    using Callback = void (*)(void* context, i32 index, const char* text);

    Selector();
    ~Selector() override;
    Selector(const Selector&) = delete;
    Selector& operator=(const Selector&) = delete;

    static Selector* Get();

    // Hides the list, then shows the lines of text (split at ';', CR and LF; empty pieces
    // form no line; at most 128 lines of the first 2047 characters).
    void ShowList(Callback callback, void* context, const char* text);
    void Hide();
    // Takes mouse messages 107, 108 and 109; true when the message was used.
    bool OnMessage(const KernelMessage& msg);
    void HandleMessage(const KernelMessage& msg) override { OnMessage(msg); }
    void Draw();

    u32 GetCount() const { return m_count; }
    const char* GetLine(u32 i) const { return i < m_count ? m_lines[i] : ""; }
    u32 GetLongest() const { return m_longest; }
    i32 GetHovered() const { return m_hovered; }
    i32 GetPressed() const { return m_pressed; }
    void SetMarked(u32 line, bool marked);
    bool IsMarked(u32 line) const;
    // The screen size in pixels and the character cell (tests; the game reads r_width,
    // r_height and the debug font).
    void SetMetrics(float charWidth, float charHeight)
    {
        m_charWidth = charWidth;
        m_charHeight = charHeight;
    }

private:
    bool LineAt(float x, float y, i32& line) const;
    void Metrics(float& cw, float& ch) const;

    i32 m_listenerId = -1;
    char m_text[SELECTOR_TEXT_SIZE] = {};
    u32 m_count = 0;
    const char* m_lines[SELECTOR_MAX_LINES] = {};
    u32 m_longest = 0;
    u32 m_marked[SELECTOR_MAX_LINES / 32] = {};
    i32 m_hovered = -1;
    i32 m_pressed = -1;
    Callback m_callback = nullptr;
    void* m_context = nullptr;
    float m_charWidth = 0.0f;
    float m_charHeight = 0.0f;
};

} // namespace zel
