// Small helpers of the vehicle AI: the free lateral intervals of its obstacle avoidance
// and the screen projection of its debug display.
#include <algorithm>
#include <cfloat>

#include "game/vehicles/PathTrajectory.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/Camera.h"

namespace zel::ai {

// Cuts the range lo to hi out of each interval, in place. A cut inside an interval splits it: {0,
// 10} minus 3 to 5 leaves {0, 3} and appends {5, 10}. A fully covered interval stays as a
// zero-length pair, so count never falls and readers must expect empty entries.
void IntervalSet::Subtract(IntervalSet& set, float lo, float hi)
{
    // The count is fixed before the loop because pieces appended below start at hi and have
    // nothing left to cut.
    const i32 present = set.count;
    for (i32 i = 0; i < present; ++i) {
        float* iv = set.pairs[i];
        if (iv[0] > lo) {
            if (hi > iv[0])
                iv[0] = std::min(hi, iv[1]);
        } else if (iv[1] > lo) {
            if (iv[1] > hi) {
                // With no slot left the piece right of the cut is dropped, so the set loses free
                // space but never reports blocked space as free.
                if (set.count >= INTERVAL_SET_MAX) {
                    ZEL_LOG_ERROR("Interval structure overflowed: please notify the AI developer");
                } else {
                    set.pairs[set.count][0] = hi;
                    set.pairs[set.count][1] = iv[1];
                    ++set.count;
                }
            }
            iv[1] = lo;
        }
    }
}

void IntervalSet::SubtractBox(IntervalSet& set, const Vec3& direction, const Vec3& reference, const Vec3* box,
                              const Matrix4& world)
{
    // Sideways axis in the ground plane; a direction of (0, 0, 1) gives (1, 0, 0). Height
    // differences therefore do not affect the interval.
    const Vec3 side = Vec3(0.0f, 1.0f, 0.0f).Cross(Vec3(direction.x, 0.0f, direction.z)).GetNormalized();
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int c = 0; c < 8; ++c) {
        // The bits of c pick the lower or upper bound per axis: c = 5 takes box[1].x, box[0].y and
        // box[1].z.
        const Vec3 corner(box[c & 1].x, box[(c >> 1) & 1].y, box[(c >> 2) & 1].z);
        const float v = side.Dot(world.TransformPoint(corner) - reference);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    Subtract(set, lo, hi);
}

namespace AiHelpers {

Vec3 ProjectToScreen(const Vec3& world)
{
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (!camera)
        return Vec3(0.0f, 0.0f, 0.0f);
    const Vec3 p = camera->GetViewMatrix().TransformPoint(world);
    const Matrix4 proj = camera->GetProjectionMatrix();
    const CVar* wv = CVar::Find("r_width");
    const CVar* hv = CVar::Find("r_height");
    const float W = float(wv ? wv->GetInt() : 1024);
    const float H = float(hv ? hv->GetInt() : 768);
    // Guards the divisions by p.z below; such a point maps to the screen centre.
    if (p.z == 0.0f)
        return Vec3(W * 0.5f, H * 0.5f, 0.0f);
    return Vec3(p.x * W * proj.At(0, 0) / (2.0f * p.z) + W * 0.5f, H * 0.5f - p.y * H * proj.At(1, 1) / (2.0f * p.z),
                0.0f);
}

} // namespace AiHelpers

} // namespace zel::ai
