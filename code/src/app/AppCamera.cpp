// The application's cameras: the camera modes, the per-frame step of the current camera,
// the eased render camera, the sound listener, the level's camera set and the editor's
// stored camera slots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/Application.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugDraw.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/RelativeCameraContainer.h"
#include "game/logic/CameraEntity.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Turret.h"
#include "kernel/ChunkFile.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/headtrack/HeadTracker.h"
#include "platform/input/PlatformInput.h"
#include "rendersystem/AnimatedCamera.h"
#include "rendersystem/OrthoCamera.h"
#include "script/GlobalScriptNatives.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// Drives the view from mode to picture: SetCameraMode chooses which camera object is current,
// UpdateCamera moves it for the frame, and UpdateRenderCamera copies or eases the result into
// m_renderCamera, which GetFrameCamera hands out except in the orthographic mode. CreateCameras
// must run first, since mode changes fail without m_freeCamera. The free, orbit, chase, cabin and
// turret modes share m_freeCamera, so each takes over the view the last one left. The
// AppSubsystems functions reduce game entities to plain records such as ChaseVehicle for the
// camera steps. ed_camMode both requests a mode and mirrors it, with g_mirroringMode keeping the
// two directions apart.
constexpr float CAM_PI = 3.14159265f;
constexpr float DEG_TO_RAD = 0.01745329f;
constexpr float HEAD_CHASE_YAW_LIMIT = 45.0f; // degrees the head may turn the chase view
constexpr float HEAD_CABIN_YAW_LIMIT = 30.0f;  // and the cabin view, which it also tilts
constexpr float HEAD_CABIN_PITCH_MIN = -10.0f;
constexpr float HEAD_CABIN_PITCH_MAX = 20.0f;
// The turret view zoomed by a tracked head stays within these, in degrees.
constexpr float TURRET_VIEW_MIN_FOV = 30.0f;
constexpr float TURRET_VIEW_MAX_FOV = 100.0f;
// Compared with a squared length, so an offset shorter than about 0.00035 units counts as zero.
constexpr float SQ_EPSILON = 1.192093e-7f;
// Valid slots are 0 to 9; saving, restoring and parsing the stored text all keep to this limit.
constexpr u32 EDITOR_SLOTS = 10;
// Includes the terminating zero, so at most 1023 characters of slot text are stored.
constexpr u32 PRESETS_TEXT_MAX = 1024;

// Declared ahead because the variables below take these functions' addresses before the bodies
// appear.
bool OnCamModeChanged(CVar* var, void*);
bool OnOrbitFollowChanged(CVar* var, void*);

// GetCameraPos: the position of the application's current camera.
bool AppActiveCameraPos(Vec3& out)
{
    Application* app = GetApplication();
    rend::Camera* camera = app ? app->GetCurrentCamera() : nullptr;
    if (!camera)
        return false;
    out = camera->GetPosition();
    return true;
}

// Reads the whole service table, swaps one pointer and writes the table back, so that the other
// services stay connected.
void ConnectActiveCameraPos(bool connect)
{
    GlobalNativeServices services = GetGlobalNativeServices();
    services.getActiveCameraPos = connect ? &AppActiveCameraPos : nullptr;
    SetGlobalNativeServices(services);
}

} // namespace

// A write from outside switches the camera mode through OnCamModeChanged; SetCameraMode writes the
// variable back when it settles on another mode.
CVar ed_camMode("ed_camMode", CVAR_INT, "0", CVAR_NONE, &OnCamModeChanged);
// A value of zero or more is taken as an entity handle; a negative one turns following off.
// UpdateOrbit skips the following for a frame in which the handle names no entity.
CVar cam_orbitFollowEntity("cam_orbitFollowEntity", CVAR_INT, "0", CVAR_NOSAVE, &OnOrbitFollowChanged);
CVar cam_orbitFixEntityAngle("cam_orbitFixEntityAngle", CVAR_INT, "0", CVAR_NOSAVE);
CVar cam_nearPlane("cam_nearPlane", CVAR_FLOAT, "1.0", CVAR_NONE);
CVar cam_farPlane("cam_farPlane", CVAR_FLOAT, "1500.0", CVAR_NONE);
// Besides the picture's shape this decides how an angle is read: SetFovDegrees treats it as
// horizontal above 1 and as vertical otherwise.
CVar cam_aspect("cam_aspect", CVAR_FLOAT, "1.333333", CVAR_NONE);
// Names the preset whose dist offsets the eye in the turret's aim frame. With an unknown name the
// eye stays at the aim's own origin.
CVar cam_relativeTurretCamera("cam_relativeTurretCamera", CVAR_STRING, "turret3", CVAR_ARCHIVE);
// Degrees. The chase, cabin, missile, turret, follow and relative views start from this value;
// free flight and orbit use cam_fpsFovInit instead.
CVar cam_fovInit("cam_fovInit", CVAR_FLOAT, "85", CVAR_ARCHIVE, 50.0f, 130.0f);
CVar cam_fpsFovInit("cam_fpsFovInit", CVAR_FLOAT, "90", CVAR_ARCHIVE, 20.0f, 170.0f);
CVar cam_speed("cam_speed", CVAR_FLOAT, "10", CVAR_NONE);
// Ceiling of the speed factor of the fast movement keys. The factor starts at 1 and grows by 10 a
// second, so the default 7 is reached after 0.6 seconds.
CVar ed_camFastFactorThreshold("ed_camFastFactorThreshold", CVAR_FLOAT, "7", CVAR_ARCHIVE);
CVar mouse_sensitive("mouse_sensitive", CVAR_FLOAT, "0.005", CVAR_ARCHIVE);
CVar mouse_inverseY("mouse_inverseY", CVAR_INT, "0", CVAR_ARCHIVE);
// World units per pixel of r_width and r_height: at 1.0 a picture 1024 wide shows 1024 units.
CVar cam_orthoScaleFactor("cam_orthoScaleFactor", CVAR_FLOAT, "1.0", CVAR_NOSAVE);
// Red, green and blue give x, y and z of the view direction; the alpha is unused.
CVar cam_orthoViewAngle("cam_orthoViewAngle", CVAR_COLOR, "127 255 127 255", CVAR_NOSAVE);
CVar ed_camDist("ed_camDist", CVAR_FLOAT, "7.3", CVAR_ARCHIVE);
CVar ed_camShiftUp("ed_camShiftUp", CVAR_FLOAT, "3.2", CVAR_ARCHIVE);
CVar ed_camYaw("ed_camYaw", CVAR_FLOAT, "0", CVAR_NONE);
// Share of the remaining yaw covered per second of real time, limited to the whole. At 100, a
// frame of 0.01 seconds or longer turns the view all the way at once.
CVar ed_camYawInert("ed_camYawInert", CVAR_FLOAT, "100.0", CVAR_ARCHIVE);
CVar ed_camInertion("ed_camInertion", CVAR_FLOAT, "1.7", CVAR_ARCHIVE);
CVar ed_camRollFactor("ed_camRollFactor", CVAR_FLOAT, "-0.15", CVAR_ARCHIVE);
// Nonzero looks back: the chase yaw becomes half a turn, and the cabin mode shows the chase view
// for as long as it is set.
CVar ed_camBack("ed_camBack", CVAR_INT, "0", CVAR_NONE);
CVar ed_camCollide("ed_camCollide", CVAR_INT, "1", CVAR_NONE);
CVar cam_collideOnlyStatic("cam_collideOnlyStatic", CVAR_INT, "0", CVAR_NOSAVE);
CVar cam_fovSpeedThreshold("cam_fovSpeedThreshold", CVAR_FLOAT, "50", CVAR_ARCHIVE);
CVar cam_fovSpeedFactor("cam_fovSpeedFactor", CVAR_FLOAT, "1.2", CVAR_ARCHIVE);
CVar cam_fovBoostAdd("cam_fovBoostAdd", CVAR_FLOAT, "14", CVAR_ARCHIVE);
CVar cam_fovBoostInert("cam_fovBoostInert", CVAR_FLOAT, "1.5", CVAR_ARCHIVE);
CVar cam_fovChangeInert("cam_fovChangeInert", CVAR_FLOAT, "6", CVAR_ARCHIVE);
CVar ed_camMissileDist("ed_camMissileDist", CVAR_FLOAT, "3.7", CVAR_ARCHIVE);
CVar ed_camMissileUp("ed_camMissileUp", CVAR_FLOAT, "0.8", CVAR_ARCHIVE);
CVar ed_camMissileInert("ed_camMissileInert", CVAR_FLOAT, "30.0", CVAR_ARCHIVE);
// Units per second for easing the render camera after a mode change. Above 1000 UpdateRenderCamera
// copies the view outright, so with this default there is no easing.
CVar ed_camInertSpd("ed_camInertSpd", CVAR_FLOAT, "1000000", CVAR_NONE);
// Up to ten "( x y z ) ( x y z )" pairs, position then target. LoadCameraPresets parses the text
// and SaveEditorCamera rewrites it whole.
CVar ed_cameraPresets("ed_cameraPresets", CVAR_STRING, "", CVAR_ARCHIVE | CVAR_NOSAVE);

namespace {

CVar cam_relativeCameraInVehicle("cam_relativeCameraInVehicle", CVAR_STRING, "fps9", CVAR_ARCHIVE);
CVar cam_steerTermInVehicle("cam_steerTermInVehicle", CVAR_FLOAT, "0.45", CVAR_ARCHIVE);
CVar cam_inertiaInVehicle("cam_inertiaInVehicle", CVAR_FLOAT, "7", CVAR_ARCHIVE);

// The application's own writes of ed_camMode only mirror the mode.
bool g_mirroringMode = false;

// The mirroring test stops SetCameraMode from being entered again by its own write to the
// variable. Before the cameras exist the call has nothing to switch and reports success.
bool OnCamModeChanged(CVar* var, void*)
{
    Application* app = GetApplication();
    if (g_mirroringMode || !app || !app->HasCameras())
        return true;
    return app->SetCameraMode(var->GetInt());
}

// Enters the present mode again, so that in orbit mode the centre and the reference rotation are
// set up afresh for the new entity.
bool OnOrbitFollowChanged(CVar*, void*)
{
    Application* app = GetApplication();
    if (app && app->HasCameras())
        app->SetCameraMode(ed_camMode.GetInt());
    return true;
}

// The follow cameras keep the world's up vector unless cam_fixedUp (the entity camera's
// variable) is off.
bool FixedUp()
{
    // A variable that is not registered counts as on, which keeps the world's up vector.
    const CVar* v = CVar::Find("cam_fixedUp");
    return !v || v->GetInt() != 0;
}

float Clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// Differences of squares can fall just below zero by rounding; those give 0 here instead of a NaN
// that would spread into the camera's position.
float SafeSqrt(float v)
{
    return std::sqrt(std::max(0.0f, v));
}

// Wraps degrees into (-180, 180].
float WrapDegrees(float a)
{
    // For example 190 becomes -170, and -180 becomes 180, so a wrapped difference is the short way
    // round.
    while (a > 180.0f)
        a -= 360.0f;
    while (a <= -180.0f)
        a += 360.0f;
    return a;
}

void SendSimple(i32 id, i32 param1)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = param1;
    if (Kernel* kernel = Kernel::Get())
        kernel->SendMessage(msg);
}

// Judges the shape by cam_aspect rather than by the camera's own aspect, which UpdateCamera sets
// from the same variable.
void SetFovDegrees(rend::Camera& camera, float degrees)
{
    // A wide picture takes the value as its horizontal angle, a tall one as its vertical.
    if (cam_aspect.GetFloat() > 1.0f)
        camera.SetHorizontalFov(degrees * DEG_TO_RAD);
    else
        camera.SetFov(degrees * DEG_TO_RAD);
}

// Camera traces pass through the followed entity, its attachment hierarchy and dead
// entities.
class CameraTraceFilter final : public TraceFilter {
public:
    explicit CameraTraceFilter(const IPhysicsOwner* ignore) : m_ignore(ignore) {}
    bool Ignore(const IPhysicsOwner* entity) const override
    {
        // A hit without an owner is kept, so the camera still stops at it.
        if (!entity)
            return false;
        if (m_ignore && (entity == m_ignore || entity->IsInHierarchyOf(m_ignore)))
            return true;
        // Owners of another class than BaseEntity carry no dead flag to test and are kept.
        const auto* e = dynamic_cast<const ai::BaseEntity*>(entity);
        return e && e->HasFlags(ai::ENTITY_DEAD);
    }

private:
    // Not owned. Null is allowed and leaves only dead entities to be ignored.
    const IPhysicsOwner* m_ignore;
};

// The chase camera's straight traces (ground below, pull-in): the distance to the first hit.
bool TraceStraight(const Vec3& from, const Vec3& to, bool staticOnly, const IPhysicsOwner* ignore, float& distance)
{
    // On a miss the caller's distance is left as it was, so it may be read only after a true
    // result.
    TraceResult result;
    CameraTraceFilter filter(ignore);
    TraceHelpers::TraceLine(from, to, result, staticOnly ? 1u : 3u, staticOnly ? 2u : 0x32u, &filter);
    if (result.hitCount <= 0)
        return false;
    distance = result.distance;
    return true;
}

// Lets every hit through: the camera's sweeps are kept unfiltered (see CameraSweepReuse).
class PassAllTraceFilter final : public TraceFilter {
public:
    bool Ignore(const IPhysicsOwner*) const override { return false; }
};

// Collects a sweep's hits as the physics layer hands them on, in its order.
class SweepHitList final : public TraceSweepVisitor {
public:
    void OnHit(const TraceHitRecord& hit, float fraction) override
    {
        // Hits past the array's end are dropped. A full list may therefore be cut short, and
        // CameraSweepReuse does not keep one.
        if (count >= TRACE_SWEEP_MAX_HITS)
            return;
        hits[count] = hit;
        fractions[count] = fraction;
        ++count;
    }
    // The two arrays run in parallel: fractions[i] belongs to hits[i], and only the first count
    // entries are filled.
    TraceHitRecord hits[TRACE_SWEEP_MAX_HITS];
    float fractions[TRACE_SWEEP_MAX_HITS] = {};
    u32 count = 0;
};

// The camera's sphere sweeps and what they met. The chase camera behind a resting vehicle
// sweeps the same sphere along the same path every frame; while nothing the sweep could
// meet has changed round that path (the physics scene's change stamps, the columns of the
// path, the sweep's groups) the sweep's hits are those it found last time. The hits are
// kept as the scene gave them, before any filter: the filter runs on them on every call,
// since whether an entity is dead or hangs on the followed vehicle is no change of the
// scene. The answer, the number of hits the filter lets through and the nearest one's
// fraction, is the plain sweep's.
class CameraSweepReuse {
public:
    // Takes the unfiltered hits from a matching entry or from a fresh sweep, then lets Nearest
    // apply the filter, so both routes give the answer in the same way.
    void Sweep(const Vec3& from, float radius, const Vec3& motion, u32 groups, u32 flags, const TraceFilter& filter,
               TraceResult& result)
    {
        Entry* entry = Find(from, radius, motion, groups, flags);
        if (!entry) {
            entry = &m_entries[m_next];
            // Slots are overwritten in turn, whether or not the old entry was still of use.
            m_next = (m_next + 1) % ENTRIES;
            *entry = Entry();
            // Read before the sweep: a change of the scene after this point then makes the entry
            // stale instead of going unnoticed.
            const u64 stamp = PhysicsWorld::GetChangeStamp();
            PassAllTraceFilter all;
            TraceHelpers::SweepSphereHits(from, radius, motion, flags, groups, &all, entry->found);
            // Kept only when the list is whole: a sweep that weighs one hit, or ran out of
            // room, keeps the hits the scene's order of search found first.
            entry->used = stamp != 0 && (flags & TRACE_SWEEP_ALL_HITS) && entry->found.count < TRACE_SWEEP_MAX_HITS;
            entry->stamp = stamp;
            entry->from = from;
            entry->radius = radius;
            entry->motion = motion;
            entry->groups = groups;
            entry->flags = flags;
        }
        Nearest(entry->found, filter, result);
        // Without an accepted hit the fraction is 1, so the distance is the full length of the
        // path; callers test hitCount to tell the two apart.
        result.distance = result.fraction * motion.Length();
        // An entry that may not be reused is cleared only now, because Nearest has just read its
        // hit list.
        if (!entry->used)
            *entry = Entry();
    }

private:
    static constexpr u32 ENTRIES = 4;
    // Room round the path for the bounds the physics layer widens bodies by.
    static constexpr float MARGIN = 0.5f;

    // One remembered sweep: its arguments form the key, the stamp tells its age, and found holds
    // what it met. An unused slot never matches.
    struct Entry {
        bool used = false;
        u64 stamp = 0;
        Vec3 from, motion;
        float radius = 0.0f;
        u32 groups = 0;
        u32 flags = 0;
        SweepHitList found;
    };

    // Compared exactly on purpose: a resting vehicle repeats the same numbers, while a tolerance
    // would hand back the hits of a slightly different path.
    static bool Same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

    // At most one entry can match, since Sweep stores a new one only after this search has failed.
    Entry* Find(const Vec3& from, float radius, const Vec3& motion, u32 groups, u32 flags)
    {
        for (Entry& e : m_entries) {
            if (!e.used || !Same(e.from, from) || !Same(e.motion, motion) || e.radius != radius ||
                e.groups != groups || e.flags != flags)
                continue;
            // The region tested for changes is the box round both ends of the path, widened by the
            // radius and the margin. From x 0 to x 6 with radius 1 it spans -1.5 to 7.5.
            const Vec3 to = from + motion;
            const float reach = radius + MARGIN;
            const Vec3 min(std::min(from.x, to.x) - reach, std::min(from.y, to.y) - reach,
                           std::min(from.z, to.z) - reach);
            const Vec3 max(std::max(from.x, to.x) + reach, std::max(from.y, to.y) + reach,
                           std::max(from.z, to.z) + reach);
            // A stale entry is emptied here, and the null result makes Sweep trace again.
            if (PhysicsWorld::ChangedSince(e.stamp, min, max, groups)) {
                e = Entry();
                return nullptr;
            }
            return &e;
        }
        return nullptr;
    }

    // The plain sweep's answer from the unfiltered hits: each hit the filter lets through
    // counts, and the nearest (the last of equal ones) is the record.
    static void Nearest(const SweepHitList& found, const TraceFilter& filter, TraceResult& result)
    {
        result.Clear();
        // Starting from the path's end lets a hit exactly at fraction 1 still count as the
        // nearest.
        result.fraction = 1.0f;
        i32 accepted = 0;
        for (u32 i = 0; i < found.count; ++i) {
            TraceHitRecord hit = found.hits[i];
            // The owner is looked up from the actor on every call, so the filter judges the
            // present owner and not the one at the time of the sweep.
            hit.entity = hit.actor ? hit.actor->owner : nullptr;
            if (filter.Ignore(hit.entity))
                continue;
            ++accepted;
            // Written as "not greater" so that a later hit at the same fraction replaces an
            // earlier one: of two hits at 0.4 the second is kept.
            if (!(found.fractions[i] > result.fraction)) {
                // Copies only the hit record part of the result; the fraction and the hit count
                // are set separately.
                static_cast<TraceHitRecord&>(result) = hit;
                result.fraction = found.fractions[i];
            }
            result.hitCount = accepted;
        }
    }

    Entry m_entries[ENTRIES];
    u32 m_next = 0;
};

// Shared by the calls to TraceCamera. It holds no lock, so camera updates have to stay on one
// thread.
CameraSweepReuse g_cameraSweeps;

// Sweeps drawn for the developer (ai_visualizeSweeps) are swept, so that they are drawn.
bool SweepsDrawn()
{
    // The lookup is repeated until it succeeds, so a variable registered after the first call is
    // still found; from then on the pointer is reused.
    static const CVar* drawn = nullptr;
    if (!drawn)
        drawn = CVar::Find("ai_visualizeSweeps");
    return drawn && drawn->GetInt() != 0;
}

// Reads "( x y z ) ( x y z ) ..." pairs; false at the first thing that is no vector.
bool ReadPresetVector(const char*& p, Vec3& out)
{
    float v[3];
    // The %n count is not part of sscanf's return value. It stays 0 when the closing parenthesis
    // is missing, which a result of 3 alone would not show.
    int used = 0;
    if (std::sscanf(p, " ( %f %f %f )%n", &v[0], &v[1], &v[2], &used) != 3 || used == 0)
        return false;
    // The %f conversion also accepts texts such as "inf" and "nan", which must not reach a
    // camera's position.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return false;
    // The cursor moves only after a complete vector, so a failed read leaves it where it was.
    p += used;
    out = Vec3(v[0], v[1], v[2]);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------

void Application::CreateCameras()
{
    // Clears an earlier set first, so calling this again does not leak cameras.
    DestroyCameras();
    const float fov = CAM_PI * 0.25f;
    const float aspect = 4.0f / 3.0f;
    m_freeCamera = new rend::Camera(aspect, fov);
    m_freeCamera->SetPosition(Vec3(0.0f, 20.0f, -20.0f));
    m_freeCamera->SetTarget(Vec3(0.0f, 0.0f, 0.0f));
    m_freeCamera->SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
    m_followCamera = new rend::Camera(aspect, fov);
    m_relativeCamera = new rend::Camera(aspect, fov);
    m_orthoCamera = new rend::OrthoCamera();
    m_orthoCamera->SetAspect(aspect);
    m_orthoCamera->SetFov(fov);
    m_characterCamera = new rend::Camera(aspect, fov);
    // The render and character cameras begin with the free camera's view, so each has a defined
    // view before its first own step.
    rend::Camera::CopyState(m_renderCamera, *m_freeCamera);
    rend::Camera::CopyState(*m_characterCamera, *m_freeCamera);
    m_currentCamera = m_freeCamera;
    // The preset container outlives DestroyCameras and is created only once; presets in it survive
    // the cameras being rebuilt.
    if (!m_relativeCameras)
        m_relativeCameras = new RelativeCameraContainer();
    // Connected last, when m_currentCamera already points to a live camera.
    ConnectActiveCameraPos(true);
}

void Application::DestroyCameras()
{
    for (rend::AnimatedCamera* c : m_cameraSet)
        delete c;
    m_cameraSet.clear();
    // The current camera may be one of the set just deleted or one of those deleted below, so the
    // pointer is cleared before the rest go.
    m_currentCamera = nullptr;
    ConnectActiveCameraPos(false);
    delete m_freeCamera;
    delete m_followCamera;
    delete m_relativeCamera;
    delete m_orthoCamera;
    delete m_characterCamera;
    m_followTarget = -1;
    m_lookAt = -1;
    m_freeCamera = m_followCamera = m_relativeCamera = m_characterCamera = nullptr;
    m_orthoCamera = nullptr;
    // Points to a preset found in the container, so it is dropped here and not deleted.
    m_relativePreset = nullptr;
}

rend::Camera* Application::GetFrameCamera()
{
    if (!m_currentCamera)
        return nullptr;
    // The orthographic camera is handed out directly, past the render camera's easing. Before
    // CreateCameras the result is null.
    return m_camMode == CAMERA_MODE_ORTHO ? m_currentCamera : &m_renderCamera;
}

void Application::SetMouseButton(u32 button, bool held)
{
    if (button < 3)
        m_mouseButtons[button] = held;
}

void Application::SetMousePosition(float x, float y)
{
    // Only records the position; UpdateCamera derives the movement from the difference to the
    // previous frame.
    m_mouseX = x;
    m_mouseY = y;
}

// Fails, with nothing changed, for a negative mode, before CreateCameras, and for a set index that
// does not exist. The mode that ends up active may differ from the one asked for: see the
// character, cabin and chase cases.
bool Application::SetCameraMode(int mode)
{
    if (!m_freeCamera || mode < 0)
        return false;
    // Counts nested calls, and its destructor counts down on every return path. Fallbacks call
    // this method again, and only the outermost call announces the mode, so one request sends one
    // message.
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(m_modeCallDepth);
    const bool outermost = m_modeCallDepth == 1;
    // Judged against the mode asked for, before the cabin request below may be turned into a
    // chase.
    const bool changed = mode != m_camMode;

    if (mode >= CAMERA_MODE_SET && u32(mode - CAMERA_MODE_SET) >= m_cameraSet.size())
        return false; // no such set camera: nothing changes
    if (mode == CAMERA_MODE_CHARACTER && !(changed ? StartCharacterCamera() : true)) {
        // Without a hero on foot: free flight instead.
        const bool ok = SetCameraMode(CAMERA_MODE_FREE);
        if (outermost)
            SendSimple(MSG_CAMERA_MODE_CHANGED, m_camMode);
        return ok;
    }
    if (changed)
        m_transition = true;
    if (CVar* dof = CVar::Find("pe_dof"))
        dof->SetInt(0);
    if (m_subsystems->HasLocalPlayer()) {
        // While the player steers a guided missile there is no cabin to show, so the request
        // becomes the chase mode, whose step follows the missile. UpdateCabinView then gets the
        // corrected mode and is forced to announce it.
        ChaseVehicle missile;
        if (mode == CAMERA_MODE_CABIN && m_subsystems->FindLocalMissile(missile))
            mode = CAMERA_MODE_CHASE;
        UpdateCabinView(mode, true);
    }

    const int previous = m_camMode;
    // Set before the branches because the chase case calls UpdateCamera, which acts on m_camMode.
    m_camMode = mode;
    switch (mode) {
    case CAMERA_MODE_FREE:
    case CAMERA_MODE_ORBIT:
        m_currentCamera = m_freeCamera;
        if (mode == CAMERA_MODE_FREE) {
            m_followChanged = false;
            break;
        }
        // Coming from the hero's camera, orbit starts from the hero's view instead of wherever the
        // free camera was last left.
        if (previous == CAMERA_MODE_CHARACTER)
            rend::Camera::CopyState(*m_freeCamera, *m_characterCamera);
        m_orbitCentre = Vec3(0.0f, 0.0f, 0.0f);
        m_orbitRotation = Quaternion::Identity();
        if (cam_orbitFollowEntity.GetInt() >= 0) {
            Matrix4 m;
            // Remembers the entity's present rotation, so that UpdateOrbit turns the view only by
            // what the entity turns from now on.
            if (cam_orbitFixEntityAngle.GetInt() != 0 &&
                m_subsystems->GetEntityPlacement(cam_orbitFollowEntity.GetInt(), m))
                m_orbitRotation = m.ToQuaternion();
            // Orbit 20 units out, opposite to the current view, around the origin until
            // the followed entity moves the centre.
            const Vec3 dir = m_freeCamera->GetDirection();
            // The direction had to be read beforehand, because moving the target changes it.
            m_freeCamera->SetTarget(m_orbitCentre);
            m_freeCamera->SetPosition(m_orbitCentre - dir * 20.0f);
        }
        m_freeCamera->SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
        break;
    case CAMERA_MODE_CHASE:
        m_currentCamera = m_freeCamera;
        // Runs one step of zero length so the camera is already behind the vehicle when the call
        // returns. m_chaseReset makes that step jump into place instead of easing from the old
        // view.
        if (changed) {
            m_followChanged = true;
            m_chaseReset = true;
            UpdateCamera(0.0f);
        }
        break;
    case CAMERA_MODE_FOLLOW:
    case CAMERA_MODE_RELATIVE: {
        // Until it has something to follow (a camera entity; an entity and a preset) the
        // camera holds the view it takes over, not wherever it last was (at first the
        // world's origin, in the ground).
        rend::Camera* next = mode == CAMERA_MODE_FOLLOW ? m_followCamera : m_relativeCamera;
        Matrix4 placement;
        CameraEntityView view;
        const bool following = mode == CAMERA_MODE_FOLLOW
                                   ? m_subsystems->GetCameraEntityView(m_followTarget, view)
                                   : m_relativePreset && m_subsystems->GetEntityPlacement(m_followTarget, placement);
        // Copied only on entering the mode from another camera; repeating the call in the same
        // mode leaves the held view alone.
        if (changed && !following && m_currentCamera && m_currentCamera != next)
            rend::Camera::CopyState(*next, *m_currentCamera);
        m_currentCamera = next;
        break;
    }
    case CAMERA_MODE_ORTHO: {
        // Each colour byte becomes (b + 1) / 128 - 1, so 127 gives 0, 255 gives 1 and 0 gives
        // about -0.99. The default 127 255 127 is the direction (0, 1, 0): the camera stands 1000
        // units above the free camera's position and looks straight down.
        const u32 c = cam_orthoViewAngle.GetUInt();
        const Vec3 d(float((c >> 16) & 0xFF) / 128.0f + 1.0f / 128.0f - 1.0f,
                     float((c >> 8) & 0xFF) / 128.0f + 1.0f / 128.0f - 1.0f,
                     float(c & 0xFF) / 128.0f + 1.0f / 128.0f - 1.0f);
        const Vec3 base = m_freeCamera->GetPosition();
        m_orthoCamera->SetPosition(base + d * 1000.0f);
        m_orthoCamera->SetTarget(base);
        // Any vector not along d gives an up perpendicular to it.
        const Vec3 side = std::fabs(d.GetNormalized().y) > 0.9f ? Vec3(0.0f, 0.0f, 1.0f) : Vec3(0.0f, 1.0f, 0.0f);
        // For d = (0, 1, 0) the helper is (0, 0, 1), right comes out as (-1, 0, 0) and up as (0,
        // 0, 1). A helper parallel to d would make both products zero, hence the choice by height
        // above.
        const Vec3 right = side.Cross(d);
        m_orthoCamera->SetUpVector(d.Cross(right));
        const float s = cam_orthoScaleFactor.GetFloat();
        const CVar* w = CVar::Find("r_width");
        const CVar* h = CVar::Find("r_height");
        m_orthoCamera->SetViewSize((w ? float(w->GetInt()) : 1024.0f) * s, (h ? float(h->GetInt()) : 768.0f) * s);
        m_currentCamera = m_orthoCamera;
        break;
    }
    case CAMERA_MODE_CABIN:
        // Makes the next cabin step take the vehicle's orientation at once instead of easing in
        // from an old one.
        m_cabinReset = true;
        m_currentCamera = m_freeCamera;
        break;
    case CAMERA_MODE_TURRET: m_currentCamera = m_freeCamera; break;
    case CAMERA_MODE_CHARACTER: m_currentCamera = m_characterCamera; break;
    // The index was checked against the size of the set on entry.
    default: m_currentCamera = m_cameraSet[size_t(mode - CAMERA_MODE_SET)]; break;
    }
    // Mirrors m_camMode and not the argument, since the chase case may already have fallen back to
    // another mode through its nested UpdateCamera.
    if (ed_camMode.GetInt() != m_camMode) {
        g_mirroringMode = true;
        ed_camMode.SetInt(m_camMode);
        g_mirroringMode = false;
    }
    if (outermost)
        SendSimple(MSG_CAMERA_MODE_CHANGED, m_camMode);
    return true;
}

void Application::SetCameraModeVar(int mode)
{
    ed_camMode.SetInt(mode);
    // Writing the variable normally switches the mode through its callback; the direct call covers
    // the case where the write alone did not bring the mode about.
    if (m_camMode != mode)
        SetCameraMode(mode);
}

bool Application::IsManningTurret() const
{
    const ai::GameLogic* logic = ai::GameLogic::Get();
    const ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    // A player who also has a vehicle is not counted as manning the turret, so the vehicle's
    // cameras stay in charge.
    return player && player->GetTurret() && !player->GetVehicle();
}

// Tries the turret first, then a hero who is not hidden, then the vehicle. If none applies, the
// mode stays as it is.
void Application::ResumeViewAfterLoad()
{
    const ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter();
    ChaseVehicle vehicle;
    if (IsManningTurret())
        SetCameraModeVar(CAMERA_MODE_TURRET);
    else if (hero && !hero->HasFlags(ai::ENTITY_HIDDEN))
        SetCameraModeVar(CAMERA_MODE_CHARACTER);
    else if (m_subsystems && m_subsystems->FindLocalVehicle(vehicle))
        SetCameraModeVar(CAMERA_MODE_CHASE);
}

// Passes zero velocity; the chase and missile cameras set the listener themselves, with the
// velocity of what they follow.
void Application::ListenerFromCamera(const rend::Camera& camera)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetListener(camera.GetPosition(), Vec3(0.0f, 0.0f, 0.0f), camera.GetDirection(),
                           camera.GetUpVector());
}

void Application::UpdateFreeFlight(rend::Camera& camera, float t, bool ortho)
{
    const bool* held = m_freeCameraMove;
    // Each of the two views keeps its own factor, so speeding up in one does not carry over to the
    // other.
    float& fast = ortho ? m_orthoFastFactor : m_fastFactor;
    const bool anyFast = held[FREE_CAMERA_FORWARD_FAST] || held[FREE_CAMERA_BACKWARD_FAST] ||
                         held[FREE_CAMERA_RIGHT_FAST] || held[FREE_CAMERA_LEFT_FAST];
    // Releasing the last fast key drops the factor back to 1 at once, so each new fast movement
    // builds up again.
    fast = anyFast ? std::min(fast + 10.0f * t, ed_camFastFactorThreshold.GetFloat()) : 1.0f;
    const float v = cam_speed.GetFloat() * t;
    const float vf = v * fast;
    // Forward is along the view in the free camera, up the screen in the top view.
    const auto along = [ortho](float d) { return ortho ? Vec3(0.0f, d, 0.0f) : Vec3(0.0f, 0.0f, d); };
    // The entries must stay in the order of the FREE_CAMERA_ constants, since the same index picks
    // the held key and its movement. Movements add up, so opposite keys cancel.
    const Vec3 moves[FREE_CAMERA_MOVES] = {along(v),  along(vf), along(-v),
                                           along(-vf), Vec3(-v, 0.0f, 0.0f), Vec3(-vf, 0.0f, 0.0f),
                                           Vec3(v, 0.0f, 0.0f), Vec3(vf, 0.0f, 0.0f)};
    for (u32 k = 0; k < FREE_CAMERA_MOVES; ++k)
        if (held[k])
            camera.Pan(moves[k]);
}

void Application::UpdateOrbit(float dx, float dy)
{
    rend::Camera& cam = *m_freeCamera;
    // Dolly and pan are scaled by the distance to the target, so a given mouse movement feels the
    // same near and far. With sensitivity 0.005, 10 counts at 20 units give a step of 1 unit.
    const float r = (cam.GetPosition() - cam.GetTarget()).Length();
    const float s = mouse_sensitive.GetFloat();
    if (m_mouseButtons[0]) {
        cam.RotateAroundTargetAxis(Vec3(0.0f, 1.0f, 0.0f), s * dx);
        const float k = s * dy * r;
        // Within half a unit of the target a further forward drag pans instead of dollying, as the
        // remaining distance is nearly used up.
        if (r < 0.5f && dy > 0.0f)
            cam.Pan(Vec3(0.0f, 0.0f, k));
        else
            cam.Dolly(Vec3(0.0f, 0.0f, k));
    } else if (m_mouseButtons[1]) {
        cam.RotateAroundTargetAxis(Vec3(0.0f, 1.0f, 0.0f), s * dx);
        cam.Orbit(Vec3(1.0f, 0.0f, 0.0f), s * dy);
    } else if (m_mouseButtons[2]) {
        cam.Pan(Vec3(s * r * -dx * 0.25f, s * r * dy * 0.25f, 0.0f));
    }
    SetFovDegrees(cam, cam_fpsFovInit.GetFloat());
    // Following an entity: the orbit moves with it, and turns with it on request.
    Matrix4 m;
    if (cam_orbitFollowEntity.GetInt() >= 0 && m_subsystems->GetEntityPlacement(cam_orbitFollowEntity.GetInt(), m)) {
        const Vec3 centre = m.GetTranslation();
        const Quaternion rotation = m.ToQuaternion();
        // Only the movement since the last frame is applied, which preserves the user's own
        // offset. The centre starts at the world's origin, so the first step carries the orbit
        // onto the entity.
        const Vec3 delta = centre - m_orbitCentre;
        cam.SetPosition(cam.GetPosition() + delta);
        cam.SetTarget(cam.GetTarget() + delta);
        // The inverse of the old rotation times the new one is the turn since the last frame.
        if (cam_orbitFixEntityAngle.GetInt() != 0)
            cam.RotateAroundTargetQuat(m_orbitRotation.GetConjugate() * rotation);
        // Both are stored even when the orbit does not turn with the entity, so that switching the
        // option on later does not apply an old turn in one jump.
        m_orbitCentre = centre;
        m_orbitRotation = rotation;
    }
}

// Order matters: input is gathered, the current camera gets its planes and aspect, the mode's step
// moves it, and the render camera follows last. A mode's step may change the mode, so code after
// the switch reads m_camMode afresh.
void Application::UpdateCamera(float dt)
{
    // The game holds the pointer (relative motion, no edge to stop the view) while the
    // player plays; menus, the console and cinematics get it back.
    bool playing = true;
    if (InputSystem* input = InputSystem::Get()) {
        const u32 mode = input->GetControlMode();
        playing = !(mode == CONTROL_MODE_UI || mode == CONTROL_MODE_CONSOLE || mode == CONTROL_MODE_CINEMATIC);
    }
    const CVar* alwaysShowCursor = CVar::Find("ed_alwaysShowCursor");
    const bool relative =
        input::SetRelativeMouse(playing && !(alwaysShowCursor && alwaysShowCursor->GetInt() != 0));
    float relativeX = 0.0f;
    float relativeY = 0.0f;
    // Taken on each call, even when it is not used, so that motion gathered meanwhile does not
    // arrive as one jolt later.
    input::TakeRelativeMotion(relativeX, relativeY);
    if (!m_currentCamera)
        return;
    // The whole set advances, current or not, so an animation started by name keeps its time while
    // another view is shown.
    for (rend::AnimatedCamera* c : m_cameraSet)
        c->Advance(dt);
    m_currentCamera->Update();
    m_currentCamera->SetNearFar(cam_nearPlane.GetFloat(), cam_farPlane.GetFloat());
    m_currentCamera->SetAspect(cam_aspect.GetFloat());

    if (!m_mouseKnown || !playing) {
        // Where the pointer went outside play does not turn the view when play resumes.
        m_prevMouseX = m_mouseX;
        m_prevMouseY = m_mouseY;
        m_mouseKnown = true;
    }
    const float x = m_mouseX;
    const float y = m_mouseY;
    float dx = x - m_prevMouseX;
    float dy = y - m_prevMouseY;
    // Relative motion replaces the difference of pointer positions, which stops changing once the
    // pointer reaches an edge.
    if (relative) {
        dx = relativeX;
        dy = relativeY;
    }
    // Free flight and the top view use real frame time, so their speed does not depend on the dt
    // passed in.
    const float t = m_realFrameTime;

    // Checked per frame because a missile launch or a look back changes the cabin view without a
    // mode change; unforced, it announces only actual changes.
    if (m_subsystems->HasGameLogic())
        UpdateCabinView(m_camMode, false);
    ChaseVehicle vehicle;
    switch (m_camMode) {
    case CAMERA_MODE_ORBIT:
        UpdateOrbit(dx, dy);
        ListenerFromCamera(*m_currentCamera);
        break;
    case CAMERA_MODE_FREE:
        if (m_mouseButtons[1]) {
            const float s = mouse_sensitive.GetFloat();
            m_freeCamera->Turn(Vec3(0.0f, 1.0f, 0.0f), s * -dx);
            m_freeCamera->Turn(Vec3(1.0f, 0.0f, 0.0f), s * dy * (mouse_inverseY.GetInt() != 0 ? -1.0f : 1.0f));
        }
        UpdateFreeFlight(*m_freeCamera, t, false);
        ListenerFromCamera(*m_currentCamera);
        SetFovDegrees(*m_freeCamera, cam_fpsFovInit.GetFloat());
        break;
    case CAMERA_MODE_CABIN:
        // Inside the player's vehicle, unless the player looks back or steers a guided
        // missile: the chase or missile camera then. Without a vehicle the free camera
        // takes over; a vehicle without a cabin leaves the view where it is.
        if (m_subsystems->FindLocalMissile(vehicle)) {
            // Keeps the cabin view from easing in from an outdated orientation when the missile is
            // gone.
            m_cabinReset = true;
            UpdateMissileCamera(dt, vehicle);
            m_transition = false;
            break;
        }
        if (ed_camBack.GetInt() == 0) {
            if (!m_subsystems->FindLocalVehicle(vehicle)) {
                SetCameraMode(CAMERA_MODE_FREE);
                ListenerFromCamera(*m_currentCamera);
                break;
            }
            SetFovDegrees(*m_currentCamera, cam_fovInit.GetFloat());
            UpdateCabinCamera(dt, vehicle);
            // If the player looks back next, the chase camera starts in place instead of swinging
            // out from inside the cabin.
            m_chaseReset = true;
            m_transition = false;
            break;
        }
        m_cabinReset = true;
        if (m_subsystems->FindLocalVehicle(vehicle)) {
            UpdateChaseCamera(dt, vehicle);
        } else {
            // Out of the vehicle: onto the turret the player was handed, else free flight.
            SetCameraMode(IsManningTurret() ? CAMERA_MODE_TURRET : CAMERA_MODE_FREE);
            ListenerFromCamera(*m_currentCamera);
        }
        // The chase view ends the easing of the render camera; it continues only when the mode has
        // just fallen back to free flight.
        m_transition = m_transition && m_camMode == CAMERA_MODE_FREE;
        break;
    case CAMERA_MODE_TURRET:
        // The view of the player's manned turret; without one, free flight.
        if (!UpdateTurretCamera(dx, dy)) {
            SetCameraMode(CAMERA_MODE_FREE);
            ListenerFromCamera(*m_currentCamera);
        }
        m_transition = false;
        break;
    case CAMERA_MODE_CHARACTER:
        // The hero on foot; when he is gone, free flight.
        if (!ai::PlayerCharacter::GetCurrentCharacter()) {
            SetCameraMode(CAMERA_MODE_FREE);
            ListenerFromCamera(*m_currentCamera);
            break;
        }
        UpdateCharacterCamera(dt, dx, dy);
        break;
    case CAMERA_MODE_CHASE:
        if (m_subsystems->FindLocalMissile(vehicle)) {
            UpdateMissileCamera(dt, vehicle);
        } else if (m_subsystems->FindLocalVehicle(vehicle)) {
            UpdateChaseCamera(dt, vehicle);
        } else {
            // Out of the vehicle: onto the turret the player was handed, else free flight.
            SetCameraMode(IsManningTurret() ? CAMERA_MODE_TURRET : CAMERA_MODE_FREE);
            ListenerFromCamera(*m_currentCamera);
        }
        m_transition = m_transition && m_camMode == CAMERA_MODE_FREE;
        break;
    case CAMERA_MODE_FOLLOW:
        // A camera entity brings its own angle. Without one: a wide picture takes the
        // angle as horizontal; a tall one narrows it vertically.
        if (!UpdateFollowCamera()) {
            // For a tall picture 85 degrees becomes about 72.5: half the angle has a tangent of
            // 0.916, 0.8 of that is 0.733, and twice its arctangent is the result.
            if (cam_aspect.GetFloat() > 1.0f)
                m_currentCamera->SetHorizontalFov(cam_fovInit.GetFloat() * DEG_TO_RAD);
            else
                m_currentCamera->SetFov(2.0f * std::atan(0.8f * std::tan(cam_fovInit.GetFloat() * DEG_TO_RAD * 0.5f)));
        }
        ListenerFromCamera(*m_currentCamera);
        break;
    case CAMERA_MODE_RELATIVE:
        UpdateRelativeCamera();
        // Turns the horizontal angle into a vertical one: 85 degrees at an aspect of 1.333 gives
        // about 69. The lower bound on the aspect prevents a division by zero.
        m_currentCamera->SetFov(2.0f * std::atan(std::tan(cam_fovInit.GetFloat() * DEG_TO_RAD * 0.5f) /
                                                 std::max(m_currentCamera->GetAspect(), 0.001f)));
        ListenerFromCamera(*m_currentCamera);
        break;
    case CAMERA_MODE_ORTHO:
        UpdateFreeFlight(*m_orthoCamera, t, true);
        ListenerFromCamera(*m_currentCamera);
        break;
    default: ListenerFromCamera(*m_currentCamera); break;
    }
    m_prevMouseX = x;
    m_prevMouseY = y;
    // Mode 6 starts where the character camera last looked.
    if (m_camMode != CAMERA_MODE_CHARACTER && m_characterCamera) {
        const Vec3 d = m_characterCamera->GetTarget() - m_characterCamera->GetPosition();
        // The small term keeps the division defined when target and position coincide; the
        // direction is then zero.
        m_characterDirection = d * (1.0f / std::sqrt(d.LengthSquared() + 1.192093e-7f));
    }
    // Runs after the mode's step so that the picture shows this frame's camera and not the last
    // one's.
    UpdateRenderCamera(dt);
}

// Eases angle, height and distance round the moving target instead of the eye's position along a
// line, so the eye swings round the target and does not cut through it.
void Application::UpdateRenderCamera(float dt)
{
    if (!m_currentCamera)
        return;
    const float speed = ed_camInertSpd.GetFloat();
    if (!m_transition || speed > 1000.0f) {
        rend::Camera::CopyState(m_renderCamera, *m_currentCamera);
        return;
    }
    const auto yawOf = [](const Vec3& offset) {
        const Vec3 h = Vec3(offset.x, 0.0f, offset.z).GetNormalized();
        return std::atan2(h.x, h.z);
    };
    // The old view must be read before CopyState overwrites it below. The copy brings over the
    // rest of the camera's state, and only target and position are then put back part of the way.
    const Vec3 p0 = m_renderCamera.GetPosition();
    const Vec3 t0 = m_renderCamera.GetTarget();
    const float a0 = yawOf(p0 - t0);
    const float dy0 = p0.y - t0.y;
    const float r0 = (p0 - t0).Length();
    rend::Camera::CopyState(m_renderCamera, *m_currentCamera);
    const Vec3 p1 = m_renderCamera.GetPosition();
    const Vec3 t1 = m_renderCamera.GetTarget();
    float a1 = yawOf(p1 - t1);
    // Takes the short way round: from 3.0 to -3.0 radians the second angle becomes about 3.28, a
    // turn of 0.28 instead of 6.
    if (std::fabs(a1 - a0) > CAM_PI)
        a1 -= 2.0f * CAM_PI * (a1 > a0 ? 1.0f : -1.0f);
    const float dy1 = p1.y - t1.y;
    const float r1 = (p1 - t1).Length();
    const float gap = (p1 - p0).Length();
    // When this frame's step covers the rest of the gap, the copied state stands as it is and the
    // easing ends.
    if (gap <= speed * dt) {
        m_transition = false;
        return;
    }
    // With speed 100, dt 0.01 and a gap of 10 units the view moves a tenth of the way. A dt of 0
    // leaves position and target where they were.
    const float k = speed * dt / gap;
    const Vec3 target = t0 + (t1 - t0) * k;
    const float r = r0 + k * (r1 - r0);
    const float a = a0 + k * (a1 - a0);
    const float y = dy0 + k * (dy1 - dy0);
    const float h = SafeSqrt(r * r - y * y); // rounding can leave r just below |y|
    m_renderCamera.SetTarget(target);
    m_renderCamera.SetPosition(target + Vec3(h * std::sin(a), y, h * std::cos(a)));
    m_renderCamera.SetUpVector(m_renderCamera.GetUpVector()); // marks the view stale
}

void Application::UpdateMissileCamera(float dt, const ChaseVehicle& g)
{
    // The chase camera must not ease from the missile's place when the view returns to the
    // vehicle.
    m_chaseReset = true;
    rend::Camera& cam = *m_freeCamera;
    const Matrix4& m = g.world;
    const Vec3 zAxis = m.GetRow(2);
    const Vec3 c = m.TransformPoint(g.localBox.GetCenter());
    const float hc = ed_camMissileUp.GetFloat();
    // Kept longer than the height, so that a horizontal part remains. The defaults 3.7 and 0.8
    // leave about 3.61 units along the ground.
    const float dist = std::max(ed_camMissileDist.GetFloat(), hc + 0.1f);
    const float dh = SafeSqrt(dist * dist - hc * hc);
    Quaternion q = m_chaseOrientation;
    if (dt != 0.0f) {
        const float k = Clamp01(ed_camYawInert.GetFloat() * m_realFrameTime);
        // Both wraps make the yaw take the short way: from 170 to -170 the difference of -340
        // becomes 20. A step with dt 0 skips this and keeps the last orientation.
        m_chaseYaw = WrapDegrees(m_chaseYaw + k * WrapDegrees(ed_camYaw.GetFloat() - m_chaseYaw));
        const float yaw = ed_camBack.GetInt() != 0 ? CAM_PI : m_chaseYaw * DEG_TO_RAD;
        q = Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), yaw);
    }
    Vec3 d = q.RotateVector(zAxis);
    d = Vec3(d.x, 0.0f, d.z).GetNormalized();
    // The height follows the pitch: nothing when the z axis points straight down, hc when level,
    // and twice hc when it points straight up.
    Vec3 p = c + d * dh + Vec3(0.0f, hc * (1.0f + zAxis.y), 0.0f);
    // The first frame of a missile places the eye outright; later frames ease. UpdateChaseCamera
    // clears the flag, which prepares the next missile.
    if (m_missileCameraOn) {
        const float k = Clamp01(ed_camMissileInert.GetFloat() * dt);
        const Quaternion turn = q * m_chaseOrientation.GetConjugate();
        const Vec3 o = turn.RotateVector(cam.GetPosition() - cam.GetTarget());
        // The old offset is turned along with the yaw and blended towards the wanted one, then
        // scaled back to dist, since a blend of two directions is shorter than either.
        p = c + (o + ((p - c) - o) * k).GetNormalized() * dist;
    }
    m_missileCameraOn = true;
    m_chaseOrientation = q;
    if (ed_camCollide.GetInt() != 0 && !g.dead)
        TraceCamera(c, p, false, nullptr, cam.GetNear());
    cam.SetPosition(p);
    cam.SetTarget(c);
    cam.SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
    SetFovDegrees(cam, cam_fovInit.GetFloat());
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetListener(p, g.linearVelocity, (c - p).GetNormalized(), Vec3(0.0f, 1.0f, 0.0f));
}

void Application::UpdateChaseCamera(float dt, const ChaseVehicle& v)
{
    m_missileCameraOn = false;
    rend::Camera& cam = *m_freeCamera;
    const Matrix4& m = v.world;
    const Vec3 zAxis = m.GetRow(2);
    const Vec3 yAxis = m.GetRow(1);
    const Vec3 xAxis = m.GetRow(0);
    const Vec3 boxCentre = v.localBox.GetCenter();
    const Vec3 c = m.TransformPoint(boxCentre);
    const float hb = (v.localBox.max.y - v.localBox.min.y) * 0.5f;

    // Height of the eye above the box centre. With the defaults and a centre 1.2 above the
    // vehicle's origin, hc is 2.0 and the horizontal distance is about 7.02.
    const float hc = std::max(ed_camShiftUp.GetFloat() - boxCentre.y, 0.001f);
    const float dist = std::max(ed_camDist.GetFloat(), hc + 0.1f);
    const float dh = SafeSqrt(dist * dist - hc * hc);

    // The player's head turns the view a little, and may quicken its easing.
    Vec3 head;
    const bool tracked = HeadTracker::ReadHeadForViews(head);
    Quaternion q = m_chaseOrientation;
    if (dt != 0.0f) {
        const float k = Clamp01(ed_camYawInert.GetFloat() * m_realFrameTime);
        m_chaseYaw = WrapDegrees(m_chaseYaw + k * WrapDegrees(ed_camYaw.GetFloat() - m_chaseYaw));
        float yaw = ed_camBack.GetInt() != 0 ? CAM_PI : m_chaseYaw * DEG_TO_RAD;
        if (tracked)
            yaw += HeadTracker::GetHeadYaw(head, HEAD_CHASE_YAW_LIMIT);
        q = Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), yaw);
    }
    const bool staticOnly = cam_collideOnlyStatic.GetInt() != 0 || v.staticCamera;

    // Field of view: widened with speed above the threshold and at the start of a boost.
    const float s = std::max(0.0f, v.speed);
    float f = cam_fovInit.GetFloat();
    // The threshold is given in km/h: 50 is about 13.9 metres a second. At 30 above it the
    // widening is 30 * 1.2 * exp(-1), about 13 degrees; it approaches 36 at high speed.
    const float e = s - cam_fovSpeedThreshold.GetFloat() / 3.6f;
    if (e > 0.0f)
        f += 30.0f * cam_fovSpeedFactor.GetFloat() * std::exp(-30.0f / e);
    const bool boosting = v.boostForce > 0.0f;
    // The widening is set only as a boost begins, and only when less than a third of the last one
    // is left, so tapping the boost does not hold it at its peak. Otherwise it fades, even while
    // the boost goes on.
    if (boosting && !m_wasBoosting && cam_fovBoostAdd.GetFloat() * 0.33f > m_boostWidening)
        m_boostWidening = cam_fovBoostAdd.GetFloat();
    else
        m_boostWidening *= 1.0f - Clamp01(cam_fovBoostInert.GetFloat() * dt);
    m_wasBoosting = boosting;
    f += m_boostWidening;
    // A negative value means no angle has been eased yet, so the first frame starts from the
    // configured one.
    if (m_chaseFov < 0.0f)
        m_chaseFov = cam_fovInit.GetFloat();
    m_chaseFov = std::clamp(m_chaseFov + Clamp01(cam_fovChangeInert.GetFloat() * dt) * (f - m_chaseFov), 50.0f,
                            130.0f);
    cam.SetFov(m_chaseFov * DEG_TO_RAD);

    // The distance from the eye to a corner of the near plane.
    const float wide = std::min(std::max(cam.GetFov(), cam.GetAspect() * cam.GetFov()) * 0.5f, 1.5f);
    // With a near plane of 1, a field of view of 1 radian and an aspect of 1.333, half the wider
    // angle is 0.667 and the distance about 1.27. The limit of 1.5 above keeps the cosine
    // positive.
    const float nearCorner = cam.GetNear() / std::cos(wide);
    // Raised for low vehicles until the near plane's reach plus 0.2 fits between the box centre
    // and the pivot: with a half height of 0.7 and a reach of 1.27 it rises by 0.77.
    const Vec3 pivot = c + yAxis * std::max(0.0f, nearCorner + 0.2f - hb);
    if (!m_chaseStarted)
        m_chasePrevPlacement = pivot + zAxis;

    Vec3 p;
    // Two limits keep the state from flickering: spinning begins above 2.5 and ends only when the
    // angular speed is down to 0.5.
    const float spinLimit = m_spinning ? 0.5f : 2.5f;
    const Vec3 held = m_chasePrevPlacement - pivot;
    // While the vehicle spins, the eye keeps its last direction from the pivot, brought to the
    // wanted distance, instead of whirling round with the vehicle.
    if (v.angularSpeed > spinLimit && held.LengthSquared() > SQ_EPSILON) {
        m_spinning = true;
        p = pivot + held * (dist / held.Length());
    } else {
        m_spinning = false;
        Vec3 d = q.RotateVector(zAxis);
        d = Vec3(d.x, 0.0f, d.z).GetNormalized();
        p = c + d * dh + Vec3(0.0f, hc * (1.0f + zAxis.y), 0.0f);
        if (ed_camCollide.GetInt() != 0) {
            const float down = std::max(ed_camShiftUp.GetFloat(), 0.001f);
            float t = 0.0f;
            // Keeps the eye at least ed_camShiftUp above what lies below it: with 3.2 and ground
            // found 1 unit down, it rises by 2.2.
            if (TraceStraight(p, p - Vec3(0.0f, down, 0.0f), staticOnly, v.owner, t) && t <= down)
                p.y += down - t;
        }
    }
    if (ed_camCollide.GetInt() != 0) {
        const Vec3 n = (p - pivot).GetNormalized();
        float t = 0.0f;
        // The trace runs past the eye by the near plane's reach, so a wall that the picture's
        // corners would cut into is found as well.
        if (TraceStraight(pivot, p + n * nearCorner, staticOnly, v.owner, t)) {
            p = pivot + n * std::max(t - nearCorner, 0.001f);
            // Keep the distance by rising.
            const float hd = Vec3(p.x - pivot.x, 0.0f, p.z - pivot.z).Length();
            const float dy = p.y - pivot.y;
            // Height at which the distance from the pivot is dist again: pulled in to 4 units
            // horizontally with dist 7.3, the eye goes to about 6.11 above the pivot. A ceiling
            // stops it short by the near plane's reach.
            const Vec3 raised = p + Vec3(0.0f, SafeSqrt(dist * dist - hd * hd) - dy, 0.0f);
            float up = 0.0f;
            if (TraceStraight(p, raised + Vec3(0.0f, nearCorner, 0.0f), staticOnly, v.owner, up))
                p.y += up - nearCorner;
            else
                p = raised;
        }
    }
    // Stored at the normal height and not the raised one, so a later spin does not hold on to the
    // rise caused by a wall.
    m_chasePrevPlacement = Vec3(p.x, c.y + hc, p.z);
    if (!m_chaseStarted)
        m_chasePrevDistance = dist;
    m_chaseStarted = true;

    float eased = dist;
    // After a mode change or a missile the wanted position is used directly, with the full
    // distance.
    if (m_chaseReset) {
        m_chaseReset = false;
    } else {
        const float k = Clamp01(ed_camInertion.GetFloat() * dt);
        // A tracked head can make the direction ease four times as fast, while the distance keeps
        // its normal rate.
        const float kp = tracked && HeadTracker::QuickensEasing() ? Clamp01(4.0f * ed_camInertion.GetFloat() * dt) : k;
        const Quaternion turn = q * m_chaseOrientation.GetConjugate();
        const Vec3 o = turn.RotateVector(cam.GetPosition() - cam.GetTarget());
        eased = m_chasePrevDistance + (dist - m_chasePrevDistance) * k;
        // Direction and distance ease separately: the blended offset is normalised and then given
        // the eased length, so the eye swings round the pivot instead of cutting across.
        p = pivot + (o + ((p - pivot) - o) * kp).GetNormalized() * eased;
    }
    m_chasePrevDistance = eased;
    m_chaseOrientation = q;

    Vec3 up(0.0f, 1.0f, 0.0f);
    const float rollFactor = ed_camRollFactor.GetFloat();
    if (rollFactor != 0.0f) {
        const Vec3 w = (p - pivot).GetNormalized();
        // The eye's direction in the vehicle's own axes, flattened. Straight behind is z = 1, and
        // x tells the side.
        const Vec3 local = Vec3(w.Dot(xAxis), 0.0f, w.Dot(zAxis)).GetNormalized();
        float alpha = std::acos(std::clamp(local.z, -0.999999f, 0.999999f));
        // Folded into 0 to 90 degrees, so a view from straight ahead is as level as one from
        // straight behind.
        if (alpha > CAM_PI * 0.5f)
            alpha = CAM_PI - alpha;
        const float sign = local.x > 0.0f ? 1.0f : (local.x < 0.0f ? -1.0f : 0.0f);
        // With the default factor an eye 20 degrees to the side rolls the view by 3 degrees. The
        // largest possible is then 13.5, so the limit of 15 matters only for stronger factors.
        const float roll = std::clamp(-rollFactor * sign * alpha, -15.0f * DEG_TO_RAD, 15.0f * DEG_TO_RAD);
        // Rolled about the vehicle's heading.
        const float heading = std::atan2(zAxis.x, zAxis.z);
        const Quaternion r = Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), heading) *
                             Quaternion::FromAxisAngle(Vec3(0.0f, 0.0f, 1.0f), roll);
        up = r.RotateVector(Vec3(0.0f, 1.0f, 0.0f));
    }
    // The wanted place was already traced, but the eased one lies elsewhere and may be behind a
    // wall. The eased distance was stored before this, so a shortened frame does not shorten the
    // next ones.
    if (ed_camCollide.GetInt() != 0)
        TraceCamera(pivot, p, staticOnly, v.owner, nearCorner);
    cam.SetPosition(p);
    cam.SetTarget(pivot);
    cam.SetUpVector(up);
    // The listener sits at the vehicle's centre and not at the eye, but faces the way the view
    // does.
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetListener(c, v.linearVelocity, (pivot - p).GetNormalized(), up);
}

bool Application::UpdateFollowCamera()
{
    // Only a camera entity is followed; any other target leaves the camera where it is.
    CameraEntityView view;
    if (!m_subsystems->GetCameraEntityView(m_followTarget, view))
        return false;
    rend::Camera& cam = *m_followCamera;
    const Vec3 position = view.world.GetTranslation();
    Matrix4 look;
    cam.SetPosition(position);
    // The entity's own aim object comes first, then the look-at entity set on the application, and
    // last the direction of the camera entity's z axis.
    if (view.hasAim)
        cam.SetTarget(view.aim);
    else if (m_subsystems->GetEntityPlacement(m_lookAt, look))
        cam.SetTarget(look.GetTranslation());
    else
        cam.SetTarget(position + view.world.GetRow(2));
    cam.SetUpVector(FixedUp() ? Vec3(0.0f, 1.0f, 0.0f) : view.world.GetRow(1));
    cam.SetFov(view.fov);
    return true;
}

bool Application::UpdateTurretCamera(float dx, float dy)
{
    // Moving the mouse down gives a positive dy, which is turned round unless inversion is on.
    if (mouse_inverseY.GetInt() == 0)
        dy = -dy;
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    auto* turret = player ? DynamicCast<ai::Turret>(player->GetTurret()) : nullptr;
    if (!turret)
        return false;
    const float s = mouse_sensitive.GetFloat();
    // The player object applies the mouse movement and returns the resulting aim; the camera only
    // reads its axes and origin.
    const Matrix4 aim = player->UpdateTurretAim(s * dx, s * dy);
    rend::Camera& cam = *m_freeCamera;
    // A tracked head leaning towards or away from the screen zooms the turret's view.
    float fov = cam_fovInit.GetFloat();
    Vec3 head;
    if (HeadTracker::ReadHeadForViews(head))
        fov = std::clamp(fov + HeadTracker::GetHeadZoomDegrees(head), TURRET_VIEW_MIN_FOV, TURRET_VIEW_MAX_FOV);
    SetFovDegrees(cam, fov);
    Vec3 position = aim.GetTranslation();
    const RelativeCamera* preset =
        m_relativeCameras ? m_relativeCameras->Find(cam_relativeTurretCamera.GetText()) : nullptr;
    if (preset)
        position = aim.TransformPoint(preset->dist);
    cam.SetPosition(position);
    // The turret aims along the negative z axis of its matrix, for the view and for the listener
    // alike.
    cam.SetTarget(position - aim.GetRow(2));
    cam.SetUpVector(aim.GetRow(1));
    Matrix4 view = aim;
    view.SetTranslation(position);
    turret->DebugDrawAim(view);
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetListener(position, Vec3(0.0f, 0.0f, 0.0f), -aim.GetRow(2), aim.GetRow(1));
    return true;
}

void Application::UpdateRelativeCamera()
{
    // The preset's Dist and Focus are points in the followed entity's frame.
    Matrix4 m;
    // Without a preset or a living target the camera keeps its last view.
    if (!m_relativePreset || !m_subsystems->GetEntityPlacement(m_followTarget, m))
        return;
    rend::Camera& cam = *m_relativeCamera;
    cam.SetPosition(m.TransformPoint(m_relativePreset->dist));
    Matrix4 look;
    cam.SetTarget(m_subsystems->GetEntityPlacement(m_lookAt, look) ? look.GetTranslation()
                                                                   : m.TransformPoint(m_relativePreset->focus));
    cam.SetUpVector(FixedUp() ? Vec3(0.0f, 1.0f, 0.0f) : m.GetRow(1));
}

bool Application::SetCameraTargetById(i32 handle)
{
    Matrix4 m;
    // An unknown handle leaves the earlier target in force.
    if (handle < 0 || !m_subsystems->GetEntityPlacement(handle, m))
        return false;
    m_followTarget = handle;
    // Enters the mode again after the target is set, so the mode's own setup sees the new target.
    SetCameraMode(ed_camMode.GetInt());
    return true;
}

bool Application::SetCameraLookAtById(i32 handle)
{
    Matrix4 m;
    const bool found = handle >= 0 && m_subsystems->GetEntityPlacement(handle, m);
    // Unlike the follow target, a failed lookup clears the look-at, and the cameras go back to
    // their own aim.
    m_lookAt = found ? handle : -1;
    return found;
}

namespace {

// The handle of the entity of that name; -1 without a container or for an unknown name.
i32 FindEntityHandle(const char* name)
{
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    return entities && name ? i32(entities->FindIdByName(name)) : -1;
}

} // namespace

bool Application::SetCameraTargetByName(const char* name)
{
    const i32 handle = FindEntityHandle(name);
    return handle >= 0 && SetCameraTargetById(handle);
}

bool Application::SetCameraLookAtByName(const char* name)
{
    // An unknown name arrives as -1 and so clears the look-at.
    return SetCameraLookAtById(FindEntityHandle(name));
}

Vec3 AppSubsystems::UseFreeCamera()
{
    Application* app = GetApplication();
    if (!app || !app->HasCameras())
        return Vec3(0.0f, 0.0f, 1.0f);
    app->SetCameraModeVar(CAMERA_MODE_FREE);
    return app->GetFreeCamera()->GetDirection();
}

void AppSubsystems::AimFreeCamera(const Vec3& direction, const Vec3& up)
{
    Application* app = GetApplication();
    if (!app || !app->HasCameras())
        return;
    rend::Camera& cam = *app->GetFreeCamera();
    cam.SetTarget(cam.GetPosition() + direction);
    cam.SetUpVector(up);
    // Brings the new aim into the render camera without waiting for the next frame. If an easing
    // is running, the zero step leaves position and target where they are.
    app->UpdateRenderCamera(0.0f);
}

bool AppSubsystems::GetCameraEntityView(i32 handle, CameraEntityView& out)
{
    ai::CameraEntity* camera = handle >= 0 ? ai::CameraEntity::Find(ai::EntityId(handle)) : nullptr;
    if (!camera)
        return false;
    out.world = camera->GetWorldMatrix();
    out.fov = camera->GetFov();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    const char* aimName = camera->GetAimObjectName();
    ai::BaseEntity* aim = entities && aimName[0] ? entities->FindEntityByName(aimName) : nullptr;
    // The aim position is filled only when this is true, so callers must test it first.
    out.hasAim = aim != nullptr;
    if (aim)
        out.aim = aim->GetWorldMatrix().GetTranslation();
    return true;
}

bool AppSubsystems::GetEntityPlacement(i32 handle, Matrix4& world)
{
    ai::BaseEntity* e = handle >= 0 ? ai::EntityId(handle).GetEntity() : nullptr;
    if (!e)
        return false;
    world = e->GetWorldMatrix();
    return true;
}

// On a hit, moves the end point back to where the sphere's centre stops and returns true;
// otherwise the end point is unchanged.
bool Application::TraceCamera(const Vec3& from, Vec3& to, bool staticOnly, const IPhysicsOwner* ignore, float radius)
{
    const Vec3 motion = to - from;
    const float length2 = motion.LengthSquared();
    // A path shorter than 0.01 units is not swept, which also keeps the division below away from
    // zero.
    if (length2 < 0.0001f)
        return false;
    CameraTraceFilter filter(ignore);
    TraceResult result;
    const u32 groups = staticOnly ? 2u : 0x1032u;
    // With an entity to ignore, the sweep must report each hit: a single reported hit could be the
    // ignored vehicle itself and hide the wall behind it. Only such sweeps can be kept by
    // CameraSweepReuse.
    const u32 flags = TRACE_SWEEP_STATIC | (staticOnly ? 0u : TRACE_SWEEP_DYNAMIC) | (ignore ? TRACE_SWEEP_ALL_HITS : 0u);
    if (SweepsDrawn())
        ai::SweepSphereDebug(&filter, from, radius, motion, result, groups, flags);
    else
        g_cameraSweeps.Sweep(from, radius, motion, groups, flags, filter, result);
    if (result.hitCount <= 0)
        return false;
    // A hit 3 units along a path of 6 gives 0.5, so the eye ends halfway.
    const float fraction = Clamp01(result.distance / std::sqrt(length2));
    to = from + motion * fraction;
    return true;
}

// ---------------------------------------------------------------------------------------
// The level's camera set.

bool Application::LoadCameraFile(const char* path)
{
    void* data = nullptr;
    u32 size = 0;
    if (!path || !FileServer::Get() || !FileServer::Get()->ReadFile(path, &data, &size)) {
        ZEL_LOG_ERROR("Can't open camera file '%s'", path ? path : "");
        return false;
    }
    const bool ok = LoadCameraImage(path, data, size);
    // Released whether or not the image could be read, so the cameras must not keep pointers into
    // it.
    ReadBuffers::Release(data);
    return ok;
}

// Returns false only for a bad container. A single path that fails to load is dropped and the
// others are kept.
bool Application::LoadCameraImage(const char* path, const void* data, u32 size)
{
    bool ok = true;
    ChunkFileReader reader;
    if (reader.Open(path, data, size) != CHUNK_FILE_OK) {
        ZEL_LOG_ERROR("Input file '%s': bad chunk file", path);
        ok = false;
    } else if (std::strcmp(reader.GetHeader().containerName, CHUNK_CONTAINER_CAMERAS) != 0) {
        ZEL_LOG_ERROR("Input file '%s': bad camera file", path);
        ok = false;
    } else {
        for (i32 i = reader.FindChunk(CHUNK_TYPE_CAMERA_PATH); i >= 0;
             i = reader.FindChunk(CHUNK_TYPE_CAMERA_PATH, u32(i) + 1)) {
            // The limit counts the whole set, including cameras from files read earlier.
            if (m_cameraSet.size() >= APP_MAX_SET_CAMERAS) {
                ZEL_LOG_ERROR("Input file '%s': more than %u camera paths in the level's cameras; the rest are "
                              "not loaded",
                              path, APP_MAX_SET_CAMERAS);
                break;
            }
            auto* camera = new rend::AnimatedCamera();
            if (camera->LoadAnimation(reader.GetChunkData(u32(i)), reader.GetEntry(u32(i)).size, path))
                m_cameraSet.push_back(camera);
            else
                delete camera;
        }
    }
    return ok;
}

bool Application::LoadCameraSet(const char* levelFolder)
{
    // Modes from CAMERA_MODE_SET on point to a camera in the set, so the view moves to the free
    // camera before the set is deleted.
    if (m_camMode >= CAMERA_MODE_SET) {
        // The current camera is about to go.
        m_camMode = CAMERA_MODE_FREE;
        m_currentCamera = m_freeCamera;
    }
    for (rend::AnimatedCamera* c : m_cameraSet)
        delete c;
    m_cameraSet.clear();
    FileServer* files = FileServer::Get();
    if (!files)
        return false;
    FixedString<260> levelMask(levelFolder ? levelFolder : "");
    if (levelMask.Length() > 0)
        levelMask.Append("/");
    levelMask.Append("cameras/*.cam");
    const char* masks[2] = {"cameras/*.cam", levelMask.CStr()};
    // The common cameras load before the level's, which gives them the lower indices and therefore
    // the lower mode numbers.
    for (const char* mask : masks) {
        // The enumeration is one at a time: collect the names before reading any.
        std::vector<FixedString<260>> names;
        for (const char* name = files->FindFirst(mask); name; name = files->FindNext())
            names.emplace_back(name);
        // The first file that fails ends the loading with false; cameras loaded up to then stay in
        // the set.
        for (const auto& name : names)
            if (!LoadCameraFile(name.CStr()))
                return false;
        if (levelMask.Length() == std::strlen("cameras/*.cam"))
            break; // no level folder: the same mask twice
    }
    return true;
}

static rend::AnimatedCamera* FindSetCamera(std::vector<rend::AnimatedCamera*>& set, const char* name, u32* index)
{
    // With duplicate names the first one wins, and a null name finds nothing.
    for (u32 i = 0; name && i < set.size(); ++i) {
        if (std::strcmp(set[i]->GetName(), name) == 0) {
            if (index)
                *index = i;
            return set[i];
        }
    }
    return nullptr;
}

bool Application::SetCameraByName(const char* name)
{
    u32 index = 0;
    if (!FindSetCamera(m_cameraSet, name, &index))
        return false;
    // Goes through the variable, whose callback switches the mode; the mode number is the index in
    // the set plus CAMERA_MODE_SET.
    ed_camMode.SetInt(int(index) + CAMERA_MODE_SET);
    m_followChanged = false;
    return true;
}

bool Application::PlayCameraAnimation(const char* name, bool loop)
{
    rend::AnimatedCamera* c = FindSetCamera(m_cameraSet, name, nullptr);
    if (!c)
        return false;
    // Starts from the beginning even if the animation was already running. It does not make the
    // camera current; SetCameraByName does that.
    c->SetPlaying(true);
    c->SetTime(0.0f);
    c->SetSpeed(1.0f);
    c->SetLooping(loop);
    return true;
}

bool Application::StopCameraAnimation(const char* name)
{
    rend::AnimatedCamera* c = FindSetCamera(m_cameraSet, name, nullptr);
    if (!c)
        return false;
    c->SetPlaying(false);
    return true;
}

bool Application::SetRelativeCamera(const char* name)
{
    // An unknown name clears the preset, after which the relative camera holds its last view.
    m_relativePreset = m_relativeCameras ? m_relativeCameras->Find(name) : nullptr;
    if (m_relativePreset && m_camMode == CAMERA_MODE_RELATIVE)
        m_transition = true;
    return m_relativePreset != nullptr;
}

// ---------------------------------------------------------------------------------------
// Editor camera slots.

void Application::LoadCameraPresets()
{
    m_slotPositions.clear();
    m_slotTargets.clear();
    const char* p = ed_cameraPresets.GetText();
    if (!p)
        return;
    // Stops at ten slots or at the first incomplete pair. A position without a target is not
    // stored, so both lists keep the same length.
    while (m_slotPositions.size() < EDITOR_SLOTS) {
        Vec3 position;
        Vec3 target;
        if (!ReadPresetVector(p, position) || !ReadPresetVector(p, target))
            break;
        m_slotPositions.push_back(position);
        m_slotTargets.push_back(target);
    }
}

bool Application::SaveEditorCamera(int slot)
{
    rend::Camera* cam = m_currentCamera;
    if (!cam || slot < 0 || slot >= int(EDITOR_SLOTS))
        return false;
    // Gaps are filled with the present view: saving slot 3 when only slot 0 exists also gives
    // slots 1 and 2 this view.
    while (m_slotPositions.size() < size_t(slot) + 1) {
        m_slotPositions.push_back(cam->GetPosition());
        m_slotTargets.push_back(cam->GetTarget());
    }
    m_slotPositions[size_t(slot)] = cam->GetPosition();
    m_slotTargets[size_t(slot)] = cam->GetTarget();
    // Whole slots only: a slot that would pass the text's limit is left out rather than cut.
    char text[PRESETS_TEXT_MAX];
    size_t used = 0;
    text[0] = '\0';
    for (size_t i = 0; i < m_slotPositions.size(); ++i) {
        char one[256];
        const Vec3& a = m_slotPositions[i];
        const Vec3& b = m_slotTargets[i];
        // Two decimals are stored, so a view read back from the text can differ from the saved one
        // by up to 0.005 per coordinate.
        const int n = std::snprintf(one, sizeof(one), "( %5.2f %5.2f %5.2f ) ( %5.2f %5.2f %5.2f ) ", a.x, a.y, a.z,
                                    b.x, b.y, b.z);
        if (n <= 0 || used + size_t(n) >= sizeof(text))
            break;
        // Copies the terminating zero too, so the text is complete after each slot and the loop
        // can stop at any point.
        std::memcpy(text + used, one, size_t(n) + 1);
        used += size_t(n);
    }
    ed_cameraPresets.SetText(text);
    return true;
}

bool Application::RestoreEditorCamera(int slot)
{
    if (!m_currentCamera || slot < 0 || slot >= int(EDITOR_SLOTS) || size_t(slot) >= m_slotPositions.size())
        return false;
    m_currentCamera->SetPosition(m_slotPositions[size_t(slot)]);
    m_currentCamera->SetTarget(m_slotTargets[size_t(slot)]);
    // Slots hold no up vector, so a restored view is upright whatever roll the camera had.
    m_currentCamera->SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
    return true;
}

bool AppSubsystems::FindLocalMissile(ChaseVehicle& out)
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    ai::BaseEntity* missile = player ? player->GetGuidedMissile() : nullptr;
    if (!missile || missile->HasFlags(ai::ENTITY_REMOVED))
        return false;
    out.world = missile->GetWorldMatrix();
    const Vec3* box = missile->GetBoundingBox();
    // Without a bounding box a unit cube round the origin stands in, which puts the camera's
    // target at the missile's own position.
    out.localBox = box ? Aabb(box[0], box[1]) : Aabb(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f));
    const ai::GuidedMissile* guided = DynamicCast<ai::GuidedMissile>(missile);
    // The velocity is rebuilt from direction and speed; a missile of another class counts as
    // standing still.
    out.linearVelocity = guided ? missile->GetDirection() * guided->m_velocity : Vec3(0.0f, 0.0f, 0.0f);
    out.speed = out.linearVelocity.Length();
    out.owner = nullptr;
    out.dead = missile->HasFlags(ai::ENTITY_DEAD);
    return true;
}

void Application::UpdateCabinView(int mode, bool force)
{
    if (!m_subsystems->HasLocalPlayer())
        return;
    ChaseVehicle missile;
    // The cabin view is on only while the cabin is really shown: not when a missile is steered,
    // nor when the player looks back.
    const bool on = mode == CAMERA_MODE_CABIN && !m_subsystems->FindLocalMissile(missile) && ed_camBack.GetInt() == 0;
    // Repeats are suppressed unless forced, and the first call always goes through because no
    // state is known yet.
    if (!force && m_cabinViewKnown && on == m_cabinViewOn)
        return;
    m_subsystems->SetLocalCabinView(on);
    KernelMessage msg;
    msg.id = MSG_CABIN_VIEW;
    msg.param1 = on ? 1 : 0;
    if (Kernel* kernel = Kernel::Get())
        kernel->PostMessage(msg);
    m_cabinViewKnown = true;
    m_cabinViewOn = on;
}

void Application::UpdateCabinCamera(float dt, const ChaseVehicle& v)
{
    if (!v.hasCabin || !m_relativeCameras)
        return;
    const RelativeCamera* preset = m_relativeCameras->Find(cam_relativeCameraInVehicle.GetText());
    if (!preset)
        return;
    Matrix4 rotation = v.world;
    // Removes the translation, so that only the rotation goes into the products and quaternions
    // below.
    rotation.SetRow(3, Vec3(0.0f, 0.0f, 0.0f), 1.0f);
    const Quaternion qv = rotation.ToQuaternion();
    if (m_cabinReset) {
        m_cabinOrientation = qv;
        m_cabinReset = false;
    }
    // A tracked head looks round the cabin at once; otherwise the view leans into the turn.
    Vec3 head;
    if (HeadTracker::ReadHeadForViews(head)) {
        // A step of zero length keeps the last orientation.
        if (dt != 0.0f) {
            const float yaw = HeadTracker::GetHeadYaw(head, HEAD_CABIN_YAW_LIMIT);
            const float pitch = HeadTracker::GetHeadPitch(head, HEAD_CABIN_PITCH_MIN, HEAD_CABIN_PITCH_MAX);
            m_cabinOrientation = (Matrix4::RotationX(pitch) * Matrix4::RotationY(yaw) * rotation).ToQuaternion();
        }
    } else {
        // With steering 0.5 and the default factor the wanted view is turned by -0.225 about the
        // vehicle's vertical axis.
        const Quaternion qs =
            (Matrix4::RotationY(-(v.steering * cam_steerTermInVehicle.GetFloat())) * rotation).ToQuaternion();
        // Share of the turn made this frame: at 7 and a 60th of a second about 0.12. The clamp
        // keeps a long frame from overshooting.
        const float t = std::clamp(cam_inertiaInVehicle.GetFloat() * dt, 0.0f, 1.0f);
        m_cabinOrientation = Quaternion::SlerpClamped(m_cabinOrientation, qs, t);
    }
    // Presets count z forward; the vehicle looks along -z.
    const Vec3 focus(preset->focus.x, preset->focus.y, -preset->focus.z);
    const Vec3 dist(preset->dist.x, preset->dist.y, -preset->dist.z);
    const Vec3 origin = v.world.GetTranslation();
    rend::Camera& cam = *m_freeCamera;
    // The eye is fixed to the vehicle's own rotation, while the target uses the eased or
    // head-driven one, so the view turns without the eye drifting through the cabin.
    cam.SetPosition(origin + qv.RotateVector(dist));
    cam.SetTarget(origin + m_cabinOrientation.RotateVector(focus));
    const Vec3 up = qv.RotateVector(Vec3(0.0f, 1.0f, 0.0f));
    cam.SetUpVector(up);
    ListenerFromCamera(cam);
}

bool AppSubsystems::HasLocalPlayer()
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    return logic && logic->GetLocalPlayer();
}

void AppSubsystems::SetLocalCabinView(bool on)
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    ai::BaseEntity* entity = player ? player->GetVehicle() : nullptr;
    // The class is checked before the cast, so a player's entity of another kind is left alone.
    if (entity && entity->IsA(&ai::Vehicle::s_classDesc))
        static_cast<ai::Vehicle*>(entity)->HideAttachments(on);
}

bool AppSubsystems::FindLocalVehicle(ChaseVehicle& out)
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    ai::BaseEntity* entity = player ? player->GetVehicle() : nullptr;
    if (!entity || !entity->IsA(&ai::Vehicle::s_classDesc))
        return false;
    ai::Vehicle* vehicle = static_cast<ai::Vehicle*>(entity);
    out.world = vehicle->GetWorldMatrix();
    const Vec3* box = vehicle->GetBoundingBox();
    out.localBox = box ? Aabb(box[0], box[1]) : Aabb(Vec3(-1.0f, -1.0f, -1.0f), Vec3(1.0f, 1.0f, 1.0f));
    out.linearVelocity = vehicle->GetLinearVelocity();
    // Signed: negative when the vehicle moves against its own direction.
    out.speed = out.linearVelocity.Dot(vehicle->GetDirection());
    out.angularSpeed = vehicle->GetAngularVelocity().Length();
    out.boostForce = vehicle->GetBoostForce();
    out.staticCamera = vehicle->m_staticCamera;
    // Lets the camera traces ignore the vehicle and whatever is attached to it.
    out.owner = vehicle;
    out.steering = vehicle->m_steering;
    out.hasCabin = vehicle->GetCabin() != nullptr;
    return true;
}

} // namespace zel
