// The level's driving lines: points and following paths from Scene.xml, their script
// methods, the choice of a following path and the debug drawing.
#include "game/vehicles/PathObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/SaveRecord.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "kernel/XmlFile.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Farther than this from the origin a point is refused: the trajectory's products of
// such coordinates would no longer be finite.
constexpr float PATH_MAX_COORD = 1.0e6f;

// Gives a printable string even for a null entity or name, so the result can go straight to a %s.
const char* PathName(const BaseEntity* e)
{
    const char* n = e ? e->GetName() : nullptr;
    return n ? n : "<noname>";
}

// The remainder runs up to 32767, which gives exactly 1, so the upper end is included.
float PathRandom01()
{
    return float(Rand() % 32768) / 32767.0f;
}

// Argument 0 of a call is the path itself, and the script's own arguments start at 1. A null
// object stays null through the casts, and each method tests for it.
PathObject* PathSelf(IScriptCall& call)
{
    return static_cast<PathObject*>(static_cast<BaseEntity*>(call.GetObject(0, &PathObject::s_classDesc)));
}

int PathScript_GetNum(IScriptCall& call)
{
    PathObject* p = PathSelf(call);
    call.PushInt(p ? p->GetNumPoints() : 0);
    return 1;
}

// Both a missing path and an index out of range push the zero vector, which a script cannot tell
// from a point at the origin.
int PathScript_GetWayPoint(IScriptCall& call)
{
    PathObject* p = PathSelf(call);
    const int index = call.GetInt(1);
    call.PushVec3(p ? p->GetPointPos(index) : Vec3(0.0f, 0.0f, 0.0f));
    return 1;
}

int PathScript_GetPointDistAlong(IScriptCall& call)
{
    PathObject* p = PathSelf(call);
    const Vec3* point = call.GetVec3(1);
    call.PushFloat(p && point ? p->GetPointDistAlong(*point) : 0.0f);
    return 1;
}

// The row of nulls ends the table.
const ScriptMethodRecord PATH_METHODS[] = {
    {"GetNum", &PathScript_GetNum, "int", "", "return number of waypoints in the path"},
    {"GetWayPoint", &PathScript_GetWayPoint, "vec", "int index", "return waypoint by index from [0, GetNum)"},
    {"GetPointDistAlong", &PathScript_GetPointDistAlong, "float", "vec3 point", "return dist along path [0, 1]"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Covers the plain values only. Points and following paths vary in number, so Load, Save,
// SaveBinary and LoadBinary handle them by hand.
const MemberInfo PATH_MEMBERS[] = {
    ZEL_MEMBER_FIELD(PathObject, m_defRadius, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "default_size"),
    ZEL_MEMBER_FIELD(PathObject, m_brakeAtTheEnd, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "brake_at_the_end"),
    ZEL_MEMBER_FIELD(PathObject, m_minAllowedSpeed, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "min_allowed_speed"),
    ZEL_MEMBER_FIELD(PathObject, m_maxAllowedSpeed, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "max_allowed_speed"),
    ZEL_MEMBER_FIELD(PathObject, m_difficult, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "difficult"),
};

zelUnk* CreatePathObject()
{
    return new (std::nothrow) PathObject();
}

// Leaves out untouched on failure, so callers can pass a field that already holds its default.
// Text after the number is accepted: "2.5m" gives 2.5. Infinity, NaN and values too large for a
// float are refused.
bool PathParseFloat(const char* text, float& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The range 1 to 100 keeps the division in PickFollowingRandom away from zero and fits the
// starting values in PickFollowingByDifficulty.
int PathDifficulty(const PathObject* p)
{
    return std::clamp(p->m_difficult, 1, 100);
}

} // namespace

ClassDesc PathObject::s_classDesc = {"PathObject", sizeof(PathObject), &CreatePathObject, &zelUnk::Destroy,
                                     &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, PATH_METHODS};

const MemberList PathObject::s_members = {PATH_MEMBERS, sizeof(PATH_MEMBERS) / sizeof(PATH_MEMBERS[0]), "PathObject",
                                          &BaseEntity::s_members};

// A path is neither rendered nor updated each frame; it only holds data for others to query.
PathObject::PathObject()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

PathObject::~PathObject() = default;

const MemberList* PathObject::GetMembers() const
{
    return &s_members;
}

// Starts from empty lists, so loading again replaces the path and does not extend it. Child
// elements other than Point and FollowingPath are passed over. An error stops the load at once,
// with the points read so far still in place.
bool PathObject::Load(const XmlFileNode& node)
{
    if (!BaseEntity::Load(node))
        return false;
    m_points.clear();
    m_followingNames.clear();
    // The cached trajectory was built from the old points.
    m_trajectory = PathTrajectory();
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        if (it->GetType() != XML_NODE_ELEMENT)
            continue;
        const char* tag = it->GetName();
        XmlFileNode child(*it);
        if (tag && std::strcmp(tag, "Point") == 0) {
            const char* p = child.GetAttribute("p");
            if (!p || !*p) {
                ZEL_LOG_ERROR("'%s': Point %d has no position", PathName(this), int(m_points.size()));
                return false;
            }
            PathPoint point;
            float x = 0.0f, y = 0.0f, z = 0.0f;
            if (std::sscanf(p, "%f %f %f", &x, &y, &z) < 1) {
                ZEL_LOG_ERROR("'%s': Point %d has a bad position '%s'", PathName(this), int(m_points.size()), p);
                return false;
            }
            // The comparisons are negated as a whole so that a NaN coordinate is refused as well.
            if (!(std::fabs(x) <= PATH_MAX_COORD && std::fabs(y) <= PATH_MAX_COORD && std::fabs(z) <= PATH_MAX_COORD)) {
                ZEL_LOG_ERROR("'%s': Point %d lies out of the level (%s)", PathName(this), int(m_points.size()), p);
                return false;
            }
            point.position = Vec3(x, y, z);
            PathParseFloat(child.GetAttribute("h"), point.h);
            // r sets both sides, then lb and rb override it one by one, so this order matters:
            // r="3" with lb="5" gives 5 on the left and 3 on the right.
            float r = 0.0f;
            if (PathParseFloat(child.GetAttribute("r"), r))
                point.lb = point.rb = r;
            PathParseFloat(child.GetAttribute("lb"), point.lb);
            PathParseFloat(child.GetAttribute("rb"), point.rb);
            m_points.push_back(point);
        } else if (tag && std::strcmp(tag, "FollowingPath") == 0) {
            const char* name = child.GetAttribute("name");
            if (!name || !*name) {
                ZEL_LOG_ERROR("'%s': FollowingPath without a name", PathName(this));
                return false;
            }
            // LoadBinary holds to the same limit, and it is the size of the link array there.
            if (m_followingNames.size() >= PATH_MAX_FOLLOWING) {
                ZEL_LOG_ERROR("'%s': more than %u following paths", PathName(this), PATH_MAX_FOLLOWING);
                return false;
            }
            // Only the name is kept for now, since the path it refers to may not be loaded yet.
            // PostSpawn looks it up.
            m_followingNames.emplace_back(name);
        }
    }
    // The path gets its own position as a single point, so it is not left empty even though the
    // load is reported as failed.
    if (m_points.empty()) {
        PathPoint own;
        own.position = GetPosition();
        m_points.push_back(own);
        ZEL_LOG_ERROR("'%s' has no points", PathName(this));
        return false;
    }
    return true;
}

// Following paths go out as entity links and not as names, so a loaded save does not need the
// lookup in PostSpawn.
bool PathObject::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    w.U32(static_cast<u32>(m_points.size()));
    for (const PathPoint& p : m_points) {
        w.Vector(p.position);
        w.Float(p.h);
        w.Float(p.lb);
        w.Float(p.rb);
    }
    w.U32(m_followingCount);
    for (u32 i = 0; i < m_followingCount; ++i)
        w.Link(m_following[i]);
    return w.Ok();
}

// Fills local storage first and replaces the path's points and links only when the whole record
// has been read without failure.
bool PathObject::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "PathObject");
    u32 count = 0;
    r.Count(count, PATH_SAVE_MAX_POINTS);
    if (r.Ok() && count == 0)
        r.Fail("the path holds no point");
    std::vector<PathPoint> points;
    // Stops at the first failed read, so a damaged record does not run through the full count.
    for (u32 i = 0; i < count && r.Ok(); ++i) {
        PathPoint p;
        r.Vector(p.position);
        r.Float(p.h);
        r.Float(p.lb);
        r.Float(p.rb);
        // The same limit as in Load, again negated to catch NaN.
        if (r.Ok() && !(std::fabs(p.position.x) <= PATH_MAX_COORD && std::fabs(p.position.y) <= PATH_MAX_COORD &&
                        std::fabs(p.position.z) <= PATH_MAX_COORD))
            r.Fail("a point lies out of the level");
        points.push_back(p);
    }
    u32 following = 0;
    r.Count(following, PATH_MAX_FOLLOWING);
    EntityId links[PATH_MAX_FOLLOWING];
    for (u32 i = 0; i < following && r.Ok(); ++i)
        r.Link(links[i], GameClass::PathObject);
    if (!r.Ok())
        return false;
    m_points.swap(points);
    // Dropped so that GetTrajectory builds a new one from the loaded points.
    m_trajectory = PathTrajectory();
    m_followingCount = following;
    // Slots past the new count are reset too, so no link from before the load stays behind.
    for (u32 i = 0; i < PATH_MAX_FOLLOWING; ++i)
        m_following[i] = i < following ? links[i] : EntityId();
    return true;
}

bool PathObject::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    // A coordinate at the limit, such as -1000000.000, takes 12 characters, so three of them with
    // two spaces and the terminator need 39 bytes.
    char text[128];
    for (const PathPoint& p : m_points) {
        XmlFileNode child("Point");
        std::snprintf(text, sizeof(text), "%.3f %.3f %.3f", double(p.position.x), double(p.position.y),
                      double(p.position.z));
        child.SetAttribute("p", text);
        std::snprintf(text, sizeof(text), "%0.2f", double(p.h));
        child.SetAttribute("h", text);
        // Both sides are written separately, so a radius that was read from r comes back as equal
        // lb and rb.
        std::snprintf(text, sizeof(text), "%0.2f", double(p.lb));
        child.SetAttribute("lb", text);
        std::snprintf(text, sizeof(text), "%0.2f", double(p.rb));
        child.SetAttribute("rb", text);
        node.InsertChildCopy(node.ChildrenEnd(), child);
    }
    for (const std::string& name : m_followingNames) {
        XmlFileNode child("FollowingPath");
        child.SetAttribute("name", name.c_str());
        node.InsertChildCopy(node.ChildrenEnd(), child);
    }
    return true;
}

// Turns the names read by Load into entity ids, so the paths they refer to must already exist. The
// first name that finds nothing, or finds an entity of another class, ends it with false; the
// links made before that stay, and so do the names.
bool PathObject::PostSpawn()
{
    m_followingCount = 0;
    EntityContainer* c = EntityContainer::Get();
    for (const std::string& name : m_followingNames) {
        BaseEntity* e = c ? c->FindEntityByName(name.c_str()) : nullptr;
        // The descriptor has to be this very one, so a class derived from PathObject would not
        // pass.
        if (!e || e->GetClassDesc() != &s_classDesc) {
            ZEL_LOG_ERROR("'%s': Wrong following path '%s'", PathName(this), name.c_str());
            return false;
        }
        if (m_followingCount < PATH_MAX_FOLLOWING)
            m_following[m_followingCount++] = e->GetId();
    }
    m_followingNames.clear();
    return true;
}

Vec3 PathObject::GetPointPos(int index) const
{
    if (index < 0 || index >= int(m_points.size()))
        return Vec3(0.0f, 0.0f, 0.0f);
    return m_points[size_t(index)].position;
}

// Past the end it still gives a point to head for, one unit beyond the last in the direction of
// the final segment: after (0,0,0) and (4,0,0), index 1 gives (5,0,0). A single point has no
// direction, so the x axis is used. Index -1 gives the first point.
Vec3 PathObject::GetNextPointPos(int index) const
{
    const int n = int(m_points.size());
    if (n == 0)
        return Vec3(0.0f, 0.0f, 0.0f);
    if (index + 1 < n && index + 1 >= 0)
        return m_points[size_t(index + 1)].position;
    const Vec3 last = m_points[size_t(n - 1)].position;
    if (n == 1)
        return last + Vec3(1.0f, 0.0f, 0.0f);
    return last + (last - m_points[size_t(n - 2)].position).GetNormalized();
}

// A width holds until a later point sets a new one, so the search goes backwards from the index to
// the nearest positive value. With lb of 4, 0, 0, index 2 gives 4. An index past the end counts as
// the last point, and a negative one gives m_defRadius.
float PathObject::GetLeftBound(int index) const
{
    for (int i = std::min(index, int(m_points.size()) - 1); i >= 0; --i)
        if (m_points[size_t(i)].lb > 0.0f)
            return m_points[size_t(i)].lb;
    return m_defRadius;
}

// The same backward search on rb, so the two sides can take their widths from different points.
float PathObject::GetRightBound(int index) const
{
    for (int i = std::min(index, int(m_points.size()) - 1); i >= 0; --i)
        if (m_points[size_t(i)].rb > 0.0f)
            return m_points[size_t(i)].rb;
    return m_defRadius;
}

// Squared distances order the points just as well and save the roots. On a tie the lower index
// wins. An empty path gives 0 too, so the result is an index only if there are points.
int PathObject::FindNearestPoint(const Vec3& position) const
{
    int best = 0;
    float bestD = FLT_MAX;
    for (size_t i = 0; i < m_points.size(); ++i) {
        const float d = m_points[i].position.DistanceSquared(position);
        if (d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

// Built on first use and kept until Load or LoadBinary resets it. Code that changes m_points in
// any other way has to reset it too.
const PathTrajectory& PathObject::GetTrajectory()
{
    if (m_trajectory.IsEmpty())
        PathTrajectory::Build(m_trajectory, *this);
    return m_trajectory;
}

// Null for an index out of range, a path that no longer exists or an entity of another class.
// Callers must expect gaps below m_followingCount.
PathObject* PathObject::FollowingAt(u32 i) const
{
    BaseEntity* e = i < m_followingCount ? m_following[i].GetEntity() : nullptr;
    return e && e->GetClassDesc() == &s_classDesc ? static_cast<PathObject*>(e) : nullptr;
}

// A weighted draw in one pass: each path replaces the current choice with a chance of its weight
// over the total so far. Difficulties 1 and 4 weigh 100 and 25, so the second takes over when 25 >
// r * 125, about one time in five. Easier paths are therefore picked more often.
PathObject* PathObject::PickFollowingRandom() const
{
    PathObject* choice = nullptr;
    float total = 0.0f;
    for (u32 i = 0; i < m_followingCount; ++i) {
        PathObject* f = FollowingAt(i);
        if (!f)
            continue;
        const float w = 100.0f / float(PathDifficulty(f));
        total += w;
        if (w > PathRandom01() * total)
            choice = f;
    }
    return choice;
}

namespace {

// Collects the paths that share the best difficulty and picks one of them at random; null if no
// link resolves. Looking for the easiest among 30, 10, 10, the first 10 empties the list and the
// second joins it, so each has an even chance.
PathObject* PickFollowingByDifficulty(const PathObject& path, PathObject* (PathObject::*at)(u32) const,
                                      bool hardest)
{
    PathObject* ties[PATH_MAX_FOLLOWING];
    u32 count = 0;
    // Difficulties lie between 1 and 100, so any path beats 0. A path of 100 does not beat 100 but
    // equals it, and so still enters the list.
    int best = hardest ? 0 : 100;
    for (u32 i = 0; i < path.GetFollowingCount(); ++i) {
        PathObject* f = (path.*at)(i);
        if (!f)
            continue;
        const int d = PathDifficulty(f);
        if (hardest ? d > best : d < best) {
            best = d;
            count = 0;
        }
        if (d == best)
            ties[count++] = f;
    }
    // The cast keeps the index from going negative should Rand return a negative number.
    return count ? ties[u32(Rand()) % count] : nullptr;
}

} // namespace

PathObject* PathObject::PickFollowingEasiest() const
{
    return PickFollowingByDifficulty(*this, &PathObject::FollowingAt, false);
}

PathObject* PathObject::PickFollowingHardest() const
{
    return PickFollowingByDifficulty(*this, &PathObject::FollowingAt, true);
}

// Finds the segment closest to the point and returns how far along the whole line the nearest spot
// lies, from 0 to 1. For (0,0,0), (10,0,0), (10,0,30) and the point (12,0,15), the second segment
// is nearest at distance 2; 15 along it plus the 10 before it, over 40, gives 0.625.
float PolylineDistAlong(const IWalkPath& path, const Vec3& point)
{
    const int n = path.GetNumPoints();
    if (n < 2)
        return 0.0f;
    float best = FLT_MAX, bestAlong = 0.0f, total = 0.0f;
    for (int i = 0; i + 1 < n; ++i) {
        const Vec3 a = path.GetPointPos(i);
        const Vec3 b = path.GetPointPos(i + 1);
        const float len = a.Distance(b);
        float t = 0.0f, dist = 0.0f;
        // Two equal points would mean a division by zero, so such a segment is measured as a
        // single point.
        if (len > 0.0f) {
            const Vec3 u = (b - a) * (1.0f / len);
            t = u.Dot(point - a);
            dist = t < 0.0f ? point.Distance(a) : (t > len ? point.Distance(b) : point.Distance(a + u * t));
        } else {
            dist = point.Distance(a);
        }
        // Strictly less, so where two segments are equally near the earlier one counts.
        if (dist < best) {
            best = dist;
            bestAlong = std::clamp(t, 0.0f, len) + total;
        }
        total += len;
    }
    // The total is zero when all points coincide.
    return total > 0.0f ? bestAlong / total : 0.0f;
}

float PathObject::GetPointDistAlong(const Vec3& point) const
{
    return PolylineDistAlong(*this, point);
}

// Draws a box of side 1 at each point, lines between neighbours and an arrow from the last point
// to the start of each following path. Links that no longer resolve are left out.
void PathObject::DrawPath(u32 colour)
{
    const int n = int(m_points.size());
    const Vec3 half(0.5f, 0.5f, 0.5f);
    for (int i = 0; i < n; ++i) {
        const Matrix4 at = Matrix4::Translation(m_points[size_t(i)].position);
        rend::HelperDraw::Box(-half, half, at, colour);
        if (i == 0) {
            // The first point is marked twice as dense.
            rend::HelperDraw::Box(-half * 0.5f, half * 0.5f, at, colour);
        }
    }
    for (int i = 0; i + 1 < n; ++i)
        rend::HelperDraw::Line(m_points[size_t(i)].position, m_points[size_t(i + 1)].position, colour);
    const Vec3 from = n ? m_points[size_t(n - 1)].position : Vec3(0.0f, 0.0f, 0.0f);
    for (u32 i = 0; i < m_followingCount; ++i)
        if (PathObject* f = FollowingAt(i))
            rend::HelperDraw::Arrow(from, f->GetNumPoints() ? f->GetPointPos(0) : Vec3(0.0f, 0.0f, 0.0f), colour);
}

void PathObject::DebugDraw()
{
    DrawPath(m_color);
}

// A repeated call finds the descriptor in place and returns true.
bool RegisterPathClasses()
{
    if (&GetGameClassDesc(GameClass::PathObject) == &PathObject::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::PathObject, &PathObject::s_classDesc);
}

} // namespace zel::ai
