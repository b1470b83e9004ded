// The graphics layer's own types: result codes, surface formats, render-state numbers,
// presentation parameters, capabilities and the adapter identity. The renderer speaks to
// the device only in these terms; the backends (null and OpenGL) translate them.
//
// Numbers that the renderer's data and rules depend on keep the values the renderer
// expects: render-state numbers 0..209, texture-stage states 0..32, sampler states 0..13,
// format codes (also stored in texture records), blend factors from 1 (zero) to 11,
// comparisons from 1 (never) to 8 (always), stencil operations from 1 (keep) to 8.
#pragma once

#include "kernel/Types.h"

struct SDL_Window;

namespace zel::gfx {

// Result of every device call. Ok is success; the rest name what went wrong.
enum class Result : i32 {
    Ok = 0,
    OutOfMemory,
    OutOfVideoMemory,
    DriverInternalError,
    DeviceLost,
    DeviceNotReset,
    NotAvailable,
    InvalidCall,
    InvalidMesh,
    InvalidData,
};

inline bool Succeeded(Result r)
{
    return r == Result::Ok;
}

constexpr u32 MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<u32>(static_cast<u8>(a)) | (static_cast<u32>(static_cast<u8>(b)) << 8) |
           (static_cast<u32>(static_cast<u8>(c)) << 16) | (static_cast<u32>(static_cast<u8>(d)) << 24);
}

// Surface and texture formats by their stored codes.
enum class Format : u32 {
    Unknown = 0,
    R8G8B8 = 20,
    A8R8G8B8 = 21,
    X8R8G8B8 = 22,
    R5G6B5 = 23,
    X1R5G5B5 = 24,
    A1R5G5B5 = 25,
    A4R4G4B4 = 26,
    R3G3B2 = 27,
    A8 = 28,
    A8R3G3B2 = 29,
    X4R4G4B4 = 30,
    A2B10G10R10 = 31,
    A8B8G8R8 = 32,
    X8B8G8R8 = 33,
    G16R16 = 34,
    A2R10G10B10 = 35,
    A16B16G16R16 = 36,
    A8P8 = 40,
    P8 = 41,
    L8 = 50,
    A8L8 = 51,
    A4L4 = 52,
    V8U8 = 60,
    L6V5U5 = 61,
    X8L8V8U8 = 62,
    Q8W8V8U8 = 63,
    V16U16 = 64,
    D16_LOCKABLE = 70,
    D32 = 71,
    D15S1 = 73,
    D24S8 = 75,
    D24X8 = 77,
    D24X4S4 = 79,
    D16 = 80,
    VERTEXDATA = 100,
    INDEX16 = 101,
    INDEX32 = 102,
    R16F = 111,
    G16R16F = 112,
    A16B16G16R16F = 113,
    R32F = 114,
    G32R32F = 115,
    A32B32G32R32F = 116,
    DXT1 = MakeFourCC('D', 'X', 'T', '1'),
    DXT2 = MakeFourCC('D', 'X', 'T', '2'),
    DXT3 = MakeFourCC('D', 'X', 'T', '3'),
    DXT4 = MakeFourCC('D', 'X', 'T', '4'),
    DXT5 = MakeFourCC('D', 'X', 'T', '5'),
    YUY2 = MakeFourCC('Y', 'U', 'Y', '2'),
    UYVY = MakeFourCC('U', 'Y', 'V', 'Y'),
    INST = MakeFourCC('I', 'N', 'S', 'T'), // asks whether geometry instancing is offered
};

// The format's name without prefix ("A8R8G8B8", "DXT5"), "unknown" for other codes.
const char* GetFormatName(Format format);

enum class Usage : u32 {
    None = 0,
    RenderTarget = 1,
    DepthStencil = 2,
};

enum class ResourceType : u32 {
    Surface = 1,
    Volume = 2,
    Texture = 3,
    VolumeTexture = 4,
    CubeTexture = 5,
    VertexBuffer = 6,
    IndexBuffer = 7,
};

enum class PresentInterval : u32 {
    Default = 0,
    One = 1,
    Immediate = 0x80000000u,
};

// What a window-handle wrapper carries: the window the device presents into. An empty
// handle asks the OpenGL backend for a hidden window of its own (tests, tools).
struct WindowHandle {
    SDL_Window* window = nullptr;
    bool IsEmpty() const { return window == nullptr; }
};

struct DisplayMode {
    u32 width = 0;
    u32 height = 0;
    u32 refreshRate = 0;
    Format format = Format::Unknown;
};

struct PresentParams {
    u32 backBufferWidth = 0;
    u32 backBufferHeight = 0;
    Format backBufferFormat = Format::Unknown;
    u32 backBufferCount = 1;
    u32 multiSampleType = 0; // samples; 0 none
    u32 multiSampleQuality = 0;
    u32 swapEffect = 1; // discard
    WindowHandle deviceWindow;
    bool windowed = true;
    bool enableAutoDepthStencil = true;
    Format autoDepthStencilFormat = Format::Unknown;
    u32 flags = 0;
    u32 fullScreenRefreshRate = 0;
    PresentInterval presentationInterval = PresentInterval::Immediate;
};

// Device behaviour flags at creation.
enum CreateFlags : u32 {
    CREATE_FPU_PRESERVE = 0x02,
    CREATE_PUREDEVICE = 0x10,
    CREATE_SOFTWARE_VERTEXPROCESSING = 0x20,
    CREATE_HARDWARE_VERTEXPROCESSING = 0x40,
};

// Clear flags.
enum ClearFlags : u32 {
    CLEAR_TARGET = 1,
    CLEAR_ZBUFFER = 2,
    CLEAR_STENCIL = 4,
};

struct Viewport {
    u32 x = 0;
    u32 y = 0;
    u32 width = 0;
    u32 height = 0;
    float minZ = 0.0f;
    float maxZ = 1.0f;
};

// 256 entries per channel, 0..65535.
struct GammaRamp {
    u16 red[256] = {};
    u16 green[256] = {};
    u16 blue[256] = {};
};

// Shader versions are (major << 8) | minor: 0x300 for 3.0.
struct DeviceCaps {
    u32 vertexShaderVersion = 0;
    u32 pixelShaderVersion = 0;
    u32 maxVertexShaderConst = 0;
    u32 maxUserClipPlanes = 0;
    u32 maxAnisotropy = 0;
    u32 maxTextureWidth = 0;
    u32 maxTextureHeight = 0;
    float guardBandLeft = 0.0f;
    float guardBandTop = 0.0f;
    float guardBandRight = 0.0f;
    float guardBandBottom = 0.0f;
    u32 maxTextureBlendStages = 0;
    u32 maxSimultaneousTextures = 0;
    u32 maxActiveLights = 0;
    float maxPointSize = 0.0f;
    u32 maxPrimitiveCount = 0;
    u32 maxVertexIndex = 0;
    u32 maxStreams = 0;
    u32 maxStreamStride = 0;
    u32 maxVertexBlendMatrices = 0;
    u32 maxVertexBlendMatrixIndex = 0;
    float maxNpatchTessellationLevel = 0.0f;
    u32 alphaCompareCaps = 0; // bit (1 << (comparison - 1)) per comparison offered
    bool hwTransformAndLight = false;
    bool pureDevice = false;
    bool hwRasterization = false;
    bool colorCursor = false;
    bool nonPow2Conditional = false;
    bool twoSidedStencil = false;
    bool cubeMap = false;
    bool volumeMap = false;
    bool projectedTextures = false;
    bool addressWrap = false;
    bool addressClamp = false;
    bool addressBorder = false;
    bool depthBias = false;
    bool slopeScaleDepthBias = false;
    bool fullScreenGamma = false;
    bool colorWriteEnable = false;
    bool maskZ = false;
    bool blendOp = false;
    bool clipPlaneScaledPoints = false;
    bool clipTransformedVertices = false;
    bool textureArgTemp = false;
    bool directionalLights = false;
    bool localViewer = false;
    bool positionalLights = false;
    bool texGen = false;
    bool tweening = false;
    bool dotProduct3 = false;
    bool lerp = false;
};

struct AdapterIdentifier {
    char description[512] = {};
    char driver[512] = {};
    u32 vendorId = 0;
    u32 deviceId = 0;
    u32 subSysId = 0;
    u32 revision = 0;
    // Driver version: product, version, subversion, build.
    u16 driverProduct = 0;
    u16 driverVersion = 0;
    u16 driverSubVersion = 0;
    u16 driverBuild = 0;
    u32 whqlLevel = 0;
};

// Comparisons, blend factors, stencil operations, cull and fill modes by their numbers.
enum Compare : u32 {
    CMP_NEVER = 1,
    CMP_LESS = 2,
    CMP_EQUAL = 3,
    CMP_LESSEQUAL = 4,
    CMP_GREATER = 5,
    CMP_NOTEQUAL = 6,
    CMP_GREATEREQUAL = 7,
    CMP_ALWAYS = 8,
};

enum Blend : u32 {
    BLEND_ZERO = 1,
    BLEND_ONE = 2,
    BLEND_SRCCOLOR = 3,
    BLEND_INVSRCCOLOR = 4,
    BLEND_SRCALPHA = 5,
    BLEND_INVSRCALPHA = 6,
    BLEND_DESTALPHA = 7,
    BLEND_INVDESTALPHA = 8,
    BLEND_DESTCOLOR = 9,
    BLEND_INVDESTCOLOR = 10,
    BLEND_SRCALPHASAT = 11,
    BLEND_BLENDFACTOR = 14,
    BLEND_INVBLENDFACTOR = 15,
};

enum BlendOp : u32 {
    BLENDOP_ADD = 1,
    BLENDOP_SUBTRACT = 2,
    BLENDOP_REVSUBTRACT = 3,
    BLENDOP_MIN = 4,
    BLENDOP_MAX = 5,
};

enum StencilOp : u32 {
    STENCILOP_KEEP = 1,
    STENCILOP_ZERO = 2,
    STENCILOP_REPLACE = 3,
    STENCILOP_INCRSAT = 4,
    STENCILOP_DECRSAT = 5,
    STENCILOP_INVERT = 6,
    STENCILOP_INCR = 7,
    STENCILOP_DECR = 8,
};

enum Cull : u32 {
    CULL_NONE = 1,
    CULL_CW = 2,
    CULL_CCW = 3,
};

enum Fill : u32 {
    FILL_POINT = 1,
    FILL_WIREFRAME = 2,
    FILL_SOLID = 3,
};

// Render-state numbers (0..209).
enum RenderState : u32 {
    RS_ZENABLE = 7,
    RS_FILLMODE = 8,
    RS_SHADEMODE = 9,
    RS_ZWRITEENABLE = 14,
    RS_ALPHATESTENABLE = 15,
    RS_LASTPIXEL = 16,
    RS_SRCBLEND = 19,
    RS_DESTBLEND = 20,
    RS_CULLMODE = 22,
    RS_ZFUNC = 23,
    RS_ALPHAREF = 24,
    RS_ALPHAFUNC = 25,
    RS_DITHERENABLE = 26,
    RS_ALPHABLENDENABLE = 27,
    RS_FOGENABLE = 28,
    RS_SPECULARENABLE = 29,
    RS_FOGCOLOR = 34,
    RS_FOGTABLEMODE = 35,
    RS_FOGSTART = 36,
    RS_FOGEND = 37,
    RS_FOGDENSITY = 38,
    RS_RANGEFOGENABLE = 48,
    RS_STENCILENABLE = 52,
    RS_STENCILFAIL = 53,
    RS_STENCILZFAIL = 54,
    RS_STENCILPASS = 55,
    RS_STENCILFUNC = 56,
    RS_STENCILREF = 57,
    RS_STENCILMASK = 58,
    RS_STENCILWRITEMASK = 59,
    RS_TEXTUREFACTOR = 60,
    RS_WRAP0 = 128,
    RS_CLIPPING = 136,
    RS_LIGHTING = 137,
    RS_AMBIENT = 139,
    RS_FOGVERTEXMODE = 140,
    RS_COLORVERTEX = 141,
    RS_LOCALVIEWER = 142,
    RS_NORMALIZENORMALS = 143,
    RS_DIFFUSEMATERIALSOURCE = 145,
    RS_SPECULARMATERIALSOURCE = 146,
    RS_AMBIENTMATERIALSOURCE = 147,
    RS_EMISSIVEMATERIALSOURCE = 148,
    RS_VERTEXBLEND = 151,
    RS_CLIPPLANEENABLE = 152,
    RS_POINTSIZE = 154,
    RS_POINTSIZE_MIN = 155,
    RS_POINTSPRITEENABLE = 156,
    RS_POINTSCALEENABLE = 157,
    RS_POINTSCALE_A = 158,
    RS_POINTSCALE_B = 159,
    RS_POINTSCALE_C = 160,
    RS_MULTISAMPLEANTIALIAS = 161,
    RS_MULTISAMPLEMASK = 162,
    RS_PATCHEDGESTYLE = 163,
    RS_DEBUGMONITORTOKEN = 165,
    RS_POINTSIZE_MAX = 166,
    RS_INDEXEDVERTEXBLENDENABLE = 167,
    RS_COLORWRITEENABLE = 168,
    RS_TWEENFACTOR = 170,
    RS_BLENDOP = 171,
    RS_POSITIONDEGREE = 172,
    RS_NORMALDEGREE = 173,
    RS_SCISSORTESTENABLE = 174,
    RS_SLOPESCALEDEPTHBIAS = 175,
    RS_ANTIALIASEDLINEENABLE = 176,
    RS_MINTESSELLATIONLEVEL = 178,
    RS_MAXTESSELLATIONLEVEL = 179,
    RS_ADAPTIVETESS_X = 180,
    RS_ADAPTIVETESS_Y = 181,
    RS_ADAPTIVETESS_Z = 182,
    RS_ADAPTIVETESS_W = 183,
    RS_TWOSIDEDSTENCILMODE = 185,
    RS_CCW_STENCILFAIL = 186,
    RS_CCW_STENCILZFAIL = 187,
    RS_CCW_STENCILPASS = 188,
    RS_CCW_STENCILFUNC = 189,
    RS_COLORWRITEENABLE1 = 190,
    RS_COLORWRITEENABLE2 = 191,
    RS_COLORWRITEENABLE3 = 192,
    RS_BLENDFACTOR = 193,
    RS_SRGBWRITEENABLE = 194,
    RS_DEPTHBIAS = 195,
    RS_WRAP8 = 198,
    RS_SEPARATEALPHABLENDENABLE = 206,
    RS_SRCBLENDALPHA = 207,
    RS_DESTBLENDALPHA = 208,
    RS_BLENDOPALPHA = 209,
};
constexpr u32 RENDER_STATE_COUNT = 210;

// Texture-stage-state numbers (0..32).
enum TextureStageState : u32 {
    TSS_COLOROP = 1,
    TSS_COLORARG1 = 2,
    TSS_COLORARG2 = 3,
    TSS_ALPHAOP = 4,
    TSS_ALPHAARG1 = 5,
    TSS_ALPHAARG2 = 6,
    TSS_BUMPENVMAT00 = 7,
    TSS_BUMPENVMAT01 = 8,
    TSS_BUMPENVMAT10 = 9,
    TSS_BUMPENVMAT11 = 10,
    TSS_TEXCOORDINDEX = 11,
    TSS_BUMPENVLSCALE = 22,
    TSS_BUMPENVLOFFSET = 23,
    TSS_TEXTURETRANSFORMFLAGS = 24,
    TSS_COLORARG0 = 26,
    TSS_ALPHAARG0 = 27,
    TSS_RESULTARG = 28,
    TSS_CONSTANT = 32,
};
constexpr u32 TEXTURE_STAGE_STATE_COUNT = 33;

// Sampler-state numbers (0..13).
enum SamplerState : u32 {
    SAMP_ADDRESSU = 1,
    SAMP_ADDRESSV = 2,
    SAMP_ADDRESSW = 3,
    SAMP_BORDERCOLOR = 4,
    SAMP_MAGFILTER = 5,
    SAMP_MINFILTER = 6,
    SAMP_MIPFILTER = 7,
    SAMP_MIPMAPLODBIAS = 8,
    SAMP_MAXMIPLEVEL = 9,
    SAMP_MAXANISOTROPY = 10,
    SAMP_SRGBTEXTURE = 11,
    SAMP_ELEMENTINDEX = 12,
    SAMP_DMAPOFFSET = 13,
};
constexpr u32 SAMPLER_STATE_COUNT = 14;

enum TextureAddress : u32 {
    TADDRESS_WRAP = 1,
    TADDRESS_MIRROR = 2,
    TADDRESS_CLAMP = 3,
    TADDRESS_BORDER = 4,
    TADDRESS_MIRRORONCE = 5,
};

enum TextureFilter : u32 {
    TEXF_NONE = 0,
    TEXF_POINT = 1,
    TEXF_LINEAR = 2,
    TEXF_ANISOTROPIC = 3,
};

constexpr u32 MAX_TEXTURE_STAGES = 8;  // fixed-function stages kept by the device
constexpr u32 MAX_SAMPLERS = 16;       // sampler registers s0..s15
constexpr u32 MAX_CLIP_PLANES = 6;
constexpr u32 SHADER_FLOAT_REGISTERS = 256; // float4 registers per shader stage
constexpr u32 SHADER_BOOL_REGISTERS = 16;
constexpr u32 SHADER_INT_REGISTERS = 16;  // int4 registers

// Cursor position update flag.
constexpr u32 CURSOR_IMMEDIATE_UPDATE = 1;

} // namespace zel::gfx
