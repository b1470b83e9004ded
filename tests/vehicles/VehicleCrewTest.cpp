// The vehicle's crew on the generator's truck: body panels that wear, hang on their joint
// and fall off as debris, keeping the body's mass where it was.
#include <cmath>
#include <string>
#include <vector>

#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/Panel.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsModelFixture.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

constexpr float CREW_DT = 1.0f / 60.0f;

struct CrewHooks : IGameHooks {
    BaseEntity* local = nullptr;
    BaseEntity* GetLocalPlayerVehicle() override { return local; }
};

const char* const CREW_DEFS = R"(
local function crewTruck(extra)
    local t = { class = "Vehicle", model = "models/vehicles/truck", mass = 1500, wheels = Def.Truck.wheels,
        motor = Def.Truck.motor, health = 1000 }
    for k, v in pairs(extra) do t[k] = v end
    return t
end
Def.CrewPanel = { class = "Panel", model = "models/vehicles/panel_door", unlock = 50, release = 100,
    joint_type = 2, angle = 30 }
Def.CrewPanelLoose = { class = "Panel", model = "models/vehicles/panel_door", unlock = 50, release = 100 }
Def.CrewPanelOneShape = { class = "Panel", model = "models/props/crate_breakable" }
Def.CrewTruckBare = crewTruck({})
Def.CrewTruck = crewTruck({ panel_defs = { { bone = "panel_rear", def = "CrewPanel", material = "metal" },
    { bone = "panel_hood", def = "CrewPanelLoose" } } })
Def.CrewTruckBadPanel = crewTruck({ panel_defs = { { bone = "panel_rear", def = "CrewPanelOneShape" },
    { bone = "panel_hood", def = "CrewPanel" } } })
)";

class VehicleCrewTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        ASSERT_NO_FATAL_FAILURE(StartModelSuite(CREW_DEFS));
    }
    static void TearDownTestSuite() { StopModelSuite(); }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        materials.indices["tire"] = materials.indices["metal"];
        ApplyLevelPhysicsTables();
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        relationships = RelationshipTable::Create();
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = CREW_DT;
        PhysicsWorld::SetStepTime(CREW_DT);
        ASSERT_NE(container, nullptr);
        Box(Vec3(0, -0.5f, -100), Vec3(300, 0.5f, 300), false, 1);
    }
    void TearDown() override
    {
        AutoFadeRemoveList::Clear();
        PhysicsWorld::SetStepTime(0.0f);
        DestroyEntityContainer();
        RelationshipTable::Destroy();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        PhysicsModelTest::TearDown();
    }
    Vehicle* Truck(const char* def, const Vec3& at)
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_TRUE(e && IsGameClass(e, GameClass::Vehicle));
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return nullptr;
        auto* v = static_cast<Vehicle*>(e);
        v->SetPosition(at);
        EXPECT_TRUE(v->CreatePhysics());
        return v;
    }
    // Entity updates and one physics step.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            EntityContainer::s_time += CREW_DT;
            container->UpdateEntities(CREW_DT);
            PhysicsWorld::Update(CREW_DT);
        }
    }
    static Panel* PanelAt(Vehicle* v, u32 i)
    {
        BaseEntity* e = v->m_panelManager.GetRecord(i).panel.GetEntity();
        return e && IsGameClass(e, GameClass::Panel) ? static_cast<Panel*>(e) : nullptr;
    }
    static Panel* PanelOf(Vehicle* v, const char* def)
    {
        for (u32 i = 0; i < v->m_panelManager.GetCount(); ++i)
            if (Panel* p = PanelAt(v, i); p && std::string(p->GetDefName()) == def)
                return p;
        return nullptr;
    }
    // A contact report on the panel whose force over one step is the amount.
    static void Knock(Panel* p, float amount)
    {
        ContactPairRecord pair;
        pair.actor0 = p->m_actor;
        pair.events = CONTACT_TOUCH;
        pair.sumNormalForce = Vec3(0.0f, amount / CREW_DT, 0.0f);
        PhysicsWorld::SetStepTime(CREW_DT);
        p->OnPhysicsContact(pair, 0);
    }
    static void ExpectMassKept(Vehicle* v, float mass, const Vec3& centre)
    {
        sdk::Actor* a = v->m_actor->actor;
        EXPECT_NEAR(a->GetMass(), mass, 1e-3f);
        const sdk::Vec3 c = a->GetCMassLocalPosition();
        EXPECT_NEAR(c.x, centre.x, 1e-3f);
        EXPECT_NEAR(c.y, centre.y, 1e-3f);
        EXPECT_NEAR(c.z, centre.z, 1e-3f);
    }
    // The panel's turn about the vehicle's x axis, in degrees.
    static float HingeAngle(Vehicle* v, Panel* p)
    {
        const Matrix4 rel = p->GetWorldMatrix() * v->GetWorldMatrix().InverseAffine();
        const Vec3 up = rel.GetRow(1);
        return std::atan2(up.z, up.y) * 57.29578f;
    }

    CrewHooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
    RelationshipTable* relationships = nullptr;
};

TEST_F(VehicleCrewTest, PanelsBecomeShapesOfTheBodyWithoutMovingItsMass)
{
    Vehicle* bare = Truck("CrewTruckBare", Vec3(20.0f, 0.8f, 0.0f));
    Vehicle* v = Truck("CrewTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_TRUE(bare && v);
    const sdk::Vec3 c = bare->m_actor->actor->GetCMassLocalPosition();
    const Vec3 centre(c.x, c.y, c.z);
    const float mass = bare->m_actor->actor->GetMass();
    ASSERT_EQ(v->m_panelManager.GetCount(), 2u);
    EXPECT_EQ(v->m_actor->actor->GetShapeCount(), bare->m_actor->actor->GetShapeCount() + 4);
    ExpectMassKept(v, mass, centre);
    // Peace mode: the IN shapes collide, the OUT shapes do not.
    for (u32 i = 0; i < 2; ++i) {
        const PanelManager::Record& r = v->m_panelManager.GetRecord(i);
        ASSERT_TRUE(r.inShape && r.outShape);
        EXPECT_FALSE(r.inShape->GetFlag(sdk::SF_DISABLE_COLLISION));
        EXPECT_TRUE(r.outShape->GetFlag(sdk::SF_DISABLE_COLLISION));
        EXPECT_EQ(PanelManager::PanelOfShape(r.inShape), PanelAt(v, i));
    }

    // Each release keeps the body's mass and centre too.
    for (const char* def : {"CrewPanel", "CrewPanelLoose"}) {
        SCOPED_TRACE(def);
        Panel* p = PanelOf(v, def);
        ASSERT_NE(p, nullptr);
        v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), p->m_unlock);
        v->m_panelManager.ProcessReleases(v->m_actor);
        EXPECT_NE(p->m_actor, nullptr);
        ExpectMassKept(v, mass, centre);
    }
    EXPECT_EQ(v->m_panelManager.GetCount(), 0u);
    EXPECT_EQ(v->m_actor->actor->GetShapeCount(), bare->m_actor->actor->GetShapeCount());
}

TEST_F(VehicleCrewTest, AHingedPanelSwingsInItsLimitThenFallsAsDebris)
{
    for (const bool breakJoint : {false, true}) {
        SCOPED_TRACE(breakJoint ? "joint broken" : "worn by contacts");
        Vehicle* v = Truck("CrewTruck", Vec3(breakJoint ? 30.0f : 0.0f, 0.8f, 0.0f));
        ASSERT_NE(v, nullptr);
        Panel* p = PanelOf(v, "CrewPanel");
        ASSERT_NE(p, nullptr);
        const EntityId id = p->GetId();
        // Two hits of 25: the first leaves it on the body.
        v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 25.0f);
        v->m_panelManager.ProcessReleases(v->m_actor);
        EXPECT_EQ(p->m_actor, nullptr);
        v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 25.0f);
        Frames(1);
        ASSERT_NE(p->m_actor, nullptr);
        ASSERT_TRUE(p->IsHanging());
        EXPECT_EQ(p->GetParent(), v);
        // Kicked hard about its hinge, it stays within the joint's 30 degrees.
        p->m_actor->SetAngularVelocity(Vec3(12.0f, 0.0f, 0.0f));
        float widest = 0.0f;
        for (int i = 0; i < 60; ++i) {
            Frames(1);
            widest = std::max(widest, std::fabs(HingeAngle(v, p)));
        }
        EXPECT_GT(widest, 5.0f);
        EXPECT_LT(widest, 34.0f);
        EXPECT_EQ(AutoFadeRemoveList::GetCount(), 0u);

        if (breakJoint) {
            p->OnJointBreak(p->GetJoint(), 1e6f);
        } else {
            Knock(p, 30.0f);
            Frames(1);
            EXPECT_TRUE(p->IsHanging()) << "20 of the release budget is left";
            // The rest, with room for the rounding of force x step time.
            Knock(p, 20.01f);
        }
        Frames(1);
        ASSERT_EQ(id.GetEntity(), p);
        EXPECT_FALSE(p->IsHanging());
        EXPECT_EQ(p->GetParent(), nullptr);
        EXPECT_EQ(AutoFadeRemoveList::GetCount(), 1u);
        ShapeIterator it(*p->m_actor->actor);
        for (u32 i = 0; i < it.count; ++i)
            if (it.shapes[i]->GetGroup() != 2)
                EXPECT_EQ(it.shapes[i]->GetGroup(), PANEL_DEBRIS_GROUP);
        EXPECT_EQ(p->m_actor->actor->GetDominanceGroup(), 0);
        AutoFadeRemoveList::Clear();
    }
}

TEST_F(VehicleCrewTest, APanelWithoutJointFallsTheFirstTime)
{
    Vehicle* v = Truck("CrewTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    Panel* p = PanelOf(v, "CrewPanelLoose");
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->m_unlock, 100.0f) << "without a joint the unlock budget is the release budget";
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 60.0f);
    v->m_panelManager.ProcessReleases(v->m_actor);
    EXPECT_EQ(p->m_actor, nullptr) << "60 of 100 leaves it on";
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 40.0f);
    v->m_panelManager.ProcessReleases(v->m_actor);
    ASSERT_NE(p->m_actor, nullptr);
    EXPECT_FALSE(p->IsHanging());
    EXPECT_EQ(p->GetParent(), nullptr);
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 1u);
}

TEST_F(VehicleCrewTest, HitsDuringAFightModeChangeWearNothing)
{
    Vehicle* v = Truck("CrewTruck", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    Panel* p = PanelOf(v, "CrewPanel");
    ASSERT_NE(p, nullptr);
    v->ChangeFightMode(true);
    ASSERT_TRUE(v->IsTransforming());
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 50.0f);
    EXPECT_FLOAT_EQ(p->m_unlock, 50.0f);
    EXPECT_FLOAT_EQ(p->m_release, 100.0f);
    // Settled in fight mode: the OUT shapes collide and hits count again.
    v->ForceSetFightMode();
    const PanelManager::Record& r = v->m_panelManager.GetRecord(0);
    EXPECT_TRUE(r.inShape->GetFlag(sdk::SF_DISABLE_COLLISION));
    EXPECT_FALSE(r.outShape->GetFlag(sdk::SF_DISABLE_COLLISION));
    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(), 10.0f);
    EXPECT_FLOAT_EQ(p->m_unlock, 40.0f);
}

TEST_F(VehicleCrewTest, APanelBodyOfOtherThanTwoShapesIsRefused)
{
    LogCapture log;
    Vehicle* v = Truck("CrewTruckBadPanel", Vec3(0.0f, 0.8f, 0.0f));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Collision body of panel def 'CrewPanelOneShape' has invalid number of "
                                        "collision shapes! Must be 2!"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to spawn panel 'CrewTruckBadPanel.panel_defs[ 1 ]!"));
    ASSERT_EQ(v->m_panelManager.GetCount(), 1u);
    EXPECT_STREQ(PanelAt(v, 0)->GetDefName(), "CrewPanel");
}

} // namespace
} // namespace zel::ai::test
