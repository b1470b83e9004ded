// The null backend of the graphics layer: no display and no graphics API. It records
// every call as a line of text ("SetRenderState(27, 1)"), keeps the state the calls set
// and the resources they create in memory, and lets a test decide what the adapter
// offers and when the device fails, is lost or may be reset (the game's own null device,
// from CreateSystem, keeps only what something reads back: see the system's switches):
//
//     auto sys = std::make_unique<gfx::NullGfxSystem>();
//     sys->modes = {{800, 600, 60}, {1024, 768, 60}};
//     gfx::NullGfxSystem* null = sys.get();
//     zel::rend::InitWith(std::move(sys));
//     ...
//     null->GetDevice()->LoseDevice();
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxDraw.h"
#include "platform/gfx/ShaderRegisters.h"

namespace zel::gfx {

class NullGfxSystem;

class NullGfxDevice final : public IGfxDevice {
public:
    enum class Cooperation { Ok, Lost, NotReset };

    NullGfxDevice(NullGfxSystem* system, const WindowHandle& window, const PresentParams& params);

    Result TestCooperativeLevel() override;
    Result Reset(PresentParams& params) override;
    Result GetDeviceCaps(DeviceCaps& out) override;
    const PresentParams& GetPresentParams() const override { return m_params; }
    const char* GetPixelShaderProfile() const override;
    Result BeginScene() override;
    Result EndScene() override;
    Result Clear(u32 flags, u32 color, float z, u32 stencil) override;
    Result Present() override;
    Result SetViewport(const Viewport& viewport) override;
    Result SetRenderState(u32 state, u32 value) override;
    Result SetTextureStageState(u32 stage, u32 type, u32 value) override;
    Result SetSamplerState(u32 sampler, u32 type, u32 value) override;
    Result SetTexture(u32 sampler, ITexture* texture) override;
    Result SetNPatchMode(float segments) override;
    Result SetClipPlane(u32 index, const float* plane) override;
    Result SetVertexShaderConstantF(u32 first, const float* data, u32 count) override;
    Result SetPixelShaderConstantF(u32 first, const float* data, u32 count) override;
    Result SetVertexShaderConstantI(u32 first, const i32* data, u32 count) override;
    Result SetPixelShaderConstantI(u32 first, const i32* data, u32 count) override;
    Result SetVertexShaderConstantB(u32 first, const i32* data, u32 count) override;
    Result SetPixelShaderConstantB(u32 first, const i32* data, u32 count) override;
    Result CreateTexture(u32 width, u32 height, u32 levels, Usage usage, Format format, bool defaultPool,
                         ITexture** out) override;
    Result CreateCubeTexture(u32 edge, u32 levels, Usage usage, Format format, bool defaultPool,
                             ITexture** out) override;
    Result CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels, Format format, bool defaultPool,
                               ITexture** out) override;
    Result CreateDepthStencilSurface(u32 width, u32 height, Format format, u32 multiSampleType, bool discard,
                                     ISurface** out) override;
    Result GetRenderTarget(u32 index, ISurface** out) override;
    Result SetRenderTarget(u32 index, ISurface* surface) override;
    Result GetDepthStencilSurface(ISurface** out) override;
    Result SetDepthStencilSurface(ISurface* surface) override;
    Result StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                       u32 filter) override;
    Result ReadSurface(ISurface* surface, u32* out, u32 count) override;
    Result CreateVertexDeclaration(const VertexElement* elements, u32 count, IVertexDeclaration** out) override;
    Result CreateBuffer(BufferKind kind, u32 bytes, bool dynamic, bool defaultPool, IGfxBuffer** out) override;
    Result SetIndices(IGfxBuffer* buffer) override;
    Result SetStreamSource(u32 stream, IGfxBuffer* buffer, u32 offset, u32 stride) override;
    Result SetVertexDeclaration(IVertexDeclaration* decl) override;
    Result EvictManagedResources() override;
    Result CreateVertexShader(const u32* words, u32 count, IShader** out) override;
    Result CreatePixelShader(const u32* words, u32 count, IShader** out) override;
    Result SetVertexShader(IShader* shader) override;
    Result SetPixelShader(IShader* shader) override;
    Result DrawPrimitive(PrimitiveType type, u32 startVertex, u32 primitiveCount) override;
    Result DrawIndexedPrimitive(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount, u32 startIndex,
                                u32 primitiveCount) override;
    Result CreateQuery(QueryKind kind, IQuery** out) override;
    void SetGammaRamp(const GammaRamp& ramp, bool calibrate) override;
    Result SetCursorProperties(u32 hotX, u32 hotY, ISurface* image) override;
    void SetCursorPosition(i32 x, i32 y, u32 flags) override;
    bool ShowCursor(bool show) override;
    void GetClientSize(u32& width, u32& height) override;
    void BeginEvent(u32 color, const char* name) override;
    void EndEvent() override;
    void HoldContext() override {}
    void ReleaseContext() override {}
    bool KeepsShaderConstants() const override;
    bool DrawsFrames() const override;
    void Release() override;

    // Test controls. LoseDevice: TestCooperativeLevel reports DeviceLost until
    // MakeResettable, then DeviceNotReset until a Reset succeeds. FailResets: the next
    // n resets fail with DriverInternalError.
    void LoseDevice() { m_cooperation = Cooperation::Lost; }
    void MakeResettable()
    {
        if (m_cooperation == Cooperation::Lost)
            m_cooperation = Cooperation::NotReset;
    }
    void FailResets(u32 count) { m_failResets = count; }
    Cooperation GetCooperation() const { return m_cooperation; }

    // What the calls left on the device.
    u32 renderStates[RENDER_STATE_COUNT] = {};
    u32 stageStates[MAX_TEXTURE_STAGES][TEXTURE_STAGE_STATE_COUNT] = {};
    u32 samplerStates[MAX_SAMPLERS][SAMPLER_STATE_COUNT] = {};
    ITexture* textures[MAX_SAMPLERS] = {};
    IShader* vertexShader = nullptr; // not owned, like textures
    IShader* pixelShader = nullptr;
    float clipPlanes[MAX_CLIP_PLANES][4] = {};
    ShaderRegisters vertexRegisters;
    ShaderRegisters pixelRegisters;
    float npatchSegments = 0.0f;
    Viewport viewport;
    GammaRamp gamma;
    bool gammaSet = false;
    i32 cursorX = 0;
    i32 cursorY = 0;
    bool cursorVisible = false;
    bool cursorImageSet = false;
    u32 clearColor = 0;
    u32 presentCount = 0;
    u32 resetCount = 0;
    // The next n buffer creations fail with OutOfVideoMemory.
    u32 failBufferCreations = 0;
    IGfxBuffer* indices = nullptr;
    StreamSource streams[5];
    IVertexDeclaration* vertexDecl = nullptr;
    // Textures of the default pool that are still alive (a reset refuses to run then).
    u32 liveDefaultPoolTextures = 0;
    // Clears and copies of render targets whose pixels were worked out: they wait until
    // a lock or read-back needs them, and those nobody reads are never computed.
    u64 pixelOperationsApplied = 0;
    // Render target 0 and the depth-stencil surface as set (the device holds a reference
    // on each); the back buffer and its depth surface. Clear fills the target's pixels
    // (when they are next read).
    ISurface* renderTarget = nullptr;
    ISurface* depthStencil = nullptr;
    ISurface* backBuffer = nullptr;
    ISurface* autoDepthStencil = nullptr;
    // The next n texture and surface creations fail with OutOfVideoMemory.
    u32 failTextureCreations = 0;
    // Draws that passed their checks, and the primitives they drew.
    u32 drawCount = 0;
    u32 primitivesDrawn = 0;
    // Occlusion queries: each End takes the next scripted sample count (querySamples
    // once the list is used up); a result becomes ready after queryPollsUntilReady
    // GetResult calls that found it not ready. Queries alive, and the one between its
    // Begin and End.
    std::vector<u32> scriptedQueryResults;
    u32 querySamples = 0;
    u32 queryPollsUntilReady = 0;
    u32 liveQueries = 0;
    IQuery* openQuery = nullptr;

private:
    ~NullGfxDevice() override = default;
    // The back buffer and its depth surface for the present parameters, set as targets.
    void CreateBackBuffer();
    void ReleaseTargets();
    bool FailTextureCreation();
    Result CreateTextureOf(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                           Format format, bool defaultPool, ITexture** out);
    // The bound declaration's bytes per vertex per stream, worked out once per
    // declaration set instead of on every draw.
    const u32* StreamEnds();
    // The checks of an indexed draw against what the bound buffers allow; the limits are
    // worked out again only when a binding differs from the draw before (buffers never
    // change size), so a run of draws makes no call on the buffers.
    struct DrawLimits {
        IVertexDeclaration* decl = nullptr;
        StreamSource streams[5];
        IGfxBuffer* indices = nullptr;
        bool known = false;
        bool streamsUsable = false;
        bool indicesUsable = false;
        u64 vertexLimit = 0; // first vertex + vertex count may not pass it
        u64 indexBytes = 0;
    };
    const DrawLimits& Limits();
    Result CheckIndexed(PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount, u32 startIndex,
                        u32 primitiveCount);

    NullGfxSystem* m_system;
    DrawLimits m_limits;
    WindowHandle m_window;
    IVertexDeclaration* m_endsDecl = nullptr;
    u32 m_streamEnds[5] = {};
    PresentParams m_params;
    Cooperation m_cooperation = Cooperation::Ok;
    u32 m_failResets = 0;
    bool m_inScene = false;
};

class NullGfxSystem final : public IGfxSystem {
public:
    NullGfxSystem();
    ~NullGfxSystem() override;

    Result GetAdapterDisplayMode(DisplayMode& out) override;
    u32 GetAdapterModeCount(Format format) override;
    Result EnumAdapterModes(Format format, u32 index, DisplayMode& out) override;
    Result CheckDeviceType(Format adapterFormat, Format backBufferFormat, bool windowed) override;
    Result CheckDeviceFormat(Format adapterFormat, Usage usage, ResourceType type, Format format) override;
    Result CheckDeviceMultiSampleType(Format surfaceFormat, bool windowed, u32 type, u32* qualityLevels) override;
    Result CheckDepthStencilMatch(Format adapterFormat, Format renderTargetFormat, Format depthFormat) override;
    Result GetDeviceCaps(DeviceCaps& out) override;
    Result GetAdapterIdentifier(AdapterIdentifier& out) override;
    Result CreateDevice(const WindowHandle& window, u32 createFlags, PresentParams& params,
                        IGfxDevice** out) override;

    // The device created last (null before the first and after its release).
    NullGfxDevice* GetDevice() const { return m_device; }

    // Adds one line to the call record.
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Counts one call; true when its line is to be kept too. The calls made per draw
    // test this first, so a frame that only counts formats and passes no arguments.
    bool CountCall()
    {
        ++callCount;
        return recordCalls;
    }
    // Keeps the line of a call CountCall has counted.
    void KeepCall(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The lines that begin with the text (a call name, or a name with its arguments).
    u32 CountCalls(const std::string& prefix) const;
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

    // What the adapter offers; tests change these before the renderer asks.
    DisplayMode desktop{1024, 768, 60, Format::X8R8G8B8};
    std::vector<DisplayMode> modes;
    DeviceCaps caps;
    AdapterIdentifier identity;
    std::string pixelShaderProfile = "ps_3_0";
    // Formats every check refuses.
    std::vector<Format> rejectedFormats;
    // Quality levels per multisample type 0..16 (0: the type is refused).
    u32 multisampleQualityLevels[17] = {};
    // Results of the next CreateDevice calls in order; Ok once the list is used up.
    std::vector<Result> createResults;
    u32 createDeviceCalls = 0;
    u32 clientWidth = 1024;
    u32 clientHeight = 768;

    std::vector<std::string> calls;
    // Every call counts; only while recordCalls is set is it also kept as text. A system
    // made by CreateSystem (the game's own) starts with it off.
    u64 callCount = 0;
    bool recordCalls = true;
    // Whether the device keeps the shader constants the renderer sends (its registers are
    // what a test reads); the game's own system (CreateSystem) starts with it off, and the
    // renderer then sends none.
    bool keepShaderConstants = true;
    // Whether the renderer draws its frames on the device (its draw counts, queries and
    // call record are what a test reads); the game's own system (CreateSystem) starts
    // with it off: a headless run lets each frame go undrawn, its queries still answered.
    bool drawFrames = true;
    // Whether textures keep their pixels (what a test reads back from any texture); the
    // game's own system (CreateSystem) starts with it off: nothing draws from them and
    // nothing reads them headless, so a texture of no special usage keeps no level (a lock
    // works on bytes of its own, read as zeroes, that its unlock lets go). Render targets,
    // depth surfaces and the back buffer keep theirs either way: clears, copies, locks and
    // ReadSurface read them (screenshots, the post effects' bakes).
    bool keepTextureLevels = true;
    // Whether dynamic buffers keep a copy of their contents (what a test reads back); the
    // game's own system starts with it off: a dynamic buffer is only written, and each
    // lock hands out the memory of the largest lock so far, kept for the next. Static
    // buffers keep their copy either way.
    bool keepDynamicBuffers = true;
    // The record keeps at most this many lines: past it the older half is dropped, so a
    // long recorded run stays bounded while a test's calls are all kept.
    size_t maxKeptCalls = 1u << 18;

private:
    friend class NullGfxDevice;
    bool Rejects(Format format) const;
    void KeepLine(const char* format, va_list args);
    NullGfxDevice* m_device = nullptr;
};

} // namespace zel::gfx
