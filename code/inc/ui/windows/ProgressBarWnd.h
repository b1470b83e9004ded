// ProgressBarWnd: shows a value between a minimum and a maximum as a bar. One layer is
// resized to the filled part, continuously or in steps, growing from any side, and its
// texture is clamped, repeated per step or stretched over it.
#pragma once

#include "ui/windows/StyleText.h"
#include "ui/windows/Wnd.h"

namespace zel {

enum ProgressBarStyle : u32 {
    PBS_LEFT_TO_RIGHT = 0x1,
    PBS_RIGHT_TO_LEFT = 0x2,
    PBS_TOP_TO_BOTTOM = 0x4,
    PBS_BOTTOM_TO_TOP = 0x8,
    PBS_TEXTURE_CLAMP = 0x10,
    PBS_TEXTURE_REPEAT = 0x20,
    PBS_TEXTURE_STRETCH = 0x40,
};

enum ProgressBarPropertyId : i32 {
    PB_PROP_STYLE = 89,
    PB_PROP_BAR_LAYER = 90,
    PB_PROP_RANGE = 91,
    PB_PROP_POS = 92,
    PB_PROP_NUM_STEPS = 93,
    PB_PROP_BAR_EDGES = 94,
};

// One direction (left-to-right first) and one texture mode (stretch first); other bits stay.
u32 NormaliseProgressBarStyle(u32 style);

class ProgressBarWnd : public Wnd {
public:
    static ClassDesc s_classDesc;
    ProgressBarWnd();

    void SetRange(float min, float max);
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    void SetPos(float pos);
    float GetPos() const { return m_pos; }
    // Steps above 1, else continuous (-1).
    void SetNumSteps(i32 steps);
    i32 GetNumSteps() const { return m_numSteps; }
    void SetProgressBarStyle(u32 style);
    u32 GetProgressBarStyle() const { return m_pbStyle; }
    void SetBarLayer(i32 layer);
    i32 GetBarLayer() const { return m_barLayer; }
    // The bar layer's rectangle and texture coordinates for the range, position and style.
    virtual void Relayout();

    void SetRect(const UiRect& rect) override;
    void PostLoad() override;

    void GetPropertyIds(std::vector<i32>& out) const override;
    const WndPropertyRecord* FindPropertyById(i32 id) const override;
    const WndPropertyRecord* FindPropertyByName(const char* name) const override;
    bool GetProperty(i32 id, Variant& out) const override;
    bool GetPropertyDefault(i32 id, Variant& out) const override;
    bool SetProperty(i32 id, const Variant& value, float refW, float refH) override;

private:
    float m_min = 0.0f;
    float m_max = 0.0f;
    float m_pos = 0.0f;
    i32 m_numSteps = -1;
    i32 m_barLayer = -1;
    float m_barEdges[4] = {};
    u32 m_pbStyle = PBS_LEFT_TO_RIGHT | PBS_TEXTURE_STRETCH;
};

} // namespace zel
