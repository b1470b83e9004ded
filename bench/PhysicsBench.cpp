// The physics world against a bare Bullet world built from the same description, in one
// run: a generated level (a 200 x 200 m mesh of 20,000 triangles, 200 static boxes, six
// bounding planes), 500 dynamic bodies dropped over 20 x 20 m and 20 trigger boxes.
//   - steps: PhysicsWorld::Update against stepSimulation(1/60, 1, 1/60), 600 frames after
//     60 frames of warm-up, pairs reporting start, end and forces (and, for context, touch
//     with per-point forces);
//   - rays: TraceLine, TraceLineAllSorted and IsVisible against rayTest with the stock
//     closest and all-hits callbacks;
//   - sweeps of a sphere and a box, overlaps of a sphere (bounds) and a box (accurate);
//   - after those, 8 vehicles of 4 wheels join both worlds and drive (ours: wheel shapes,
//     the peer: btRaycastVehicle, context only), then 100 character controllers move each
//     frame in ours.
// After the runs it prints each pair's ratio with its aim and the heap allocations per
// call after warm-up (aim: 0).
//
//     bench_physics [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace {

using namespace zel;

constexpr int QUERY_COUNT = 10000;
constexpr int SWEEP_COUNT = 2000;
constexpr float FRAME = 1.0f / 60.0f;

// ---------------------------------------------------------------- the description

struct BodySpec {
    int kind; // 0 box, 1 sphere, 2 capsule
    sdk::Vec3 pos;
    float a, b, c;
};

struct LevelSpec {
    std::vector<float> points;
    std::vector<u32> triangles;
    std::vector<std::pair<sdk::Vec3, sdk::Vec3>> boxes;    // centre, half extents
    std::vector<std::pair<sdk::Vec3, float>> planes;        // normal, d
    std::vector<BodySpec> bodies;
    std::vector<std::pair<sdk::Vec3, sdk::Vec3>> triggers;
};

LevelSpec MakeLevel()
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
        s.bodies.push_back(b);
    }
    for (int i = 0; i < 20; ++i)
        s.triggers.push_back({sdk::Vec3(-50.0f + 100.0f * u(rng), 2.0f, -50.0f + 100.0f * u(rng)), sdk::Vec3(2, 2, 2)});
    return s;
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

Vec3 E(const sdk::Vec3& v)
{
    return PhysicsWorld::FromSdk(v);
}

// ---------------------------------------------------------------- the two worlds

struct Worlds {
    LevelSpec level = MakeLevel();
    std::vector<Segment> rays = MakeSegments(QUERY_COUNT, 1.0f, 50.0f, 7);
    std::vector<Segment> sphereSweeps = MakeSegments(SWEEP_COUNT, 5.0f, 5.0f, 11);
    std::vector<Segment> boxSweeps = MakeSegments(SWEEP_COUNT, 1.0f, 1.0f, 13);
    std::vector<std::pair<sdk::Vec3, float>> spheres;
    std::vector<PhysicsActor*> wrappers;
    std::vector<sdk::Wheel*> wheels;
    std::vector<btRaycastVehicle*> peerVehicles;
    btVehicleRaycaster* peerRaycaster = nullptr;
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<PhysicsController*> controllers;

    // The bare peer.
    btDefaultCollisionConfiguration* config = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    btDbvtBroadphase* broadphase = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* peer = nullptr;
    std::vector<btCollisionShape*> peerShapes;
    std::vector<btCollisionObject*> peerObjects;
    btTriangleIndexVertexArray* peerMesh = nullptr;
    std::vector<int> peerIndices;

    Worlds()
    {
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int i = 0; i < QUERY_COUNT; ++i)
            spheres.push_back({sdk::Vec3(-20.0f + 40.0f * u(rng), 3.0f * u(rng), -20.0f + 40.0f * u(rng)),
                               0.1f + 4.9f * u(rng)});
        BuildOurs();
        BuildPeer();
    }

    void Wrap(sdk::Actor* a)
    {
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, a);
        wrappers.push_back(w);
    }

    void BuildOurs()
    {
        PhysicsWorld::Init();
        sdk::SceneDesc desc;
        desc.hasBounds = true;
        desc.boundsMin = sdk::Vec3(-500, -500, -500);
        desc.boundsMax = sdk::Vec3(500, 500, 500);
        PhysicsWorld::CreateScene(desc);
        sdk::Scene* scene = PhysicsWorld::GetScene();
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
        sdk::BodyDesc body;
        for (const BodySpec& b : level.bodies) {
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
    }

    btCollisionShape* PeerShape(btCollisionShape* s)
    {
        peerShapes.push_back(s);
        return s;
    }

    void AddPeerBody(btCollisionShape* shape, const sdk::Vec3& at, float mass)
    {
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f)
            shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform.setOrigin(btVector3(at.x, at.y, at.z));
        info.m_friction = 0.5f;
        auto* body = new btRigidBody(info);
        if (mass > 0.0f) {
            body->setSleepingThresholds(0.15f, 0.14f);
            body->setDamping(0.0f, 1.0f - std::exp(-0.05f));
        }
        peer->addRigidBody(body);
        peerObjects.push_back(body);
    }

    void BuildPeer()
    {
        config = new btDefaultCollisionConfiguration;
        dispatcher = new btCollisionDispatcher(config);
        broadphase = new btDbvtBroadphase;
        solver = new btSequentialImpulseConstraintSolver;
        peer = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config);
        peer->setGravity(btVector3(0, -9.8f, 0));
        for (u32 t : level.triangles)
            peerIndices.push_back(int(t));
        peerMesh = new btTriangleIndexVertexArray(int(level.triangles.size() / 3), peerIndices.data(), 3 * sizeof(int),
                                                  int(level.points.size() / 3), level.points.data(),
                                                  3 * sizeof(float));
        AddPeerBody(PeerShape(new btBvhTriangleMeshShape(peerMesh, true)), sdk::Vec3(), 0.0f);
        for (const auto& [c, h] : level.boxes)
            AddPeerBody(PeerShape(new btBoxShape(btVector3(h.x, h.y, h.z))), c, 0.0f);
        for (const auto& [n, d] : level.planes)
            AddPeerBody(PeerShape(new btStaticPlaneShape(btVector3(n.x, n.y, n.z), d)), sdk::Vec3(), 0.0f);
        for (const auto& [c, h] : level.triggers) {
            auto* o = new btCollisionObject;
            o->setCollisionShape(PeerShape(new btBoxShape(btVector3(h.x, h.y, h.z))));
            o->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_STATIC_OBJECT);
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3(c.x, c.y, c.z));
            o->setWorldTransform(t);
            peer->addCollisionObject(o, btBroadphaseProxy::SensorTrigger,
                                     btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
            peerObjects.push_back(o);
        }
        for (const BodySpec& b : level.bodies) {
            btCollisionShape* s = b.kind == 0   ? PeerShape(new btBoxShape(btVector3(b.a, b.b, b.c)))
                                  : b.kind == 1 ? PeerShape(new btSphereShape(b.a))
                                                : PeerShape(new btCapsuleShape(b.a, 2.0f * b.b));
            const float volume = b.kind == 0 ? 8.0f * b.a * b.b * b.c : 4.0f / 3.0f * 3.14159f * b.a * b.a * b.a;
            AddPeerBody(s, b.pos, volume);
        }
    }

    // Eight 1000 kg vehicles with four wheels each, motors on, in both worlds.
    void AddVehicles()
    {
        if (!wheels.empty())
            return;
        sdk::BodyDesc body;
        body.mass = 1000.0f;
        peerRaycaster = new btDefaultVehicleRaycaster(peer);
        for (int v = 0; v < 8; ++v) {
            const sdk::Vec3 at(30.0f + 6.0f * float(v % 4), 2.0f, 30.0f + 8.0f * float(v / 4));
            sdk::ShapeDesc hull;
            hull.dimensions = sdk::Vec3(1.0f, 0.3f, 2.0f);
            hull.group = 4;
            sdk::ShapeDesc wheel[4];
            const sdk::ShapeDesc* list[5] = {&hull};
            for (int i = 0; i < 4; ++i) {
                wheel[i].type = sdk::SHAPE_WHEEL;
                wheel[i].radius = 0.4f;
                wheel[i].group = 15;
                wheel[i].wheel.suspensionTravel = 0.3f;
                wheel[i].wheel.suspension = {40000.0f, 4000.0f, 0.0f};
                wheel[i].wheel.inverseWheelMass = 0.1f;
                wheel[i].wheel.longitudalTireForceFunction = {0.3f, 3.0f, 1.0f, 1.5f, 1000000.0f};
                wheel[i].wheel.lateralTireForceFunction = {0.4f, 5.0f, 1.0f, 0.02f, 1000000.0f};
                wheel[i].wheel.motorTorque = 300.0f;
                wheel[i].localPose.t = sdk::Vec3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? 1.5f : -1.5f);
                list[i + 1] = &wheel[i];
            }
            sdk::ActorDesc d;
            d.body = &body;
            d.globalPose.t = at;
            sdk::Actor* car = PhysicsWorld::CreateActorWithShapes(d, list, 5);
            Wrap(car);
            for (int i = 0; i < 4; ++i)
                wheels.push_back(car->GetShapes()[i + 1]->GetWheel());

            btCollisionShape* chassis = PeerShape(new btBoxShape(btVector3(1.0f, 0.3f, 2.0f)));
            AddPeerBody(chassis, at, 1000.0f);
            auto* chassisBody = static_cast<btRigidBody*>(peerObjects.back());
            chassisBody->setActivationState(DISABLE_DEACTIVATION);
            auto* vehicle = new btRaycastVehicle(tuning, chassisBody, peerRaycaster);
            vehicle->setCoordinateSystem(0, 1, 2);
            for (int i = 0; i < 4; ++i) {
                btWheelInfo& w = vehicle->addWheel(btVector3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? 1.5f : -1.5f),
                                                   btVector3(0, -1, 0), btVector3(-1, 0, 0), 0.3f, 0.4f, tuning,
                                                   i < 2);
                w.m_suspensionStiffness = 40.0f;
                w.m_frictionSlip = 3.0f;
                vehicle->applyEngineForce(750.0f, i);
            }
            peer->addAction(vehicle);
            peerVehicles.push_back(vehicle);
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

    ~Worlds()
    {
        for (PhysicsController* c : controllers)
            PhysicsController::Release(c);
        for (btRaycastVehicle* v : peerVehicles) {
            peer->removeAction(v);
            delete v;
        }
        delete peerRaycaster;
        for (btCollisionObject* o : peerObjects) {
            peer->removeCollisionObject(o);
            delete o;
        }
        for (btCollisionShape* s : peerShapes)
            delete s;
        delete peerMesh;
        delete peer;
        delete solver;
        delete broadphase;
        delete dispatcher;
        delete config;
        for (PhysicsActor* w : wrappers)
            PhysicsActor::Release(w);
        PhysicsWorld::ReleaseScene();
        PhysicsWorld::Shutdown();
    }
};

Worlds* g_worlds = nullptr;

Worlds& W()
{
    return *g_worlds;
}

// Heap blocks the physics heaps and the global heap have handed out so far.
u64 Allocations()
{
    u64 n = PhysicsWorld::GetHeapMT().GetStats().allocations + PhysicsWorld::GetHeapST().GetStats().allocations;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

// The last run of each benchmark counts (the library runs a benchmark more than once).
std::vector<std::pair<std::string, double>> g_allocations;

void RecordAllocations(const char* name, double perCall)
{
    for (auto& [n, v] : g_allocations)
        if (n == name) {
            v = perCall;
            return;
        }
    g_allocations.push_back({name, perCall});
}

// Runs body over the iterations after a warm-up pass and records allocations per call.
template <class F>
void Measure(benchmark::State& state, const char* name, int warmup, F body)
{
    int i = 0;
    for (int k = 0; k < warmup; ++k)
        body(i++);
    const u64 before = Allocations();
    u64 calls = 0;
    for (auto _ : state) {
        body(i++);
        ++calls;
    }
    const double per = calls ? double(Allocations() - before) / double(calls) : 0.0;
    state.counters["allocs/call"] = per;
    RecordAllocations(name, per);
}

// ---------------------------------------------------------------- steps

void StepOurs(benchmark::State& state)
{
    Measure(state, "step ours", 60, [](int) { PhysicsWorld::Update(FRAME); });
}

void StepPeer(benchmark::State& state)
{
    Measure(state, "step peer", 60, [](int) { W().peer->stepSimulation(FRAME, 1, FRAME); });
}

void StepOursTouch(benchmark::State& state)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    scene->SetActorGroupPairFlags(0, 0, 0x8E);
    for (u32 i = 0; i < scene->GetActorCount(); ++i)
        for (u32 k = 0; k < scene->GetActors()[i]->GetShapeCount(); ++k)
            scene->GetActors()[i]->GetShapes()[k]->SetFlag(sdk::SF_POINT_CONTACT_FORCE, true);
    Measure(state, "step ours 0x8E", 10, [](int) { PhysicsWorld::Update(FRAME); });
    scene->SetActorGroupPairFlags(0, 0, 0x86);
}

void VehiclesOurs(benchmark::State& state)
{
    W().AddVehicles();
    Measure(state, "vehicles ours", 60, [](int) { PhysicsWorld::Update(FRAME); });
}

void VehiclesPeer(benchmark::State& state)
{
    W().AddVehicles();
    Measure(state, "vehicles peer", 60, [](int) { W().peer->stepSimulation(FRAME, 1, FRAME); });
}

// Each frame every controller walks a little (in a slow circle) under gravity, then the step.
void ControllersOurs(benchmark::State& state)
{
    W().AddControllers();
    Measure(state, "controllers ours", 60, [](int frame) {
        const float a = 0.02f * float(frame);
        const Vec3 d(0.05f * std::cos(a), -0.1f, 0.05f * std::sin(a));
        for (PhysicsController* c : W().controllers)
            c->Move(d, 0xFFFFFFFF);
        PhysicsWorld::Update(FRAME);
    });
}

// ---------------------------------------------------------------- rays

void RayOurs(benchmark::State& state)
{
    Measure(state, "closest ray ours", 100, [](int i) {
        const Segment& s = W().rays[size_t(i % QUERY_COUNT)];
        TraceResult r;
        TraceHelpers::TraceLine(E(s.from), E(s.to), r, 3, 0x233);
        benchmark::DoNotOptimize(r.distance);
    });
}

void RayPeer(benchmark::State& state)
{
    Measure(state, "closest ray peer", 100, [](int i) {
        const Segment& s = W().rays[size_t(i % QUERY_COUNT)];
        const btVector3 a(s.from.x, s.from.y, s.from.z), b(s.to.x, s.to.y, s.to.z);
        btCollisionWorld::ClosestRayResultCallback cb(a, b);
        W().peer->rayTest(a, b, cb);
        benchmark::DoNotOptimize(cb.m_closestHitFraction);
    });
}

void AllHitsOurs(benchmark::State& state)
{
    Measure(state, "all hits ours", 100, [](int i) {
        const Segment& s = W().rays[size_t(i % QUERY_COUNT)];
        TraceHitList list;
        TraceHelpers::TraceLineAllSorted(E(s.from), E(s.to), nullptr, list);
        benchmark::DoNotOptimize(list.count);
    });
}

void AllHitsPeer(benchmark::State& state)
{
    Measure(state, "all hits peer", 100, [](int i) {
        const Segment& s = W().rays[size_t(i % QUERY_COUNT)];
        const btVector3 a(s.from.x, s.from.y, s.from.z), b(s.to.x, s.to.y, s.to.z);
        btCollisionWorld::AllHitsRayResultCallback cb(a, b);
        W().peer->rayTest(a, b, cb);
        if (cb.m_hitFractions.size() > 1)
            std::sort(&cb.m_hitFractions[0], &cb.m_hitFractions[0] + cb.m_hitFractions.size());
        benchmark::DoNotOptimize(cb.m_hitFractions.size());
    });
}

void VisibleOurs(benchmark::State& state)
{
    Measure(state, "visibility ours", 100, [](int i) {
        const Segment& s = W().rays[size_t(i % QUERY_COUNT)];
        benchmark::DoNotOptimize(TraceHelpers::IsVisible(E(s.from), E(s.to)));
    });
}

void VisiblePeer(benchmark::State& state)
{
    Measure(state, "visibility peer", 100, [](int i) {
        const Segment& s = W().rays[size_t(i % QUERY_COUNT)];
        const btVector3 a(s.from.x, s.from.y, s.from.z), b(s.to.x, s.to.y, s.to.z);
        btCollisionWorld::ClosestRayResultCallback cb(a, b);
        cb.m_collisionFilterMask = btBroadphaseProxy::StaticFilter; // the level only
        W().peer->rayTest(a, b, cb);
        benchmark::DoNotOptimize(cb.m_closestHitFraction);
    });
}

// ---------------------------------------------------------------- sweeps and overlaps

btTransform At(const sdk::Vec3& p)
{
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(p.x, p.y, p.z));
    return t;
}

struct PeerSweepHits : btCollisionWorld::ConvexResultCallback {
    int count = 0;
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult&, bool) override
    {
        ++count;
        return m_closestHitFraction;
    }
};

void SphereSweepOurs(benchmark::State& state)
{
    Measure(state, "sphere sweep ours", 20, [](int i) {
        const Segment& s = W().sphereSweeps[size_t(i % SWEEP_COUNT)];
        sdk::SweepHit hits[16];
        const sdk::Capsule c{s.from, s.from, 0.3f};
        benchmark::DoNotOptimize(
            PhysicsWorld::GetScene()->LinearCapsuleSweep(c, s.to - s.from, 3, 16, hits, 0xFFFFFFFF));
    });
}

void SphereSweepPeer(benchmark::State& state)
{
    static btSphereShape sphere(0.3f);
    Measure(state, "sphere sweep peer", 20, [](int i) {
        const Segment& s = W().sphereSweeps[size_t(i % SWEEP_COUNT)];
        const btTransform a = At(s.from), b = At(s.to);
        PeerSweepHits cb;
        W().peer->convexSweepTest(&sphere, a, b, cb);
        benchmark::DoNotOptimize(cb.count);
    });
}

void BoxSweepOurs(benchmark::State& state)
{
    Measure(state, "box sweep ours", 20, [](int i) {
        const Segment& s = W().boxSweeps[size_t(i % SWEEP_COUNT)];
        sdk::SweepHit hits[16];
        sdk::Box box;
        box.center = s.from;
        box.extents = sdk::Vec3(0.25f, 0.25f, 0.25f);
        benchmark::DoNotOptimize(PhysicsWorld::GetScene()->LinearOBBSweep(box, s.to - s.from, 3, 16, hits, 0xFFFFFFFF));
    });
}

void BoxSweepPeer(benchmark::State& state)
{
    static btBoxShape box(btVector3(0.25f, 0.25f, 0.25f));
    Measure(state, "box sweep peer", 20, [](int i) {
        const Segment& s = W().boxSweeps[size_t(i % SWEEP_COUNT)];
        const btTransform a = At(s.from), b = At(s.to);
        PeerSweepHits cb;
        W().peer->convexSweepTest(&box, a, b, cb);
        benchmark::DoNotOptimize(cb.count);
    });
}

void OverlapSphereOurs(benchmark::State& state)
{
    static OverlapResult result;
    Measure(state, "overlap sphere ours", 100, [](int i) {
        const auto& [c, r] = W().spheres[size_t(i % QUERY_COUNT)];
        PhysicsShared::OverlapSphere(E(c), r, 3, 0xFFFFFFFF, true, result);
        benchmark::DoNotOptimize(result.count);
    });
}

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

void OverlapSpherePeer(benchmark::State& state)
{
    Measure(state, "overlap sphere peer", 100, [](int i) {
        const auto& [c, r] = W().spheres[size_t(i % QUERY_COUNT)];
        PeerAabbSphere cb;
        cb.centre = btVector3(c.x, c.y, c.z);
        cb.radius = r;
        const btVector3 e(r, r, r);
        W().broadphase->aabbTest(cb.centre - e, cb.centre + e, cb);
        benchmark::DoNotOptimize(cb.count);
    });
}

void OverlapBoxOurs(benchmark::State& state)
{
    static OverlapResult result;
    Measure(state, "overlap box ours", 100, [](int i) {
        const auto& [c, r] = W().spheres[size_t(i % QUERY_COUNT)];
        const OrientedBox box{E(c), Vec3(r, r * 0.5f, r), Quaternion::Identity()};
        PhysicsShared::OverlapBox(box, 3, 0xFFFFFFFF, true, result);
        benchmark::DoNotOptimize(result.count);
    });
}

struct PeerContacts : btCollisionWorld::ContactResultCallback {
    int count = 0;
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override
    {
        ++count;
        return 0;
    }
};

void OverlapBoxPeer(benchmark::State& state)
{
    Measure(state, "overlap box peer", 100, [](int i) {
        const auto& [c, r] = W().spheres[size_t(i % QUERY_COUNT)];
        btBoxShape shape(btVector3(r, r * 0.5f, r));
        shape.setMargin(0.0f);
        btCollisionObject probe;
        probe.setCollisionShape(&shape);
        probe.setWorldTransform(At(c));
        PeerContacts cb;
        W().peer->contactTest(&probe, cb);
        benchmark::DoNotOptimize(cb.count);
    });
}

BENCHMARK(StepOurs)->Name("step ours")->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepPeer)->Name("step peer")->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(RayOurs)->Name("closest ray ours");
BENCHMARK(RayPeer)->Name("closest ray peer");
BENCHMARK(AllHitsOurs)->Name("all hits ours");
BENCHMARK(AllHitsPeer)->Name("all hits peer");
BENCHMARK(VisibleOurs)->Name("visibility ours");
BENCHMARK(VisiblePeer)->Name("visibility peer");
BENCHMARK(SphereSweepOurs)->Name("sphere sweep ours");
BENCHMARK(SphereSweepPeer)->Name("sphere sweep peer");
BENCHMARK(BoxSweepOurs)->Name("box sweep ours");
BENCHMARK(BoxSweepPeer)->Name("box sweep peer");
BENCHMARK(OverlapSphereOurs)->Name("overlap sphere ours");
BENCHMARK(OverlapSpherePeer)->Name("overlap sphere peer");
BENCHMARK(OverlapBoxOurs)->Name("overlap box ours");
BENCHMARK(OverlapBoxPeer)->Name("overlap box peer");
BENCHMARK(StepOursTouch)->Name("step ours 0x8E")->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(VehiclesOurs)->Name("vehicles ours")->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(VehiclesPeer)->Name("vehicles peer")->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(ControllersOurs)->Name("controllers ours")->Iterations(300)->Unit(benchmark::kMicrosecond);

void PrintRatio(const bench::RatioReporter& reporter, const char* what, const char* aim, const char* suffix = "")
{
    const std::string ours = std::string(what) + " ours" + suffix, peer = std::string(what) + " peer" + suffix;
    const double a = reporter.Time(ours), b = reporter.Time(peer);
    if (a > 0.0 && b > 0.0)
        std::printf("%-16s ours / bare Bullet: %.2f (aim: at most %s)\n", what, a / b, aim);
}

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    g_worlds = new Worlds;
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    PrintRatio(reporter, "step", "1.1", "/iterations:600");
    PrintRatio(reporter, "closest ray", "1.1");
    PrintRatio(reporter, "all hits", "1.1");
    PrintRatio(reporter, "visibility", "1.1");
    PrintRatio(reporter, "sphere sweep", "1.1");
    PrintRatio(reporter, "box sweep", "1.1");
    PrintRatio(reporter, "overlap sphere", "1.1");
    PrintRatio(reporter, "overlap box", "1.1");
    const double touch = reporter.Time("step ours 0x8E/iterations:300"), peer = reporter.Time("step peer/iterations:600");
    if (touch > 0.0 && peer > 0.0)
        std::printf("%-16s ours / bare Bullet: %.2f (context, aim: at most 1.25)\n", "step 0x8E", touch / peer);
    const double ourCars = reporter.Time("vehicles ours/iterations:600"), peerCars = reporter.Time("vehicles peer/iterations:600");
    if (ourCars > 0.0 && peerCars > 0.0)
        std::printf("%-16s ours / btRaycastVehicle: %.2f (context)\n", "vehicles", ourCars / peerCars);
    const double controllers = reporter.Time("controllers ours/iterations:300");
    const double vehicles = reporter.Time("vehicles ours/iterations:600");
    if (controllers > 0.0 && vehicles > 0.0)
        std::printf("%-16s 100 moves and a step / the step before them: %.2f\n", "controllers", controllers / vehicles);
    std::printf("\nheap allocations per call after warm-up (aim: 0):\n");
    for (const auto& [name, per] : g_allocations)
        std::printf("  %-20s %.3f\n", name.c_str(), per);
    std::printf("'PhysicsMT' in use: %u bytes\n", PhysicsWorld::GetHeapMT().GetStats().bytesInUse);
    delete g_worlds;
    benchmark::Shutdown();
    return 0;
}
