// The application's start-up and shutdown: AppMain (called by the kernel's main) keeps
// the game to one copy per user and runs AppRun, which brings up the file server, the
// script server and the XML library, builds AppServices (the main window, the render
// device and the engine services in a fixed order), runs the kernel loop, saves the
// user's configuration and tears everything down in reverse order.
#pragma once

#include "app/Application.h"
#include "platform/gfx/GfxDevice.h"
#include "kernel/FileLogSink.h"
#include "platform/window/MainWindow.h"

namespace zel {

class AppHost;

int AppMain(AppHost& host);
int AppRun(AppHost& host);

// The physics world's start, after which the sound system's occlusion test asks physics
// whether a sound sees the listener; its shutdown takes that query back first.
bool StartPhysicsWithSoundTrace();
void StopPhysicsWithSoundTrace();

// The model cache and the particle storage, which answers the entities' and game
// materials' effect requests; the shutdown also releases the data precacher.
void CreateModelsParticlesBeams();
void ShutdownPrecacherModelsParticlesBeams();

class AppServices {
public:
    explicit AppServices(AppHost& host);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    bool Init();
    void Shutdown();
    // r_width, r_height and r_fullscreen before the configuration files run: the first
    // listed mode with the desktop's aspect ratio, else 1024 x 768.
    void PickDefaultVideoMode();

    MainWindow& GetMainWindow() { return m_window; }
    Application& GetApplication() { return m_application; }

    // Writes "user_config.cfg" in the user folder: once the start-up has run the
    // configuration, and as the exit's first step.
    // A run on the null device keeps the device and window settings that the
    // configuration files gave: what the run or its command line set for them is not
    // saved, so a headless run does not change how the next start opens.
    void SaveUserConfig();

private:
    // Makes the window (once) and the render device on the backend; false after the
    // user was told why not.
    bool StartRenderDevice(gfx::Backend backend);

    AppHost* m_host;
    i32 m_listenerId = -1;
    MainWindow m_window;
    Application m_application;
    FileLogSink m_logFile;
    bool m_logAdded = false;
    bool m_inputStarted = false;
    bool m_renderStarted = false;
    gfx::Backend m_backend = gfx::Backend::OpenGL;
    // No X or Wayland display and no video driver asked for: only the null device runs.
    bool m_noDisplay = false;
    int m_windowX = 0;
    int m_windowY = 0;
    // The device runs on the null backend (asked for, or for want of a display).
    bool m_nullDevice = false;
    bool m_configSavedAtExit = false;
    friend int AppRun(AppHost& host);
    // The device and window settings as the configuration files left them.
    struct KeptSetting {
        const char* name;
        FixedString<32> text;
        bool known;
    };
    KeptSetting m_keptSettings[4] = {{"r_device", {}, false},
                                     {"r_width", {}, false},
                                     {"r_height", {}, false},
                                     {"r_fullscreen", {}, false}};
};

// The default mode for a desktop of the given ratio among the listed modes; false keeps
// 1024 x 768.
bool PickModeForAspect(float desktopAspect, const u32* widths, const u32* heights, u32 count, u32& width,
                       u32& height);

} // namespace zel
