/*
 * Draws a progress bar by resizing one layer of the window and adjusting its texture coordinates.
 * The setters bring their value into a valid form, store it and call Relayout, which works out the
 * whole bar again from range, position, steps, style and edges, so no partial state is carried
 * between calls. Script methods and property loading go through the same setters. The position is
 * clamped to the range in force at that moment, so the range has to be set before the position.
 */
#include "ui/windows/ProgressBarWnd.h"

#include <cmath>

#include "kernel/Log.h"
#include "script/ScriptObject.h"
#include "ui/windows/PropertyTable.h"

namespace zel {

namespace {

// Each id has a matching case in GetProperty, GetPropertyDefault and SetProperty, and a new row
// needs the same three.
const WndPropertyRecord PB_PROPERTIES[] = {
    {PB_PROP_STYLE, "pbStyle", 1},     {PB_PROP_BAR_LAYER, "barLayer", 1}, {PB_PROP_RANGE, "range", 1},
    {PB_PROP_POS, "pos", 1},           {PB_PROP_NUM_STEPS, "numSteps", 1}, {PB_PROP_BAR_EDGES, "barEdges", 1},
};

// Lets the style property be written with these names; SetProperty hands the table to
// ParseStyleValue.
const StyleName PB_STYLE_NAMES[] = {
    {"PBS_LEFT_TO_RIGHT", PBS_LEFT_TO_RIGHT},     {"PBS_RIGHT_TO_LEFT", PBS_RIGHT_TO_LEFT},
    {"PBS_TOP_TO_BOTTOM", PBS_TOP_TO_BOTTOM},     {"PBS_BOTTOM_TO_TOP", PBS_BOTTOM_TO_TOP},
    {"PBS_TEXTURE_CLAMP", PBS_TEXTURE_CLAMP},     {"PBS_TEXTURE_REPEAT", PBS_TEXTURE_REPEAT},
    {"PBS_TEXTURE_STRETCH", PBS_TEXTURE_STRETCH},
};

// The two masks mark the groups from which NormaliseProgressBarStyle keeps one bit each. A new
// direction or texture bit has to be added here as well as to its chain there.
constexpr u32 PBS_DIRECTIONS = PBS_LEFT_TO_RIGHT | PBS_RIGHT_TO_LEFT | PBS_TOP_TO_BOTTOM | PBS_BOTTOM_TO_TOP;
constexpr u32 PBS_TEXTURES = PBS_TEXTURE_CLAMP | PBS_TEXTURE_REPEAT | PBS_TEXTURE_STRETCH;

zelUnk* CreateProgressBar() { return new ProgressBarWnd(); }

ProgressBarWnd* Self(IScriptCall& c)
{
    return static_cast<ProgressBarWnd*>(c.GetObject(0, &ProgressBarWnd::s_classDesc));
}

// Defines a script getter Pb_Name. Expr may use p, the bar, and is evaluated only when p is not
// null; otherwise Empty is pushed.
#define PB_GET(Name, Push, Expr, Empty)                                                                                \
    int Pb_##Name(IScriptCall& c)                                                                                      \
    {                                                                                                                  \
        ProgressBarWnd* p = Self(c);                                                                                   \
        c.Push(p ? (Expr) : (Empty));                                                                                  \
        return 1;                                                                                                      \
    }
// Defines a script method without a result. Stmt may use p and c, and is skipped when argument 0
// gives no bar.
#define PB_DO(Name, Stmt)                                                                                              \
    int Pb_##Name(IScriptCall& c)                                                                                      \
    {                                                                                                                  \
        if (ProgressBarWnd* p = Self(c)) {                                                                             \
            Stmt;                                                                                                      \
        }                                                                                                              \
        return 0;                                                                                                      \
    }

// SetMin and SetMax reuse the other end of the current range, so their order matters. Going from
// 0..10 to 20..30 with SetMin first gives 10..10, because SetRange lowers a minimum that is above
// the maximum, and SetMax then gives 10..30. SetRange changes both ends at once.
PB_DO(SetRange, p->SetRange(c.GetFloat(1), c.GetFloat(2)))
PB_DO(SetMin, p->SetRange(c.GetFloat(1), p->GetMax()))
PB_DO(SetMax, p->SetRange(p->GetMin(), c.GetFloat(1)))
PB_GET(GetMin, PushFloat, p->GetMin(), 0.0f)
PB_GET(GetMax, PushFloat, p->GetMax(), 0.0f)
PB_DO(SetPos, p->SetPos(c.GetFloat(1)))
PB_GET(GetPos, PushFloat, p->GetPos(), 0.0f)
PB_DO(SetNumSteps, p->SetNumSteps(c.GetInt(1)))
PB_GET(GetNumSteps, PushInt, p->GetNumSteps(), -1)
PB_DO(SetProgressBarStyle, p->SetProgressBarStyle(static_cast<u32>(c.GetInt(1))))
PB_GET(GetProgressBarStyle, PushInt, static_cast<i32>(p->GetProgressBarStyle()), 0)
PB_DO(AddProgressBarStyle, p->SetProgressBarStyle(p->GetProgressBarStyle() | static_cast<u32>(c.GetInt(1))))
PB_DO(RemoveProgressBarStyle, p->SetProgressBarStyle(p->GetProgressBarStyle() & ~static_cast<u32>(c.GetInt(1))))
PB_GET(HasProgressBarStyle, PushBool, (p->GetProgressBarStyle() & static_cast<u32>(c.GetInt(1))) != 0, false)
PB_DO(RecalcLayot, p->Relayout())

#define R(Name, Ret, Args, Doc) {#Name, &Pb_##Name, Ret, Args, Doc}
const ScriptMethodRecord PB_METHODS[] = {
    R(SetRange, "void", "float min, float max", "the range"),
    R(SetMin, "void", "float min", "the minimum"),
    R(SetMax, "void", "float max", "the maximum"),
    R(GetMin, "float", "void", "the minimum"),
    R(GetMax, "float", "void", "the maximum"),
    R(SetPos, "void", "float pos", "the position, kept in the range"),
    R(GetPos, "float", "void", "the position"),
    R(SetNumSteps, "void", "int steps", "steps above 1, else continuous"),
    R(GetNumSteps, "int", "void", "the steps, -1 continuous"),
    R(SetProgressBarStyle, "void", "int style", "the style"),
    R(GetProgressBarStyle, "int", "void", "the style"),
    R(AddProgressBarStyle, "void", "int style", "adds style bits"),
    R(RemoveProgressBarStyle, "void", "int style", "removes style bits"),
    R(HasProgressBarStyle, "bool", "int style", "any of the bits is set"),
    R(RecalcLayot, "void", "void", "lays the bar out again"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef R
#undef PB_GET
#undef PB_DO

} // namespace

// As with the message box, the method table goes in without a length and is ended by its all-null
// record.
ClassDesc ProgressBarWnd::s_classDesc = {"ProgressBarWnd",  sizeof(ProgressBarWnd), &CreateProgressBar,
                                         &zelUnk::Destroy,  &Wnd::s_classDesc,      -1,
                                         -1,                0xFFFFFFFFu,            PB_METHODS};

// Keeps one direction and one texture mode and leaves the other bits alone. The first match in
// test order wins, and an empty group falls back to left-to-right or stretch. Adding
// PBS_RIGHT_TO_LEFT to a left-to-right bar therefore leaves it left-to-right; a new direction
// takes effect when the whole style is set without the old one.
u32 NormaliseProgressBarStyle(u32 s)
{
    u32 out = s & ~(PBS_DIRECTIONS | PBS_TEXTURES);
    if (s & PBS_LEFT_TO_RIGHT)
        out |= PBS_LEFT_TO_RIGHT;
    else if (s & PBS_RIGHT_TO_LEFT)
        out |= PBS_RIGHT_TO_LEFT;
    else if (s & PBS_TOP_TO_BOTTOM)
        out |= PBS_TOP_TO_BOTTOM;
    else if (s & PBS_BOTTOM_TO_TOP)
        out |= PBS_BOTTOM_TO_TOP;
    else
        out |= PBS_LEFT_TO_RIGHT;
    // Stretch is tested first here, so it wins over clamp and repeat when several are given.
    if (s & PBS_TEXTURE_STRETCH)
        out |= PBS_TEXTURE_STRETCH;
    else if (s & PBS_TEXTURE_CLAMP)
        out |= PBS_TEXTURE_CLAMP;
    else if (s & PBS_TEXTURE_REPEAT)
        out |= PBS_TEXTURE_REPEAT;
    else
        out |= PBS_TEXTURE_STRETCH;
    return out;
}

ProgressBarWnd::ProgressBarWnd() { SetClassDesc(&s_classDesc); }

// When the ends are reversed the maximum wins: 20..10 is logged and becomes 10..10, which Relayout
// draws as an empty bar.
void ProgressBarWnd::SetRange(float min, float max)
{
    if (min > max) {
        ZEL_LOG_ERROR("ProgressBarWnd::SetRange error - invalid range (wndName=%s, min=%f, max=%f)", GetName(), min,
                      max);
        min = max;
    }
    m_min = min;
    m_max = max;
    // The position follows the range and does not come back: 80 in 0..100 becomes 50 when the
    // range shrinks to 0..50, and stays 50 when it grows again.
    m_pos = std::max(m_min, std::min(m_pos, m_max));
    Relayout();
}

void ProgressBarWnd::SetPos(float pos)
{
    // Not a number would pass through the clamp below as the minimum and empty the bar, so it is
    // ignored and the old position stays.
    if (std::isnan(pos))
        return;
    m_pos = std::max(m_min, std::min(pos, m_max));
    Relayout();
}

void ProgressBarWnd::SetNumSteps(i32 steps)
{
    // One step or fewer means a continuous bar, stored as the single marker -1. Any other stored
    // count is at least 2, so Relayout can divide by it.
    m_numSteps = steps > 1 ? steps : -1;
    Relayout();
}

void ProgressBarWnd::SetProgressBarStyle(u32 style)
{
    m_pbStyle = NormaliseProgressBarStyle(style);
    Relayout();
}

// The index is stored unchecked, and Relayout does nothing while it matches no layer.
void ProgressBarWnd::SetBarLayer(i32 layer)
{
    m_barLayer = layer;
    Relayout();
}

// Computes the filled length along the bar's axis, places the layer and then maps its texture.
// Example: a 220x20 window with edges 10, 2, 10, 2 leaves W = 200 and H = 16, and position 30 in
// 0..100 gives L = 200 * 30 / 100 = 60.
void ProgressBarWnd::Relayout()
{
    if (m_barLayer < 0 || m_barLayer >= GetNumLayers())
        return;
    const float left = m_barEdges[0];
    const float top = m_barEdges[1];
    const float W = m_rect.w - m_barEdges[2] - m_barEdges[0];
    const float H = m_rect.h - m_barEdges[3] - m_barEdges[1];
    const bool horizontal = (m_pbStyle & (PBS_LEFT_TO_RIGHT | PBS_RIGHT_TO_LEFT)) != 0;
    const float F = horizontal ? W : H;
    float L = 0.0f;
    // An empty range would divide by zero, so L stays 0 for it.
    if (m_max != m_min) {
        L = F * (m_pos - m_min) / (m_max - m_min);
        if (m_numSteps != -1) {
            const float S = F / static_cast<float>(m_numSteps);
            // Rounds to the nearest whole step. With four steps in the example S is 50: position
            // 30 gives 60 / 50 = 1.2, so one step, and position 90 gives 3.6, so all four are
            // filled before the maximum is reached.
            float n = S > 0.0f ? std::floor(L / S + 0.5f) : 0.0f;
            // A position just above the minimum still shows one step. Position 5 gives 0.2, which
            // rounds to 0 and is raised to 1, so the bar is 50 long.
            if (n == 0.0f && m_pos - m_min > 0.001f)
                n = 1.0f;
            L = n * S;
        }
    }
    UiRect bar{left, top, W, H};
    if (horizontal) {
        bar.w = L;
        // The bar grows from the far end, so its start moves as it fills: 10 + 200 - 60 = 150,
        // with the right end fixed at 210.
        if (m_pbStyle & PBS_RIGHT_TO_LEFT)
            bar.x = left + W - L;
    } else {
        bar.h = L;
        if (m_pbStyle & PBS_BOTTOM_TO_TOP)
            bar.y = top + H - L;
    }
    SetLayerRect(bar, m_barLayer, 0);
    const WndLayer* layer = GetLayer(LAYER_DUMMY, m_barLayer, 0);
    // The layer is resized whatever its type, but only a texture layer has coordinates to set.
    if (!layer || layer->GetLayerType() != LAYER_TEXTURE)
        return;
    const UiRect r = layer->GetRect();
    // The order is left, top, right, bottom. These defaults show the whole texture squeezed into
    // the filled part, which is the stretch mode.
    float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // Clamp uncovers the texture instead of squeezing it: at 60 of 200 the ratio is 0.3, so
    // left-to-right shows 0 to 0.3 and right-to-left shows 0.7 to 1. A zero W or H gives a ratio
    // of 0, not a division by zero.
    if (m_pbStyle & PBS_TEXTURE_CLAMP) {
        const float fw = W != 0.0f ? r.w / W : 0.0f;
        const float fh = H != 0.0f ? r.h / H : 0.0f;
        if (m_pbStyle & PBS_LEFT_TO_RIGHT)
            uv[2] = fw;
        else if (m_pbStyle & PBS_RIGHT_TO_LEFT)
            uv[0] = 1.0f - fw;
        else if (m_pbStyle & PBS_TOP_TO_BOTTOM)
            uv[3] = fh;
        else
            uv[1] = 1.0f - fh;
    } else if ((m_pbStyle & PBS_TEXTURE_REPEAT) && m_numSteps != -1) {
        // Puts one copy of the texture on each step: with four steps and 50 of 200 filled, the
        // right coordinate is 4 * 50 / 200 = 1, and a full bar reaches 4. A continuous bar has no
        // step length to repeat, so repeat then looks like stretch.
        if (horizontal)
            uv[2] = W != 0.0f ? static_cast<float>(m_numSteps) * r.w / W : 0.0f;
        else
            uv[3] = H != 0.0f ? static_cast<float>(m_numSteps) * r.h / H : 0.0f;
    }
    SetTextureCoordinates(uv[0], uv[1], uv[2], uv[3], m_barLayer, 0);
}

// The base class goes first, because Relayout computes the bar from m_rect.
void ProgressBarWnd::SetRect(const UiRect& rect)
{
    Wnd::SetRect(rect);
    Relayout();
}

// Settings made before the bar layer was in place had no visible effect, so the bar is laid out
// once more after loading.
void ProgressBarWnd::PostLoad()
{
    Wnd::PostLoad();
    Relayout();
}

void ProgressBarWnd::GetPropertyIds(std::vector<i32>& out) const
{
    AppendPropertyIds(PB_PROPERTIES, out);
    Wnd::GetPropertyIds(out);
}

const WndPropertyRecord* ProgressBarWnd::FindPropertyById(i32 id) const
{
    const WndPropertyRecord* r = FindPropertyRecord(PB_PROPERTIES, id);
    return r ? r : Wnd::FindPropertyById(id);
}

const WndPropertyRecord* ProgressBarWnd::FindPropertyByName(const char* name) const
{
    const WndPropertyRecord* r = FindPropertyRecord(PB_PROPERTIES, name);
    return r ? r : Wnd::FindPropertyByName(name);
}

// The range travels as a point with the minimum in x and the maximum in y, the order in which
// SetProperty reads it back.
bool ProgressBarWnd::GetProperty(i32 id, Variant& out) const
{
    switch (id) {
    case PB_PROP_STYLE: out.SetInt(static_cast<i32>(m_pbStyle)); return true;
    case PB_PROP_BAR_LAYER: out.SetInt(m_barLayer); return true;
    case PB_PROP_RANGE: out.SetPointF(m_min, m_max); return true;
    case PB_PROP_POS: out.SetFloat(m_pos); return true;
    case PB_PROP_NUM_STEPS: out.SetInt(m_numSteps); return true;
    case PB_PROP_BAR_EDGES:
        out.SetBounds(m_barEdges[0], m_barEdges[1], m_barEdges[2], m_barEdges[3]);
        return true;
    default: return Wnd::GetProperty(id, out);
    }
}

bool ProgressBarWnd::GetPropertyDefault(i32 id, Variant& out) const
{
    switch (id) {
    case PB_PROP_STYLE: out.SetInt(0x41); return true;
    case PB_PROP_BAR_LAYER: out.SetInt(-1); return true;
    case PB_PROP_RANGE: out.SetPointF(0.0f, 0.0f); return true;
    case PB_PROP_POS:
    case PB_PROP_NUM_STEPS:
    case PB_PROP_BAR_EDGES: out.SetFloat(0.0f); return true;
    default: return Wnd::GetPropertyDefault(id, out);
    }
}

// Values go through the setters, so clamping, style rules and relayout apply to loaded data too.
// With a range of 0 to 0 a position of 50 would be stored as 0, which is why the range property
// has to come before the position.
bool ProgressBarWnd::SetProperty(i32 id, const Variant& value, float refW, float refH)
{
    switch (id) {
    case PB_PROP_STYLE: SetProgressBarStyle(ParseStyleValue(value, PB_STYLE_NAMES)); return true;
    case PB_PROP_BAR_LAYER: SetBarLayer(value.ToInt()); return true;
    case PB_PROP_RANGE: {
        float r[2];
        ReadFloats2(value, r);
        SetRange(r[0], r[1]);
        return true;
    }
    case PB_PROP_POS: SetPos(value.ToFloat()); return true;
    case PB_PROP_NUM_STEPS: SetNumSteps(value.ToInt()); return true;
    case PB_PROP_BAR_EDGES: {
        float b[4];
        value.ToBounds(b);
        const float sx = UiScaleX(refW);
        const float sy = UiScaleY(refH);
        // Only the edges depend on the reference size: left and right scale with sx, top and
        // bottom with sy. They have no setter of their own, so Relayout is called here.
        m_barEdges[0] = b[0] * sx;
        m_barEdges[1] = b[1] * sy;
        m_barEdges[2] = b[2] * sx;
        m_barEdges[3] = b[3] * sy;
        Relayout();
        return true;
    }
    default: return Wnd::SetProperty(id, value, refW, refH);
    }
}

} // namespace zel
