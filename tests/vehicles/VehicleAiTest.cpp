// The AI vehicles: path objects from level XML, the trajectory built from them and its
// queries, the free intervals of obstacle avoidance, the script operations on roles and
// paths, the driver on a physics floor and the fire control.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/PathObject.h"
#include "game/vehicles/PathTrajectory.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "kernel/Log.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModelFixture.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// One simulated frame. Loops below give their length as 60 times a number of seconds, so 60 * 12
// means 12 s; another step here would change how long each of them runs and break the frame counts
// that are checked.
constexpr float AI_DT = 1.0f / 60.0f;
constexpr float AI_DEG = 0.017453292f;

// Reads the float fields from a hand-written list, so a new field of TrajectorySegment goes
// unchecked until it is added there.
bool SegmentFinite(const TrajectorySegment& s)
{
    const float v[] = {s.grip, s.start.x, s.start.y, s.start.z, s.corner.x, s.corner.y, s.corner.z, s.centre.x,
                       s.centre.y, s.centre.z, s.tangentLength, s.radius, s.turnAngle, s.leftBound, s.rightBound};
    for (float f : v)
        if (!std::isfinite(f))
            return false;
    return true;
}

// A free-standing path of the given points (bounds from the default size).
std::unique_ptr<PathObject> MakePath(const std::vector<Vec3>& points)
{
    auto p = std::make_unique<PathObject>();
    // Both bounds are passed as -1, the same value LoadPath leaves in a point without r, lb or rb;
    // the bound queries take it as not given and look further back.
    for (const Vec3& v : points)
        p->AddPoint(PathPoint{v, 0.0f, -1.0f, -1.0f});
    return p;
}

// ---- Trajectory and intervals -----------------------------------------------------

TEST(PathTrajectory, BuildsLinesArcsAndTheTerminalRecord)
{
    // The first leg drives -z and this one returns along +z, 5 degrees off, which makes a turn of
    // 175 degrees. The point lands at about (0.87, 0, -0.04), right beside the start of the path.
    const Vec3 hairpinOut = Vec3(0, 0, -10) + Vec3(std::sin(5.0f * AI_DEG), 0, std::cos(5.0f * AI_DEG)) * 10.0f;
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<i32> kinds;     // of every segment, the terminal record last
        std::vector<Vec3> starts;
    };
    // Kind 0 is a line and 1 an arc. In the right angle the arc takes 5 m from each leg, half of
    // the shorter one, so it starts at (0, 0, -5) and hands over to the next line at (5, 0, -10);
    // the terminal record sits on the last point. A single point still gives two records. The
    // middle one of three collinear points starts no segment, and a repeated point adds none
    // either.
    const Case cases[] = {
        {"one point", {{1, 0, 2}}, {0, 0}, {{1, 0, 2}, {1, 0, 2}}},
        {"two points", {{0, 0, 0}, {0, 0, -10}}, {0, 0}, {{0, 0, 0}, {0, 0, -10}}},
        {"three collinear", {{0, 0, 0}, {0, 0, -10}, {0, 0, -20}}, {0, 0}, {{0, 0, 0}, {0, 0, -20}}},
        {"right angle", {{0, 0, 0}, {0, 0, -10}, {20, 0, -10}}, {0, 1, 0, 0},
         {{0, 0, 0}, {0, 0, -5}, {5, 0, -10}, {20, 0, -10}}},
        // The hairpin keeps its point, and its leg to the end is driven too.
        {"175 degrees", {{0, 0, 0}, {0, 0, -10}, hairpinOut}, {0, 0, 0}, {{0, 0, 0}, {0, 0, -10}, hairpinOut}},
        {"two equal points", {{0, 0, 0}, {0, 0, 0}, {0, 0, -10}, {10, 0, -10}}, {0, 1, 0, 0},
         {{0, 0, 0}, {0, 0, -5}, {5, 0, -10}, {10, 0, -10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = MakePath(c.points);
        const PathTrajectory& t = path->GetTrajectory();
        // This must be fatal, because the loop below uses the segment index on kinds and starts,
        // and a longer trajectory would read past their ends.
        ASSERT_EQ(t.GetCount(), i32(c.kinds.size()));
        for (i32 i = 0; i < t.GetCount(); ++i) {
            SCOPED_TRACE(i);
            const TrajectorySegment& s = t.GetSegment(i);
            EXPECT_EQ(s.kind, c.kinds[size_t(i)]);
            EXPECT_NEAR(s.start.Distance(c.starts[size_t(i)]), 0.0f, 1e-4f);
            EXPECT_TRUE(SegmentFinite(s));
            EXPECT_TRUE(std::isfinite(t.GetLength(i)));
            EXPECT_TRUE(std::isfinite(t.GetDirection(i).Length()));
            // This holds for the terminal record too, although it has no length; a cap of zero
            // would forbid any movement there.
            EXPECT_GT(t.GetMaxSpeed(i), 0.0f);
        }
    }
}

// Pins the numbers of one arc. The turn is 90 degrees and the tangent is half the shorter leg, 10
// / 2 = 5, so the radius is 5 / tan(45 degrees) = 5 and the centre lies 5 m to the +x side of the
// arc's start at (0, 0, -5). The first line keeps only 5 of its 10 m, because the arc cuts off the
// rest.
TEST(PathTrajectory, ARightAngleBetweenLegsOf10And20)
{
    auto path = MakePath({{0, 0, 0}, {0, 0, -10}, {20, 0, -10}});
    const PathTrajectory& t = path->GetTrajectory();
    ASSERT_EQ(t.GetCount(), 4);
    const TrajectorySegment& arc = t.GetSegment(1);
    EXPECT_NEAR(arc.tangentLength, 5.0f, 1e-4f);
    EXPECT_NEAR(arc.radius, 5.0f, 1e-4f);
    EXPECT_NEAR(arc.centre.Distance(Vec3(5, 0, -5)), 0.0f, 1e-4f);
    // Only the size of the turn is checked here, so the test does not fix which sign stands for
    // which side.
    EXPECT_NEAR(std::fabs(arc.turnAngle), 1.5707963f, 1e-4f);
    // With radius 5 this is the root of 9.8 * 5 * 2.5 = 122.5, about 11.07. The literal in the
    // next check keeps the result pinned even if someone edits both formulas alike.
    EXPECT_NEAR(t.GetMaxSpeed(1), std::sqrt(9.8f * 5.0f * 2.5f), 0.01f);
    EXPECT_NEAR(t.GetMaxSpeed(1), 11.07f, 0.01f);
    // A straight line sets no limit of its own, and FLT_MAX says so; code that takes the minimum
    // of several caps can use it without a special case.
    EXPECT_EQ(t.GetMaxSpeed(0), FLT_MAX);
    EXPECT_NEAR(t.GetLength(1), 5.0f * 1.5707963f, 1e-3f);
    EXPECT_NEAR(t.GetLength(0), 5.0f, 1e-4f);
    EXPECT_EQ(t.GetLength(3), 0.0f);
    // The side normal is up x direction; a point right of the -z leg has a positive offset.
    EXPECT_NEAR(t.GetSignedOffset(0, Vec3(-2, 0, -3)), 2.0f, 1e-4f);
    // For a leg along (0, 0, -1) the side axis up x direction is (-1, 0, 0). A point at x = 2
    // therefore measures -2 and one at x = -2 measures 2, whatever its z.
    EXPECT_NEAR(t.GetSignedOffset(0, Vec3(2, 0, -3)), -2.0f, 1e-4f);
    // The arc starts at z = -5 and is entered driving -z, so z = -6 lies beyond its start and z =
    // -4 lies before it.
    EXPECT_TRUE(t.IsPastStart(1, Vec3(0, 0, -6)));
    EXPECT_FALSE(t.IsPastStart(1, Vec3(0, 0, -4)));
    EXPECT_TRUE(t.IsFurtherAlong(0, Vec3(0, 0, -4), Vec3(0, 0, -3)));
}

// Checks that the two lookups agree: the segment found for a point must be a line, and mapping
// that segment back must name the last point passed before it. Points 0 and 1 both belong to
// segment 0, since the first line leads from one to the other.
TEST(PathTrajectory, SegmentsAndPointsMapBothWays)
{
    // The temporary path lives until the end of the full expression, which is just long enough for
    // this query. Where the trajectory is used over several statements, the tests hold the path in
    // a variable first.
    EXPECT_EQ(MakePath({{0, 0, 0}, {0, 0, -10}, {20, 0, -10}})->GetTrajectory().SegmentFromPoint(0), 0);
    EXPECT_EQ(MakePath({{0, 0, 0}, {0, 0, -10}, {20, 0, -10}})->GetTrajectory().SegmentFromPoint(1), 0);
    const Vec3 hairpinEnd = Vec3(0, 0, -20) + Vec3(std::sin(4.0f * AI_DEG), 0, std::cos(4.0f * AI_DEG)) * 10.0f;
    // In turn: a chain of right angles, a collinear point before a bend, a collinear point before
    // a hairpin of 176 degrees, and a point given twice. Each of them makes the segment count
    // differ from the point count in another way.
    const std::vector<std::vector<Vec3>> shapes = {
        {{0, 0, 0}, {0, 0, -10}, {20, 0, -10}, {20, 0, -40}, {0, 0, -40}},
        {{0, 0, 0}, {0, 0, -10}, {0, 0, -20}, {10, 0, -30}},
        {{0, 0, 0}, {0, 0, -10}, {0, 0, -20}, hairpinEnd},
        {{0, 0, 0}, {0, 0, -10}, {0, 0, -10}, {10, 0, -10}, {10, 0, 5}},
    };
    for (size_t s = 0; s < shapes.size(); ++s) {
        SCOPED_TRACE(s);
        auto path = MakePath(shapes[s]);
        const PathTrajectory& t = path->GetTrajectory();
        // Starts at 2 because points 0 and 1 share segment 0, checked above, and because the
        // duplicate test reads point k - 2.
        for (i32 k = 2; k < path->GetNumPoints(); ++k) {
            if (path->GetPointPos(k).Distance(path->GetPointPos(k - 1)) < 0.01f)
                continue; // a skipped duplicate
            const i32 seg = t.SegmentFromPoint(k);
            EXPECT_EQ(t.GetSegment(seg).kind, TRAJECTORY_LINE) << k;
            // The segment that leads to point k starts after point k - 1 was passed (a
            // duplicate point counts as the one before it).
            const bool duplicate = path->GetPointPos(k - 1).Distance(path->GetPointPos(k - 2)) < 0.01f;
            // In the last shape points 1 and 2 are equal. For k = 3 the point before is the
            // duplicate, so the expected answer is 1 and not 2; for k = 4 it is 3 again.
            EXPECT_EQ(t.PointFromSegment(seg), duplicate ? k - 2 : k - 1) << k;
        }
    }
}

// The search takes the nearest segment start and then checks whether the position has reached it.
// At z = -19 the start at -20 is closest, only 1 m away, but still ahead, so the answer is the
// segment before it. At z = 5 nothing lies further back, and the result stays 0.
TEST(PathTrajectory, NearestSegmentStepsBackWhenThePointIsNotPastItsStart)
{
    auto path = MakePath({{0, 0, 0}, {0, 0, -10}, {0, 0, -20}, {0, 0, -30}, {0, 0, -40}});
    const PathTrajectory& t = path->GetTrajectory();
    // The point at -30, the last one before the end, starts no segment of its own: the line from
    // -20 runs straight on to the terminal record at -40.
    ASSERT_EQ(t.GetCount(), 4); // lines at 0, 10, 20 and the terminal at 40
    EXPECT_EQ(t.FindNearestSegment(0, Vec3(0, 0, -21)), 2);
    EXPECT_EQ(t.FindNearestSegment(0, Vec3(0, 0, -19)), 1) << "nearest start 2, not yet past it";
    EXPECT_EQ(t.FindNearestSegment(0, Vec3(0, 0, 5)), 0);
    // Index 9 is beyond the four segments, so it cannot serve as a place to start the search from;
    // the answer falls back to 0.
    EXPECT_EQ(t.FindNearestSegment(9, Vec3(0, 0, 5)), 0) << "no walk from outside";
}

// Every case cuts lo..hi out of the single interval -4..5. A cut inside splits it, a cut over one
// end shortens it, and a cut outside leaves it alone. A cut over everything does not remove the
// entry: it collapses to 5..5 and the count stays 1, so callers have to look at the width and not
// at the count.
TEST(IntervalSet, SubtractCutsSplitsAndEmpties)
{
    struct Case {
        float lo, hi;
        std::vector<std::pair<float, float>> expected;
    };
    const Case cases[] = {
        {2, 3, {{-4, 2}, {3, 5}}},
        {-10, 10, {{5, 5}}}, // nothing is free
        {-6, -1, {{-1, 5}}},
        {4, 9, {{-4, 4}}},
        {7, 9, {{-4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        float storage[INTERVAL_SET_MAX][2] = {{-4, 5}};
        // The set works directly on the caller's array, which is why the results are read back
        // from storage below.
        IntervalSet set{1, storage};
        IntervalSet::Subtract(set, c.lo, c.hi);
        ASSERT_EQ(set.count, i32(c.expected.size()));
        float freeWidth = 0.0f;
        for (i32 i = 0; i < set.count; ++i) {
            EXPECT_FLOAT_EQ(storage[i][0], c.expected[size_t(i)].first);
            EXPECT_FLOAT_EQ(storage[i][1], c.expected[size_t(i)].second);
            freeWidth += std::max(storage[i][1] - storage[i][0], 0.0f);
        }
        if (c.lo == -10)
            EXPECT_EQ(freeWidth, 0.0f);
    }
}

// A cut of 1..2 in the first interval 0..5 should leave 0..1 and 2..5, but the array has no room
// for another entry. The first part is still shortened to end at 1 and the second part is lost
// with an error in the log. The loss is on the cautious side: free space disappears, but the
// blocked strip is never reported as free.
TEST(IntervalSet, ASeventeenthIntervalIsDroppedButTheSplitStillCuts)
{
    float storage[INTERVAL_SET_MAX][2];
    for (int i = 0; i < INTERVAL_SET_MAX; ++i) {
        storage[i][0] = float(i * 10);
        storage[i][1] = float(i * 10 + 5);
    }
    IntervalSet set{INTERVAL_SET_MAX, storage};
    LogCapture log;
    IntervalSet::Subtract(set, 1.0f, 2.0f);
    EXPECT_EQ(set.count, INTERVAL_SET_MAX);
    EXPECT_FLOAT_EQ(storage[0][1], 1.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Interval structure overflowed"));
}

TEST(IntervalSet, ABoxTakesItsLateralExtentAcrossTheDirection)
{
    float storage[INTERVAL_SET_MAX][2] = {{-4, 4}};
    IntervalSet set{1, storage};
    const Vec3 box[2] = {{-1, 0, -2}, {1, 1, 2}};
    // Driving -z from the origin, the side axis is up x (0,0,-1) = (-1, 0, 0); a box 2 m
    // to the -x side covers lateral 1..3.
    IntervalSet::SubtractBox(set, Vec3(0, 0, -1), Vec3(0, 0, 0), box, Matrix4::Translation(Vec3(-2, 0, -10)));
    // The free strip -4..4 becomes -4..1 and 3..4. The box also spans 4 m along the direction of
    // travel, which has no part in the lateral result.
    ASSERT_EQ(set.count, 2);
    EXPECT_NEAR(storage[0][1], 1.0f, 1e-5f);
    EXPECT_NEAR(storage[1][0], 3.0f, 1e-5f);
}

// A plain TEST without the fixture: no camera is set up here, and the helper has to answer with
// zeros on screen.
TEST(AiHelpers, WithoutACameraTheProjectionIsZero)
{
    const Vec3 p = AiHelpers::ProjectToScreen(Vec3(1, 2, 3));
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
}

// ---- Entities -------------------------------------------------------------------------

struct AiHooks : IGameHooks {
    // The player's vehicle as the game reports it, null until a test sets it. It is a borrowed
    // pointer; the entity container owns the vehicle.
    BaseEntity* localVehicle = nullptr;
    BaseEntity* GetLocalPlayerVehicle() override { return localVehicle; }
    bool CallMission(const char*, const MissionArg*, int, bool*) override { return true; }
};

// Fixture for the tests that need entities. Each test gets its own entity container, event manager
// and relationship table, and the helpers spawn vehicles and load paths into that container. Most
// tests set vehicle fields directly and call a single driver or gun method, so no frame loop
// interferes; only those that pass their vehicles to Step run whole frames with physics.
class VehicleAiTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        // A fatal failure inside a called function ends only that function; the wrapper makes it
        // end this setup as well.
        ASSERT_NO_FATAL_FAILURE(StartModelSuite(nullptr));
    }
    static void TearDownTestSuite() { StopModelSuite(); }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        // Gives the material table a "tire" entry that shares the index of "metal", in place
        // before the level's physics tables are applied.
        materials.indices["tire"] = materials.indices["metal"];
        ApplyLevelPhysicsTables();
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        // The clock is static and shared by the whole process, so it is wound back here; otherwise
        // a test would start at the time where the previous one stopped.
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = AI_DT;
        ASSERT_NE(container, nullptr);
        table = RelationshipTable::Create();
        // Relations are stored per direction, so hostility between groups 2 and 3 takes two
        // entries. The fire control test puts its truck in group 2 and the enemy in group 3.
        table->Set(3, 2, RELATIONSHIP_HOSTILE);
        table->Set(2, 3, RELATIONSHIP_HOSTILE);
    }
    // The container goes before the event manager, so entities are destroyed while the manager
    // still exists. The hooks are a member of this fixture, and their global pointer is cleared
    // before the fixture itself goes away.
    void TearDown() override
    {
        RelationshipTable::Destroy();
        DestroyEntityContainer();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        PhysicsModelTest::TearDown();
    }

    // A path loaded from the body of its element.
    PathObject* LoadPath(const char* name, const std::string& body, const std::string& attributes = "",
                         bool* loaded = nullptr)
    {
        BaseEntity* e = container->SpawnEntity("PathObject", name);
        // The class is compared before the cast at the end, because the container hands back only
        // a BaseEntity.
        if (!e || e->GetClassDesc() != &PathObject::s_classDesc)
            return nullptr;
        // The attributes are written in single quotes, so names, bodies and extra attributes
        // passed in must not break that quoting.
        const std::string text = "<Entity Name='" + std::string(name) + "' Def='PathObject' Pos='0 0 0' " + attributes + ">" + body +
                                 "</Entity>";
        XmlFile doc;
        EXPECT_TRUE(doc.LoadFromMemory(text.data(), u32(text.size())));
        // Only Load runs here. Names of following paths are not resolved until PostSpawn, which a
        // test calls itself when it needs them.
        const bool ok = e->Load(*doc.FindChild("Entity"));
        // A caller that passes loaded expects to judge the result itself; for everyone else a
        // failed load fails the test. The path is returned in both cases, so tests can look at
        // what a bad element left behind.
        if (loaded)
            *loaded = ok;
        else
            EXPECT_TRUE(ok);
        return static_cast<PathObject*>(e);
    }
    // A straight path from..to with points every 10 m.
    PathObject* Straight(const char* name, const Vec3& from, const Vec3& to, const std::string& attributes = "")
    {
        std::string body;
        // The distance is cut to whole tens and the points are then spread evenly, so the spacing
        // is exactly 10 m only for multiples of ten. A length of 200 gives 20 pieces of 10 m, and
        // 205 gives 20 pieces of 10.25 m. The minimum of 1 keeps short paths from dividing by
        // zero.
        const int n = std::max(1, int(from.Distance(to) / 10.0f));
        for (int i = 0; i <= n; ++i) {
            const Vec3 p = from + (to - from) * (float(i) / float(n));
            body += "<Point p='" + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) +
                    "' r='5'/>";
        }
        return LoadPath(name, body, attributes);
    }
    // With body false the vehicle has no physics body and stays where it was put, which suits
    // tests that call driver methods directly. With body true it can be moved by the physics
    // world. Returns null if the definition does not produce a vehicle.
    Vehicle* Spawn(const char* def, const Vec3& at, bool body, const char* name = nullptr)
    {
        BaseEntity* e = container->SpawnEntity(def, name);
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return nullptr;
        e->SetPosition(at);
        auto* v = static_cast<Vehicle*>(e);
        if (body)
            EXPECT_TRUE(v->CreatePhysics());
        return v;
    }
    void Floor() { Box(Vec3(0, -0.5f, -200), Vec3(400, 0.5f, 400), false, 1); }
    // Runs whole frames in a fixed order: the clock moves on, then the vehicles update, then the
    // physics world steps. Controls set in an update thus act on the bodies within the same frame.
    void Step(const std::vector<Vehicle*>& vs, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            EntityContainer::s_frameTime = AI_DT;
            EntityContainer::s_time += AI_DT;
            for (Vehicle* v : vs)
                v->Update();
            PhysicsWorld::Update(AI_DT);
        }
    }
    // Finds a gun's record by going from the slot name to the entity id and from there through the
    // vehicle's records. The pointer leads into the vehicle's own array and is valid only as long
    // as the vehicle is.
    VehicleGunRecord* RecordOf(Vehicle* v, const char* slot)
    {
        const EntityId id = v->GetGunIdBySlot(slot);
        for (VehicleGunRecord& r : v->m_guns)
            if (r.id == id)
                return &r;
        return nullptr;
    }
    // Removal takes two calls, the request and the purge that carries it out. Pointers to the
    // entity must not be used afterwards; tests go on with names and ids.
    void Purge(BaseEntity* e)
    {
        e->Remove();
        container->PurgeRemoved();
    }
    Gun* SlotGun(Vehicle* v, const char* slot)
    {
        BaseEntity* e = v->GetGunIdBySlot(slot).GetEntity();
        return e && IsGameClass(e, GameClass::Gun) ? static_cast<Gun*>(e) : nullptr;
    }

    AiHooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    RelationshipTable* table = nullptr;
};

// ---- Path objects ---------------------------------------------------------------------

TEST_F(VehicleAiTest, APathRoundTripKeepsItsPrecisionAndNeverWritesR)
{
    PathObject* p = LoadPath("loop", "<Point p='1.23456 2 -3.98765' h='0.456' r='5' lb='2'/>"
                                     "<Point p='10 0 0'/>"
                                     "<Point p='20 0 0' h='1' lb='3.333' rb='7.777'/>"
                                     "<FollowingPath name='next'/>");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->GetNumPoints(), 3);
    // An r sets both bounds and an lb or rb replaces its own side, so r = 5 with lb = 2 gives 2 on
    // the left and 5 on the right.
    EXPECT_FLOAT_EQ(p->GetPoint(0).lb, 2.0f);
    EXPECT_FLOAT_EQ(p->GetPoint(0).rb, 5.0f);
    EXPECT_FLOAT_EQ(p->GetPoint(1).lb, -1.0f);
    EXPECT_FLOAT_EQ(p->GetPoint(1).rb, -1.0f);
    // Bounds of a point without its own come from the nearest earlier point, else the default.
    EXPECT_FLOAT_EQ(p->GetLeftBound(1), 2.0f);
    EXPECT_FLOAT_EQ(p->GetRightBound(1), 5.0f);
    p->m_defRadius = 6.0f;
    // The only bound stands on the second point. It does not reach back to the first, which takes
    // the default size of 6.
    PathObject* bare = LoadPath("bare", "<Point p='0 0 0'/><Point p='5 0 0' r='2'/>");
    bare->m_defRadius = 6.0f;
    EXPECT_FLOAT_EQ(bare->GetLeftBound(0), 6.0f);
    EXPECT_FLOAT_EQ(bare->GetLeftBound(1), 2.0f);

    XmlFileNode out("Entity");
    ASSERT_TRUE(p->Save(out));
    std::vector<std::vector<std::string>> points;
    std::vector<std::string> following;
    for (auto it = out.ChildrenBegin(); it != out.ChildrenEnd(); ++it) {
        XmlFileNode child(*it);
        if (std::strcmp(child.GetName(), "Point") == 0) {
            // Saving writes lb and rb for every point, which already carry what r had set.
            EXPECT_EQ(child.GetAttribute("r"), nullptr);
            // All four attributes have to exist, because a std::string cannot be built from a null
            // pointer.
            points.push_back({child.GetAttribute("p"), child.GetAttribute("h"), child.GetAttribute("lb"),
                              child.GetAttribute("rb")});
        } else if (std::strcmp(child.GetName(), "FollowingPath") == 0) {
            following.emplace_back(child.GetAttribute("name"));
        }
    }
    ASSERT_EQ(points.size(), 3u);
    // Positions are written with three decimals, heights and bounds with two: 1.23456 becomes
    // 1.235 and 0.456 becomes 0.46. A missing bound is written as -1.00, so it is still missing
    // after the next load.
    EXPECT_EQ(points[0], (std::vector<std::string>{"1.235 2.000 -3.988", "0.46", "2.00", "5.00"}));
    EXPECT_EQ(points[1], (std::vector<std::string>{"10.000 0.000 0.000", "0.00", "-1.00", "-1.00"}));
    EXPECT_EQ(points[2], (std::vector<std::string>{"20.000 0.000 0.000", "1.00", "3.33", "7.78"}));
    EXPECT_EQ(following, std::vector<std::string>{"next"});

    // Loading what was saved gives the same points back.
    PathObject* again = container->SpawnEntity("PathObject", "again")->GetClassDesc() == &PathObject::s_classDesc
                            ? static_cast<PathObject*>(container->FindEntityByName("again"))
                            : nullptr;
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->Load(out));
    ASSERT_EQ(again->GetNumPoints(), 3);
    // Compared with the rounded values and not with the original ones, since the decimals cut off
    // while saving are gone for good.
    EXPECT_NEAR(again->GetPointPos(0).Distance(Vec3(1.235f, 2.0f, -3.988f)), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(again->GetPoint(2).rb, 7.78f);
}

TEST_F(VehicleAiTest, BadPathElementsFailLoadOrPostSpawn)
{
    struct Case {
        const char* name;
        std::string body;
        const char* logged;
    };
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += "<FollowingPath name='f" + std::to_string(i) + "'/>";
    // Each element must fail to load and log its own reason. The number 1e30 is finite but far
    // outside the level. A nan needs care in any range check, since every ordered comparison with
    // it is false and a test for "too large" alone would let it through.
    const Case cases[] = {
        {"nop", "<Point h='1'/>", "Point 0 has no position"},
        {"noname", "<Point p='0 0 0'/><FollowingPath/>", "FollowingPath without a name"},
        {"five", "<Point p='0 0 0'/>" + five, "more than 4 following paths"},
        {"empty", "<Other/>", "'empty' has no points"},
        {"far", "<Point p='0 0 1e30'/>", "lies out of the level"},
        {"nan", "<Point p='nan 0 0'/>", "lies out of the level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        bool loaded = true;
        PathObject* p = LoadPath(c.name, c.body, "", &loaded);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.logged));
    }
    // A path without points holds its own position.
    EXPECT_EQ(static_cast<PathObject*>(container->FindEntityByName("empty"))->GetNumPoints(), 1);

    LogCapture log;
    LoadPath("target", "<Point p='0 0 0'/>");
    container->SpawnEntity("Truck_Enemy", "not_a_path");
    // Loading accepts any name as a following path. PostSpawn looks the names up: "target" is a
    // path, while "not_a_path" exists but is a truck, so the call fails and names that one.
    PathObject* bad = LoadPath("bad", "<Point p='0 0 0'/><FollowingPath name='target'/><FollowingPath name='not_a_path'/>");
    EXPECT_FALSE(bad->PostSpawn());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'bad': Wrong following path 'not_a_path'"));
    PathObject* good = LoadPath("good", "<Point p='0 0 0'/><FollowingPath name='target'/>");
    EXPECT_TRUE(good->PostSpawn());
    EXPECT_EQ(good->GetFollowingCount(), 1u);
}

// Covers the three ways to choose a following path. Easiest and hardest compare the difficulty,
// with a random choice among equals, while the random pick weights each path so that easy ones
// come up more often. The second half queries points and distances on a path with two legs of 10
// m.
TEST_F(VehicleAiTest, FollowingPathsByDifficultyAndPointQueries)
{
    LoadPath("easy1", "<Point p='0 0 0'/>", "difficult='1'");
    LoadPath("easy2", "<Point p='0 0 0'/>", "difficult='1'");
    LoadPath("hard", "<Point p='0 0 0'/>", "difficult='50'");
    PathObject* p = LoadPath("fork", "<Point p='0 0 0'/><Point p='0 0 -10'/><Point p='10 0 -10'/>"
                                     "<FollowingPath name='easy1'/><FollowingPath name='easy2'/>"
                                     "<FollowingPath name='hard'/>");
    ASSERT_TRUE(p->PostSpawn());
    // The limits leave wide room for chance. Each easy path should come up about 100 times in 200
    // picks and needs just over 50. The hard one has 2 of 202 parts of the weight, about two picks
    // in 200, and the limit is 30.
    int easy1 = 0, easy2 = 0, randomHard = 0;
    for (int i = 0; i < 200; ++i) {
        PathObject* e = p->PickFollowingEasiest();
        ASSERT_NE(e, nullptr);
        easy1 += std::strcmp(e->GetName(), "easy1") == 0;
        easy2 += std::strcmp(e->GetName(), "easy2") == 0;
        EXPECT_STREQ(p->PickFollowingHardest()->GetName(), "hard");
        randomHard += std::strcmp(p->PickFollowingRandom()->GetName(), "hard") == 0;
    }
    EXPECT_EQ(easy1 + easy2, 200);
    EXPECT_GT(easy1, 50);
    EXPECT_GT(easy2, 50);
    EXPECT_LT(randomHard, 30) << "weights 100, 100 and 2";
    // The fork was linked to this path in PostSpawn and is not told about the removal, so each
    // pick has to cope with an entry whose entity is gone.
    Purge(container->FindEntityByName("hard"));
    for (int i = 0; i < 20; ++i)
        EXPECT_STRNE(p->PickFollowingHardest()->GetName(), "hard") << "a removed path is skipped";

    // The path has points 0 to 2. An index on either side of that range gives the zero vector.
    EXPECT_EQ(p->GetPointPos(-1).Length(), 0.0f);
    EXPECT_EQ(p->GetPointPos(3).Length(), 0.0f);
    // The last point has no successor, so the answer lies 1 m further on in the direction of the
    // last leg, from (10, 0, -10) to (11, 0, -10).
    EXPECT_NEAR(p->GetNextPointPos(2).Distance(Vec3(11, 0, -10)), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(p->GetPointDistAlong(Vec3(0, 0, 0)), 0.0f);
    EXPECT_FLOAT_EQ(p->GetPointDistAlong(Vec3(10, 0, -10)), 1.0f);
    // The result is a fraction of the whole length. The position projects onto the second leg 3 m
    // after the corner, so (10 + 3) / 20 = 0.65; its height of 5 m above the path does not count.
    EXPECT_NEAR(p->GetPointDistAlong(Vec3(3, 5, -10)), 0.65f, 1e-4f);
    EXPECT_EQ(p->FindNearestPoint(Vec3(8, 0, -9)), 2);
    // No length to divide by: 0.
    EXPECT_EQ(static_cast<PathObject*>(container->FindEntityByName("easy1"))->GetPointDistAlong(Vec3(5, 0, 0)), 0.0f);
    EXPECT_EQ(LoadPath("same", "<Point p='1 0 0'/><Point p='1 0 0'/>")->GetPointDistAlong(Vec3(5, 0, 0)), 0.0f);
}

TEST_F(VehicleAiTest, PathScriptMethods)
{
    PathObject* p = LoadPath("scripted", "<Point p='0 0 0'/><Point p='0 0 -10'/>");
    ASSERT_NE(p, nullptr);
    // The script leaves its results in globals, which the test reads back afterwards. Waypoints
    // count from 0 as in the C++ code, and indices -1 and 2 are both outside this path of two
    // points, so each gives a zero vector.
    ASSERT_TRUE(ScriptServer::Get()->RunString(
        "local p = SystemGetGlobalObject('EntityContainer'):FindEntityByName('scripted')\n"
        "__n = p:GetNum()\n"
        "local w = p:GetWayPoint(1)\n"
        "__z = w.z\n"
        "__bad = p:GetWayPoint(-1).z + p:GetWayPoint(2).z\n"
        "__along = p:GetPointDistAlong(Vec3(0, 0, -5))\n",
        "path"));
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    int n = 0;
    // Here bad starts at 1 so that the later check for 0 proves the value came from the script.
    float z = 0, bad = 1, along = 0;
    EXPECT_TRUE(globals.GetInt("__n", n));
    EXPECT_TRUE(globals.GetFloat("__z", z));
    EXPECT_TRUE(globals.GetFloat("__bad", bad));
    EXPECT_TRUE(globals.GetFloat("__along", along));
    EXPECT_EQ(n, 2);
    EXPECT_FLOAT_EQ(z, -10.0f);
    EXPECT_EQ(bad, 0.0f);
    EXPECT_FLOAT_EQ(along, 0.5f);
}

// ---- Script operations ----------------------------------------------------------------

TEST_F(VehicleAiTest, RoleAndRamOperations)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    ASSERT_NE(v, nullptr);
    {
        LogCapture log;
        // Sets the script's hand brake first, to show that taking the race role releases it.
        v->SetBrake(true);
        v->SetRole("RACE");
        EXPECT_EQ(v->m_role, VEHICLE_ROLE_RACE);
        EXPECT_EQ(v->m_raceState, 1);
        EXPECT_FALSE(v->m_scriptHandBrake);
        // An unknown name is logged and the role stays as it was. The empty name is different: it
        // is valid and clears the role.
        v->SetRole("driver");
        EXPECT_EQ(v->m_role, VEHICLE_ROLE_RACE);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong Role name 'driver' for vehicle '<noname>'"));
        v->SetRole("");
        EXPECT_EQ(v->m_role, VEHICLE_ROLE_NONE);
        // Neither 3 nor -1 is a valid race state, and both leave the state at 1.
        v->SetRaceState(3);
        v->SetRaceState(-1);
        EXPECT_EQ(v->m_raceState, 1);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong Race State #3 for '<noname>'"));
        v->SetRamPhase(0);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Ram Role is turned off for vehicle '<noname>'"));
    }
    v->SetRole("Ram");
    EXPECT_EQ(v->m_role, VEHICLE_ROLE_RAM);
    EXPECT_EQ(v->m_ramPhase, 1);
    {
        LogCapture log;
        // Both fields get an odd value first, so the checks below show that the call wrote them
        // even when its speed argument was refused.
        v->m_ramAttackImpulse = 7.0f;
        v->m_ramEvadeDistance = 7.0f;
        v->SetRamParams(-1.0f, 0.0f, 0.0f);
        int errors = 0;
        for (const auto& line : log.Lines())
            errors += line.level == LOG_ERROR;
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Minimal Attack speed must be positive (<noname>)"));
        // The refused speed is replaced by a default of 8.333334 m/s, which is 30 in the unit of
        // the argument: a later call with 36 gives 10 m/s, a factor of 3.6.
        EXPECT_FLOAT_EQ(v->m_minAttackSpeed, 8.333334f);
        EXPECT_EQ(v->m_ramAttackImpulse, FLT_MAX) << "no dynamic body";
        EXPECT_EQ(v->m_ramEvadeDistance, 0.0f);
        v->SetRamParams(36.0f, 0.0f, 5.0f);
        EXPECT_NEAR(v->m_minAttackSpeed, 10.0f, 1e-4f);
    }
    // Four ram paths at different angles; the one nearest to 45 degrees off the nose wins.
    LoadPath("ahead", "<Point p='0 0 -20'/>");
    LoadPath("left45", "<Point p='-10 0 -10'/>");
    LoadPath("side", "<Point p='20 0 0'/>");
    LoadPath("behind", "<Point p='3 0 20'/>");
    LoadPath("fifth", "<Point p='0 0 -50'/>");
    LogCapture log;
    // The truck stands at the origin facing -z, so the first paths lie at 0, 45 and 90 degrees and
    // "behind" at about 171. The index follows the order of successful calls: "missing" uses no
    // slot and "behind" takes the fourth and last one. "fifth" then overflows the pool, and the
    // empty name adds nothing.
    v->AddRamPath("ahead", 1.0f);
    v->AddRamPath("left45", 2.0f);
    v->AddRamPath("side", 3.0f);
    v->AddRamPath("missing", 3.0f);
    v->AddRamPath("behind", 4.0f);
    v->AddRamPath("fifth", 5.0f);
    v->AddRamPath("", 5.0f);
    EXPECT_EQ(v->m_ramPathCount, 4u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cant Find Path Def: missing"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "RamPath pool overflow for: '<noname>'"));
    // Phase 0 chooses a path: index 1 is "left45", and the evade time of 2 is the value that was
    // added together with it.
    v->SetRamPhase(0);
    EXPECT_EQ(v->m_ramPhase, 0);
    EXPECT_EQ(v->m_ramPathChosen, 1);
    EXPECT_FLOAT_EQ(v->m_evadeTime, 2.0f);
    v->SetRamPhase(2);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong Ram Role phase for vehicle '<noname>'"));
    EXPECT_EQ(v->m_ramPhase, 0);
    // A chosen path removed later is passed over at the next choice.
    Purge(container->FindEntityByName("left45"));
    // The pool still has its entry for the removed path, so the choice must check that the entity
    // exists before comparing angles.
    v->SetRamPhase(0);
    EXPECT_NE(v->m_ramPathChosen, 1);
    v->SetRole("traffic");
    EXPECT_EQ(v->m_ramPathCount, 0u) << "leaving the ram role empties the pool";
}

TEST_F(VehicleAiTest, PathOperations)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, -15), false, "walker");
    ASSERT_NE(v, nullptr);
    // The path is 10 + 10 + 20 = 40 m long. The truck stands at z = -15, halfway along the second
    // leg, hence a distance of 15 and a position of 15 / 40. The current point after joining is
    // still 0 and not the nearest one.
    PathObject* p = LoadPath("line", "<Point p='0 0 0'/><Point p='0 0 -10'/><Point p='0 0 -20'/><Point p='20 0 -20'/>");
    EXPECT_FALSE(v->SetPathByName("nothing"));
    EXPECT_EQ(v->GetCurPoint(), -1);
    EXPECT_EQ(v->GetDistFromPathBegin(), 0.0f);
    EXPECT_TRUE(v->SetPathByName("line"));
    EXPECT_TRUE(v->m_onPath);
    EXPECT_EQ(v->m_path, p->GetId());
    EXPECT_EQ(v->GetCurPoint(), 0);
    EXPECT_NEAR(v->GetDistFromPathBegin(), 15.0f, 1e-3f);
    EXPECT_NEAR(v->GetPosOnPath("line"), 15.0f / 40.0f, 1e-4f);
    {
        LogCapture log;
        // "walker" is the truck itself, so the name is found but is no path. That is logged and
        // gives 0.
        EXPECT_EQ(v->GetPosOnPath("walker"), 0.0f);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong Path 'walker'"));
        EXPECT_EQ(v->GetPosOnPath(""), 0.0f);
    }
    {
        LogCapture log;
        // With four points, index 4 is one too many; the warning leaves the current point
        // unchanged.
        EXPECT_FALSE(v->SetStartingPoint(4));
        EXPECT_TRUE(log.Contains(LOG_WARNING, "Invalid starting point 4 specified for vehicle walker"));
        EXPECT_EQ(v->m_curPoint, 0);
        EXPECT_TRUE(v->SetStartingPoint(0));
        EXPECT_EQ(v->m_curPoint, 0);
        EXPECT_TRUE(v->SetStartingPoint(2));
        EXPECT_EQ(v->GetCurPoint(), 1) << "on the segment to point 2, point 1 passed";
        // The starting point can only move forward. Point 1 already counts as passed after the
        // call with 2, so going back to it is refused.
        EXPECT_FALSE(v->SetStartingPoint(1));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot set starting point 1 for vehicle walker (current starting point:"));
    }
    {
        LogCapture log;
        // The argument is divided by 3.6, 36 becoming 10 m/s. The negative value that follows is
        // dropped with a warning, and the earlier cap stays.
        v->SetMaxSpeed(36.0f);
        v->SetMaxSpeed(-5.0f);
        EXPECT_NEAR(v->m_aiSpeedCap, 10.0f, 1e-4f);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "Trying to set negative max speed (-5.000000) for vehicle walker"));
    }
    // An empty name is a valid request to leave the path, so it returns true, unlike an unknown
    // name.
    EXPECT_TRUE(v->SetPathByName(""));
    EXPECT_FALSE(v->m_onPath);
    EXPECT_EQ(v->m_curPoint, -1);
    {
        LogCapture log;
        EXPECT_FALSE(v->RespawnNearPlayer(10.0f, "line"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Vehicle 'walker' not in race"));
    }
}

TEST_F(VehicleAiTest, ARacerRespawnsOnItsPathNearThePlayer)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false, "racer");
    Vehicle* player = Spawn("Truck_Enemy", Vec3(0, 0.8f, -100), false, "player");
    ASSERT_TRUE(v && player);
    // Points lie every 10 m from z = 0. The player is at -100, so 20 m short of it is z = -80,
    // which is point 8.
    PathObject* p = Straight("track", Vec3(0, 0.8f, 0), Vec3(0, 0.8f, -200));
    v->SetRole("race");
    ASSERT_TRUE(v->SetPathByName("track"));
    {
        LogCapture log;
        EXPECT_FALSE(v->RespawnNearPlayer(20.0f, "track"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Vehicle 'racer' cannt find player"));
        hooks.localVehicle = player;
        // Now there is a player, but the name given belongs to a vehicle and not to a path, so the
        // second check refuses.
        EXPECT_FALSE(v->RespawnNearPlayer(20.0f, "player"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Vehicle 'racer' wrong support Path"));
    }
    ASSERT_TRUE(v->RespawnNearPlayer(20.0f, "track"));
    EXPECT_TRUE(v->m_onPath);
    EXPECT_EQ(v->m_path, p->GetId());
    EXPECT_EQ(v->GetCurPoint(), 7) << "placed on point 8, 20 m short of the player";
    EXPECT_NEAR(v->GetPosition().Distance(p->GetPointPos(8)), 0.0f, 1e-3f);
    EXPECT_NEAR(v->GetDirection().z, -1.0f, 1e-3f);
    // State 3 is the one the reversing test below ends in when the truck drives forward; a
    // respawned racer starts in it directly.
    EXPECT_EQ(v->m_driveState, 3);
    hooks.localVehicle = nullptr;
}

// ---- Driving --------------------------------------------------------------------------

TEST_F(VehicleAiTest, StandingWithTheTargetAt100DegreesItReversesThenDrivesForward)
{
    Floor();
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), true);
    ASSERT_NE(v, nullptr);
    // Half a second for the truck to settle on its wheels before its position and angle are used.
    Step({v}, 30);
    const float a = 100.0f * AI_DEG;
    // The truck faces -z, so at 100 degrees the target lies toward -x and slightly behind, 25 m
    // away. The next check shows that angles to the -x side are positive.
    const Vec3 target = v->GetPosition() + Vec3(-std::sin(a), 0, -std::cos(a)) * 25.0f;
    EXPECT_NEAR(v->GetAngleToPoint(target), a, 0.02f);
    std::vector<int> states;
    float angleLeavingReverse = -1.0f;
    for (int i = 0; i < 60 * 12; ++i) {
        const int before = v->m_driveState;
        // The driver method is called by hand before the frame runs, so the forward speed is first
        // brought up to date from the body's velocity along the nose.
        v->m_forwardSpeed = v->m_actor->GetLinearVelocity().Dot(v->GetDirection());
        v->SteerTowards(target, AI_DT);
        // Records the angle in the very call that ends reversing, since this is the value the last
        // check compares with the limit.
        if (before == 1 && v->m_driveState != 1)
            angleLeavingReverse = std::fabs(v->GetAngleToPoint(target));
        // Stores a state only when it changes, so the list shows the order of the phases and not
        // their length.
        if (states.empty() || states.back() != v->m_driveState)
            states.push_back(v->m_driveState);
        Step({v}, 1);
        if (v->m_driveState == 3 && angleLeavingReverse >= 0.0f)
            break;
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), 1) << "reversing first";
    EXPECT_EQ(states.back(), 3);
    EXPECT_GE(angleLeavingReverse, 0.0f);
    // Reversing lasts until the target is within 0.9424779 radians, or 54 degrees, of the nose.
    // The extra 0.01 allows for rounding.
    EXPECT_LT(angleLeavingReverse, 0.9424779f + 0.01f);
}

TEST_F(VehicleAiTest, AStuckVehicleReversesForTwoSeconds)
{
    // Without a body the truck never moves: after 1 s it counts as stuck, drives in
    // reverse for 2 s, then tries again.
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    ASSERT_NE(v, nullptr);
    // The reference for "has not moved" has to match the real position, so that the waiting time
    // of 1 s runs from the first frame.
    v->m_stuckPosition = v->GetPosition();
    const Vec3 target = v->GetPosition() + Vec3(0, 0, -20);
    int stuckFrames = 0, firstStuck = -1;
    // Four seconds hold the first second of trying, two of reversing and one more of trying. A
    // longer loop would run into a second stuck phase and spoil the count of 120 frames.
    for (int i = 0; i < 60 * 4; ++i) {
        v->SteerTowards(target, AI_DT);
        if (v->m_stuck) {
            if (firstStuck < 0)
                firstStuck = i;
            ++stuckFrames;
            EXPECT_LT(v->m_drive, 0.0f);
        } else {
            EXPECT_GT(v->m_drive, 0.0f);
        }
    }
    EXPECT_NEAR(firstStuck, 60, 2);
    EXPECT_NEAR(stuckFrames, 120, 2);
}

TEST_F(VehicleAiTest, TrafficBlockedBrakesFlashesAndGoesAroundAfterTenSeconds)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    Vehicle* parked = Spawn("Truck_Enemy", Vec3(0, 0.8f, -8), false);
    ASSERT_TRUE(v && parked);
    Straight("lane", Vec3(0, 0, 5), Vec3(0, 0, -200));
    v->SetRole("traffic");
    ASSERT_TRUE(v->SetPathByName("lane"));
    // The obstacle is entered by hand, because the test calls only DriveTraffic and not the rest
    // of the vehicle's update.
    v->m_obstacles[0] = parked->GetId();
    v->m_obstacleCount = 1;
    // A truck that is still rolling brakes fully, with a drive of -1. At zero speed the same
    // situation gives 0, as the end of the test shows.
    v->m_forwardSpeed = 5.0f;
    std::vector<int> flashRuns;
    int run = 0, blockedFrames = 0;
    bool wentAround = false;
    // Ten seconds of waiting plus half a second of margin, so a truck that never starts to go
    // around fails the assertion below instead of looping on.
    for (int i = 0; i < 60 * 10 + 30 && !wentAround; ++i) {
        v->DriveTraffic(AI_DT);
        wentAround = v->m_goAround;
        if (wentAround)
            break;
        ++blockedFrames;
        EXPECT_TRUE(v->m_blocked);
        EXPECT_EQ(v->m_drive, -1.0f);
        EXPECT_EQ(v->m_steering, 0.0f);
        // Measures each flash by counting the frames in which it is lit. A run is stored only once
        // the light goes out, so one cut off by the end of the loop is not counted.
        if (v->m_flash) {
            ++run;
        } else if (run) {
            flashRuns.push_back(run);
            run = 0;
        }
    }
    ASSERT_TRUE(wentAround);
    EXPECT_NEAR(blockedFrames, 600, 2);
    ASSERT_GE(flashRuns.size(), 4u);
    // Skips the first pulse, whose length may differ because it depends on when the blocking
    // began. At 60 frames a second, 0.3 s is 18 frames.
    for (size_t i = 1; i < flashRuns.size(); ++i)
        EXPECT_NEAR(flashRuns[i], 18, 1) << "0.3 s pulses";
    EXPECT_FALSE(v->m_flash);
    int aroundFrames = 0;
    // Going around should last 5 s, or 300 frames; the second condition only keeps a failure from
    // hanging the test.
    while (v->m_goAround && aroundFrames < 60 * 10) {
        v->DriveTraffic(AI_DT);
        ++aroundFrames;
    }
    EXPECT_NEAR(aroundFrames, 300, 2);
    // Standing still and blocked: no throttle.
    v->m_forwardSpeed = 0.0f;
    v->DriveTraffic(AI_DT);
    EXPECT_EQ(v->m_drive, 0.0f);
}

TEST_F(VehicleAiTest, ARacePathEndingWithBrakeAtTheEndStopsFollowing)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    ASSERT_NE(v, nullptr);
    // The truck is at the origin facing -z, and the path ends at z = 5 while heading -z. The truck
    // is therefore already beyond the last point, and a single call to DriveRace is enough to
    // reach the end.
    PathObject* p = LoadPath("finish", "<Point p='0 0 20'/><Point p='0 0 5'/>", "brake_at_the_end='true'");
    ASSERT_TRUE(p->PostSpawn());
    // Any entity with an id can subscribe; a path object merely serves as the cheapest one at
    // hand.
    BaseEntity* listener = container->SpawnEntity("PathObject", "listener");
    v->Subscribe(EVENT_VEHICLE_TARGET_REACHED, listener->GetId());
    v->SetRole("race");
    ASSERT_TRUE(v->SetPathByName("finish"));
    EXPECT_FALSE(v->m_scriptHandBrake);
    // The event is queued and not delivered at once, so the test compares the number of pending
    // events around the call.
    const u32 pending = events->GetPendingCount();
    v->DriveRace(AI_DT);
    EXPECT_EQ(events->GetPendingCount(), pending + 1) << "event 9 to the subscriber";
    EXPECT_TRUE(v->m_scriptHandBrake);
    EXPECT_FALSE(v->m_onPath);
    EXPECT_EQ(v->m_drive, 0.0f);
    EXPECT_EQ(v->m_steering, 0.0f);
}

TEST_F(VehicleAiTest, AnEmptyObstacleListHalvesTheLateralOffset)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(-2, 0.8f, -3), false);
    ASSERT_NE(v, nullptr);
    Straight("straight", Vec3(0, 0.8f, 0), Vec3(0, 0.8f, -100));
    ASSERT_TRUE(v->SetPathByName("straight"));
    // The truck is 2 m to the -x side, which is the positive side of a line driven along -z. With
    // nothing in the way it aims for half of that, 1 m, and so returns to the line gradually; the
    // target's x of -1 is the same offset in world space.
    EXPECT_NEAR(v->GetAvoidanceOffset(), 1.0f, 1e-4f) << "2 m off the line toward the side normal";
    const Vec3 target = v->GetLookAheadTarget(true);
    EXPECT_NEAR(target.x, -1.0f, 1e-4f);
    EXPECT_LT(target.z, -3.0f);
    // A truck ahead in the lane pushes the target out of its way.
    Vehicle* parked = Spawn("Truck_Enemy", Vec3(0, 0.8f, -20), false);
    v->m_obstacles[0] = parked->GetId();
    v->m_obstacleCount = 1;
    const float offset = v->GetAvoidanceOffset();
    EXPECT_TRUE(std::isfinite(offset));
    // The parked truck is centred on the path, so the offset must grow beyond its half width.
    // Either side is accepted, and the lane of 5 m to each side leaves room, so the truck does not
    // count as blocked.
    EXPECT_GT(std::fabs(offset), 1.5f);
    EXPECT_FALSE(v->m_blocked);
}

TEST_F(VehicleAiTest, AnUnarmedRammerGetsOneImpulsePerAttackPhase)
{
    Floor();
    Vehicle* v = Spawn("Truck_Enemy", Vec3(0, 0.8f, 0), true, "rammer");
    Vehicle* target = Spawn("Truck_Enemy", Vec3(0, 0.8f, -70), true, "target");
    ASSERT_TRUE(v && target);
    Step({v, target}, 30);
    // The AI is switched on only after both trucks have settled, so the rammer does not drive off
    // during the first half second.
    v->m_aiEnabled = true;
    v->m_ramTarget = target->GetId();
    v->SetRole("ram");
    v->SetRamParams(0.0f, 10.0f, 0.0f);
    // The second parameter is a gain in speed: 10 * 0.2777778 is about 2.78 m/s, and multiplied by
    // the mass it becomes the impulse stored.
    EXPECT_NEAR(v->m_ramAttackImpulse, v->m_actor->GetMass() * 10.0f * 0.2777778f, 1.0f);
    int impulses = 0;
    float jump = 0.0f;
    for (int i = 0; i < 60 * 6 && v->m_ramPhase == 1; ++i) {
        const bool before = v->m_rammed;
        const float speed = v->m_actor->GetLinearVelocity().Length();
        Step({v, target}, 1);
        // Detects the frame in which the flag goes up and takes the gain in speed over that one
        // frame, so the slow acceleration by the engine hardly adds to it.
        if (!before && v->m_rammed) {
            ++impulses;
            jump = v->m_actor->GetLinearVelocity().Length() - speed;
        }
    }
    EXPECT_EQ(impulses, 1);
    EXPECT_GT(jump, 1.5f) << "about 2.8 m/s from the push";
    v->SetRamPhase(1);
    EXPECT_FALSE(v->m_rammed) << "a new attack allows a new push";
}

TEST_F(VehicleAiTest, ControlValuesStayFiniteForDegenerateTrucks)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    ASSERT_NE(v, nullptr);
    // The steering value is a share of the maximum angle, so an angle of zero would divide by
    // zero; the answer has to be 0 instead.
    v->m_steer.maxAngle = 0.0f;
    EXPECT_EQ(v->GetSteerToPoint(Vec3(-10, 0, -10)), 0.0f);
    v->m_steer.maxAngle = -0.5f;
    EXPECT_FLOAT_EQ(v->GetSteerToPoint(Vec3(-100, 0, -1)), 1.0f) << "a negative angle counts as its size";
    LoadPath("odd", "<Point p='0 0 0'/><Point p='0 0 -10'/><Point p='20 0 -10'/>", "default_size='-3'");
    ASSERT_TRUE(v->SetPathByName("odd"));
    v->m_forwardSpeed = 30.0f;
    v->m_motor.gear = 2;
    // With no driving wheels there is nothing to divide the engine's share among, and the throttle
    // falls back to full.
    v->m_drivingCount = 0;
    v->m_curPoint = 1;
    EXPECT_EQ(v->GetCruiseThrottle(), 1.0f) << "no driving wheels";
    const float offset = v->GetAvoidanceOffset();
    EXPECT_TRUE(std::isfinite(offset));
    for (int i = 0; i < 30; ++i) {
        v->DrivePath(AI_DT, true);
        EXPECT_TRUE(std::isfinite(v->m_drive));
        EXPECT_TRUE(std::isfinite(v->m_steering));
    }
}

// ---- Fire control ---------------------------------------------------------------------

TEST_F(VehicleAiTest, GunsFireWithinTheirToleranceAndHoldBackRotation)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    Vehicle* enemy = Spawn("Truck_Enemy", Vec3(0, 0.8f, -30), false);
    ASSERT_TRUE(v && enemy);
    v->SetRelationshipGroup(2);
    enemy->SetRelationshipGroup(3);
    v->ForceSetFightMode();
    Gun* roof = SlotGun(v, "roof");
    VehicleGunRecord* record = RecordOf(v, "roof");
    ASSERT_TRUE(roof && record);
    v->m_enemies[0] = enemy->GetId();
    v->m_enemyCount = 1;
    // Without dispersion or turning speed the gun stays where it is, so the angle set up in each
    // case is exactly its aiming error.
    roof->m_shotDispersion = 0.0f;
    roof->m_turningSpeed = 0.0f;
    struct Case {
        float rate;
        float degrees;
        bool fires;
    };
    // The pairs close in on the tolerance from both sides: at a rate of 300 it lies between 14 and
    // 16 degrees, and for a rate of 0 between 4 and 6.
    const Case cases[] = {{300, 14, true}, {300, 16, false}, {600, 14, true}, {0, 4, true}, {0, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.degrees);
        roof->m_firingRate = c.rate;
        const Vec3 gunPos = roof->GetPosition();
        const Vec3 fwd = -roof->GetWorldMatrix().GetRow(2);
        // The side vector is perpendicular to the gun's forward axis, so mixing the two by cosine
        // and sine gives a direction at exactly the wanted angle.
        const Vec3 side = fwd.Cross(Vec3(0, 1, 0)).GetNormalized();
        const float a = c.degrees * AI_DEG;
        const Vec3 aimAt = gunPos + (fwd * std::cos(a) + side * std::sin(a)) * 30.0f;
        // Moves the enemy so that the centre of its bounds, not its origin, lands on the wanted
        // point; the two differ, which would distort the small angles tested here.
        enemy->SetPosition(enemy->GetPosition() + (aimAt - enemy->GetBoundsCenter()));
        v->UpdateAiGuns(AI_DT);
        EXPECT_EQ(roof->m_trigger, c.fires);
    }
    // An enemy straight behind: with disable_gun_back_rot a one-axis gun stays level;
    // without it swings up over the top toward pi.
    roof->m_turningSpeed = 2.0f;
    enemy->SetPosition(Vec3(0, 0.8f, 30));
    for (bool disable : {true, false}) {
        SCOPED_TRACE(disable);
        v->m_disableGunBackRot = disable;
        // Both passes start from a level gun, so the swing of one cannot leak into the other.
        record->pitch = 0.0f;
        for (int i = 0; i < 30; ++i)
            v->UpdateAiGuns(0.1f);
        if (disable) {
            EXPECT_EQ(record->pitch, 0.0f);
            EXPECT_FALSE(roof->m_trigger);
        } else {
            EXPECT_GT(record->pitch, 1.0f);
        }
    }
    // A gun slot whose gun is gone is passed over.
    const EntityId enemyId = v->m_enemies[0];
    Purge(roof);
    // Puts the enemy back on the list after the purge, so the call has a target and gets as far as
    // the slot whose gun is gone.
    v->m_enemies[0] = enemyId;
    v->UpdateAiGuns(AI_DT);
}

TEST_F(VehicleAiTest, WithoutEnemiesTheFireControlAsksForPeaceAndTouchesNoGun)
{
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    ASSERT_NE(v, nullptr);
    v->ForceSetFightMode();
    ASSERT_TRUE(v->m_fightMode);
    Gun* roof = SlotGun(v, "roof");
    VehicleGunRecord* record = RecordOf(v, "roof");
    ASSERT_TRUE(roof && record);
    // The trigger and the pitch get values that a working fire control would change, so any touch
    // of the gun would show.
    roof->m_trigger = true;
    record->pitch = 0.25f;
    const float mine = v->m_mineTimer;
    // Not allowed to transform: nothing at all changes.
    v->m_aiMayTransform = false;
    v->UpdateAiGuns(AI_DT);
    EXPECT_TRUE(v->m_fightMode && !v->m_modeChanging);
    EXPECT_TRUE(roof->m_trigger);
    EXPECT_EQ(record->pitch, 0.25f);
    EXPECT_EQ(v->m_mineTimer, mine);
    v->m_aiMayTransform = true;
    v->UpdateAiGuns(AI_DT);
    // Either answer counts: the change to peace may be under way or already finished after this
    // one call.
    EXPECT_TRUE(v->m_modeChanging || !v->m_fightMode) << "peace asked";
    EXPECT_EQ(record->pitch, 0.25f);
    EXPECT_EQ(v->m_mineTimer, mine);
    // A player's truck is never driven by the fire control.
    Vehicle* p = Spawn("Truck_AI", Vec3(10, 0.8f, 0), false);
    p->ForceSetFightMode();
    p->SetPlayerControlled(true);
    p->UpdateAiGuns(AI_DT);
    EXPECT_TRUE(p->m_fightMode && !p->m_modeChanging);
}

// A mine drops only if the truck itself is fast, the chaser closes in fast and straight, and the
// timer has run out. The first case meets all of this, and each of the others breaks one
// condition. Physics is never stepped in the loop, so the enemy stays 20 m behind with the
// velocity it was given.
TEST_F(VehicleAiTest, MinesDropOnlyForAFastChaserClosingFromBehind)
{
    Floor();
    Vehicle* v = Spawn("Truck_AI", Vec3(0, 0.8f, 0), false);
    Vehicle* enemy = Spawn("Truck_Enemy", Vec3(3, 0.8f, 20), true);
    ASSERT_TRUE(v && enemy);
    v->ForceSetFightMode();
    Gun* placer = SlotGun(v, "back");
    ASSERT_NE(placer, nullptr);
    v->m_enemies[0] = enemy->GetId();
    v->m_enemyCount = 1;
    struct Case {
        const char* name;
        float ownSpeed;
        Vec3 enemyVelocity;
        float timer;
        bool drops;
    };
    const Case cases[] = {
        {"closing fast", 20.0f, {0, 0, -10}, -1.0f, true},
        {"too slow itself", 10.0f, {0, 0, -10}, -1.0f, false},
        {"chaser too slow", 20.0f, {0, 0, -5}, -1.0f, false},
        {"chaser at an angle", 20.0f, {-10, 0, -5}, -1.0f, false},
        {"timer running", 20.0f, {0, 0, -10}, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v->m_forwardSpeed = c.ownSpeed;
        v->m_mineTimer = c.timer;
        enemy->m_actor->SetLinearVelocity(c.enemyVelocity);
        // The trigger starts at the opposite of the expected value, so each case proves that the
        // call wrote it.
        placer->m_trigger = !c.drops;
        v->UpdateAiGuns(AI_DT);
        EXPECT_EQ(placer->m_trigger, c.drops);
        if (c.drops) {
            // A drop starts the timer anew with a value from 0 to 10 s, and as the last case
            // shows, no further mine falls while it is running.
            EXPECT_GE(v->m_mineTimer, 0.0f);
            EXPECT_LE(v->m_mineTimer, 10.0f);
        }
    }
}

} // namespace
} // namespace zel::ai::test
