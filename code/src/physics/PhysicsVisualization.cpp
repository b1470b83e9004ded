// The layer adapters (allocator on "PhysicsMT", output stream into the log), the
// visualisation variables and their parameters, the per-shape visualisation flags, the
// debug geometry and the box-box test's front.
#include <cstdlib>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Log.h"
#include "physics/PhysicsInternal.h"
#include "physics/PhysicsWorld.h"

namespace zel {

namespace {

// ---------------------------------------------------------------- adapters

// Blocks carry a 16-byte header naming where they came from: the layer's library cannot
// take a refusal, so past the heap's budget a block comes from the system (logged once).
constexpr u64 FROM_HEAP = 0x5048594D54484550ull;
// Free compares the header with this tag alone; a block with any other value goes back to the
// heap.
constexpr u64 FROM_SYSTEM = 0x50485953595354ull;
// The tag fills only 8 of these bytes. The full 16 keep the caller's pointer on the same 16-byte
// alignment as the block itself.
constexpr size_t HEADER = 16;

// Each block is tagged with its source because the heap and the system allocator can both be in
// use at once, and Free must return a block to the one it came from. The pointer given out is
// HEADER bytes past the real start, so only this class's Free may take it back.
class HeapAllocator : public sdk::IAllocator {
public:
    void* Malloc(size_t size) override
    {
        u64 source = FROM_HEAP;
        // The header is added to the request, so a block of 100 bytes takes 116 from the heap.
        void* p = PhysicsWorld::GetHeapMT().Alloc(size + HEADER, nullptr);
        if (!p) {
            // The flag is never reset, so only the first fallback is logged, however often the
            // heap runs short later.
            if (!m_overReported) {
                m_overReported = true;
                ZEL_LOG_ERROR("PhysicsAllocator::Malloc: 'PhysicsMT' is over its budget, using system memory");
            }
            p = std::malloc(size + HEADER);
            source = FROM_SYSTEM;
            if (!p)
                std::abort(); // the library cannot go on without memory
        }
        std::memcpy(p, &source, sizeof(source));
        return static_cast<char*>(p) + HEADER;
    }
    void Free(void* block) override
    {
        if (!block)
            return;
        // Steps back over the header to the address that was really allocated; freeing the block
        // pointer itself would hand over an address neither source gave out.
        char* base = static_cast<char*>(block) - HEADER;
        u64 source;
        std::memcpy(&source, base, sizeof(source));
        if (source == FROM_SYSTEM)
            std::free(base);
        else
            PhysicsWorld::GetHeapMT().Free(base);
    }

private:
    bool m_overReported = false;
};

// Routes the library's messages into the log by severity: errors, assertions as fatal, and prints
// as debug. The source file and line that come with errors and assertions are dropped.
class LogOutput : public sdk::IOutputStream {
public:
    void ReportError(int code, const char* message, const char*, int) override
    {
        ZEL_LOG_ERROR("[Bullet ERROR] : %s (error code %d)", message, code);
    }
    int ReportAssertViolation(const char* message, const char*, int) override
    {
        ZEL_LOG_FATAL("[Bullet ASSERTION] : %s", message);
        return 2; // asks for a debugger break
    }
    void Print(const char* message) override { ZEL_LOG_DEBUG("[Bullet DEBUG] : %s", message); }
};

HeapAllocator s_allocator;
LogOutput s_output;

// ---------------------------------------------------------------- variables

bool OnVisualizationChange(CVar*, void*)
{
    // Every parameter is pushed again, not just the changed one, so one callback can serve all the
    // float variables below.
    PhysicsWorld::ApplyVisualizationCvars();
    return true;
}

bool OnAdaptiveForceChange(CVar* var, void*)
{
    // With no world yet the value simply stays in the variable, where AdaptiveForce() can read it.
    if (sdk::World* w = PhysicsWorld::GetSdk())
        w->SetParameter(sdk::PARAM_ADAPTIVE_FORCE, var->GetFloat());
    return true;
}

CVar ph_adaptiveForce("ph_adaptiveForce", CVAR_FLOAT, "0", CVAR_ARCHIVE, OnAdaptiveForceChange);

// The name is used both as the C++ object and, as a string, as the console name, so the two cannot
// drift apart. Each variable starts at 0.
#define ZEL_VIS_VAR(name) CVar name(#name, CVAR_FLOAT, "0", 0, OnVisualizationChange)
ZEL_VIS_VAR(ph_visualizeScale);
ZEL_VIS_VAR(ph_visualizeWorldAxes);
ZEL_VIS_VAR(ph_visualizeBodyAxes);
ZEL_VIS_VAR(ph_visualizeBodyMassAxes);
ZEL_VIS_VAR(ph_visualizeBodyLinVelocity);
ZEL_VIS_VAR(ph_visualizeBodyAngVelocity);
ZEL_VIS_VAR(ph_visualizeBodyJointGroups);
ZEL_VIS_VAR(ph_visualizeJointLocalAxes);
ZEL_VIS_VAR(ph_visualizeJointWorldAxes);
ZEL_VIS_VAR(ph_visualizeJointLimits);
ZEL_VIS_VAR(ph_visualizeContactPoint);
ZEL_VIS_VAR(ph_visualizeContactNormal);
ZEL_VIS_VAR(ph_visualizeContactError);
ZEL_VIS_VAR(ph_visualizeContactForce);
ZEL_VIS_VAR(ph_visualizeActorAxes);
ZEL_VIS_VAR(ph_visualizeCollisionAabbs);
ZEL_VIS_VAR(ph_visualizeCollisionShapes);
ZEL_VIS_VAR(ph_visualizeCollisionAxes);
ZEL_VIS_VAR(ph_visualizeCollisionCompounds);
ZEL_VIS_VAR(ph_visualizeCollisionVNormals);
ZEL_VIS_VAR(ph_visualizeCollisionFNormals);
ZEL_VIS_VAR(ph_visualizeCollisionEdges);
ZEL_VIS_VAR(ph_visualizeCollisionSpheres);
ZEL_VIS_VAR(ph_visualizeCollisionSap);
ZEL_VIS_VAR(ph_visualizeCollisionStatic);
ZEL_VIS_VAR(ph_visualizeCollisionDynamic);
ZEL_VIS_VAR(ph_visualizeCollisionFree);
ZEL_VIS_VAR(ph_visualizeCollisionCCD);
ZEL_VIS_VAR(ph_visualizeCollisionSkeletons);
ZEL_VIS_VAR(ph_visualizeBodyLinMomentum);
ZEL_VIS_VAR(ph_visualizeBodyAngMomentum);
ZEL_VIS_VAR(ph_visualizeBodyLinAccel);
ZEL_VIS_VAR(ph_visualizeBodyAngAccel);
ZEL_VIS_VAR(ph_visualizeBodyLinForce);
ZEL_VIS_VAR(ph_visualizeBodyAngForce);
ZEL_VIS_VAR(ph_visualizeBodyReduced);
ZEL_VIS_VAR(ph_visualizeBodyContactList);
ZEL_VIS_VAR(ph_visualizeBodyJointList);
ZEL_VIS_VAR(ph_visualizeBodyDamping);
ZEL_VIS_VAR(ph_visualizeBodySleep);
ZEL_VIS_VAR(ph_visualizeJointError);
ZEL_VIS_VAR(ph_visualizeJointReduced);
#undef ZEL_VIS_VAR

// Declared ahead because the variables below take these callbacks, while the callbacks' bodies
// read those same variables.
bool OnShapeStatic(CVar*, void*);
bool OnShapeDynamic(CVar*, void*);
bool OnShapeGroupMask(CVar*, void*);
bool OnShapeActive(CVar*, void*);

CVar ph_visualizeShapeStatic("ph_visualizeShapeStatic", CVAR_INT, "0", 0, 0, 1, OnShapeStatic);
CVar ph_visualizeShapeDynamic("ph_visualizeShapeDynamic", CVAR_INT, "0", 0, 0, 1, OnShapeDynamic);
CVar ph_visualizeShapeGroupMask("ph_visualizeShapeGroupMask", CVAR_INT, "0xFFFFFFFF", CVAR_HEX, OnShapeGroupMask);
CVar ph_visualizeShapeActive("ph_visualizeShapeActive", CVAR_INT, "0", 0, 0, 1, OnShapeActive);

// Ties a variable to the world parameter that receives its value.
struct ParamVar {
    CVar* var;
    u32 param;
};

// In the order they are pushed, after the scale (parameter 9).
const ParamVar PARAM_VARS[] = {
    {&ph_visualizeWorldAxes, 10},          {&ph_visualizeBodyAxes, 11},
    {&ph_visualizeBodyMassAxes, 12},       {&ph_visualizeBodyLinVelocity, 13},
    {&ph_visualizeBodyAngVelocity, 14},    {&ph_visualizeBodyJointGroups, 22},
    {&ph_visualizeJointLocalAxes, 27},     {&ph_visualizeJointWorldAxes, 28},
    {&ph_visualizeJointLimits, 29},        {&ph_visualizeContactPoint, 33},
    {&ph_visualizeContactNormal, 34},      {&ph_visualizeContactError, 35},
    {&ph_visualizeContactForce, 36},       {&ph_visualizeActorAxes, 37},
    {&ph_visualizeCollisionAabbs, 38},     {&ph_visualizeCollisionShapes, 39},
    {&ph_visualizeCollisionAxes, 40},      {&ph_visualizeCollisionCompounds, 41},
    {&ph_visualizeCollisionVNormals, 42},  {&ph_visualizeCollisionFNormals, 43},
    {&ph_visualizeCollisionEdges, 44},     {&ph_visualizeCollisionSpheres, 45},
    {&ph_visualizeCollisionSap, 46},       {&ph_visualizeCollisionStatic, 47},
    {&ph_visualizeCollisionDynamic, 48},   {&ph_visualizeCollisionFree, 49},
    {&ph_visualizeCollisionCCD, 50},       {&ph_visualizeCollisionSkeletons, 51},
};

// These have no row in PARAM_VARS, so changing one passes no value of its own to the world. The
// list exists so that the reset command can still return them to 0.
CVar* const UNMAPPED_VARS[] = {
    &ph_visualizeBodyLinMomentum, &ph_visualizeBodyAngMomentum, &ph_visualizeBodyLinAccel,
    &ph_visualizeBodyAngAccel,    &ph_visualizeBodyLinForce,    &ph_visualizeBodyAngForce,
    &ph_visualizeBodyReduced,     &ph_visualizeBodyContactList, &ph_visualizeBodyJointList,
    &ph_visualizeBodyDamping,     &ph_visualizeBodySleep,       &ph_visualizeJointError,
    &ph_visualizeJointReduced,
};

// Written as 0 on every apply. No index here may also appear in PARAM_VARS, since this list is
// applied later and would wipe the variable's value.
const u32 ZEROED_PARAMS[] = {52, 53, 54, 55, 56, 57, 58, 59, 62, 64, 65, 66, 67};

bool GroupAllowed(u16 group, u32 mask)
{
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined;
    // groups from 32 up are therefore never allowed. A mask of 0x5 lets groups 0 and 2 through.
    return group < 32 && (mask & (1u << group)) != 0;
}

// Runs f(actor, shape) over every shape of the scene.
template <class F>
void ForEachShape(F f)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene)
        return;
    // Counts and arrays are read afresh at each step, but f must not add or remove actors or
    // shapes, or the index would skip some.
    for (u32 i = 0; i < scene->GetActorCount(); ++i) {
        sdk::Actor* a = scene->GetActors()[i];
        for (u32 k = 0; k < a->GetShapeCount(); ++k)
            f(*a, *a->GetShapes()[k]);
    }
}

bool OnShapeStatic(CVar* var, void*)
{
    const bool on = var->GetInt() != 0;
    ForEachShape([&](sdk::Actor& a, sdk::Shape& s) {
        // Dynamic actors are left alone, so their shapes keep the flags set by the dynamic switch.
        if (!a.IsDynamic())
            s.SetFlag(sdk::SF_VISUALIZATION, on);
    });
    return true;
}

bool OnShapeDynamic(CVar* var, void*)
{
    const bool on = var->GetInt() != 0;
    // The mask and the active switch are read from their own variables, so turning dynamics on
    // respects what was set there earlier.
    const u32 mask = ph_visualizeShapeGroupMask.GetUInt();
    const bool activeOnly = ph_visualizeShapeActive.GetInt() != 0;
    ForEachShape([&](sdk::Actor& a, sdk::Shape& s) {
        if (a.IsDynamic() && !(activeOnly && a.IsSleeping()))
            s.SetFlag(sdk::SF_VISUALIZATION, on && GroupAllowed(s.GetGroup(), mask));
    });
    return true;
}

bool OnShapeGroupMask(CVar* var, void*)
{
    const u32 mask = var->GetUInt();
    const bool statics = ph_visualizeShapeStatic.GetInt() != 0;
    const bool dynamics = ph_visualizeShapeDynamic.GetInt() != 0;
    ForEachShape([&](sdk::Actor& a, sdk::Shape& s) {
        // The flag is recomputed for every shape: the switch for its kind of actor must be on and
        // its group must be in the mask. With dynamics on and mask 0x2, a dynamic shape of group 1
        // shows and one of group 0 does not.
        s.SetFlag(sdk::SF_VISUALIZATION, (a.IsDynamic() ? dynamics : statics) && GroupAllowed(s.GetGroup(), mask));
    });
    return true;
}

bool OnShapeActive(CVar* var, void*)
{
    // The active switch only narrows the dynamic display, so with that display off there is
    // nothing to change.
    if (ph_visualizeShapeDynamic.GetInt() == 0)
        return true;
    const bool on = var->GetInt() != 0;
    ForEachShape([&](sdk::Actor& a, sdk::Shape& s) {
        // With the switch on, a dynamic actor must also be awake and not kinematic; with it off,
        // being dynamic is enough.
        const bool shown = on ? (a.IsDynamic() && !a.IsKinematic() && !a.IsSleeping()) : a.IsDynamic();
        s.SetFlag(sdk::SF_VISUALIZATION, shown);
    });
    return true;
}

void Cmd_VisualizeReset(const ConCmdArgs&)
{
    if (!PhysicsWorld::GetScene())
        return;
    ph_visualizeScale.SetFloat(0.0f);
    // Resetting works from the two lists, so a new visualisation variable must be added to one of
    // them to be covered. The scale and the shape switches are in neither and are set by name.
    for (const ParamVar& p : PARAM_VARS)
        p.var->SetFloat(0.0f);
    for (CVar* v : UNMAPPED_VARS)
        v->SetFloat(0.0f);
    ph_visualizeShapeStatic.SetInt(0);
    ph_visualizeShapeDynamic.SetInt(0);
    ph_visualizeShapeGroupMask.SetInt(0);
    ph_visualizeShapeActive.SetInt(0);
}

// The sub-step count at the last build. All bits set stands for "not built", a value the counter
// does not reach in practice.
u64 s_debugBuiltAt = ~0ull;

// The layer's debug geometry of this frame, built once per step.
sdk::Scene* DebugScene()
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    // Written as a negated comparison so that a NaN scale also counts as off. The getters then
    // return null with a count of 0.
    if (!scene || !(ph_visualizeScale.GetFloat() > 0.0f))
        return nullptr;
    // Points, lines and triangles are fetched by separate calls, and this lets them share one
    // build. If the first call at sub-step 120 builds, the others reuse it, and the next build
    // comes once the count has moved on.
    if (s_debugBuiltAt != scene->GetTotalSubSteps()) {
        scene->BuildDebugRenderable();
        s_debugBuiltAt = scene->GetTotalSubSteps();
    }
    return scene;
}

} // namespace

namespace physics_internal {

sdk::IAllocator& Allocator()
{
    return s_allocator;
}

sdk::IOutputStream& Output()
{
    return s_output;
}

// True only when both switches are on, the state in which the display follows whether a dynamic
// body is awake.
bool ShapeActiveAndDynamicSwitches()
{
    return ph_visualizeShapeActive.GetInt() != 0 && ph_visualizeShapeDynamic.GetInt() != 0;
}

void SetActorShapesVisualized(sdk::Actor& actor, bool on)
{
    for (u32 i = 0; i < actor.GetShapeCount(); ++i)
        actor.GetShapes()[i]->SetFlag(sdk::SF_VISUALIZATION, on);
}

// The callback skips the push while there is no world, so a value set that early has to be fetched
// from here.
float AdaptiveForce()
{
    return ph_adaptiveForce.GetFloat();
}

void RegisterCommands()
{
    // The lookup makes repeated calls harmless: the command is registered once.
    if (!ConCmdSystem::FindCommand("ph_visualizeReset"))
        ConCmdSystem::RegisterCommand("ph_visualizeReset", Cmd_VisualizeReset);
}

} // namespace physics_internal

// Pushes the scale, then the mapped variables, then the zeroed parameters. Without a world it does
// nothing and the variables keep their values, so it has to be called again once a world exists.
void PhysicsWorld::ApplyVisualizationCvars()
{
    sdk::World* w = GetSdk();
    if (!w)
        return;
    w->SetParameter(sdk::PARAM_VISUALIZATION_SCALE, ph_visualizeScale.GetFloat());
    for (const ParamVar& p : PARAM_VARS)
        w->SetParameter(p.param, p.var->GetFloat());
    for (u32 param : ZEROED_PARAMS)
        w->SetParameter(param, 0.0f);
    // Forgets the last build, so the next query rebuilds with the new parameters even if the scene
    // has not stepped since.
    s_debugBuiltAt = ~0ull;
}

// Decides from the current variables whether a shape should be drawn: the switch for its kind of
// actor must be 1 and its group must be in the mask. It changes no flag itself.
bool PhysicsWorld::ShapeVisualized(bool dynamicActor, u16 group)
{
    const bool classOn = dynamicActor ? ph_visualizeShapeDynamic.GetInt() == 1 : ph_visualizeShapeStatic.GetInt() == 1;
    return classOn && GroupAllowed(group, ph_visualizeShapeGroupMask.GetUInt());
}

const sdk::DebugPoint* PhysicsWorld::GetDebugPoints(u32& count)
{
    // Zeroed before the scene is asked for, so a null result always comes with a count of 0. The
    // line and triangle getters keep the same rule.
    count = 0;
    sdk::Scene* scene = DebugScene();
    return scene ? scene->GetDebugPoints(count) : nullptr;
}

const sdk::DebugLine* PhysicsWorld::GetDebugLines(u32& count)
{
    count = 0;
    sdk::Scene* scene = DebugScene();
    return scene ? scene->GetDebugLines(count) : nullptr;
}

const sdk::DebugTriangle* PhysicsWorld::GetDebugTriangles(u32& count)
{
    count = 0;
    sdk::Scene* scene = DebugScene();
    return scene ? scene->GetDebugTriangles(count) : nullptr;
}

const sdk::SceneStats* PhysicsWorld::GetSceneStats()
{
    sdk::Scene* scene = GetScene();
    // The pointer refers to the statistics object that the scene returns by reference, so the
    // caller does not own it. It is null when there is no scene.
    return scene ? &scene->GatherStats() : nullptr;
}

} // namespace zel
