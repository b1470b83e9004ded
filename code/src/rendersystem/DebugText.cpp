/*
 * Draws fixed-pitch text by adding one quad per visible character to a QuadBatch. Init supplies
 * the fonts, batch and material, and SetFont caches the line height, advance and glyph sheet. The
 * print calls format into one shared buffer and add quads; SubmitPending then passes the collected
 * quads on with their sheet and blend state. Without a usable font the drawing calls do nothing.
 */
#include "rendersystem/DebugText.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "rendersystem/FontManager.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadCommandSink.h"
#include "rendersystem/TextBatcher.h"
#include "rendersystem/TextScreen.h"

namespace zel::rend {

DebugText& DebugText::Get()
{
    static DebugText s_text;
    return s_text;
}

bool DebugText::Init(FontManager* fonts, QuadBatch* batch, MaterialInst* material)
{
    Shutdown();
    m_fonts = fonts;
    m_batch = batch;
    m_material = material;
    if (!fonts)
        return false;
    FontDesc desc;
    desc.fontName = "Lucida Console";
    desc.style = FONT_STYLE_NORMAL;
    desc.creationType = FONT_CREATION_WINDOWS;
    desc.isMonospaced = true;
    desc.charset = 204;
    m_normal = fonts->ObtainFontHandle(desc, 8.0f, false);
    m_small = fonts->ObtainFontHandle(desc, 6.0f, false);
    desc.style = FONT_STYLE_BOLD;
    m_large = fonts->ObtainFontHandle(desc, 10.0f, false);
    SetFont(m_normal);
    // Only the normal font decides success; the small and large handles are not checked here.
    return m_current >= 0;
}

void DebugText::Shutdown()
{
    m_fonts = nullptr;
    m_batch = nullptr;
    m_material = nullptr;
    m_sheet = nullptr;
    m_normal = m_small = m_large = m_current = -1;
    m_lineHeight = m_advance = 0.0f;
}

const FontInternal* DebugText::CurrentFont() const
{
    const Font* font = m_fonts ? m_fonts->GetFont(m_current) : nullptr;
    return font ? font->fontInternal : nullptr;
}

void DebugText::SetFont(i32 handle)
{
    const Font* font = m_fonts ? m_fonts->GetFont(handle) : nullptr;
    if (!font || !font->fontInternal) {
        m_current = -1;
        return;
    }
    m_current = handle;
    // Font metrics are in virtual screen units and are scaled once here, so a change of screen
    // size needs another SetFont. On a screen twice VIRTUAL_SCREEN_HEIGHT high, a height of 10
    // becomes 20.
    m_lineHeight = m_fonts->GetFontSymbolHeight(handle) * GetTextScreenHeight() * (1.0f / VIRTUAL_SCREEN_HEIGHT);
    m_advance = m_fonts->GetFontSymbolAverageWidth(handle) * GetTextScreenWidth() * (1.0f / VIRTUAL_SCREEN_WIDTH);
    // The sheet that holds 'a' is used for the whole font when the quads are submitted.
    m_sheet = font->fontInternal->GetSymbolTexture('a');
    if (m_sheet && m_batch && m_batch->GetSink())
        m_batch->GetSink()->RecordSetSheet(m_material, m_sheet);
}

void DebugText::Printf(float x, float y, const char* format, ...)
{
    // A null format draws again what the buffer already holds. Text longer than the buffer is cut.
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_buffer, sizeof(m_buffer), format, args);
        va_end(args);
    }
    DrawString(x, y, true);
}

void DebugText::PrintfPlain(float x, float y, const char* format, ...)
{
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_buffer, sizeof(m_buffer), format, args);
        va_end(args);
    }
    DrawString(x, y, false);
}

void DebugText::DrawString(float x, float y, bool escapes)
{
    const FontInternal* font = CurrentFont();
    if (!font)
        return;
    const float y0 = std::floor(y) + 0.5f;
    const float y1 = y0 + m_lineHeight;
    u32 colour = textColour;
    for (const char* p = m_buffer; *p; ++p) {
        // A caret and a digit from 0 to 7 change the colour and take no width: in "A^3B" the B
        // sits one advance after A, in colour 3. "^9" is drawn as written, and "^^3" draws one
        // caret and then switches to colour 3.
        if (escapes && p[0] == '^' && p[1] != 0 && p[1] != '^' && p[1] - '0' >= 0 && p[1] - '0' <= 7) {
            colour = TEXT_COLOUR_TABLE[p[1] - '0'];
            ++p;
            continue;
        }
        if (*p != ' ')
            DrawGlyph(font, static_cast<u8>(*p), x, y0, y1, colour);
        x += m_advance;
    }
}

void DebugText::DrawCharCells(const u8* cells, float y, u32 count, u32 alpha)
{
    const FontInternal* font = CurrentFont();
    if (!cells || m_current < 0 || !font)
        return;
    const float y0 = std::floor(y) + 0.5f;
    const float y1 = y0 + m_lineHeight;
    float x = 0.0f;
    for (u32 i = 0; i < count; ++i) {
        // Each cell is a character byte and a colour byte, so cells must hold 2 * count bytes.
        // Only the low three colour bits count, and alpha replaces the table's top byte.
        const u8 ch = cells[i * 2];
        const u8 colourIndex = cells[i * 2 + 1];
        if (ch != ' ')
            DrawGlyph(font, ch, x, y0, y1, (TEXT_COLOUR_TABLE[colourIndex & 7] & 0x00FFFFFFu) | (alpha << 24));
        x += m_advance;
    }
}

void DebugText::DrawGlyph(const FontInternal* font, u8 ch, float x, float y0, float y1, u32 colour)
{
    if (!font || !font->HasSymbols() || !m_batch)
        return;
    const SymbolInfo& s = font->GetSymbol(ch);
    if (s.value == 0)
        return; // no symbol for this byte
    const float x0 = std::floor(x + std::min(s.a, 0.0f)) + 0.5f;
    const float x1 = x0 + std::max(s.a, 0.0f) + s.b + std::max(s.c, 0.0f);
    m_batch->AddQuad(x0, y0, x1, y1, s.tu0, s.tv0, s.tu1, s.tv1, colour);
}

void DebugText::SubmitPending()
{
    // Nothing was added since the last submit, so no blend or sheet commands are recorded either.
    if (!m_batch || m_batch->GetVertexCount() == m_batch->GetSubmittedMark())
        return;
    QuadCommandSink* sink = m_batch->GetSink();
    if (!sink || !m_material || !m_sheet) {
        m_batch->Submit(m_material); // nothing to draw them with: dropped from the run
        return;
    }
    // Pushed and popped around the submit, so the blend state of the surrounding drawing comes
    // back afterwards.
    sink->RecordPushBlend(2);
    sink->RecordSetSheet(m_material, m_sheet);
    m_batch->Submit(m_material);
    sink->RecordPopBlend();
}

} // namespace zel::rend
