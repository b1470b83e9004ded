// The game's application object: the one kernel listener with frame updates. Message 1
// initialises the game layer, 4 runs one frame in a fixed order, 2 shuts the game layer
// down; the window's input, the console's and the user interface's requests and the
// loading events arrive as the other subscribed messages.
//
// The subsystems a frame drives are reached through AppSubsystems, so that each one can
// take its place in the order once it exists; the default does what exists today and
// nothing for the rest.
#pragma once

#include "kernel/Message.h"

namespace zel {

class AppHost;
class MainWindow;

// Process-wide id of the message box whose answer (message 117) quits the game.
constexpr i32 QUIT_REQUEST_NONE = -1;
// Sent to the user-interface scripts when a start request or save-game load failed.
constexpr i32 MSG_GAME_START_FAILED = 50010;
// Sent when a loaded level has started.
constexpr i32 MSG_LEVEL_STARTED = 50002;
// Posted by the loading screen when a level is loaded and may start.
constexpr i32 MSG_LEVEL_LOADED = 50013;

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
    virtual void CameraUpdate(float dt) { (void)dt; }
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
    virtual bool StartGame(bool host, bool multiplayer) { (void)host; (void)multiplayer; return false; }
    virtual void ReloadLevel() {}
    virtual bool LoadSaveGame(const char* path) { (void)path; return false; }
    virtual void StartLevel();
};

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
    // The input step's control mode: the UI mode while the user interface needs input.
    void UpdateInputMode();
    // Console commands of the application.
    static void RegisterConsoleCommands();

    static i32 GetQuitRequestId();

private:
    MainWindow* m_window;
    AppHost* m_host;
    AppSubsystems* m_subsystems;
    int m_loadState = 0;
    u32 m_profilerLines = 0;
    bool m_initialised = false;
};

// The application of this process, set while AppServices lives.
Application* GetApplication();
void SetApplication(Application* app);

} // namespace zel
