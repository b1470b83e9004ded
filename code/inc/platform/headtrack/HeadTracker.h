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

class HeadTracker {
public:
    // Loads the driver (the given library, else HEAD_TRACKER_LIBRARY) and checks it; true
    // when it was accepted.
    static bool Init(const char* library = nullptr);
    static void Shutdown();
    static bool IsPresent();
    static bool ReadHeadPos(Vec3& out);
    static const char* GetEyeModelName();
    static const Vec3& GetIdealHeadPos();
    static void SetIdealHeadPos(const Vec3& pos);
};

} // namespace zel
