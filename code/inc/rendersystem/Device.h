// The render device: the renderer's one graphics device, as module state of zel::rend.
// The application calls Init, then CreateDevice with its main window, then
// InitDeviceDependents; each frame it calls TestDevice before building a frame, and the
// draw-and-present job calls BeginScene, Clear, EndScene and Present.
//
//     zel::rend::Init();                                   // backend from r_device
//     zel::rend::CreateDevice(window, 1024, 768, false);
//     zel::rend::InitDeviceDependents();
//     if (zel::rend::TestDevice() == 1) { ... }
//
// Tests hand in a backend of their own with InitWith (a configured null system), and an
// empty window handle gives the OpenGL backend a hidden window of its own.
//
// The device broadcasts kernel message 121 before it is set up (every queued job must
// finish first), 102 before device-dependent resources are released for a reset and
// 103 after they were re-created. Main thread, except the frame calls.
#pragma once

#include <memory>

#include "platform/gfx/GfxDevice.h"
#include "rendersystem/TextScreen.h" // VIRTUAL_SCREEN_WIDTH/HEIGHT: cursor positions arrive on this screen

namespace zel::rend {

constexpr u32 DISPLAY_MODE_CAPACITY = 50;
constexpr u32 CREATE_DEVICE_TRIES = 40;
constexpr u32 CREATE_DEVICE_RETRY_MS = 50;

struct DisplayModeEntry {
    u32 width = 0;
    u32 height = 0;
    u32 refreshRate = 0;
};

// Caller-owned list of display modes.
struct DisplayModeList {
    u32 count = 0;
    DisplayModeEntry entries[DISPLAY_MODE_CAPACITY];
};

// The statistics page's counts, in its order.
struct RenderStats {
    u32 textures = 0;
    u32 textureMaps = 0;
    u32 dynamicTextureMaps = 0; // dynamic maps and render targets; the rest come from files
    u32 geometries = 0;
    u32 indexBuffers = 0;
    u32 vertexBuffers = 0;
    u32 patterns = 0;
    u32 shaderCacheEntries = 0;
    u32 cachedPixelShaders = 0;
    u32 cachedVertexShaders = 0;
    u32 pixelShaderKeys = 0;
    u32 vertexShaderKeys = 0;
    u32 techniques = 0;
    u32 materials = 0;
    u32 materialInstances = 0;
    u32 materialExtraReferences = 0; // references beyond the first of each material
};

// The formats chosen at device creation.
struct DeviceFormats {
    gfx::Format display = gfx::Format::Unknown;
    gfx::Format depth = gfx::Format::Unknown;      // for the display format
    gfx::Format alphaDepth = gfx::Format::Unknown; // for render-to-texture colour-with-alpha targets
    gfx::Format targetFloat = gfx::Format::Unknown;
    gfx::Format targetColor = gfx::Format::Unknown;
    gfx::Format targetAlpha = gfx::Format::Unknown;
    gfx::Format target64 = gfx::Format::Unknown;
    gfx::Format targetTwoChannel = gfx::Format::Unknown;
};

struct MultisampleMode {
    u32 type = 0;
    u32 quality = 0;
};

// Objects that hold device resources that do not survive a reset: told before the
// reset (after message 102) and after it (before message 103), each list in the order
// given by its number, lowest first.
class IDeviceResetListener {
public:
    virtual void ReleaseDeviceObjects() = 0;
    virtual void RecreateDeviceObjects() = 0;
    virtual ~IDeviceResetListener() = default;
};

// Release order of the renderer's device-dependent resources.
enum DeviceReleaseOrder : int {
    RELEASE_RENDER_TARGET_DEPTH = 10,
    RELEASE_OCCLUSION_QUERIES = 20,
    RELEASE_TEXTURE_MAPS = 30,
    RELEASE_DYNAMIC_BUFFERS = 40,
};
// Re-creation order.
enum DeviceRecreateOrder : int {
    RECREATE_DYNAMIC_BUFFERS = 10,
    RECREATE_RENDER_TARGETS = 20,
    RECREATE_MESH_RENDERER = 30,
};

void AddDeviceResetListener(IDeviceResetListener* listener, int releaseOrder, int recreateOrder);
void RemoveDeviceResetListener(IDeviceResetListener* listener);
// Sends the renderer's kernel message {id, 0, 0, 0} to its subscribers at once (121: the
// application waits for every queued job before render data changes).
void BroadcastRenderMessage(i32 id);

// Start-up and shutdown. Init makes the backend that r_device names.
bool Init();
// The backend r_device names ("gl" or "null"); an unknown name gives OpenGL with a WARNING.
gfx::Backend GetRequestedBackend();
bool InitWith(std::unique_ptr<gfx::IGfxSystem> system);
void Shutdown();
bool CreateDevice(const gfx::WindowHandle& window, int width, int height, bool fullscreen);
void InitDeviceDependents();
bool SetupDevice(const gfx::WindowHandle& window, int width, int height, bool fullscreen);

// 0 while the device is lost or after another failure, 1 when it is usable, 2 when a
// reset was due and failed.
int TestDevice();

// Frame calls: true on success.
bool BeginScene();
bool EndScene();
bool Present();
// Clears the targets named by the clear flags with the colour, depth 1.0 and stencil 0.
void Clear(u32 flags, u32 color);

// Adds modes at least minWidth wide, one per size (the first refresh rate listed),
// sorted by width; returns the number added.
int GetDisplayModes(DisplayModeList& list, u32 minWidth);
void GetStats(RenderStats& out);
bool SetViewport(const gfx::Viewport& viewport);
const gfx::Viewport& GetViewport();
const char* GetErrorName(gfx::Result result);
bool CheckMultiSampleType(u32 type, u32 quality, bool fullscreen);

// Gamma from r_gamma, r_brightness and r_contrast (0.5 each is the identity ramp).
void SetGammaRamp(float gamma, float brightness, float contrast);
void BuildGammaRamp(float gamma, float brightness, float contrast, gfx::GammaRamp& out);

// The r_msaaMode text: a name of the table ("4xMSAA", "8xCSAA", ...) or "<type>x<quality>".
MultisampleMode ParseMultisampleMode(const char* text);

// Hardware cursor. Positions are on the virtual 1024 x 768 screen.
bool SetCursorTexture(gfx::ITexture* texture, int hotX, int hotY);
void SetCursorPosition(float x, float y);
void ShowCursor(bool show);
bool NeedsCursorPositionUpdate(gfx::ITexture* texture);

// For the rest of the renderer.
gfx::IGfxSystem* GetGfxSystem();
gfx::IGfxDevice* GetGfxDevice();
// False while the device draws no frame (the game's headless null device): what only
// feeds the picture may be left unrecorded. True without a device.
bool DeviceDrawsFrames();
gfx::Result GetLastResult();
void SetLastResult(gfx::Result result);
const gfx::DeviceCaps& GetDeviceCaps();
const gfx::PresentParams& GetPresentParams();
const gfx::DisplayMode& GetDesktopMode();
const DeviceFormats& GetDeviceFormats();
bool IsReleasedForReset();

// The pause between device creation attempts; tests replace it.
using SleepFunction = void (*)(u32 milliseconds);
void SetSleepFunction(SleepFunction sleep);

} // namespace zel::rend
