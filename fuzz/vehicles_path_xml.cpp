// Level XML of driving paths: "PathObject" elements with arbitrary points (positions, h,
// r, lb, rb) and following names go through the entity container's loader, each path's
// PostSpawn resolves its following names, and the trajectory is built from every path
// that loaded. Checks that
//   - every segment of a trajectory is finite (positions, radii, bounds, lengths, speed
//     limits, directions),
//   - the segment that leads to a path point and the point passed on it map back:
//     PointFromSegment(SegmentFromPoint(k)) is below k and no smaller than the point
//     before it, for every point after the second,
//   - FindNearestSegment answers a segment of the trajectory for every point,
//   - following-path choices answer a path or none,
// and that nothing crashes or leaks. A broken invariant traps.
#include <cmath>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/PathObject.h"
#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool Start()
{
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    started = true;
    if (!fuzz::StartKernelOnce())
        return false;
    ClassRegistry::Init();
    RegisterPathClasses();
    RegisterGameClasses();
    if (!fuzz::StartScriptDataFolder() || !ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    EntityDefs* defs = EntityDefs::Create();
    ready = defs &&
            ScriptServer::Get()->RunString("Def = { PathObject = { class = 'PathObject' }, "
                                           "Crate = { class = 'BaseEntity' } }",
                                           "fuzz defs") &&
            defs->LoadDefsTable() && CreateEntityContainer() && ActionEventManager::Create();
    return ready;
}

bool FiniteVec(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void CheckTrajectory(PathObject& path)
{
    const PathTrajectory& t = path.GetTrajectory();
    fuzz::Check(path.GetNumPoints() == 0 || t.GetCount() >= 2);
    for (i32 i = 0; i < t.GetCount(); ++i) {
        const TrajectorySegment& s = t.GetSegment(i);
        fuzz::Check(FiniteVec(s.start) && FiniteVec(s.corner) && FiniteVec(s.centre));
        fuzz::Check(std::isfinite(s.radius) && std::isfinite(s.turnAngle) && std::isfinite(s.tangentLength));
        fuzz::Check(std::isfinite(s.leftBound) && std::isfinite(s.rightBound));
        fuzz::Check(std::isfinite(t.GetLength(i)) && !std::isnan(t.GetMaxSpeed(i)) && t.GetMaxSpeed(i) >= 0.0f);
        fuzz::Check(FiniteVec(t.GetDirection(i)) && FiniteVec(t.GetEndPoint(i)) && FiniteVec(t.GetSideNormal(i)));
        const i32 near = t.FindNearestSegment(0, s.start + Vec3(0.5f, 0.0f, -0.5f));
        fuzz::Check(near >= 0 && near < t.GetCount());
    }
    i32 previous = 0;
    for (i32 k = 2; k < path.GetNumPoints(); ++k) {
        const i32 seg = t.SegmentFromPoint(k);
        fuzz::Check(seg >= 0 && seg < t.GetCount());
        const i32 passed = t.PointFromSegment(seg);
        fuzz::Check(passed < k && passed >= previous);
        previous = passed;
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 65536)
        return 0;
    XmlFile doc;
    if (!doc.LoadFromMemory(data, static_cast<u32>(size)))
        return 0;
    XmlFileNode::ConstIterT root = doc.FindChild("EntityContainer");
    if (root == doc.ChildrenEnd())
        return 0;
    EntityContainer* c = EntityContainer::Get();
    const XmlFileNode element(*root);
    zel::fuzz::Reached();
    c->LoadFromXmlNode(element);
    EntityInnerContainer& table = c->GetMainTable();
    std::vector<PathObject*> paths;
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (e->GetClassDesc() == &PathObject::s_classDesc)
            paths.push_back(static_cast<PathObject*>(e));
    }
    for (PathObject* p : paths)
        p->PostSpawn();
    for (PathObject* p : paths) {
        CheckTrajectory(*p);
        p->GetPointDistAlong(Vec3(1.0f, 2.0f, 3.0f));
        PathObject* choices[] = {p->PickFollowingRandom(), p->PickFollowingEasiest(), p->PickFollowingHardest()};
        for (PathObject* f : choices)
            fuzz::Check(!f || f->GetClassDesc() == &PathObject::s_classDesc);
    }
    c->Clear();
    ActionEventManager::Get()->Clear();
    return 0;
}
