// The head tracker: an outside driver library (HEAD_TRACKER_LIBRARY) loaded by name at
// start-up. It is accepted only when it identifies itself with the expected signature and
// a driver version of at least 2; then the user's settings (the rucap_* console
// variables) are handed to it. No driver installed is the normal case: the tracker is
// simply absent.
//
//     if (HeadTracker::Init() && HeadTracker::ReadHeadPos(head)) { ... }
//
// Main thread only.
#pragma once

#include "kernel/MathVec3.h"

namespace zel {

constexpr const char* HEAD_TRACKER_LIBRARY = "librucap.so";

// What the developers' overlay shows of a present driver.
struct HeadTrackerReadout {
    float monitorWidth = 0.0f;
    Vec3 screenCentre;
    int eyeMode = 0;
    Vec3 eyeOffset;
    u32 mask = 0;
    int filter[3] = {};
    Vec3 head;
};

class HeadTracker {
public:
    // Loads the driver (the given library, else HEAD_TRACKER_LIBRARY) and checks it; true
    // when it was accepted.
    static bool Init(const char* library = nullptr);
    static void Shutdown();
    static bool IsPresent();
    static bool ReadHeadPos(Vec3& out);
    // The head position when the views use it this frame: rucap_enable on, the driver
    // present and the position read.
    static bool ReadHeadForViews(Vec3& out);
    // The head's turn about the vertical from the ideal position, in radians:
    // atan2(-(x - ideal x), z) times rucap_sensitive, negated with rucap_inverseX,
    // clamped to +-limitDegrees.
    static float GetHeadYaw(const Vec3& head, float limitDegrees);
    // The head's nod from the ideal position, in radians: atan2(-(y - ideal y), z) times
    // rucap_sensitive, negated with rucap_inverseY, clamped to [minDegrees, maxDegrees].
    static float GetHeadPitch(const Vec3& head, float minDegrees, float maxDegrees);
    // How far the head leans in from the ideal position widens a zooming view, in degrees:
    // (z - ideal z) times rucap_fovFactor times 180; 0 for a head position that is not finite.
    static float GetHeadZoomDegrees(const Vec3& head);
    // Whether a tracked head makes the chase and missile views ease four times faster
    // (rucap_replaceInert).
    static bool QuickensEasing();
    // The driver's settings and the head position; false when the driver is absent or the
    // head cannot be read.
    static bool ReadDriverState(HeadTrackerReadout& out);
    // Whether the developers' overlay is on (rucap_debugDraw).
    static bool WantsOverlay();
    static const char* GetEyeModelName();
    static const Vec3& GetIdealHeadPos();
    static void SetIdealHeadPos(const Vec3& pos);
};

} // namespace zel
