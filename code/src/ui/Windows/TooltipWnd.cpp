// The tooltip window: measures its text with the font manager and fits itself between its
// minimum and maximum size under the mouse cursor, inside the virtual screen.
#include <cstring>

#include "ui/UiManager.h"
#include "ui/windows/MsgBoxWnd.h"
#include "ui/windows/PropertyTable.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

const WndPropertyRecord TOOLTIP_PROPERTIES[] = {
    {TOOLTIP_PROP_TEXT_LAYER, "textLayer", 1},
    {TOOLTIP_PROP_TEXT_EDGES, "textEdges", 1},
    {TOOLTIP_PROP_MIN_SIZE, "minSize", 1},
    {TOOLTIP_PROP_MAX_SIZE, "maxSize", 1},
};

} // namespace

TooltipWnd::TooltipWnd() { SetClassDesc(&s_classDesc); }

// Keeps the owner as a handle and takes the text into m_text, which is then what gets measured. A
// null owner gives no handle and an empty text, and the window is still sized and placed.
void TooltipWnd::PrepareFor(Wnd* owner, float mouseX, float mouseY)
{
    m_owner = owner ? owner->GetUiHandle() : UI_HANDLE_NONE;
    m_text.Assign(owner ? owner->GetTooltip() : "");
    PrepareTooltip(m_text.CStr(), mouseX, mouseY);
}

// Returns before touching size or position when no text layer is set.
void TooltipWnd::PrepareTooltip(const char* text, float mouseX, float mouseY)
{
    if (m_textLayer == -1)
        return;
    SetText(text, m_textLayer, 0);
    // Text may use what the maximum leaves inside the edges: with a maximum of 300 and side edges
    // of 8 each, it is measured against 284.
    const float availW = m_maxSize[0] - (m_edges[0] + m_edges[2]);
    const float availH = m_maxSize[1] - (m_edges[1] + m_edges[3]);
    const auto* layer = static_cast<const TextLayer*>(GetLayer(LAYER_TEXT, m_textLayer, 0));
    float mw = 0.0f;
    float mh = 0.0f;
    MeasureLayerText(layer, text, availW, availH, mw, mh);
    // The minimum is applied last: it wins over a smaller maximum.
    float w = mw + m_edges[0] + m_edges[2];
    // A measured width of 100 with edges of 8 gives 116; a minimum of 150 raises that to 150. A
    // maximum of 0 is not read as unlimited: it cuts the width to 0, and the minimum then decides.
    if (w > m_maxSize[0])
        w = m_maxSize[0];
    if (m_minSize[0] > w)
        w = m_minSize[0];
    float h = mh + m_edges[1] + m_edges[3];
    if (h > m_maxSize[1])
        h = m_maxSize[1];
    if (m_minSize[1] > h)
        h = m_minSize[1];
    // Stays 0 when there is no manager, no resources, no current cursor or no data for it, and the
    // tooltip then starts at the mouse point itself instead of below the cursor image.
    float cursorHeight = 0.0f;
    if (UiManager* ui = UiManager::Get(); ui && ui->GetResources() && ui->GetCurrentCursor() != -1) {
        UiCursorInfo cursor;
        if (ui->GetResources()->GetCursor(ui->GetCurrentCursor(), cursor))
            cursorHeight = cursor.height;
    }
    float x = mouseX;
    float y = mouseY + cursorHeight;
    // The far side is limited first and 0 second, so a window wider than the screen keeps its left
    // edge visible: a limit of -40 sets x to -40, and the next test brings it to 0.
    if (x > UI_SCREEN_WIDTH - w)
        x = UI_SCREEN_WIDTH - w;
    if (x < 0.0f)
        x = 0.0f;
    // Near the bottom the window slides up just far enough to fit and is not flipped above the
    // cursor, so it can cover the mouse point.
    if (y > UI_SCREEN_HEIGHT - h)
        y = UI_SCREEN_HEIGHT - h;
    if (y < 0.0f)
        y = 0.0f;
    SetRect(UiRect{x, y, w, h});
    // Layer coordinates are relative to the window. A width of 116 with side edges of 8 gives the
    // text back its 100.
    SetLayerRect(UiRect{m_edges[0], m_edges[1], w - m_edges[2] - m_edges[0], h - m_edges[3] - m_edges[1]},
                 m_textLayer, 0);
}

void TooltipWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(TOOLTIP_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

const WndPropertyRecord* TooltipWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(TOOLTIP_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* TooltipWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(TOOLTIP_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

bool TooltipWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case TOOLTIP_PROP_TEXT_LAYER: out.SetInt(m_textLayer); return true;
    // The quaternion is merely a carrier for four floats here, in the order left, top, right,
    // bottom.
    case TOOLTIP_PROP_TEXT_EDGES: out.SetQuaternion(m_edges[0], m_edges[1], m_edges[2], m_edges[3]); return true;
    case TOOLTIP_PROP_MIN_SIZE: out.SetPointF(m_minSize[0], m_minSize[1]); return true;
    case TOOLTIP_PROP_MAX_SIZE: out.SetPointF(m_maxSize[0], m_maxSize[1]); return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool TooltipWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case TOOLTIP_PROP_TEXT_LAYER: out.SetInt(-1); return true;
    case TOOLTIP_PROP_TEXT_EDGES: out.SetQuaternion(0, 0, 0, 0); return true;
    case TOOLTIP_PROP_MIN_SIZE:
    case TOOLTIP_PROP_MAX_SIZE: out.SetPointF(0, 0); return true;
    default: return Wnd::GetPropertyDefault(id, out);
    }
}

// Values are only stored; they show up at the next PrepareTooltip. GetProperty returns them
// already scaled, so writing one back unchanged needs a reference size of 0, which gives a factor
// of 1.
bool TooltipWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    // A reference half as wide as the virtual screen gives 2, turning a left edge of 4 into 8. The
    // test also avoids a division by zero.
    const float sx = refW > 0.0f ? UI_SCREEN_WIDTH / refW : 1.0f;
    const float sy = refH > 0.0f ? UI_SCREEN_HEIGHT / refH : 1.0f;
    switch (id) {
    case TOOLTIP_PROP_TEXT_LAYER: m_textLayer = value.ToInt(); return true;
    case TOOLTIP_PROP_TEXT_EDGES: {
        float b[4];
        value.ToBounds(b);
        m_edges[0] = b[0] * sx;
        m_edges[1] = b[1] * sy;
        m_edges[2] = b[2] * sx;
        m_edges[3] = b[3] * sy;
        return true;
    }
    case TOOLTIP_PROP_MIN_SIZE:
    case TOOLTIP_PROP_MAX_SIZE: {
        // A size arrives as a point, or as the first two of a vector or quaternion.
        float v[2];
        ReadFloats2(value, v);
        // Both sizes share one path, and the id only picks the array that is written.
        float* size = id == TOOLTIP_PROP_MIN_SIZE ? m_minSize : m_maxSize;
        size[0] = v[0] * sx;
        size[1] = v[1] * sy;
        return true;
    }
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
