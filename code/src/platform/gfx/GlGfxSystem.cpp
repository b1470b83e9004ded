// Adapter queries of the OpenGL backend. The answers come from a probe context made
// once at start-up: formats that OpenGL 4.5 core renders to, the sample counts it
// offers, its limits, and an adapter identity made from GL_VENDOR, GL_RENDERER and
// GL_VERSION.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kernel/Log.h"
#include "platform/gfx/GlGfx.h"

namespace zel::gfx {

// Context attributes of every context the backend makes.
void SetGlContextAttributes(bool robust)
{
    // SDL keeps these attributes globally and uses them for the next window and context, so this
    // has to run before both are made. The reset clears what an earlier call set; without it, the
    // robust flags would carry over into a call with robust false.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The back buffer is a frame buffer of the layer's own; the window needs colour only.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    // With these two, a graphics reset loses the context and can be reported to the program,
    // instead of passing unnoticed.
    if (robust) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    }
}

namespace {

// Makes a hidden 16 by 16 window and a context, reads the limits and destroys both again. On
// failure it returns false with out untouched and nothing left open. Creating the context also
// makes it current, which the GL queries below rely on.
bool ProbeLimits(GlLimits& out)
{
    SetGlContextAttributes(false);
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        ZEL_LOG_ERROR("GlGfxSystem::Create: no window for OpenGL: %s", SDL_GetError());
        return false;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        ZEL_LOG_ERROR("GlGfxSystem::Create: no OpenGL 4.5 core context: %s", SDL_GetError());
        SDL_DestroyWindow(window);
        return false;
    }
    // The strings are copied because they must outlive the context. A null answer becomes an empty
    // string, since std::string cannot be built from null.
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return std::string(s ? reinterpret_cast<const char*>(s) : "");
    };
    out.vendor = text(GL_VENDOR);
    out.renderer = text(GL_RENDERER);
    out.version = text(GL_VERSION);
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    out.maxTextureSize = static_cast<u32>(value);
    glGetIntegerv(GL_MAX_CLIP_DISTANCES, &value);
    out.maxClipDistances = static_cast<u32>(value);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &value);
    out.maxVertexAttribs = static_cast<u32>(value);
    // Without either extension the query below would be a GL error, and maxAnisotropy keeps the
    // value GlLimits starts with.
    if (epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
        GLfloat aniso = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
        // UsableAnisotropy may lower the driver's value; the message below is logged only when it
        // did.
        out.maxAnisotropy = UsableAnisotropy(out.renderer, static_cast<u32>(aniso));
        if (out.maxAnisotropy < static_cast<u32>(aniso))
            ZEL_LOG_INFO("OpenGL: %s filters anisotropically at a cost without bound on stretched "
                         "textures; anisotropic filtering is off",
                         out.renderer.c_str());
    }
    GLfloat pointSizes[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
    // The range is given as smallest, then largest size; only the upper end is kept.
    out.maxPointSize = pointSizes[1];
    // A sample count counts when both the colour and the depth buffer offer it.
    auto samplesOf = [](GLenum internalFormat) {
        GLint count = 0;
        glGetInternalformativ(GL_RENDERBUFFER, internalFormat, GL_NUM_SAMPLE_COUNTS, 1, &count);
        // The count is asked for first, so that the vector is exactly large enough. A count of
        // zero gives an empty list and skips the second query.
        std::vector<GLint> samples(static_cast<size_t>(std::max(count, 0)));
        if (count > 0)
            glGetInternalformativ(GL_RENDERBUFFER, internalFormat, GL_SAMPLES, count, samples.data());
        return samples;
    };
    const std::vector<GLint> color = samplesOf(GL_RGBA8);
    const std::vector<GLint> depth = samplesOf(GL_DEPTH24_STENCIL8);
    // Keeps the colour buffer's order. If colour offers 8, 4, 2 and depth offers 4, 2, the result
    // is 4, 2. CheckDeviceMultiSampleType later accepts just the counts in this list, besides type
    // 0.
    for (GLint s : color)
        if (std::find(depth.begin(), depth.end(), s) != depth.end())
            out.sampleCounts.push_back(static_cast<u32>(s));
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return true;
}

// Used for the answers of the Check methods below.
bool IsDepthFormat(Format f)
{
    return f == Format::D24S8 || f == Format::D24X8 || f == Format::D16 || f == Format::D32;
}

// The formats accepted for the adapter and for the back buffer; both are 32 bits per pixel.
bool IsDisplayFormat(Format f)
{
    return f == Format::X8R8G8B8 || f == Format::A8R8G8B8;
}

// Colour formats OpenGL 4.5 core must render to.
bool IsRenderTargetFormat(Format f)
{
    switch (f) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::R5G6B5:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::A2R10G10B10:
    case Format::G16R16:
    case Format::A16B16G16R16:
    case Format::R16F:
    case Format::G16R16F:
    case Format::A16B16G16R16F:
    case Format::R32F:
    case Format::G32R32F:
    case Format::A32B32G32R32F:
    case Format::A8:
        return true;
    default:
        return false;
    }
}

// Whatever can be rendered to can also be sampled, so this adds only the formats that are for
// sampling alone and passes the rest on to IsRenderTargetFormat.
bool IsTextureFormat(Format f)
{
    switch (f) {
    case Format::DXT1:
    case Format::DXT3:
    case Format::DXT5:
    case Format::L8:
    case Format::A8L8:
    case Format::V8U8:
    case Format::X1R5G5B5:
    case Format::X4R4G4B4:
        return true;
    default:
        return IsRenderTargetFormat(f);
    }
}

// The first four numbers of the last dotted number in the text: "4.5 (Core Profile)
// Mesa 22.3.6" gives 22, 3, 6, 0.
void ParseDriverVersion(const std::string& text, u16 parts[4])
{
    std::string last;
    size_t pos = 0;
    while (pos < text.size()) {
        // Without a further space, find gives npos, which min turns into the text's length, so the
        // last word is taken whole. Stepping to end + 1 then ends the loop.
        const size_t end = std::min(text.find(' ', pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        // A word counts when it starts with a digit and contains a dot; later ones replace earlier
        // ones. In "4.5 (Core Profile) Mesa 22.3.6" first 4.5 and then 22.3.6 qualifies, so the
        // driver's number wins over the OpenGL version.
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
            word.find('.') != std::string::npos)
            last = word;
        pos = end + 1;
    }
    // Parts that the text does not give stay 0, and all four do when no word qualified.
    for (int k = 0; k < 4; ++k)
        parts[k] = 0;
    const char* p = last.c_str();
    for (int k = 0; k < 4 && std::isdigit(static_cast<unsigned char>(*p)); ++k) {
        u32 value = 0;
        // The value is held at 0xFFFF after each digit. This makes it fit a u16 and also keeps the
        // multiplication by ten from overflowing, however many digits follow.
        while (std::isdigit(static_cast<unsigned char>(*p)))
            value = std::min<u32>(value * 10 + static_cast<u32>(*p++ - '0'), 0xFFFF);
        parts[k] = static_cast<u16>(value);
        // Anything but a dot ends the number, so "22.3.6-rc1" still gives 22, 3, 6, 0.
        if (*p != '.')
            break;
        ++p;
    }
}

// Compares without regard to case by lowering copies of both strings. The characters pass through
// unsigned char because tolower is undefined for negative values.
bool Contains(const std::string& text, const char* word)
{
    std::string a = text, b = word;
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::tolower(c); });
    return a.find(b) != std::string::npos;
}

} // namespace

// Returns at least 1, which means no anisotropic filtering. A renderer name containing "llvmpipe"
// gets 1 whatever it reports: 16 becomes 1 there, while another renderer keeps its 16 and a
// reported 0 becomes 1.
u32 UsableAnisotropy(std::string_view renderer, u32 reported)
{
    if (renderer.find("llvmpipe") != std::string_view::npos)
        return 1;
    return std::max<u32>(reported, 1);
}

// Starts SDL's video part and hands it over to the GlGfxSystem, whose destructor shuts it down. If
// the probe fails there is no such object, so the shutdown has to happen here. Returns null on
// either failure, after logging.
std::unique_ptr<IGfxSystem> CreateGlSystem()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        ZEL_LOG_ERROR("GlGfxSystem::Create: no video driver: %s", SDL_GetError());
        return nullptr;
    }
    GlLimits limits;
    if (!ProbeLimits(limits)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<GlGfxSystem>(limits);
}

u32 GetWindowCreationFlags()
{
    // The window's surface is chosen when it is made: it must be made with the same
    // attributes as the context created on it later, or making the context current fails.
    SetGlContextAttributes(false);
    return SDL_WINDOW_OPENGL;
}

GlGfxSystem::GlGfxSystem(const GlLimits& limits) : m_limits(limits) {}

GlGfxSystem::~GlGfxSystem()
{
    // Balances the SDL_InitSubSystem call in CreateGlSystem. SDL counts these calls, so a system
    // built in another way would take the video part from someone else.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Reports the desktop mode of display 0. Depths other than 16 bits are all given as X8R8G8B8,
// whatever SDL calls the pixel format.
Result GlGfxSystem::GetAdapterDisplayMode(DisplayMode& out)
{
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return Result::NotAvailable;
    out = {static_cast<u32>(mode.w), static_cast<u32>(mode.h), static_cast<u32>(mode.refresh_rate),
           SDL_BITSPERPIXEL(mode.format) == 16 ? Format::R5G6B5 : Format::X8R8G8B8};
    return Result::Ok;
}

std::vector<DisplayMode> GlGfxSystem::ListModes(Format format)
{
    std::vector<DisplayMode> modes;
    // SDL's modes are matched by depth only, 16 bits or not. The entries returned carry the format
    // that the caller asked for, not the one SDL reported.
    const bool want16 = format == Format::R5G6B5 || format == Format::X1R5G5B5 || format == Format::A1R5G5B5;
    // On failure this is negative, so the loop does not run and the fallback below applies.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        // Some drivers (the offscreen one) list an empty mode.
        if (SDL_GetDisplayMode(0, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
            continue;
        const bool is16 = SDL_BITSPERPIXEL(mode.format) == 16;
        if (is16 != want16)
            continue;
        modes.push_back({static_cast<u32>(mode.w), static_cast<u32>(mode.h), static_cast<u32>(mode.refresh_rate),
                         format});
    }
    // Without a list of its own the display offers at least the desktop's mode.
    DisplayMode desktop;
    // The fallback serves only the 32-bit display formats. Asking for R5G6B5 on a display without
    // 16-bit modes gives an empty list.
    if (modes.empty() && IsDisplayFormat(format) && GetAdapterDisplayMode(desktop) == Result::Ok) {
        desktop.format = format;
        modes.push_back(desktop);
    }
    return modes;
}

// The list is built anew on each call, here and in EnumAdapterModes. An index below the count can
// therefore still fail if the display's modes changed between the calls.
u32 GlGfxSystem::GetAdapterModeCount(Format format)
{
    return static_cast<u32>(ListModes(format).size());
}

Result GlGfxSystem::EnumAdapterModes(Format format, u32 index, DisplayMode& out)
{
    // out is written only for a valid index.
    const std::vector<DisplayMode> modes = ListModes(format);
    if (index >= modes.size())
        return Result::InvalidCall;
    out = modes[index];
    return Result::Ok;
}

// Windowed and full-screen devices get the same answer.
Result GlGfxSystem::CheckDeviceType(Format adapterFormat, Format backBufferFormat, bool windowed)
{
    return IsDisplayFormat(adapterFormat) && IsDisplayFormat(backBufferFormat) ? Result::Ok : Result::NotAvailable;
}

Result GlGfxSystem::CheckDeviceFormat(Format adapterFormat, Usage usage, ResourceType type, Format format)
{
    if (!IsDisplayFormat(adapterFormat))
        return Result::NotAvailable;
    // Usages other than depth-stencil and render target are treated as plain sampling. The
    // resource type plays no part in the answer.
    switch (usage) {
    case Usage::DepthStencil:
        return IsDepthFormat(format) ? Result::Ok : Result::NotAvailable;
    case Usage::RenderTarget:
        return IsRenderTargetFormat(format) ? Result::Ok : Result::NotAvailable;
    default:
        return IsTextureFormat(format) ? Result::Ok : Result::NotAvailable;
    }
}

// Type is a sample count, with 0 meaning no multisampling. Supported counts have exactly one
// quality level.
Result GlGfxSystem::CheckDeviceMultiSampleType(Format surfaceFormat, bool windowed, u32 type, u32* qualityLevels)
{
    u32 levels = 0;
    if (IsRenderTargetFormat(surfaceFormat) || IsDepthFormat(surfaceFormat)) {
        if (type == 0)
            levels = 1;
        else if (std::find(m_limits.sampleCounts.begin(), m_limits.sampleCounts.end(), type) !=
                 m_limits.sampleCounts.end())
            levels = 1;
    }
    // Written on failure too, as 0, so a caller may rely on the number as well as on the result.
    // The pointer may be null.
    if (qualityLevels)
        *qualityLevels = levels;
    return levels > 0 ? Result::Ok : Result::NotAvailable;
}

// Any depth format goes with any render target format; the adapter format is not looked at.
Result GlGfxSystem::CheckDepthStencilMatch(Format adapterFormat, Format renderTargetFormat, Format depthFormat)
{
    return IsDepthFormat(depthFormat) && IsRenderTargetFormat(renderTargetFormat) ? Result::Ok : Result::NotAvailable;
}

// Works from the limits alone and makes no GL call, so no context is needed. Only clip planes,
// anisotropy, texture size, point size and stream count come from the probe; the rest is the same
// for every driver.
void GlGfxSystem::FillCaps(const GlLimits& limits, DeviceCaps& out)
{
    // Starts from a fresh DeviceCaps, so nothing the caller had in out survives and fields not set
    // below have their defaults.
    out = DeviceCaps();
    // The layer compiles shader model 3 sources.
    out.vertexShaderVersion = 0x300;
    out.pixelShaderVersion = 0x300;
    out.maxVertexShaderConst = SHADER_FLOAT_REGISTERS;
    // Held to the layer's own maximum as well, since a driver may offer more clip distances than
    // MAX_CLIP_PLANES.
    out.maxUserClipPlanes = std::min<u32>(limits.maxClipDistances, MAX_CLIP_PLANES);
    out.maxAnisotropy = limits.maxAnisotropy;
    out.maxTextureWidth = out.maxTextureHeight = limits.maxTextureSize;
    out.guardBandLeft = out.guardBandTop = -32768.0f;
    out.guardBandRight = out.guardBandBottom = 32767.0f;
    out.maxTextureBlendStages = MAX_TEXTURE_STAGES;
    out.maxSimultaneousTextures = MAX_TEXTURE_STAGES;
    out.maxActiveLights = 0; // no fixed-function lighting
    out.maxPointSize = limits.maxPointSize;
    out.maxPrimitiveCount = 0x7FFFFFFF;
    // DrawPrimitive casts its start vertex to GLint, and this is the largest value that the cast
    // keeps positive.
    out.maxVertexIndex = 0x7FFFFFFF;
    // OpenGL 4.5 promises at least 16 vertex attributes, so on a conforming driver this gives 16.
    out.maxStreams = std::min<u32>(limits.maxVertexAttribs, 16);
    out.maxStreamStride = 2048;
    out.alphaCompareCaps = 0xFF;
    out.hwTransformAndLight = true;
    out.pureDevice = true;
    out.hwRasterization = true;
    out.colorCursor = true;
    out.nonPow2Conditional = true;
    out.twoSidedStencil = true;
    out.cubeMap = out.volumeMap = out.projectedTextures = true;
    out.addressWrap = out.addressClamp = out.addressBorder = true;
    out.depthBias = out.slopeScaleDepthBias = true;
    out.fullScreenGamma = true;
    out.colorWriteEnable = out.maskZ = out.blendOp = true;
    out.clipTransformedVertices = true;
    out.dotProduct3 = out.lerp = true;
}

// Works from the probed strings alone and gives the same answer for the same driver. The
// fixed-size text fields are filled with snprintf, which cuts long names and always ends them with
// a zero.
void GlGfxSystem::FillIdentifier(const GlLimits& limits, AdapterIdentifier& out)
{
    out = AdapterIdentifier();
    std::snprintf(out.description, sizeof(out.description), "%s", limits.renderer.c_str());
    std::snprintf(out.driver, sizeof(out.driver), "%s", limits.version.c_str());
    const std::string both = limits.vendor + " " + limits.renderer;
    // Vendor and renderer are searched together because the name may stand in only one of them.
    // The test says "ati technologies" in full since "ati" alone also occurs in "corporation", and
    // would match other makers. When nothing matches, vendorId keeps its default.
    if (Contains(both, "nvidia"))
        out.vendorId = 0x10DE;
    else if (Contains(both, "ati technologies") || Contains(both, "amd") || Contains(both, "radeon"))
        out.vendorId = 0x1002;
    else if (Contains(both, "intel"))
        out.vendorId = 0x8086;
    // The device id: a 16-bit hash of the renderer name, the same on every run.
    u32 hash = 2166136261u;
    // FNV-1a, which takes each byte in by exclusive or and then multiplies; the unsigned
    // arithmetic wraps round by design.
    for (unsigned char c : limits.renderer)
        hash = (hash ^ c) * 16777619u;
    // Folds the upper half into the lower, so all 32 bits have a part in the 16 that are kept:
    // 0x12345678 gives 0x5678 ^ 0x1234 = 0x444C.
    out.deviceId = (hash ^ (hash >> 16)) & 0xFFFF;
    u16 parts[4];
    ParseDriverVersion(limits.version, parts);
    out.driverProduct = parts[0];
    out.driverVersion = parts[1];
    out.driverSubVersion = parts[2];
    out.driverBuild = parts[3];
}

Result GlGfxSystem::GetDeviceCaps(DeviceCaps& out)
{
    FillCaps(m_limits, out);
    return Result::Ok;
}

Result GlGfxSystem::GetAdapterIdentifier(AdapterIdentifier& out)
{
    FillIdentifier(m_limits, out);
    return Result::Ok;
}

// Makes the device on the caller's window, or on a hidden one of its own if the handle is empty.
// The caller owns the reference in *out, which is null after any failure past the first check.
Result GlGfxSystem::CreateDevice(const WindowHandle& window, u32 createFlags, PresentParams& params,
                                 IGfxDevice** out)
{
    if (!out)
        return Result::InvalidCall;
    *out = nullptr;
    WindowHandle target = window;
    const bool own = target.IsEmpty();
    if (own) {
        target.window = SDL_CreateWindow("Brakmor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                         static_cast<int>(std::max(params.backBufferWidth, 1u)),
                                         static_cast<int>(std::max(params.backBufferHeight, 1u)),
                                         SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!target.window) {
            ZEL_LOG_ERROR("GlGfxSystem::CreateDevice: no window: %s", SDL_GetError());
            return Result::NotAvailable;
        }
    }
    // The last argument tells the device whether the window was made here or belongs to the
    // caller.
    GlGfxDevice* device = new GlGfxDevice(this, target, own);
    const Result r = device->Create(params);
    if (r != Result::Ok) {
        // Creation is in two steps, so a device that failed to set up already exists and is given
        // up through its reference count. The result of Create goes to the caller unchanged.
        device->Release();
        return r;
    }
    *out = device;
    return Result::Ok;
}

} // namespace zel::gfx
