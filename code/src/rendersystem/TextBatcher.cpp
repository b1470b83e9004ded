/*
 * Turns a string with inline markup into positioned lines and runs, measures the result and draws
 * it as textured quads. LayoutText fills a TextLayoutBuffer; MeasureLayout and DrawLayout then
 * read that buffer. Runs hold indexes into the text, not characters, so drawing needs the same
 * string and font that were laid out. Layout works in the units of the rectangles it is given, and
 * conversion to pixels happens only while drawing, using factors cached by UpdateScales. Init must
 * come before DrawLayout, which otherwise returns without drawing.
 */
#include "rendersystem/TextBatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rendersystem/FontInternal.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadCommandSink.h"
#include "rendersystem/TextScreen.h"
#include "rendersystem/Texture.h"

namespace zel::rend {

// Indexed by the digit after '^'; TextMarkupLength accepts only '0' to '7', which keeps the index
// in range. "^2" selects 0xFF00FF00.
const u32 TEXT_COLOUR_TABLE[8] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                  0xFF0000FF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFFFF};

namespace {

// Absorbs float rounding, so a word that exactly fills the box does not wrap and a line flush with
// the clip edge does not count as cut.
constexpr float EDGE_TOLERANCE = 0.001f;

// '#' is itself a control, which is what lets "##" place one plain '#'.
bool IsControl(char c) { return c == '@' || c == '^' || c == '|' || c == '#'; }

// Returns 0 to 15, or -1 for a character that is no hex digit; callers test the sign.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The colour of "@" and eight characters: hex digits up to the first that is none; white
// when the first is none.
u32 ParseMarkupColour(const char* p)
{
    if (HexDigit(p[0]) < 0)
        return 0xFFFFFFFFu;
    u32 value = 0;
    for (u32 i = 0; i < 8; ++i) {
        const int d = HexDigit(p[i]);
        if (d < 0)
            break;
        // Digits enter from the low end, so eight fill all 32 bits while "12" followed by a
        // non-digit gives just 0x12.
        value = value << 4 | static_cast<u32>(d);
    }
    return value;
}

// Rectangles that merely touch count as having no overlap. {0,0,10,10} and {6,0,10,10} give
// {6,0,4,10}.
TextRect Intersect(const TextRect& a, const TextRect& b)
{
    const float left = std::max(a.x, b.x);
    const float top = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width);
    const float bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top)
        return TextRect();
    return TextRect{left, top, right - left, bottom - top};
}

bool IsEmpty(const TextRect& r) { return r.width <= 0.0f || r.height <= 0.0f; }

// Compares the four edges rather than position and size, so the tolerance applies to the right and
// bottom edges directly.
bool SameEdges(const TextRect& a, const TextRect& b)
{
    return std::fabs(a.x - b.x) <= EDGE_TOLERANCE && std::fabs(a.y - b.y) <= EDGE_TOLERANCE &&
           std::fabs(a.x + a.width - b.x - b.width) <= EDGE_TOLERANCE &&
           std::fabs(a.y + a.height - b.y - b.height) <= EDGE_TOLERANCE;
}

// Width a character takes in the layout: its advance (0 without a symbol) plus the spacing.
float CharWidth(const FontInternal& font, u8 ch, float charSpacing, float wordSpacing)
{
    // A symbol whose value is 0 counts as missing. With charSpacing 1, an advance of 8 gives a
    // width of 9 and a missing symbol gives 1.
    const float advance = font.HasSymbols() && font.GetSymbol(ch).value != 0 ? font.GetSymbol(ch).advance : 0.0f;
    return advance + (ch == ' ' ? wordSpacing : charSpacing);
}

// The running state of one layout pass.
struct LayoutCursor {
    // Points into the buffer being filled; set by openLine.
    TextLine* line = nullptr;
    bool lineOpen = false;
    TextRun* run = nullptr; // the open run, if any
    u32 colour = 0;
    float lineTop = 0.0f;
    // Relative to the start of the line: the left edge of the format rectangle is not included.
    float pen = 0.0f;       // start of the last placed character
    float lastWidth = 0.0f; // its width
    float endPen = 0.0f;    // pen after the last character
    // Leaves out trailing blanks, so it serves as the line width when wrapping.
    float nonBlankEndPen = 0.0f;
    // Starts true so that the first non-blank character of a line begins a word.
    bool previousBlank = true;
    // Counted only when wrapping; a line may be broken only from its second word on.
    u32 wordCount = 0;
    // Text index to which the pass rewinds when the current word moves to the next line.
    u32 wordStart = 0;
    // Colour in force at wordStart, restored on a rewind because markup inside the word is then
    // read again.
    u32 wordColour = 0;
    // End of the text before the current word, without the blanks between; it becomes the line
    // width if that word moves down.
    float previousWordEnd = 0.0f;
    i32 gaps = 0; // blanks since the open run started
};

// Both ends are inclusive; a range with first greater than last gives 0.
i32 CountBlanks(const char* text, i32 first, i32 last)
{
    i32 n = 0;
    for (i32 i = first; i <= last; ++i)
        n += text[i] == ' ';
    return n;
}

} // namespace

// Returns how many characters the control at pos takes up, or 0 if the character there is ordinary
// text.
u32 TextMarkupLength(const char* text, u32 pos, u32 length, bool singleLine)
{
    // A control character in last place is ordinary text, which also keeps the read of text[pos +
    // 1] within the string.
    if (pos + 1 >= length || !IsControl(text[pos]))
        return 0;
    const char next = text[pos + 1];
    switch (text[pos]) {
    case '@':
        // Only the number of following characters is checked, not that they are hex digits. With
        // pos 0 and length 9 the result is 9; with length 8 it is 0 and the '@' is placed as text.
        return length - pos - 1 >= 8 ? 9 : 0;
    case '^':
        return next >= '0' && next <= '7' ? 2 : 0;
    case '|':
        // On a single line '|' is no break and is placed like any other character.
        return singleLine ? 0 : 1;
    default: // '#'
        // Just the '#' is skipped, so "#|" places a plain '|', while "#a" places both characters.
        return IsControl(next) ? 1 : 0;
    }
}

// Reduces the flags to one horizontal and one vertical choice, so later code can test single bits.
// The first match in list order wins: TEXT_CENTER with TEXT_RIGHT gives TEXT_CENTER. With none
// set, the result is left and top.
i32 TextBatcher::NormalizeFlags(i32 flags)
{
    i32 horizontal = TEXT_LEFT;
    for (i32 bit : {TEXT_LEFT, TEXT_CENTER, TEXT_RIGHT, TEXT_JUSTIFY}) {
        if (flags & bit) {
            horizontal = bit;
            break;
        }
    }
    i32 vertical = TEXT_TOP;
    for (i32 bit : {TEXT_TOP, TEXT_VCENTER, TEXT_BOTTOM}) {
        if (flags & bit) {
            vertical = bit;
            break;
        }
    }
    i32 rest = flags & (TEXT_SINGLE_LINE | TEXT_WORD_WRAP | TEXT_NO_CLIP | TEXT_NO_MARKUP);
    // Word wrap overrides both flags, so '|' still breaks lines and clipping stays on.
    if (rest & TEXT_WORD_WRAP)
        rest &= ~(TEXT_SINGLE_LINE | TEXT_NO_CLIP);
    return horizontal | vertical | rest;
}

// Shuts down first so that a repeated call gives back the earlier layout buffer and sheet
// reference. The batch and material are only pointed to; Shutdown drops them without releasing
// them.
bool TextBatcher::Init(QuadBatch* batch, MaterialInst* material)
{
    Shutdown();
    m_batch = batch;
    m_material = material;
    m_layout = TextLayoutBuffer::CreateExact(TextLayoutBuffer::SHARED_LINES, TextLayoutBuffer::SHARED_RUNS);
    UpdateScales();
    m_initialised = true;
    return true;
}

void TextBatcher::Shutdown()
{
    // Makes a call before Init, or a second call in a row, do nothing.
    if (!m_initialised)
        return;
    TextLayoutBuffer::Destroy(m_layout);
    m_layout = nullptr;
    if (m_sheet)
        m_sheet->Release();
    m_sheet = nullptr;
    m_material = nullptr;
    m_batch = nullptr;
    m_initialised = false;
}

// The factors are cached, so this has to run again after the text screen changes size. A screen
// twice as wide as the virtual one gives m_toPixelsX 2 and m_toVirtualX 0.5.
void TextBatcher::UpdateScales()
{
    if (m_screenPixels) {
        m_toVirtualX = m_toVirtualY = m_toPixelsX = m_toPixelsY = 1.0f;
        return;
    }
    const float w = GetTextScreenWidth();
    const float h = GetTextScreenHeight();
    m_toVirtualX = VIRTUAL_SCREEN_WIDTH / w;
    m_toVirtualY = VIRTUAL_SCREEN_HEIGHT / h;
    m_toPixelsX = w / VIRTUAL_SCREEN_WIDTH;
    m_toPixelsY = h / VIRTUAL_SCREEN_HEIGHT;
}

void TextBatcher::SetScreenPixels(bool on)
{
    m_screenPixels = on;
    UpdateScales();
}

// Works in passes whose order matters: line breaking fixes widths, justification changes them,
// alignment needs the final widths, and clipping needs the final positions. Line positions end up
// absolute, while run positions stay relative to their line.
void TextBatcher::LayoutText(const char* text, const FontInternal* font, const TextRect& formatRect,
                             const TextRect* clipRect, u32 colour, i32 flags, float charSpacing, float wordSpacing,
                             float lineSpacing, TextLayoutBuffer& buffer) const
{
    buffer.Clear();
    // The buffer has already been cleared, so these inputs leave a layout with no lines. The
    // rectangle is rejected only when width and height are both zero.
    if (!text || !*text || (formatRect.width == 0.0f && formatRect.height == 0.0f) || !font)
        return;
    flags = NormalizeFlags(flags);
    const bool markup = (flags & TEXT_NO_MARKUP) == 0;
    const bool wrap = (flags & TEXT_WORD_WRAP) != 0;
    const u32 length = static_cast<u32>(std::strlen(text));
    const float lineHeight = font->GetSymbolHeight() + lineSpacing;
    const float blankAdvance = font->HasSymbols() ? font->GetSymbol(' ').advance : 0.0f;
    const float left = formatRect.x;
    const float right = formatRect.x + formatRect.width;

    LayoutCursor c;
    c.colour = colour;
    // Returns false when the buffer has no line left; the caller then stops and keeps the lines
    // closed so far. The colour is left alone, so it carries over from line to line.
    auto openLine = [&](bool first) -> bool {
        if (buffer.usedLines >= buffer.GetLineCapacity())
            return false;
        c.line = &buffer.GetLine(buffer.usedLines++);
        c.line->Reset();
        if (!first)
            c.lineTop += lineHeight;
        c.lineOpen = true;
        c.run = nullptr;
        c.pen = c.lastWidth = c.endPen = c.nonBlankEndPen = 0.0f;
        c.previousBlank = true;
        c.wordCount = 0;
        return true;
    };
    // The x and y stored here are provisional, as alignment replaces them. lineBreak is true for
    // '|' and the end of the text, false for a wrap, and justification relies on that difference.
    auto closeLine = [&](bool lineBreak, float width) {
        c.line->x = formatRect.x;
        c.line->y = c.lineTop;
        c.line->height = lineHeight;
        c.line->width = width;
        c.line->spaceWidth = blankAdvance + wordSpacing;
        c.line->lineBreak = lineBreak;
        c.lineOpen = false;
        c.run = nullptr;
    };

    openLine(true);
    u32 pos = 0;
    bool stopped = false;
    while (pos < length) {
        // Markup: a recognised control ends the run and takes no room.
        const u32 markupLength =
            markup ? TextMarkupLength(text, pos, length, (flags & TEXT_SINGLE_LINE) != 0) : 0;
        if (markupLength > 0) {
            const char control = text[pos];
            if (control == '@') {
                // Closing the run makes the next placed character open a new one, since a run has
                // a single colour. The pen stays put, so the text continues without a gap.
                c.run = nullptr;
                c.colour = ParseMarkupColour(text + pos + 1);
                pos += 9;
                continue;
            }
            if (control == '^') {
                c.run = nullptr;
                c.colour = TEXT_COLOUR_TABLE[text[pos + 1] - '0'];
                pos += 2;
                continue;
            }
            if (control == '|') {
                closeLine(true, wrap ? c.nonBlankEndPen : c.endPen);
                ++pos;
                if (!openLine(false)) {
                    stopped = true;
                    break;
                }
                continue;
            }
            if (control == '#') {
                // A run is an unbroken index range that is drawn straight from the text, so the
                // run must end here to keep the '#' out of it.
                c.run = nullptr;
                ++pos; // the escaped character is placed below as an ordinary one
            }
        }

        const u8 ch = static_cast<u8>(text[pos]);
        const bool blank = ch == ' ';
        const float width = CharWidth(*font, ch, charSpacing, wordSpacing);
        // Markup leaves previousBlank alone, so a colour change inside a word does not start a new
        // word.
        if (wrap && !blank && c.previousBlank) {
            ++c.wordCount;
            c.wordStart = pos;
            c.wordColour = c.colour;
            c.previousWordEnd = c.nonBlankEndPen;
        }
        const float pen = c.pen + c.lastWidth;
        // The first word of a line is never moved, even when it is too wide; otherwise the rewind
        // would repeat forever. With left 0, right 100, pen 96 and width 8, the box ends at 104
        // and the word moves down.
        if (wrap && !blank && c.wordCount >= 2) {
            const float boxLeft = left + pen;
            const float boxRight = boxLeft + width;
            if (boxLeft < left - EDGE_TOLERANCE || boxRight > right + EDGE_TOLERANCE) {
                // The line ends before the current word, which starts the next line.
                const i32 wordStart = static_cast<i32>(c.wordStart);
                TextLine& line = *c.line;
                u32 kept = 0;
                // Takes the current word back out of the line: runs that start in it are dropped
                // and a run that reaches into it is shortened. With wordStart 6, a run over 0 to 8
                // becomes 0 to 5.
                for (u32 r = 0; r < line.usedRuns; ++r) {
                    TextRun& run = line.GetRun(r);
                    if (run.first >= wordStart)
                        continue;
                    if (run.last >= wordStart) {
                        run.last = run.lastVisible = wordStart - 1;
                        run.gapCount = CountBlanks(text, run.first, run.last);
                    }
                    if (kept != r)
                        line.GetRun(kept) = run;
                    ++kept;
                }
                for (u32 r = kept; r < line.usedRuns; ++r)
                    line.GetRun(r) = TextRun();
                line.usedRuns = kept;
                closeLine(false, c.previousWordEnd);
                if (!openLine(false)) {
                    stopped = true;
                    break;
                }
                pos = c.wordStart;
                c.colour = c.wordColour;
                continue;
            }
        }
        if (!c.run) {
            // The run pointer stays null and the pen does not move, so the following characters
            // are passed over too until another line opens.
            if (c.line->usedRuns >= c.line->GetRunCapacity()) {
                ++pos; // no run left on this line: the character is passed over
                continue;
            }
            c.run = &c.line->GetRun(c.line->usedRuns++);
            *c.run = TextRun();
            // The visible range starts out as the whole run; clipping may narrow it later.
            c.run->first = c.run->firstVisible = static_cast<i32>(pos);
            c.run->x = c.run->visibleX = pen;
            c.run->colour = c.colour;
            c.gaps = 0;
        }
        if (blank)
            ++c.gaps;
        c.run->last = c.run->lastVisible = static_cast<i32>(pos);
        c.run->gapCount = c.gaps;
        c.pen = pen;
        c.lastWidth = width;
        c.endPen = pen + width;
        if (!blank)
            c.nonBlankEndPen = pen + width;
        c.previousBlank = blank;
        ++pos;
    }
    // When the buffer ran out of lines, the last line was already closed before openLine failed.
    if (!stopped && c.lineOpen)
        closeLine(true, wrap ? c.nonBlankEndPen : c.endPen);

    if (flags & TEXT_JUSTIFY) {
        for (u32 l = 0; l < buffer.usedLines; ++l) {
            TextLine& line = buffer.GetLine(l);
            // Lines ended by '|' or by the end of the text keep their natural spacing.
            if (line.lineBreak)
                continue;
            i32 gaps = 0;
            for (u32 r = 0; r < line.usedRuns; ++r)
                gaps += line.GetRun(r).gapCount;
            // Also keeps the division below from dividing by zero.
            if (gaps <= 0)
                continue;
            // The missing width is shared equally among the blanks. A line of width 80 in a box of
            // 100 with 4 blanks gets 5 more per blank, and its recorded width becomes 100.
            const float extra = (formatRect.width - line.width) / static_cast<float>(gaps);
            line.spaceWidth = blankAdvance + extra + wordSpacing;
            line.width += static_cast<float>(gaps) * extra;
            i32 before = 0;
            for (u32 r = 0; r < line.usedRuns; ++r) {
                TextRun& run = line.GetRun(r);
                // Only the blanks in earlier runs shift this run; its own blanks widen through
                // spaceWidth. After two earlier blanks with extra 5, it moves by 10.
                run.x += extra * static_cast<float>(before);
                run.visibleX += extra * static_cast<float>(before);
                before += run.gapCount;
            }
        }
    }

    // Alignment.
    if (buffer.usedLines > 0) {
        // closeLine gives each line the same height, so the first one stands for all. Three lines
        // of 20 in a box of height 100 make a block of 60, which starts 20 down when centred and
        // 40 down at the bottom.
        const float h0 = buffer.GetLine(0).height;
        const float block = static_cast<float>(buffer.usedLines) * h0;
        for (u32 l = 0; l < buffer.usedLines; ++l) {
            TextLine& line = buffer.GetLine(l);
            // Justified text takes the last branch and starts at the left edge.
            if (flags & TEXT_CENTER)
                line.x = formatRect.x + (formatRect.width - line.width) * 0.5f;
            else if (flags & TEXT_RIGHT)
                line.x = formatRect.x + formatRect.width - line.width;
            else
                line.x = formatRect.x;
            const float i = static_cast<float>(l);
            if (flags & TEXT_VCENTER)
                line.y = formatRect.y + (formatRect.height - block) * 0.5f + i * h0;
            else if (flags & TEXT_BOTTOM)
                line.y = formatRect.y + formatRect.height - block + i * h0;
            else
                line.y = formatRect.y + i * h0;
        }
    }

    // Clipping.
    const bool clip = (flags & TEXT_NO_CLIP) == 0;
    if (clip) {
        // A clip rectangle can only narrow the format rectangle, never extend it.
        const TextRect clipBox = clipRect ? Intersect(formatRect, *clipRect) : formatRect;
        for (u32 l = 0; l < buffer.usedLines; ++l) {
            TextLine& line = buffer.GetLine(l);
            const TextRect box{line.x, line.y, line.width, line.height};
            const TextRect in = Intersect(box, clipBox);
            if (SameEdges(in, box))
                continue;
            if (IsEmpty(in)) {
                line.clipped = true;
                continue;
            }
            // These are the amounts cut off, not positions. A line from 95 to 115 in a box that
            // ends at 110 gets clipBottom 5.
            line.clipTop = std::max(in.y - box.y, 0.0f);
            line.clipBottom = std::max(box.y + box.height - (in.y + in.height), 0.0f);
            // A line cut only at the top or bottom keeps its runs whole.
            if (!(in.x > box.x || in.x + in.width < box.x + box.width))
                continue;
            for (u32 r = 0; r < line.usedRuns; ++r) {
                TextRun& run = line.GetRun(r);
                // The run counts as hidden until a visible character turns up; the first one
                // clears the flag and fixes the start of the visible range.
                run.clipped = true;
                float pen = run.x;
                for (i32 i = run.first; i <= run.last; ++i) {
                    const u8 ch = static_cast<u8>(text[i]);
                    // Blanks use the line's spaceWidth so that the extra from justification is
                    // included, as it is when drawing.
                    const float w = ch == ' ' ? line.spaceWidth : CharWidth(*font, ch, charSpacing, wordSpacing);
                    const TextRect charBox{line.x + pen, line.y, w, line.height};
                    // Advances before the visibility test, because hidden characters still take up
                    // room.
                    pen += w;
                    const TextRect cut = Intersect(charBox, clipBox);
                    float cutLeft = 0.0f, cutRight = 0.0f;
                    if (!SameEdges(cut, charBox)) {
                        if (IsEmpty(cut))
                            continue; // hidden
                        cutLeft = std::max(cut.x - charBox.x, 0.0f);
                        cutRight = std::max(charBox.x + charBox.width - (cut.x + cut.width), 0.0f);
                    }
                    if (run.clipped) {
                        run.clipped = false;
                        run.firstVisible = i;
                        // The pen has already moved past this character, so its width is taken off
                        // again.
                        run.visibleX = pen - w;
                        run.clipLeft = cutLeft;
                    }
                    // Overwritten by each visible character, so the values of the last one remain.
                    run.lastVisible = i;
                    run.clipRight = cutRight;
                }
            }
        }
    }
    // MeasureLayout limits its bounds to this rectangle. With TEXT_NO_CLIP the clip rectangle is
    // ignored here as well.
    buffer.rect = clip && clipRect ? *clipRect : formatRect;
    // Kept because DrawLayout rebuilds the advances itself; word spacing is already contained in
    // each line's spaceWidth.
    buffer.charSpacing = charSpacing;
}

// Joins the boxes of all lines, including those marked as clipped, and then cuts the result to the
// buffer's rectangle. Lines spanning 10 to 60 and 0 to 80 give 0 to 80 before the cut.
void TextBatcher::MeasureLayout(TextRect& bounds, const TextLayoutBuffer& buffer) const
{
    bounds = TextRect();
    if (buffer.usedLines == 0)
        return;
    float l = 0, t = 0, r = 0, b = 0;
    for (u32 i = 0; i < buffer.usedLines; ++i) {
        const TextLine& line = buffer.GetLine(i);
        if (i == 0 || line.x < l)
            l = line.x;
        if (i == 0 || line.y < t)
            t = line.y;
        if (i == 0 || line.x + line.width > r)
            r = line.x + line.width;
        if (i == 0 || line.y + line.height > b)
            b = line.y + line.height;
    }
    bounds = Intersect(TextRect{l, t, r - l, b - t}, buffer.rect);
}

void TextBatcher::BindSheet(Texture* sheet)
{
    if (FontSheet::SameImage(sheet, m_sheet))
        return;
    // Quads already queued belong to the old sheet, so they must go out before the sheet changes.
    if (m_batch)
        m_batch->Submit(m_material);
    if (m_sheet)
        m_sheet->Release();
    m_sheet = sheet;
    // The batcher holds one reference to the current sheet, given back at the next change or in
    // Shutdown.
    m_sheet->AddRef();
    if (m_batch && m_batch->GetSink())
        m_batch->GetSink()->RecordSetSheet(m_material, sheet);
}

void TextBatcher::DrawLayout(const char* text, const FontInternal* font, const TextLayoutBuffer& buffer)
{
    if (!m_initialised || !font || !text || !*text || buffer.usedLines == 0 || !font->HasSymbols())
        return;
    const i32 length = static_cast<i32>(std::strlen(text));
    // All runs are checked before anything is recorded, so a mismatch draws nothing and leaves no
    // blend mode pushed. Only index ranges are tested; passing the right text remains up to the
    // caller.
    for (u32 l = 0; l < buffer.usedLines; ++l) {
        const TextLine& line = buffer.GetLine(l);
        for (u32 r = 0; r < line.usedRuns; ++r) {
            const TextRun& run = line.GetRun(r);
            if (run.firstVisible < 0 || run.firstVisible >= length || run.lastVisible < 0 ||
                run.lastVisible >= length)
                return; // laid out from another text
        }
    }
    QuadCommandSink* sink = m_batch ? m_batch->GetSink() : nullptr;
    if (sink)
        sink->RecordPushBlend(m_blendMode);
    m_drawing = true;
    const float h = font->GetSymbolHeight();
    for (u32 l = 0; l < buffer.usedLines; ++l) {
        const TextLine& line = buffer.GetLine(l);
        if (line.clipped || line.usedRuns == 0)
            continue;
        for (u32 r = 0; r < line.usedRuns; ++r) {
            const TextRun& run = line.GetRun(r);
            if (run.clipped || run.firstVisible > run.lastVisible)
                continue;
            float pen = line.x + run.visibleX;
            // Holds the width of the previous character, added to the pen only when the next one
            // is reached; it is zero at the start of a run.
            float advance = 0.0f;
            for (i32 i = run.firstVisible; i <= run.lastVisible; ++i) {
                const u8 ch = static_cast<u8>(text[i]);
                if (ch == ' ') {
                    pen += advance;
                    advance = line.spaceWidth;
                    continue;
                }
                const SymbolInfo& s = font->GetSymbol(ch);
                Texture* sheet = font->GetSymbolTexture(ch);
                if (s.value == 0 || !sheet)
                    continue;
                pen += advance;
                advance = s.advance + buffer.charSpacing;
                // A negative s.va moves the left edge to before the pen, while a positive one
                // widens the quad instead. With va -2, vb 10 and vc 1, the quad starts at pen - 2
                // and is 11 wide.
                float x0 = pen + std::min(s.va, 0.0f);
                const float w = std::max(s.va, 0.0f) + s.vb + std::max(s.vc, 0.0f);
                float x1 = x0 + w;
                float y0 = line.y;
                float y1 = y0 + h;
                float tu0 = s.tu0, tv0 = s.tv0, tu1 = s.tu1, tv1 = s.tv1;
                const float du = s.tu1 - s.tu0;
                const float dv = s.tv1 - s.tv0;
                if (w > 0.0f && i == run.firstVisible && run.clipLeft != 0.0f) {
                    // clipLeft counts from the pen, not from x0, hence the max. The texture edge
                    // moves in proportion: cutting 4 off a width of 10 moves tu0 by 0.4 of du.
                    const float newLeft = std::max(pen + run.clipLeft, x0);
                    tu0 += du * (newLeft - x0) / w;
                    x0 = newLeft;
                }
                if (w > 0.0f && i == run.lastVisible && run.clipRight != 0.0f) {
                    // advance already belongs to this character, so pen + advance is the right
                    // edge of the box that clipRight was measured from.
                    const float newRight = std::min(pen + advance - run.clipRight, x1);
                    tu1 -= du * (x1 - newRight) / w;
                    x1 = newRight;
                }
                if (h > 0.0f && line.clipTop != 0.0f) {
                    y0 += line.clipTop;
                    tv0 += dv * line.clipTop / h;
                }
                if (h > 0.0f && line.clipBottom != 0.0f) {
                    y1 -= line.clipBottom;
                    tv1 -= dv * line.clipBottom / h;
                }
                // Nothing is left after the cuts. The pen and advance are already updated, so
                // later characters keep their places.
                if (x1 <= x0 || y1 <= y0)
                    continue;
                // The top left corner snaps to a whole pixel plus a half, and the far corner is
                // offset from it so that rounding does not change the size. At scale 1, x0 10.7
                // with width 8 gives 10.5 and 18.5.
                const float X0 = std::trunc(x0 * m_toPixelsX) + 0.5f;
                const float Y0 = std::trunc(y0 * m_toPixelsY) + 0.5f;
                const float X1 = X0 + (x1 - x0) * m_toPixelsX;
                const float Y1 = Y0 + (y1 - y0) * m_toPixelsY;
                // Must come before AddQuad, since a sheet change submits what is queued and this
                // quad belongs to the new sheet.
                BindSheet(sheet);
                if (m_batch)
                    m_batch->AddQuad(X0, Y0, X1, Y1, tu0, tv0, tu1, tv1, run.colour);
            }
        }
    }
    // Sends the remaining quads before the blend mode is popped, so they are still drawn with it.
    if (m_batch)
        m_batch->Submit(m_material);
    if (sink)
        sink->RecordPopBlend();
    m_drawing = false;
}

} // namespace zel::rend
