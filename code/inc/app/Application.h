// The game's application object: the one kernel listener with frame updates. Message 1
// initialises the game layer, 4 runs one frame in a fixed order, 2 shuts the game layer
// down; the window's input, the console's and the user interface's requests and the
// loading events arrive as the other subscribed messages.
//
// The subsystems a frame drives are reached through AppSubsystems, so that each one can
// take its place in the order once it exists; the default does what exists today and
// nothing for the rest.
#pragma once

#include <vector>

#include "kernel/MathAabb.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/Message.h"
#include "kernel/FixedString.h"
#include "rendersystem/Camera.h"

namespace zel {

class AppHost;
class MainWindow;
class IPhysicsOwner;
class RelativeCameraContainer;
struct RelativeCamera;
namespace rend {
class AnimatedCamera;
class OrthoCamera;
} // namespace rend

// Process-wide id of the message box whose answer (message 117) quits the game.
constexpr i32 QUIT_REQUEST_NONE = -1;
// Sent to the user-interface scripts when a start request or save-game load failed.
constexpr i32 MSG_GAME_START_FAILED = 50010;
// Sent when a loaded level has started.
constexpr i32 MSG_LEVEL_STARTED = 50002;
// Posted by the loading screen when a level is loaded and may start.
constexpr i32 MSG_LEVEL_LOADED = 50013;
// Sent when a level starts loading.
constexpr i32 MSG_LEVEL_LOADING = 50003;
// Posted when the cabin view starts or ends (param1 1 when the vehicle's attachments hide).
constexpr i32 MSG_CABIN_VIEW = 50006;
// Sent when the camera mode changed, param1 the new mode.
constexpr i32 MSG_CAMERA_MODE_CHANGED = 50011;
// Sent when the loading screen ends.
constexpr i32 MSG_LOADING_SCREEN_END = 50014;

// Camera modes: which camera is current and how it moves each frame.
enum CameraMode : i32 {
    CAMERA_MODE_ORBIT = 0,     // the free camera orbits its target with the mouse
    CAMERA_MODE_FREE = 1,      // the free camera flies with the camera keys and the right button
    CAMERA_MODE_CHASE = 2,     // the free camera behind the local player's vehicle
    CAMERA_MODE_FOLLOW = 3,    // the follow camera on a camera entity
    CAMERA_MODE_RELATIVE = 4,  // the relative camera on an entity by a preset
    CAMERA_MODE_ORTHO = 5,     // the orthographic top view
    CAMERA_MODE_CHARACTER = 6, // over the shoulder of the on-foot character
    CAMERA_MODE_CABIN = 7,     // inside the player's vehicle
    CAMERA_MODE_TURRET = 8,    // the player's manned turret
    CAMERA_MODE_SET = 9,       // 9 + n: camera n of the level's camera set
};

// The held camera keys of the "+cam_" commands, in the order the free flight applies them.
enum CameraKey : u32 {
    CAM_KEY_FORWARD,
    CAM_KEY_FORWARD_FAST,
    CAM_KEY_BACKWARD,
    CAM_KEY_BACKWARD_FAST,
    CAM_KEY_RIGHT,
    CAM_KEY_RIGHT_FAST,
    CAM_KEY_LEFT,
    CAM_KEY_LEFT_FAST,
    CAM_KEY_COUNT,
};

// What the chase camera needs of the local player's vehicle. The vehicle fills it once it
// exists; until then no vehicle is found and the vehicle modes fall back to free flight.
struct ChaseVehicle {
    Matrix4 world;            // rows: local x, y, z axes, then the position
    Aabb localBox;            // the vehicle's bounding box in its own frame
    Vec3 linearVelocity;
    float speed = 0.0f;       // metres per second, signed by the forward velocity
    float angularSpeed = 0.0f;
    float boostForce = 0.0f;
    bool staticCamera = false; // the camera collides with static geometry only
    const IPhysicsOwner* owner = nullptr; // what the camera traces ignore
};

// The subsystems of a frame, in the order a frame calls them.
class AppSubsystems {
public:
    virtual ~AppSubsystems() = default;
    virtual bool IsSlideShowRunning() { return false; }
    virtual void WaitForDrawJob();
    virtual void SlideShowFrame(float rt) { (void)rt; }
    // The physics queries' per-frame counters back to 0.
    virtual void ResetQueryCounters();
    virtual void NetworkUpdate() {}
    virtual void GameLogicUpdate(float dt);
    virtual void ExecuteConsoleCommands();
    virtual void PollInput() {}
    virtual void PhysicsUpdate(float dt);
    // The camera step of the application: moves the current camera, eases the render
    // camera and places the listener.
    virtual void CameraUpdate(float dt);
    // The user interface's frame start and update (real frame time first).
    virtual void UiEvents();
    virtual void UiUpdate(float dt, float rt);
    // Waits for the previous frame's draw job, records the frame, uploads the text quads
    // and hands the frame to the draw-and-present job; nothing without a usable device.
    virtual void Render(float dt);
    // The frame's commands in the renderer's order (main thread).
    virtual void RecordFrame();
    virtual void SoundUpdate(float rt);
    virtual void DrawProfilers() {}
    // Game layer requests.
    // Starts the level named by ed_levelName.
    virtual bool StartGame(bool host, bool multiplayer);
    virtual void ReloadLevel() {}
    virtual bool LoadSaveGame(const char* path) { (void)path; return false; }
    virtual void StartLevel();
    // What chooses the input binding mode, most urgent first.
    virtual bool IsConsoleOpen() { return false; }
    virtual bool IsCinematicPlaying() { return false; }
    virtual bool UiNeedsInput();
    // An entity's world matrix by its handle; false for none or a stale handle.
    virtual bool GetEntityPlacement(i32 handle, Matrix4& world);
    // The local player's vehicle for the chase camera; false while there is none.
    virtual bool FindLocalVehicle(ChaseVehicle& out) { (void)out; return false; }
    // The load's steps that belong to other subsystems; each reports success.
    virtual bool InitPhysicsScene();
    virtual bool CreateAllPhysics();
    virtual void SettleFrozen();
};

// The loading-progress hook: 0 loading begins, 1 it ends, 2 progress. Outside a load it is
// an empty function.
using LoadingHook = void (*)(int stage);
void SetLoadingHook(LoadingHook hook);
LoadingHook GetLoadingHook();
void CallLoadingHook(int stage);
// The bar painter: every 0.05 s of real time at most, a grey bar along the bottom 15 rows
// whose right end is r_width x frac(0.1 x the accumulated loading time); stage 1 sends
// message 50013. Its clock and its paint are replaceable for tests.
void LoadingBarPainter(int stage);
using LoadingClockFn = double (*)();
void SetLoadingClock(LoadingClockFn clock);
// Where the last bar was painted to (x of the right end); -1 before any paint.
float GetLastLoadingBarEnd();


class Application final : public IMessageListener {
public:
    Application(MainWindow* window, AppHost* host);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void HandleMessage(const KernelMessage& msg) override;
    void Init();
    void Shutdown();
    void Frame(float dt, float rt);

    // Not owned; null restores the default.
    void SetSubsystems(AppSubsystems* subsystems);
    AppSubsystems* GetSubsystems() { return m_subsystems; }
    MainWindow* GetMainWindow() { return m_window; }
    AppHost* GetHost() { return m_host; }
    bool IsInitialised() const { return m_initialised; }

    // 0 none, 1 a level waits for message 50013 to start, 2 a save game was loaded.
    int GetLoadState() const { return m_loadState; }
    void SetLoadState(int state) { m_loadState = state; }
    // Full screen or windowed at the given size; false when the window refuses it.
    bool ApplyVideoMode(int width, int height, bool fullscreen);
    // The input binding mode, most urgent first: the console (4), a cinematic or slide
    // show (32), the user interface (2), camera mode 6 (16) or 8 (64), else the game (1).
    u32 ChooseInputMode();
    // Switches the bindings to the chosen mode; entering or leaving the user interface's
    // mode shows or hides the cursor unless ed_alwaysShowCursor holds it.
    void UpdateInputMode();
    // Console commands of the application.
    static void RegisterConsoleCommands();

    // Level start.
    void StartFirstLevel();
    bool StartGame(const char* level, bool host, bool multiplayer);
    bool LoadLevel(const char* level, bool host, bool multiplayer, bool fromSave);
    void BeginLoadingScreen();
    void EndLoadingScreen();

    // The model an asset preview's sequencer shows ("-a", else "-ph"), and whether the
    // physics preview is built ("-ph" without "-a").
    const char* GetPreviewModel() const { return m_previewModel.CStr(); }
    bool IsPhysicsPreview() const { return m_physicsPreview; }

    // Cameras. Init makes the five cameras (free, follow, relative, orthographic and
    // character) and Shutdown frees them with the camera set.
    void CreateCameras();
    void DestroyCameras();
    bool HasCameras() const { return m_freeCamera != nullptr; }
    bool SetCameraMode(int mode);
    // Sets ed_camMode, whose change callback switches the mode.
    void SetCameraModeVar(int mode);
    int GetCameraMode() const { return m_camMode; }
    void UpdateCamera(float dt);
    void UpdateRenderCamera(float dt);
    rend::Camera* GetCurrentCamera() { return m_currentCamera; }
    rend::Camera& GetRenderCamera() { return m_renderCamera; }
    rend::Camera* GetFreeCamera() { return m_freeCamera; }
    // The camera a frame is drawn with: the orthographic camera itself in mode 5.
    rend::Camera* GetFrameCamera();
    void SetCameraKey(u32 key, bool held);
    void SetMouseButton(u32 button, bool held);
    void SetMousePosition(float x, float y);
    bool LoadCameraSet(const char* levelFolder);
    bool LoadCameraFile(const char* path);
    // The same over a file's bytes; path names it in messages.
    bool LoadCameraImage(const char* path, const void* data, u32 size);
    u32 GetCameraSetCount() const { return static_cast<u32>(m_cameraSet.size()); }
    bool SetCameraByName(const char* name);
    bool PlayCameraAnimation(const char* name, bool loop);
    bool StopCameraAnimation(const char* name);
    bool SetRelativeCamera(const char* name);
    // The entity the follow (3) and relative (4) cameras follow, and the one they look at;
    // false (nothing changes for a target) when the handle names no entity.
    bool SetCameraTargetById(i32 handle);
    bool SetCameraLookAtById(i32 handle);
    RelativeCameraContainer* GetRelativeCameras() { return m_relativeCameras; }
    void LoadCameraPresets();
    void SaveEditorCamera(int slot);
    void RestoreEditorCamera(int slot);
    u32 GetEditorSlotCount() const { return static_cast<u32>(m_slotPositions.size()); }
    // Sets the chase reset: the next chase frame is not smoothed.
    void ResetChase() { m_chaseReset = true; }
    void UpdateChaseCamera(float dt, const ChaseVehicle& vehicle);
    // Pulls `to` back to where a sphere of the radius swept from `from` first meets
    // geometry; false when nothing is in the way.
    static bool TraceCamera(const Vec3& from, Vec3& to, bool staticOnly, const IPhysicsOwner* ignore, float radius);
    // Installs (or removes) the renderer's callback of passes 0, 5 and 13, which forwards
    // to the application's OnRenderPass while an application exists and else lets the
    // pass go on.
    static void InstallPassHooks(bool on);
    // The pass callback of passes 0, 5 and 13; true lets the pass go on.
    bool OnRenderPass(int pass, int group, bool begin, u32 itemCount);

    static i32 GetQuitRequestId();

private:
    void UpdateFreeFlight(rend::Camera& camera, float t, bool ortho);
    void UpdateOrbit(float dx, float dy);
    void ListenerFromCamera(const rend::Camera& camera);
    void SetModeFov(float degrees);
    void UpdateFollowCamera();
    void UpdateRelativeCamera();

    MainWindow* m_window;
    AppHost* m_host;
    AppSubsystems* m_subsystems;
    int m_loadState = 0;
    u32 m_profilerLines = 0;
    bool m_initialised = false;
    bool m_firstLevel = true;
    float m_realFrameTime = 0.0f;
    FixedString<260> m_previewModel;
    bool m_physicsPreview = false;

    // Cameras.
    int m_camMode = -1;
    int m_modeCallDepth = 0;
    bool m_transition = false;
    bool m_followChanged = false;
    bool m_chaseReset = true;
    bool m_cabinReset = true;
    rend::Camera m_renderCamera;
    rend::Camera* m_currentCamera = nullptr;
    rend::Camera* m_freeCamera = nullptr;
    rend::Camera* m_followCamera = nullptr;
    rend::Camera* m_relativeCamera = nullptr;
    rend::OrthoCamera* m_orthoCamera = nullptr;
    rend::Camera* m_characterCamera = nullptr;
    const RelativeCamera* m_relativePreset = nullptr;
    i32 m_followTarget = -1;
    i32 m_lookAt = -1;
    RelativeCameraContainer* m_relativeCameras = nullptr;
    std::vector<rend::AnimatedCamera*> m_cameraSet;
    std::vector<Vec3> m_slotPositions;
    std::vector<Vec3> m_slotTargets;
    bool m_camKeys[CAM_KEY_COUNT] = {};
    bool m_mouseButtons[3] = {};
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    float m_prevMouseX = 0.0f;
    float m_prevMouseY = 0.0f;
    bool m_mouseKnown = false;
    float m_fastFactor = 1.0f;
    float m_orthoFastFactor = 1.0f;
    Vec3 m_orbitCentre;
    Quaternion m_orbitRotation;
    // The chase camera's run-wide state.
    float m_chaseYaw = 0.0f;
    Quaternion m_chaseOrientation;
    Vec3 m_chasePrevPlacement;
    float m_chasePrevDistance = 0.0f;
    float m_chaseFov = -1.0f;
    float m_boostWidening = 0.0f;
    bool m_wasBoosting = false;
    bool m_spinning = false;
    bool m_chaseStarted = false;
};

// The application of this process, set while AppServices lives.
Application* GetApplication();
void SetApplication(Application* app);

} // namespace zel
