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

#include "app/LogoSlideshow.h"
#include "app/Screenshots.h"
#include "kernel/MathAabb.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/Message.h"
#include "kernel/FixedString.h"
#include "rendersystem/Camera.h"

namespace zel {

class AppHost;
class MainWindow;
class RenderEntity;
class IPhysicsOwner;
class RelativeCameraContainer;
struct RelativeCamera;
namespace ai {
class PlayerCharacter;
} // namespace ai

namespace rend {
class AnimatedCamera;
class OrthoCamera;
class Texture;
} // namespace rend

// Process-wide id of the message box whose answer (message 117) quits the game.
constexpr i32 QUIT_REQUEST_NONE = -1;
// Sent to the user-interface scripts when a start request or save-game load failed.
constexpr i32 MSG_GAME_START_FAILED = 50010;
// Posted when a credits show ended, param1 its kind.
constexpr i32 MSG_CREDITS_ENDED = 50012;
constexpr u32 FREE_CAMERA_MOVES = 8;
// Camera paths a level's camera set holds at most, over all its camera files.
constexpr u32 APP_MAX_SET_CAMERAS = 256;
// The asset preview's moving point lights.
constexpr u32 PREVIEW_LIGHTS = 3;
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

// The free camera's held movement keys (the "+cam_" commands), by index.
enum FreeCameraMove : u32 {
    FREE_CAMERA_FORWARD,
    FREE_CAMERA_FORWARD_FAST,
    FREE_CAMERA_BACKWARD,
    FREE_CAMERA_BACKWARD_FAST,
    FREE_CAMERA_LEFT,
    FREE_CAMERA_LEFT_FAST,
    FREE_CAMERA_RIGHT,
    FREE_CAMERA_RIGHT_FAST,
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
    bool dead = false;                    // a guided missile that has hit and lingers
    float steering = 0.0f;                // the driver's steering, -1..1 (the cabin view turns with it)
    bool hasCabin = false;                // the vehicle has a cabin for the cabin view
};

// What the follow camera (mode 3) needs of a camera entity: its world matrix, its field
// of view (vertical, radians) and where its aim object stands.
struct CameraEntityView {
    Matrix4 world;
    float fov = 0.785398f;
    bool hasAim = false; // the aim object names an existing entity
    Vec3 aim;            // that entity's position
};

// The 2-D debug pass's render-target previews (g_previewReflectionTex,
// g_previewDepthTex, g_previewShadowTex, g_previewUiDynTex, g_previewHeathazeTex) along
// the top of the screen, g_previewTexSize square each but the user interface's texture
// at its own size; the number drawn.
u32 RecordRenderTargetPreviews();
// The user interface's dynamic render texture ("UiPass", into which its 3-D items are
// drawn); null without a user interface or before its base resources loaded.
rend::Texture* GetUiDynamicRenderTexture();

// The head tracker's overlay (rucap_debugDraw): the driver's settings, the head and ideal
// positions and angles, and the head marker over a square of the screen.
void DrawHeadTrackerInfo();

// A line of the profiler overlay of ed_drawProfilers 3: its text and the depth of its scope
// in the profiler's tree (0 for the root's children).
struct ProfilerLine {
    char text[256];
    i32 depth;
};
// The lines are gathered at the very end of a frame (after the line count went to 0) and
// printed by the next frame's 2-D pass from (250, 80), indented two characters a level;
// without lines the 2-D pass shows the profiler zones of ed_drawProfilers 1 and 2.
void ClearProfilerLines();
u32 CollectProfilerLines();
const std::vector<ProfilerLine>& GetProfilerLines();
u32 DrawProfilerLines();
// The material probe of ai_showGameMaterial: the game material of the nearest shape of
// collision groups 0, 1 and 18 under the pointer, printed above it (green for group 0,
// blue for 18, red otherwise). The name printed (and its colour), or null.
const char* DrawMaterialProbe(u32* colour = nullptr);
// A world point on the r_width x r_height screen through the camera; false behind it.
bool ProjectToScreen(const rend::Camera& camera, const Vec3& point, float& x, float& y);

// The subsystems of a frame, in the order a frame calls them.
class AppSubsystems {
public:
    virtual ~AppSubsystems() = default;
    // The application's slide show (GetApplication).
    virtual bool IsSlideShowRunning();
    virtual void WaitForDrawJob();
    virtual void SlideShowFrame(float rt);
    // The physics queries' per-frame counters back to 0.
    virtual void ResetQueryCounters();
    // The network system first in the frame.
    virtual void NetworkUpdate();
    virtual void GameLogicUpdate(float dt);
    virtual void ExecuteConsoleCommands();
    // The gamepad (pad 0, else the joystick) to the gamepad script.
    virtual void PollInput();
    virtual void PhysicsUpdate(float dt);
    // The camera step of the application: moves the current camera, eases the render
    // camera and places the listener.
    virtual void CameraUpdate(float dt);
    // The wheel over the game view (notches, never 0): the cameras zoom or dolly.
    virtual void CameraWheel(int notches) { (void)notches; }
    // The free camera for a cube screenshot: made the active camera (mode 1), giving its
    // view direction; then aimed along a direction from its position.
    virtual Vec3 UseFreeCamera();
    virtual void AimFreeCamera(const Vec3& direction, const Vec3& up);
    // The user interface's frame start and update (real frame time first).
    virtual void UiEvents();
    virtual void UiUpdate(float dt, float rt);
    // Waits for the previous frame's draw job, records the frame, uploads the text quads
    // and hands the frame to the draw-and-present job; nothing without a usable device.
    virtual void Render(float dt);
    // The frame's commands in the renderer's order (main thread).
    virtual void RecordFrame();
    virtual void SoundUpdate(float rt);
    // The profiler lines of ed_drawProfilers 3 (CollectProfilerLines).
    virtual void DrawProfilers();
    // Whether the game logic runs (levels load and reload through it).
    virtual bool HasGameLogic();
    // Game layer requests.
    // Starts the level named by ed_levelName; when it fails, the main menu comes back
    // (Application::ReturnToMainMenu).
    virtual bool StartGame(bool host, bool multiplayer);
    // Reloads the running level (message 119).
    virtual void ReloadLevel();
    // Application::LoadGame of the save (a path in the user folder).
    virtual bool LoadSaveGame(const char* path);
    virtual void StartLevel();
    // What chooses the input binding mode, most urgent first.
    virtual bool IsConsoleOpen();
    // Whether a cinematic sequence plays (Cinematics).
    virtual bool IsCinematicPlaying();
    virtual bool UiNeedsInput();
    // An entity's world matrix by its handle; false for none or a stale handle.
    virtual bool GetEntityPlacement(i32 handle, Matrix4& world);
    // The camera entity of that handle; false for none or an entity of another class.
    virtual bool GetCameraEntityView(i32 handle, CameraEntityView& out);
    // The local player's vehicle for the chase camera; false while there is none.
    // The local player's vehicle as the chase camera sees it; false without one.
    virtual bool FindLocalVehicle(ChaseVehicle& out);
    // The local player's guided missile in flight, as the missile camera sees it; false
    // without one.
    virtual bool FindLocalMissile(ChaseVehicle& out);
    // Whether a local player exists; the cabin view hides or shows the outside of its
    // vehicle (the vehicle's HideAttachments).
    virtual bool HasLocalPlayer();
    virtual void SetLocalCabinView(bool on);
    // The load's steps that belong to other subsystems; each reports success.
    virtual bool InitPhysicsScene();
    virtual bool CreateAllPhysics();
    virtual void SettleFrozen();
};

// The loading-progress hook: 0 loading begins, 1 it ends, 2 progress. Outside a load it is
// an empty function.
using LoadingHook = void (*)(int stage);
// Whether a level path (either separator, any case) is the level behind the main menu.
bool IsMainMenuLevel(const char* level);
// Sets the user interface's UI.saveGameExists to whether "Saves/test.sav" exists in the
// user folder (the main menu offers "Load game" then); done whenever a level starts.
void PublishSaveGameExists();
// Adds to UI.loadRefusals what the player is told of a save that was not loaded (an empty
// text: the interface's own words), one text for each message 50010 that says the running
// level plays on; the interface takes the first at each such message, so two refusals in
// quick succession each keep their own reason.
void PublishLoadRefusal(const char* text);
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


class Application final : public IMessageListener, private ISlideshowListener {
public:
    Application(MainWindow* window, AppHost* host);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void HandleMessage(const KernelMessage& msg) override;
    void Init();
    void Shutdown();
    void Frame(float dt, float rt);

    // Called first when the game shuts down, before anything that may wait on the
    // drawing or be cut short by the quit deadline: saves what the player set (the
    // user configuration). The profile is saved in the same step.
    void SetExitSaver(void (*save)(void* context), void* context);
    // Saves the profile and runs the exit saver, once per run.
    void SaveBeforeExit();

    // Not owned; null restores the default.
    void SetSubsystems(AppSubsystems* subsystems);
    AppSubsystems* GetSubsystems() { return m_subsystems; }
    MainWindow* GetMainWindow() { return m_window; }
    AppHost* GetHost() { return m_host; }
    bool IsInitialised() const { return m_initialised; }

    // 0 none, 1 a level waits for message 50013 to start, 2 a save game was loaded.
    int GetLoadState() const { return m_loadState; }
    void SetLoadState(int state) { m_loadState = state; }
    // Full screen or windowed at the given size: the window, then the device; false when
    // either refuses it.
    bool ApplyVideoMode(int width, int height, bool fullscreen);
    // The render device at a new size (message 104 and ApplyVideoMode). A refused mode
    // logs "Switch fail" and goes back to the previous one (else the previous size in a
    // window); the result tells whether the asked mode is in force.
    bool SwitchVideoMode(int width, int height, bool fullscreen);
    // Applies a change of r_fullscreen made while the game runs (a bound key, the console).
    void FollowFullscreenSetting();
    // A windowed game follows the size its window was given (message 104).
    void FollowWindowSize(int width, int height);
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
    // After a level failed to start: loads the main-menu level and has the user interface
    // show the main menu with a message box naming the level. Not while quitting, and
    // not when the main-menu level itself failed.
    void ReturnToMainMenu(const char* failedLevel);
    bool LoadLevel(const char* level, bool host, bool multiplayer, bool fromSave);
    // Gives back what a level or preview made in the engine: the drawing in flight ends,
    // the effects leave the scene, then the scene and the decals go. The decals hold
    // materials and geometry of the render device, so this runs before the device
    // stops; LoadLevel and Shutdown call it, and so does anything that drove a level
    // without Shutdown.
    void ReleaseLevelScene();
    // Loads a save game: the level it names (which must be a relative path of an existing
    // level, without "..") from the save, then the saved world, behind the loading screen.
    // The path is relative to the user folder. Prints "Game loaded from '%s' ok" with the
    // full path and sets load state 2, or prints "^1Failed to load game from '%s'" and
    // answers false.
    // A save the player cannot load (none there, not a save of this game, another
    // version's, a multiplayer game running) is refused before anything changes, with a
    // notice in the log rather than an error; message 120's answer then tells the player
    // why, and whether the refused load left the running level playing (refused at once,
    // or the running world built again).
    bool LoadGame(const char* savePath);
    // The running level again in place, keeping the scene and the cameras; refused in a
    // multiplayer game.
    void ReloadLevel();
    void BeginLoadingScreen();
    void EndLoadingScreen();

    // The model an asset preview's sequencer shows ("-a", else "-ph"), and whether the
    // physics preview is built ("-ph" without "-a").
    const char* GetPreviewModel() const { return m_previewModel.CStr(); }
    bool IsPhysicsPreview() const { return m_physicsPreview; }
    // True while the command line's asset preview (a model, an effect or an empty scene)
    // is shown in place of a level; a level load ends it.
    bool IsModelPreview() const { return m_modelPreview; }
    // The preview's step of every rendered frame while it is on: the light may follow the
    // camera (g_lightFromCamera); "modelPreview" takes the mp_ material and pose
    // parameters and the g_ light colours, and with mp_numDynamicLights three moving
    // lights; "particleCom" is tinted with g_ambientColor, alpha cleared.
    void UpdateModelPreview(float dt);

    // Cameras. Init makes the five cameras (free, follow, relative, orthographic and
    // character) and Shutdown frees them with the camera set.
    void CreateCameras();
    void DestroyCameras();
    bool HasCameras() const { return m_freeCamera != nullptr; }
    bool SetCameraMode(int mode);
    // Sets ed_camMode, whose change callback switches the mode.
    void SetCameraModeVar(int mode);
    // After a save is loaded the view picks up where the player was: the character camera
    // while the hero is on foot, the chase camera while he drives; otherwise it stays.
    void ResumeViewAfterLoad();
    // Whether the local player mans a turret and drives nothing: his view is the turret's.
    bool IsManningTurret() const;
    int GetCameraMode() const { return m_camMode; }
    void UpdateCamera(float dt);
    void UpdateRenderCamera(float dt);
    rend::Camera* GetCurrentCamera() { return m_currentCamera; }
    // The camera overlay of g_showCameras in the 3-D debug pass: the loaded camera set's
    // frustums (1 to 20 units), lines to their targets and names, then the free, follow,
    // relative and character cameras' frustums; the number of cameras drawn.
    u32 DrawCameraOverlay();
    rend::Camera& GetRenderCamera() { return m_renderCamera; }
    rend::Camera* GetFreeCamera() { return m_freeCamera; }
    rend::Camera* GetFollowCamera() { return m_followCamera; }
    rend::Camera* GetRelativeCamera() { return m_relativeCamera; }
    rend::Camera* GetCharacterCamera() { return m_characterCamera; }
    // The camera a frame is drawn with: the orthographic camera itself in mode 5.
    rend::Camera* GetFrameCamera();
    void SetMouseButton(u32 button, bool held);
    // The pointer on the virtual screen (rend::VIRTUAL_SCREEN_WIDTH x _HEIGHT), as message 109 gives it.
    void SetMousePosition(float x, float y);
    float GetMouseX() const { return m_mouseX; }
    float GetMouseY() const { return m_mouseY; }
    bool LoadCameraSet(const char* levelFolder);
    bool LoadCameraFile(const char* path);
    // The same over a file's bytes; path names it in messages. Paths past
    // APP_MAX_SET_CAMERAS in the set are refused with one ERROR.
    bool LoadCameraImage(const char* path, const void* data, u32 size);
    u32 GetCameraSetCount() const { return static_cast<u32>(m_cameraSet.size()); }
    // Camera n of the set; null beyond the count.
    rend::AnimatedCamera* GetSetCamera(u32 index)
    {
        return index < m_cameraSet.size() ? m_cameraSet[index] : nullptr;
    }
    bool SetCameraByName(const char* name);
    bool PlayCameraAnimation(const char* name, bool loop);
    bool StopCameraAnimation(const char* name);
    bool SetRelativeCamera(const char* name);
    // The entity the follow (3) and relative (4) cameras follow, and the one they look at;
    // false (nothing changes for a target) when the handle names no entity.
    bool SetCameraTargetById(i32 handle);
    bool SetCameraLookAtById(i32 handle);
    // The same by an entity's name in the entity container; false without a container or
    // for a name no entity has.
    bool SetCameraTargetByName(const char* name);
    bool SetCameraLookAtByName(const char* name);
    i32 GetCameraTarget() const { return m_followTarget; }
    i32 GetCameraLookAt() const { return m_lookAt; }
    RelativeCameraContainer* GetRelativeCameras() { return m_relativeCameras; }
    const RelativeCamera* GetRelativePreset() const { return m_relativePreset; }
    void LoadCameraPresets();
    // Slots 0 to 9; false (nothing changes) for another slot, without a current camera
    // or, to restore, for a slot never stored.
    bool SaveEditorCamera(int slot);
    bool RestoreEditorCamera(int slot);
    u32 GetEditorSlotCount() const { return static_cast<u32>(m_slotPositions.size()); }
    // Sets the chase reset: the next chase frame is not smoothed.
    void ResetChase() { m_chaseReset = true; }
    void UpdateChaseCamera(float dt, const ChaseVehicle& vehicle);
    // Behind the local player's guided missile, ed_camMissileDist back and
    // ed_camMissileUp high, eased at ed_camMissileInert.
    void UpdateMissileCamera(float dt, const ChaseVehicle& missile);
    // Mode 7's view from the driver's seat: the preset cam_relativeCameraInVehicle in the
    // vehicle, turned a little with the steering and eased by cam_inertiaInVehicle.
    void UpdateCabinCamera(float dt, const ChaseVehicle& vehicle);
    // Hides the local vehicle's outside and posts message 50006 {on} when the cabin view
    // starts or ends (always when forced). Nothing without a local player.
    void UpdateCabinView(int mode, bool force);
    bool IsCabinViewOn() const { return m_cabinViewOn; }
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

    // The window's key (105, 106), mouse button and wheel (107, 108, 110) and the input
    // system's pad and joystick button (112, 113) messages.
    void OnKeyMessage(const KernelMessage& msg);
    void OnMouseMessage(const KernelMessage& msg);
    void OnPadButtonMessage(const KernelMessage& msg);
    // Left (0), right (1) and middle (2) button held over the game view.
    bool IsMouseButtonDown(int button) const { return button >= 0 && button < 3 && m_mouseButtons[button]; }

    // The free camera's held movement keys, in this order: forward, forward fast,
    // backward, backward fast, strafe left, strafe left fast, strafe right, strafe right fast.
    void SetFreeCameraMove(u32 which, bool on)
    {
        if (which < FREE_CAMERA_MOVES)
            m_freeCameraMove[which] = on;
    }
    bool GetFreeCameraMove(u32 which) const { return which < FREE_CAMERA_MOVES && m_freeCameraMove[which]; }

    // Screenshots (see app/Screenshots.h): false, logged, for a refused name or a tile
    // count outside 1..16. A request while one is being taken starts over.
    bool RequestScreenshot(const char* name, int tilesPerSide);
    bool RequestCubeScreenshot(const char* name);
    // One step per rendered frame, before the frame is recorded, while the device is usable.
    void UpdateScreenshot();
    u32 GetScreenshotStep() const { return m_shot.step; }
    // The part of the screen square the next frame shows full screen: (-1, -1, 1, 1) but
    // for a tile.
    const float* GetScreenshotTileRect() const { return m_shot.tileRect; }
    // Releases what a screenshot holds and puts back what a cube shot changed.
    void CancelScreenshot();

    // Loads and starts a show with this application as its listener; false while one
    // runs or when the file does not load.
    bool StartSlideshow(const char* file, int kind, bool crossfade);
    // The reduced frame while a show runs: the show's quads only, executed at once.
    void RenderSlideshowFrame(float rt);
    LogoSlideshow& GetSlideshow() { return m_slideshow; }

private:
    void OnSlideshowStarted(int kind) override;
    void OnSlideshowEnded(int kind, bool flag) override;
    void UpdateFreeFlight(rend::Camera& camera, float t, bool ortho);
    void UpdateOrbit(float dx, float dy);
    void ListenerFromCamera(const rend::Camera& camera);
    void SetModeFov(float degrees);
    // False (the camera stays) unless the followed entity is a camera entity.
    bool UpdateFollowCamera();
    void UpdateRelativeCamera();
    // The view of the local player's manned turret, aimed by the mouse; false without one.
    bool UpdateTurretCamera(float dx, float dy);
    // Over the shoulder of the hero on foot; the mouse turns the view and the hero.
    void UpdateCharacterCamera(float dt, float dx, float dy);
    // Pad 0's sticks on the hero in control mode 16: the left holds his move keys, the
    // right adds to the mouse's movement (dx, dy).
    void UpdateCharacterPad(ai::PlayerCharacter& hero, float dt, float& dx, float& dy);
    // Mode 6 starts one unit behind the hero, looking at him; false without a hero.
    bool StartCharacterCamera();
    void AimLightFromCamera();
    void AnimatePreviewLights(float dt, RenderEntity& renderEntity);
    // The preview's scene went: its lights went with it.
    void ForgetPreviewLights();

    LogoSlideshow m_slideshow;
    bool m_mouseButtons[3] = {};
    bool m_freeCameraMove[FREE_CAMERA_MOVES] = {};
    ScreenshotState m_shot;
    MainWindow* m_window;
    AppHost* m_host;
    AppSubsystems* m_subsystems;
    int m_loadState = 0;
    // The last LoadGame's refusal as the player reads it, and whether the level played on.
    FixedString<128> m_loadRefusal;
    bool m_loadKeptLevel = false;
    // The size a full-screen mode was asked at and the size it got in the screen's shape
    // (ApplyVideoMode): leaving full screen goes back to the asked size while the mode is
    // still the one it got.
    int m_askedWidth = 0, m_askedHeight = 0;
    int m_fittedWidth = 0, m_fittedHeight = 0;
    // The mode the player last chose (ApplyVideoMode: the start, Options -> Resolution, the
    // console) and the back buffer last made for a size the window manager gave (message
    // 104; 0 once a chosen mode replaced it). Full screen switched on while the mode is the
    // window manager's comes back at the chosen mode.
    int m_chosenWidth = 0, m_chosenHeight = 0;
    int m_followedWidth = 0, m_followedHeight = 0;
    bool m_initialised = false;
    bool m_savedForExit = false;
    void (*m_exitSaver)(void*) = nullptr;
    void* m_exitSaverContext = nullptr;
    bool m_firstLevel = true;
    // The last level load failed as a hosted game because its mission holds no
    // multiplayer rules: the way back to the menu tells the player so.
    bool m_loadLackedRules = false;
    float m_realFrameTime = 0.0f;
    FixedString<260> m_previewModel;
    bool m_physicsPreview = false;
    bool m_modelPreview = false;
    // The preview's moving lights: scene light indices (0xFFFF none), whether they were
    // added, and their clock.
    u16 m_previewLights[PREVIEW_LIGHTS] = {0xFFFF, 0xFFFF, 0xFFFF};
    bool m_previewLightsExist = false;
    float m_previewLightTime = 0.0f;

    // Cameras.
    int m_camMode = -1;
    int m_modeCallDepth = 0;
    bool m_transition = false;
    bool m_followChanged = false;
    bool m_chaseReset = true;
    bool m_cabinReset = true;
    Quaternion m_cabinOrientation;
    bool m_cabinViewKnown = false;
    bool m_cabinViewOn = false;
    bool m_missileCameraOn = false; // the last camera frame followed a guided missile
    rend::Camera m_renderCamera;
    rend::Camera* m_currentCamera = nullptr;
    rend::Camera* m_freeCamera = nullptr;
    rend::Camera* m_followCamera = nullptr;
    rend::Camera* m_relativeCamera = nullptr;
    rend::OrthoCamera* m_orthoCamera = nullptr;
    rend::Camera* m_characterCamera = nullptr;
    // The character camera: its view direction (kept while other modes run) and its eased
    // back distance, distance, sensitivity and field of view (negative: not yet set).
    Vec3 m_characterDirection = Vec3(0.0f, 0.0f, -1.0f);
    float m_charBack = -1.0f;
    float m_charDistance = -1.0f;
    float m_charSensitivity = -1.0f;
    float m_charFov = -1.0f;
    // The hero's move keys (bit per CharacterMoveKey) that pad 0's left stick holds.
    u32 m_padCharKeys = 0;
    const RelativeCamera* m_relativePreset = nullptr;
    i32 m_followTarget = -1;
    i32 m_lookAt = -1;
    RelativeCameraContainer* m_relativeCameras = nullptr;
    std::vector<rend::AnimatedCamera*> m_cameraSet;
    std::vector<Vec3> m_slotPositions;
    std::vector<Vec3> m_slotTargets;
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

// The orthographic view's scale for a wheel of n notches: n x 1.05, a factor at or below
// 0 turned into -1 / factor; 1 (unchanged) for 0 notches.
float OrthoWheelFactor(int notches);
// The free camera's dolly for a wheel of n notches at distance d from its target.
inline float WheelDolly(float distance, int notches) { return distance * static_cast<float>(notches) * 0.1f; }

// The application of this process, set while AppServices lives.
Application* GetApplication();
void SetApplication(Application* app);

} // namespace zel
