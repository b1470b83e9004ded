/*
 * Implements a graphics system and its device in memory, with no hardware behind them. The system
 * answers capability queries from its own fields and keeps a text log of calls; the device it
 * creates points back to it and writes to the same log, so the system has to outlive the device.
 * Setters store their state in the device's members. Fields such as createResults, rejectedFormats
 * and failBufferCreations make chosen calls fail, and the cooperation state decides what Reset and
 * Present return.
 */
#include "platform/gfx/NullGfx.h"
#include "platform/gfx/LayerBuffer.h"
#include "platform/gfx/LayerDraw.h"
#include "platform/gfx/LayerVertexDecl.h"

#include "platform/gfx/LayerShader.h"
#include "platform/gfx/LayerTexture.h"
#include "platform/gfx/ShaderCompiler.h"
#include "kernel/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zel::gfx {

// NullGfxTextures.cpp: fills the viewport's part of a colour target.
void FillTarget(ISurface* target, const Viewport& viewport, u32 color);

// ---------------------------------------------------------------------------------------
// NullGfxSystem

NullGfxSystem::NullGfxSystem()
{
    // These are defaults in plain members. Both GetDeviceCaps methods copy them out as they stand
    // at the time of the call, so a later change to caps shows up in the next query.
    caps.vertexShaderVersion = 0x300;
    caps.pixelShaderVersion = 0x300;
    caps.maxVertexShaderConst = 256;
    caps.maxUserClipPlanes = 6;
    caps.maxAnisotropy = 16;
    caps.maxTextureWidth = 4096;
    caps.maxTextureHeight = 4096;
    caps.maxTextureBlendStages = 8;
    caps.maxSimultaneousTextures = 8;
    caps.maxActiveLights = 8;
    caps.maxPointSize = 64.0f;
    caps.maxPrimitiveCount = 0xFFFFF;
    caps.maxVertexIndex = 0xFFFFFF;
    caps.maxStreams = 16;
    caps.maxStreamStride = 255;
    caps.alphaCompareCaps = 0xFF;
    caps.hwTransformAndLight = caps.pureDevice = caps.hwRasterization = true;
    caps.colorCursor = caps.nonPow2Conditional = caps.twoSidedStencil = true;
    caps.cubeMap = caps.volumeMap = caps.projectedTextures = true;
    caps.addressWrap = caps.addressClamp = caps.addressBorder = true;
    caps.depthBias = caps.slopeScaleDepthBias = caps.colorWriteEnable = caps.maskZ = caps.blendOp = true;
    std::snprintf(identity.description, sizeof(identity.description), "Null device");
    std::snprintf(identity.driver, sizeof(identity.driver), "null");
    // The index is the multisample type that CheckDeviceMultiSampleType is asked about, the value
    // the number of quality levels it reports; 0 means the type is not available.
    multisampleQualityLevels[0] = 1;
    multisampleQualityLevels[2] = 1;
    multisampleQualityLevels[4] = 1;
    multisampleQualityLevels[8] = 1;
}

NullGfxSystem::~NullGfxSystem() = default;

// Counts the call, then formats and stores it if CountCall says so. The caller has evaluated the
// arguments by then, which is why some setters test CountCall themselves and use KeepCall instead.
void NullGfxSystem::Record(const char* format, ...)
{
    if (!CountCall())
        return;
    va_list args;
    va_start(args, format);
    KeepLine(format, args);
    va_end(args);
}

// Stores a line without counting it, so it belongs behind a CountCall that returned true; Record
// in that place would count the call twice.
void NullGfxSystem::KeepCall(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KeepLine(format, args);
    va_end(args);
}

void NullGfxSystem::KeepLine(const char* format, va_list args)
{
    char line[256];
    // A longer line is cut at 255 characters and still ends with a zero. The call uses up args, so
    // the list can be read just once here.
    std::vsnprintf(line, sizeof(line), format, args);
    // A limit of 0 behaves like 1: the log then holds the latest line alone.
    if (calls.size() >= std::max<size_t>(maxKeptCalls, 1)) {
        // Dropping half at a time keeps a full log from shifting its lines on every call. With
        // 1000 lines and a limit of 1000 the oldest 500 go; if the limit was lowered to 100,
        // max(500, 901) drops 901, leaving 99 and room for the new line. With a limit of 0 the
        // drop is one more than the size, hence the min below.
        const size_t drop = std::max<size_t>(calls.size() / 2, calls.size() + 1 - maxKeptCalls);
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(drop, calls.size())));
    }
    calls.emplace_back(line);
}

// Looks at the kept lines, so calls that were dropped or not stored are missing from the result.
// The prefix is compared as plain text: "SetTexture" also matches "SetTextureStageState(...)",
// while "SetTexture(" does not.
u32 NullGfxSystem::CountCalls(const std::string& prefix) const
{
    return static_cast<u32>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

std::vector<std::string> NullGfxSystem::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

bool NullGfxSystem::Rejects(Format format) const
{
    return std::find(rejectedFormats.begin(), rejectedFormats.end(), format) != rejectedFormats.end();
}

Result NullGfxSystem::GetAdapterDisplayMode(DisplayMode& out)
{
    Record("GetAdapterDisplayMode()");
    out = desktop;
    return Result::Ok;
}

u32 NullGfxSystem::GetAdapterModeCount(Format format)
{
    Record("GetAdapterModeCount(%s)", GetFormatName(format));
    return static_cast<u32>(modes.size());
}

Result NullGfxSystem::EnumAdapterModes(Format format, u32 index, DisplayMode& out)
{
    Record("EnumAdapterModes(%s, %u)", GetFormatName(format), index);
    if (index >= modes.size())
        return Result::InvalidCall;
    out = modes[index];
    // One list of modes serves every format, so the mode takes on the format that was asked for.
    out.format = format;
    return Result::Ok;
}

Result NullGfxSystem::CheckDeviceType(Format adapterFormat, Format backBufferFormat, bool windowed)
{
    Record("CheckDeviceType(%s, %s, %d)", GetFormatName(adapterFormat), GetFormatName(backBufferFormat), windowed);
    return Rejects(adapterFormat) || Rejects(backBufferFormat) ? Result::NotAvailable : Result::Ok;
}

Result NullGfxSystem::CheckDeviceFormat(Format adapterFormat, Usage usage, ResourceType type, Format format)
{
    Record("CheckDeviceFormat(%s, %u, %u, %s)", GetFormatName(adapterFormat), static_cast<u32>(usage),
           static_cast<u32>(type), GetFormatName(format));
    // Usage and resource type are logged but do not affect the answer; the rejected formats alone
    // decide it.
    return Rejects(adapterFormat) || Rejects(format) ? Result::NotAvailable : Result::Ok;
}

Result NullGfxSystem::CheckDeviceMultiSampleType(Format surfaceFormat, bool windowed, u32 type, u32* qualityLevels)
{
    Record("CheckDeviceMultiSampleType(%s, %d, %u)", GetFormatName(surfaceFormat), windowed, type);
    // The bound on type is tested before the table is indexed, so a type above 16 gives 0 levels
    // without reading it.
    const u32 levels = type <= 16 && !Rejects(surfaceFormat) ? multisampleQualityLevels[type] : 0;
    // Written on failure too, so the caller reads 0 rather than an old value.
    if (qualityLevels)
        *qualityLevels = levels;
    return levels > 0 ? Result::Ok : Result::NotAvailable;
}

Result NullGfxSystem::CheckDepthStencilMatch(Format adapterFormat, Format renderTargetFormat, Format depthFormat)
{
    Record("CheckDepthStencilMatch(%s, %s, %s)", GetFormatName(adapterFormat), GetFormatName(renderTargetFormat),
           GetFormatName(depthFormat));
    return Rejects(depthFormat) || Rejects(renderTargetFormat) ? Result::NotAvailable : Result::Ok;
}

Result NullGfxSystem::GetDeviceCaps(DeviceCaps& out)
{
    Record("GetDeviceCaps()");
    out = caps;
    return Result::Ok;
}

Result NullGfxSystem::GetAdapterIdentifier(AdapterIdentifier& out)
{
    Record("GetAdapterIdentifier()");
    out = identity;
    return Result::Ok;
}

Result NullGfxSystem::CreateDevice(const WindowHandle& window, u32 createFlags, PresentParams& params,
                                   IGfxDevice** out)
{
    Record("CreateDevice(0x%X, %ux%u, windowed %d, samples %u/%u, depth %s)", createFlags, params.backBufferWidth,
           params.backBufferHeight, params.windowed, params.multiSampleType, params.multiSampleQuality,
           GetFormatName(params.autoDepthStencilFormat));
    // The number is taken before the checks, so a call with a null out also uses up an entry of
    // createResults.
    const u32 call = createDeviceCalls++;
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    // Entry n is the result of the n-th call, counted from 0. With {NotAvailable, Ok} the first
    // call fails, the second makes a device, and so do later ones, being past the end of the list.
    if (call < createResults.size() && createResults[call] != Result::Ok)
        return createResults[call];
    m_device = new NullGfxDevice(this, window, params);
    *out = m_device;
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------
// NullGfxDevice

NullGfxDevice::NullGfxDevice(NullGfxSystem* system, const WindowHandle& window, const PresentParams& params)
    : m_system(system), m_window(window), m_params(params)
{
    // The viewport starts as the whole back buffer with the full depth range of 0 to 1.
    viewport = {0, 0, params.backBufferWidth, params.backBufferHeight, 0.0f, 1.0f};
    CreateBackBuffer();
}

void NullGfxDevice::Release()
{
    m_system->Record("Release()");
    // A later CreateDevice may have replaced the pointer, so it is cleared only if it still means
    // this device.
    if (m_system->m_device == this)
        m_system->m_device = nullptr;
    ReleaseTargets();
    // There is no reference count: one Release ends the device, and the caller's pointer is dead
    // afterwards.
    delete this;
}

Result NullGfxDevice::TestCooperativeLevel()
{
    switch (m_cooperation) {
    case Cooperation::Lost:
        return Result::DeviceLost;
    case Cooperation::NotReset:
        return Result::DeviceNotReset;
    default:
        return Result::Ok;
    }
}

// The refusals come in a fixed order and leave m_params and the targets alone: a lost device
// first, then live default pool textures, then the failures asked for through m_failResets.
// Because of that order, a call refused for one of the first two reasons does not use up a
// requested failure.
Result NullGfxDevice::Reset(PresentParams& params)
{
    m_system->Record("Reset(%ux%u, windowed %d, samples %u/%u)", params.backBufferWidth, params.backBufferHeight,
                     params.windowed, params.multiSampleType, params.multiSampleQuality);
    if (m_cooperation == Cooperation::Lost)
        return Result::DeviceLost;
    if (liveDefaultPoolTextures > 0)
        return Result::InvalidCall;
    if (m_failResets > 0) {
        --m_failResets;
        // A failed reset takes a working device out of service: TestCooperativeLevel then reports
        // DeviceNotReset and Present fails until a Reset succeeds.
        if (m_cooperation == Cooperation::Ok)
            m_cooperation = Cooperation::NotReset;
        return Result::DriverInternalError;
    }
    // Set before CreateBackBuffer, which takes no arguments and so can learn of the new parameters
    // only through the device.
    m_params = params;
    m_cooperation = Cooperation::Ok;
    // A scene left open does not survive the reset, so the next BeginScene succeeds without an
    // EndScene.
    m_inScene = false;
    ++resetCount;
    ReleaseTargets();
    CreateBackBuffer();
    return Result::Ok;
}

Result NullGfxDevice::GetDeviceCaps(DeviceCaps& out)
{
    out = m_system->caps;
    return Result::Ok;
}

const char* NullGfxDevice::GetPixelShaderProfile() const
{
    return m_system->pixelShaderProfile.c_str();
}

Result NullGfxDevice::BeginScene()
{
    m_system->Record("BeginScene()");
    // Scenes do not nest. The call has been logged by now, so a refused BeginScene still appears
    // among the calls.
    if (m_inScene)
        return Result::InvalidCall;
    m_inScene = true;
    return Result::Ok;
}

Result NullGfxDevice::EndScene()
{
    m_system->Record("EndScene()");
    if (!m_inScene)
        return Result::InvalidCall;
    m_inScene = false;
    return Result::Ok;
}

Result NullGfxDevice::Clear(u32 flags, u32 color, float z, u32 stencil)
{
    m_system->Record("Clear(%u, 0x%08X, %g, %u)", flags, color, z, stencil);
    // Only the colour part has an effect, and it is limited to the viewport; z and stencil are
    // just logged.
    if (flags & CLEAR_TARGET) {
        clearColor = color;
        FillTarget(renderTarget, viewport, color);
    }
    return Result::Ok;
}

Result NullGfxDevice::Present()
{
    m_system->Record("Present()");
    // NotReset is answered with DeviceLost as well; TestCooperativeLevel tells the two states
    // apart. presentCount therefore counts successful presents only.
    if (m_cooperation != Cooperation::Ok)
        return Result::DeviceLost;
    ++presentCount;
    return Result::Ok;
}

Result NullGfxDevice::SetViewport(const Viewport& vp)
{
    m_system->Record("SetViewport(%u, %u, %u, %u, %g, %g)", vp.x, vp.y, vp.width, vp.height, vp.minZ, vp.maxZ);
    viewport = vp;
    return Result::Ok;
}

Result NullGfxDevice::SetRenderState(u32 state, u32 value)
{
    // Logging comes before the range check, so a refused state is logged too, though it changes
    // nothing in renderStates.
    if (m_system->CountCall())
        m_system->KeepCall("SetRenderState(%u, %u)", state, value);
    if (state >= RENDER_STATE_COUNT)
        return Result::InvalidCall;
    renderStates[state] = value;
    return Result::Ok;
}

Result NullGfxDevice::SetTextureStageState(u32 stage, u32 type, u32 value)
{
    m_system->Record("SetTextureStageState(%u, %u, %u)", stage, type, value);
    if (stage >= MAX_TEXTURE_STAGES || type >= TEXTURE_STAGE_STATE_COUNT)
        return Result::InvalidCall;
    stageStates[stage][type] = value;
    return Result::Ok;
}

Result NullGfxDevice::SetSamplerState(u32 sampler, u32 type, u32 value)
{
    m_system->Record("SetSamplerState(%u, %u, %u)", sampler, type, value);
    if (sampler >= MAX_SAMPLERS || type >= SAMPLER_STATE_COUNT)
        return Result::InvalidCall;
    samplerStates[sampler][type] = value;
    return Result::Ok;
}

Result NullGfxDevice::SetTexture(u32 sampler, ITexture* texture)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetTexture(%u, %p)", sampler, static_cast<void*>(texture));
    if (sampler >= MAX_SAMPLERS)
        return Result::InvalidCall;
    textures[sampler] = texture;
    return Result::Ok;
}

Result NullGfxDevice::SetNPatchMode(float segments)
{
    m_system->Record("SetNPatchMode(%g)", segments);
    npatchSegments = segments;
    return Result::Ok;
}

Result NullGfxDevice::SetClipPlane(u32 index, const float* plane)
{
    // Checked before logging, unlike in the setters above, because the log line reads the four
    // floats of the plane.
    if (index >= MAX_CLIP_PLANES || !plane)
        return Result::InvalidCall;
    m_system->Record("SetClipPlane(%u, %g, %g, %g, %g)", index, plane[0], plane[1], plane[2], plane[3]);
    std::memcpy(clipPlanes[index], plane, sizeof(clipPlanes[index]));
    return Result::Ok;
}

// This switch and the one in DrawsFrames live in the system and are read on every call, so
// changing them affects a device that already exists.
bool NullGfxDevice::KeepsShaderConstants() const
{
    return m_system->keepShaderConstants;
}

bool NullGfxDevice::DrawsFrames() const
{
    return m_system->drawFrames;
}

Result NullGfxDevice::SetVertexShaderConstantF(u32 first, const float* data, u32 count)
{
    // The line holds the register range but not the values; those go to the register set, whose
    // result is passed on to the caller.
    if (m_system->CountCall())
        m_system->KeepCall("SetVertexShaderConstantF(%u, %u)", first, count);
    return vertexRegisters.SetFloats(first, data, count);
}

Result NullGfxDevice::SetPixelShaderConstantF(u32 first, const float* data, u32 count)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetPixelShaderConstantF(%u, %u)", first, count);
    return pixelRegisters.SetFloats(first, data, count);
}

Result NullGfxDevice::SetVertexShaderConstantI(u32 first, const i32* data, u32 count)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetVertexShaderConstantI(%u, %u)", first, count);
    return vertexRegisters.SetInts(first, data, count);
}

Result NullGfxDevice::SetPixelShaderConstantI(u32 first, const i32* data, u32 count)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetPixelShaderConstantI(%u, %u)", first, count);
    return pixelRegisters.SetInts(first, data, count);
}

Result NullGfxDevice::SetVertexShaderConstantB(u32 first, const i32* data, u32 count)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetVertexShaderConstantB(%u, %u)", first, count);
    return vertexRegisters.SetBools(first, data, count);
}

Result NullGfxDevice::SetPixelShaderConstantB(u32 first, const i32* data, u32 count)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetPixelShaderConstantB(%u, %u)", first, count);
    return pixelRegisters.SetBools(first, data, count);
}

Result NullGfxDevice::CreateVertexDeclaration(const VertexElement* elements, u32 count, IVertexDeclaration** out)
{
    m_system->Record("CreateVertexDeclaration(%u)", count);
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    // The constructor copies count elements from the pointer unchecked, so a null or overlong list
    // has to be refused here. On failure *out stays null.
    const Result checked = LayerVertexDecl::Check(elements, count);
    if (!Succeeded(checked))
        return checked;
    *out = new LayerVertexDecl(elements, count);
    return Result::Ok;
}

namespace {

// Records its locks so that tests see the byte ranges and flags the renderer asked for.
// A dynamic buffer keeps a copy of its contents only while the system keeps them.
class NullBuffer final : public LayerBuffer {
public:
    // The base is initialised before m_system, so the expression must read the parameter. Whether
    // a dynamic buffer keeps its bytes is settled here, for its whole life; changing
    // keepDynamicBuffers later affects new buffers only.
    NullBuffer(NullGfxSystem* system, BufferKind kind, u32 bytes, bool dynamic)
        : LayerBuffer(kind, bytes, dynamic, !dynamic || system->keepDynamicBuffers), m_system(system)
    {
    }

private:
    void OnLock(u32 offset, u32 size, u32 flags) override
    {
        m_system->Record("LockBuffer(%u, %u, 0x%x)", offset, size, flags);
    }
    NullGfxSystem* m_system;
};

} // namespace

Result NullGfxDevice::CreateBuffer(BufferKind kind, u32 bytes, bool dynamic, bool defaultPool, IGfxBuffer** out)
{
    m_system->Record("CreateBuffer(%s, %u, %d, %d)", kind == BufferKind::Vertex ? "vertex" : "index16", bytes, dynamic,
                     defaultPool);
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    if (bytes == 0)
        return Result::InvalidCall;
    // A countdown of failures: set to 2, the next two creations with valid arguments return
    // OutOfVideoMemory and the third succeeds. Calls refused above do not count against it.
    if (failBufferCreations > 0) {
        --failBufferCreations;
        return Result::OutOfVideoMemory;
    }
    *out = new NullBuffer(m_system, kind, bytes, dynamic);
    m_limits.known = false; // the new buffer may sit where a bound one was released
    return Result::Ok;
}

Result NullGfxDevice::SetIndices(IGfxBuffer* buffer)
{
    // The size is asked for only if the line is kept, which saves the virtual call otherwise.
    if (m_system->CountCall())
        m_system->KeepCall("SetIndices(%u)", buffer ? buffer->GetSize() : 0);
    indices = buffer;
    return Result::Ok;
}

Result NullGfxDevice::SetStreamSource(u32 stream, IGfxBuffer* buffer, u32 offset, u32 stride)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetStreamSource(%u, %u, %u)", stream, offset, stride);
    if (stream >= 5)
        return Result::InvalidCall;
    streams[stream] = {buffer, offset, stride};
    return Result::Ok;
}

Result NullGfxDevice::SetVertexDeclaration(IVertexDeclaration* decl)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetVertexDeclaration(%u)", decl ? decl->GetElementCount() : 0);
    vertexDecl = decl;
    m_endsDecl = decl;
    // Worked out again even if the pointer is the same as before, since a new declaration may sit
    // at the address of a freed one.
    GetStreamEnds(decl, m_streamEnds);
    return Result::Ok;
}

const u32* NullGfxDevice::StreamEnds()
{
    // Compares addresses only. Code that sets vertexDecl directly is noticed when the pointer
    // differs from the one the ends were computed for.
    if (vertexDecl != m_endsDecl) { // the member was set without the call
        m_endsDecl = vertexDecl;
        GetStreamEnds(vertexDecl, m_streamEnds);
    }
    return m_streamEnds;
}

Result NullGfxDevice::EvictManagedResources()
{
    m_system->Record("EvictManagedResources()");
    return Result::Ok;
}

namespace {

Result CreateNullShader(ShaderStage stage, const u32* words, u32 count, IShader** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    // Nothing runs the shader here: the words are checked and their constant table kept,
    // no GLSL is written.
    ShaderReflection reflection;
    std::string errors;
    // Bad words are reported here, at creation, with the reason in the log; the caller gets
    // InvalidData and a null shader.
    if (ShaderCompiler::Reflect(words, count, stage, reflection, errors) != Result::Ok) {
        ZEL_LOG_ERROR("NullGfxDevice::CreateShader: %s", errors.c_str());
        return Result::InvalidData;
    }
    *out = new LayerShader(stage, std::string(), std::move(reflection));
    return Result::Ok;
}

} // namespace

Result NullGfxDevice::CreateVertexShader(const u32* words, u32 count, IShader** out)
{
    m_system->Record("CreateVertexShader(%u)", count);
    return CreateNullShader(ShaderStage::Vertex, words, count, out);
}

Result NullGfxDevice::CreatePixelShader(const u32* words, u32 count, IShader** out)
{
    m_system->Record("CreatePixelShader(%u)", count);
    return CreateNullShader(ShaderStage::Pixel, words, count, out);
}

Result NullGfxDevice::SetVertexShader(IShader* shader)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetVertexShader(%s)", shader ? "shader" : "null");
    // Null is allowed and unbinds the shader. One of the wrong stage is refused and leaves the
    // bound shader in place.
    if (shader && shader->GetStage() != ShaderStage::Vertex)
        return Result::InvalidCall;
    vertexShader = shader;
    return Result::Ok;
}

Result NullGfxDevice::SetPixelShader(IShader* shader)
{
    if (m_system->CountCall())
        m_system->KeepCall("SetPixelShader(%s)", shader ? "shader" : "null");
    if (shader && shader->GetStage() != ShaderStage::Pixel)
        return Result::InvalidCall;
    pixelShader = shader;
    return Result::Ok;
}

void NullGfxDevice::SetGammaRamp(const GammaRamp& ramp, bool calibrate)
{
    m_system->Record("SetGammaRamp(%d)", calibrate);
    gamma = ramp;
    gammaSet = true;
}

Result NullGfxDevice::SetCursorProperties(u32 hotX, u32 hotY, ISurface* image)
{
    // The null check precedes the log line because that line needs the image's size; a refused
    // call leaves no trace in the log.
    if (!image)
        return Result::InvalidCall;
    const SurfaceDesc desc = image->GetDesc();
    m_system->Record("SetCursorProperties(%u, %u, %ux%u)", hotX, hotY, desc.width, desc.height);
    cursorImageSet = true;
    return Result::Ok;
}

void NullGfxDevice::SetCursorPosition(i32 x, i32 y, u32 flags)
{
    m_system->Record("SetCursorPosition(%d, %d, %u)", x, y, flags);
    cursorX = x;
    cursorY = y;
}

bool NullGfxDevice::ShowCursor(bool show)
{
    m_system->Record("ShowCursor(%d)", show);
    // The caller gets the visibility from before the call, so it can put it back later.
    const bool was = cursorVisible;
    cursorVisible = show;
    return was;
}

void NullGfxDevice::GetClientSize(u32& width, u32& height)
{
    // The size comes from the system's fields, not from m_window, so it can be changed without a
    // real window.
    width = m_system->clientWidth;
    height = m_system->clientHeight;
}

void NullGfxDevice::BeginEvent(u32 color, const char* name)
{
    // A null name is logged as an empty one, since passing null for %s is undefined.
    if (m_system->CountCall())
        m_system->KeepCall("BeginEvent(0x%06X, %s)", color, name ? name : "");
}

void NullGfxDevice::EndEvent()
{
    if (m_system->CountCall())
        m_system->KeepCall("EndEvent()");
}

} // namespace zel::gfx
