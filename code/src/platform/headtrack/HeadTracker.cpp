/*
 * Loads the head-tracking driver at run time and turns the head position it reports into view yaw,
 * pitch and zoom. Init opens the library, binds its functions and checks its identity; only then
 * does it mark the driver present and send it the settings held in the console variables. After
 * that the variables' callbacks forward changes, and the reading methods ask the driver on each
 * call. Outside Init, g_present guards the driver calls. The angle and zoom methods need no
 * driver: they combine a given head position with the shared ideal position and the settings.
 */
#include "platform/headtrack/HeadTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>

#include "kernel/CVar.h"
#include "kernel/Log.h"

namespace zel {

// Checked only by ReadHeadForViews; ReadHeadPos and ReadDriverState keep working at 0.
CVar rucap_enable("rucap_enable", CVAR_INT, "1", CVAR_ARCHIVE, 0, 1);
CVar rucap_sensitive("rucap_sensitive", CVAR_FLOAT, "1", CVAR_ARCHIVE, 0.1f, 10.0f);
CVar rucap_inverseX("rucap_inverseX", CVAR_INT, "0", CVAR_ARCHIVE, 0, 1);
CVar rucap_inverseY("rucap_inverseY", CVAR_INT, "0", CVAR_ARCHIVE, 0, 1);
CVar rucap_replaceInert("rucap_replaceInert", CVAR_INT, "0", CVAR_ARCHIVE, 0, 1);
// A negative factor reverses the zoom direction, and 0 switches the zoom off.
CVar rucap_fovFactor("rucap_fovFactor", CVAR_FLOAT, "1", CVAR_ARCHIVE, -10.0f, 10.0f);
// Change callbacks keep a present driver up to date; while it is absent they accept the
// value, which reaches the driver when Init sends the settings.
namespace {
// Declared ahead because the variables below take their addresses, while the bodies read those
// variables in turn.
bool OnMonitorWidthChanged(CVar* var, void*);
bool OnScreenPosChanged(CVar* var, void*);
bool OnEyeChanged(CVar* var, void*);
bool OnFilterChanged(CVar* var, void*);
} // namespace

CVar rucap_monitorWidth("rucap_monitorWidth", CVAR_FLOAT, "0.44", CVAR_ARCHIVE | CVAR_NOSAVE, &OnMonitorWidthChanged);
CVar rucap_screenPos("rucap_screenPos", CVAR_STRING, "0.0 0.0 0.0", CVAR_NOSAVE, &OnScreenPosChanged);
CVar rucap_eyeMode("rucap_eyeMode", CVAR_INT, "0", CVAR_NOSAVE, 0, 3, &OnEyeChanged);
CVar rucap_eyeOffset("rucap_eyeOffset", CVAR_STRING, "0.0 0.0 0.0", CVAR_NOSAVE, &OnEyeChanged);
CVar rucap_filter("rucap_filter", CVAR_STRING, "16 9 6", CVAR_NOSAVE, &OnFilterChanged);
CVar rucap_driverInstalled("rucap_driverInstalled", CVAR_INT, "0", CVAR_NONE, 0, 1);
CVar rucap_debugDraw("rucap_debugDraw", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);

namespace {

constexpr const char* DRIVER_SIGNATURE =
    "ruCap GDT-1 Device Driver\nCopyright ruCap\nRUCAP.DLL\nCopyright ruCap";
constexpr u32 SIGNATURE_BUFFER = 152;
constexpr int MIN_DRIVER_VERSION = 2;

// Filled as a whole by BindAll and valid only while g_library stays open. The functions that
// return int report success as 0.
struct Driver {
    int (*GetSignature)(char*) = nullptr;
    int (*GetDriverVersion)(int*) = nullptr;
    void (*SetMonitorWidth)(float) = nullptr;
    void (*SetScreenCenterPos)(float, float, float) = nullptr;
    void (*SetEyeOffset)(int, float, float, float) = nullptr;
    void (*SetFilter)(int, int, int) = nullptr;
    int (*GetHeadPos)(float*, float*, float*) = nullptr;
    float (*GetMonitorWidth)() = nullptr;
    void (*GetScreenCenterPos)(float*, float*, float*) = nullptr;
    void (*GetEyeOffset)(int*, float*, float*, float*) = nullptr;
    unsigned (*GetMask)() = nullptr;
    void (*GetFilter)(int*, int*, int*) = nullptr;
};

void* g_library = nullptr;
Driver g_driver;
bool g_present = false;
// A head exactly here gives zero yaw, pitch and zoom.
Vec3 g_ideal(0.0f, 0.0f, 0.4f);

// The pointer type is deduced from the member, so each symbol is cast to the signature declared in
// Driver.
template <typename Fn>
bool Bind(Fn& fn, const char* name)
{
    fn = reinterpret_cast<Fn>(dlsym(g_library, name));
    return fn != nullptr;
}

bool BindAll()
{
    // Stops at the first missing symbol, which leaves the table half filled; Init then calls
    // Shutdown, which clears it.
    return Bind(g_driver.GetSignature, "GetSignature") && Bind(g_driver.GetDriverVersion, "GetDriverVersion") &&
           Bind(g_driver.SetMonitorWidth, "SetMonitorWidth") &&
           Bind(g_driver.SetScreenCenterPos, "SetScreenCenterPos") && Bind(g_driver.SetEyeOffset, "SetEyeOffset") &&
           Bind(g_driver.SetFilter, "SetFilter") && Bind(g_driver.GetHeadPos, "GetHeadPos") &&
           Bind(g_driver.GetMonitorWidth, "GetMonitorWidth") &&
           Bind(g_driver.GetScreenCenterPos, "GetScreenCenterPos") && Bind(g_driver.GetEyeOffset, "GetEyeOffset") &&
           Bind(g_driver.GetMask, "GetMask") && Bind(g_driver.GetFilter, "GetFilter");
}

// Text after the third number is ignored. On false some outputs may be unset, so callers use them
// only on true.
bool ReadThreeFloats(const char* text, float& x, float& y, float& z)
{
    return std::sscanf(text, "%f %f %f", &x, &y, &z) == 3;
}

bool ReadThreeInts(const char* text, int& a, int& b, int& c)
{
    return std::sscanf(text, "%d %d %d", &a, &b, &c) == 3;
}

bool OnMonitorWidthChanged(CVar* var, void*)
{
    if (g_present)
        g_driver.SetMonitorWidth(var->GetFloat());
    return true;
}

// With a driver present, text without three numbers returns false and sends nothing.
bool OnScreenPosChanged(CVar* var, void*)
{
    if (!g_present)
        return true;
    float x, y, z;
    if (!ReadThreeFloats(var->GetText(), x, y, z))
        return false;
    g_driver.SetScreenCenterPos(x, y, z);
    return true;
}

// A new eye mode re-sends the current offset with it.
bool OnEyeChanged(CVar*, void*)
{
    if (!g_present)
        return true;
    float x, y, z;
    if (!ReadThreeFloats(rucap_eyeOffset.GetText(), x, y, z))
        return false;
    g_driver.SetEyeOffset(rucap_eyeMode.GetInt(), x, y, z);
    return true;
}

bool OnFilterChanged(CVar* var, void*)
{
    if (!g_present)
        return true;
    int a, b, c;
    if (!ReadThreeInts(var->GetText(), a, b, c))
        return false;
    g_driver.SetFilter(a, b, c);
    return true;
}

// Calls the driver without testing g_present, so it may run only after BindAll succeeded.
// Malformed text, which the callbacks accept while no driver is present, is skipped here.
void SendSettings()
{
    g_driver.SetMonitorWidth(rucap_monitorWidth.GetFloat());
    float x, y, z;
    if (ReadThreeFloats(rucap_screenPos.GetText(), x, y, z))
        g_driver.SetScreenCenterPos(x, y, z);
    if (ReadThreeFloats(rucap_eyeOffset.GetText(), x, y, z))
        g_driver.SetEyeOffset(rucap_eyeMode.GetInt(), x, y, z);
    int a, b, c;
    if (ReadThreeInts(rucap_filter.GetText(), a, b, c))
        g_driver.SetFilter(a, b, c);
}

} // namespace

bool HeadTracker::Init(const char* library)
{
    // Drops any earlier driver first, so Init can be called again, also with another library.
    Shutdown();
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // driver's general names, such as GetMask, out of the lookup for other libraries.
    g_library = dlopen(library ? library : HEAD_TRACKER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!g_library)
        return false; // no driver installed: the tracker is absent
    if (!BindAll()) {
        Shutdown();
        return false;
    }
    char signature[SIGNATURE_BUFFER + 1] = {};
    // Asked for only once the signature matches exactly.
    int version = 0;
    // The buffer has one byte more than the driver is told of, so an unterminated answer
    // still ends in a zero.
    if (g_driver.GetSignature(signature) == 0 && std::strcmp(signature, DRIVER_SIGNATURE) == 0 &&
        g_driver.GetDriverVersion(&version) == 0 && version >= MIN_DRIVER_VERSION) {
        g_present = true;
        rucap_driverInstalled.SetInt(1);
        SendSettings();
        return true;
    }
    Shutdown();
    return false;
}

void HeadTracker::Shutdown()
{
    // The flag and the pointers are cleared before the library closes, since the pointers lead
    // into its code. A repeated call finds a null handle and closes nothing.
    g_present = false;
    g_driver = Driver();
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
}

bool HeadTracker::IsPresent()
{
    return g_present;
}

bool HeadTracker::ReadHeadPos(Vec3& out)
{
    if (!g_present)
        return false;
    return g_driver.GetHeadPos(&out.x, &out.y, &out.z) == 0;
}

bool HeadTracker::ReadHeadForViews(Vec3& out)
{
    return rucap_enable.GetInt() != 0 && ReadHeadPos(out);
}

float HeadTracker::GetHeadYaw(const Vec3& head, float limitDegrees)
{
    // The angle comes from the sideways offset over the full distance z. With the default ideal
    // position and sensitivity 1, a head at x 0.1, z 0.4 gives about -0.245 radians (-14 degrees);
    // a limit of 10 degrees cuts that to -0.175.
    float yaw = std::atan2(-(head.x - g_ideal.x), head.z) * rucap_sensitive.GetFloat();
    if (rucap_inverseX.GetInt() != 0)
        yaw = -yaw;
    const float limit = limitDegrees * 0.01745329f;
    return std::clamp(yaw, -limit, limit);
}

float HeadTracker::GetHeadPitch(const Vec3& head, float minDegrees, float maxDegrees)
{
    float pitch = std::atan2(-(head.y - g_ideal.y), head.z) * rucap_sensitive.GetFloat();
    if (rucap_inverseY.GetInt() != 0)
        pitch = -pitch;
    // Inversion comes before the clamp, so the limits hold for the final direction. minDegrees
    // must not exceed maxDegrees.
    return std::clamp(pitch, minDegrees * 0.01745329f, maxDegrees * 0.01745329f);
}

float HeadTracker::GetHeadZoomDegrees(const Vec3& head)
{
    // Moving from z 0.4 to 0.5 at factor 1 gives 18 degrees.
    const float zoom = (head.z - g_ideal.z) * rucap_fovFactor.GetFloat() * 180.0f;
    return std::isfinite(zoom) ? zoom : 0.0f;
}

bool HeadTracker::QuickensEasing()
{
    return rucap_replaceInert.GetInt() != 0;
}

bool HeadTracker::ReadDriverState(HeadTrackerReadout& out)
{
    // On failure the fields after the head position stay untouched.
    if (!ReadHeadPos(out.head))
        return false;
    out.monitorWidth = g_driver.GetMonitorWidth();
    g_driver.GetScreenCenterPos(&out.screenCentre.x, &out.screenCentre.y, &out.screenCentre.z);
    g_driver.GetEyeOffset(&out.eyeMode, &out.eyeOffset.x, &out.eyeOffset.y, &out.eyeOffset.z);
    out.mask = g_driver.GetMask();
    g_driver.GetFilter(&out.filter[0], &out.filter[1], &out.filter[2]);
    return true;
}

bool HeadTracker::WantsOverlay()
{
    return rucap_debugDraw.GetInt() != 0;
}

const char* HeadTracker::GetEyeModelName()
{
    static const char* const NAMES[] = {"WG_MODEL_NO", "WG_MODEL_ORTO", "WG_MODEL_SPHERICAL", "WG_MODEL_ANATOMICAL"};
    if (!g_present)
        return NAMES[0];
    // Asks the driver for its mode and does not rely on rucap_eyeMode; the offsets are fetched
    // only because the call fills them too.
    int mode = 0;
    float x;
    float y;
    float z;
    g_driver.GetEyeOffset(&mode, &x, &y, &z);
    return (mode >= 0 && mode <= 3) ? NAMES[mode] : NAMES[0];
}

// Returns the shared object itself, so a held reference sees later SetIdealHeadPos calls.
const Vec3& HeadTracker::GetIdealHeadPos()
{
    return g_ideal;
}

void HeadTracker::SetIdealHeadPos(const Vec3& pos)
{
    g_ideal = pos;
}

} // namespace zel
