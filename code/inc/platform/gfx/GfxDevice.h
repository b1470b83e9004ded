// The graphics layer: a device interface of our own in place of the platform's 3-D API.
// The renderer creates one IGfxSystem (adapter queries and device creation) and through
// it one IGfxDevice (device life and loss, states, resources, shaders, queries, gamma,
// cursor and present). Two backends implement both:
//
//   null    records every call with its arguments and keeps its state in memory, so
//           unit tests read what the renderer asked for (NullGfx.h);
//   opengl  OpenGL 4.5 core through SDL2. The back buffer is a frame buffer of the
//           layer's own, top row first, depth 0..1; Present copies it to the window.
//
//     std::unique_ptr<gfx::IGfxSystem> sys = gfx::CreateSystem(gfx::Backend::OpenGL);
//     gfx::IGfxDevice* dev = nullptr;
//     sys->CreateDevice(window, flags, params, &dev);
//
// Every call returns a Result (or nothing where no failure is possible). Calls that
// touch OpenGL take the device's context for their duration, so a call from another
// thread waits for the thread that holds it (HoldContext) instead of racing it.
#pragma once

#include <memory>

#include "platform/gfx/GfxTypes.h"
#include "platform/gfx/ShaderCompiler.h"

namespace zel::gfx {

// Device objects are reference counted like the device itself: Release drops one.
class IGfxResource {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    virtual ~IGfxResource() = default;
};

struct SurfaceDesc {
    Format format = Format::Unknown;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 1; // slices of a volume level
    Usage usage = Usage::None;
    bool defaultPool = false;
};

// Rectangles and boxes in pixels, right and bottom (and back) exclusive.
struct Rect {
    i32 left = 0;
    i32 top = 0;
    i32 right = 0;
    i32 bottom = 0;
};
struct Box {
    u32 left = 0;
    u32 top = 0;
    u32 right = 0;
    u32 bottom = 0;
    u32 front = 0;
    u32 back = 0;
};
// A locked rectangle: rows of pitch bytes, the top row first (rows of 4x4 blocks for the
// compressed formats).
struct LockedRect {
    i32 pitch = 0;
    void* bits = nullptr;
};
struct LockedBox {
    i32 rowPitch = 0;
    i32 slicePitch = 0;
    void* bits = nullptr;
};

// One level (of one cube face) of a texture, or a stand-alone surface: the back buffer
// or a depth-stencil surface. Locks take LockFlags (GfxBuffers.h); a rectangle of a
// compressed format must lie on block boundaries. Depth surfaces cannot be locked.
class ISurface : public IGfxResource {
public:
    virtual SurfaceDesc GetDesc() const = 0;
    virtual Result LockRect(LockedRect& out, const Rect* rect, u32 flags) = 0;
    virtual Result UnlockRect() = 0;
};

// A 2-D, cube or volume texture with its levels (GetType: Texture, CubeTexture or
// VolumeTexture). GetSurfaceLevel of a cube texture gives face 0; volume levels are
// locked as boxes and have no surfaces.
class ITexture : public IGfxResource {
public:
    virtual u32 GetLevelCount() const = 0;
    virtual Result GetLevelDesc(u32 level, SurfaceDesc& out) const = 0;
    virtual Result GetSurfaceLevel(u32 level, ISurface** out) = 0;
    virtual ResourceType GetType() const = 0;
    // Faces in the order +x, -x, +y, -y, +z, -z.
    virtual Result GetCubeMapSurface(u32 face, u32 level, ISurface** out) = 0;
    virtual Result LockRect(u32 level, LockedRect& out, const Rect* rect, u32 flags) = 0;
    virtual Result UnlockRect(u32 level) = 0;
    virtual Result LockBox(u32 level, LockedBox& out, const Box* box, u32 flags) = 0;
    virtual Result UnlockBox(u32 level) = 0;
};

class IGfxBuffer;
class IQuery;
enum class PrimitiveType : u32;
enum class QueryKind : u32;
class IVertexDeclaration;
struct VertexElement;
enum class BufferKind : u32;
// A vertex or pixel shader made from SPIR-V words (ShaderCompiler), with the constant
// table of its globals.
class IShader : public IGfxResource {
public:
    virtual ShaderStage GetStage() const = 0;
    virtual const ShaderReflection& GetReflection() const = 0;
};

class IGfxDevice {
public:
    // Device life and loss.
    // Ok, DeviceLost (cannot be reset yet) or DeviceNotReset (Reset may now succeed).
    virtual Result TestCooperativeLevel() = 0;
    // Re-creates the back buffer (size, format, multisampling, full screen, present
    // interval) from the parameters; resources of the default pool must be released
    // first. The parameters come back with the values used.
    virtual Result Reset(PresentParams& params) = 0;
    virtual Result GetDeviceCaps(DeviceCaps& out) = 0;
    virtual const PresentParams& GetPresentParams() const = 0;
    // The highest pixel shader profile the layer compiles for this device ("ps_3_0").
    virtual const char* GetPixelShaderProfile() const = 0;

    // Frame.
    virtual Result BeginScene() = 0;
    virtual Result EndScene() = 0;
    // Clears the viewport rectangle of the targets named by ClearFlags; colour is
    // A8R8G8B8.
    virtual Result Clear(u32 flags, u32 color, float z, u32 stencil) = 0;
    // Shows the whole back buffer in the device window.
    virtual Result Present() = 0;
    virtual Result SetViewport(const Viewport& viewport) = 0;

    // States. The layer applies what the graphics API has and keeps the rest (alpha
    // test, fog, clip planes, point sizes, texture factor) for the shader code it
    // generates.
    virtual Result SetRenderState(u32 state, u32 value) = 0;
    virtual Result SetTextureStageState(u32 stage, u32 type, u32 value) = 0;
    virtual Result SetSamplerState(u32 sampler, u32 type, u32 value) = 0;
    virtual Result SetTexture(u32 sampler, ITexture* texture) = 0;
    virtual Result SetNPatchMode(float segments) = 0;
    // Plane (a, b, c, d) in clip space.
    virtual Result SetClipPlane(u32 index, const float* plane) = 0;
    // Shader constants: count registers of four values from the first register.
    virtual Result SetVertexShaderConstantF(u32 first, const float* data, u32 count) = 0;
    virtual Result SetPixelShaderConstantF(u32 first, const float* data, u32 count) = 0;
    virtual Result SetVertexShaderConstantI(u32 first, const i32* data, u32 count) = 0;
    virtual Result SetPixelShaderConstantI(u32 first, const i32* data, u32 count) = 0;
    virtual Result SetVertexShaderConstantB(u32 first, const i32* data, u32 count) = 0;
    virtual Result SetPixelShaderConstantB(u32 first, const i32* data, u32 count) = 0;

    // Resources: textures (buffers, declarations, shaders and queries join this list
    // with the code that draws them).
    virtual Result CreateTexture(u32 width, u32 height, u32 levels, Usage usage, Format format, bool defaultPool,
                                 ITexture** out) = 0;
    // Textures of the other shapes, depth surfaces, render targets, read-back and copies.
    // Levels 0 asks for the whole chain. Volume textures are never render targets.
    virtual Result CreateCubeTexture(u32 edge, u32 levels, Usage usage, Format format, bool defaultPool,
                                     ITexture** out) = 0;
    virtual Result CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels, Format format, bool defaultPool,
                                       ITexture** out) = 0;
    // A depth-stencil surface (always of the default pool); multiSampleType 0 for none.
    virtual Result CreateDepthStencilSurface(u32 width, u32 height, Format format, u32 multiSampleType, bool discard,
                                             ISurface** out) = 0;
    // Render target 0 only (the back buffer, or a level of a render-target texture).
    // Get* add a reference; GetDepthStencilSurface gives NotAvailable when none is set.
    // Setting a render target sets the viewport to the whole target.
    virtual Result GetRenderTarget(u32 index, ISurface** out) = 0;
    virtual Result SetRenderTarget(u32 index, ISurface* surface) = 0;
    virtual Result GetDepthStencilSurface(ISurface** out) = 0;
    virtual Result SetDepthStencilSurface(ISurface* surface) = 0;
    // Copies a rectangle (null: the whole surface) of a render target or back buffer onto
    // a rectangle of a render target, scaled with the filter (Point or Linear).
    virtual Result StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                               u32 filter) = 0;
    // The surface's pixels as A8R8G8B8 values, the top row first; count must be at least
    // width * height. Works on every colour surface, render targets included.
    virtual Result ReadSurface(ISurface* surface, u32* out, u32 count) = 0;

    // Geometry resources (GfxVertexDecl.h). A declaration lists its elements without an
    // end marker; count is 1 to MAX_DECL_ELEMENTS, streams below MAX_VERTEX_STREAMS.
    virtual Result CreateVertexDeclaration(const VertexElement* elements, u32 count, IVertexDeclaration** out) = 0;
    // Buffers (GfxBuffers.h): dynamic ones are rewritten often, default-pool ones must be
    // released before a reset.
    virtual Result CreateBuffer(BufferKind kind, u32 bytes, bool dynamic, bool defaultPool, IGfxBuffer** out) = 0;
    virtual Result SetIndices(IGfxBuffer* buffer) = 0;
    virtual Result SetStreamSource(u32 stream, IGfxBuffer* buffer, u32 offset, u32 stride) = 0;
    virtual Result SetVertexDeclaration(IVertexDeclaration* decl) = 0;
    // Frees what the managed pool keeps on the device (a retry after running out of memory).
    virtual Result EvictManagedResources() = 0;
    // Shaders: made from the SPIR-V words of ShaderCompiler::CompileHlsl for the stage
    // (InvalidData when the words do not translate or link). The OpenGL backend links one
    // program per vertex/pixel pair, uploads the register files when they changed and
    // binds sampler registers s0..s15 to texture units 0..15. Null unbinds.
    virtual Result CreateVertexShader(const u32* words, u32 count, IShader** out) = 0;
    virtual Result CreatePixelShader(const u32* words, u32 count, IShader** out) = 0;
    virtual Result SetVertexShader(IShader* shader) = 0;
    virtual Result SetPixelShader(IShader* shader) = 0;

    // Drawing and occlusion queries (GfxDraw.h). Draws use the bound declaration,
    // streams, indices and shaders; counts are primitives of the type. An indexed draw
    // reads primitives' indices from startIndex and adds baseVertex to each; minIndex and
    // vertexCount bound the vertices it may touch. InvalidCall for a primitive type
    // outside 1..5, a count of 0 or nothing bound to draw with.
    virtual Result DrawPrimitive(PrimitiveType type, u32 startVertex, u32 primitiveCount) = 0;
    virtual Result DrawIndexedPrimitive(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount,
                                        u32 startIndex, u32 primitiveCount) = 0;
    // Only occlusion queries exist; NotAvailable for other kinds.
    virtual Result CreateQuery(QueryKind kind, IQuery** out) = 0;

    // Gamma and cursor.
    virtual void SetGammaRamp(const GammaRamp& ramp, bool calibrate) = 0;
    // The cursor image from a 32-bit surface, with its hot spot.
    virtual Result SetCursorProperties(u32 hotX, u32 hotY, ISurface* image) = 0;
    // Position in the device window's client area (pixels).
    virtual void SetCursorPosition(i32 x, i32 y, u32 flags) = 0;
    // Returns whether the cursor was shown before.
    virtual bool ShowCursor(bool show) = 0;
    // The device window's client area in pixels.
    virtual void GetClientSize(u32& width, u32& height) = 0;

    // Debugger markers: no effect on drawing.
    virtual void BeginEvent(u32 color, const char* name) = 0;
    virtual void EndEvent() = 0;

    // Holds the device's context on the calling thread until the matching release, so
    // that a run of calls (a whole frame) does not pay for taking it per call.
    virtual void HoldContext() = 0;
    virtual void ReleaseContext() = 0;

    // False for a device whose shader constants nothing reads (a null device that shows
    // and keeps nothing): the renderer then sends its materials' parameters no longer.
    virtual bool KeepsShaderConstants() const { return true; }
    // False for a device whose draws nobody sees or reads (the game's headless null
    // device): the renderer then runs no draw job, and lets each frame's lists go undrawn.
    virtual bool DrawsFrames() const { return true; }

    virtual void Release() = 0;

protected:
    virtual ~IGfxDevice() = default;
};

// Adapter 0 and device creation.
class IGfxSystem {
public:
    virtual ~IGfxSystem() = default;

    virtual Result GetAdapterDisplayMode(DisplayMode& out) = 0;
    virtual u32 GetAdapterModeCount(Format format) = 0;
    virtual Result EnumAdapterModes(Format format, u32 index, DisplayMode& out) = 0;
    virtual Result CheckDeviceType(Format adapterFormat, Format backBufferFormat, bool windowed) = 0;
    virtual Result CheckDeviceFormat(Format adapterFormat, Usage usage, ResourceType type, Format format) = 0;
    // qualityLevels (may be null) receives the number of quality levels of the type.
    virtual Result CheckDeviceMultiSampleType(Format surfaceFormat, bool windowed, u32 type,
                                              u32* qualityLevels) = 0;
    virtual Result CheckDepthStencilMatch(Format adapterFormat, Format renderTargetFormat,
                                          Format depthFormat) = 0;
    virtual Result GetDeviceCaps(DeviceCaps& out) = 0;
    virtual Result GetAdapterIdentifier(AdapterIdentifier& out) = 0;
    // Creates the device; params come back with the values used.
    virtual Result CreateDevice(const WindowHandle& window, u32 createFlags, PresentParams& params,
                                IGfxDevice** out) = 0;
};

enum class Backend {
    Null,
    OpenGL,
};

// Null when the backend cannot start (the OpenGL one needs a video driver and an
// OpenGL 4.5 core context); the reason is logged.
std::unique_ptr<IGfxSystem> CreateSystem(Backend backend);
// "null" or "gl" (also "opengl"), ignoring case; false for other names.
bool ParseBackendName(const char* name, Backend& out);

// Window flags the window layer adds when it creates a window the device renders into;
// call it just before creating the window, as it also sets the surface attributes the
// device's context will need.
u32 GetWindowCreationFlags();

// Holds a device's context on this thread for a scope: HoldContext at the start,
// ReleaseContext at the end. Given the concrete device class, the calls bind directly.
template <class Device = IGfxDevice>
class HeldContext {
public:
    explicit HeldContext(Device* device) : m_device(device) { m_device->HoldContext(); }
    ~HeldContext() { m_device->ReleaseContext(); }
    HeldContext(const HeldContext&) = delete;
    HeldContext& operator=(const HeldContext&) = delete;

private:
    Device* m_device;
};

} // namespace zel::gfx
