// The post effects' engine side: the handle table, the 22 script natives, the hooks of
// "scripts/PostEffects.lua" under the data-script budgets, the reload and reset requests
// and the colour-remap bake.
#include "engine/PostEffects.h"
#include "rendersystem/ResourceCategory.h"

#include <lua.hpp>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MemoryBudget.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Pins.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptServer.h"

namespace zel {

namespace {

// Change callback shared by the two quality settings below. It asks for a reload instead of
// performing one, so a setting changed in the middle of a frame doesn't pull textures and
// materials away from commands already recorded; Apply acts on the request.
bool OnPostFxQualityChanged(CVar*, void*)
{
    PostEffectsManager::RequestReload();
    return true;
}

// The post effects' settings: the device's quality step and the camera code set them,
// the script reads them.
CVar g_drawPostEffects("g_drawPostEffects", CVAR_INT, "1", CVAR_NOSAVE);
// Bloom and depth-of-field quality are the settings here with the reload callback. A change to one
// of the others has no callback, so it takes effect when the script next reads the value.
CVar pe_bloomQuality("pe_bloomQuality", CVAR_INT, "1", CVAR_ARCHIVE, &OnPostFxQualityChanged);
CVar pe_dofQuality("pe_dofQuality", CVAR_INT, "1", CVAR_ARCHIVE, &OnPostFxQualityChanged);
CVar pe_dofEnabled("pe_dofEnabled", CVAR_INT, "1", CVAR_ARCHIVE);
CVar pe_dof("pe_dof", CVAR_INT, "0", CVAR_NOSAVE);
CVar pe_dofNearDist("pe_dofNearDist", CVAR_FLOAT, "5", CVAR_NOSAVE);
CVar pe_dofFarDist("pe_dofFarDist", CVAR_FLOAT, "60", CVAR_NOSAVE);
CVar pe_dofFocusDist("pe_dofFocusDist", CVAR_FLOAT, "20", CVAR_NOSAVE);
CVar pe_dofMaxBlur("pe_dofMaxBlur", CVAR_FLOAT, "1", CVAR_NOSAVE);
// ColorCorrection sets this to 1 while the script's colour correction hook runs and then puts the
// previous value back.
CVar pe_colRemapMath("pe_colRemapMath", CVAR_INT, "0", CVAR_NOSAVE);

constexpr i32 POSTFX_MSG_DEVICE_LOST = 102;
constexpr i32 POSTFX_MSG_DEVICE_RESET = 103;
// Low bits of a handle value that hold the table index. The mask selects a valid entry as long as
// POST_EFFECTS_MAX_HANDLES equals 1 << POST_EFFECTS_HANDLE_INDEX_BITS, because PostFxAddHandle
// multiplies by the count while PostFxLookup masks and shifts by the bits.
constexpr u32 POSTFX_INDEX_MASK = (1u << POST_EFFECTS_HANDLE_INDEX_BITS) - 1;
constexpr double POSTFX_MAX_HANDLE = 1099511627776.0; // 2^40: far past any generation reached
constexpr const char* POSTFX_RT_NAME = "PostEffect_";
constexpr u32 POSTFX_MAX_FILTER = 6;
constexpr u32 POSTFX_MAX_ADDRESS = 5;
constexpr u32 POSTFX_MAX_BLEND = 255;

enum class PostFxKind : u8 { None, Texture, Material };

// One table slot. Scripts never see the pointer, just a number built from the slot's index and its
// generation. Generations start at 1, so no number below POST_EFFECTS_MAX_HANDLES is ever live on
// a fresh table, and a script variable left at 0 is refused.
struct PostFxHandle {
    rend::RenderResource* object = nullptr;
    // Raised each time the slot is freed, which is what makes old numbers for a reused slot fail
    // the lookup.
    u32 generation = 1;
    // None marks the slot as free; both the search for a free slot and the live count go by this
    // field and not by the pointer.
    PostFxKind kind = PostFxKind::None;
    u64 targetBytes = 0; // a render target's image, counted against the share
};

class PostFxListener final : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override
    {
        // The two messages are handled differently: a lost device runs the script's Reset hook
        // immediately, while a device that is back merely sets a flag, and the AfterReset hook
        // waits for the next Apply.
        if (msg.id == POSTFX_MSG_DEVICE_LOST)
            PostEffectsManager::Reset();
        else if (msg.id == POSTFX_MSG_DEVICE_RESET)
            PostEffectsManager::NotifyDeviceReset();
    }
};

struct PostFxState {
    // Set once the script's Initialize hook has succeeded and cleared by Shutdown. While it is set
    // LoadScript does nothing; while it is clear Apply runs no hooks and Reload requests are
    // dropped.
    bool initialized = false;
    bool reloadPending = false;
    bool resetPending = false;
    i32 listenerId = -1;
    // Compared with the script server's current generation, so a recreated script state gets the
    // natives again while repeated calls on the same state cost one comparison.
    u32 scriptGeneration = 0; // the script state the natives were registered in
    PostFxHandle handles[POST_EFFECTS_MAX_HANDLES];
    // Released once the frame whose commands use them has been drawn.
    std::vector<rend::RenderResource*> pendingRelease;
    // The file a colour-remap bake writes at the next Apply; empty when none is asked.
    std::string remapRequest;
    // The render targets' bytes the live handles hold, and whether a refusal has been
    // logged since the script was loaded (one ERROR, not one a frame).
    u64 targetBytes = 0;
    bool budgetReported = false;
};

// The colour-remap bake's table: 32 tiles of 32 x 32 pixels, eight to a row.
constexpr u32 POSTFX_REMAP_SIDE = 32;
// Tile n of the table sits at column n % 8 and row n / 8. The screenshot's width of 256 is exactly
// these 8 tiles of 32 pixels, so a change to the side or the row length has to be carried over to
// the width.
constexpr u32 POSTFX_REMAP_ROW = 8;
constexpr u32 POSTFX_SHOT_WIDTH = 256;
constexpr u32 POSTFX_SHOT_HEIGHT = 160;
constexpr const char* POSTFX_COMPOSE_PATTERN = "postfx/compose";
constexpr u32 POSTFX_COMPOSE_TABLE = 2;

PostFxState s_postFx;
PostFxListener s_postFxListener;

// Gives up the references that dropped handles held. Recorded draw commands carry plain instance
// pointers, so this must not run while such commands are still waiting to be drawn; Apply calls it
// at its start and Shutdown after dropping all handles.
void PostFxFlushReleases()
{
    for (rend::RenderResource* r : s_postFx.pendingRelease)
        r->Release();
    s_postFx.pendingRelease.clear();
}

// Takes the first free slot and returns generation * POST_EFFECTS_MAX_HANDLES + index. The first
// use of slot 3 gives 1 * MAX + 3; once that is dropped, the next use gives 2 * MAX + 3. The
// caller's reference passes to the table on success. When the table is full the result is -1 and
// the reference stays with the caller, who has to release it.
double PostFxAddHandle(rend::RenderResource* object, PostFxKind kind)
{
    for (u32 i = 0; i < POST_EFFECTS_MAX_HANDLES; ++i) {
        PostFxHandle& h = s_postFx.handles[i];
        if (h.kind != PostFxKind::None)
            continue;
        h.object = object;
        h.kind = kind;
        return double(h.generation) * double(POST_EFFECTS_MAX_HANDLES) + double(i);
    }
    return -1.0;
}

// Turns a script number back into its slot, or null if the number is malformed, stale or of the
// other kind. The pointer refers into the table itself, so it stays usable only until the handle
// is dropped.
PostFxHandle* PostFxLookup(double value, PostFxKind kind)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well. The upper bound also keeps the conversion to u64 below well defined, and the floor
    // test turns away fractions such as 130.5.
    if (!(value >= 0.0 && value < POSTFX_MAX_HANDLE) || std::floor(value) != value)
        return nullptr;
    const u64 v = u64(value);
    const u32 index = u32(v & POSTFX_INDEX_MASK);
    // Kept at 64 bits: cutting it to 32 could make a large invented number match a slot's
    // generation by accident.
    const u64 generation = v >> POST_EFFECTS_HANDLE_INDEX_BITS;
    PostFxHandle& h = s_postFx.handles[index];
    // The kind test stops a material's number from being used as a texture, which the static casts
    // in the callers depend on. A free slot has kind None and so fails it too.
    if (h.kind != kind || h.generation != generation)
        return nullptr;
    return &h;
}

// Frees the entry; the object is released after this frame has been drawn.
void PostFxDropHandle(PostFxHandle& h)
{
    // The table's reference moves to the pending list, not away: commands recorded earlier this
    // frame may still point at the object.
    s_postFx.pendingRelease.push_back(h.object);
    // The bytes are given back to the share at once, even though the image itself lives until the
    // flush. For file textures and materials the amount is 0, so no kind test is needed.
    s_postFx.targetBytes -= h.targetBytes;
    h.targetBytes = 0;
    h.object = nullptr;
    h.kind = PostFxKind::None;
    // From here on the number the script still holds no longer matches, even if the slot is filled
    // again straight away.
    ++h.generation;
}

int PostFxRaise(lua_State* L, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Leaves the message on the Lua stack and returns -1, the failure result of a native, so callers
// can return its value directly. Text beyond 511 characters is cut off by vsnprintf. The
// declaration above lets the compiler check the format against its arguments.
int PostFxRaise(lua_State* L, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    lua_pushstring(L, text);
    return -1;
}

// The argument checks of every native: 'n' a number (or handle), 's' a name. False
// (with the message pushed) when they fail.
bool PostFxCheckArgs(const ScriptCallContext& ctx, const char* kinds)
{
    const u32 expected = u32(std::strlen(kinds));
    if (ctx.argCount < expected) {
        PostFxRaise(ctx.state, "Not enough arguments: %d expected, but got just %d", int(expected), int(ctx.argCount));
        return false;
    }
    for (u32 i = 0; i < expected; ++i) {
        // Lua stack positions start at 1 while the argument indices in this code start at 0. The
        // exact type is compared, without Lua's conversions, so the string "5" is not taken for a
        // number, nor the number 5 for a name.
        const int type = lua_type(ctx.state, int(i) + 1);
        const bool ok = kinds[i] == 'n' ? type == LUA_TNUMBER : type == LUA_TSTRING;
        if (!ok) {
            PostFxRaise(ctx.state, "Bad #%d argument type: %s expected", int(i), kinds[i] == 'n' ? "float" : "string");
            return false;
        }
    }
    return true;
}

// Takes a zero-based argument index. The type must have been checked beforehand, since
// lua_tonumber yields 0 for a value it can't convert.
double PostFxNumber(const ScriptCallContext& ctx, int index)
{
    return lua_tonumber(ctx.state, index + 1);
}

// The text belongs to Lua and stays valid while the argument is on the stack, so it can be used
// during the native but not kept beyond it.
const char* PostFxString(const ScriptCallContext& ctx, int index)
{
    return lua_tostring(ctx.state, index + 1);
}

// Resolves a handle argument to its instance. A null result means the error message is already on
// the stack and the native must return -1 without pushing anything more. No reference is added for
// the caller.
rend::MaterialInst* PostFxMaterialArg(const ScriptCallContext& ctx, int index, const char* native)
{
    PostFxHandle* h = PostFxLookup(PostFxNumber(ctx, index), PostFxKind::Material);
    if (!h)
        PostFxRaise(ctx.state, "%s: invalid material handle", native);
    return h ? static_cast<rend::MaterialInst*>(h->object) : nullptr;
}

rend::Texture* PostFxTextureArg(const ScriptCallContext& ctx, int index, const char* native)
{
    PostFxHandle* h = PostFxLookup(PostFxNumber(ctx, index), PostFxKind::Texture);
    if (!h)
        PostFxRaise(ctx.state, "%s: invalid texture handle", native);
    return h ? static_cast<rend::Texture*>(h->object) : nullptr;
}

// The common parameter of a name, checked against the instance's pattern.
bool PostFxParamArg(const ScriptCallContext& ctx, int index, rend::MaterialInst* inst, u32& common)
{
    const char* name = PostFxString(ctx, index);
    common = rend::ShaderConstant::FindCommonName(name);
    // The range test comes first so that an unknown name's index never reaches GetCommonParam. A
    // name that is known but not used by this instance's pattern is refused in the same way.
    if (common >= rend::COMMON_PARAM_COUNT || !inst->GetCommonParam(common)) {
        PostFxRaise(ctx.state, "SetTextureParameter: invalid input parameter name '%s'", name);
        return false;
    }
    return true;
}

// A render-target side: outside 1..4096 counts as refused.
bool PostFxSizeOk(double v)
{
    // NaN fails both comparisons and is refused. Sides are checked before they are cut to whole
    // numbers, so 0.5 and 4096.5 are refused while 100.7 passes and becomes 100.
    return v >= 1.0 && v <= double(POST_EFFECTS_MAX_RT_SIZE);
}

// --- The natives. Each returns 0 with its results pushed, or -1 with a message. ---

// A draw of the helper quad over the whole target with the instance.
void PostFxRecordFullscreen(rend::MaterialInst* inst)
{
    rend::Geometry* quad = rend::HelperDraw::GetQuadGeometry();
    if (!quad)
        return;
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = rend::CMD_DRAW;
    c->w[0].p = quad;
    c->w[1].p = inst;
    c->w[2].u = 0;
    c->w[3].u = 0;
}

// Shared by push and pop of a render state. Each push has to be matched by a pop of the same kind,
// or the state carries over into whatever is recorded next.
void PostFxRecordState(u32 type, u32 kind, u32 value)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = type;
    c->w[0].u = kind;
    c->w[1].u = value;
}

int PostFx_DrawFullscreen(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    rend::MaterialInst* inst = PostFxMaterialArg(ctx, 0, "DrawFullscreen");
    if (!inst)
        return -1;
    PostFxRecordFullscreen(inst);
    return 0;
}

// A texture that can't be loaded gives the script nil, not an error, so the script can test for
// it. A full handle table does raise an error.
int PostFx_CreateFileTexture(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "s"))
        return -1;
    rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_POST_EFFECTS);
    // Looked up by colour or on screen-aligned quads: no anisotropic filtering.
    rend::Texture* t = rend::TextureManager::LoadTexture(PostFxString(ctx, 0), rend::TEXFLAG_FORCE_NO_ANISO);
    if (!t) {
        lua_pushnil(ctx.state);
        return 0;
    }
    // This reference belongs to the handle and is given up through PostFxDropHandle, or right
    // below when no slot is free.
    t->AddRef();
    const double h = PostFxAddHandle(t, PostFxKind::Texture);
    if (h < 0.0) {
        t->Release();
        return PostFxRaise(ctx.state, "CreateFileTexture: too many textures and materials");
    }
    lua_pushnumber(ctx.state, h);
    return 0;
}

u64 PostFxTargetBytes(u32 width, u32 height)
{
    return u64(width) * u64(height) * rend::BUDGET_TEXEL_BYTES;
}

// Whether a target of bytes fits the post effects' share once `freed` bytes (the image it
// replaces) are given back. The first refusal since the script loaded is logged.
bool PostFxBudgetAllows(u64 bytes, u64 freed, u32 width, u32 height)
{
    // The replaced image is taken out before the new one is added. With 90 in use, 30 of them held
    // by the image being replaced, a request for 50 is judged as 90 - 30 + 50 = 110. The freed
    // amount is part of the current total, so the unsigned subtraction doesn't wrap.
    if (s_postFx.targetBytes - freed + bytes <= rend::POST_EFFECTS_TARGETS_SHARE_BYTES)
        return true;
    if (!s_postFx.budgetReported)
        ZEL_LOG_ERROR("PostEffects: a %ux%u render target would take the post effects' render targets past %llu "
                      "MiB; it is made %ux%u or refused (reported once)",
                      width, height, static_cast<unsigned long long>(rend::POST_EFFECTS_TARGETS_SHARE_BYTES >> 20),
                      POST_EFFECTS_RT_FALLBACK, POST_EFFECTS_RT_FALLBACK);
    // Set on each refusal, which mutes later ones until LoadScript clears it.
    s_postFx.budgetReported = true;
    return false;
}

// The size a target of the asked size gets: the asked one when both sides are within
// 1..4096 and it fits the share, else the fallback when that fits, else none (false).
bool PostFxTargetSize(double width, double height, u64 freed, u32& w, u32& h)
{
    if (PostFxSizeOk(width) && PostFxSizeOk(height) &&
        PostFxBudgetAllows(PostFxTargetBytes(u32(width), u32(height)), freed, u32(width), u32(height))) {
        w = u32(width);
        h = u32(height);
        return true;
    }
    w = h = POST_EFFECTS_RT_FALLBACK;
    return PostFxBudgetAllows(PostFxTargetBytes(w, h), freed, w, h);
}

// Creates the image and reports in bytes what it counts against the share, or 0 with a null
// result. The total isn't changed here; the caller adds the bytes once a handle owns the texture.
// The result carries no reference for the caller, who takes one.
rend::Texture* PostFxMakeTarget(double width, double height, u64& bytes)
{
    rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_POST_EFFECTS);
    bytes = 0;
    u32 w = 0, h = 0;
    if (!PostFxTargetSize(width, height, 0, w, h))
        return nullptr;
    rend::Texture* t = rend::TextureManager::CreateDynamicTexture(POSTFX_RT_NAME, w, h, rend::DYNTEX_RT_ALPHA, false);
    // The budget can allow a size that the creation itself still fails at. One more attempt is
    // made at the fallback size, unless that was the size that just failed.
    if (!t && (w != POST_EFFECTS_RT_FALLBACK || h != POST_EFFECTS_RT_FALLBACK)) {
        w = h = POST_EFFECTS_RT_FALLBACK;
        t = rend::TextureManager::CreateDynamicTexture(POSTFX_RT_NAME, w, h, rend::DYNTEX_RT_ALPHA, false);
    }
    if (t) {
        // Worked out from the final w and h, so a target that ended up at the fallback size is
        // charged for that size and not for the one asked.
        bytes = PostFxTargetBytes(w, h);
        // The effects read their targets on screen-aligned quads, texel for texel or at an
        // even reduction, where anisotropic filtering shows nothing; r_forceAniso is for
        // the surfaces of the world.
        t->UseScreenFilter();
    }
    return t;
}

int PostFx_CreateRtTexture(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nn"))
        return -1;
    u64 bytes = 0;
    rend::Texture* t = PostFxMakeTarget(PostFxNumber(ctx, 0), PostFxNumber(ctx, 1), bytes);
    if (!t) {
        lua_pushnil(ctx.state);
        return 0;
    }
    t->AddRef();
    const double h = PostFxAddHandle(t, PostFxKind::Texture);
    if (h < 0.0) {
        t->Release();
        return PostFxRaise(ctx.state, "CreateRtTexture: too many textures and materials");
    }
    // The slot was filled a moment ago, so the lookup can't fail here. The bytes go into both the
    // slot and the total; the two must move together, because dropping the handle subtracts the
    // slot's share from the total.
    PostFxHandle* entry = PostFxLookup(h, PostFxKind::Texture);
    entry->targetBytes = bytes;
    s_postFx.targetBytes += bytes;
    lua_pushnumber(ctx.state, h);
    return 0;
}

// Changes the image inside the existing texture object, so the script's handle and materials that
// already refer to the texture stay valid.
int PostFx_RecreateRtTexture(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nnn"))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 0, "RecreateRtTexture");
    if (!t)
        return -1;
    // The slot is needed besides the texture because it holds the bytes the old image is charged
    // with. The handle was checked just above, so this isn't null.
    PostFxHandle* entry = PostFxLookup(PostFxNumber(ctx, 0), PostFxKind::Texture);
    u32 w = 0, h = 0;
    // A size past the share gets the fallback; when even that does not fit, the image
    // stays as it is.
    if (!PostFxTargetSize(PostFxNumber(ctx, 1), PostFxNumber(ctx, 2), entry->targetBytes, w, h))
        return 0;
    // A mip filter of Point is taken as the sign that the texture has mips, and that choice is
    // passed on to the new image.
    const bool mips = t->GetSamplerState(rend::SamplerSetting::MipFilter) == u32(rend::FilterMode::Point);
    // Nothing may draw while the image changes.
    rend::BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
    if (!t->CreateDynamic(POSTFX_RT_NAME, w, h, rend::DYNTEX_RT_ALPHA, mips)) {
        w = h = POST_EFFECTS_RT_FALLBACK;
        t->CreateDynamic(POSTFX_RT_NAME, w, h, rend::DYNTEX_RT_ALPHA, mips);
    }
    // Swaps the old charge for the new one in the total before the slot's own figure is
    // overwritten; in the other order the old amount would be lost.
    s_postFx.targetBytes = s_postFx.targetBytes - entry->targetBytes + PostFxTargetBytes(w, h);
    entry->targetBytes = PostFxTargetBytes(w, h);
    return 0;
}

// Accepts texture handles from either way of creating one. The handle is dead on return, while the
// texture itself lives on until the next flush, so passes recorded earlier this frame can still
// read it.
int PostFx_DestroyTexture(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    PostFxHandle* h = PostFxLookup(PostFxNumber(ctx, 0), PostFxKind::Texture);
    if (!h)
        return PostFxRaise(ctx.state, "DestroyTexture: invalid texture handle");
    PostFxDropHandle(*h);
    return 0;
}

// A new instance of a new material of the pattern (the default pattern when unknown), one
// reference taken; null when either cannot be made.
rend::MaterialInst* PostFxNewInstance(const char* patternName)
{
    rend::MaterialManager* materials = rend::MaterialManager::Get();
    // Each step runs only if the one before gave a result, so a missing manager, pattern or
    // material all end in the single null test below.
    rend::MaterialPattern* pattern = materials ? materials->FindPattern(patternName) : nullptr;
    rend::Material* material = pattern ? pattern->CreateMaterial() : nullptr;
    rend::MaterialInst* inst = material ? rend::MaterialInst::Create(material) : nullptr;
    if (!inst) {
        if (material) {
            // The new material has no owner if no instance was made for it. Taking one reference
            // and releasing it brings the count back down so that the material is disposed of.
            material->AddRef();
            material->Release();
        }
        return nullptr;
    }
    inst->AddRef();
    return inst;
}

int PostFx_CreateMaterial(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "s"))
        return -1;
    // The instance already comes with the reference the handle needs, so unlike the texture
    // natives there is no AddRef here.
    rend::MaterialInst* inst = PostFxNewInstance(PostFxString(ctx, 0));
    if (!inst) {
        lua_pushnil(ctx.state);
        return 0;
    }
    const double h = PostFxAddHandle(inst, PostFxKind::Material);
    if (h < 0.0) {
        inst->Release();
        return PostFxRaise(ctx.state, "CreateMaterial: too many textures and materials");
    }
    lua_pushnumber(ctx.state, h);
    return 0;
}

int PostFx_DestroyMaterial(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    PostFxHandle* h = PostFxLookup(PostFxNumber(ctx, 0), PostFxKind::Material);
    if (!h)
        return PostFxRaise(ctx.state, "DestroyMaterial: invalid material handle");
    PostFxDropHandle(*h);
    return 0;
}

int PostFx_SetPin(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nsn"))
        return -1;
    rend::MaterialInst* inst = PostFxMaterialArg(ctx, 0, "SetPin");
    if (!inst)
        return -1;
    const char* name = PostFxString(ctx, 1);
    const u32 field = rend::Pins::FindByName(name, u32(std::strlen(name)));
    // An unknown pin name is passed over silently and the native succeeds, in contrast to the
    // parameter natives, which raise an error for an unknown name. The value is cut to its low 8
    // bits, so 257 sets 1.
    if (field < rend::PIN_COUNT)
        rend::MeshRenderer::AddSetPinCommand(inst, field, ScriptNumberToU32(PostFxNumber(ctx, 2)) & 0xFF);
    return 0;
}

int PostFx_SetTexParam(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nsn"))
        return -1;
    rend::MaterialInst* inst = PostFxMaterialArg(ctx, 0, "SetTexParam");
    if (!inst)
        return -1;
    u32 common = 0;
    if (!PostFxParamArg(ctx, 1, inst, common))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 2, "SetTexParam");
    if (!t)
        return -1;
    // Recorded in order with the draws, so the same instance can be drawn several times in a frame
    // with different textures, each draw seeing the value set before it.
    rend::MeshRenderer::AddSetTextureCommand(inst, common, t);
    return 0;
}

int PostFx_SetFloatParam(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nsn"))
        return -1;
    rend::MaterialInst* inst = PostFxMaterialArg(ctx, 0, "SetFloatParam");
    if (!inst)
        return -1;
    u32 common = 0;
    if (!PostFxParamArg(ctx, 1, inst, common))
        return -1;
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = rend::CMD_SET_FLOAT;
    c->w[0].p = inst;
    c->w[1].u = common;
    c->w[2].f = float(PostFxNumber(ctx, 2));
    return 0;
}

// Common body of the three- and four-component natives. The values start at argument index 2,
// after the material and the name; with three of them the fourth component stays 0.
int PostFxSetFloat4(const ScriptCallContext& ctx, const char* native, u32 values)
{
    const char* kinds = values == 3 ? "nsnnn" : "nsnnnn";
    if (!PostFxCheckArgs(ctx, kinds))
        return -1;
    rend::MaterialInst* inst = PostFxMaterialArg(ctx, 0, native);
    if (!inst)
        return -1;
    u32 common = 0;
    if (!PostFxParamArg(ctx, 1, inst, common))
        return -1;
    float v[4] = {};
    for (u32 i = 0; i < values; ++i)
        v[i] = float(PostFxNumber(ctx, int(2 + i)));
    rend::MeshRenderer::AddSetFloat4Command(inst, common, v[0], v[1], v[2], v[3]);
    return 0;
}

int PostFx_SetFloat3Param(const ScriptCallContext& ctx)
{
    return PostFxSetFloat4(ctx, "SetFloat3Param", 3);
}

int PostFx_SetFloat4Param(const ScriptCallContext& ctx)
{
    return PostFxSetFloat4(ctx, "SetFloat4Param", 4);
}

int PostFx_SetColorParam(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nsn"))
        return -1;
    rend::MaterialInst* inst = PostFxMaterialArg(ctx, 0, "SetColorParam");
    if (!inst)
        return -1;
    u32 common = 0;
    if (!PostFxParamArg(ctx, 1, inst, common))
        return -1;
    const double raw = PostFxNumber(ctx, 2);
    // The colour is packed as 0xAARRGGBB and unpacked to red, green, blue, alpha, each scaled to
    // 0..1. For 0x80FF4000 that gives red 255/255 = 1, green 64/255 = 0.251, blue 0 and alpha
    // 128/255 = 0.502. A colour written without its top byte has alpha 0.
    const u32 colour = ScriptNumberToU32(raw);
    constexpr float scale = 1.0f / 255.0f;
    rend::MeshRenderer::AddSetFloat4Command(inst, common, float((colour >> 16) & 0xFF) * scale,
                                            float((colour >> 8) & 0xFF) * scale, float(colour & 0xFF) * scale,
                                            float(colour >> 24) * scale);
    return 0;
}

// Records a texture command that holds one reference until it has run.
void PostFxTextureCommand(u32 type, rend::Texture* t)
{
    // Taken before the command exists, so the texture survives even if the script destroys its
    // handle before the list is executed.
    t->AddRef();
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = type;
    c->w[0].p = t;
    c->w[1].u = 0;
    c->w[2].u = 0;
}

int PostFx_CopyFromRt(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 0, "CopyFromRt");
    if (!t)
        return -1;
    PostFxTextureCommand(rend::CMD_COPY_BACK_BUFFER, t);
    return 0;
}

int PostFx_SetHeatHazeRt(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 0, "SetHeatHazeRt");
    if (!t)
        return -1;
    rend::MeshRenderer::SetHeatHazeTarget(t);
    return 0;
}

int PostFx_SetTextureFiltering(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nn"))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 0, "SetTextureFiltering");
    if (!t)
        return -1;
    const double mode = PostFxNumber(ctx, 1);
    // The negated test refuses NaN along with values out of range, which matters because the
    // conversion to u32 below is undefined for them. A fraction is cut off: 2.7 selects mode 2.
    if (!(mode >= 0.0 && mode <= double(POSTFX_MAX_FILTER)))
        return PostFxRaise(ctx.state, "SetTextureFiltering: invalid filter mode %g", mode);
    // Set on the texture at the time of the call, with no command recorded, so it can't be used to
    // give two draws of one frame different filtering the way the parameter natives can.
    t->SetSamplerState(rend::SamplerSetting::Filter, u32(mode));
    return 0;
}

int PostFx_SetTextureWrapping(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "nn"))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 0, "SetTextureWrapping");
    if (!t)
        return -1;
    const double mode = PostFxNumber(ctx, 1);
    // Address modes start at 1, so 0 is an error here, unlike the filter modes above.
    if (!(mode >= 1.0 && mode <= double(POSTFX_MAX_ADDRESS)))
        return PostFxRaise(ctx.state, "SetTextureWrapping: invalid wrap mode %g", mode);
    // One mode is applied to all three axes; the script can't wrap U and clamp V.
    for (rend::SamplerSetting s :
         {rend::SamplerSetting::AddressU, rend::SamplerSetting::AddressV, rend::SamplerSetting::AddressW})
        t->SetSamplerState(s, u32(mode));
    return 0;
}

// Records the start of drawing into the texture. The script has to follow it with
// FinishRenderToTexture, since nothing here closes a pass that was left open.
int PostFx_StartRenderToTexture(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    rend::Texture* t = PostFxTextureArg(ctx, 0, "StartRenderToTexture");
    if (!t)
        return -1;
    PostFxTextureCommand(rend::CMD_RENDER_TO_TEX_START, t);
    return 0;
}

int PostFx_FinishRenderToTexture(const ScriptCallContext&)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = rend::CMD_RENDER_TO_TEX_FINISH;
    return 0;
}

int PostFx_PushBlendMode(const ScriptCallContext& ctx)
{
    if (!PostFxCheckArgs(ctx, "n"))
        return -1;
    const double mode = PostFxNumber(ctx, 0);
    if (!(mode >= 0.0 && mode <= double(POSTFX_MAX_BLEND)))
        return PostFxRaise(ctx.state, "PushBlendMode: invalid blend mode %g", mode);
    // The matching PopBlendMode names the same state kind. Both are recorded commands, so the
    // nesting is that of the command list, not of the calls' immediate effect.
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = rend::CMD_PUSH_STATE;
    c->w[0].u = rend::SK_BLEND;
    c->w[1].u = u32(mode);
    return 0;
}

int PostFx_PopBlendMode(const ScriptCallContext&)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = rend::CMD_POP_STATE;
    c->w[0].u = rend::SK_BLEND;
    return 0;
}

int PostFx_GetCameraOrigin(const ScriptCallContext& ctx)
{
    const rend::Camera* camera = rend::Camera::GetCurrent();
    // Without a current camera the position comes from the inverse view matrix, whose translation
    // is the viewpoint in world space.
    const Vec3 p = camera ? camera->GetPosition() : rend::GetViewMatrixInverse().GetTranslation();
    if (float* v = ScriptServer::PushNewVec3(ctx.state)) {
        v[0] = p.x;
        v[1] = p.y;
        v[2] = p.z;
    }
    return 0;
}

// One row of the registration table. The texts are string literals, so their pointers stay valid
// for as long as the script server may want them.
struct PostFxNative {
    const char* name;
    const char* signature;
    const char* description;
    ScriptNativeFn function;
};

// The array's size is fixed by POST_EFFECTS_NATIVE_COUNT. An extra row fails to compile, but a
// missing one leaves a zeroed entry whose null name and function would go to the registration
// loop, so the constant and the rows have to change together.
constexpr PostFxNative POSTFX_NATIVES[POST_EFFECTS_NATIVE_COUNT] = {
    {"DrawFullscreen", "void DrawFullscreen( material )", "Draw fullscreen rect with input material",
     &PostFx_DrawFullscreen},
    {"CreateFileTexture", "int CreateFileTexture( filename )", "Load texture from file", &PostFx_CreateFileTexture},
    {"CreateRtTexture", "int CreateRtTexture( width, height )",
     "Create render target texture with specific dimension", &PostFx_CreateRtTexture},
    {"RecreateRtTexture", "void RecreateRtTexture( texture, width, height )",
     "Receate render target texture with specific dimension", &PostFx_RecreateRtTexture},
    {"DestroyTexture", "void DestroyTexture( texture )", "Destroy texture", &PostFx_DestroyTexture},
    {"CreateMaterial", "int CreateMaterial( materialName )", "Create instance of material", &PostFx_CreateMaterial},
    {"DestroyMaterial", "void DestroyMaterial( material )", "Destroy material", &PostFx_DestroyMaterial},
    {"SetPin", "void SetPin( material, pinName, pinValue )", "Set material pin value", &PostFx_SetPin},
    {"SetTexParam", "void SetTexParam( material, paramName, texture )", "Set material texture parameter",
     &PostFx_SetTexParam},
    {"SetFloatParam", "void SetFloatParam( material, paramName, float1 )", "Set material float parameter",
     &PostFx_SetFloatParam},
    {"SetFloat3Param", "void SetFloat3Param( material, paramName, float1, float2, float3 )",
     "Set material float3 parameter", &PostFx_SetFloat3Param},
    {"SetFloat4Param", "void SetFloat4Param( material, paramName, float1, float2, float3, float4 )",
     "Set material float4 parameter", &PostFx_SetFloat4Param},
    {"SetColorParam", "void SetColorParam( material, paramName, color )",
     "Set material float4 parameter with input color", &PostFx_SetColorParam},
    {"CopyFromRt", "void CopyFromRt( texture )", "Copy content of render target to texture", &PostFx_CopyFromRt},
    {"SetHeatHazeRt", "void SetHeatHazeRt( texture )", "Setup texture as render target HeatHaze texture",
     &PostFx_SetHeatHazeRt},
    {"SetTextureFiltering", "void SetTextureFiltering( texture, filterMode )", "Setup texture filtering mode",
     &PostFx_SetTextureFiltering},
    {"SetTextureWrapping", "void SetTextureWrapping( texture, wrapMode )", "Setup texture wrapping mode",
     &PostFx_SetTextureWrapping},
    {"StartRenderToTexture", "void StartRenderToTexture( texture )", "Start rendering to texture",
     &PostFx_StartRenderToTexture},
    {"FinishRenderToTexture", "void FinishRenderToTexture( void )", "Finish rendering to texture",
     &PostFx_FinishRenderToTexture},
    {"PushBlendMode", "void PushBlendMode( blendMode )", "Push new blend mode", &PostFx_PushBlendMode},
    {"PopBlendMode", "void PopBlendMode( void )", "Pop old blend mode", &PostFx_PopBlendMode},
    {"GetCameraOrigin", "Vec3 GetCameraOrigin()", "Return active camera position", &PostFx_GetCameraOrigin},
};

// Runs PostEffects.<name>() under the data budgets; a missing table or function is
// skipped. False when the hook failed (printed on the console); a passed budget is
// logged once.
bool PostFxCallHook(const char* name)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState())
        return false;
    ScriptDict table;
    if (!scripts->Globals().GetDict("PostEffects", table))
        return true;
    bool ok = false;
    {
        // The braces limit the budget to the lookup and the call. Its verdict has to be read
        // before the scope ends, so a hook that returned normally but overran the budget still
        // counts as failed.
        ScriptBudgetScope budget(*scripts, POST_EFFECTS_SCRIPT);
        // The function the table holds now, called as it stands: no text compiled a frame.
        if (!table.BeginFieldCall(name))
            return true;
        ok = table.CallVoid() && !budget.Failed();
    }
    if (!ok)
        Log::ConsolePrintf("Script error: %s", scripts->GetLastError());
    return ok;
}

void PostFxRegisterNatives()
{
    ScriptServer* scripts = ScriptServer::Get();
    // A matching generation means this state has been served already, which makes the call cheap
    // enough for both Init and LoadScript to make it.
    if (!scripts || !scripts->GetState() || s_postFx.scriptGeneration == scripts->GetGeneration())
        return;
    s_postFx.scriptGeneration = scripts->GetGeneration();
    for (const PostFxNative& n : POSTFX_NATIVES)
        if (scripts->Globals().GetType(n.name) != ScriptValueType::Function)
            scripts->RegisterFunction(n.name, n.signature, n.description, n.function);
}

// Drops whatever the script left alive. The objects go to the pending list, so the caller still
// has to flush them.
void PostFxReleaseHandles()
{
    for (PostFxHandle& h : s_postFx.handles)
        if (h.kind != PostFxKind::None)
            PostFxDropHandle(h);
    // The heat haze target may be one of the textures just dropped, so the renderer must not keep
    // pointing at it after the flush.
    rend::MeshRenderer::SetHeatHazeTarget(nullptr);
}

} // namespace

void PostEffectsManager::Init()
{
    // The listener is registered once; a later Init keeps the existing id and doesn't subscribe a
    // second time. If the kernel or its message system isn't there yet, the id stays negative and
    // the next Init tries again.
    if (s_postFx.listenerId < 0)
        if (Kernel* kernel = Kernel::Get())
            if (MessageSystem* messages = kernel->GetMessageSystem()) {
                s_postFx.listenerId = messages->RegisterListener(&s_postFxListener);
                if (s_postFx.listenerId >= 0) {
                    messages->Subscribe(s_postFx.listenerId, POSTFX_MSG_DEVICE_LOST);
                    messages->Subscribe(s_postFx.listenerId, POSTFX_MSG_DEVICE_RESET);
                }
            }
    // The natives have to be in place before the script file runs, since its top-level code may
    // already call them.
    PostFxRegisterNatives();
    LoadScript();
}

// Runs the script file and then its Initialize hook. On any failure the initialized flag stays
// clear, so a later call starts over from the file.
void PostEffectsManager::LoadScript()
{
    if (s_postFx.initialized)
        return;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState())
        return;
    PostFxRegisterNatives();
    // A freshly loaded script gets its own single budget message.
    s_postFx.budgetReported = false;
    if (!scripts->RunDataFile(POST_EFFECTS_SCRIPT)) {
        ZEL_LOG_ERROR("Can't load post effects script file '%s'", POST_EFFECTS_SCRIPT);
        Log::ConsolePrintf("Script error: %s", scripts->GetLastError());
        return;
    }
    ScriptDict table;
    ScriptDict fn;
    // Tested here because PostFxCallHook reports success for a missing function; without this, a
    // script with no Initialize would be marked as initialized.
    if (!scripts->Globals().GetDict("PostEffects", table) || !table.GetFunction("Initialize", fn))
        return;
    if (PostFxCallHook("Initialize"))
        s_postFx.initialized = true;
}

// The order matters: the script's own Shutdown hook runs while its handles are still valid, then
// the leftovers are dropped, and last the pending objects are released without waiting for another
// Apply. Pending reload, reset and bake requests are forgotten.
void PostEffectsManager::Shutdown()
{
    if (s_postFx.initialized)
        PostFxCallHook("Shutdown");
    s_postFx.initialized = false;
    s_postFx.reloadPending = s_postFx.resetPending = false;
    s_postFx.remapRequest.clear();
    PostFxReleaseHandles();
    PostFxFlushReleases();
}

// Shutdown must come first, because it clears the flag that would otherwise make LoadScript return
// without doing anything.
void PostEffectsManager::Reload()
{
    Shutdown();
    LoadScript();
}

// Runs inside the device-lost message, while the listener is being called, and not at the next
// Apply. A script that never initialized isn't told.
void PostEffectsManager::Reset()
{
    if (s_postFx.initialized)
        PostFxCallHook("Reset");
}

void PostEffectsManager::AfterReset()
{
    PostFxCallHook("AfterReset");
}

void PostEffectsManager::NotifyDeviceReset()
{
    s_postFx.resetPending = true;
}

void PostEffectsManager::RequestReload()
{
    // Dropped when no script is running: the settings will be read anyway when it is loaded.
    if (s_postFx.initialized)
        s_postFx.reloadPending = true;
}

bool PostEffectsManager::IsEnabled()
{
    return g_drawPostEffects.GetInt() != 0;
}

bool PostEffectsManager::IsInitialized()
{
    return s_postFx.initialized;
}

// Keeps a single request, so a second name before the next Apply replaces the first, and null or
// an empty name cancels it.
void PostEffectsManager::RequestRemapTexture(const char* name)
{
    // The name is checked where the file is written (below the user folder only).
    s_postFx.remapRequest = name ? name : "";
}

bool PostEffectsManager::IsRemapRequested()
{
    return !s_postFx.remapRequest.empty();
}

// Draws an unaltered colour table to the back buffer, lets the script correct it like any picture,
// and cuts the result into the slices of a volume texture that is saved as a DDS file. It runs
// from Apply, before the frame's own passes are recorded.
void PostEffectsManager::ColorCorrection()
{
    if (s_postFx.remapRequest.empty())
        return;
    const std::string name = s_postFx.remapRequest;
    // Cleared before anything can fail, so a bake that goes wrong is reported once and not tried
    // again each frame.
    s_postFx.remapRequest.clear();
    FixedPath full;
    if (!GetUserFilePath("PostEffectsManager::ColorCorrection", name.c_str(), full))
        return;
    rend::MaterialInst* table = PostFxNewInstance(POSTFX_COMPOSE_PATTERN);
    rend::Texture* volume = rend::TextureManager::CreateDynamicTexture("volumeScreenshot", POSTFX_REMAP_SIDE,
                                                                       POSTFX_REMAP_SIDE, rend::DYNTEX_VOLUME_ARGB, false);
    // A render target: the back buffer's rectangle reaches it on the device, and it is read
    // back slice by slice.
    rend::Texture* shot = rend::TextureManager::CreateDynamicTexture("Screenshot", POSTFX_SHOT_WIDTH, POSTFX_SHOT_HEIGHT,
                                                                     rend::DYNTEX_RT_ALPHA, false);
    gfx::IGfxDevice* device = rend::GetGfxDevice();
    const u32 typeField = rend::Pins::FindByName("Type", 4);
    bool baked = false;
    // All the parts are tested before the first command is recorded, so a failed creation leaves
    // the command list as it was and falls through to the error message and the releases.
    if (table && volume && shot && device && typeField < rend::PIN_COUNT) {
        table->SetPin(typeField, POSTFX_COMPOSE_TABLE);
        // The table, then the script's colour correction over it, worked out by the
        // correction's own arithmetic rather than through a remap of its own.
        PostFxRecordState(rend::CMD_PUSH_STATE, rend::SK_MULTISAMPLE, 0);
        // The table has to be recorded before the script's hook, which works on what is already in
        // the back buffer.
        PostFxRecordFullscreen(table);
        const int oldMath = pe_colRemapMath.GetInt();
        pe_colRemapMath.SetInt(1);
        PostFxCallHook("ColorCorrection");
        PostFxRecordState(rend::CMD_POP_STATE, rend::SK_MULTISAMPLE, 0);
        // Restored once the hook has returned: the script reads the setting while recording, so
        // the commands executed below don't need it any more.
        pe_colRemapMath.SetInt(oldMath);
        // Drawn at once, with the frame recorded so far, on this thread.
        rend::BroadcastRenderMessage(MSG_WAIT_DRAW_JOB);
        // The wait above makes sure no draw job is still busy with a command list when the lists
        // change places. The swap then makes what was just recorded the list that ExecuteCommands
        // runs.
        rend::MeshRenderer::SwapCommandLists();
        // The device context is held across both the drawing and the copies, so the back buffer is
        // read with the table still in it; ReleaseContext is reached whether or not the copies
        // succeed.
        device->HoldContext();
        rend::MeshRenderer::ExecuteCommands();
        baked = shot->CopyFromBackBufferRect(0, 0, POSTFX_SHOT_WIDTH, POSTFX_SHOT_HEIGHT);
        // Slice 10 comes from x = (10 % 8) * 32 = 64 and y = (10 / 8) * 32 = 32; the last, slice
        // 31, from 224, 96. The first copy that fails ends the loop and leaves baked false, so no
        // partly filled volume is saved.
        for (u32 slice = 0; baked && slice < POSTFX_REMAP_SIDE; ++slice)
            baked = volume->CopyToVolumeSlice(slice, shot, (slice % POSTFX_REMAP_ROW) * POSTFX_REMAP_SIDE,
                                              (slice / POSTFX_REMAP_ROW) * POSTFX_REMAP_SIDE);
        device->ReleaseContext();
    }
    if (baked && volume->SaveToFile(name.c_str(), rend::IMAGE_FILE_DDS))
        ZEL_LOG_INFO("Remap texture successfully write to %s", full.CStr());
    else
        ZEL_LOG_ERROR("PostEffectsManager::ColorCorrection: the remap texture '%s' could not be made", name.c_str());
    // The commands that used this instance have been executed by now, so it can go directly and
    // needn't pass through the pending list.
    if (table)
        table->Release();
    if (volume)
        volume->Release();
    if (shot)
        shot->Release();
}

// The frame's entry point. Requests are settled before the script's Apply hook records its passes,
// so the passes are recorded with the reloaded or restored resources.
void PostEffectsManager::Apply()
{
    // The last frame has been drawn: what the script dropped since can go.
    PostFxFlushReleases();
    // A bake request made before the script is running isn't lost: it stays stored until an Apply
    // gets past this point.
    if (!s_postFx.initialized)
        return;
    ColorCorrection();
    if (s_postFx.reloadPending) {
        // Both flags are cleared together, since a newly initialized script has created its
        // resources afresh and needs no AfterReset. Clearing them first also means a failed reload
        // isn't repeated each frame.
        s_postFx.reloadPending = s_postFx.resetPending = false;
        // The application's command also applies the level's environment settings again.
        if (ConCmdSystem::FindCommand("r_reloadPostEffects"))
            ConCmdSystem::ExecuteLine("r_reloadPostEffects", CONCMD_SOURCE_DATA);
        else
            Reload();
        // The reload may have failed and left no running script, in which case there is no hook to
        // call.
        if (!s_postFx.initialized)
            return;
    } else if (s_postFx.resetPending) {
        s_postFx.resetPending = false;
        AfterReset();
    }
    // The script's passes only record drawing: none where no frame is drawn.
    if (rend::DeviceDrawsFrames())
        PostFxCallHook("Apply");
}

// Gives engine code the texture behind a script's number, or null for a stale, malformed or
// material handle. No reference is added, so a caller that keeps the pointer past the frame needs
// one of its own.
rend::Texture* PostEffectsManager::FindTexture(double handle)
{
    PostFxHandle* h = PostFxLookup(handle, PostFxKind::Texture);
    return h ? static_cast<rend::Texture*>(h->object) : nullptr;
}

rend::MaterialInst* PostEffectsManager::FindMaterial(double handle)
{
    PostFxHandle* h = PostFxLookup(handle, PostFxKind::Material);
    return h ? static_cast<rend::MaterialInst*>(h->object) : nullptr;
}

// Counts what live handles are charged with. Targets that were dropped but wait for the flush are
// already left out, so the memory really in use can be higher for a moment.
u64 PostEffectsManager::GetTargetBytes()
{
    return s_postFx.targetBytes;
}

// Counts by walking the table, textures and materials together. Dropped handles don't count, even
// while their objects still wait to be released.
u32 PostEffectsManager::GetLiveHandles()
{
    u32 n = 0;
    for (const PostFxHandle& h : s_postFx.handles)
        n += h.kind != PostFxKind::None;
    return n;
}

} // namespace zel
