// PathObject: a driving line placed in a level's Scene.xml, an ordered list of points
// with a corridor width at each, speed limits for racers, a difficulty and up to four
// following paths that continue it. It is never updated and has no model or physics:
//
//     <Entity class="PathObject" name="loop" difficult="1" max_allowed_speed="90">
//       <Point p="0 0 0" lb="4" rb="4"/>
//       <Point p="40 0 0" r="6"/>        <!-- r sets both bounds -->
//       <FollowingPath name="loop_b"/>
//     </Entity>
//
// Vehicles drive its trajectory (PathTrajectory); foot soldiers walk its points through
// IWalkPath; scripts read GetNum, GetWayPoint and GetPointDistAlong.
#pragma once

#include <string>
#include <vector>

#include "game/entities/BaseEntity.h"
#include "game/entities/WalkPath.h"
#include "game/vehicles/PathTrajectory.h"

namespace zel::ai {

constexpr u32 PATH_MAX_FOLLOWING = 4;

// The most points a saved path may hold.
constexpr u32 PATH_SAVE_MAX_POINTS = 4096;

struct PathPoint {
    Vec3 position;
    float h = 0.0f;
    float lb = -1.0f;
    float rb = -1.0f;
};

class PathObject : public BaseEntity, public IWalkPath {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    PathObject();
    ~PathObject() override;

    const MemberList* GetMembers() const override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    bool PostSpawn() override;
    void DebugDraw() override;

    int GetNumPoints() const override { return int(m_points.size()); }
    Vec3 GetPointPos(int index) const override;
    Vec3 GetNextPointPos(int index) const;
    float GetLeftBound(int index) const;
    float GetRightBound(int index) const;
    int FindNearestPoint(const Vec3& position) const;
    const PathPoint& GetPoint(int index) const { return m_points[size_t(index)]; }
    // Built on first use.
    const PathTrajectory& GetTrajectory();
    // The following paths that still resolve; none gives null.
    PathObject* PickFollowingRandom() const;
    PathObject* PickFollowingEasiest() const;
    PathObject* PickFollowingHardest() const;
    u32 GetFollowingCount() const { return m_followingCount; }
    // Normalised place of the point's nearest spot along the polyline, 0..1 (0 on a path
    // of one point or of no length).
    float GetPointDistAlong(const Vec3& point) const;
    void DrawPath(u32 colour);

    void AddPoint(const PathPoint& p) { m_points.push_back(p); m_trajectory = PathTrajectory(); }

    // The save record after the base one: u32 point count (1..PATH_SAVE_MAX_POINTS), per
    // point 3 x f32 position, f32 h, lb, rb; u32 following count, the i32 handles.
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;

    float m_defRadius = 4.0f;
    bool m_brakeAtTheEnd = true;
    float m_minAllowedSpeed = 0.0f;
    float m_maxAllowedSpeed = 666.0f;
    i32 m_difficult = 1;

private:
    PathObject* FollowingAt(u32 i) const;

    std::vector<PathPoint> m_points;
    u32 m_followingCount = 0;
    EntityId m_following[PATH_MAX_FOLLOWING];
    std::vector<std::string> m_followingNames;
    PathTrajectory m_trajectory;
};

// Along-value of a point on a polyline given by its point count and positions (the sum of
// the legs up to its nearest spot over the total length); 0 without length.
float PolylineDistAlong(const IWalkPath& path, const Vec3& point);

bool RegisterPathClasses();

} // namespace zel::ai
