// What the entities' render pass needs of the frame being drawn: the stamp that the
// scene's visibility pass gave the items it found visible, and the viewer position
// distances are measured from. The application's render pass sets both before it asks
// the entities to update their visibility. The developer overlay projects world points
// to the screen through the debug drawing's projection, registered here.
#pragma once

#include "kernel/MathVec3.h"

namespace zel::ai {

struct EntityView {
    u32 frame = 0;
    Vec3 viewer;
};

void SetEntityView(u32 frame, const Vec3& viewer);
const EntityView& GetEntityView();

// World point to (x pixels, y pixels, view depth); a depth not above 0 lies behind the
// camera. The debug drawing's projection is the default; without one no label is placed.
using WorldToScreenFn = Vec3 (*)(const Vec3& world);
void SetDebugWorldToScreen(WorldToScreenFn fn);
WorldToScreenFn GetDebugWorldToScreen();

} // namespace zel::ai
