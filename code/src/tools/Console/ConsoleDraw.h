// The console's link to the renderer: the debug-text sink, the background material, the
// 2D state scope and the key-to-character lookup. Kept apart so that the console's text
// logic reads without the renderer's types.
#pragma once

#include "tools/Console.h"

namespace zel {

// Character width and height of the first debug font (8 by 10 without a renderer).
void ConsoleFontMetrics(float& width, float& height);
// The character a key types with the current layout; false for keys that type none.
bool ConsoleKeyToChar(u32 key, bool shift, char& out);
void ReleaseConsoleMaterial(rend::MaterialInst*& material);
bool ConsoleBeginScene();
void ConsoleEndScene();

// Pushes the 2D render state and selects the first debug font; flushes the text and pops
// the state at its end. Does nothing when inactive or without a renderer.
class ConsoleDrawScope {
public:
    explicit ConsoleDrawScope(bool active);
    ~ConsoleDrawScope();
    ConsoleDrawScope(const ConsoleDrawScope&) = delete;
    ConsoleDrawScope& operator=(const ConsoleDrawScope&) = delete;

private:
    bool m_active;
};

// Draws through the debug text, the helper rectangles and the "misc\console" material.
class DefaultConsoleDrawSink final : public IConsoleDrawSink {
public:
    DefaultConsoleDrawSink(rend::MaterialInst*& material, bool& materialTried)
        : m_material(material), m_materialTried(materialTried)
    {
    }
    void Cells(const u8* cells, float y, u32 count, u32 alpha) override;
    void Text(float x, float y, int paletteIndex, u32 argb, const char* text) override;
    void Rect(float left, float top, float right, float bottom, u32 argb) override;
    void Background(float fraction) override;

private:
    rend::MaterialInst*& m_material;
    bool& m_materialTried;
};

} // namespace zel
