// The render-state cache, the 30 state kinds with their stacks, the view and projection
// matrix stacks and the user clip planes. The renderer never sets device states
// directly: every render, texture-stage and sampler state goes through a shadow cache
// that drops redundant changes, and the states that materials and commands switch most
// often are grouped into state kinds, each with a 64-deep stack of values:
//
//     zel::rend::PushStateKind(zel::rend::SK_BLEND, 2);   // alpha blending
//     ...draw...
//     zel::rend::PopStateKind(zel::rend::SK_BLEND);       // back to what it was
//
// Used by the thread that draws: the draw job during a frame, the main thread outside.
#pragma once

#include "kernel/MathAabb.h"
#include "kernel/MathMatrix.h"
#include "platform/gfx/GfxTypes.h"

namespace zel::gfx {
class ITexture;
}

namespace zel::rend {

constexpr u32 STATE_KIND_COUNT = 30;
constexpr u32 STATE_STACK_DEPTH = 64;
constexpr u32 MATRIX_STACK_DEPTH = 64;
constexpr u32 BLEND_TABLE_SIZE = 124;
constexpr u32 CACHED_TEXTURE_STAGES = 8;
constexpr u32 CACHED_SAMPLERS = 8;
constexpr u32 STATE_RESET_MARKER = 0xFFFFFFFFu; // no set matches it, so the next one is sent

enum StateKind : u32 {
    SK_BLEND = 0,            // index into the blend table; 0 blending off
    SK_DEPTH = 1,            // 0 off, 1 test and write, 2 test only, 3 test and write always
    SK_CULL = 2,             // 0 none, 1 clockwise, 2 counter-clockwise
    SK_DEPTH_FUNC = 3,       // comparison 0..7 (never .. always)
    SK_FOG_ENABLE = 4,
    SK_FOG_COLOR = 5,
    SK_FILL = 6,             // 0 point, 1 wireframe, 2 solid
    SK_ALPHA_TEST = 7,       // reference value; 0 test off
    SK_DEPTH_BIAS = 8,
    SK_SLOPE_DEPTH_BIAS = 9,
    SK_POINT_SPRITE = 10,
    SK_POINT_SCALE = 11,
    SK_POINT_SIZE_MIN = 12,
    SK_POINT_SIZE_MAX = 13,
    SK_POINT_SIZE = 14,
    SK_POINT_SCALE_A = 15,
    SK_POINT_SCALE_B = 16,
    SK_POINT_SCALE_C = 17,
    SK_TEXTURE_FACTOR = 18,
    SK_COLOR_WRITE = 19,
    SK_NPATCH = 20,          // the bits of a float
    SK_MULTISAMPLE = 21,
    SK_STENCIL_ENABLE = 22,
    SK_STENCIL_READ_MASK = 23,
    SK_STENCIL_REF = 24,
    SK_STENCIL_WRITE_MASK = 25,
    SK_STENCIL_FUNC = 26,    // comparison 0..7
    SK_STENCIL_FAIL = 27,    // operation 0..7 (keep .. decr)
    SK_STENCIL_DEPTH_FAIL = 28,
    SK_STENCIL_PASS = 29,
};

struct BlendFactors {
    u32 source = 0;
    u32 dest = 0;
};

// Render, texture-stage and sampler states through the cache.
void SetRenderState(u32 state, u32 value);
void SetTextureStageState(u32 stage, u32 type, u32 value);
void SetSamplerState(u32 sampler, u32 type, u32 value);
// The texture bound to a stage, as the cache knows it; binding goes through the cache too.
gfx::ITexture* GetBoundTexture(u32 stage);
void SetTexture(u32 stage, gfx::ITexture* texture);
u32 GetCachedRenderState(u32 state);

// State kinds. A kind of 30 or more, a push beyond depth 63 and a pop at depth 0 are
// refused with a WARNING.
void SetStateKind(u32 kind, u32 value);
void PushStateKind(u32 kind, u32 value);
void PopStateKind(u32 kind);
u32 GetStateKindValue(u32 kind);
u32 GetStateKindDepth(u32 kind);
u32 GetStateKindDefault(u32 kind);
void PushBlendModeAlpha();
void PopBlendMode();
void PopCullMode();
void PopFillMode();
void PushMultisampleOff();
void PopMultisample();
// Every kind back to depth 0 with its default, applied.
void ResetStateStacks();
// Forgets every cached value, sends the defaults, then resets the stacks.
void ResetStateCache();
// Entry i of the blend table (entry 0 is never applied).
BlendFactors GetBlendFactors(u32 index);

// What the caches of render, texture-stage and sampler states and of the bound textures
// were asked to set and how many of those they passed on to the device, counted since the
// process started (the difference is what the caches saved).
struct StateCacheCounts {
    u64 asked = 0;
    u64 sent = 0;
};
StateCacheCounts GetStateCacheCounts();

// Matrix stacks (row vectors). A push onto a full stack replaces the top matrix; a pop
// of the last matrix is refused with a WARNING.
void PushViewMatrix(const Matrix4& view);
void PushProjectionMatrix(const Matrix4& projection);
void PopViewMatrix();
void PopProjectionMatrix();
// Replace the top matrix without pushing (how a camera becomes the current view).
void SetTopViewMatrix(const Matrix4& view);
void SetTopProjectionMatrix(const Matrix4& projection);
const Matrix4& GetViewMatrix();
const Matrix4& GetProjectionMatrix();
u32 GetViewStackTop();
u32 GetProjectionStackTop();
const Matrix4& GetViewProjMatrix();
const Matrix4& GetViewMatrixInverse();
void ResetMatrixStacks();

// Render switches: what changed on the device in a frame, for the statistics page's
// "Render Switches" rows, in their order. Counted where the renderer sends the change
// (a change the state cache drops is not one); matrices count the matrix stacks'
// changes, material the material parameter sets the mesh renderer applies, samples the
// depth-stencil surface changes. EndFrameSwitches (after the present) publishes the
// frame's counts and starts the next frame's.
enum RenderSwitch : u32 {
    SWITCH_RENDER_TARGET,
    SWITCH_TEXTURE,
    SWITCH_SAMPLES,
    SWITCH_PIXEL_SHADER,
    SWITCH_VERTEX_SHADER,
    SWITCH_VERTEX_DECL,
    SWITCH_RENDER_STATE,
    SWITCH_STAGE_STATE,
    SWITCH_SAMPLER_STATE,
    SWITCH_MATRICES,
    SWITCH_INDEX_BUFFER,
    SWITCH_VERTEX_BUFFER,
    SWITCH_MATERIAL,
    SWITCH_VS_CONSTANTS,
    SWITCH_PS_CONSTANTS,
    SWITCH_COUNT
};
void CountSwitch(RenderSwitch which);
void EndFrameSwitches();
// The last published frame's count of a switch.
u32 GetLastFrameSwitches(RenderSwitch which);

// Float constants straight to the device (no cache).
void SetVertexShaderConstants(u32 firstRegister, const float* data, u32 count);
void SetPixelShaderConstants(u32 firstRegister, const float* data, u32 count);

// User clip planes. SetUserClipPlane stores (nx, ny, nz, -d) as the world plane of slot 0;
// ApplyUserClipPlanes carries every slot into clip space and sets the enabled ones. When
// the view-projection matrix cannot be inverted the clip-space planes stay as they were.
void SetUserClipPlane(const Plane& plane);
void SetUserClipPlaneMask(u32 mask);
u32 GetUserClipPlaneMask();
void ApplyUserClipPlanes();
const float* GetWorldClipPlane(u32 slot);
const float* GetClipSpacePlane(u32 slot);

} // namespace zel::rend
