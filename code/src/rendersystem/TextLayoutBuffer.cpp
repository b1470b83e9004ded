/*
 * Keeps a text layout in a single heap block: the buffer record first, then its lines, then the
 * runs those lines point into. Create picks capacities from fixed size classes and fills a slot,
 * the constructor builds the records in place, and Destroy frees everything with one delete.
 */
#include "rendersystem/TextLayoutBuffer.h"

#include <new>

namespace zel::rend {

namespace {

// Needs ascending classes. With {4, 16, 64}, a request of 5 gives 16, but 100 gives 64, so the
// capacity can be smaller than asked.
template <size_t N>
u32 PickClass(const u32 (&classes)[N], u32 request)
{
    for (u32 c : classes)
        if (c >= request)
            return c;
    return classes[N - 1];
}

// Lines, then runs, follow the buffer record in its block; each part is aligned for its type.
constexpr size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }
constexpr size_t LinesOffset() { return AlignUp(sizeof(TextLayoutBuffer), alignof(TextLine)); }
size_t RunsOffset(u32 lines) { return AlignUp(LinesOffset() + sizeof(TextLine) * lines, alignof(TextRun)); }

} // namespace

void TextLine::Reset()
{
    x = y = width = height = clipTop = clipBottom = spaceWidth = 0.0f;
    usedRuns = 0;
    clipped = lineBreak = false;
    // Runs up to capacity are blanked, not just the used ones. m_runs and m_runCapacity stay,
    // since only the buffer's constructor sets them.
    for (u32 i = 0; i < m_runCapacity; ++i)
        m_runs[i] = TextRun();
}

TextLayoutBuffer::TextLayoutBuffer(u32 lines, u32 runs, TextLine* lineStore, TextRun* runStore)
    : m_lineCapacity(lines), m_runCapacity(runs), m_lines(lineStore)
{
    for (u32 i = 0; i < lines; ++i) {
        TextLine* line = new (&lineStore[i]) TextLine();
        line->m_runCapacity = runs;
        line->m_runs = runStore + static_cast<size_t>(i) * runs;
        for (u32 r = 0; r < runs; ++r)
            new (&line->m_runs[r]) TextRun();
    }
}

TextLayoutBuffer* TextLayoutBuffer::CreateExact(u32 lines, u32 runsPerLine)
{
    if (lines == 0 || runsPerLine == 0)
        return nullptr;
    const size_t bytes = RunsOffset(lines) + sizeof(TextRun) * static_cast<size_t>(lines) * runsPerLine;
    void* block = ::operator new(bytes, std::nothrow);
    if (!block)
        return nullptr;
    char* base = static_cast<char*>(block);
    return new (block) TextLayoutBuffer(lines, runsPerLine, reinterpret_cast<TextLine*>(base + LinesOffset()),
                                        reinterpret_cast<TextRun*>(base + RunsOffset(lines)));
}

void TextLayoutBuffer::Create(TextLayoutSlot& slot, u32 lines, u32 runsPerLine)
{
    // A filled slot keeps its buffer, even a smaller one, until TextLayoutSlot::Reset empties it.
    if (slot.m_buffer)
        return;
    slot.m_buffer = CreateExact(PickClass(LINE_CLASSES, lines), PickClass(RUN_CLASSES, runsPerLine));
}

void TextLayoutBuffer::Destroy(TextLayoutBuffer* buffer)
{
    if (!buffer)
        return;
    // Lines and runs are trivially destructible records inside the block.
    buffer->~TextLayoutBuffer();
    ::operator delete(static_cast<void*>(buffer));
}

void TextLayoutBuffer::Clear()
{
    // Old line contents stay in memory; TextLine::Reset blanks a line.
    usedLines = 0;
    rect = TextRect();
    charSpacing = 0.0f;
}

void TextLayoutSlot::Reset()
{
    TextLayoutBuffer::Destroy(m_buffer);
    m_buffer = nullptr;
}

} // namespace zel::rend
