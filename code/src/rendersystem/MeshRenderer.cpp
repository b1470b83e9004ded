// The mesh renderer's command lists: recording, the swap, the executor and the
// draw-and-present job. The passes are in MeshRendererPasses.cpp.
#include "rendersystem/MeshRenderer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "kernel/CVar.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRendererInternal.h"
#include "rendersystem/RenderState.h"

namespace zel::rend {

namespace {

// The largest list either array may grow to, far beyond any real frame, so that a
// runaway recorder fails the growth instead of exhausting the heap.
constexpr u32 MAX_LIST_ENTRIES = 1u << 24;

struct CommandList {
    RenderCommand* commands = nullptr;
    u32 count = 0;
    u32 capacity = 0;
    float* params = nullptr; // four floats per slot
    u32 paramCount = 0;
    u32 paramCapacity = 0;
};

// The executor's record of the states the commands set.
struct ExecState {
    u32 values[STATE_KIND_COUNT] = {};
    u32 changedMask = 0;
    const Technique* lastTechnique = nullptr;
    GlobalParamMarks marks;
};

bool s_initialized = false;
CommandList s_lists[2];
CommandList* s_recording = &s_lists[0];
CommandList* s_executing = &s_lists[1];
RenderCommand s_scratch; // handed out when the list cannot grow; never executed
bool s_growthLogged = false;
bool s_badCommandLogged = false;
u32 s_failGrowths = 0;
ExecState s_exec;

MemoryTag* RendererTag()
{
    static MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Render/MeshRenderer");
    return tag;
}

// Grows an array of `size`-byte elements to `capacity` (count kept); false leaves it.
bool Regrow(void*& array, u32 count, u32 capacity, size_t size)
{
    if (s_failGrowths > 0) {
        --s_failGrowths;
        return false;
    }
    if (capacity > MAX_LIST_ENTRIES)
        return false;
    MemoryTagScope tag(RendererTag());
    u8* grown = new (std::nothrow) u8[static_cast<size_t>(capacity) * size];
    if (!grown)
        return false;
    if (array && count > 0)
        std::memcpy(grown, array, static_cast<size_t>(count) * size);
    delete[] static_cast<u8*>(array);
    array = grown;
    return true;
}

bool InitList(CommandList& list)
{
    void* commands = nullptr;
    void* params = nullptr;
    if (!Regrow(commands, 0, COMMAND_START_CAPACITY, sizeof(RenderCommand)) ||
        !Regrow(params, 0, PARAM_START_CAPACITY, 4 * sizeof(float))) {
        delete[] static_cast<u8*>(commands);
        return false;
    }
    list.commands = static_cast<RenderCommand*>(commands);
    list.capacity = COMMAND_START_CAPACITY;
    list.params = static_cast<float*>(params);
    list.paramCapacity = PARAM_START_CAPACITY;
    list.count = list.paramCount = 0;
    return true;
}

void FreeList(CommandList& list)
{
    delete[] reinterpret_cast<u8*>(list.commands);
    delete[] reinterpret_cast<u8*>(list.params);
    list = CommandList{};
}

void LogGrowthFailure(const char* what, u32 capacity)
{
    if (s_growthLogged)
        return;
    s_growthLogged = true;
    ZEL_LOG_ERROR("MeshRenderer::%s: the list of %u cannot grow; dropped (further drops this frame not logged)",
                  what, capacity);
}

bool LogBadCommand(const RenderCommand& c)
{
    if (!s_badCommandLogged) {
        s_badCommandLogged = true;
        ZEL_LOG_ERROR("MeshRenderer::ExecuteCommands: command of type %u with words %u, %u dropped "
                      "(further drops this frame not logged)",
                      c.type, c.w[0].u, c.w[1].u);
    }
    return false;
}

// The executing list's slots first .. first + n - 1, or null when they are not all there.
const float* ExecutingSlots(u32 first, u32 n)
{
    if (first >= s_executing->paramCount || n > s_executing->paramCount - first)
        return nullptr;
    return s_executing->params + static_cast<size_t>(first) * 4;
}

void ReleaseTexture(Texture* texture)
{
    const MeshTextureOps& ops = GetMeshTextureOps();
    if (texture && ops.release)
        ops.release(texture);
}

// The recorded-state snapshot as the executor starts it.
void RecordStates(u32* depths)
{
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k) {
        s_exec.values[k] = GetStateKindValue(k);
        depths[k] = GetStateKindDepth(k);
    }
    s_exec.changedMask = 0;
    s_exec.lastTechnique = nullptr;
    s_exec.marks = GlobalParamMarks{};
}

// Every kind back to the depth and value it had when the snapshot was taken.
void RestoreStates(const u32* values, const u32* depths)
{
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k) {
        while (GetStateKindDepth(k) > depths[k])
            PopStateKind(k);
        while (GetStateKindDepth(k) < depths[k])
            PushStateKind(k, values[k]);
        SetStateKind(k, values[k]);
    }
}

// Command type 0.
void DrawNow(Geometry* geometry, MaterialInst* inst, u32 first, u32 count)
{
    mesh::ChosenTechnique chosen[MAX_CHOSEN_TECHNIQUES];
    const u32 n = mesh::Choose(inst, chosen);
    for (u32 i = 0; i < n; ++i) {
        const Technique* t = chosen[i].technique;
        if (t != s_exec.lastTechnique) {
            s_exec.changedMask = mesh::ApplyTechniqueStates(t, s_exec.changedMask, s_exec.values);
            mesh::SetShaders(t);
            // The previous technique's own parameters may have taken the globals' registers.
            s_exec.marks = GlobalParamMarks{};
            mesh::ApplyTechniqueParams(inst, t, s_exec.marks);
            s_exec.lastTechnique = t;
        }
        mesh::ApplyMaterialParams(inst, t);
        mesh::ApplyInstanceParams(inst, t);
        geometry->Draw(PRIM_OWN, count, first);
    }
}

// One command; false when it was dropped.
bool Execute(const RenderCommand& c)
{
    const MeshMaterialOps& mat = GetMeshMaterialOps();
    auto* inst = static_cast<MaterialInst*>(const_cast<void*>(c.w[0].p));
    switch (c.type) {
    case CMD_DRAW:
        if (!c.w[0].p || !c.w[1].p)
            return LogBadCommand(c);
        DrawNow(static_cast<Geometry*>(const_cast<void*>(c.w[0].p)),
                static_cast<MaterialInst*>(const_cast<void*>(c.w[1].p)), c.w[2].u, c.w[3].u);
        return true;
    case CMD_SET_TEXTURE: {
        auto* texture = static_cast<Texture*>(const_cast<void*>(c.w[2].p));
        if (inst && texture && mat.setTexture)
            mat.setTexture(inst, c.w[1].u, texture);
        if (c.w[3].u)
            ReleaseTexture(texture);
        return true;
    }
    case CMD_SET_PIN:
        if (c.w[1].u > MAX_PIN_FIELD)
            return LogBadCommand(c);
        if (inst && mat.setPin)
            mat.setPin(inst, c.w[1].u, c.w[2].u);
        return true;
    case CMD_SET_FLOAT:
        if (inst && mat.setFloat)
            mat.setFloat(inst, c.w[1].u, c.w[2].f);
        return true;
    case CMD_SET_FLOAT4: {
        const float* slot = ExecutingSlots(c.w[2].u, 1);
        if (!slot)
            return LogBadCommand(c);
        if (inst && mat.setFloat4)
            mat.setFloat4(inst, c.w[1].u, slot);
        return true;
    }
    case CMD_SET_FLOAT4_ARRAY: {
        const float* rows = ExecutingSlots(c.w[2].u, c.w[3].u);
        if (!rows || c.w[3].u == 0)
            return LogBadCommand(c);
        // The rows are copied: the list is rewritten by a later frame.
        if (inst && mat.setFloat4Rows)
            mat.setFloat4Rows(inst, c.w[1].u, rows, c.w[3].u);
        return true;
    }
    case CMD_PUSH_STATE: {
        const u32 kind = c.w[0].u;
        if (kind >= STATE_KIND_COUNT)
            return LogBadCommand(c);
        if (s_exec.changedMask & (1u << kind)) {
            SetStateKind(kind, s_exec.values[kind]);
            s_exec.changedMask &= ~(1u << kind);
        }
        PushStateKind(kind, c.w[1].u);
        s_exec.values[kind] = c.w[1].u;
        return true;
    }
    case CMD_POP_STATE:
        if (c.w[0].u >= STATE_KIND_COUNT)
            return LogBadCommand(c);
        PopStateKind(c.w[0].u);
        s_exec.values[c.w[0].u] = GetStateKindValue(c.w[0].u);
        return true;
    case CMD_SET_STATE:
        if (c.w[0].u >= STATE_KIND_COUNT)
            return LogBadCommand(c);
        SetStateKind(c.w[0].u, c.w[1].u);
        s_exec.values[c.w[0].u] = c.w[1].u;
        return true;
    case CMD_PUSH_VIEW:
    case CMD_PUSH_PROJECTION: {
        const float* slots = ExecutingSlots(c.w[0].u, 4);
        if (!slots)
            return LogBadCommand(c);
        Matrix4 m;
        std::memcpy(m.m, slots, sizeof(m.m));
        if (c.type == CMD_PUSH_VIEW)
            PushViewMatrix(m);
        else
            PushProjectionMatrix(m);
        return true;
    }
    case CMD_POP_VIEW: PopViewMatrix(); return true;
    case CMD_POP_PROJECTION: PopProjectionMatrix(); return true;
    case CMD_COPY_BACK_BUFFER:
    case CMD_RENDER_TO_TEX_START: {
        auto* texture = static_cast<Texture*>(const_cast<void*>(c.w[0].p));
        if (!texture)
            return LogBadCommand(c);
        const MeshTextureOps& tex = GetMeshTextureOps();
        if (c.type == CMD_COPY_BACK_BUFFER && tex.copyBackBuffer)
            tex.copyBackBuffer(texture);
        else if (c.type == CMD_RENDER_TO_TEX_START && tex.renderToTexStart)
            tex.renderToTexStart(texture, c.w[1].u != 0, c.w[2].u != 0);
        ReleaseTexture(texture);
        return true;
    }
    case CMD_RENDER_TO_TEX_FINISH:
        if (GetMeshTextureOps().renderToTexFinish)
            GetMeshTextureOps().renderToTexFinish();
        return true;
    case CMD_BEGIN_EVENT:
        if (gfx::IGfxDevice* device = GetGfxDevice())
            device->BeginEvent(c.w[1].u, static_cast<const char*>(c.w[0].p));
        return true;
    case CMD_END_EVENT:
        if (gfx::IGfxDevice* device = GetGfxDevice())
            device->EndEvent();
        return true;
    case CMD_CLEAR: Clear(c.w[0].u, c.w[1].u); return true;
    case CMD_FRAME_CONSTANTS:
        MeshRenderer::SetupFrameConstants();
        s_exec.lastTechnique = nullptr;
        s_exec.marks = GlobalParamMarks{};
        return true;
    case CMD_DEBUG_PRIMITIVE:
        if (GetMeshRendererHooks().debugPrimitive)
            GetMeshRendererHooks().debugPrimitive(c);
        return true;
    case CMD_NOTHING: return true;
    default: return LogBadCommand(c);
    }
}

// Occlusion queries do not survive a reset: released before it, made again after; the
// depth target follows a new back-buffer size.
class QueryResetListener final : public IDeviceResetListener {
public:
    void ReleaseDeviceObjects() override { MeshRenderer::OnDeviceLost(); }
    void RecreateDeviceObjects() override { MeshRenderer::OnDeviceReset(); }
};
QueryResetListener s_resetListener;

std::atomic<std::thread::id> s_drawThread{};
std::atomic<bool> s_dropPendingFrame{false};

// The recorded references on textures, released without drawing; the list is empty after.
void DiscardList(CommandList& list)
{
    for (u32 i = 0; i < list.count; ++i) {
        const RenderCommand& c = list.commands[i];
        if (c.type == CMD_SET_TEXTURE && c.w[3].u)
            ReleaseTexture(static_cast<Texture*>(const_cast<void*>(c.w[2].p)));
        else if (c.type == CMD_COPY_BACK_BUFFER || c.type == CMD_RENDER_TO_TEX_START)
            ReleaseTexture(static_cast<Texture*>(const_cast<void*>(c.w[0].p)));
    }
    list.count = 0;
    list.paramCount = 0;
}

// The job marks its thread as the one that owns the device while it draws, and hands the
// mark back afterwards. A frame submitted just before the game ends is dropped: on a
// software renderer drawing it can take a good part of the quit deadline.
void DrawJob(void*, u32)
{
    if (s_dropPendingFrame.exchange(false)) {
        DiscardList(*s_executing);
        return;
    }
    const std::thread::id previous = s_drawThread.exchange(std::this_thread::get_id());
    MeshRenderer::DrawAndPresent();
    s_drawThread.store(previous);
}

u32 StateOf(const char* name, u32 fallback)
{
    CVar* var = CVar::Find(name);
    return var ? var->GetUInt() : fallback;
}

// What of the executing list outlasts its frame: the values and textures the commands
// give material instances, which later frames draw with (a texture or pin set once, when
// a material is made or a script changes it, is recorded once). Those commands run, in
// order, as the executor runs them; the rest are dropped with their references.
void KeepLastingCommands(CommandList& list)
{
    s_badCommandLogged = false;
    for (u32 i = 0; i < list.count; ++i) {
        const RenderCommand& c = list.commands[i];
        switch (c.type) {
        case CMD_SET_TEXTURE:
        case CMD_SET_PIN:
        case CMD_SET_FLOAT:
        case CMD_SET_FLOAT4:
        case CMD_SET_FLOAT4_ARRAY: Execute(c); break;
        case CMD_COPY_BACK_BUFFER:
        case CMD_RENDER_TO_TEX_START: ReleaseTexture(static_cast<Texture*>(const_cast<void*>(c.w[0].p))); break;
        default: break;
        }
    }
    list.count = 0;
    list.paramCount = 0;
}

// A frame not drawn, on the calling thread: no job, no passes and no draw, and the
// items' occlusion queries answered. On a device that draws no frame, what the rest of
// the game sees of a drawn frame stays (presented): the scene is begun, cleared and
// presented (the device counts its frames, a reset is noticed), the commands dropped with
// their references and the frame's counts (no draw) closed. A frame skipped on a device
// that draws touches neither the picture nor the counts, and keeps what its commands
// give the material instances for the frames drawn later.
void LetFrameGo(gfx::IGfxDevice& device, bool presented)
{
    s_dropPendingFrame.store(false);
    const std::thread::id previous = s_drawThread.exchange(std::this_thread::get_id());
    device.HoldContext();
    if (presented) {
        BeginScene();
        Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, StateOf("g_backColor", 0));
    }
    mesh::LetPassesGo();
    if (presented)
        DiscardList(*s_executing);
    else
        KeepLastingCommands(*s_executing);
    if (presented) {
        EndScene();
        Present();
        Geometry::EndFrameStats();
    }
    device.ReleaseContext();
    s_drawThread.store(previous);
}

} // namespace

bool MeshRenderer::Init()
{
    Shutdown();
    s_dropPendingFrame.store(false);
    if (!InitList(s_lists[0]) || !InitList(s_lists[1])) {
        FreeList(s_lists[0]);
        ZEL_LOG_ERROR("MeshRenderer::Init: no memory for the command lists");
        return false;
    }
    s_recording = &s_lists[0];
    s_executing = &s_lists[1];
    s_initialized = true;
    SetFrameConstantsHook(&MeshRenderer::SetupFrameConstants);
    SetGlobalParamBinder(&MeshRenderer::BindGlobalParam);
    AddDeviceResetListener(&s_resetListener, RELEASE_OCCLUSION_QUERIES, RECREATE_MESH_RENDERER);
    mesh::CreatePlaceholderTargets();
    return true;
}

void MeshRenderer::Shutdown()
{
    if (!s_initialized)
        return;
    s_initialized = false;
    SetFrameConstantsHook(nullptr);
    SetGlobalParamBinder(nullptr);
    RemoveDeviceResetListener(&s_resetListener);
    mesh::ReleaseTargets();
    // Recorded references on textures go with the lists.
    for (CommandList& list : s_lists) {
        DiscardList(list);
        FreeList(list);
    }
    s_dropPendingFrame.store(false);
    mesh::ShutdownPasses();
    mesh::ReleaseStandIn();
}

bool MeshRenderer::IsInitialized()
{
    return s_initialized;
}

RenderCommand* MeshRenderer::AddCommand()
{
    CommandList& l = *s_recording;
    if (!s_initialized) {
        LogGrowthFailure("AddCommand", 0);
        return &s_scratch;
    }
    if (l.count == l.capacity) {
        const u32 grown = l.capacity + l.capacity / 2;
        void* array = l.commands;
        if (!Regrow(array, l.count, grown, sizeof(RenderCommand))) {
            LogGrowthFailure("AddCommand", l.capacity);
            return &s_scratch;
        }
        l.commands = static_cast<RenderCommand*>(array);
        l.capacity = grown;
    }
    return &l.commands[l.count++];
}

u32 MeshRenderer::AllocParams(u32 n)
{
    CommandList& l = *s_recording;
    if (!s_initialized || n == 0)
        return NO_PARAMS;
    u32 capacity = l.paramCapacity;
    while (static_cast<u64>(l.paramCount) + n >= capacity) {
        capacity += capacity / 2;
        if (capacity > MAX_LIST_ENTRIES)
            break;
    }
    if (capacity != l.paramCapacity) {
        void* array = l.params;
        if (!Regrow(array, l.paramCount, capacity, 4 * sizeof(float))) {
            LogGrowthFailure("AllocParams", l.paramCapacity);
            return NO_PARAMS;
        }
        l.params = static_cast<float*>(array);
        l.paramCapacity = capacity;
    }
    const u32 first = l.paramCount;
    l.paramCount += n;
    return first;
}

float* MeshRenderer::GetParams(u32 index)
{
    if (!s_initialized || index >= s_recording->paramCount)
        return nullptr;
    return s_recording->params + static_cast<size_t>(index) * 4;
}

void MeshRenderer::SwapCommandLists()
{
    if (GetMeshRendererHooks().beforeSwap)
        GetMeshRendererHooks().beforeSwap();
    CommandList* t = s_recording;
    s_recording = s_executing;
    s_executing = t;
    s_recording->count = 0;
    s_recording->paramCount = 0;
    s_growthLogged = false;
}

void MeshRenderer::ExecuteCommands()
{
    if (!s_initialized)
        return;
    s_badCommandLogged = false;
    u32 depths[STATE_KIND_COUNT];
    RecordStates(depths);
    u32 before[STATE_KIND_COUNT];
    std::memcpy(before, s_exec.values, sizeof(before));
    for (u32 i = 0; i < s_executing->count; ++i)
        Execute(s_executing->commands[i]);
    // Run once: the references the records held are gone.
    s_executing->count = 0;
    s_executing->paramCount = 0;
    RestoreStates(before, depths);
}

void MeshRenderer::AddSetTextureCommand(MaterialInst* inst, u32 common, Texture* texture)
{
    if (!texture)
        return; // the executor counts on a texture
    RenderCommand* c = AddCommand();
    if (c == &s_scratch)
        return;
    const MeshTextureOps& ops = GetMeshTextureOps();
    if (ops.addRef)
        ops.addRef(texture);
    c->type = CMD_SET_TEXTURE;
    c->w[0].p = inst;
    c->w[1].u = common;
    c->w[2].p = texture;
    c->w[3].u = ops.addRef ? 1 : 0;
}

void MeshRenderer::AddSetPinCommand(MaterialInst* inst, u32 field, u32 value)
{
    RenderCommand* c = AddCommand();
    c->type = CMD_SET_PIN;
    c->w[0].p = inst;
    c->w[1].u = field;
    c->w[2].u = value & 0xFF;
}

void MeshRenderer::AddSetFloat4Command(MaterialInst* inst, u32 common, float x, float y, float z, float w)
{
    const u32 slot = AllocParams(1);
    if (slot == NO_PARAMS)
        return;
    float* v = GetParams(slot);
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
    RenderCommand* c = AddCommand();
    c->type = CMD_SET_FLOAT4;
    c->w[0].p = inst;
    c->w[1].u = common;
    c->w[2].u = slot;
}

void MeshRenderer::AddSetUserParamArrayCommand(MaterialInst* inst, const float* rows, u32 count)
{
    if (!rows || count == 0)
        return;
    const u32 slot = AllocParams(count);
    if (slot == NO_PARAMS)
        return;
    std::memcpy(GetParams(slot), rows, static_cast<size_t>(count) * 4 * sizeof(float));
    RenderCommand* c = AddCommand();
    c->type = CMD_SET_FLOAT4_ARRAY;
    c->w[0].p = inst;
    c->w[1].u = COMMON_USER_PARAM3_FLOAT4;
    c->w[2].u = slot;
    c->w[3].u = count;
}

void MeshRenderer::AddSetStateCmd()
{
    RenderCommand* c = AddCommand();
    c->type = CMD_PUSH_STATE;
    c->w[0].u = SK_BLEND;
    c->w[1].u = 2;
}

void MeshRenderer::AddRestoreStateCmd()
{
    if (GetMeshRendererHooks().submitTextQuads)
        GetMeshRendererHooks().submitTextQuads();
    RenderCommand* c = AddCommand();
    c->type = CMD_POP_STATE;
    c->w[0].u = SK_BLEND;
}

void MeshRenderer::DrawMeshNow(Geometry* geometry, MaterialInst* inst)
{
    if (!geometry || !inst)
        return;
    const u16 query = mesh::TakePendingQuery();
    mesh::BeginItemQuery(query);
    DrawCommandItem(geometry, inst, 0, 0, PRIM_OWN);
    mesh::EndItemQuery(query);
}

void MeshRenderer::DrawCommandItem(Geometry* geometry, MaterialInst* inst, u32 first, u32 count, u32 type)
{
    if (!geometry || !inst)
        return;
    u32 values[STATE_KIND_COUNT];
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        values[k] = GetStateKindValue(k);
    mesh::ChosenTechnique chosen[MAX_CHOSEN_TECHNIQUES];
    const u32 n = mesh::Choose(inst, chosen);
    u32 changed = 0;
    for (u32 i = 0; i < n; ++i) {
        const Technique* t = chosen[i].technique;
        const u32 mask = mesh::StateMask(t);
        for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
            if (mask & (1u << k))
                SetStateKind(k, mesh::StateValue(t, k));
        changed |= mask;
        mesh::SetShaders(t);
        GlobalParamMarks marks; // every parameter of the pattern
        mesh::ApplyTechniqueParams(inst, t, marks);
        mesh::ApplyMaterialParams(inst, t);
        mesh::ApplyInstanceParams(inst, t);
        geometry->Draw(type, count, first);
    }
    for (u32 k = 0; k < STATE_KIND_COUNT; ++k)
        if (changed & (1u << k))
            SetStateKind(k, values[k]);
    // The shaders and states are no longer those of the executor's last technique, so
    // the next recorded draw sets its own again even when its technique is the same.
    s_exec.lastTechnique = nullptr;
}

void MeshRenderer::SubmitFrame()
{
    SwapCommandLists();
    if (gfx::IGfxDevice* device = GetGfxDevice(); device && s_initialized && !device->DrawsFrames()) {
        LetFrameGo(*device, true);
        return;
    }
    Kernel* kernel = Kernel::Instance();
    JobSystem* jobs = kernel ? kernel->GetJobSystem() : nullptr;
    if (jobs)
        jobs->AddJob(&DrawJob, nullptr);
    else
        DrawJob(nullptr, 0);
}

void MeshRenderer::SkipFrame()
{
    SwapCommandLists();
    gfx::IGfxDevice* device = GetGfxDevice();
    if (device && s_initialized) {
        LetFrameGo(*device, !device->DrawsFrames());
    } else {
        KeepLastingCommands(*s_executing);
        mesh::LetPassesGo();
    }
}

void MeshRenderer::DropPendingFrame()
{
    if (s_initialized)
        s_dropPendingFrame.store(true);
}

std::thread::id MeshRenderer::GetDrawThreadId()
{
    return s_drawThread.load();
}

void MeshRenderer::DrawAndPresent()
{
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!device || !s_initialized)
        return;
    // The whole job is one run of device calls: the context stays with this thread.
    device->HoldContext();
    BeginScene();
    Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, StateOf("g_backColor", 0));
    device->BeginEvent(MODELS_EVENT_COLOR, "Models drawing");
    PushStateKind(SK_FILL, StateOf("g_wireframe", 0) != 0 ? 1 : 2);
    PushStateKind(SK_FOG_COLOR, StateOf("g_fogColor", 0xFFFFFFFFu));
    DrawPasses();
    PopStateKind(SK_FOG_COLOR);
    PopStateKind(SK_FILL);
    if (GetMeshTextureOps().unbindAllTextures) {
        GetMeshTextureOps().unbindAllTextures();
    } else {
        for (u32 stage = 0; stage < CACHED_TEXTURE_STAGES; ++stage)
            SetTexture(stage, nullptr);
    }
    device->EndEvent();
    ExecuteCommands();
    EndScene();
    Present();
    Geometry::EndFrameStats();
    device->ReleaseContext();
}

u32 MeshRenderer::GetCommandCount()
{
    return s_recording->count;
}

u32 MeshRenderer::GetCommandCapacity()
{
    return s_recording->capacity;
}

u32 MeshRenderer::GetParamCount()
{
    return s_recording->paramCount;
}

u32 MeshRenderer::GetParamCapacity()
{
    return s_recording->paramCapacity;
}

const RenderCommand* MeshRenderer::GetCommands()
{
    return s_recording->commands;
}

u32 MeshRenderer::GetExecutingCommandCount()
{
    return s_executing->count;
}

void MeshRenderer::FailGrowthsForTest(u32 n)
{
    s_failGrowths = n;
}

} // namespace zel::rend
