// The value adjuster: an on-screen panel of sliders in the top right corner, one row per
// console variable or field of a script table (integer, float, colour or brightness).
// Colour and brightness rows also have an eyedropper that picks a screen colour. Rows are
// added and removed with "adjuster_addCvar" and "adjuster_removeCvar" and kept in
// adjuster_settings ("path[:kind] [min max] ," entries), so they return after a restart.
// The panel draws and takes the mouse only while adjuster_enable is on. Main thread only.
//
//     adjuster_addCvar cam_speed 0 50
//     adjuster_addCvar Tuning.car.grip:fl 0 2
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Message.h"
#include "script/ScriptTable.h"

namespace zel {

class CVar;
namespace rend {
class Texture;
}

constexpr u32 ADJUSTER_MAX_ROWS = 64;
constexpr u32 ADJUSTER_MAX_ENTRIES = 128;
constexpr u32 ADJUSTER_SETTINGS_SIZE = 1024;
constexpr u32 ADJUSTER_MAX_PATH_PIECES = 8;

enum AdjusterKind : int {
    ADJUSTER_INT = 0,
    ADJUSTER_FLOAT = 1,
    ADJUSTER_COLOR = 2,
    ADJUSTER_BRIGHTNESS = 3,
};

struct AdjusterItem {
    int kind = ADJUSTER_INT;
    FixedString<128> name;
    CVar* var = nullptr;
    ScriptDict table;
    FixedString<128> key;
    float minimum = 0.0f;
    float maximum = 1.0f;
};

class VarAdjuster final : public IMessageListener {
public:
    VarAdjuster();
    ~VarAdjuster() override;
    VarAdjuster(const VarAdjuster&) = delete;
    VarAdjuster& operator=(const VarAdjuster&) = delete;

    static VarAdjuster* Get();

    // Parses one row text and adds or overwrites its row; false when it does not parse or
    // the panel is full.
    bool ParseRow(const char* text);
    // The commands' work: the row and its settings entry.
    bool AddRow(const char* text);
    bool RemoveRow(const char* name);
    void LoadSettings();

    // Mouse messages 107 to 110; true when used.
    bool OnMessage(const KernelMessage& msg);
    void HandleMessage(const KernelMessage& msg) override { OnMessage(msg); }
    void Draw();

    u32 GetCount() const { return m_count; }
    const AdjusterItem& GetRow(u32 i) const { return m_items[i]; }
    i32 GetSelected() const { return m_selected; }
    // The row's value as a float (colour rows: the packed colour as an unsigned).
    float GetValue(u32 row) const;
    u32 GetColour(u32 row) const;
    // The screen width in pixels for the geometry (tests; else r_width).
    void SetScreenWidth(float width) { m_screenWidth = width; }

private:
    void SetInt(AdjusterItem& item, int value);
    void SetFloat(AdjusterItem& item, float value);
    void SetColour(AdjusterItem& item, u32 value);
    float ScreenWidth() const;
    void Geometry(float& l, float& r, float& w, float& h, float& t) const;
    void SetFromT(AdjusterItem& item, float t, bool buttonDown);
    void StoreSettings(const char* text);

    AdjusterItem m_items[ADJUSTER_MAX_ROWS];
    u32 m_count = 0;
    i32 m_listenerId = -1;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    i32 m_selected = -1;
    int m_channel = 0;
    bool m_dragging = false;
    bool m_eyedropper = false;
    u32 m_picked = 0;
    rend::Texture* m_eyedropperTexture = nullptr;
    float m_hue = 0.0f;
    float m_saturation = 0.0f;
    float m_screenWidth = 0.0f;
};

} // namespace zel
