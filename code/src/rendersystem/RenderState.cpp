// The render-state cache, the state kinds, the matrix stacks and the user clip planes.
#include "rendersystem/RenderState.h"

#include <atomic>

#include <algorithm>
#include <cstring>

#include "kernel/Log.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/DeviceFeatures.h"

namespace zel::rend {

using namespace gfx;

namespace {

// The bits of 1.0f: states holding floats are passed to the device as raw 32-bit words.
constexpr u32 FLOAT_ONE = 0x3F800000u;

struct StateDefault {
    u32 state;
    u32 value;
};

// Render states written after every cache reset (floats as their bits).
const StateDefault kRenderStateDefaults[] = {
    {RS_ZENABLE, 1}, {RS_FILLMODE, 3}, {RS_SHADEMODE, 2}, {RS_ZWRITEENABLE, 1}, {RS_ALPHATESTENABLE, 0},
    {RS_LASTPIXEL, 1}, {RS_SRCBLEND, 2}, {RS_DESTBLEND, 1}, {RS_CULLMODE, 3}, {RS_ZFUNC, 4}, {RS_ALPHAREF, 0},
    {RS_ALPHAFUNC, 8}, {RS_DITHERENABLE, 0}, {RS_ALPHABLENDENABLE, 0}, {RS_FOGENABLE, 0},
    {RS_SPECULARENABLE, 0}, {RS_FOGCOLOR, 0}, {RS_FOGTABLEMODE, 0}, {RS_FOGSTART, 0}, {RS_FOGEND, 0},
    {RS_FOGDENSITY, FLOAT_ONE}, {RS_RANGEFOGENABLE, 0}, {RS_STENCILENABLE, 0}, {RS_STENCILFAIL, 1},
    {RS_STENCILZFAIL, 1}, {RS_STENCILPASS, 1}, {RS_STENCILFUNC, 8}, {RS_STENCILREF, 0},
    {RS_STENCILMASK, 0xFFFFFFFFu}, {RS_STENCILWRITEMASK, 0xFFFFFFFFu}, {RS_TEXTUREFACTOR, 0},
    {128, 0}, {129, 0}, {130, 0}, {131, 0}, {132, 0}, {133, 0}, {134, 0}, {135, 0},
    {RS_CLIPPING, 1}, {RS_LIGHTING, 0}, {RS_AMBIENT, 0xFFFFFFFFu}, {RS_FOGVERTEXMODE, 0}, {RS_COLORVERTEX, 0},
    {RS_LOCALVIEWER, 1}, {RS_NORMALIZENORMALS, 1}, {RS_DIFFUSEMATERIALSOURCE, 1},
    {RS_SPECULARMATERIALSOURCE, 0}, {RS_AMBIENTMATERIALSOURCE, 0}, {RS_EMISSIVEMATERIALSOURCE, 0},
    {RS_VERTEXBLEND, 0}, {RS_CLIPPLANEENABLE, 0}, {RS_POINTSIZE, FLOAT_ONE}, {RS_POINTSIZE_MIN, FLOAT_ONE},
    {RS_POINTSPRITEENABLE, 0}, {RS_POINTSCALEENABLE, 0}, {RS_POINTSCALE_A, FLOAT_ONE}, {RS_POINTSCALE_B, 0},
    {RS_POINTSCALE_C, 0}, {RS_MULTISAMPLEANTIALIAS, 0}, {RS_MULTISAMPLEMASK, 0xFFFFFFFFu},
    {RS_PATCHEDGESTYLE, 0}, {RS_DEBUGMONITORTOKEN, 0}, {RS_POINTSIZE_MAX, FLOAT_ONE},
    {RS_INDEXEDVERTEXBLENDENABLE, 0}, {RS_COLORWRITEENABLE, 0xF}, {RS_TWEENFACTOR, 0}, {RS_BLENDOP, 1},
    {RS_POSITIONDEGREE, 3}, {RS_NORMALDEGREE, 1}, {RS_SCISSORTESTENABLE, 0}, {RS_SLOPESCALEDEPTHBIAS, 0},
    {RS_ANTIALIASEDLINEENABLE, 0}, {RS_MINTESSELLATIONLEVEL, FLOAT_ONE}, {RS_MAXTESSELLATIONLEVEL, FLOAT_ONE},
    {RS_ADAPTIVETESS_X, 0}, {RS_ADAPTIVETESS_Y, 0}, {RS_ADAPTIVETESS_Z, FLOAT_ONE}, {RS_ADAPTIVETESS_W, 0},
    {RS_TWOSIDEDSTENCILMODE, 0}, {RS_CCW_STENCILFAIL, 1}, {RS_CCW_STENCILZFAIL, 1}, {RS_CCW_STENCILPASS, 1},
    {RS_CCW_STENCILFUNC, 8}, {RS_COLORWRITEENABLE1, 0xF}, {RS_COLORWRITEENABLE2, 0xF},
    {RS_COLORWRITEENABLE3, 0xF}, {RS_BLENDFACTOR, 0xFFFFFFFFu}, {RS_SRGBWRITEENABLE, 0}, {RS_DEPTHBIAS, 0},
    {198, 0}, {199, 0}, {200, 0}, {201, 0}, {202, 0}, {203, 0}, {204, 0}, {205, 0},
    {RS_SEPARATEALPHABLENDENABLE, 0}, {RS_SRCBLENDALPHA, 2}, {RS_DESTBLENDALPHA, 1}, {RS_BLENDOPALPHA, 1},
};

// The value at the bottom of each kind's stack. This table and the next are indexed by kind
// number, so a kind added or moved in the enum must be added or moved in both.
const u32 kKindDefaults[STATE_KIND_COUNT] = {
    0, 1, 1, 3, 0, 0, 2, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0xFFFFFFFFu,
    0, 0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 7, 0, 0, 0,
};

// Kinds whose value goes to one render state unchanged.
const u32 kRawKindState[STATE_KIND_COUNT] = {
    0, 0, 0, 0, RS_FOGENABLE, RS_FOGCOLOR, 0, 0, RS_DEPTHBIAS, RS_SLOPESCALEDEPTHBIAS, RS_POINTSPRITEENABLE,
    RS_POINTSCALEENABLE, RS_POINTSIZE_MIN, RS_POINTSIZE_MAX, RS_POINTSIZE, RS_POINTSCALE_A, RS_POINTSCALE_B,
    RS_POINTSCALE_C, RS_TEXTUREFACTOR, RS_COLORWRITEENABLE, 0, RS_MULTISAMPLEANTIALIAS, RS_STENCILENABLE,
    RS_STENCILMASK, RS_STENCILREF, RS_STENCILWRITEMASK, 0, 0, 0, 0,
};

// A cached value counts only while its valid flag is set: after a reset every value,
// all bits set included, reaches the device on its next set.
struct StateCache {
    // All bits set is also a real value for states such as RS_STENCILMASK, so it cannot serve as
    // the mark of an empty entry.
    u32 renderStates[RENDER_STATE_COUNT];
    bool renderValid[RENDER_STATE_COUNT];
    bool stageValid[CACHED_TEXTURE_STAGES][TEXTURE_STAGE_STATE_COUNT];
    bool samplerValid[CACHED_SAMPLERS][SAMPLER_STATE_COUNT];
    u32 stageStates[CACHED_TEXTURE_STAGES][TEXTURE_STAGE_STATE_COUNT];
    u32 samplerStates[CACHED_SAMPLERS][SAMPLER_STATE_COUNT];
    // Plain pointers used for comparison; binding takes no reference here.
    ITexture* textures[CACHED_TEXTURE_STAGES];
    // Index of the live entry in each kind's stack. Entry 0 is the base value, which a pop cannot
    // remove.
    u32 kindDepth[STATE_KIND_COUNT];
    u32 kindStack[STATE_KIND_COUNT][STATE_STACK_DEPTH];
    // The N-patch mode goes through its own device call and not through a render state, so it
    // needs its own last-sent value and flag.
    u32 npatchSent;
    bool npatchValid;

    // Entries 0 to the top index are in use. Entry 0 is never popped, so there is a current matrix
    // at all times.
    Matrix4 view[MATRIX_STACK_DEPTH];
    Matrix4 projection[MATRIX_STACK_DEPTH];
    u32 viewTop;
    u32 projectionTop;
    // Both matrices below are derived from the stack tops and hold good only while their dirty
    // flag is false. Read them through GetViewProjMatrix and GetViewMatrixInverse.
    Matrix4 viewProj;
    Matrix4 viewInverse;
    bool viewProjDirty;
    bool viewInverseDirty;

    // Four plane coefficients per slot: as given in world space, and as last transformed by
    // ApplyUserClipPlanes.
    float worldPlanes[MAX_CLIP_PLANES][4];
    float clipPlanes[MAX_CLIP_PLANES][4];
    // Bit n lets the plane in slot n be sent to the device.
    u32 clipMask;
};

// Running totals of calls made and of calls that got past the cache. ResetStateCache adds to them
// and does not clear them.
StateCacheCounts s_counts;

// Starts with all valid flags false and the kind defaults at the base of each stack, so
// GetStateKindValue gives the defaults before the first reset. Nothing is sent to the device here.
StateCache s_cache = [] {
    StateCache c{};
    std::memset(c.renderStates, 0xFF, sizeof(c.renderStates));
    std::memset(c.stageStates, 0xFF, sizeof(c.stageStates));
    std::memset(c.samplerStates, 0xFF, sizeof(c.samplerStates));
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        c.kindStack[k][0] = kKindDefaults[k];
    c.viewProjDirty = c.viewInverseDirty = true;
    return c;
}();

// Guards the array indexing in the kind functions; a bad kind is logged and the caller does
// nothing.
bool ValidKind(u32 kind)
{
    if (kind < STATE_KIND_COUNT)
        return true;
    ZEL_LOG_WARNING("Something wrong with input type value = %d", static_cast<int>(kind));
    return false;
}

bool AlphaTestAvailable()
{
    // Compare function n is reported in capability bit n - 1, so function 1 is bit 0 and function
    // 7 is bit 6.
    return (GetDeviceCaps().alphaCompareCaps & (1u << (CMP_GREATEREQUAL - 1))) != 0;
}

// Sends a kind's value to the device through the cache.
void ApplyKind(u32 kind, u32 value)
{
    // Zero in the table means the kind is not a plain pass-through and is handled by the switch
    // below.
    if (kRawKindState[kind] != 0) {
        SetRenderState(kRawKindState[kind], value);
        return;
    }
    switch (kind) {
    case SK_BLEND:
        if (value == 0) {
            // The blend factors are left as they are, because they have no effect while blending
            // is off.
            SetRenderState(RS_ALPHABLENDENABLE, 0);
        } else if (value < BLEND_TABLE_SIZE) {
            const BlendFactors f = GetBlendFactors(value);
            SetRenderState(RS_ALPHABLENDENABLE, 1);
            SetRenderState(RS_SRCBLEND, f.source);
            SetRenderState(RS_DESTBLEND, f.dest);
        } else {
            // The device keeps its previous blend setup, though SetStateKind has already stored
            // the value on the stack.
            ZEL_LOG_WARNING("rend::SetStateKind: blend mode %u is not in the table", value);
        }
        break;
    case SK_DEPTH:
        if (value == 0) {
            SetRenderState(RS_ZENABLE, 0);
            SetRenderState(RS_ZWRITEENABLE, 0);
        } else if (value <= 3) {
            SetRenderState(RS_ZENABLE, 1);
            // Value 2 tests depth without writing it; 1 and 3 do both.
            SetRenderState(RS_ZWRITEENABLE, value == 2 ? 0 : 1);
            // Goes through SetStateKind so that the top of the SK_DEPTH_FUNC stack matches the
            // device. The entry there is overwritten, not pushed, so popping SK_DEPTH does not
            // bring back an earlier depth function. Value 3 selects function 7, the last of the
            // eight, and values 1 and 2 select function 3.
            SetStateKind(SK_DEPTH_FUNC, value == 3 ? 7 : 3);
        }
        break;
    case SK_CULL:
        // Kind values count from 0 and device values from CULL_NONE, so 0 means no culling. Larger
        // values leave the device unchanged; the compare, fill and stencil cases work the same
        // way.
        if (value <= 2)
            SetRenderState(RS_CULLMODE, value + CULL_NONE);
        break;
    case SK_DEPTH_FUNC:
        if (value <= 7)
            SetRenderState(RS_ZFUNC, value + CMP_NEVER);
        break;
    case SK_FILL:
        if (value <= 2)
            SetRenderState(RS_FILLMODE, value + FILL_POINT);
        break;
    case SK_ALPHA_TEST:
        // The value is both switch and threshold: 0 turns the test off, while 128 keeps pixels
        // whose alpha is at least 128. A device without the compare function gets the test turned
        // off as well.
        if (value != 0 && AlphaTestAvailable()) {
            SetRenderState(RS_ALPHATESTENABLE, 1);
            SetRenderState(RS_ALPHAREF, value);
            SetRenderState(RS_ALPHAFUNC, CMP_GREATEREQUAL);
        } else {
            SetRenderState(RS_ALPHATESTENABLE, 0);
        }
        break;
    case SK_NPATCH:
        // Compared with what the device last got, so a pop restores it too.
        if (!s_cache.npatchValid || value != s_cache.npatchSent) {
            s_cache.npatchSent = value;
            s_cache.npatchValid = true;
            // The kind stack stores u32, so the mode travels as float bits: 0x3F800000 arrives at
            // the device as 1.0.
            if (IGfxDevice* device = GetGfxDevice())
                SetLastResult(device->SetNPatchMode(__builtin_bit_cast(float, value)));
        }
        break;
    case SK_STENCIL_FUNC:
        if (value <= 7)
            SetRenderState(RS_STENCILFUNC, value + CMP_NEVER);
        break;
    case SK_STENCIL_FAIL:
    case SK_STENCIL_DEPTH_FAIL:
    case SK_STENCIL_PASS: {
        const u32 state = kind == SK_STENCIL_FAIL ? RS_STENCILFAIL
                          : kind == SK_STENCIL_DEPTH_FAIL ? RS_STENCILZFAIL
                                                          : RS_STENCILPASS;
        if (value <= 7)
            SetRenderState(state, value + STENCILOP_KEEP);
        break;
    }
    // Kinds with neither a raw state nor a case are only tracked on their stack and have no effect
    // on the device.
    default:
        break;
    }
}

// A view change makes both derived matrices stale. A projection change sets only viewProjDirty, as
// the view inverse does not depend on it.
void MarkViewChanged()
{
    s_cache.viewProjDirty = true;
    s_cache.viewInverseDirty = true;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Render switches

namespace {
// Counts of the frame in progress, and of the last finished frame. Each counter stands alone, so
// relaxed ordering is enough.
std::atomic<u32> s_switchFrame[SWITCH_COUNT];
std::atomic<u32> s_switchLast[SWITCH_COUNT];
} // namespace

void CountSwitch(RenderSwitch which)
{
    if (which < SWITCH_COUNT)
        s_switchFrame[which].fetch_add(1, std::memory_order_relaxed);
}

void EndFrameSwitches()
{
    // The exchange reads and clears in one step, so a switch counted on another thread meanwhile
    // lands in one frame or the other and is not lost.
    for (u32 i = 0; i < SWITCH_COUNT; ++i)
        s_switchLast[i].store(s_switchFrame[i].exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

u32 GetLastFrameSwitches(RenderSwitch which)
{
    return which < SWITCH_COUNT ? s_switchLast[which].load(std::memory_order_relaxed) : 0u;
}

// ---------------------------------------------------------------------------------------
// Caches

void SetRenderState(u32 state, u32 value)
{
    ++s_counts.asked;
    // Out-of-range states are dropped silently, but they still count as asked.
    if (state >= RENDER_STATE_COUNT || (s_cache.renderValid[state] && s_cache.renderStates[state] == value))
        return;
    // The cache is updated even when there is no device. A value set that way is then filtered as
    // already sent, so ResetStateCache has to run once a device exists.
    s_cache.renderStates[state] = value;
    s_cache.renderValid[state] = true;
    ++s_counts.sent;
    CountSwitch(SWITCH_RENDER_STATE);
    if (IGfxDevice* device = GetGfxDevice())
        SetLastResult(device->SetRenderState(state, value));
}

u32 GetCachedRenderState(u32 state)
{
    // A state not set since the last reset reads as all bits set, which looks the same as a real
    // value of that kind.
    return state < RENDER_STATE_COUNT ? s_cache.renderStates[state] : STATE_RESET_MARKER;
}

void SetTextureStageState(u32 stage, u32 type, u32 value)
{
    ++s_counts.asked;
    // The same filter as in SetRenderState, keyed by stage and type.
    if (stage >= CACHED_TEXTURE_STAGES || type >= TEXTURE_STAGE_STATE_COUNT ||
        (s_cache.stageValid[stage][type] && s_cache.stageStates[stage][type] == value))
        return;
    s_cache.stageStates[stage][type] = value;
    s_cache.stageValid[stage][type] = true;
    ++s_counts.sent;
    CountSwitch(SWITCH_STAGE_STATE);
    if (IGfxDevice* device = GetGfxDevice())
        SetLastResult(device->SetTextureStageState(stage, type, value));
}

void SetSamplerState(u32 sampler, u32 type, u32 value)
{
    ++s_counts.asked;
    if (sampler >= CACHED_SAMPLERS || type >= SAMPLER_STATE_COUNT ||
        (s_cache.samplerValid[sampler][type] && s_cache.samplerStates[sampler][type] == value))
        return;
    s_cache.samplerStates[sampler][type] = value;
    s_cache.samplerValid[sampler][type] = true;
    ++s_counts.sent;
    CountSwitch(SWITCH_SAMPLER_STATE);
    if (IGfxDevice* device = GetGfxDevice())
        SetLastResult(device->SetSamplerState(sampler, type, value));
}

ITexture* GetBoundTexture(u32 stage)
{
    return stage < CACHED_TEXTURE_STAGES ? s_cache.textures[stage] : nullptr;
}

void SetTexture(u32 stage, ITexture* texture)
{
    ++s_counts.asked;
    // Compares pointers only. There is no valid flag, and null stands for no texture.
    if (stage >= CACHED_TEXTURE_STAGES || s_cache.textures[stage] == texture)
        return;
    s_cache.textures[stage] = texture;
    ++s_counts.sent;
    CountSwitch(SWITCH_TEXTURE);
    if (IGfxDevice* device = GetGfxDevice())
        SetLastResult(device->SetTexture(stage, texture));
}

// ---------------------------------------------------------------------------------------
// State kinds

void SetStateKind(u32 kind, u32 value)
{
    if (!ValidKind(kind))
        return;
    // Replaces the top entry, so the value lasts until the next set or pop of this kind. It is
    // stored before ApplyKind looks at it, so a value ApplyKind rejects is still what
    // GetStateKindValue returns.
    s_cache.kindStack[kind][s_cache.kindDepth[kind]] = value;
    ApplyKind(kind, value);
}

void PushStateKind(u32 kind, u32 value)
{
    if (!ValidKind(kind))
        return;
    // Entry 0 holds the base value, which leaves room for STATE_STACK_DEPTH - 1 pushes. A refused
    // push neither stores nor applies the value, so it must not be matched by a pop.
    if (s_cache.kindDepth[kind] + 1 >= STATE_STACK_DEPTH) {
        ZEL_LOG_WARNING("rend::PushStateKind: the stack of kind %u is full", kind);
        return;
    }
    // The depth moves first because SetStateKind writes to the top entry; the entry below keeps
    // the value to return to.
    ++s_cache.kindDepth[kind];
    SetStateKind(kind, value);
}

void PopStateKind(u32 kind)
{
    if (!ValidKind(kind))
        return;
    if (s_cache.kindDepth[kind] == 0) {
        ZEL_LOG_WARNING("rend::PopStateKind: the stack of kind %u is empty", kind);
        return;
    }
    --s_cache.kindDepth[kind];
    // Applies the uncovered entry again. The cache drops whatever the device already has, so
    // popping back to an equal value costs no device call.
    ApplyKind(kind, s_cache.kindStack[kind][s_cache.kindDepth[kind]]);
}

u32 GetStateKindValue(u32 kind)
{
    // This is the value asked for, not necessarily what the device holds.
    return kind < STATE_KIND_COUNT ? s_cache.kindStack[kind][s_cache.kindDepth[kind]] : 0;
}

u32 GetStateKindDepth(u32 kind)
{
    return kind < STATE_KIND_COUNT ? s_cache.kindDepth[kind] : 0;
}

u32 GetStateKindDefault(u32 kind)
{
    return kind < STATE_KIND_COUNT ? kKindDefaults[kind] : 0;
}

void PushBlendModeAlpha()
{
    // Mode 2 is the source alpha over inverse source alpha entry of GetBlendFactors.
    PushStateKind(SK_BLEND, 2);
}
void PopBlendMode()
{
    PopStateKind(SK_BLEND);
}
void PopCullMode()
{
    PopStateKind(SK_CULL);
}
void PopFillMode()
{
    PopStateKind(SK_FILL);
}
void PushMultisampleOff()
{
    PushStateKind(SK_MULTISAMPLE, 0);
}
void PopMultisample()
{
    PopStateKind(SK_MULTISAMPLE);
}

void ResetStateStacks()
{
    // All depths are cleared before any value is set, because setting SK_DEPTH also writes the top
    // of the SK_DEPTH_FUNC stack. In a single loop that write could land in an entry about to be
    // dropped.
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        s_cache.kindDepth[k] = 0;
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        SetStateKind(k, kKindDefaults[k]);
}

void ResetStateCache()
{
    std::memset(s_cache.renderStates, 0xFF, sizeof(s_cache.renderStates));
    std::memset(s_cache.stageStates, 0xFF, sizeof(s_cache.stageStates));
    std::memset(s_cache.samplerStates, 0xFF, sizeof(s_cache.samplerStates));
    // With the flags cleared, the sets below all go to the device, even where the value equals the
    // one cached before.
    std::memset(s_cache.renderValid, 0, sizeof(s_cache.renderValid));
    std::memset(s_cache.stageValid, 0, sizeof(s_cache.stageValid));
    std::memset(s_cache.samplerValid, 0, sizeof(s_cache.samplerValid));
    std::memset(s_cache.textures, 0, sizeof(s_cache.textures));
    s_cache.npatchValid = false;
    // These go through the normal setters, so the cache and the device end up with the same values
    // and the switch counters rise too.
    for (const StateDefault& d : kRenderStateDefaults)
        SetRenderState(d.state, d.value);
    for (u32 s = 0; s < CACHED_TEXTURE_STAGES; ++s) {
        const u32 op = s == 0 ? 2 : 1; // select argument 1 on stage 0, disabled after
        SetTextureStageState(s, TSS_COLOROP, op);
        SetTextureStageState(s, TSS_COLORARG1, 2);
        SetTextureStageState(s, TSS_COLORARG2, 1);
        SetTextureStageState(s, TSS_ALPHAOP, op);
        SetTextureStageState(s, TSS_ALPHAARG1, 0);
        SetTextureStageState(s, TSS_ALPHAARG2, 1);
        for (u32 m = TSS_BUMPENVMAT00; m <= TSS_BUMPENVMAT11; ++m)
            SetTextureStageState(s, m, 0);
        // Each stage reads the texture coordinate set of its own number.
        SetTextureStageState(s, TSS_TEXCOORDINDEX, s);
        SetTextureStageState(s, TSS_BUMPENVLSCALE, 0);
        SetTextureStageState(s, TSS_BUMPENVLOFFSET, 0);
        SetTextureStageState(s, TSS_TEXTURETRANSFORMFLAGS, 0);
        SetTextureStageState(s, TSS_COLORARG0, 0);
        SetTextureStageState(s, TSS_ALPHAARG0, 0);
        SetTextureStageState(s, TSS_RESULTARG, 1);
        SetTextureStageState(s, TSS_CONSTANT, 0);
    }
    for (u32 s = 0; s < CACHED_SAMPLERS; ++s) {
        SetSamplerState(s, SAMP_ADDRESSU, TADDRESS_WRAP);
        SetSamplerState(s, SAMP_ADDRESSV, TADDRESS_WRAP);
        SetSamplerState(s, SAMP_ADDRESSW, TADDRESS_WRAP);
        SetSamplerState(s, SAMP_BORDERCOLOR, 0);
        SetSamplerState(s, SAMP_MAGFILTER, TEXF_POINT);
        SetSamplerState(s, SAMP_MINFILTER, TEXF_POINT);
        SetSamplerState(s, SAMP_MIPFILTER, TEXF_NONE);
        SetSamplerState(s, SAMP_MIPMAPLODBIAS, 0);
        SetSamplerState(s, SAMP_MAXMIPLEVEL, 0);
        SetSamplerState(s, SAMP_MAXANISOTROPY, 1);
        SetSamplerState(s, SAMP_SRGBTEXTURE, 0);
        SetSamplerState(s, SAMP_ELEMENTINDEX, 0);
        SetSamplerState(s, SAMP_DMAPOFFSET, 256);
    }
    // Has to come last: where a kind drives a state that the table above also lists, the kind's
    // default is the one that stays. It also empties the stacks, so values pushed before the reset
    // are gone.
    ResetStateStacks();
}

StateCacheCounts GetStateCacheCounts()
{
    return s_counts;
}

BlendFactors GetBlendFactors(u32 index)
{
    if (index == 1)
        return {BLEND_ONE, BLEND_ONE};
    if (index == 2)
        return {BLEND_SRCALPHA, BLEND_INVSRCALPHA};
    // Mode 0 means no blending and is handled by ApplyKind. It gets an empty result here, as do
    // modes past the table.
    if (index < 3 || index >= BLEND_TABLE_SIZE)
        return {};
    // From index 3 on, the table runs through all pairs of 11 source and 11 destination factors,
    // both counted from 1, with the destination changing fastest. Index 3 gives 1 and 1, index 14
    // gives 2 and 1, and index 20 (i = 17) gives 2 and 7.
    const u32 i = index - 3;
    return {i / 11 + 1, i % 11 + 1};
}

// ---------------------------------------------------------------------------------------
// Matrix stacks

void PushViewMatrix(const Matrix4& view)
{
    CountSwitch(SWITCH_MATRICES);
    // On a full stack the index stays put and the new matrix replaces the top one.
    if (s_cache.viewTop + 1 < MATRIX_STACK_DEPTH)
        ++s_cache.viewTop;
    s_cache.view[s_cache.viewTop] = view;
    MarkViewChanged();
}

void PushProjectionMatrix(const Matrix4& projection)
{
    CountSwitch(SWITCH_MATRICES);
    if (s_cache.projectionTop + 1 < MATRIX_STACK_DEPTH)
        ++s_cache.projectionTop;
    s_cache.projection[s_cache.projectionTop] = projection;
    s_cache.viewProjDirty = true;
}

void PopViewMatrix()
{
    if (s_cache.viewTop == 0) {
        ZEL_LOG_WARNING("rend::PopViewMatrix: the stack holds one matrix only");
        return;
    }
    // The matrix below was kept in its entry, so lowering the index is enough to restore it.
    --s_cache.viewTop;
    MarkViewChanged();
    CountSwitch(SWITCH_MATRICES);
}

void PopProjectionMatrix()
{
    if (s_cache.projectionTop == 0) {
        ZEL_LOG_WARNING("rend::PopProjectionMatrix: the stack holds one matrix only");
        return;
    }
    --s_cache.projectionTop;
    s_cache.viewProjDirty = true;
    CountSwitch(SWITCH_MATRICES);
}

void SetTopViewMatrix(const Matrix4& view)
{
    // Replaces the current matrix without changing the depth, so no pop is owed.
    CountSwitch(SWITCH_MATRICES);
    s_cache.view[s_cache.viewTop] = view;
    MarkViewChanged();
}

void SetTopProjectionMatrix(const Matrix4& projection)
{
    CountSwitch(SWITCH_MATRICES);
    s_cache.projection[s_cache.projectionTop] = projection;
    s_cache.viewProjDirty = true;
}

const Matrix4& GetViewMatrix()
{
    // Refers to the stack entry itself, so a later set at this depth changes what the caller sees.
    // Copy the matrix if it has to last.
    return s_cache.view[s_cache.viewTop];
}

const Matrix4& GetProjectionMatrix()
{
    return s_cache.projection[s_cache.projectionTop];
}

u32 GetViewStackTop()
{
    return s_cache.viewTop;
}

u32 GetProjectionStackTop()
{
    return s_cache.projectionTop;
}

const Matrix4& GetViewProjMatrix()
{
    // Built on first use after a change, so several pushes and pops in a row cost one
    // multiplication at most.
    if (s_cache.viewProjDirty) {
        // View comes first because points are row vectors here: point * view * projection.
        s_cache.viewProj = Matrix4::Multiply(GetViewMatrix(), GetProjectionMatrix());
        s_cache.viewProjDirty = false;
    }
    return s_cache.viewProj;
}

const Matrix4& GetViewMatrixInverse()
{
    if (s_cache.viewInverseDirty) {
        s_cache.viewInverse = GetViewMatrix().GetInverse();
        s_cache.viewInverseDirty = false;
    }
    return s_cache.viewInverse;
}

void ResetMatrixStacks()
{
    s_cache.viewTop = 0;
    s_cache.projectionTop = 0;
    s_cache.view[0] = Matrix4::Identity();
    s_cache.projection[0] = Matrix4::Identity();
    // Covers the projection as well, since it also marks the combined matrix stale.
    MarkViewChanged();
}

void SetVertexShaderConstants(u32 firstRegister, const float* data, u32 count)
{
    // Constants are not cached: each call goes to the device if there is one, and is counted
    // either way.
    CountSwitch(SWITCH_VS_CONSTANTS);
    if (IGfxDevice* device = GetGfxDevice())
        SetLastResult(device->SetVertexShaderConstantF(firstRegister, data, count));
}

void SetPixelShaderConstants(u32 firstRegister, const float* data, u32 count)
{
    CountSwitch(SWITCH_PS_CONSTANTS);
    if (IGfxDevice* device = GetGfxDevice())
        SetLastResult(device->SetPixelShaderConstantF(firstRegister, data, count));
}

// ---------------------------------------------------------------------------------------
// User clip planes

void SetUserClipPlane(const Plane& plane)
{
    // Only slot 0 is written. The result reaches the device at the next ApplyUserClipPlanes.
    s_cache.worldPlanes[0][0] = plane.normal.x;
    s_cache.worldPlanes[0][1] = plane.normal.y;
    s_cache.worldPlanes[0][2] = plane.normal.z;
    // The sign of d is flipped so that the four numbers form a plain dot product with (x, y, z,
    // 1), giving normal * point - d.
    s_cache.worldPlanes[0][3] = -plane.d;
}

void SetUserClipPlaneMask(u32 mask)
{
    s_cache.clipMask = mask;
}

u32 GetUserClipPlaneMask()
{
    return s_cache.clipMask;
}

void ApplyUserClipPlanes()
{
    // The planes depend on the current view and projection, so this has to run again after either
    // changes. A copy is taken because Invert works in place and must not spoil the cached matrix.
    Matrix4 inverse = GetViewProjMatrix();
    if (!inverse.Invert()) {
        // A singular view-projection has no plane transform: keep the last planes.
        return;
    }
    // Planes transform by the inverse transpose of the matrix that moves points, which keeps the
    // plane's value at a point the same in both spaces.
    const Matrix4 m = inverse.GetTransposed();
    // The device's plane count is raised to at least 0 before the cast, as a negative number would
    // turn into a huge unsigned one, and is then limited to the array size.
    const u32 count = std::min<u32>(static_cast<u32>(std::max(DeviceFeatures::Get().userClipPlanes, 0)),
                                    MAX_CLIP_PLANES);
    IGfxDevice* device = GetGfxDevice();
    for (u32 slot = 0; slot < count; ++slot) {
        const float* p = s_cache.worldPlanes[slot];
        float* out = s_cache.clipPlanes[slot];
        // The row vector p times m. With an identity view-projection the plane comes out
        // unchanged.
        for (u32 j = 0; j < 4; ++j)
            out[j] = p[0] * m.m[j] + p[1] * m.m[4 + j] + p[2] * m.m[8 + j] + p[3] * m.m[12 + j];
        // Planes masked out are still computed for GetClipSpacePlane but are not sent. The mask
        // only selects uploads; RS_CLIPPLANEENABLE is not touched here.
        if (device && ((s_cache.clipMask >> slot) & 1u))
            SetLastResult(device->SetClipPlane(slot, out));
    }
}

const float* GetWorldClipPlane(u32 slot)
{
    // A slot out of range gives slot 0, so the result is never null.
    return s_cache.worldPlanes[slot < MAX_CLIP_PLANES ? slot : 0];
}

const float* GetClipSpacePlane(u32 slot)
{
    return s_cache.clipPlanes[slot < MAX_CLIP_PLANES ? slot : 0];
}

} // namespace zel::rend
