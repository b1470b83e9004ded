// The scene physics entity on a real physics scene with the level's tables: the six
// bounding planes keep bodies in the level box, zone bodies become static, trigger and
// kinematic actors in their groups, and the local player's vehicle entering a trigger
// body tells the mission.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/entities/DamageInfo.h"
#include "game/entities/GameHooks.h"
#include "game/level/ScenePhysicsEntity.h"
#include "game/logic/LevelPhysics.h"
#include "kernel/ClassRegistry.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "support/TestUtil.h"

namespace zel::ai::test {
namespace {

using zel::test::LogCapture;

struct Materials : IGameMaterialLookup {
    bool GetPhysMaterialIndex(const char* name, u16& index) override
    {
        // Only Default is known, as index 0. An unknown name returns before the counter, so
        // lookups counts successful requests only.
        if (std::string(name) != "Default")
            return false;
        index = 0;
        ++lookups;
        return true;
    }
    int lookups = 0;
};

struct Hooks : IGameHooks {
    BaseEntity* GetLocalPlayerVehicle() override { return vehicle; }
    bool CallMission(const char* name, const MissionArg*, int count, bool*) override
    {
        // Name and argument count go into one string: a call without arguments is kept as
        // OnPlayerLeaveMap/0.
        calls.push_back(std::string(name) + "/" + std::to_string(count));
        return true;
    }
    BaseEntity* vehicle = nullptr;
    std::vector<std::string> calls;
};

// A zone model's collision data built by hand: one shape per body unless told otherwise.
struct ZoneModel {
    // One inner list per body, at the same index as bodies. The bodies need raw pointers into
    // these lists, so the two are joined only in Finish, when nothing grows any more.
    std::vector<std::vector<PhysicsModelShape>> shapes;
    std::vector<PhysicsModelBody> bodies;
    std::vector<std::string> names;
    // Points into the vectors above, so this object must outlive each use of the model and must
    // not be added to after Finish.
    PhysicsModel model;

    // Name hands out c_str pointers, and a growing vector would move the strings and leave those
    // pointers dangling. An Add uses one name for the body and two per shape; the largest zone
    // here needs 5 + 5 x 3 = 20, and a model must stay within 64.
    ZoneModel() { names.reserve(64); }
    const char* Name(const std::string& s)
    {
        names.push_back(s);
        return names.back().c_str();
    }
    // A 1 m box body at (x, y, z) of the layer's space.
    void Add(const std::string& name, const sdk::Vec3& at, u32 flags = 0, const char* material = "", u32 count = 1)
    {
        shapes.emplace_back();
        for (u32 i = 0; i < count; ++i) {
            PhysicsModelShape s;
            s.type = sdk::SHAPE_BOX;
            s.dimensions[0] = s.dimensions[1] = s.dimensions[2] = 0.5f;
            s.name = Name(name + "_shape");
            s.material = Name(material);
            shapes.back().push_back(s);
        }
        PhysicsModelBody b;
        b.pose.t = at;
        b.name = Name(name);
        b.params.flags = flags;
        bodies.push_back(b);
    }
    // Returns a reference to the member, not a copy.
    const PhysicsModel& Finish()
    {
        for (size_t i = 0; i < bodies.size(); ++i) {
            bodies[i].shapes = shapes[i].data();
            bodies[i].shapeCount = u32(shapes[i].size());
        }
        model.bodies = bodies.data();
        model.bodyCount = u32(bodies.size());
        return model;
    }
};

class ScenePhysics : public ::testing::Test {
protected:
    // The class registry and the physics world are set up once for the suite, while the scene is
    // made anew for each test.
    static void SetUpTestSuite()
    {
        ClassRegistry::Init();
        ASSERT_TRUE(PhysicsWorld::Init());
    }
    static void TearDownTestSuite() { PhysicsWorld::Shutdown(); }

    void SetUp() override
    {
        ASSERT_TRUE(PhysicsWorld::CreateScene(Vec3(-10, -10, -10), Vec3(10, 10, 10)));
        ApplyLevelPhysicsTables();
        // The lookup and the hooks are global pointers to members of this fixture, so TearDown has
        // to reset them before the fixture is destroyed.
        PhysicsShared::SetGameMaterialLookup(&materials);
        SetGameHooks(&hooks);
        entity = new ScenePhysicsEntity();
        entity->m_name.Assign("scene");
    }
    void TearDown() override
    {
        // Actors and the entity go first, while the scene they live in still exists; the scene is
        // released last.
        for (PhysicsActor* a : bodies)
            PhysicsActor::Release(a);
        delete entity;
        SetGameHooks(nullptr);
        PhysicsShared::SetGameMaterialLookup(nullptr);
        PhysicsWorld::ReleaseScene();
    }

    // Makes a sphere of radius 0.5 and remembers it for TearDown, so tests must not release it
    // themselves. Returns null if creation fails.
    PhysicsActor* Sphere(const Vec3& at, const Vec3& velocity)
    {
        PhysicsActor* a = PhysicsShared::CreateSphereActor(nullptr, at, 0.5f, false);
        if (a) {
            a->SetLinearVelocity(velocity);
            bodies.push_back(a);
        }
        return a;
    }
    static void Run(float seconds)
    {
        // Fixed steps of 1/60 s, so one second is about 60 updates whatever the machine's speed.
        for (float t = 0.0f; t < seconds; t += 1.0f / 60.0f)
            PhysicsWorld::Update(1.0f / 60.0f);
    }
    // The actor of the entity named after the body.
    PhysicsActor* Actor(const char* name)
    {
        // An actor may have no name, hence the null test before the comparison. Null means that no
        // actor was made for that body.
        for (PhysicsActor* a : entity->GetCollisionActors())
            if (a->name && std::string(a->name) == name)
                return a;
        return nullptr;
    }
    // Looks at the first shape alone, which is enough because bodies with several shapes are
    // skipped. The actor must not be null.
    static sdk::Shape& Shape(PhysicsActor* a) { return *a->actor->GetShapes()[0]; }

    Materials materials;
    Hooks hooks;
    ScenePhysicsEntity* entity = nullptr;
    std::vector<PhysicsActor*> bodies;
};

TEST_F(ScenePhysics, TheSixPlanesFaceTheCentreAndKeepBodiesInside)
{
    ASSERT_TRUE(entity->CreateCollision(Aabb(Vec3(-10, -10, -10), Vec3(10, 10, 10))));
    ASSERT_EQ(entity->GetCollisionActors().size(), 6u);
    for (PhysicsActor* a : entity->GetCollisionActors()) {
        // The owner is held as an interface pointer, so the entity is cast to the same interface
        // before comparing.
        EXPECT_EQ(a->owner, static_cast<IPhysicsOwner*>(entity));
        EXPECT_TRUE(a->userFlags & PhysicsActor::USER_SCENE);
    }
    EXPECT_EQ(ScenePhysicsEntity::Get(), entity);
    // A sphere thrown hard at each face, from just inside it.
    const Vec3 towards[6] = {Vec3(0, -1, 0), Vec3(-1, 0, 0), Vec3(0, 0, -1),
                             Vec3(0, 1, 0),  Vec3(0, 0, 1),  Vec3(1, 0, 0)};
    std::vector<PhysicsActor*> spheres;
    // Starts at 8 with radius 0.5, leaving 1.5 units to the plane at 10. At speed 30 a free sphere
    // would reach about 8 + 60 = 68 in two seconds, so staying inside proves that the plane
    // stopped it.
    for (const Vec3& d : towards)
        spheres.push_back(Sphere(d * 8.0f, d * 30.0f));
    Run(2.0f);
    for (size_t i = 0; i < spheres.size(); ++i) {
        ASSERT_NE(spheres[i], nullptr);
        const Vec3 p = spheres[i]->pose.GetTranslation();
        SCOPED_TRACE("plane" + std::to_string(i));
        // All three axes are checked, since a sphere that bounces or falls could leave through a
        // face other than the one it was aimed at.
        for (float c : {p.x, p.y, p.z}) {
            EXPECT_LT(c, 10.0f);
            EXPECT_GT(c, -10.0f);
        }
    }
}

TEST_F(ScenePhysics, ZoneBodiesBecomeActorsByTheirFlagsAndMaterials)
{
    ZoneModel zone;
    // Two shapes in one body make it a compound, which is logged and skipped without failing the
    // rest of the zone.
    zone.Add("compound", sdk::Vec3(0, 0, 0), 0, "Default", 2);
    zone.Add("ground", sdk::Vec3(1, 0, 0), 0, "Default");
    zone.Add("exit", sdk::Vec3(2, 0, 0), SCENE_BODY_TRIGGER);
    zone.Add("lift", sdk::Vec3(3, 0, 0), SCENE_BODY_KINEMATIC);
    zone.Add("clip", sdk::Vec3(4, 0, 0), 0, "__VEHICLE_CLIP");
    zone.Add("odd", sdk::Vec3(5, 0, 0), 0, "unobtainium");
    LogCapture log;
    ASSERT_TRUE(entity->CreateModelCollision(zone.Finish(), "zone"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Compound scene body 'compound'! Skip!"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "scene: Physics shape 'odd_shape' in scene uses undefined material "
                                          "'unobtainium'! rolling back to default material"));
    // Six bodies less the compound; the undefined material does not cost odd its actor.
    EXPECT_EQ(entity->GetCollisionActors().size(), 5u);
    EXPECT_EQ(Actor("compound"), nullptr);

    PhysicsActor* ground = Actor("ground");
    ASSERT_NE(ground, nullptr);
    EXPECT_FALSE(ground->actor->IsDynamic());
    EXPECT_EQ(Shape(ground).GetGroup(), SCENE_SHAPE_GROUP_STATIC);
    EXPECT_TRUE(Shape(ground).GetFlags() & sdk::SF_POINT_CONTACT_FORCE);
    // Only ground counts: the compound also names Default, but it is dropped before its materials
    // are looked up.
    EXPECT_EQ(materials.lookups, 1);

    PhysicsActor* exit = Actor("exit");
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(Shape(exit).IsTrigger());
    EXPECT_EQ(Shape(exit).GetGroup(), SCENE_SHAPE_GROUP_TRIGGER);
    // The entity itself listens to the trigger, which is how an entering body leads to the mission
    // call.
    EXPECT_EQ(exit->triggerListener, static_cast<ITriggerListener*>(entity));

    PhysicsActor* lift = Actor("lift");
    ASSERT_NE(lift, nullptr);
    // A kinematic body still counts as dynamic; it is moved by code instead of by forces.
    EXPECT_TRUE(lift->actor->IsDynamic() && lift->actor->IsKinematic());

    PhysicsActor* clip = Actor("clip");
    ASSERT_NE(clip, nullptr);
    // The material name alone decides this: clip has the same zero flags as ground, yet it gets
    // another group and no point contact force.
    EXPECT_EQ(Shape(clip).GetGroup(), SCENE_SHAPE_GROUP_VEHICLE_CLIP);
    EXPECT_FALSE(Shape(clip).GetFlags() & sdk::SF_POINT_CONTACT_FORCE);

    PhysicsActor* odd = Actor("odd");
    ASSERT_NE(odd, nullptr);
    // Index 0 is the default material that the warning speaks of.
    EXPECT_EQ(Shape(odd).GetMaterial(), 0);
}

TEST_F(ScenePhysics, ModelsWithoutBodiesFailAndJointsAreIgnored)
{
    ZoneModel empty;
    LogCapture log;
    // No bodies at all is an error and fails the call, unlike a single bad body inside a zone.
    EXPECT_FALSE(entity->CreateModelCollision(empty.Finish(), "empty"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Empty physics model for scene!"));

    ZoneModel jointed;
    jointed.Add("a", sdk::Vec3(0, 0, 0));
    PhysicsModelJoint joint;
    // Set straight on the model because Finish fills in the bodies only and leaves the joints as
    // they are. The joint costs a warning, while the body beside it is still created.
    jointed.model.joints = &joint;
    jointed.model.jointCount = 1;
    EXPECT_TRUE(entity->CreateModelCollision(jointed.Finish(), "jointed"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "No joint allowed in scene physics!"));
    EXPECT_NE(Actor("a"), nullptr);
}

TEST_F(ScenePhysics, OnlyTheLocalVehicleEnteringATriggerBodyTellsTheMission)
{
    ZoneModel zone;
    zone.Add("exit", sdk::Vec3(0, 0, 0), SCENE_BODY_TRIGGER);
    ASSERT_TRUE(entity->CreateModelCollision(zone.Finish(), "zone"));
    BaseEntity vehicle;
    BaseEntity other;
    // Two bodies fall through the trigger: first another entity's, then the vehicle's.
    for (BaseEntity* owner : {&other, &vehicle}) {
        // The other entity's body goes first, so a call wrongly made for it would show up as a
        // second entry in the count below.
        hooks.vehicle = &vehicle;
        // Starts 3 units above a 1 m box at the origin and moves down at 10 units a second, so one
        // second takes it right through.
        PhysicsActor* body = Sphere(Vec3(0, 3, 0), Vec3(0, -10, 0));
        ASSERT_NE(body, nullptr);
        body->owner = owner;
        PhysicsActor::SetShapesGroup(body, 2); // a group the trigger group meets
        Run(1.0f);
    }
    // One call from two passes: the vehicle's entry is told once, and leaving the box adds
    // nothing.
    ASSERT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(hooks.calls[0], "OnPlayerLeaveMap/0");
    // Without a local player nothing is told.
    hooks.vehicle = nullptr;
    PhysicsActor* body = Sphere(Vec3(0, 3, 0), Vec3(0, -10, 0));
    // Same owner and same path as the pass that was told, so the missing local player is the only
    // difference. The count stays at the one earlier call.
    body->owner = &vehicle;
    PhysicsActor::SetShapesGroup(body, 2);
    Run(1.0f);
    EXPECT_EQ(hooks.calls.size(), 1u);
}

TEST_F(ScenePhysics, TheEntityTakesNoDamageAndSavesNothing)
{
    entity->m_health = 10.0f;
    // Target and shooter both carry their damage flags, and 50 points against 10 health would be
    // fatal, so the unchanged health comes from the entity's own handling of the hit.
    entity->SetFlags(ENTITY_DAMAGEABLE);
    BaseEntity shooter;
    shooter.SetFlags(ENTITY_DAMAGING);
    DamageInfo hit;
    hit.Init(&shooter, &shooter, 50.0f, 1);
    entity->TakeDamage(hit);
    EXPECT_EQ(entity->m_health, 10.0f);
    EXPECT_FALSE(entity->HasFlags(ENTITY_DEAD));
    // Succeeds without making an actor.
    EXPECT_TRUE(entity->CreatePhysics());
    EXPECT_TRUE(entity->GetCollisionActors().empty()) << "its actors come from the collision alone";
    // A null actor is accepted and maps to bone 0.
    EXPECT_EQ(entity->GetActorBone(nullptr), 0);
    EXPECT_FALSE(entity->HasFlags(ENTITY_UPDATING));
}

} // namespace
} // namespace zel::ai::test
