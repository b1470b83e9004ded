// The mesh renderer: the frame recorder. While the main thread builds a frame, every
// subsystem that wants something drawn appends render commands (RenderCommand.h) for
// ordered work, and queues meshes into the buckets of the 14 render passes. At the end
// of the frame the lists are swapped and one job draws the passes, executes the
// commands and presents, while the main thread records the next frame:
//
//     MeshRenderer::QueueMesh(instance, geometry, 0, 0, distance);
//     RenderCommand* c = MeshRenderer::AddCommand();   // never null; see below
//     ...
//     MeshRenderer::SubmitFrame();   // swap, then the draw-and-present job
//     ...next frame: the application waits for every job first
//
// Commands and parameter slots live in two growable lists (recording and executing);
// a slot is 16 bytes (four floats, a quarter of a matrix), addressed by index. When a
// list cannot grow, the command (or the slots) are dropped with one log line per frame:
// AddCommand then returns a scratch record that is never executed, AllocParams
// NO_PARAMS. A command type or pin field that no recorder makes is dropped the same way
// by the executor. After the list, every state kind holds its value and depth from
// before it, whatever the commands pushed and did not pop.
//
// Passes: meshes are filed per chosen technique into the bucket of its pass, sorted by
// state key (opaque passes) or back to front (transparent ones) and drawn in runs of
// one technique and material. Items past the frame's 16384, past a bucket's 8192 or in
// a sixth (pass, subpass) pair are dropped with one WARNING per frame.
//
// Recording and queueing run on the main thread; SwapCommandLists too, after the
// previous job finished; the draw job (DrawAndPresent) holds the device's context for
// its whole run.
#pragma once

#include <thread>

#include "kernel/MathMatrix.h"
#include "rendersystem/MeshRendererOps.h"
#include "rendersystem/RenderCommand.h"

namespace zel::gfx {
class IQuery;
}

namespace zel::rend {

// The user-interface object whose model is being queued (a phantom entity's, while its
// visibility is updated); 0 for the world.
extern i32 g_currentUiObject;

class Geometry;
class MaterialParam;

constexpr u32 RENDER_PASS_COUNT = 14;
constexpr u32 COMMAND_START_CAPACITY = 512;
constexpr u32 PARAM_START_CAPACITY = 1024;
constexpr u32 NO_PARAMS = 0xFFFFFFFFu;
constexpr u32 MAX_QUEUED_ITEMS = 0x4000;
constexpr u32 MAX_BUCKET_ITEMS = 8192;
constexpr u32 EXTRA_BUCKETS = 5;
constexpr u32 BUCKET_COUNT = RENDER_PASS_COUNT + EXTRA_BUCKETS;
constexpr u32 MAX_SUBPASS = 14;
constexpr u32 MAX_OCCLUSION_QUERIES = 1024;
constexpr u16 NO_QUERY = 0xFFFF;
constexpr u32 MAX_PIN_FIELD = 14;
constexpr u32 COMMON_USER_PARAM3_FLOAT4 = 27;
constexpr u32 MODELS_EVENT_COLOR = 0xFF00FF;

enum RenderPassIndex : u32 {
    PASS_UI = 0,
    PASS_SHADOW = 1,
    PASS_WATER_REFLECTION = 2,
    PASS_WATER_REFRACTION = 3,
    PASS_IMAGE_PROCESSING = 4,
    PASS_DEPTH = 5,
    PASS_OPACITY = 6,
    PASS_OCCLUSION = 7,
    PASS_SKYDOME = 8,
    PASS_DECALS = 9,
    PASS_PRE_TRANSPARENCY = 10,
    PASS_TRANSPARENCY = 11,
    PASS_PROJECTORS = 12,
    PASS_HEATHAZE = 13,
};

// The 14 per-frame constants, by global common parameter index.
enum FrameConstantIndex : u32 {
    FC_VIEW_MATRIX_INV = 0,
    FC_VIEW_PROJ_MATRIX = 1,
    FC_VIEWER_POS = 2,
    FC_GLOBAL_TIME = 3,
    FC_SCREEN_SIZE = 4,
    FC_WINDOW_SIZE = 5,
    FC_FOG_TERM = 6,
    FC_FOG_COLOR = 7,
    FC_LIGHT_DIR = 8,
    FC_SPECULAR_COLOR = 9,
    FC_SHADOW_MATRIX = 10,
    FC_FLOAT_CONSTANT_COUNT = 11, // 11..13 are the dynamic targets' samplers
};

// The dynamic render targets, in the order of their global parameters (11..13).
enum DynamicTargetIndex : u32 {
    DYNAMIC_TARGET_DEPTH = 0,      // "depth"
    DYNAMIC_TARGET_SHADOW_MAP1 = 1, // "shadowMap1"
    DYNAMIC_TARGET_SHADOW_MAP2 = 2, // "shadowMap2"
    DYNAMIC_TARGET_COUNT = 3,
};

// phase 1 before a bucket is drawn (false skips its items), 0 after.
using PassHook = bool (*)(u32 pass, u32 subpass, u32 phase, u32 itemCount, void* user);

class MeshRenderer {
public:
    // Both lists, empty buckets and hooks, the frame-constants hook of the cameras, the
    // binder of the patterns' global parameters and 4 x 4 placeholders of the targets.
    static bool Init();
    // Frees the lists, releases every occlusion query and the targets, and empties the
    // free stack.
    static void Shutdown();
    // Device start-up: the targets in their real sizes; from then on a change of
    // g_drawDepthTex, g_drawShadows or the other shader variables requests a forced
    // material reload, has the application wait for the draw job (message 121) and
    // re-creates the target it shapes.
    static void InitDeviceObjects();
    static bool IsInitialized();

    // Recording.
    static RenderCommand* AddCommand();
    static u32 AllocParams(u32 n);
    // Slot index of the recording list (null for NO_PARAMS or past the slots in use).
    static float* GetParams(u32 index);
    static void SwapCommandLists();
    static void ExecuteCommands();

    static void AddSetTextureCommand(MaterialInst* inst, u32 common, Texture* texture);
    static void AddSetPinCommand(MaterialInst* inst, u32 field, u32 value);
    static void AddSetFloat4Command(MaterialInst* inst, u32 common, float x, float y, float z, float w);
    static void AddSetUserParamArrayCommand(MaterialInst* inst, const float* rows, u32 count);
    static void AddSetStateCmd();
    static void AddRestoreStateCmd();
    // Draws at once on the calling (drawing) thread, outside the lists.
    static void DrawMeshNow(Geometry* geometry, MaterialInst* inst);
    // Draws a range of the geometry at once (Geometry::Draw's type, count and first) with
    // the instance's techniques, their states set around the draw and put back after it.
    static void DrawCommandItem(Geometry* geometry, MaterialInst* inst, u32 first, u32 count, u32 type);

    // The thread that draws and presents the frame while the draw job runs (the job sets
    // it and puts the previous one back); a default id otherwise.
    static std::thread::id GetDrawThreadId();

    // The frame: swap the lists and queue the draw-and-present job on the kernel's job
    // system (run at once when there is none). The application waits for every job
    // before it records the next frame.
    static void SubmitFrame();
    // The frame is let go without being drawn or presented (frames drawn on request,
    // app/DrawOnRequest.h): the lists are swapped; the recorded commands that give
    // material instances their values, pins and textures run (later frames draw with
    // them), the others are dropped with their references; the queued items are dropped
    // and their occlusion queries answered around no pixels, as on a device that draws no
    // frame. The window keeps the frame presented last, and the frame's counts stay those
    // of the last frame drawn. Called by the thread that records, once the draw job before
    // has finished.
    static void SkipFrame();
    // The job's body: begin scene, clear, passes, commands, end scene, present.
    static void DrawAndPresent();
    // The game is ending: a submitted frame whose job has not started yet is not drawn
    // (its commands are dropped with their references); one already drawing finishes.
    static void DropPendingFrame();

    // Passes. A mesh queued while g_currentUiObject is not 0 stays out of the world's
    // passes: it goes to the UI object queue (the HUD that draws that object), or nowhere.
    static void QueueMesh(MaterialInst* inst, Geometry* geometry, u16 first, u16 count, float distance);
    using UiObjectQueueFn = void (*)(i32 uiObject, MaterialInst* inst, Geometry* geometry, u16 first, u16 count,
                                     float distance);
    static void SetUiObjectQueue(UiObjectQueueFn fn);
    static void SetSubpass(u32 subpass);
    static u32 GetSubpass();
    static void SetPassHook(u32 pass, PassHook hook, void* user);
    static void DrawPasses();
    static u32 GetQueuedItemCount();
    static const char* GetPassName(u32 pass);
    static const char* GetPassEventName(u32 pass);

    // Occlusion queries: an index that the next queued item (or DrawMeshNow) takes;
    // -1 when all are in use or the device makes none. Users give it back with
    // FreeOcclusionQuery and read results from GetOcclusionQuery.
    static int AllocOcclusionQuery();
    static void FreeOcclusionQuery(int index);
    static gfx::IQuery* GetOcclusionQuery(int index);
    // Queries made so far and those handed out now.
    static void GetOcclusionQueryCounts(u32& all, u32& inUse);
    static void OnDeviceLost();
    static void OnDeviceReset();

    // Frame constants (also called by camera apply and command 19). The value of a
    // global common parameter (rows of four floats, null past the float constants).
    static void SetupFrameConstants();
    static const float* GetFrameConstant(u32 index, u32& rows);
    // Written by the shadow-map code.
    static void SetShadowMatrix(const Matrix4& matrix, float viewerW);
    // Points a pattern's global parameter at its frame constant (ViewMatrixInv with two
    // rows) or gives it its dynamic target (11..13); the material patterns call it
    // through their binder for every global they declare.
    static void BindGlobalParam(MaterialParam& param);

    // Dynamic targets. The depth target is r_width x r_height in the colour-with-alpha
    // kind while g_drawDepthTex is set, else 4 x 4. The shadow maps are 1024 x 1024 in
    // the two-channel kind (g_drawShadows 1) or the 64-bit kind (2 and more), else
    // 4 x 4 two-channel; a shadow map that cannot be made switches g_drawShadows off.
    static void CreateDynamicTargets(bool depth, bool shadows);
    // Null before Init and when it could not be made.
    static Texture* GetDynamicTarget(u32 index);
    // The heat-haze target the post effects set (one reference held; null clears it).
    static void SetHeatHazeTarget(Texture* texture);
    static Texture* GetHeatHazeTarget();

    // Writes the render queue to the file (a name relative to the user folder) at the
    // next DrawPasses; a name that would leave the user folder is refused.
    static void RequestQueueDump(const char* fileName);

    // Inspection, for statistics and tests.
    static u32 GetCommandCount();
    static u32 GetCommandCapacity();
    static u32 GetParamCount();
    static u32 GetParamCapacity();
    static const RenderCommand* GetCommands();
    // The commands the swap handed to the executor; 0 once they ran.
    static u32 GetExecutingCommandCount();
    // The next n list growths fail as an exhausted heap would make them.
    static void FailGrowthsForTest(u32 n);
};

} // namespace zel::rend
