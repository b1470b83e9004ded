// Models drawn into boxes of the HUD: the player's portrait. While a phantom entity updates
// its visibility the renderer's current UI object is the entity's index, and its meshes
// come here instead of into the world's passes. After the interface is drawn each kept
// mesh is drawn into the screen box that the HUD script names for its object
// (UI:GetUiObjectRect(index), in the interface's 1024 x 768 units; nil while the window
// holding it is not on the screen), seen from in front of the local player's portrait:
//
//     HudObjects::BeginFrame();   // before the entities queue what they draw
//     ...entities' visibility pass, the interface...
//     HudObjects::Record();       // after the interface
//
// Main thread only.
#pragma once

#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"

namespace zel {

constexpr u32 HUD_OBJECT_MAX_MESHES = 64;

class HudObjects {
public:
    // Takes the renderer's UI-object meshes and forgets last frame's.
    static void BeginFrame();
    // Records the kept meshes into their boxes: a depth clear, then each object's meshes
    // under a view and projection of their own. Objects without a box or an entity to
    // frame are skipped.
    static void Record();
    // Meshes kept since BeginFrame (past HUD_OBJECT_MAX_MESHES they are dropped).
    static u32 GetKeptCount();
    // The projection that puts a perspective view (vertical field of view in radians)
    // into the box (x, y, width, height in 1024 x 768 units) of a screen of the given
    // size in pixels; the view's aspect is the box's in pixels.
    static Matrix4 BoxProjection(const Quaternion& box, float fov, float screenWidth, float screenHeight);
};

} // namespace zel
