// The render device: adapter formats, device creation with retries, setup and reset,
// loss handling, frame calls, display modes, gamma and the hardware cursor.
#include "rendersystem/Device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Tokenizer.h"
#include "rendersystem/BuffersManager.h"
#include "rendersystem/DeviceFeatures.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderCommands.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/RenderTarget.h"
#include "rendersystem/MeshTextureBinding.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {

using gfx::Format;
using gfx::Result;

namespace {

// Declared ahead because the variables below take these callbacks, whose bodies need the module
// state defined further down.
bool OnDeviceVarChanged(CVar* var, void* data);
bool OnGammaVarChanged(CVar* var, void* data);

// Saved with the user's configuration; the application makes the device again when the
// configuration files or -concmd name another backend than the one it started with.
CVar r_device("r_device", CVAR_STRING, "gl", CVAR_ARCHIVE);
CVar r_width("r_width", CVAR_INT, "1024", CVAR_ARCHIVE, 128, 16384);
CVar r_height("r_height", CVAR_INT, "768", CVAR_ARCHIVE, 128, 16384);
CVar r_fullscreen("r_fullscreen", CVAR_INT, "1", CVAR_ARCHIVE);
CVar r_vsync("r_vsync", CVAR_INT, "0", CVAR_ARCHIVE, OnDeviceVarChanged);
CVar r_msaa("r_msaa", CVAR_INT, "1", CVAR_ARCHIVE, OnDeviceVarChanged);
CVar r_msaaMode("r_msaaMode", CVAR_STRING, "4xMSAA", CVAR_ARCHIVE, OnDeviceVarChanged);
CVar r_gamma("r_gamma", CVAR_FLOAT, "0.5", CVAR_ARCHIVE, OnGammaVarChanged);
CVar r_brightness("r_brightness", CVAR_FLOAT, "0.5", CVAR_ARCHIVE, OnGammaVarChanged);
CVar r_contrast("r_contrast", CVAR_FLOAT, "0.5", CVAR_ARCHIVE, OnGammaVarChanged);

// The tables below are in order of preference; bits is compared with the size a search asks for.
struct FormatCandidate {
    Format format;
    u32 bits;
};

const FormatCandidate kDisplayFormats[] = {
    {Format::X8R8G8B8, 32}, {Format::A8R8G8B8, 32}, {Format::R8G8B8, 32},   {Format::R5G6B5, 16},
    {Format::X1R5G5B5, 16}, {Format::A1R5G5B5, 16}, {Format::X4R4G4B4, 16}, {Format::A4R4G4B4, 16},
};
// The first three carry stencil.
const FormatCandidate kDepthFormats[] = {
    {Format::D24S8, 32}, {Format::D15S1, 16}, {Format::D24X4S4, 32},
    {Format::D24X8, 32}, {Format::D16, 16},   {Format::D32, 32},
};
const FormatCandidate kTargetFloat[] = {
    {Format::R32F, 32}, {Format::R16F, 16}, {Format::G32R32F, 32}, {Format::G16R16F, 16}};
const FormatCandidate kTargetAlpha[] = {{Format::A8R8G8B8, 32},
                                        {Format::X1R5G5B5, 16},
                                        {Format::X4R4G4B4, 16},
                                        {Format::A1R5G5B5, 16},
                                        {Format::A4R4G4B4, 16}};
const FormatCandidate kTargetColor[] = {{Format::X8R8G8B8, 32}, {Format::R5G6B5, 16}};
const FormatCandidate kTarget64[] = {{Format::A16B16G16R16, 64}};
const FormatCandidate kTargetTwoChannel[] = {{Format::G16R16, 32}};

// Type and quality are the pair handed to the device check. A CSAA mode is 4 samples with a raised
// quality, so "8xCSAA" gives type 4, quality 2.
struct MsaaName {
    const char* name;
    const char* alias;
    u32 type;
    u32 quality;
};
const MsaaName kMsaaModes[] = {
    {"2xMSAA", "2xM", 2, 0},   {"4xMSAA", "4xM", 4, 0},   {"6xMSAA", "6xM", 6, 0},   {"8xMSAA", "8xM", 8, 0},
    {"16xMSAA", "16xM", 16, 0}, {"8xCSAA", "8xC", 4, 2}, {"16xCSAA", "16xC", 4, 4},
};

// Two orders, so that resources can be recreated in another sequence than they were released.
// Listeners of equal order run in the order they were registered, because the sorts are stable.
struct ResetListener {
    IDeviceResetListener* listener;
    int releaseOrder;
    int recreateOrder;
};

// Holds the device's context for a run of calls (a cache reset sends some 400 states).
class ContextHold {
public:
    explicit ContextHold(gfx::IGfxDevice* device) : m_device(device)
    {
        if (m_device)
            m_device->HoldContext();
    }
    ~ContextHold()
    {
        if (m_device)
            m_device->ReleaseContext();
    }
    // A copy would release the context twice for one hold.
    ContextHold(const ContextHold&) = delete;
    ContextHold& operator=(const ContextHold&) = delete;

private:
    gfx::IGfxDevice* m_device;
};

void DefaultSleep(u32 ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Module state: one device per process.
struct DeviceModule {
    std::unique_ptr<gfx::IGfxSystem> system;
    // Not owned by a smart pointer: Shutdown releases it by hand, before the system that made it.
    gfx::IGfxDevice* device = nullptr;
    // The result of the latest call passed through Store, failed format probes included; the fatal
    // messages below name it.
    Result lastResult = Result::Ok;
    gfx::PresentParams params;
    gfx::DeviceCaps caps;
    gfx::DisplayMode desktop;
    DeviceFormats formats;
    gfx::Viewport viewport;
    gfx::WindowHandle window;
    // True from the release of the device resources until a reset succeeds, so repeated tries do
    // not release them twice.
    bool releasedForReset = false;
    // Set only when the requested mode passed CheckMultiSampleType for the current parameters.
    bool multisampleChosen = false;
    // Until this is set, changes to the device and gamma variables leave the device alone.
    bool callbacksInstalled = false;
    std::vector<ResetListener> listeners;
    std::unique_ptr<BuffersManager> buffers;
};

DeviceModule* s_module = nullptr;
SleepFunction s_sleep = DefaultSleep;
// These empty values let the getters return a reference when there is no module.
const gfx::DeviceCaps s_noCaps;
const gfx::PresentParams s_noParams;
const gfx::DisplayMode s_noMode;
const DeviceFormats s_noFormats;
const gfx::Viewport s_noViewport;

Result Store(Result r)
{
    if (s_module)
        s_module->lastResult = r;
    return r;
}

// Sets the multisample render state and state kind 21 as device setup leaves them.
void ApplyMultisampleState()
{
    SetStateKind(SK_MULTISAMPLE, s_module->multisampleChosen ? static_cast<u32>(r_msaa.GetInt()) : 0u);
}

// The first pass tries only 32-bit formats and the second the whole table, so a 16-bit format is
// chosen only after each 32-bit one was refused.
bool FindSurfaceFormat(Format& out)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (const FormatCandidate& c : kDisplayFormats) {
            if (pass == 0 && c.bits != 32)
                continue;
            const Result r = Store(s_module->system->CheckDeviceType(c.format, c.format, false));
            if (gfx::Succeeded(r)) {
                out = c.format;
                return true;
            }
            ZEL_LOG_WARNING("CheckDeviceType: Fullscreen format %s with %d bpp incompatible. '%s'",
                            gfx::GetFormatName(c.format), static_cast<int>(c.bits), GetErrorName(r));
        }
    }
    return false;
}

template <size_t N>
bool FindTextureFormat(Format display, const FormatCandidate (&candidates)[N], u32 wantedBits, Format& out)
{
    for (const FormatCandidate& c : candidates) {
        // Support is asked before the size is compared, so lastResult can belong to a candidate of
        // the wrong size.
        const Result r = Store(s_module->system->CheckDeviceFormat(display, gfx::Usage::RenderTarget,
                                                                   gfx::ResourceType::Texture, c.format));
        if (gfx::Succeeded(r) && c.bits == wantedBits) {
            out = c.format;
            return true;
        }
    }
    return false;
}

// A depth format must exist as a depth surface and also match the colour format. When the first
// query fails the second is skipped, and lastResult holds the first failure.
bool DepthFormatFits(Format adapter, Format depth)
{
    return gfx::Succeeded(Store(s_module->system->CheckDeviceFormat(adapter, gfx::Usage::DepthStencil,
                                                                    gfx::ResourceType::Surface, depth))) &&
           gfx::Succeeded(Store(s_module->system->CheckDepthStencilMatch(adapter, adapter, depth)));
}

// Formats with stencil first; in each scan the wanted size first, then any size.
bool FindDepthFormat(Format adapter, u32 wantedBits, Format& out)
{
    // The count of 3 limits the scan to the stencil formats. For 32 bits the order is D24S8,
    // D24X4S4, D15S1 and only then D24X8, D32 and D16: a 16-bit format with stencil beats a 32-bit
    // one without.
    for (u32 count : {3u, 6u}) {
        for (int pass = 0; pass < 2; ++pass) {
            for (u32 i = 0; i < count; ++i) {
                const FormatCandidate& c = kDepthFormats[i];
                if (pass == 0 && c.bits != wantedBits)
                    continue;
                if (DepthFormatFits(adapter, c.format)) {
                    out = c.format;
                    return true;
                }
            }
        }
    }
    return false;
}

bool ChooseFormats()
{
    DeviceFormats& f = s_module->formats;
    if (!FindSurfaceFormat(f.display)) {
        ZEL_LOG_FATAL("FindSurfaceFormat failed for %d. '%s'", 32, GetErrorName(s_module->lastResult));
        return false;
    }
    // The alpha and colour targets may fall back to 16 bits; the float target has no fallback and
    // fails the whole choice.
    const bool texturesFound =
        FindTextureFormat(f.display, kTargetFloat, 32, f.targetFloat) &&
        (FindTextureFormat(f.display, kTargetAlpha, 32, f.targetAlpha) ||
         FindTextureFormat(f.display, kTargetAlpha, 16, f.targetAlpha)) &&
        (FindTextureFormat(f.display, kTargetColor, 32, f.targetColor) ||
         FindTextureFormat(f.display, kTargetColor, 16, f.targetColor));
    if (!texturesFound) {
        ZEL_LOG_FATAL("FindTextureFormat failed for %d. '%s'", 32, GetErrorName(s_module->lastResult));
        return false;
    }
    // These two are optional: when no candidate fits, the field keeps its earlier value and device
    // creation goes on.
    FindTextureFormat(f.display, kTarget64, 64, f.target64);
    FindTextureFormat(f.display, kTargetTwoChannel, 32, f.targetTwoChannel);
    if (!FindDepthFormat(f.display, 32, f.depth)) {
        ZEL_LOG_FATAL("FindDepthFormat failed for %d. '%s'", 32, GetErrorName(s_module->lastResult));
        return false;
    }
    // Matched against the alpha target format, not the display format, and asked for 16 bits
    // first.
    if (!FindDepthFormat(f.targetAlpha, 16, f.alphaDepth))
        f.alphaDepth = Format::D16;
    return true;
}

// Releases the device-dependent resources (once per loss), resets the device and
// re-creates them.
bool ResetDevice()
{
    MemoryTagScope tag("Render");
    gfx::IGfxDevice* device = s_module->device;
    // A device still lost cannot be reset yet. Nothing has been released at this point, so the
    // caller can simply try again later.
    if (Store(device->TestCooperativeLevel()) == Result::DeviceLost)
        return false;
    std::vector<ResetListener>& listeners = s_module->listeners;
    if (!s_module->releasedForReset) {
        BroadcastRenderMessage(MSG_DEVICE_LOST);
        // Sorting a copy keeps the registration order in the module, and a listener that registers
        // or removes itself during the call does not disturb the loop.
        std::vector<ResetListener> ordered = listeners;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const ResetListener& a, const ResetListener& b) { return a.releaseOrder < b.releaseOrder; });
        for (const ResetListener& l : ordered)
            l.listener->ReleaseDeviceObjects();
        s_module->releasedForReset = true;
    }
    {
        // Not held while the messages go out: a listener may wait for other threads.
        ContextHold hold(device);
        const Result r = Store(device->Reset(s_module->params));
        // On failure releasedForReset stays true, so the next try skips the release and goes
        // straight to Reset.
        if (!gfx::Succeeded(r)) {
            ZEL_LOG_FATAL("render device reset failed: %s", GetErrorName(r));
            return false;
        }
        // Copied again rather than reused, since listeners may have been added or removed since
        // the release, perhaps in an earlier call.
        std::vector<ResetListener> ordered = listeners;
        std::stable_sort(ordered.begin(), ordered.end(), [](const ResetListener& a, const ResetListener& b) {
            return a.recreateOrder < b.recreateOrder;
        });
        for (const ResetListener& l : ordered)
            l.listener->RecreateDeviceObjects();
        ResetStateCache();
        // Cleared only after each listener has recreated its objects, so IsReleasedForReset still
        // reports true while they do so.
        s_module->releasedForReset = false;
        ResetMatrixStacks();
        // Comes after the state cache reset, in the same order as on first creation.
        ApplyMultisampleState();
    }
    BroadcastRenderMessage(MSG_DEVICE_RESET);
    return true;
}

bool OnDeviceVarChanged(CVar* var, void* data)
{
    if (!s_module || !s_module->callbacksInstalled)
        return true;
    SetStateKind(SK_MULTISAMPLE, r_msaa.GetInt() != 0 ? 1u : 0u);
    // Runs setup again with the stored window and size. With a device present this ends in
    // ResetDevice, which applies the new vsync or multisample values without making a new device.
    SetupDevice(s_module->window, r_width.GetInt(), r_height.GetInt(), r_fullscreen.GetInt() != 0);
    return true;
}

bool OnGammaVarChanged(CVar* var, void* data)
{
    if (!s_module || !s_module->callbacksInstalled)
        return true;
    SetGammaRamp(r_gamma.GetFloat(), r_brightness.GetFloat(), r_contrast.GetFloat());
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------

void BroadcastRenderMessage(i32 id)
{
    // Without a kernel the message is dropped.
    if (Kernel* kernel = Kernel::Instance()) {
        KernelMessage msg;
        msg.id = id;
        kernel->SendMessage(msg);
    }
}

gfx::Backend GetRequestedBackend()
{
    gfx::Backend backend = gfx::Backend::OpenGL;
    if (!gfx::ParseBackendName(r_device.GetText(), backend)) {
        ZEL_LOG_WARNING("rend::Init: unknown r_device '%s', using gl", r_device.GetText());
        // Set again in case the failed parse wrote to it.
        backend = gfx::Backend::OpenGL;
    }
    return backend;
}

bool Init()
{
    return InitWith(gfx::CreateSystem(GetRequestedBackend()));
}

// Takes ownership of the system. Any earlier module is shut down first, so calling this twice does
// not leave two devices.
bool InitWith(std::unique_ptr<gfx::IGfxSystem> system)
{
    MemoryTagScope tag("Render");
    Shutdown();
    s_module = new DeviceModule;
    DeviceFeatures::Clear();
    ResetMatrixStacks();
    // The module stays without a system in this case; CreateDevice and SetupDevice test for that
    // and return false.
    if (!system) {
        ZEL_LOG_FATAL("Can't create the render system (OpenGL)");
        return false;
    }
    s_module->system = std::move(system);
    RenderCommands::Register();
    return true;
}

void Shutdown()
{
    if (!s_module)
        return;
    // Cleared first, so that a variable changed during the teardown cannot start a device reset.
    s_module->callbacksInstalled = false;
    // The mesh renderer, debug primitives, geometry, material manager, render targets,
    // textures and buffers are shut down here, in that order, by their own modules.
    MeshRenderer::Shutdown();
    HelperDraw::Destroy();
    Geometry::ShutdownAll();
    MaterialManager::Destroy();
    ShutdownRenderTargets();
    TextureManager::Shutdown();
    UninstallMeshTextureOps();
    // The buffers go before the device they were created on, and while s_module still exists,
    // because the manager's destructor removes its reset listener through it.
    s_module->buffers.reset();
    if (s_module->device)
        s_module->device->Release();
    s_module->device = nullptr;
    // The system outlives its device.
    s_module->system.reset();
    delete s_module;
    s_module = nullptr;
}

bool CreateDevice(const gfx::WindowHandle& window, int width, int height, bool fullscreen)
{
    if (!s_module || !s_module->system)
        return false;
    MemoryTagScope tag("Render");
    // The desktop mode is read before SetupDevice, which matches the depth format of a windowed
    // device against it.
    const Result r = Store(s_module->system->GetAdapterDisplayMode(s_module->desktop));
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_FATAL("Could not get current desktop format!  '%s'", GetErrorName(r));
        return false;
    }
    // Must come before SetupDevice, which takes the fullscreen depth format from the result.
    if (!ChooseFormats())
        return false;
    if (!SetupDevice(window, width, height, fullscreen))
        return false;
    // Resource pools, the material manager, the buffers manager and the mesh renderer
    // start here once they exist.
    InitResourcePools();
    InstallMeshTextureOps();
    // The old manager is destroyed before the new one is built. A plain assignment would build the
    // new one first, and the old destructor would then take away the active vertex format table
    // that the new one had just set.
    s_module->buffers.reset();
    s_module->buffers = std::make_unique<BuffersManager>(s_module->device);
    BuffersManager::SetCurrent(s_module->buffers.get());
    MaterialManager::Create();
    return MeshRenderer::Init();
}

void InitDeviceDependents()
{
    if (!s_module)
        return;
    // From here on, changes to the device and gamma variables act on the device at once.
    s_module->callbacksInstalled = true;
    SetGammaRamp(r_gamma.GetFloat(), r_brightness.GetFloat(), r_contrast.GetFloat());
    HelperDraw::Create();
    MeshRenderer::InitDeviceObjects();
}

// Fills the present parameters from the arguments and variables, then resets the existing device
// or, on the first call, creates one. Returns false when no depth format fits, when the reset or
// creation fails, or when the device lacks required features.
bool SetupDevice(const gfx::WindowHandle& window, int width, int height, bool fullscreen)
{
    if (!s_module || !s_module->system)
        return false;
    BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    r_width.SetInt(width);
    r_height.SetInt(height);
    r_fullscreen.SetInt(fullscreen ? 1 : 0);
    s_module->window = window;

    gfx::PresentParams& pp = s_module->params;
    // Starts from defaults, so nothing from an earlier setup, such as a multisample type, carries
    // over.
    pp = gfx::PresentParams();
    // Read back from the variable, so that any limit it applies holds for the back buffer too.
    pp.backBufferWidth = static_cast<u32>(r_width.GetInt());
    pp.backBufferHeight = static_cast<u32>(r_height.GetInt());
    pp.backBufferFormat = Format::A8R8G8B8;
    pp.backBufferCount = 1;
    pp.deviceWindow = window;
    pp.enableAutoDepthStencil = true;
    pp.presentationInterval = r_vsync.GetInt() != 0 ? gfx::PresentInterval::One : gfx::PresentInterval::Immediate;
    // Fullscreen uses the depth format chosen for the display format. A window shares the desktop,
    // so its depth format is searched anew against the desktop's format.
    if (fullscreen) {
        pp.windowed = false;
        pp.autoDepthStencilFormat = s_module->formats.depth;
    } else {
        pp.windowed = true;
        Format depth = Format::Unknown;
        if (!FindDepthFormat(s_module->desktop.format, 32, depth)) {
            char number[16];
            std::snprintf(number, sizeof(number), "%u", static_cast<u32>(s_module->desktop.format));
            ZEL_LOG_FATAL("rend::FindDepthFormat( %s, FORMAT, %d ) failed. '%s'", number, 32,
                          GetErrorName(s_module->lastResult));
            return false;
        }
        pp.autoDepthStencilFormat = depth;
    }
    s_module->multisampleChosen = false;
    if (r_msaa.GetInt() != 0) {
        const MultisampleMode mode = ParseMultisampleMode(r_msaaMode.GetText());
        // Needs autoDepthStencilFormat, set just above, because the check reads it from the
        // parameters. A refused mode leaves multisampling off without failing the setup.
        if (CheckMultiSampleType(mode.type, mode.quality, fullscreen)) {
            pp.multiSampleType = mode.type;
            pp.multiSampleQuality = mode.quality;
            s_module->multisampleChosen = true;
        }
    }
    const gfx::Viewport full = {0, 0, pp.backBufferWidth, pp.backBufferHeight, 0.0f, 1.0f};

    // An existing device is kept: caps and features are not read again, and the viewport is set to
    // the new size even when the reset fails, so GetViewport reports that size.
    if (s_module->device) {
        const bool ok = ResetDevice();
        SetViewport(full);
        return ok;
    }

    Result r = Store(s_module->system->GetDeviceCaps(s_module->caps));
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_FATAL("Could not get device caps for the default device - %s", GetErrorName(r));
        return false;
    }
    u32 flags = gfx::CREATE_FPU_PRESERVE;
    // Prefers a pure hardware device, then hardware vertex processing, then software.
    if (s_module->caps.hwTransformAndLight && s_module->caps.pureDevice)
        flags |= gfx::CREATE_HARDWARE_VERTEXPROCESSING | gfx::CREATE_PUREDEVICE;
    else if (s_module->caps.hwTransformAndLight)
        flags |= gfx::CREATE_HARDWARE_VERTEXPROCESSING;
    else
        flags |= gfx::CREATE_SOFTWARE_VERTEXPROCESSING;

    // Other failures are tried again after a pause. No pause follows the last try, so three tries
    // would sleep twice.
    for (u32 attempt = 0; attempt < CREATE_DEVICE_TRIES; ++attempt) {
        gfx::IGfxDevice* device = nullptr;
        r = Store(s_module->system->CreateDevice(window, flags, pp, &device));
        // Success without a device counts as a failed try.
        if (gfx::Succeeded(r) && device) {
            s_module->device = device;
            break;
        }
        // These two will not go away by waiting.
        if (r == Result::OutOfVideoMemory || r == Result::NotAvailable)
            break;
        if (attempt + 1 < CREATE_DEVICE_TRIES)
            s_sleep(CREATE_DEVICE_RETRY_MS);
    }
    if (!s_module->device) {
        ZEL_LOG_FATAL("error creating device, hr = %s", GetErrorName(r));
        return false;
    }
    // Holds the context until the function returns, over the feature detection and the state cache
    // reset.
    ContextHold hold(s_module->device);
    // Replaces the caps read from the system before creation with those of the device itself,
    // before the features are detected.
    s_module->device->GetDeviceCaps(s_module->caps);

    DeviceFeatures::Detect();
    if (!DeviceFeatures::WriteCapsLog()) {
        ZEL_LOG_FATAL("Current render device not supported by the game");
        // The device stays in the module after this failure; Shutdown releases it.
        return false;
    }
    ResetStateCache();
    ApplyMultisampleState();
    SetViewport(full);
    return true;
}

// Returns 1 when the device can draw, 0 when there is none, it is still lost or the test failed
// otherwise, and 2 when a needed reset did not succeed.
int TestDevice()
{
    if (!s_module || !s_module->device)
        return 0;
    const Result r = Store(s_module->device->TestCooperativeLevel());
    if (r == Result::DeviceLost)
        return 0;
    // The device is back but needs its reset, which also recreates the resources. Pending material
    // reloads wait for a later call on this path.
    if (r == Result::DeviceNotReset)
        return ResetDevice() ? 1 : 2;
    // The material manager's pending reloads run here, after success and other failures.
    if (MaterialManager* materials = MaterialManager::Get())
        materials->Update();
    return gfx::Succeeded(r) ? 1 : 0;
}

bool BeginScene()
{
    return s_module && s_module->device && gfx::Succeeded(Store(s_module->device->BeginScene()));
}

bool EndScene()
{
    return s_module && s_module->device && gfx::Succeeded(Store(s_module->device->EndScene()));
}

bool Present()
{
    return s_module && s_module->device && gfx::Succeeded(Store(s_module->device->Present()));
}

void Clear(u32 flags, u32 color)
{
    // Depth is cleared to 1.0, the far plane of the camera projection, and stencil to 0; flags
    // choose which surfaces are touched.
    if (s_module && s_module->device)
        Store(s_module->device->Clear(flags, color, 1.0f, 0));
}

// Appends to the modes already in the list and returns how many were added, not the total.
int GetDisplayModes(DisplayModeList& list, u32 minWidth)
{
    if (!s_module || !s_module->system)
        return 0;
    gfx::IGfxSystem* system = s_module->system.get();
    const Format format = s_module->formats.display;
    const u32 modeCount = system->GetAdapterModeCount(format);
    // A count beyond the array is cut before it is used as an index or a search limit.
    list.count = std::min(list.count, DISPLAY_MODE_CAPACITY);
    int added = 0;
    for (u32 i = 0; i < modeCount && added < static_cast<int>(DISPLAY_MODE_CAPACITY); ++i) {
        if (list.count >= DISPLAY_MODE_CAPACITY)
            break;
        gfx::DisplayMode mode;
        if (!gfx::Succeeded(system->EnumAdapterModes(format, i, mode)) || mode.width < minWidth)
            continue;
        // Only width and height are compared, so the first refresh rate listed for a size wins:
        // 1024x768 at 60 and then at 75 leaves one entry with 60.
        const bool known = std::any_of(list.entries, list.entries + list.count, [&](const DisplayModeEntry& e) {
            return e.width == mode.width && e.height == mode.height;
        });
        if (known)
            continue;
        list.entries[list.count++] = {mode.width, mode.height, mode.refreshRate};
        ++added;
    }
    // Equal widths keep the order in which they were listed. The caller's earlier entries are
    // sorted along with the new ones.
    std::stable_sort(list.entries, list.entries + list.count,
                     [](const DisplayModeEntry& a, const DisplayModeEntry& b) { return a.width < b.width; });
    return added;
}

void GetStats(RenderStats& out)
{
    // Each resource module adds its counts here as it arrives.
    out = RenderStats();
    out.textures = TextureManager::GetBindingCount();
    out.textureMaps = TextureManager::GetTexMapCount();
    for (u32 i = 0; i < out.textureMaps; ++i)
        if (const TexMap* map = TextureManager::GetTexMap(i)) {
            const u32 kind = map->GetKind();
            // Adds 1 for each map whose kind is none of the three file kinds.
            out.dynamicTextureMaps += kind != TEXMAP_FILE_2D && kind != TEXMAP_FILE_CUBE && kind != TEXMAP_FILE_VOLUME;
        }
    out.geometries = Geometry::GetCount();
    if (s_module && s_module->buffers) {
        out.indexBuffers = static_cast<u32>(s_module->buffers->GetIndexBuffers().size());
        out.vertexBuffers = static_cast<u32>(s_module->buffers->GetVertexBuffers().size());
    }
    if (MaterialManager* materials = MaterialManager::Get())
        materials->AddStats(out);
}

bool SetViewport(const gfx::Viewport& viewport)
{
    if (!s_module || !s_module->device)
        return false;
    // Stored before the device call, so GetViewport returns the requested viewport even if the
    // device refuses it.
    s_module->viewport = viewport;
    return gfx::Succeeded(Store(s_module->device->SetViewport(viewport)));
}

const gfx::Viewport& GetViewport()
{
    return s_module ? s_module->viewport : s_noViewport;
}

const char* GetErrorName(Result result)
{
    switch (result) {
    case Result::Ok: return "GFX_OK";
    case Result::OutOfMemory: return "E_OUTOFMEMORY";
    case Result::OutOfVideoMemory: return "GFX_ERR_OUTOFVIDEOMEMORY";
    case Result::DriverInternalError: return "GFX_ERR_DRIVERINTERNALERROR";
    case Result::DeviceLost: return "GFX_ERR_DEVICELOST";
    case Result::NotAvailable: return "GFX_ERR_NOTAVAILABLE";
    case Result::InvalidCall: return "GFX_ERR_INVALIDCALL";
    case Result::InvalidMesh: return "GFX_ERR_INVALIDMESH";
    case Result::InvalidData: return "GFX_ERR_INVALIDDATA";
    default: return "unknown";
    }
}

// The mode must be supported by both the colour and the depth format, each with enough quality
// levels.
bool CheckMultiSampleType(u32 type, u32 quality, bool fullscreen)
{
    if (!s_module || !s_module->system)
        return false;
    gfx::IGfxSystem* system = s_module->system.get();
    // Before the first setup there is no depth format in the parameters, so the chosen fullscreen
    // one stands in.
    const Format depth = s_module->params.autoDepthStencilFormat != Format::Unknown
                             ? s_module->params.autoDepthStencilFormat
                             : s_module->formats.depth;
    u32 levels = 0;
    // Quality counts from 0, so it must be below the number of levels: "8xCSAA" with quality 2
    // needs at least 3.
    if (!gfx::Succeeded(Store(system->CheckDeviceMultiSampleType(Format::A8R8G8B8, !fullscreen, type, &levels))) ||
        levels <= quality)
        return false;
    // Cleared so that the depth check is not judged by the colour format's level count.
    levels = 0;
    return gfx::Succeeded(Store(system->CheckDeviceMultiSampleType(depth, !fullscreen, type, &levels))) &&
           levels > quality;
}

MultisampleMode ParseMultisampleMode(const char* text)
{
    // Either spelling matches, in upper or lower case, before the text is tried as a pair of
    // numbers.
    for (const MsaaName& m : kMsaaModes)
        if (StrIEqual(text, m.name) || StrIEqual(text, m.alias))
            return {m.type, m.quality};
    // "<type>x<quality>": only the first 32 characters count, and two tokens at most.
    char head[33];
    // 32 characters and the terminator fill head exactly; a null text becomes an empty one.
    StrCopyN(head, sizeof(head), text ? text : "", 32);
    Tokenizer<2, 33> tokens;
    tokens.SetDelimiters("x");
    tokens.Split(head);
    // Fewer than two parts give the default mode. "4x2" gives type 4, quality 2.
    if (tokens.GetCount() < 2)
        return {};
    return {StrToUInt(tokens[0]), StrToUInt(tokens[1])};
}

void BuildGammaRamp(float gamma, float brightness, float contrast, gfx::GammaRamp& out)
{
    // Each setting is neutral at 0.5, giving c = 1, b = 0 and g = 1, and the two branches meet
    // there. Contrast 0 to 1 gives factors from 0.5 to 2, and gamma 0 to 1 gives exponents from 2
    // down to 0.5.
    const float c = contrast <= 0.5f ? contrast + 0.5f : contrast * 2.0f;
    const float b = brightness - 0.5f;
    const float g = gamma <= 0.5f ? 2.0f - gamma * 2.0f : 1.5f - gamma;
    for (u32 i = 0; i < 256; ++i) {
        // Contrast stretches around the middle grey. The clamp before pow matters because a
        // negative base with a fractional exponent gives NaN.
        const float v = std::clamp((static_cast<float>(i) / 256.0f - 0.5f) * c + 0.5f, 0.0f, 1.0f);
        const float w = std::clamp(std::pow(v, g) + b, 0.0f, 1.0f);
        // With neutral settings entry 128 is 32767 and entry 255 is 65279: the index is divided by
        // 256, so the last entry stays below 65535.
        const u16 entry = static_cast<u16>(w * 65535.0f);
        out.red[i] = out.green[i] = out.blue[i] = entry;
    }
}

void SetGammaRamp(float gamma, float brightness, float contrast)
{
    if (!s_module || !s_module->device)
        return;
    gfx::GammaRamp ramp;
    BuildGammaRamp(gamma, brightness, contrast, ramp);
    s_module->device->SetGammaRamp(ramp, true);
}

bool SetCursorTexture(gfx::ITexture* texture, int hotX, int hotY)
{
    // A null texture is refused and the current cursor is left as it is.
    if (!s_module || !s_module->device || !texture)
        return false;
    gfx::ISurface* surface = nullptr;
    if (!gfx::Succeeded(Store(texture->GetSurfaceLevel(0, &surface))) || !surface)
        return false;
    // Negative hot spots are raised to 0 before the cast, which would otherwise make them huge. A
    // refusal by the device shows only in the last result; the function still returns true.
    Store(s_module->device->SetCursorProperties(static_cast<u32>(std::max(hotX, 0)),
                                                static_cast<u32>(std::max(hotY, 0)), surface));
    // Gives back the reference taken by GetSurfaceLevel; the texture itself stays the caller's.
    surface->Release();
    return true;
}

// Takes x and y on a 1024 by 768 virtual screen, whatever the real size is.
void SetCursorPosition(float x, float y)
{
    if (!s_module || !s_module->device)
        return;
    gfx::IGfxDevice* device = s_module->device;
    i32 px = 0;
    i32 py = 0;
    // A window is scaled by its current client size, which may differ from the back buffer.
    if (s_module->params.windowed) {
        u32 cw = 0;
        u32 ch = 0;
        device->GetClientSize(cw, ch);
        px = static_cast<i32>(x * static_cast<float>(cw)) / 1024;
        py = static_cast<i32>(y * static_cast<float>(ch)) / 768;
    } else {
        // Multiplied first and then divided as an integer, dropping the fraction: x 512 on a 1920
        // wide back buffer gives 983040 / 1024 = 960.
        px = static_cast<i32>(static_cast<u32>(x * static_cast<float>(s_module->params.backBufferWidth)) / 1024u);
        py = static_cast<i32>(static_cast<u32>(y * static_cast<float>(s_module->params.backBufferHeight)) / 768u);
    }
    device->SetCursorPosition(px, py, gfx::CURSOR_IMMEDIATE_UPDATE);
}

void ShowCursor(bool show)
{
    if (s_module && s_module->device)
        s_module->device->ShowCursor(show);
}

// True only in fullscreen, when the device has no colour cursor or the texture's top level is not
// 32 by 32. A missing texture counts as the wrong size.
bool NeedsCursorPositionUpdate(gfx::ITexture* texture)
{
    if (!s_module || !s_module->device || s_module->params.windowed)
        return false;
    gfx::SurfaceDesc desc;
    const bool is32 = texture && gfx::Succeeded(texture->GetLevelDesc(0, desc)) && desc.width == 32 &&
                      desc.height == 32;
    return !s_module->caps.colorCursor || !is32;
}

void AddDeviceResetListener(IDeviceResetListener* listener, int releaseOrder, int recreateOrder)
{
    // Before Init there is no list and the call is dropped, so a listener must register after the
    // module exists.
    if (!s_module || !listener)
        return;
    // Registering again replaces the old entry, so a listener is called once per reset, with its
    // newest orders.
    RemoveDeviceResetListener(listener);
    s_module->listeners.push_back({listener, releaseOrder, recreateOrder});
}

void RemoveDeviceResetListener(IDeviceResetListener* listener)
{
    if (!s_module)
        return;
    std::erase_if(s_module->listeners, [&](const ResetListener& l) { return l.listener == listener; });
}

gfx::IGfxSystem* GetGfxSystem()
{
    return s_module ? s_module->system.get() : nullptr;
}

gfx::IGfxDevice* GetGfxDevice()
{
    return s_module ? s_module->device : nullptr;
}

bool DeviceDrawsFrames()
{
    // Answers true when there is no device, so only a device that says otherwise gives false.
    return !s_module || !s_module->device || s_module->device->DrawsFrames();
}

Result GetLastResult()
{
    return s_module ? s_module->lastResult : Result::Ok;
}

// Lets other modules record the result of their own device calls, as BuffersManager::Bind does for
// the vertex declaration.
void SetLastResult(Result result)
{
    Store(result);
}

const gfx::DeviceCaps& GetDeviceCaps()
{
    // The reference points into the module and must not be kept past Shutdown; the same holds for
    // the getters below.
    return s_module ? s_module->caps : s_noCaps;
}

const gfx::PresentParams& GetPresentParams()
{
    return s_module ? s_module->params : s_noParams;
}

const gfx::DisplayMode& GetDesktopMode()
{
    return s_module ? s_module->desktop : s_noMode;
}

const DeviceFormats& GetDeviceFormats()
{
    return s_module ? s_module->formats : s_noFormats;
}

bool IsReleasedForReset()
{
    return s_module && s_module->releasedForReset;
}

void SetSleepFunction(SleepFunction sleep)
{
    // Null brings back the default, so SetupDevice can call s_sleep without a test.
    s_sleep = sleep ? sleep : DefaultSleep;
}

} // namespace zel::rend
