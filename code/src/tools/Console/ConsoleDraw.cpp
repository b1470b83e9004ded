/*
 * Draws the console through the renderer's debug text, helper rectangles and material commands,
 * and turns key codes into characters. ConsoleDrawScope brackets the drawing: its constructor
 * saves the render state and picks the font, and its destructor submits the text quads before the
 * state is restored. The font and text colour live in the shared DebugText object, so the
 * functions here that set them affect later text as well. The background material is created on
 * first use and kept in a pointer the sink only refers to; ReleaseConsoleMaterial gives that
 * reference back.
 */
#include "ConsoleDraw.h"

#include "kernel/InputSystem.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/TextBatcher.h"

namespace zel {

namespace {

constexpr const char* CONSOLE_MATERIAL_PATTERN = "misc\\console";

// The US layout, used when no input system exists (tools and tests).
bool ConsoleUsLayoutChar(u32 key, bool shift, char& out)
{
    // Indexed by the digit itself: shift with '2' reads entry 2, '@'.
    static const char DIGITS_SHIFTED[] = ")!@#$%^&*(";
    struct OemKey {
        u32 key;
        char plain;
        char shifted;
    };
    static const OemKey OEM_KEYS[] = {
        {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'},  {0xBE, '.', '>'}, {0xBF, '/', '?'},
        {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
    };
    // Letter keys carry the upper-case code, so 'C' without shift becomes 0x43 - 0x41 + 0x61 =
    // 0x63, 'c'.
    if (key >= 'A' && key <= 'Z') {
        out = static_cast<char>(shift ? key : key - 'A' + 'a');
        return true;
    }
    if (key >= '0' && key <= '9') {
        out = shift ? DIGITS_SHIFTED[key - '0'] : static_cast<char>(key);
        return true;
    }
    if (key == 0x20) {
        out = ' ';
        return true;
    }
    for (const OemKey& o : OEM_KEYS)
        if (o.key == key) {
            out = shift ? o.shifted : o.plain;
            return true;
        }
    return false;
}

} // namespace

void ConsoleFontMetrics(float& width, float& height)
{
    // These values stand when there is no font, or when the font reports a size below one pixel.
    width = 8.0f;
    height = 10.0f;
    rend::DebugText& text = rend::DebugText::Get();
    if (text.GetNormalFont() < 0)
        return;
    // The normal font stays selected after the call.
    text.SetFont(text.GetNormalFont());
    if (text.GetCharAdvance() >= 1.0f && text.GetLineHeight() >= 1.0f) {
        width = text.GetCharAdvance();
        height = text.GetLineHeight();
    }
}

bool ConsoleKeyToChar(u32 key, bool shift, char& out)
{
    char c = 0;
    const InputSystem* input = InputSystem::Get();
    // The shift argument counts only in the fallback; the input system is asked with the key
    // alone.
    const bool found = input ? input->KeyToChar(key, c) : ConsoleUsLayoutChar(key, shift, c);
    // Only printable characters reach the line: control keys have their own meaning.
    if (!found || static_cast<u8>(c) < 0x20 || c == 0x7F)
        return false;
    // The caller's variable is written on success only.
    out = c;
    return true;
}

// Clears the caller's pointer too, so a second call does nothing and a later Background cannot use
// a released instance.
void ReleaseConsoleMaterial(rend::MaterialInst*& material)
{
    if (material)
        material->Release();
    material = nullptr;
}

bool ConsoleBeginScene()
{
    // BeginScene is reached only when the device test returns 1.
    return rend::TestDevice() == 1 && rend::BeginScene();
}

void ConsoleEndScene()
{
    rend::EndScene();
    rend::Present();
}

ConsoleDrawScope::ConsoleDrawScope(bool active) : m_active(active && rend::MeshRenderer::IsInitialized())
{
    if (!m_active)
        return;
    rend::MeshRenderer::AddSetStateCmd();
    rend::DebugText& text = rend::DebugText::Get();
    if (text.GetNormalFont() >= 0)
        text.SetFont(text.GetNormalFont());
    text.textColour = 0xFFFFFFFFu;
}

ConsoleDrawScope::~ConsoleDrawScope()
{
    if (!m_active)
        return;
    // The quads must go in before the restore command, or they would be drawn with the restored
    // state.
    rend::QuadBatch::Get().Submit(rend::DebugText::Get().GetMaterial());
    rend::MeshRenderer::AddRestoreStateCmd();
}

void DefaultConsoleDrawSink::Cells(const u8* cells, float y, u32 count, u32 alpha)
{
    rend::DebugText::Get().DrawCharCells(cells, y, count, alpha);
}

void DefaultConsoleDrawSink::Text(float x, float y, int paletteIndex, u32 argb, const char* text)
{
    rend::DebugText& debugText = rend::DebugText::Get();
    const u32 saved = debugText.textColour;
    // The mask keeps the index inside eight entries, so 9 selects colour 1; a negative index
    // selects argb instead.
    debugText.textColour = paletteIndex >= 0 ? rend::TEXT_COLOUR_TABLE[paletteIndex & 7] : argb;
    // The text goes in as an argument, so a percent sign in it is printed and not read as a
    // format.
    debugText.PrintfPlain(x, y, "%s", text);
    debugText.textColour = saved;
}

void DefaultConsoleDrawSink::Rect(float left, float top, float right, float bottom, u32 argb)
{
    rend::HelperDraw::Rect2D(left, top, right, bottom, argb, true, 1.0f);
}

void DefaultConsoleDrawSink::Background(float fraction)
{
    if (!rend::MeshRenderer::IsInitialized())
        return;
    // The flag is set before the lookup, so a missing material is searched for once and not on
    // each frame. It belongs to the caller, as the pointer does, and so outlasts this sink.
    if (!m_material && !m_materialTried) {
        m_materialTried = true;
        rend::MaterialManager* materials = rend::MaterialManager::Get();
        rend::MaterialPattern* pattern = materials ? materials->FindPattern(CONSOLE_MATERIAL_PATTERN) : nullptr;
        rend::Material* material = pattern ? pattern->CreateMaterial() : nullptr;
        if (material) {
            // This reference holds the material while the instance is created, and is dropped
            // afterwards.
            material->AddRef();
            m_material = rend::MaterialInst::Create(material);
            if (m_material)
                m_material->AddRef();
            material->Release();
        }
    }
    rend::Geometry* quad = rend::HelperDraw::GetQuadGeometry();
    if (!m_material || !quad)
        return;
    // The parameter command comes before the draw command, so the quad is drawn with this
    // fraction.
    rend::RenderCommand* set = rend::MeshRenderer::AddCommand();
    set->type = rend::CMD_SET_FLOAT;
    set->w[0].p = m_material;
    set->w[1].u = rend::COMMON_USER_PARAM0_FLOAT;
    set->w[2].f = fraction;
    rend::RenderCommand* draw = rend::MeshRenderer::AddCommand();
    draw->type = rend::CMD_DRAW;
    draw->w[0].p = quad;
    draw->w[1].p = m_material;
    draw->w[2].u = 0;
    draw->w[3].u = 0;
}

} // namespace zel
