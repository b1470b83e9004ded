// The OpenGL 4.5 core backend of the graphics layer (see GfxDevice.h). Private to the
// layer: nothing outside code/src/platform/gfx includes it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxDraw.h"
#include "platform/gfx/ShaderRegisters.h"

namespace zel::gfx {

// What a probe context tells about the OpenGL implementation, read once when the
// system starts so that adapter queries work before a device exists.
struct GlLimits {
    std::string vendor;
    std::string renderer;
    std::string version;
    std::vector<u32> sampleCounts; // multisample counts of colour and depth buffers
    u32 maxTextureSize = 0;
    u32 maxClipDistances = 0;
    u32 maxAnisotropy = 1;
    float maxPointSize = 1.0f;
    u32 maxVertexAttribs = 16;
};

// The anisotropy the layer offers on a renderer that reports `reported`. Mesa's llvmpipe
// (22.3) takes a number of samples along a pixel's footprint that grows without bound
// with how often the texture repeats across the pixel, whatever the level asked: a
// sliver of a primitive, or a texture tiled thousands of times across a few pixels,
// costs milliseconds a pixel and stalls a frame for seconds. There the layer offers
// no anisotropy, and samplers asking for it filter as without it.
u32 UsableAnisotropy(std::string_view renderer, u32 reported);

class GlGfxDevice;
class GlQuery;

// The OpenGL names of the backend's buffers and declarations (0 for null).
u32 GetGlName(IGfxBuffer* buffer);
u32 GetGlName(IVertexDeclaration* decl);

// Sets SDL's attributes for the next context: 4.5 core, double buffered, and with
// reset notification when robust.
void SetGlContextAttributes(bool robust);

class GlGfxSystem final : public IGfxSystem {
public:
    explicit GlGfxSystem(const GlLimits& limits);
    ~GlGfxSystem() override;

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

    const GlLimits& GetLimits() const { return m_limits; }
    static void FillCaps(const GlLimits& limits, DeviceCaps& out);
    static void FillIdentifier(const GlLimits& limits, AdapterIdentifier& out);

private:
    // The display modes of the format's bit depth, in the order SDL lists them.
    std::vector<DisplayMode> ListModes(Format format);
    GlLimits m_limits;
};

class GlGfxDevice final : public IGfxDevice {
public:
    GlGfxDevice(GlGfxSystem* system, const WindowHandle& window, bool ownWindow);
    // Creates the context and the back buffer; false with the reason logged.
    Result Create(PresentParams& params);

    Result TestCooperativeLevel() override;
    Result Reset(PresentParams& params) override;
    Result GetDeviceCaps(DeviceCaps& out) override;
    const PresentParams& GetPresentParams() const override { return m_params; }
    const char* GetPixelShaderProfile() const override { return "ps_3_0"; }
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
    void HoldContext() override { AcquireContext(); }
    void ReleaseContext() override { LeaveContext(); }
    void Release() override;

    // The states the shader code emulates, as the renderer last set them.
    u32 GetRenderStateValue(u32 state) const { return state < RENDER_STATE_COUNT ? m_renderStates[state] : 0; }
    const float* GetClipPlane(u32 index) const { return m_clipPlanes[index]; }

    // Links (or finds) the program of the bound shader pair, makes it current and uploads
    // the register files that changed. Draw calls run it first; false when no program
    // can be used (the reason logged once per pair).
    bool ApplyShaderState();
    // A shader going away: its programs are deleted and it is unbound.
    void ForgetShader(IShader* shader);

    // Default-pool textures alive (they must be gone before a reset).
    void AddDefaultPoolTexture(int delta) { m_liveDefaultPool += delta; }

    // The context lock: taken around every call that touches OpenGL.
    void AcquireContext();
    void LeaveContext();

    // The name of a texture (or render buffer) whose last reference went. It is deleted
    // at once when the calling thread holds the context, else by the next thread that
    // takes it: letting go of a texture never waits for a frame being drawn, nor makes
    // the context current for one call.
    void DeleteTextureName(u32 name, bool renderBuffer);

private:
    ~GlGfxDevice() override;
    // Render targets (GlGfxTextures.cpp): surfaces of the back buffer made with it, the
    // frame buffer of the targets set, and the depth target's stencil for Clear.
    void CreateTargetSurfaces();
    void ReleaseTargets();
    Result BindTargets();
    bool HasDepthTarget() const { return m_depthStencil != nullptr; }
    bool DepthTargetHasStencil() const;
    Result CreateTextureOf(ResourceType type, u32 width, u32 height, u32 depth, u32 levels, Usage usage,
                           Format format, bool defaultPool, ITexture** out);
    ISurface* m_renderTarget = nullptr; // each holds a reference
    ISurface* m_depthStencil = nullptr;
    ISurface* m_backBufferSurface = nullptr;
    ISurface* m_autoDepthSurface = nullptr;
    u32 m_targetFrameBuffer = 0;
    u32 m_blitFrameBuffers[2] = {};
    bool CreateContext();
    void DestroyContext();
    bool CreateBackBuffer();
    void DestroyBackBuffer();
    void ApplyDisplayMode();
    void ApplyAllStates();
    void ApplyRenderState(u32 state, u32 value);
    void ApplyBlend();
    void ApplyStencil();
    void ApplyDepthBias();
    void ApplySampler(u32 sampler);

    GlGfxSystem* m_system;
    WindowHandle m_window;
    bool m_ownWindow;
    void* m_context = nullptr; // SDL_GLContext
    bool m_robust = false;
    bool m_lost = false;
    bool m_inScene = false;
    PresentParams m_params;
    Viewport m_viewport;
    u32 m_frameBuffer = 0;
    u32 m_colorBuffer = 0;
    u32 m_depthBuffer = 0;
    u32 m_resolveFrameBuffer = 0;
    u32 m_resolveColorBuffer = 0;
    u32 m_vertexArray = 0;
    u32 m_samplers[MAX_SAMPLERS] = {};
    u32 m_renderStates[RENDER_STATE_COUNT] = {};
    u32 m_stageStates[MAX_TEXTURE_STAGES][TEXTURE_STAGE_STATE_COUNT] = {};
    u32 m_samplerStates[MAX_SAMPLERS][SAMPLER_STATE_COUNT] = {};
    float m_clipPlanes[MAX_CLIP_PLANES][4] = {};
    ShaderRegisters m_vertexRegisters;
    ShaderRegisters m_pixelRegisters;
    float m_npatchSegments = 0.0f;
    ITexture* m_textures[MAX_SAMPLERS] = {};
    // Geometry for the next draw (read by the draw calls).
    IGfxBuffer* m_indices = nullptr;
    StreamSource m_streams[5];
    IVertexDeclaration* m_vertexDecl = nullptr;
    // Binds the declaration's vertex array with the streams and indices (GlGfxDraw.cpp).
    bool BindGeometry(bool indexed);
    IQuery* m_openQuery = nullptr; // the occlusion query between its Begin and End
    friend class GlQuery;
    struct LinkedProgram {
        IShader* vertex;
        IShader* pixel;
        u32 program; // 0 when the pair failed to link
    };
    void DestroyShaderObjects();
    Result CreateShader(ShaderStage stage, const u32* words, u32 count, IShader** out);
    IShader* m_vertexShader = nullptr; // not owned, like textures
    IShader* m_pixelShader = nullptr;
    std::vector<LinkedProgram> m_programs;
    u32 m_constantBuffers[2] = {}; // vertex and pixel register files as uniform blocks
    int m_liveDefaultPool = 0;
    void* m_cursor = nullptr; // SDL_Cursor

    std::recursive_mutex m_contextMutex;
    std::thread::id m_contextThread;
    u32 m_contextDepth = 0;

    // Names let go while the context was not held here (DeleteTextureName), deleted by
    // the next AcquireContext that makes the context current.
    void DeleteDeadNames();
    std::mutex m_deadMutex;
    std::vector<u32> m_deadTextures;
    std::vector<u32> m_deadRenderBuffers;
    std::atomic<bool> m_hasDeadNames{false};
};

} // namespace zel::gfx
