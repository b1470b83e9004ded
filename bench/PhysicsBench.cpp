// The physics world against a bare Bullet world built from the same description.
//
// Scenes:
//   - level: a generated level (a 200 x 200 m mesh of 20,000 triangles, 200 static boxes,
//     six bounding planes), 500 dynamic bodies dropped over 20 x 20 m and 20 trigger boxes;
//   - vehicles: the same mesh floor and nothing else but 8 vehicles of 4 wheels, driving
//     in circles (ours: a box hull with wheel shapes; the peer: the same box body with the
//     same ray-cast wheel model written out plainly against the library: one ray per
//     wheel from a radius above its mount, the spring and damper load, the tire curves
//     and the axle, their impulses solved in the same rounds, before each step).
// Rows of the level: PhysicsWorld::Update against stepSimulation(1/60, 0, 1/60), 600 frames
// after 60 frames of warm-up, pairs reporting start, end and forces; TraceLine,
// TraceLineAllSorted and IsVisible against rayTest with the stock closest and all-hits
// callbacks; sweeps of a sphere and a box (the peer: contactTest at the start, for the
// shapes the volume starts in, which the layer reports first, then convexSweepTest), and the sphere's sweep in engine space against
// the layer's sweep of the same sphere (ours only); overlaps of a sphere (bounds) and a box
// (accurate); for context, the step with every pair reporting touch and per-point forces
// (against the peer's bare step; checked against the peer's own walk of its manifolds for
// the same reports), and 100 character controllers moving each frame (ours only).
//
// Honest measure: each side of each scene runs in a process of its own, started anew for
// every round (the order of the two sides alternates between rounds), so neither world
// sees the other's heap, caches or warm-up. Ours takes its blocks from the "PhysicsMT" heap
// as in the game; the bare world from the C library's malloc through a counting hook. Both
// worlds are set up alike where the layer only chooses the library's settings: the same
// collision pools, AABBs of sleeping bodies left alone, one library step per frame, the same
// mass and inertia per body, frictions multiplied, and the same objects made in the same
// order (a trigger actor of ours is a body without solid shape plus the trigger's object).
// The two worlds then simulate the same thing to the bit, which the program checks and
// prints per step row ("same bodies at the end"): a pile of bodies is chaotic, and two
// piles that part ways cost differently whatever the layer does.
// The program prints, per row, the median CPU time of each side over the rounds, the median
// of the rounds' ratios ours / peer with the lowest and highest of them, and the heap
// allocations per call after warm-up (aim: 0; what remains on both sides is the library's
// own arrays growing while the pile keeps finding more contacts).
//
//     bench_physics [--rounds=3] [--benchmark_filter=REGEX] [--benchmark_min_time=0.25]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include "BenchSupport.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsController.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkScene.h"

extern char** environ;

namespace {

using namespace zel;

constexpr int QUERY_COUNT = 10000;
constexpr int SWEEP_COUNT = 2000;
constexpr float FRAME = 1.0f / 60.0f;
constexpr int VEHICLES = 8;
// Drive and steering of every vehicle: a slow circle of about 10 m.
constexpr float WHEEL_RADIUS = 0.4f;
constexpr float DRIVE_FORCE = 75.0f; // N per wheel; ours as motor torque x radius
constexpr float STEER = 0.3f;

enum class Side { Ours, Peer };
enum class SceneKind { Level, Vehicles };

// ---------------------------------------------------------------- the description

struct BodySpec {
    int kind; // 0 box, 1 sphere, 2 capsule
    sdk::Vec3 pos;
    float a, b, c;
    // Both sides take the same mass (unit density) and inertia (the library's formula).
    float mass;
    sdk::Vec3 inertia;
};

struct LevelSpec {
    std::vector<float> points;
    std::vector<u32> triangles;
    std::vector<std::pair<sdk::Vec3, sdk::Vec3>> boxes; // centre, half extents
    std::vector<std::pair<sdk::Vec3, float>> planes;    // normal, d
    std::vector<BodySpec> bodies;
    std::vector<std::pair<sdk::Vec3, sdk::Vec3>> triggers;
};

LevelSpec MakeLevel(SceneKind kind)
{
    LevelSpec s;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int n = 100; // quads per side
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
            const float px = -100.0f + 2.0f * x, pz = -100.0f + 2.0f * z;
            s.points.insert(s.points.end(), {px, 0.5f * std::sin(px * 0.1f) * std::cos(pz * 0.1f), pz});
        }
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const u32 i = u32(z * (n + 1) + x);
            s.triangles.insert(s.triangles.end(), {i, i + n + 1, i + 1, i + 1, i + n + 1, i + n + 2});
        }
    if (kind == SceneKind::Vehicles)
        return s;
    for (int i = 0; i < 200; ++i) {
        sdk::Vec3 c(-90.0f + 180.0f * u(rng), 0.0f, -90.0f + 180.0f * u(rng));
        if (std::fabs(c.x) < 15.0f && std::fabs(c.z) < 15.0f)
            c.x += 30.0f; // keep the drop zone clear
        const sdk::Vec3 h(0.5f + 2.5f * u(rng), 0.5f + 2.5f * u(rng), 0.5f + 2.5f * u(rng));
        c.y = h.y;
        s.boxes.push_back({c, h});
    }
    s.planes = {{{0, 1, 0}, -10.0f}, {{0, -1, 0}, -200.0f}, {{1, 0, 0}, -100.0f},
                {{-1, 0, 0}, -100.0f}, {{0, 0, 1}, -100.0f}, {{0, 0, -1}, -100.0f}};
    for (int i = 0; i < 500; ++i) {
        BodySpec b;
        b.kind = i % 3;
        b.pos = sdk::Vec3(-10.0f + 20.0f * u(rng), 2.0f + 40.0f * u(rng), -10.0f + 20.0f * u(rng));
        b.a = 0.25f + 0.25f * u(rng);
        b.b = 0.25f + 0.25f * u(rng);
        b.c = 0.25f + 0.25f * u(rng);
        const float pi = 3.14159265f;
        const float ball = 4.0f / 3.0f * pi * b.a * b.a * b.a;
        b.mass = b.kind == 0 ? 8.0f * b.a * b.b * b.c : b.kind == 1 ? ball : ball + pi * b.a * b.a * 2.0f * b.b;
        btVector3 inertia;
        if (b.kind == 0)
            btBoxShape(btVector3(b.a, b.b, b.c)).calculateLocalInertia(b.mass, inertia);
        else if (b.kind == 1)
            btSphereShape(b.a).calculateLocalInertia(b.mass, inertia);
        else
            btCapsuleShape(b.a, 2.0f * b.b).calculateLocalInertia(b.mass, inertia);
        b.inertia = sdk::Vec3(inertia.x(), inertia.y(), inertia.z());
        s.bodies.push_back(b);
    }
    for (int i = 0; i < 20; ++i)
        s.triggers.push_back({sdk::Vec3(-50.0f + 100.0f * u(rng), 2.0f, -50.0f + 100.0f * u(rng)), sdk::Vec3(2, 2, 2)});
    return s;
}

// Vehicles stand apart on a 4 x 2 grid, so that their circles do not meet.
sdk::Vec3 VehicleStart(int v)
{
    return sdk::Vec3(-60.0f + 40.0f * float(v % 4), 1.5f, -30.0f + 60.0f * float(v / 4));
}

sdk::Vec3 WheelOffset(int i)
{
    return sdk::Vec3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? 1.5f : -1.5f);
}

struct Segment {
    sdk::Vec3 from, to; // layer space
};

std::vector<Segment> MakeSegments(int count, float minLen, float maxLen, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Segment> out;
    for (int i = 0; i < count; ++i) {
        const sdk::Vec3 from(-30.0f + 60.0f * u(rng), 0.5f + 15.0f * u(rng), -30.0f + 60.0f * u(rng));
        sdk::Vec3 d(u(rng) - 0.5f, u(rng) - 0.6f, u(rng) - 0.5f);
        d = d * (1.0f / std::max(d.Length(), 1e-3f));
        out.push_back({from, from + d * (minLen + (maxLen - minLen) * u(rng))});
    }
    return out;
}

std::vector<std::pair<sdk::Vec3, float>> MakeSpheres()
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<std::pair<sdk::Vec3, float>> out;
    for (int i = 0; i < QUERY_COUNT; ++i)
        out.push_back({sdk::Vec3(-20.0f + 40.0f * u(rng), 3.0f * u(rng), -20.0f + 40.0f * u(rng)), 0.1f + 4.9f * u(rng)});
    return out;
}

Vec3 E(const sdk::Vec3& v)
{
    return PhysicsWorld::FromSdk(v);
}

btVector3 B(const sdk::Vec3& v)
{
    return btVector3(v.x, v.y, v.z);
}

btTransform At(const sdk::Vec3& p)
{
    btTransform t;
    t.setIdentity();
    t.setOrigin(B(p));
    return t;
}

// Pools large enough for the level's pairs, on both sides.
btDefaultCollisionConstructionInfo Pools()
{
    btDefaultCollisionConstructionInfo pools;
    pools.m_defaultMaxPersistentManifoldPoolSize = 16384;
    pools.m_defaultMaxCollisionAlgorithmPoolSize = 16384;
    return pools;
}

// ---------------------------------------------------------------- heap blocks per call

std::atomic<u64> g_peerAllocations{0};

void* PeerAlloc(size_t size)
{
    g_peerAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void PeerFree(void* p)
{
    std::free(p);
}

Side g_side = Side::Ours;

// Heap blocks handed out so far: ours, the physics heaps and the global heap; the peer,
// the library's blocks.
u64 Allocations()
{
    if (g_side == Side::Peer)
        return g_peerAllocations.load(std::memory_order_relaxed);
    u64 n = PhysicsWorld::GetHeapMT().GetStats().allocations + PhysicsWorld::GetHeapST().GetStats().allocations;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

// The last run of each row counts (the library runs a benchmark more than once).
std::map<std::string, double> g_allocations;
// The calls the last timed loop of each row made.
std::map<std::string, u64> g_timedCalls;

// Runs body over the iterations after a warm-up pass and records allocations per call.
template <class F>
void Measure(benchmark::State& state, const std::string& row, int warmup, F body)
{
    int i = 0;
    for (int k = 0; k < warmup; ++k)
        body(i++);
    const u64 before = Allocations();
    u64 calls = 0;
    for (auto _ : zel::bench::Timed(state, g_side == Side::Ours ? zel::bench::Side::Ours : zel::bench::Side::Peer)) {
        body(i++);
        ++calls;
    }
    const double per = calls ? double(Allocations() - before) / double(calls) : 0.0;
    state.counters["allocs/call"] = per;
    g_allocations[row] = per;
    g_timedCalls[row] = calls;
}

// ---------------------------------------------------------------- our world

struct Ours {
    LevelSpec level;
    std::vector<PhysicsActor*> wrappers;
    std::vector<PhysicsController*> controllers;

    explicit Ours(SceneKind kind) : level(MakeLevel(kind))
    {
        PhysicsWorld::Init();
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        PhysicsWorld::CreateScene(desc);
        sdk::Scene* scene = PhysicsWorld::GetScene();
        // The game's collision table.
        static const int rows[23][17] = {
            {0, 1, 4, 5, 6, 7, 9, 19, 20, -1}, {0, 1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15, 17, 19, 20, 21, -1},
            {3, -1}, {2, 16, -1}, {0, 1, 4, 5, 7, 11, 20, -1}, {0, 1, 4, 5, 7, 10, 11, 20, -1},
            {0, 1, 10, 11, 20, -1}, {0, 1, 4, 5, 20, -1}, {1, -1}, {0, 1, 9, 20, -1}, {1, 5, 6, -1},
            {4, 5, 6, -1}, {1, -1}, {1, -1}, {-1}, {1, 20, -1}, {3, -1}, {1, -1}, {19, -1}, {0, 1, 18, 20, -1},
            {0, 1, 4, 5, 6, 7, 9, 15, 19, 20, -1}, {1, 21, -1}, {-1}};
        for (u16 a = 0; a < 23; ++a)
            for (u16 b = a; b < 23; ++b) {
                bool collide = false;
                for (int k = 0; rows[a][k] >= 0; ++k)
                    collide = collide || rows[a][k] == b;
                scene->SetGroupCollisionFlag(a, b, collide);
            }
        scene->SetActorGroupPairFlags(0, 0, 0x86);
        // The library multiplies the frictions of a contact: our default material does the
        // same here, so that both sides simulate the same contacts.
        sdk::MaterialDesc material = scene->GetMaterialFromIndex(0)->GetDesc();
        material.frictionCombineMode = sdk::COMBINE_MULTIPLY;
        scene->GetMaterialFromIndex(0)->LoadFromDesc(material);

        sdk::ActorDesc fixed;
        sdk::ShapeDesc mesh;
        mesh.type = sdk::SHAPE_MESH;
        mesh.group = 1;
        mesh.meshPoints = level.points.data();
        mesh.meshPointCount = u32(level.points.size() / 3);
        mesh.meshTriangles = level.triangles.data();
        mesh.meshTriangleCount = u32(level.triangles.size() / 3);
        Wrap(PhysicsWorld::CreateActor(fixed, mesh));
        for (const auto& [c, h] : level.boxes) {
            sdk::ShapeDesc s;
            s.dimensions = h;
            s.group = 1;
            fixed.globalPose.t = c;
            Wrap(PhysicsWorld::CreateActor(fixed, s));
        }
        fixed.globalPose.t = sdk::Vec3();
        for (const auto& [n, d] : level.planes) {
            sdk::ShapeDesc s;
            s.type = sdk::SHAPE_PLANE;
            s.normal = n;
            s.d = d;
            s.group = 1;
            Wrap(PhysicsWorld::CreateActor(fixed, s));
        }
        for (const auto& [c, h] : level.triggers) {
            sdk::ShapeDesc s;
            s.dimensions = h;
            s.group = 3;
            s.flags = sdk::SF_TRIGGER_ON_ENTER | sdk::SF_TRIGGER_ON_LEAVE;
            fixed.globalPose.t = c;
            Wrap(PhysicsWorld::CreateActor(fixed, s));
        }
        for (const BodySpec& b : level.bodies) {
            sdk::BodyDesc body;
            body.mass = b.mass;
            body.massSpaceInertia = b.inertia;
            sdk::ShapeDesc s;
            s.type = b.kind == 0 ? sdk::SHAPE_BOX : b.kind == 1 ? sdk::SHAPE_SPHERE : sdk::SHAPE_CAPSULE;
            s.dimensions = sdk::Vec3(b.a, b.b, b.c);
            s.radius = b.a;
            s.height = 2.0f * b.b;
            s.group = 4;
            sdk::ActorDesc d;
            d.body = &body;
            d.globalPose.t = b.pos;
            Wrap(PhysicsWorld::CreateActor(d, s));
        }
        if (kind == SceneKind::Vehicles)
            AddVehicles();
    }

    ~Ours()
    {
        for (PhysicsController* c : controllers)
            PhysicsController::Release(c);
        for (PhysicsActor* w : wrappers)
            PhysicsActor::Release(w);
        PhysicsWorld::ReleaseScene();
        PhysicsWorld::Shutdown();
    }

    void Wrap(sdk::Actor* a)
    {
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, a);
        wrappers.push_back(w);
    }

    void AddVehicles()
    {
        sdk::BodyDesc body;
        body.mass = 1000.0f;
        // The library's inertia of the hull's box, as the peer's body takes it.
        btVector3 inertia;
        btBoxShape(btVector3(1.0f, 0.3f, 2.0f)).calculateLocalInertia(body.mass, inertia);
        body.massSpaceInertia = sdk::Vec3(inertia.x(), inertia.y(), inertia.z());
        for (int v = 0; v < VEHICLES; ++v) {
            sdk::ShapeDesc hull;
            hull.dimensions = sdk::Vec3(1.0f, 0.3f, 2.0f);
            hull.group = 4;
            sdk::ShapeDesc wheel[4];
            const sdk::ShapeDesc* list[5] = {&hull};
            for (int i = 0; i < 4; ++i) {
                wheel[i].type = sdk::SHAPE_WHEEL;
                wheel[i].radius = WHEEL_RADIUS;
                wheel[i].group = 15;
                wheel[i].wheel.suspensionTravel = 0.3f;
                wheel[i].wheel.suspension = {40000.0f, 4000.0f, 0.0f};
                wheel[i].wheel.inverseWheelMass = 0.1f;
                wheel[i].wheel.longitudalTireForceFunction = {0.3f, 3.0f, 1.0f, 1.5f, 1000000.0f};
                wheel[i].wheel.lateralTireForceFunction = {0.4f, 5.0f, 1.0f, 0.02f, 1000000.0f};
                wheel[i].wheel.motorTorque = DRIVE_FORCE * WHEEL_RADIUS;
                wheel[i].wheel.steerAngle = i < 2 ? STEER : 0.0f;
                wheel[i].localPose.t = WheelOffset(i);
                list[i + 1] = &wheel[i];
            }
            sdk::ActorDesc d;
            d.body = &body;
            d.globalPose.t = VehicleStart(v);
            Wrap(PhysicsWorld::CreateActorWithShapes(d, list, 5));
        }
    }

    // A hundred capsules on a 10 x 10 grid away from the drop zone.
    void AddControllers()
    {
        if (!controllers.empty())
            return;
        for (int i = 0; i < 100; ++i) {
            CharacterControllerParams p;
            p.type = 1;
            p.capsuleRadius = 0.3f;
            p.capsuleHeight = 1.0f;
            p.position = Vec3(-60.0f + 2.0f * float(i % 10), 2.0f, 40.0f + 2.0f * float(i / 10));
            controllers.push_back(PhysicsShared::CreateController(p));
        }
    }
};

// ---------------------------------------------------------------- the bare peer

struct Peer {
    LevelSpec level;
    btDefaultCollisionConfiguration* config = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    btDbvtBroadphase* broadphase = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* world = nullptr;
    std::vector<btCollisionShape*> shapes;
    std::vector<btCollisionObject*> objects;
    btTriangleIndexVertexArray* mesh = nullptr;
    std::vector<int> indices;
    // The plain wheel model: each wheel's body, place on it, steering and axle speed.
    struct Wheel {
        btRigidBody* body;
        btVector3 offset;
        float steer;
        float axleSpeed = 0.0f;
    };
    std::vector<Wheel> wheels;

    explicit Peer(SceneKind kind) : level(MakeLevel(kind))
    {
        btAlignedAllocSetCustom(PeerAlloc, PeerFree);
        config = new btDefaultCollisionConfiguration(Pools());
        dispatcher = new btCollisionDispatcher(config);
        broadphase = new btDbvtBroadphase;
        solver = new btSequentialImpulseConstraintSolver;
        world = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config);
        world->setGravity(btVector3(0, -9.8f, 0));
        world->setForceUpdateAllAabbs(false);
        gDeactivationTime = 0.4f;
        for (u32 t : level.triangles)
            indices.push_back(int(t));
        mesh = new btTriangleIndexVertexArray(int(level.triangles.size() / 3), indices.data(), 3 * sizeof(int),
                                              int(level.points.size() / 3), level.points.data(), 3 * sizeof(float));
        AddBody(Keep(new btBvhTriangleMeshShape(mesh, true)), sdk::Vec3(), 0.0f);
        for (const auto& [c, h] : level.boxes)
            AddBody(Keep(new btBoxShape(B(h))), c, 0.0f);
        for (const auto& [n, d] : level.planes)
            AddBody(Keep(new btStaticPlaneShape(B(n), d)), sdk::Vec3(), 0.0f);
        // A trigger actor of ours is a body without solid shape and the trigger's own object,
        // made in that order; in the game's table its group (3) meets none of these bodies.
        // The peer makes the same objects in the same order, so that the library numbers
        // them alike and both worlds meet the same pairs in the same order.
        for (const auto& [c, h] : level.triggers) {
            btRigidBody* holder = AddBody(Keep(new btEmptyShape), c, 0.0f, nullptr, 0, 0);
            (void)holder;
            auto* o = new btCollisionObject;
            o->setCollisionShape(Keep(new btBoxShape(B(h))));
            o->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_STATIC_OBJECT);
            o->setWorldTransform(At(c));
            world->addCollisionObject(o, btBroadphaseProxy::SensorTrigger, 0);
            objects.push_back(o);
        }
        for (const BodySpec& b : level.bodies) {
            btCollisionShape* s = b.kind == 0   ? Keep(new btBoxShape(btVector3(b.a, b.b, b.c)))
                                  : b.kind == 1 ? Keep(new btSphereShape(b.a))
                                                : Keep(new btCapsuleShape(b.a, 2.0f * b.b));
            AddBody(s, b.pos, b.mass, &b.inertia);
        }
        if (kind == SceneKind::Vehicles)
            AddVehicles();
    }

    ~Peer()
    {
        for (btCollisionObject* o : objects) {
            world->removeCollisionObject(o);
            delete o;
        }
        for (btCollisionShape* s : shapes)
            delete s;
        delete mesh;
        delete world;
        delete solver;
        delete broadphase;
        delete dispatcher;
        delete config;
    }

    btCollisionShape* Keep(btCollisionShape* s)
    {
        shapes.push_back(s);
        return s;
    }

    btRigidBody* AddBody(btCollisionShape* shape, const sdk::Vec3& at, float mass, const sdk::Vec3* given = nullptr,
                         int group = -1, int mask = -1)
    {
        btVector3 inertia(0, 0, 0);
        if (given)
            inertia = B(*given);
        else if (mass > 0.0f)
            shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform = At(at);
        info.m_friction = 0.5f; // multiplied per contact, as our default material does here
        auto* body = new btRigidBody(info);
        if (mass > 0.0f) {
            body->setSleepingThresholds(0.15f, 0.14f);
            body->setDamping(0.0f, 1.0f - std::exp(-0.05f));
        }
        if (group < 0)
            world->addRigidBody(body);
        else
            world->addRigidBody(body, group, mask);
        objects.push_back(body);
        return body;
    }

    void AddVehicles()
    {
        for (int v = 0; v < VEHICLES; ++v) {
            btRigidBody* chassis = AddBody(Keep(new btBoxShape(btVector3(1.0f, 0.3f, 2.0f))), VehicleStart(v), 1000.0f);
            for (int i = 0; i < 4; ++i)
                wheels.push_back({chassis, B(WheelOffset(i)), i < 2 ? STEER : 0.0f});
        }
    }

    // The wheel model our layer runs before each step, written out against the library:
    // suspension loads, then the tire impulses of all wheels solved together in rounds.
    void UpdateWheels(float h);
};


// ---------------------------------------------------------------- the peer's wheels

// The same wheel as ours: travel 0.3 m, spring 40,000 N/m, damper 4,000 N s/m, inverse
// wheel mass 0.1, the same tire curves and motor torque.
constexpr float PEER_TRAVEL = 0.3f, PEER_SPRING = 40000.0f, PEER_DAMPER = 4000.0f, PEER_INVERSE_MASS = 0.1f;
constexpr int PEER_ROUNDS = 8;
constexpr float PEER_MIN_SLIP_SPEED = 0.5f;

struct PeerCurve {
    float extremumSlip, extremumValue, asymptoteSlip, asymptoteValue;
    float Evaluate(float slip) const
    {
        const float s = std::fabs(slip);
        float f;
        if (s <= 0.0f)
            f = 0.0f;
        else if (s < extremumSlip) {
            const float u = s / extremumSlip;
            f = extremumValue * u * (2.0f - u);
        } else if (s < asymptoteSlip) {
            const float v = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
            f = extremumValue + (asymptoteValue - extremumValue) * v * v * (3.0f - 2.0f * v);
        } else
            f = asymptoteValue;
        return slip < 0.0f ? -f : f;
    }
};
const PeerCurve PEER_LONG{0.3f, 3.0f, 1.0f, 1.5f};
const PeerCurve PEER_LAT{0.4f, 5.0f, 1.0f, 0.02f};

// The closest static object under a wheel (the wheels meet the level only).
struct PeerWheelRay : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return static_cast<const btCollisionObject*>(proxy->m_clientObject)->isStaticObject();
    }
};

float PeerInverseMass(const btRigidBody* body, const btVector3& rel, const btVector3& dir)
{
    if (!body || body->getInvMass() <= 0.0f || body->isKinematicObject())
        return 0.0f;
    const btVector3 c = rel.cross(dir);
    return body->getInvMass() + c.dot(body->getInvInertiaTensorWorld() * c);
}

struct PeerWheelWork {
    Peer::Wheel* wheel;
    btRigidBody* body;
    btRigidBody* groundBody;
    btVector3 rel, groundRel, forward, side;
    float inertia, limitLong, limitLat, accLong, accLat;
};

btVector3 PeerRelative(const PeerWheelWork& w)
{
    btVector3 v = w.body->getVelocityInLocalPoint(w.rel);
    if (w.groundBody)
        v -= w.groundBody->getVelocityInLocalPoint(w.groundRel);
    return v;
}

void Peer::UpdateWheels(float h)
{
    static std::vector<PeerWheelWork> work;
    work.clear();
    const float radius = WHEEL_RADIUS;
    const float inertia = radius * radius / (2.0f * PEER_INVERSE_MASS);
    const float torque = DRIVE_FORCE * WHEEL_RADIUS;
    for (Wheel& w : wheels) {
        btRigidBody* body = w.body;
        if (!body->isActive())
            body->activate(true); // the motor keeps it awake
        btTransform local;
        local.setIdentity();
        local.setOrigin(w.offset);
        const btTransform pose = body->getWorldTransform() * local;
        const btMatrix3x3& basis = pose.getBasis();
        const btVector3 origin = pose.getOrigin();
        const btVector3 up = basis.getColumn(1);
        const float cs = std::cos(w.steer), sn = std::sin(w.steer);
        const btVector3 axle = basis * btVector3(cs, 0, -sn);
        const btVector3 rolling = basis * btVector3(sn, 0, cs);
        w.axleSpeed += h * torque / inertia;
        // The ray starts a wheel's radius above the mount, as ours: a wheel pressed past
        // its travel still finds the ground under it. The distance is the mount's.
        const float length = PEER_TRAVEL + radius;
        const float lift = radius;
        const btVector3 from = origin + up * lift;
        const btVector3 to = origin - up * length;
        PeerWheelRay ray(from, to);
        world->rayTest(from, to, ray);
        if (!ray.hasHit())
            continue;
        const float distance = ray.m_closestHitFraction * (length + lift) - lift;
        const btVector3 point = ray.m_hitPointWorld;
        btVector3 normal = ray.m_hitNormalWorld;
        normal.safeNormalize();
        PeerWheelWork k;
        k.wheel = &w;
        k.body = body;
        k.groundBody = btRigidBody::upcast(const_cast<btCollisionObject*>(ray.m_collisionObject));
        k.rel = point - body->getCenterOfMassPosition();
        k.groundRel = k.groundBody ? point - k.groundBody->getCenterOfMassPosition() : btVector3(0, 0, 0);
        k.inertia = inertia;
        k.accLong = k.accLat = 0.0f;
        const float compression = std::max(0.0f, std::min(PEER_TRAVEL, length - distance));
        const float closing = -PeerRelative(k).dot(up);
        const float load = std::max(0.0f, PEER_SPRING * (compression - 0.0f * PEER_TRAVEL) + PEER_DAMPER * closing);
        body->applyImpulse(up * (load * h), k.rel);
        k.forward = rolling - normal * rolling.dot(normal);
        k.side = axle - normal * axle.dot(normal);
        if (k.forward.length2() <= 1e-8f || k.side.length2() <= 1e-8f)
            continue;
        k.forward.normalize();
        k.side.normalize();
        const btVector3 v = PeerRelative(k) + body->getGravity() * h;
        const float vLong = v.dot(k.forward);
        const float vLat = v.dot(k.side);
        const float reference = std::max(std::fabs(vLong), PEER_MIN_SLIP_SPEED);
        const float slipLong = (w.axleSpeed * radius - vLong) / reference;
        const float slipLat = std::atan(vLat / reference);
        k.limitLong = std::fabs(PEER_LONG.Evaluate(slipLong)) * load * h;
        k.limitLat = std::fabs(PEER_LAT.Evaluate(slipLat)) * load * h;
        work.push_back(k);
    }
    for (int round = 0; round < PEER_ROUNDS; ++round)
        for (PeerWheelWork& k : work) {
            Wheel& w = *k.wheel;
            const btVector3 v = PeerRelative(k) + k.body->getGravity() * h;
            const float bodyLong = PeerInverseMass(k.body, k.rel, k.forward) + PeerInverseMass(nullptr, k.groundRel, k.forward);
            const float wheelLong = radius * radius / k.inertia;
            const float slipSpeed = v.dot(k.forward) - w.axleSpeed * radius;
            float dLong = bodyLong + wheelLong > 0.0f ? -slipSpeed / (bodyLong + wheelLong) : 0.0f;
            const float accLong = std::max(-k.limitLong, std::min(k.limitLong, k.accLong + dLong));
            dLong = accLong - k.accLong;
            k.accLong = accLong;
            w.axleSpeed -= dLong * radius / k.inertia;
            const float bodyLat = PeerInverseMass(k.body, k.rel, k.side) + PeerInverseMass(nullptr, k.groundRel, k.side);
            float dLat = bodyLat > 0.0f ? -v.dot(k.side) / bodyLat : 0.0f;
            const float accLat = std::max(-k.limitLat, std::min(k.limitLat, k.accLat + dLat));
            dLat = accLat - k.accLat;
            k.accLat = accLat;
            k.body->applyImpulse(k.forward * dLong + k.side * dLat, k.rel);
        }
}

Ours* g_ours = nullptr;
Peer* g_peer = nullptr;
std::vector<Segment> g_rays, g_sphereSweeps, g_boxSweeps;
std::vector<std::pair<sdk::Vec3, float>> g_spheres;

// ---------------------------------------------------------------- rows

struct PeerSweepHits : btCollisionWorld::ConvexResultCallback {
    int count = 0;
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult&, bool) override
    {
        ++count;
        return m_closestHitFraction;
    }
};

struct PeerAabbSphere : btBroadphaseAabbCallback {
    btVector3 centre;
    float radius;
    int count = 0;
    bool process(const btBroadphaseProxy* proxy) override
    {
        const btVector3 q = centre;
        btVector3 p = q;
        p.setMax(proxy->m_aabbMin);
        p.setMin(proxy->m_aabbMax);
        if ((p - q).length2() <= radius * radius)
            ++count;
        return true;
    }
};

// Contacts that touch or cut: the library also reports points a little apart (within its
// contact breaking distance), which no overlap is.
struct PeerContacts : btCollisionWorld::ContactResultCallback {
    int count = 0;
    bool triggersToo = false; // an overlap of ours meets trigger shapes too; a sweep's start does not
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return triggersToo || ContactResultCallback::needsCollision(proxy);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override
    {
        if (cp.getDistance() <= 0.0f)
            ++count;
        return 0;
    }
};

// The positions of the moving bodies, summed in creation order: equal on both sides only
// when both simulated the same thing.
std::map<std::string, double> g_digests;

double StateDigest()
{
    double sum = 0.0;
    if (g_side == Side::Ours) {
        sdk::Scene* scene = PhysicsWorld::GetScene();
        for (u32 i = 0; i < scene->GetActorCount(); ++i) {
            const sdk::Actor* a = scene->GetActors()[i];
            if (a->IsDynamic()) {
                const sdk::Vec3 p = a->GetCMassGlobalPosition();
                sum += double(p.y) * 1000.0 + double(p.x);
            }
        }
        return sum;
    }
    btCollisionObjectArray& objects = g_peer->world->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
        const btRigidBody* body = btRigidBody::upcast(objects[i]);
        if (body && body->getInvMass() > 0.0f) {
            const btVector3& p = body->getWorldTransform().getOrigin();
            sum += double(p.y()) * 1000.0 + double(p.x());
        }
    }
    return sum;
}

void Step(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 60, [](int) { PhysicsWorld::Update(FRAME); });
    else
        Measure(state, row, 60, [](int) {
            if (!g_peer->wheels.empty())
                g_peer->UpdateWheels(FRAME);
            g_peer->world->stepSimulation(FRAME, 0, FRAME);
        });
    g_digests[row] = StateDigest();
}

// The queries the verification passes ask: the first of each list, outside the timing.
constexpr int CHECKED_QUERIES = 1000;

// Queries of a verification pass that met something, as the row's digest: both sides ask
// the same questions of the same world and must meet the same things.
// A row whose timed loop made no query leaves -1, which no pass counts.
template <class F>
void CountHits(const std::string& row, int count, F hits)
{
    double n = 0.0;
    for (int i = 0; i < count; ++i)
        n += hits(i);
    g_digests[row] = g_timedCalls[row] > 0 ? n : -1.0;
}

void ClosestRay(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 100, [](int i) {
            const Segment& s = g_rays[size_t(i % QUERY_COUNT)];
            TraceResult r;
            TraceHelpers::TraceLine(E(s.from), E(s.to), r, 3, 0x233);
            benchmark::DoNotOptimize(r.distance);
        });
    else
        Measure(state, row, 100, [](int i) {
            const Segment& s = g_rays[size_t(i % QUERY_COUNT)];
            btCollisionWorld::ClosestRayResultCallback cb(B(s.from), B(s.to));
            g_peer->world->rayTest(B(s.from), B(s.to), cb);
            benchmark::DoNotOptimize(cb.m_closestHitFraction);
        });
    CountHits(row, CHECKED_QUERIES, [](int i) -> double {
        const Segment& s = g_rays[size_t(i)];
        if (g_side == Side::Ours) {
            TraceResult r;
            TraceHelpers::TraceLine(E(s.from), E(s.to), r, 3, 0x233);
            return r.hitCount > 0;
        }
        btCollisionWorld::ClosestRayResultCallback cb(B(s.from), B(s.to));
        g_peer->world->rayTest(B(s.from), B(s.to), cb);
        return cb.hasHit();
    });
}

void AllHits(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 100, [](int i) {
            const Segment& s = g_rays[size_t(i % QUERY_COUNT)];
            TraceHitList list;
            TraceHelpers::TraceLineAllSorted(E(s.from), E(s.to), nullptr, list);
            benchmark::DoNotOptimize(list.count);
        });
    else
        Measure(state, row, 100, [](int i) {
            const Segment& s = g_rays[size_t(i % QUERY_COUNT)];
            btCollisionWorld::AllHitsRayResultCallback cb(B(s.from), B(s.to));
            g_peer->world->rayTest(B(s.from), B(s.to), cb);
            if (cb.m_hitFractions.size() > 1)
                std::sort(&cb.m_hitFractions[0], &cb.m_hitFractions[0] + cb.m_hitFractions.size());
            benchmark::DoNotOptimize(cb.m_hitFractions.size());
        });
    CountHits(row, CHECKED_QUERIES, [](int i) -> double {
        const Segment& s = g_rays[size_t(i)];
        if (g_side == Side::Ours) {
            TraceHitList list;
            TraceHelpers::TraceLineAllSorted(E(s.from), E(s.to), nullptr, list);
            return list.count > 0;
        }
        btCollisionWorld::AllHitsRayResultCallback cb(B(s.from), B(s.to));
        g_peer->world->rayTest(B(s.from), B(s.to), cb);
        return cb.m_hitFractions.size() > 0;
    });
}

void Visibility(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 100, [](int i) {
            const Segment& s = g_rays[size_t(i % QUERY_COUNT)];
            benchmark::DoNotOptimize(TraceHelpers::IsVisible(E(s.from), E(s.to)));
        });
    else
        Measure(state, row, 100, [](int i) {
            const Segment& s = g_rays[size_t(i % QUERY_COUNT)];
            btCollisionWorld::ClosestRayResultCallback cb(B(s.from), B(s.to));
            cb.m_collisionFilterMask = btBroadphaseProxy::StaticFilter; // the level only
            g_peer->world->rayTest(B(s.from), B(s.to), cb);
            benchmark::DoNotOptimize(cb.m_closestHitFraction);
        });
    CountHits(row, CHECKED_QUERIES, [](int i) -> double {
        const Segment& s = g_rays[size_t(i)];
        if (g_side == Side::Ours)
            return !TraceHelpers::IsVisible(E(s.from), E(s.to));
        btCollisionWorld::ClosestRayResultCallback cb(B(s.from), B(s.to));
        cb.m_collisionFilterMask = btBroadphaseProxy::StaticFilter;
        g_peer->world->rayTest(B(s.from), B(s.to), cb);
        return cb.hasHit();
    });
}

// A sweep as the layer's answers it: the shapes the volume starts in (a contact test at the
// start), then the library's sweep. Returns the contacts and hits found.
int PeerSweep(btConvexShape& shape, const Segment& s)
{
    btCollisionObject probe;
    probe.setCollisionShape(&shape);
    probe.setWorldTransform(At(s.from));
    PeerContacts start;
    g_peer->world->contactTest(&probe, start);
    PeerSweepHits cb;
    g_peer->world->convexSweepTest(&shape, At(s.from), At(s.to), cb);
    return start.count + cb.count;
}

void SphereSweep(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 20, [](int i) {
            const Segment& s = g_sphereSweeps[size_t(i % SWEEP_COUNT)];
            sdk::SweepHit hits[16];
            const sdk::Capsule c{s.from, s.from, 0.3f};
            benchmark::DoNotOptimize(
                PhysicsWorld::GetScene()->LinearCapsuleSweep(c, s.to - s.from, 3, 16, hits, 0xFFFFFFFF));
        });
    else
        Measure(state, row, 20, [](int i) {
            static btSphereShape sphere(0.3f);
            const Segment& s = g_sphereSweeps[size_t(i % SWEEP_COUNT)];
            benchmark::DoNotOptimize(PeerSweep(sphere, s));
        });
    CountHits(row, SWEEP_COUNT, [](int i) -> double {
        const Segment& s = g_sphereSweeps[size_t(i)];
        if (g_side == Side::Ours) {
            sdk::SweepHit hits[16];
            const sdk::Capsule c{s.from, s.from, 0.3f};
            return PhysicsWorld::GetScene()->LinearCapsuleSweep(c, s.to - s.from, 3, 16, hits, 0xFFFFFFFF) > 0;
        }
        static btSphereShape sphere(0.3f);
        return PeerSweep(sphere, s) > 0;
    });
}

// The same sphere sweeps through the engine-space sweep of the traces: the layer's sweep
// plus the conversions, the owner lookup and the nearest hit.
void EngineSphereSweep(benchmark::State& state, const std::string& row)
{
    Measure(state, row, 20, [](int i) {
        const Segment& s = g_sphereSweeps[size_t(i % SWEEP_COUNT)];
        TraceResult r;
        TraceHelpers::SweepSphere(E(s.from), 0.3f, E(s.to) - E(s.from), r, 0xB, 0xFFFFFFFF);
        benchmark::DoNotOptimize(r.fraction);
    });
    CountHits(row, SWEEP_COUNT, [](int i) -> double {
        const Segment& s = g_sphereSweeps[size_t(i)];
        TraceResult r;
        TraceHelpers::SweepSphere(E(s.from), 0.3f, E(s.to) - E(s.from), r, 0xB, 0xFFFFFFFF);
        return r.hitCount > 0;
    });
}

void BoxSweep(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 20, [](int i) {
            const Segment& s = g_boxSweeps[size_t(i % SWEEP_COUNT)];
            sdk::SweepHit hits[16];
            sdk::Box box;
            box.center = s.from;
            box.extents = sdk::Vec3(0.25f, 0.25f, 0.25f);
            benchmark::DoNotOptimize(
                PhysicsWorld::GetScene()->LinearOBBSweep(box, s.to - s.from, 3, 16, hits, 0xFFFFFFFF));
        });
    else
        Measure(state, row, 20, [](int i) {
            static btBoxShape box(btVector3(0.25f, 0.25f, 0.25f));
            const Segment& s = g_boxSweeps[size_t(i % SWEEP_COUNT)];
            benchmark::DoNotOptimize(PeerSweep(box, s));
        });
    CountHits(row, SWEEP_COUNT, [](int i) -> double {
        const Segment& s = g_boxSweeps[size_t(i)];
        if (g_side == Side::Ours) {
            sdk::SweepHit hits[16];
            sdk::Box box;
            box.center = s.from;
            box.extents = sdk::Vec3(0.25f, 0.25f, 0.25f);
            return PhysicsWorld::GetScene()->LinearOBBSweep(box, s.to - s.from, 3, 16, hits, 0xFFFFFFFF) > 0;
        }
        static btBoxShape box(btVector3(0.25f, 0.25f, 0.25f));
        return PeerSweep(box, s) > 0;
    });
}

void OverlapSphere(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 100, [](int i) {
            static OverlapResult result;
            const auto& [c, r] = g_spheres[size_t(i % QUERY_COUNT)];
            PhysicsShared::OverlapSphere(E(c), r, 3, 0xFFFFFFFF, true, result);
            benchmark::DoNotOptimize(result.count);
        });
    else
        Measure(state, row, 100, [](int i) {
            const auto& [c, r] = g_spheres[size_t(i % QUERY_COUNT)];
            PeerAabbSphere cb;
            cb.centre = B(c);
            cb.radius = r;
            const btVector3 e(r, r, r);
            g_peer->broadphase->aabbTest(cb.centre - e, cb.centre + e, cb);
            benchmark::DoNotOptimize(cb.count);
        });
    CountHits(row, CHECKED_QUERIES, [](int i) -> double {
        const auto& [c, r] = g_spheres[size_t(i)];
        if (g_side == Side::Ours) {
            static OverlapResult result;
            PhysicsShared::OverlapSphere(E(c), r, 3, 0xFFFFFFFF, true, result);
            return result.count > 0;
        }
        PeerAabbSphere cb;
        cb.centre = B(c);
        cb.radius = r;
        const btVector3 e(r, r, r);
        g_peer->broadphase->aabbTest(cb.centre - e, cb.centre + e, cb);
        return cb.count > 0;
    });
}

void OverlapBox(benchmark::State& state, const std::string& row)
{
    if (g_side == Side::Ours)
        Measure(state, row, 100, [](int i) {
            static OverlapResult result;
            const auto& [c, r] = g_spheres[size_t(i % QUERY_COUNT)];
            const OrientedBox box{E(c), Vec3(r, r * 0.5f, r), Quaternion::Identity()};
            PhysicsShared::OverlapBox(box, 3, 0xFFFFFFFF, true, result);
            benchmark::DoNotOptimize(result.count);
        });
    else
        Measure(state, row, 100, [](int i) {
            const auto& [c, r] = g_spheres[size_t(i % QUERY_COUNT)];
            btBoxShape shape(btVector3(r, r * 0.5f, r));
            shape.setMargin(0.0f);
            btCollisionObject probe;
            probe.setCollisionShape(&shape);
            probe.setWorldTransform(At(c));
            PeerContacts cb;
            cb.triggersToo = true;
            g_peer->world->contactTest(&probe, cb);
            benchmark::DoNotOptimize(cb.count);
        });
    CountHits(row, CHECKED_QUERIES, [](int i) -> double {
        const auto& [c, r] = g_spheres[size_t(i)];
        if (g_side == Side::Ours) {
            static OverlapResult result;
            const OrientedBox box{E(c), Vec3(r, r * 0.5f, r), Quaternion::Identity()};
            PhysicsShared::OverlapBox(box, 3, 0xFFFFFFFF, true, result);
            return result.count > 0;
        }
        btBoxShape shape(btVector3(r, r * 0.5f, r));
        shape.setMargin(0.0f);
        btCollisionObject probe;
        probe.setCollisionShape(&shape);
        probe.setWorldTransform(At(c));
        PeerContacts cb;
        cb.triggersToo = true;
        g_peer->world->contactTest(&probe, cb);
        return cb.count > 0;
    });
}

// The touch reports of a row: pairs that began and ended touching, reports of pairs
// touching (not both asleep), and the contact points with their forces those reports
// carried; summed over the row's frames.
struct TouchReports {
    double starts = 0.0, ends = 0.0, touches = 0.0, points = 0.0;
};
std::map<std::string, TouchReports> g_reports;

// Ours: the reports as the game's entities receive them, through every actor's contact
// listener (once a pair, on its first actor's side).
struct CountingListener : IContactListener {
    TouchReports* counts = nullptr;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override
    {
        if (side != 0)
            return;
        counts->starts += (pair.events & sdk::NOTIFY_ON_START_TOUCH) ? 1 : 0;
        counts->ends += (pair.events & sdk::NOTIFY_ON_END_TOUCH) ? 1 : 0;
        counts->touches += (pair.events & sdk::NOTIFY_ON_TOUCH) ? 1 : 0;
        counts->points += pair.pointCount;
    }
};

// The peer: what a program using the library plainly walks after each step to get the
// same reports: the manifolds between two solid bodies with a point within touching
// distance (0.01), grouped by pair, each point's force its impulse over the step, and the
// pairs compared with the last step's for starts and ends.
struct PeerTouches {
    struct Entry {
        u64 key;
        int manifold;
    };
    std::vector<Entry> entries;
    std::vector<u64> touching, previous;
    double forces = 0.0; // what the reports would carry: kept so the walk is not dropped

    static bool Solid(const btCollisionObject* o)
    {
        return btRigidBody::upcast(o) && !(o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    }

    void AfterStep(btCollisionDispatcher& dispatcher, float step, TouchReports& counts)
    {
        entries.clear();
        for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
            const btPersistentManifold* pm = dispatcher.getManifoldByIndexInternal(m);
            if (pm->getNumContacts() == 0 || !Solid(pm->getBody0()) || !Solid(pm->getBody1()))
                continue;
            bool near = false;
            for (int p = 0; p < pm->getNumContacts() && !near; ++p)
                near = pm->getContactPoint(p).getDistance() <= 0.01f;
            if (!near)
                continue;
            const u64 a = u64(pm->getBody0()->getWorldArrayIndex()), b = u64(pm->getBody1()->getWorldArrayIndex());
            entries.push_back({a < b ? a << 32 | b : b << 32 | a, m});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& x, const Entry& y) { return x.key != y.key ? x.key < y.key : x.manifold < y.manifold; });
        touching.clear();
        for (size_t e = 0; e < entries.size();) {
            size_t end = e;
            while (end < entries.size() && entries[end].key == entries[e].key)
                ++end;
            const btPersistentManifold* first = dispatcher.getManifoldByIndexInternal(entries[e].manifold);
            const bool started = !std::binary_search(previous.begin(), previous.end(), entries[e].key);
            const bool awake = first->getBody0()->isActive() || first->getBody1()->isActive();
            touching.push_back(entries[e].key);
            if (started || awake) {
                counts.starts += started ? 1 : 0;
                counts.touches += awake ? 1 : 0;
                for (size_t k = e; k < end; ++k) {
                    const btPersistentManifold* pm = dispatcher.getManifoldByIndexInternal(entries[k].manifold);
                    for (int p = 0; p < pm->getNumContacts(); ++p)
                        forces += pm->getContactPoint(p).getAppliedImpulse() / step;
                    counts.points += pm->getNumContacts();
                }
            }
            e = end;
        }
        for (u64 key : previous)
            counts.ends += std::binary_search(touching.begin(), touching.end(), key) ? 0 : 1;
        previous.swap(touching);
    }
};

// The step with every pair reporting touches and per-point forces (0x8E): ours through
// the game's contact listeners, the peer walking its manifolds as above. The row's figure
// is ours against the peer's bare step (the reporting's cost, for context); its check, the
// reports and the bodies' places of both sides.
void StepTouch(benchmark::State& state, const std::string& row)
{
    TouchReports& counts = g_reports[row];
    counts = TouchReports{};
    if (g_side == Side::Peer) {
        static PeerTouches touches;
        // The pairs touching after the last step, as our layer has tracked them all along.
        TouchReports before;
        touches.AfterStep(*g_peer->dispatcher, FRAME, before);
        Measure(state, row, 10, [&counts](int) {
            g_peer->world->stepSimulation(FRAME, 0, FRAME);
            touches.AfterStep(*g_peer->dispatcher, FRAME, counts);
        });
        benchmark::DoNotOptimize(touches.forces);
        g_digests[row] = StateDigest();
        return;
    }
    sdk::Scene* scene = PhysicsWorld::GetScene();
    scene->SetActorGroupPairFlags(0, 0, 0x8E);
    for (u32 i = 0; i < scene->GetActorCount(); ++i)
        for (u32 k = 0; k < scene->GetActors()[i]->GetShapeCount(); ++k)
            scene->GetActors()[i]->GetShapes()[k]->SetFlag(sdk::SF_POINT_CONTACT_FORCE, true);
    CountingListener listener;
    listener.counts = &counts;
    for (PhysicsActor* w : g_ours->wrappers)
        w->contactListener = &listener;
    Measure(state, row, 10, [](int) { PhysicsWorld::Update(FRAME); });
    for (PhysicsActor* w : g_ours->wrappers)
        w->contactListener = nullptr;
    scene->SetActorGroupPairFlags(0, 0, 0x86);
    g_digests[row] = StateDigest();
}

// Each frame every controller walks a little (in a slow circle) under gravity, then the step.
void Controllers(benchmark::State& state, const std::string& row)
{
    g_ours->AddControllers();
    Measure(state, row, 60, [](int frame) {
        const float a = 0.02f * float(frame);
        const Vec3 d(0.05f * std::cos(a), -0.1f, 0.05f * std::sin(a));
        for (PhysicsController* c : g_ours->controllers)
            c->Move(d, 0xFFFFFFFF);
        PhysicsWorld::Update(FRAME);
    });
}

// A row: its scene, whether the peer has it, the frames it runs (0: the library decides),
// and what the parent prints for it: the row of the other side it compares with.
struct Row {
    const char* name;
    SceneKind scene;
    void (*run)(benchmark::State&, const std::string&);
    int iterations;
    bool peerToo;
    const char* versus; // ours against this row of the peer, or of ours when prefixed "ours:"
    const char* aim;
};

const Row ROWS[] = {
    {"step", SceneKind::Level, Step, 600, true, "step", "at most 1.05"},
    {"closest ray", SceneKind::Level, ClosestRay, 0, true, "closest ray", "at most 1.1"},
    {"all hits", SceneKind::Level, AllHits, 0, true, "all hits", "at most 1.1"},
    {"visibility", SceneKind::Level, Visibility, 0, true, "visibility", "at most 1.1"},
    {"sphere sweep", SceneKind::Level, SphereSweep, 0, true, "sphere sweep", "at most 1.1"},
    {"box sweep", SceneKind::Level, BoxSweep, 0, true, "box sweep", "at most 1.1"},
    {"engine sphere sweep", SceneKind::Level, EngineSphereSweep, 0, false, "ours:sphere sweep", "at most 1.2"},
    {"overlap sphere", SceneKind::Level, OverlapSphere, 0, true, "overlap sphere", "at most 1.05"},
    {"overlap box", SceneKind::Level, OverlapBox, 0, true, "overlap box", "at most 1.1"},
    {"step 0x8E", SceneKind::Level, StepTouch, 300, true, "step", "context, at most 1.25"},
    {"controllers", SceneKind::Level, Controllers, 300, false, "ours:step", "context: 100 moves and a step / a step"},
    {"vehicles", SceneKind::Vehicles, Step, 600, true, "vehicles", "at most 1.1"},
};

// ---------------------------------------------------------------- one side in a child process

// Keeps CPU time per iteration of each row, in nanoseconds.
class RowReporter : public benchmark::BenchmarkReporter {
public:
    std::map<std::string, double> times;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.run_name.function_name] = run.cpu_accumulated_time / double(run.iterations) * 1e9;
    }
};

int RunSide(int argc, char** argv, Side side, SceneKind scene, const char* results)
{
    g_side = side;
    g_rays = MakeSegments(QUERY_COUNT, 1.0f, 50.0f, 7);
    g_sphereSweeps = MakeSegments(SWEEP_COUNT, 5.0f, 5.0f, 11);
    g_boxSweeps = MakeSegments(SWEEP_COUNT, 1.0f, 1.0f, 13);
    g_spheres = MakeSpheres();
    if (side == Side::Ours) {
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        g_ours = new Ours(scene);
    } else {
        g_peer = new Peer(scene);
    }
    for (const Row& row : ROWS) {
        if (row.scene != scene || (side == Side::Peer && !row.peerToo))
            continue;
        const std::string name = row.name;
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [&row, name](benchmark::State& state) { row.run(state, name); });
        if (row.iterations)
            b->Iterations(row.iterations);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    FILE* out = std::fopen(results, "w");
    if (!out)
        return 3;
    for (const auto& [name, ns] : reporter.times) {
        auto a = g_allocations.find(name);
        auto d = g_digests.find(name);
        const TouchReports r = g_reports.count(name) ? g_reports[name] : TouchReports{};
        std::fprintf(out, "%s\t%.3f\t%.3f\t%.17g\t%.0f\t%.0f\t%.0f\t%.0f\n", name.c_str(), ns,
                     a == g_allocations.end() ? 0.0 : a->second, d == g_digests.end() ? 0.0 : d->second, r.starts,
                     r.ends, r.touches, r.points);
    }
    std::fclose(out);
    delete g_ours;
    delete g_peer;
    benchmark::Shutdown();
    return 0;
}

// ---------------------------------------------------------------- the rounds

struct Sample {
    std::vector<double> ns;
    std::vector<double> allocs;
    std::vector<double> digests;
    std::vector<std::vector<double>> reports; // a round's starts, ends, touches and points
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Runs one side of one scene in a fresh process and adds its rows to samples["ours:row"]
// or samples["peer:row"].
bool RunChild(const std::vector<std::string>& passOn, Side side, SceneKind scene,
              std::map<std::string, Sample>& samples)
{
    char path[] = "/tmp/bench_physics.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    std::vector<std::string> args = {"bench_physics", std::string("--side=") + (side == Side::Ours ? "ours" : "peer"),
                                     std::string("--scene=") + (scene == SceneKind::Level ? "level" : "vehicles"),
                                     std::string("--results=") + path};
    args.insert(args.end(), passOn.begin(), passOn.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        std::fprintf(stderr, "bench_physics: the %s side of the %s scene failed\n",
                     side == Side::Ours ? "ours" : "peer", scene == SceneKind::Level ? "level" : "vehicles");
    if (FILE* in = ok ? std::fopen(path, "r") : nullptr) {
        char name[128];
        double ns = 0.0, allocs = 0.0, digest = 0.0;
        double r[4] = {};
        while (std::fscanf(in, "%127[^\t]\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\n", name, &ns, &allocs, &digest, &r[0],
                           &r[1], &r[2], &r[3]) == 8) {
            Sample& s = samples[std::string(side == Side::Ours ? "ours:" : "peer:") + name];
            s.ns.push_back(ns);
            s.allocs.push_back(allocs);
            s.digests.push_back(digest);
            s.reports.push_back({r[0], r[1], r[2], r[3]});
        }
        std::fclose(in);
    }
    unlink(path);
    return ok;
}

std::string Time(double ns)
{
    char text[32];
    if (ns >= 1e6)
        std::snprintf(text, sizeof text, "%.3f ms", ns * 1e-6);
    else if (ns >= 1e3)
        std::snprintf(text, sizeof text, "%.2f us", ns * 1e-3);
    else
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    return text;
}

// The number in a row's aim text ("at most 1.1", "context, at most 1.25"), or 0 for a
// row kept for context only.
double AimOf(const char* text)
{
    const char* at = std::strstr(text, "at most ");
    return at ? std::atof(at + 8) : 0.0;
}

// What shows that both sides of a row did the same work: the digests of every round equal
// (the moving bodies' places for a step, the queries that met something for a query).
bench::Check RowCheck(const Row& row, const Sample& mine, const Sample& other, const Sample* peerOwn)
{
    const bool step = row.run == Step || row.run == StepTouch || row.run == Controllers;
    if (row.run == StepTouch) {
        // Against the peer's own reporting step: the bodies' places and every round's reports.
        const bool places = peerOwn && !mine.digests.empty() && mine.digests == peerOwn->digests;
        const bool reports = peerOwn && !mine.reports.empty() && mine.reports == peerOwn->reports &&
                             mine.reports[0][3] > 0.0;
        const std::vector<double> r = mine.reports.empty() ? std::vector<double>(4, 0.0) : mine.reports[0];
        const std::vector<double> p =
            !peerOwn || peerOwn->reports.empty() ? std::vector<double>(4, 0.0) : peerOwn->reports[0];
        std::string text = bench::Grouped(r[0]) + " starts, " + bench::Grouped(r[1]) + " ends, " +
                           bench::Grouped(r[2]) + " touches and " + bench::Grouped(r[3]) +
                           " points with forces reported";
        text += reports ? " on both sides (the peer walking its manifolds)"
                        : ", the peer's walk " + bench::Grouped(p[0]) + ", " + bench::Grouped(p[1]) + ", " +
                              bench::Grouped(p[2]) + " and " + bench::Grouped(p[3]);
        text += places ? ", every moving body in the same place at the end" : ", the bodies ended in other places";
        return bench::Check{text, places && reports};
    }
    const bool same = !mine.digests.empty() && mine.digests == other.digests;
    if (step)
        return bench::Check{same ? "every moving body in the same place to the bit at the end"
                                 : "the moving bodies ended in other places",
                            same};
    const int asked = row.run == SphereSweep || row.run == BoxSweep || row.run == EngineSphereSweep ? SWEEP_COUNT
                                                                                                     : CHECKED_QUERIES;
    const double a = mine.digests.empty() ? 0.0 : mine.digests[0];
    const double b = other.digests.empty() ? 0.0 : other.digests[0];
    if (a < 0.0 || b < 0.0) // a timed loop made no query
        return bench::Check{"a side's timed loop made no query", false};
    const std::string text = same ? "same " + bench::Grouped(a) + " of " + bench::Grouped(asked) +
                                        " queries met something on both sides"
                                  : bench::Grouped(a) + " of " + bench::Grouped(asked) +
                                        " queries met something, other side " + bench::Grouped(b);
    return bench::Check{text, same};
}

int RunRounds(int rounds, const std::vector<std::string>& passOn)
{
    std::map<std::string, Sample> samples;
    bool ok = true;
    for (int r = 0; r < rounds; ++r)
        for (SceneKind scene : {SceneKind::Level, SceneKind::Vehicles}) {
            const Side first = r % 2 ? Side::Peer : Side::Ours;
            const Side second = r % 2 ? Side::Ours : Side::Peer;
            ok = RunChild(passOn, first, scene, samples) && ok;
            ok = RunChild(passOn, second, scene, samples) && ok;
            std::fprintf(stderr, "round %d of %d: %s scene done\n", r + 1, rounds,
                         scene == SceneKind::Level ? "level" : "vehicles");
        }
    std::fprintf(stderr, "%d rounds; median CPU time per call of each side, median of the rounds' ratios ours / "
                 "other (lowest..highest of a round)\n\n",
                 rounds);
    std::fprintf(stderr, "%-19s %12s %12s %7s %15s  %-38s %s\n", "row", "ours", "other", "ratio", "per round", "aim",
                 "allocs/call ours, peer");
    for (const Row& row : ROWS) {
        const auto mine = samples.find(std::string("ours:") + row.name);
        const std::string versus = std::strncmp(row.versus, "ours:", 5) == 0 ? row.versus
                                                                               : std::string("peer:") + row.versus;
        const auto other = samples.find(versus);
        const double aim = AimOf(row.aim);
        if (mine == samples.end() || other == samples.end()) {
            if (aim > 0.0)
                bench::PrintVerdict(bench::RatioVerdict(row.name, 0.0, 0.0, aim, "a side did not run"));
            continue;
        }
        const double a = Median(mine->second.ns), b = Median(other->second.ns);
        // The two sides of a round ran back to back: the ratio of each round is freest of the
        // machine's drift, and their median of the odd round.
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(mine->second.ns.size(), other->second.ns.size()); ++i)
            ratios.push_back(mine->second.ns[i] / other->second.ns[i]);
        const double lo = *std::min_element(ratios.begin(), ratios.end());
        const double hi = *std::max_element(ratios.begin(), ratios.end());
        char range[32];
        std::snprintf(range, sizeof range, "%.2f..%.2f", lo, hi);
        const auto peerRow = samples.find(std::string("peer:") + row.name);
        char allocs[48];
        if (peerRow != samples.end())
            std::snprintf(allocs, sizeof allocs, "%.3f, %.3f", Median(mine->second.allocs),
                          Median(peerRow->second.allocs));
        else
            std::snprintf(allocs, sizeof allocs, "%.3f", Median(mine->second.allocs));
        std::fprintf(stderr, "%-19s %12s %12s %7.3f %15s  %-38s %s\n", row.name, Time(a).c_str(), Time(b).c_str(),
                     Median(ratios), range, row.aim, allocs);
        if (aim <= 0.0)
            continue; // context only: no aim
        const bench::Check check =
            RowCheck(row, mine->second, other->second, peerRow != samples.end() ? &peerRow->second : nullptr);
        bench::Verdict v = bench::RatioVerdict(row.name, Median(ratios), 1.0, aim, check.text, check.held);
        v.peer = std::strncmp(row.versus, "ours:", 5) != 0; // two of our own against each other: ours alone
        bench::PrintVerdict(v);
    }
    return ok ? 0 : 1;
}

bool TakeArg(const char* arg, const char* prefix, const char*& value)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(arg, prefix, n) != 0)
        return false;
    value = arg + n;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* side = nullptr;
    const char* scene = nullptr;
    const char* results = nullptr;
    const char* rounds = nullptr;
    std::vector<char*> rest = {argv[0]};
    std::vector<std::string> passOn;
    for (int i = 1; i < argc; ++i) {
        const char* v = nullptr;
        if (TakeArg(argv[i], "--side=", v))
            side = v;
        else if (TakeArg(argv[i], "--scene=", v))
            scene = v;
        else if (TakeArg(argv[i], "--results=", v))
            results = v;
        else if (TakeArg(argv[i], "--rounds=", v))
            rounds = v;
        else {
            rest.push_back(argv[i]);
            // The rows of a side step one shared world, so both sides must run them in
            // the same order for their bodies to end in the same places: the rounds
            // alternate the sides, and a child never shuffles its rows.
            if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) != 0)
                passOn.push_back(argv[i]);
        }
    }
    if (side && scene && results) {
        int n = int(rest.size());
        rest.push_back(nullptr);
        return RunSide(n, rest.data(), std::strcmp(side, "peer") == 0 ? Side::Peer : Side::Ours,
                       std::strcmp(scene, "vehicles") == 0 ? SceneKind::Vehicles : SceneKind::Level, results);
    }
    // Each side runs each row for a quarter second unless told otherwise: three rounds of
    // both scenes then take about a minute and a half.
    bool minTime = false;
    for (const std::string& a : passOn)
        minTime = minTime || a.rfind("--benchmark_min_time", 0) == 0;
    if (!minTime)
        passOn.push_back("--benchmark_min_time=0.25");
    const int count = rounds ? std::atoi(rounds) : 3;
    const int status = RunRounds(std::clamp(count, 1, 50), passOn);
    return status != 0 ? status : bench::ExitCode();
}
