// The game's application object: the one kernel listener with frame updates. Message 1
// initialises the game layer, 4 runs one frame in a fixed order, 2 shuts the game layer
// down; the window's input, the console's and the user interface's requests and the
// loading events arrive as the other subscribed messages.
//
// The subsystems a frame drives are reached through AppSubsystems, so that each one can
// take its place in the order once it exists; the default does what exists today and
// nothing for the rest.
#pragma once

#include "app/LogoSlideshow.h"
#include "app/Screenshots.h"
#include "kernel/Message.h"

namespace zel {

class AppHost;
class MainWindow;

// Process-wide id of the message box whose answer (message 117) quits the game.
constexpr i32 QUIT_REQUEST_NONE = -1;
// Sent to the user-interface scripts when a start request or save-game load failed.
constexpr i32 MSG_GAME_START_FAILED = 50010;
// Posted when a credits show ended, param1 its kind.
constexpr i32 MSG_CREDITS_ENDED = 50012;
constexpr u32 FREE_CAMERA_MOVES = 8;
// Sent when a loaded level has started.
constexpr i32 MSG_LEVEL_STARTED = 50002;
// Posted by the loading screen when a level is loaded and may start.
constexpr i32 MSG_LEVEL_LOADED = 50013;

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
    virtual void NetworkUpdate() {}
    virtual void GameLogicUpdate(float dt);
    virtual void ExecuteConsoleCommands();
    // The gamepad (pad 0, else the joystick) to the gamepad script.
    virtual void PollInput();
    virtual void PhysicsUpdate(float dt);
    virtual void CameraUpdate(float dt) { (void)dt; }
    // The wheel over the game view (notches, never 0): the cameras zoom or dolly.
    virtual void CameraWheel(int notches) { (void)notches; }
    // The free camera for a cube screenshot: made the active camera (mode 1), giving its
    // view direction; then aimed along a direction from its position.
    virtual Vec3 UseFreeCamera() { return Vec3(0.0f, 0.0f, 1.0f); }
    virtual void AimFreeCamera(const Vec3& direction, const Vec3& up)
    {
        (void)direction;
        (void)up;
    }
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
    // Whether the game logic runs (levels load and reload through it).
    virtual bool HasGameLogic();
    // Game layer requests.
    virtual bool StartGame(bool host, bool multiplayer) { (void)host; (void)multiplayer; return false; }
    virtual void ReloadLevel() {}
    // Until save games exist: the console line "^1Failed to load game from '<path>'", false.
    virtual bool LoadSaveGame(const char* path);
    virtual void StartLevel();
};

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
    // The input step's control mode: the UI mode while the user interface needs input.
    void UpdateInputMode();
    // Console commands of the application.
    static void RegisterConsoleCommands();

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

    LogoSlideshow m_slideshow;
    bool m_mouseButtons[3] = {};
    bool m_freeCameraMove[8] = {};
    ScreenshotState m_shot;
    MainWindow* m_window;
    AppHost* m_host;
    AppSubsystems* m_subsystems;
    int m_loadState = 0;
    u32 m_profilerLines = 0;
    bool m_initialised = false;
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
