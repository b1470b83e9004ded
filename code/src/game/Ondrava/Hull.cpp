// The hull table.
#include "game/Ondrava/Hull.h"

#include "kernel/Log.h"

namespace zel::ai {

namespace {

// Holds the body sizes that monsters are given by index. The SMALL_HULL row can be changed at run
// time; the first Get fills it with a default unless InitSmallHull ran before.
Hull g_hulls[HULL_COUNT] = {
    {"HUMAN_HULL", 0.4f, 0.7f, 0.5f, -0.75f, HULL_SHAPE_CAPSULE, Vec3(-0.4f, 0.0f, -0.4f), Vec3(0.4f, 1.5f, 0.4f),
     Vec3(-0.4f, 0.0f, -0.4f), Vec3(0.4f, 1.5f, 0.4f)},
    {"SMALL_HULL", 0.45f, 0.0f, 0.45f, -0.4f, HULL_SHAPE_BOX, Vec3(-0.45f, 0.0f, -0.45f), Vec3(0.45f, 0.8f, 0.45f),
     Vec3(-0.45f, 0.0f, -0.45f), Vec3(0.45f, 0.8f, 0.45f)},
    {"TINY_HULL", 0.3f, 0.01f, 0.25f, -0.305f, HULL_SHAPE_CAPSULE, Vec3(-0.3f, 0.0f, -0.3f), Vec3(0.3f, 0.61f, 0.3f),
     Vec3(-0.3f, 0.0f, -0.3f), Vec3(0.3f, 0.61f, 0.3f)},
    {"LARGE_HULL", 0.7f, 0.5f, 0.5f, -0.95f, HULL_SHAPE_CAPSULE, Vec3(-0.7f, 0.0f, -0.7f), Vec3(0.7f, 1.9f, 0.7f),
     Vec3(-0.7f, 0.0f, -0.7f), Vec3(0.7f, 1.9f, 0.7f)},
};

bool g_smallHullReady = false;

} // namespace

float Hull::GetHeight() const
{
    // A capsule's height leaves out its round ends: 2 * 0.4 + 0.7 gives 1.5 for HUMAN_HULL, the
    // same as its box.
    return shape == HULL_SHAPE_CAPSULE ? 2.0f * radius + height : boxMax.y - boxMin.y;
}

void Hull::InitSmallHull(const Vec3& h)
{
    Hull& s = g_hulls[SMALL_HULL];
    s.radius = h.x;
    // h holds half sizes. For 0.45, 0.4, 0.45 the straight part would be 0.8 - 0.9, below zero, so
    // it becomes 0.
    s.height = h.y - 2.0f * h.x > 0.0f ? h.y - 2.0f * h.x : 0.0f;
    s.stepHeight = 0.45f;
    s.halfHeightOffset = -h.y;
    s.boxMin = Vec3(-h.x, 0.0f, -h.z);
    s.boxMax = Vec3(h.x, 2.0f * h.y, h.z);
    s.debugBoxMin = s.boxMin;
    s.debugBoxMax = s.boxMax;
    g_smallHullReady = true;
}

const Hull& Hull::Get(i32 index)
{
    if (!g_smallHullReady)
        InitSmallHull(Vec3(0.45f, 0.4f, 0.45f));
    // A bad index quietly gives HUMAN_HULL; Resolve does the same with a warning.
    return g_hulls[(index >= 0 && index < HULL_COUNT) ? index : HUMAN_HULL];
}

i32 Hull::Resolve(i32 index, const char* who)
{
    if (index >= 0 && index < HULL_COUNT)
        return index;
    ZEL_LOG_WARNING("'%s': hull %d is not in the hull table, HUMAN_HULL used", who ? who : "", index);
    return HUMAN_HULL;
}

} // namespace zel::ai
