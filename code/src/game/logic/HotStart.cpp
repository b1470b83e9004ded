/*
 * Runs two small start minigames and reports them to the mission script: a dot drifting around a
 * centre, and a marker running up a line and back down. Begin or BeginLine picks the mode,
 * SetInput and OnButtonPress feed it, Update advances it, and Draw shows the same state as 2D
 * rectangles. The dot reports its distance from the centre periodically and End returns the final
 * one, while the line ends itself and sends its turning point and end point. The game state sits
 * on one shared instance; random numbers and rectangles go through replaceable function pointers.
 */
#include "game/logic/HotStart.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/GameHooks.h"
#include "game/logic/Player.h"
#include "kernel/Memory.h"
#include "rendersystem/HelperDraw.h"

namespace zel::ai {

namespace {

int HotStartDefaultRandom()
{
    return std::rand();
}

void HotStartDefaultRect(float left, float top, float right, float bottom, u32 colour)
{
    rend::HelperDraw::Rect2D(left, top, right, bottom, colour, false, 1.0f);
}

HotStart::RandomFn g_hotStartRandom = &HotStartDefaultRandom;
HotStart::RectFn g_hotStartRect = &HotStartDefaultRect;

constexpr u32 HOTSTART_GREY = 0xFF555555u;
constexpr u32 HOTSTART_WHITE = 0xFFFFFFFFu;
constexpr u32 HOTSTART_RED = 0xFFFF5555u;

float HotStartClamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The bar's height of a value: 1 at the top (50), 0 at the bottom (450).
float HotStartLineHeight(float v)
{
    return 250.0f + (0.5f - v) * 400.0f;
}

} // namespace

HotStart* HotStart::s_instance = nullptr;

HotStart* HotStart::Create()
{
    if (s_instance)
        return s_instance;
    MemoryTagScope tag("AI");
    // If the allocation fails the pointer stays null, so callers must check the result; a later
    // call tries again.
    s_instance = new (std::nothrow) HotStart();
    return s_instance;
}

void HotStart::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

void HotStart::SetRandomSource(RandomFn fn)
{
    // Null restores the default, so the pointer can be called without a check.
    g_hotStartRandom = fn ? fn : &HotStartDefaultRandom;
}

void HotStart::SetRectSink(RectFn fn)
{
    g_hotStartRect = fn ? fn : &HotStartDefaultRect;
}

void HotStart::Begin(float newSense, float newRepulsion)
{
    mode = HOTSTART_DOT;
    dotX = dotY = 0.0f;
    sense = newSense;
    repulsion = newRepulsion;
    analogX = analogY = 0.0f;
    forward = back = left = right = 0.0f;
}

void HotStart::BeginLine(float newStartSpeed, float newAcceleration)
{
    mode = HOTSTART_LINE;
    // The floor keeps the speed away from zero, because its sign tells the legs apart: above zero
    // the marker rises, below zero it falls.
    startSpeed = std::max(std::fabs(newStartSpeed), 0.0001f);
    speed = startSpeed;
    acceleration = std::fabs(newAcceleration);
    position = 0.0f;
    stopMark = 1.0f;
    forward = 1.0f;
    // Update leaves the line alone until the first OnButtonPress sets this.
    running = false;
}

void HotStart::SetMarks(float m1, float m2)
{
    mark1 = HotStartClamp01(m1);
    mark2 = HotStartClamp01(m2);
}

float HotStart::End()
{
    float result = 0.0f;
    if (mode == HOTSTART_DOT) {
        result = std::sqrt(dotX * dotX + dotY * dotY);
        // At zero the timer makes the next dot game report on its first update with a positive dt.
        callbackTimer = 0.0f;
    }
    mode = HOTSTART_INACTIVE;
    return result;
}

void HotStart::GetLineState(float& pos, float& mark, float& currentSpeed) const
{
    pos = HotStartClamp01(position);
    mark = HotStartClamp01(stopMark);
    currentSpeed = speed;
}

void HotStart::SetInput(int input, float value)
{
    switch (input) {
    case HOTSTART_FORWARD: forward = value; break;
    case HOTSTART_BACK: back = value; break;
    case HOTSTART_LEFT: left = value; break;
    case HOTSTART_RIGHT: right = value; break;
    default: break;
    }
}

void HotStart::Update(float dt)
{
    if (mode == HOTSTART_DOT)
        UpdateDot(dt);
    else if (mode == HOTSTART_LINE && running)
        UpdateLine(dt);
}

void HotStart::UpdateDot(float dt)
{
    // A stick force below 0.01 is none: the held keys move the dot then.
    if (analogX * analogX + analogY * analogY < 0.01f * 0.01f) {
        dotY = dotY - forward * sense * dt * 10.0f + back * sense * dt * 10.0f;
        dotX = dotX - left * sense * dt * 10.0f + right * sense * dt * 10.0f;
    } else {
        dotX = dotX + analogX * sense * 0.5f;
        dotY = dotY - analogY * sense * 0.5f;
    }
    float d = std::sqrt(dotX * dotX + dotY * dotY);
    if (d < 0.001f) {
        // A dot at rest in the centre is kicked to a random point near it.
        dotX = float(g_hotStartRandom() & 0x7FFF) * (0.06f / 32767.0f) - 0.03f;
        // Masking to 15 bits keeps the kick in range whatever the source returns: 0 gives -0.03
        // and 32767 gives 0.03.
        dotY = float(g_hotStartRandom() & 0x7FFF) * (0.06f / 32767.0f) - 0.03f;
        d = std::sqrt(dotX * dotX + dotY * dotY);
    }
    if (d > 0.0f) {
        // Scaling by this factor adds repulsion * dt to the distance, however far out the dot is.
        // With d 0.5, repulsion 0.2 and dt 0.1 the factor is 1.04 and the distance becomes 0.52.
        const float factor = repulsion / d * dt + 1.0f;
        dotX *= factor;
        dotY *= factor;
    }
    const float after = std::sqrt(dotX * dotX + dotY * dotY);
    // The dot is held inside the unit circle with its direction kept, so reported distances end at
    // 1 and Draw keeps its centre within the grey box.
    if (after > 1.0f) {
        dotX /= after;
        dotY /= after;
    }
    callbackTimer -= dt;
    if (callbackTimer < 0.0f) {
        callbackTimer = HOTSTART_UPDATE_PERIOD;
        const MissionArg arg = MissionArg::Float(std::sqrt(dotX * dotX + dotY * dotY));
        BaseEntity::CallMission("OnHotStartUpdate", &arg, 1);
    }
}

void HotStart::UpdateLine(float dt)
{
    speed += acceleration * dt;
    position += speed * dt;
    if (position >= 1.05f && speed > 0.0f) {
        // Past the top without a press: the run ends at the top.
        position = 1.0f;
        stopMark = 1.0f;
        speed = -startSpeed;
        acceleration = -std::fabs(acceleration);
        EndLine();
    } else if (position <= -0.05f && speed < 0.0f) {
        position = 0.0f;
        EndLine();
    }
}

void HotStart::OnButtonPress()
{
    if (mode != HOTSTART_LINE)
        return;
    if (!running) {
        running = true;
        return;
    }
    // A press too early in a leg is ignored: below 0.2 on the way up, above 0.8 on the way down.
    if ((speed > 0.0f && position < 0.2f) || (speed < 0.0f && position > 0.8f))
        return;
    if (speed > 0.0f) {
        // A press in the overshoot past the top counts as 0.99, which sets it apart from the 1.0
        // of a run that got no press.
        if (position >= 1.0f && position < 1.05f)
            position = 0.99f;
        stopMark = position;
        // The fall starts afresh at the start speed, and the negative acceleration makes it faster
        // on the way down.
        speed = -startSpeed;
        acceleration = -std::fabs(acceleration);
        return;
    }
    if (position > -0.05f && position <= 0.0f)
        position = 0.01f;
    EndLine();
}

void HotStart::EndLine()
{
    // The mode is cleared before the call, so a mission that begins a new game inside
    // OnHotStartEnd does not have it switched off again.
    mode = HOTSTART_INACTIVE;
    const MissionArg args[] = {MissionArg::Float(HotStartClamp01(stopMark)), MissionArg::Float(HotStartClamp01(position))};
    BaseEntity::CallMission("OnHotStartEnd", args, 2);
}

// Stops either game without a result or a script call, unlike End and EndLine.
void HotStart::Reset()
{
    if (mode == HOTSTART_DOT)
        callbackTimer = 0.0f;
    mode = HOTSTART_INACTIVE;
}

void HotStart::Draw() const
{
    if (mode == HOTSTART_DOT) {
        g_hotStartRect(400.0f, 50.0f, 464.0f, 114.0f, HOTSTART_GREY);
        const float cx = 432.0f + 32.0f * dotX;
        const float cy = 82.0f + 32.0f * dotY;
        g_hotStartRect(cx - 4.0f, cy - 4.0f, cx + 4.0f, cy + 4.0f, HOTSTART_WHITE);
    } else if (mode == HOTSTART_LINE) {
        g_hotStartRect(50.0f, 50.0f, 66.0f, 450.0f, HOTSTART_GREY);
        // The red turning mark is drawn on the way down only, since stopMark is not chosen before
        // the turn.
        if (speed < 0.0f) {
            const float y = HotStartLineHeight(stopMark);
            g_hotStartRect(54.0f, y - 4.0f, 62.0f, y + 4.0f, HOTSTART_RED);
        }
        const float y = HotStartLineHeight(position);
        g_hotStartRect(54.0f, y - 4.0f, 62.0f, y + 4.0f, HOTSTART_WHITE);
        for (float mark : {mark1, mark2}) {
            const float h = HotStartLineHeight(mark);
            g_hotStartRect(42.0f, h - 2.0f, 74.0f, h + 2.0f, HOTSTART_WHITE);
        }
    }
}

} // namespace zel::ai
