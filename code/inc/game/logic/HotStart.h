// HotStart: the race-start mini-game. Before a race the mission script starts one of two
// gauges and turns the result into a start boost:
//
//     BeginHotStart(0.1, 0.4)          -- dot mode: keep the dot near the centre
//     BeginHotStartLine(0.3, 0.5)      -- line mode: stop the dot at the right heights
//     function Mission:OnHotStartEnd(mark, pos) ... end
//
// In dot mode a force pushes the dot outward and the driving keys (or a stick through
// HotStartDotMove) push it back; the mission hears the distance every 0.5 s. In line
// mode the first fire press starts the dot up the bar, the second sends it back down and
// records where it was, the third (or the dot running off either end) ends the game and
// calls the mission with both marks. The object is one of the game managers: made, reset
// with the level and freed by the game logic, advanced by the frame update while the
// level runs and fed by the application's held driving and fire commands.
// Main thread only.
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel::ai {

enum HotStartMode : i32 { HOTSTART_INACTIVE = 0, HOTSTART_DOT = 1, HOTSTART_LINE = 2 };

constexpr float HOTSTART_DEFAULT_SENSE = 0.1f;
constexpr float HOTSTART_DEFAULT_REPULSION = 0.4f;
constexpr float HOTSTART_DEFAULT_LINE_SPEED = 0.3f;
constexpr float HOTSTART_UPDATE_PERIOD = 0.5f;

class HotStart {
public:
    // The one object (under the memory tag "AI"); Create returns the existing one.
    static HotStart* Create();
    static void Destroy();
    static HotStart* Get() { return s_instance; }

    // The random source of the centre kick (the C library's rand by default; null
    // restores it). Values are taken as 0..32767.
    using RandomFn = int (*)();
    static void SetRandomSource(RandomFn fn);

    // What the natives do.
    void Begin(float sense, float repulsion);
    void BeginLine(float startSpeed, float acceleration);
    void SetMarks(float mark1, float mark2);
    // Mode 0; the dot's distance from the centre in dot mode, else 0. No callback.
    float End();
    void DotMove(float xForce, float yForce) { analogX = xForce; analogY = yForce; }
    Vec3 GetDotPos() const { return Vec3(dotX, dotY, 0.0f); }
    // Position and stop mark clamped to 0..1, the speed as it is.
    void GetLineState(float& pos, float& stopMark, float& currentSpeed) const;
    bool IsActive() const { return mode != HOTSTART_INACTIVE; }

    // A held driving control (HotStartInput) at 1 or 0.
    void SetInput(int input, float value);
    void Update(float dt);
    // A press of the fire control (line mode only).
    void OnButtonPress();
    // The level reset: inactive.
    void Reset();

    // The debug gauge on the virtual screen of 1024 by 768, through the rectangle sink
    // (HelperDraw::Rect2D by default; tests record the rectangles).
    using RectFn = void (*)(float left, float top, float right, float bottom, u32 colour);
    static void SetRectSink(RectFn fn);
    void Draw() const;

    i32 mode = HOTSTART_INACTIVE;
    float dotX = 0.0f;
    float dotY = 0.0f;
    float sense = HOTSTART_DEFAULT_SENSE;
    float repulsion = 0.0f;
    float callbackTimer = 0.0f;
    bool running = false;
    float acceleration = 0.5f;
    float startSpeed = HOTSTART_DEFAULT_LINE_SPEED;
    float speed = 0.0f;
    float position = 0.0f;
    float stopMark = 0.0f;
    float mark1 = 0.0f;
    float mark2 = 1.0f;
    float forward = 0.0f;
    float back = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
    float analogX = 0.0f;
    float analogY = 0.0f;

private:
    void UpdateDot(float dt);
    void UpdateLine(float dt);
    void EndLine();

    static HotStart* s_instance;
};

} // namespace zel::ai
