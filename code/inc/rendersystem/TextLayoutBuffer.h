// A laid-out text: lines, each made of runs of characters with their positions, clip
// amounts and colour. The text layout fills a buffer; drawing and measuring read it. A
// buffer is one allocation holding a fixed number of lines of a fixed number of runs,
// chosen from 98 size classes (14 line capacities by 7 run capacities) so that a short
// text does not pay for the largest buffer; nothing grows after construction and the
// layout stops adding lines or runs at the capacities.
//
//     TextLayoutSlot slot;                     // empty
//     TextLayoutBuffer::Create(slot, 6, 3);    // 10 lines of 3 runs
//     TextLayoutBuffer::Create(slot, 50, 10);  // no effect: the slot keeps its buffer
//
// Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

// {x, y, width, height} in the units of the caller (virtual 1024 x 768 screen units for text).
struct TextRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

constexpr u32 TEXT_COLOUR_UNSET = 0xFFFFFFFFu;

struct TextRun {
    i32 first = -1;        // index in the text of the run's first character
    i32 last = -1;         // its last character, inclusive
    i32 firstVisible = -1; // first character not wholly cut off by the clip rectangle
    i32 lastVisible = -1;
    float x = 0.0f;        // pen position of the first character
    float visibleX = 0.0f; // pen position of the first visible character
    float clipLeft = 0.0f; // width cut off the first visible character on the left
    float clipRight = 0.0f;
    u32 colour = TEXT_COLOUR_UNSET; // A8R8G8B8
    bool clipped = false;  // wholly outside the clip rectangle
    i32 gapCount = 0;      // blanks in the run, which justification widens
};

class TextLine {
public:
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float clipTop = 0.0f;
    float clipBottom = 0.0f;
    u32 usedRuns = 0;
    float spaceWidth = 0.0f; // the width a blank takes after justification
    bool clipped = false;
    bool lineBreak = false;  // closed by a forced break or the end of the text: never stretched

    u32 GetRunCapacity() const { return m_runCapacity; }
    // No bound check: callers stay below usedRuns.
    TextRun& GetRun(u32 index) { return m_runs[index]; }
    const TextRun& GetRun(u32 index) const { return m_runs[index]; }
    // Every field back to the default, every run the default run.
    void Reset();

private:
    friend class TextLayoutBuffer;
    u32 m_runCapacity = 0;
    TextRun* m_runs = nullptr; // inside the owning buffer's block
};

class TextLayoutSlot;

class TextLayoutBuffer {
public:
    u32 usedLines = 0;
    TextRect rect;            // clip or format rectangle of the last layout
    float charSpacing = 0.0f; // character spacing the last layout used

    // Line and run capacities of the size classes.
    static constexpr u32 LINE_CLASSES[] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30, 50, 75, 100, 128};
    static constexpr u32 RUN_CLASSES[] = {1, 2, 3, 4, 5, 10, 15};
    // The font manager's own shared buffer.
    static constexpr u32 SHARED_LINES = 128;
    static constexpr u32 SHARED_RUNS = 30;

    // Fills an empty slot with the smallest class holding the request (larger requests get
    // the largest class); a slot that holds a buffer keeps it. The slot stays empty when
    // the allocation fails.
    static void Create(TextLayoutSlot& slot, u32 lines, u32 runsPerLine);
    // A buffer of exactly these capacities (the shared 128 x 30 one); null when the
    // allocation fails.
    static TextLayoutBuffer* CreateExact(u32 lines, u32 runsPerLine);
    static void Destroy(TextLayoutBuffer* buffer);

    u32 GetLineCapacity() const { return m_lineCapacity; }
    u32 GetRunCapacity() const { return m_runCapacity; }
    // No bound check: callers stay below usedLines.
    TextLine& GetLine(u32 index) { return m_lines[index]; }
    const TextLine& GetLine(u32 index) const { return m_lines[index]; }
    // usedLines, rect and charSpacing to 0 (lines are reset as the layout takes them).
    void Clear();

private:
    TextLayoutBuffer(u32 lines, u32 runs, TextLine* lineStore, TextRun* runStore);
    ~TextLayoutBuffer() = default;

    u32 m_lineCapacity;
    u32 m_runCapacity;
    TextLine* m_lines;
};

// Owns at most one buffer; destroys it with the slot.
class TextLayoutSlot {
public:
    TextLayoutSlot() = default;
    ~TextLayoutSlot() { Reset(); }
    TextLayoutSlot(const TextLayoutSlot&) = delete;
    TextLayoutSlot& operator=(const TextLayoutSlot&) = delete;

    TextLayoutBuffer* Get() const { return m_buffer; }
    bool IsEmpty() const { return m_buffer == nullptr; }
    void Reset();

private:
    friend class TextLayoutBuffer;
    TextLayoutBuffer* m_buffer = nullptr;
};

} // namespace zel::rend
